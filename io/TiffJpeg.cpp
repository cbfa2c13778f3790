// JPEG-compressed TIFF pages: each strip or tile is a JPEG stream, decoded
// whole with the page's shared tables and copied into place.
#include <algorithm>
#include <utility>

#include "io/JpegReader.h"
#include "io/TiffPage.h"

namespace tiff {

void TPageReader::Jpeg(std::span<const uint8_t> d, int x, int y, int w, int h, size_t blocks) {
  TImStream block(d);
  TImStream tables(v_.JpegTables);
  TImBitmap scratch;
  scratch.Allocate(w, h, im24bgr);
  TIOParams params;
  const bool raw = !v_.JpegTables.empty() && v_.Photometric == 2;
  if (blocks == 1) {
    ReadJpegStream(block, v_.JpegTables.empty() ? nullptr : &tables, scratch, params, progress_, false, raw);
  } else {
    TLoadProgress quiet;
    quiet.Aborting = progress_.Aborting;
    ReadJpegStream(block, v_.JpegTables.empty() ? nullptr : &tables, scratch, params, quiet, false, raw);
  }
  if (progress_.IsAborting()) return;
  // Components kept as stored come in file order (red first); a stream
  // the library itself knows as RGB is already delivered blue first.
  if (raw && params.JpegColorSpace == 2 && scratch.PixelFormat() == im24bgr) {
    for (int r = 0; r < scratch.Height(); ++r) {
      uint8_t* p = scratch.Scanline(r);
      for (int c = 0; p && c < scratch.Width(); ++c) std::swap(p[3 * c], p[3 * c + 2]);
    }
  }
  scratch.CopyRectTo(target_, 0, 0, scratch.Width(), scratch.Height(), x, y);
  if (blocks > 1) {
    ++done_;
    progress_.PerUnit = 100.0 / blocks;
    progress_.Report(done_);
  }
}

void TPageReader::JpegStrips() {
  const int64_t rps = v_.RowsPerStrip;
  size_t blocks = 0;
  for (size_t i = 0; i < v_.StripOffsets.size() && int64_t(i) * rps < v_.ImageLength; ++i) ++blocks;
  for (size_t i = 0; i < blocks && !progress_.IsAborting(); ++i) {
    const std::span<const uint8_t> d = Block(v_.StripOffsets, v_.StripByteCounts, i);
    const int64_t first = int64_t(i) * rps;
    if (!d.empty())
      Jpeg(d, 0, static_cast<int>(first), v_.ImageWidth, static_cast<int>(std::min<int64_t>(rps, v_.ImageLength - first)),
           blocks);
  }
}

}  // namespace tiff
