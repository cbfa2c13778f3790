#pragma once
// The pixel side of the TIFF reader: the writer that turns one row of samples
// into pixels, and the page reader that walks a page's strips or tiles (plain,
// planar or JPEG-compressed) and feeds the writer. The row decompressor it
// plugs in is DecompressTiffRow (io/TiffReader.h).

#include <cstdint>
#include <span>
#include <vector>

#include "image/ImBitmap.h"
#include "io/ImStream.h"
#include "io/ImageIO.h"
#include "io/TiffReader.h"

namespace tiff {

// The decoded image's pixel writer for one row of samples.
struct TWriter {
  const TTIFFVars& V;
  TImRowTarget& Rows;
  TImMask* Mask;
  TImPixelFormat Format;
  bool MollyShift = false;

  // Writes count pixels of one row of samples at (x, y); nothing for a row
  // the target does not keep.
  void Row(const uint8_t* src, int x, int y, int count);

  static TImRGB LabToRgb(const uint8_t* s);
};

// Bytes per row of samples: Trunc(samples x width x bits / 8), plus a byte
// for 4-bit rows of odd width and 1-bit rows not ending on a byte.
int64_t RowLength(int64_t samples, int64_t width, int bits);

class TPageReader {
 public:
  // rows writes into target; it may sample only for chunky or planar strips
  // that are not JPEG-compressed (tiles and JPEG blocks go to target whole).
  TPageReader(TImStream& s, int64_t base, const TTIFFVars& v, TImRowTarget& rows, TImMask* mask,
              TLoadProgress& progress, TImPixelFormat format)
      : s_(s), base_(base), v_(v), target_(rows.Bitmap()), progress_(progress),
        writer_{v, rows, mask, format, v.Software.rfind("Look@Molli v1.1", 0) == 0} {
    progress_.PerUnit = 100.0 / v.ImageLength;
  }

  // The bytes of a strip or tile: its byte count when non-zero, else the
  // rest of the data. A count running past the end marks the file truncated.
  std::span<const uint8_t> Block(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, size_t i);

  // Decodes rows of one chunky strip or tile at (x0, y0), blockWidth wide.
  void DecodeBlock(std::span<const uint8_t> data, int x0, int y0, int blockWidth, int64_t rows);

  void Strips();

  // Planar 8-bit RGB: strips i, n + i and 2n + i hold the red, green and blue
  // planes of the same rows.
  void PlanarStrips();

  void Tiles(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts);

  // A JPEG-compressed strip or tile, decoded whole and copied into place.
  void Jpeg(std::span<const uint8_t> d, int x, int y, int w, int h, size_t blocks);

  void JpegStrips();

  bool Truncated() const { return truncated_; }

 private:
  void Step();

  TImStream& s_;
  int64_t base_;
  const TTIFFVars& v_;
  TImBitmap& target_;
  TLoadProgress& progress_;
  TWriter writer_;
  std::vector<uint8_t> buffer_;
  int64_t done_ = 0;
  bool truncated_ = false;
};

}  // namespace tiff
