// The strip and tile loop of the TIFF reader: chunky and planar strips and
// tiles, each row decompressed by DecompressTiffRow and written by TWriter.
#include <algorithm>

#include "io/TiffPage.h"
#include "io/TiffLzw.h"

namespace tiff {

std::span<const uint8_t> TPageReader::Block(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, size_t i) {
  // Offsets count from base; a short read or an offset at or past the stream's end marks the page
  // truncated, and the shorter data is still decoded.
  const int64_t at = base_ + offsets[i];
  const int64_t want = i < counts.size() && counts[i] != 0 ? counts[i] : s_.Size() - at;
  const std::span<const uint8_t> d = s_.Bytes(at, want);
  if (static_cast<int64_t>(d.size()) < want || at >= s_.Size()) truncated_ = true;
  return d;
}

void TPageReader::DecodeBlock(std::span<const uint8_t> data, int x0, int y0, int blockWidth, int64_t rows) {
  const int64_t rowLength = RowLength(v_.SamplesPerPixel, blockWidth, v_.BitsPerSample);
  TTiffLzwState* lzw = nullptr;
  // Each block starts fresh: no LZW state, an all-set reference row, and cursor and bit position
  // at 0.
  std::vector<uint8_t> ref(static_cast<size_t>(rowLength), 0xFF);
  int64_t cursor = 0, bitPos = 0;
  // count clips the last tile column to the image width; rows past ImageLength end the loop.
  const int count = std::min(blockWidth, v_.ImageWidth - x0);
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t y = y0 + r;
    if (y >= v_.ImageLength) break;
    const uint8_t* row = nullptr;
    if (!DecompressTiffRow(row, buffer_, data, cursor, v_, blockWidth, rowLength, lzw, ref, bitPos)) {
      progress_.Abort();
      break;
    }
    writer_.Row(row, x0, static_cast<int>(y), count);
    Step();
    if (progress_.IsAborting()) break;
  }
  // The LZW state is handed back to the routine with no data once the block is done.
  if (lzw && v_.LzwDecoder) v_.LzwDecoder(nullptr, 0, lzw);
}

void TPageReader::Strips() {
  const int64_t rps = v_.RowsPerStrip;
  for (size_t i = 0; i < v_.StripOffsets.size() && !progress_.IsAborting(); ++i) {
    // Strip i begins at row i × RowsPerStrip: with 16 rows per strip, strip 3 starts at row 48,
    // and the last strip may hold fewer rows.
    const int64_t first = static_cast<int64_t>(i) * rps;
    if (first >= v_.ImageLength) break;
    const std::span<const uint8_t> d = Block(v_.StripOffsets, v_.StripByteCounts, i);
    // An empty strip is skipped and its rows stay unwritten.
    if (d.empty()) continue;
    DecodeBlock(d, 0, static_cast<int>(first), v_.ImageWidth, std::min<int64_t>(rps, v_.ImageLength - first));
  }
}

void TPageReader::PlanarStrips() {
  if (v_.Photometric != 2 || v_.SamplesPerPixel != 3 || v_.BitsPerSample != 8 || v_.Compression == 7) return;
  // The offsets hold three planes of n strips each, red first, then green, then blue, so strip i
  // of colour c is entry c × n + i.
  const size_t n = v_.StripOffsets.size() / 3;
  const int64_t rps = v_.RowsPerStrip, w = v_.ImageWidth;
  const int64_t rowLength = RowLength(1, w, 8);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * 3);
  for (size_t i = 0; i < n && !progress_.IsAborting(); ++i) {
    const int64_t first = static_cast<int64_t>(i) * rps;
    if (first >= v_.ImageLength) break;
    struct TPlane {
      std::span<const uint8_t> Data;
      TTiffLzwState* Lzw = nullptr;
      std::vector<uint8_t> Ref, Buffer;
      int64_t Cursor = 0, BitPos = 0;
    } planes[3];
    for (int c = 0; c < 3; ++c) {
      planes[c].Data = Block(v_.StripOffsets, v_.StripByteCounts, c * n + i);
      planes[c].Ref.assign(static_cast<size_t>(rowLength), 0xFF);
    }
    const int64_t rows = std::min<int64_t>(rps, v_.ImageLength - first);
    for (int64_t r = 0; r < rows && !progress_.IsAborting(); ++r) {
      for (int c = 0; c < 3; ++c) {
        TPlane& pl = planes[c];
        const uint8_t* row = nullptr;
        if (!DecompressTiffRow(row, pl.Buffer, pl.Data, pl.Cursor, v_, static_cast<int>(w), rowLength, pl.Lzw,
                               pl.Ref, pl.BitPos)) {
          progress_.Abort();
          break;
        }
        // Each plane's sample goes into the interleaved buffer at 3x + c.
        for (int64_t x = 0; x < w; ++x) pixels[static_cast<size_t>(3 * x + c)] = row[x];
      }
      if (progress_.IsAborting()) break;
      writer_.Row(pixels.data(), 0, static_cast<int>(first + r), static_cast<int>(w));
      Step();
    }
    for (TPlane& pl : planes)
      if (pl.Lzw && v_.LzwDecoder) v_.LzwDecoder(nullptr, 0, pl.Lzw);
  }
}

void TPageReader::Tiles(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
  if (v_.PlanarConfig == 2) {
    progress_.Abort();
    return;
  }
  const int tw = v_.TileWidth, tl = v_.TileLength;
  if (tw <= 0 || tl <= 0) return;
  // Tiles across times tiles down: a 1000 by 600 page with 256 by 256 tiles has 4 × 3 = 12.
  const size_t blocks = static_cast<size_t>(((v_.ImageWidth + int64_t(tw) - 1) / tw) *
                                            ((v_.ImageLength + int64_t(tl) - 1) / tl));
  int64_t x = 0, y = 0;
  for (size_t i = 0; i < offsets.size() && i < blocks && !progress_.IsAborting(); ++i) {
    const std::span<const uint8_t> d = Block(offsets, counts, i);
    if (!d.empty()) {
      if (v_.Compression == 7) Jpeg(d, static_cast<int>(x), static_cast<int>(y), tw, tl, blocks);
      else DecodeBlock(d, static_cast<int>(x), static_cast<int>(y), tw, tl);
    }
    // Tiles run left to right, then down one tile row.
    x += tw;
    if (x >= v_.ImageWidth) {
      x = 0;
      y += tl;
    }
  }
}

void TPageReader::Step() {
  // done_ counts the rows decoded so far and is passed to the progress report.
  ++done_;
  progress_.Report(done_);
}

}  // namespace tiff
