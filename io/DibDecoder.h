#pragma once
// Device-independent bitmaps: the info header, the colour table, bit-field
// masks, rows of 1, 4, 8, 16, 24 and 32 bits per pixel and RLE4/RLE8 data.
// One decoder for the BMP file reader, the icon and cursor reader and the
// bitmaps of metafile records; each caller decides where the pixels go and
// which variants it refuses.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/ImBitmap.h"

namespace dib {

// Compression codes of the Windows header.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;

// The fields of an info header. Width and Height are as stored: a negative
// height marks top-down rows.
struct THeader {
  uint32_t Size = 0;  // the header's own size; 12 is the OS/2 header
  int64_t Width = 0, Height = 0;
  int Bits = 0;
  uint32_t Compression = kRgb;
  uint32_t ImageSize = 0;
  int32_t PpmX = 0, PpmY = 0;  // pixels per metre
  uint32_t ColorsUsed = 0;
  std::array<uint32_t, 3> Masks{};  // red, green, blue at bytes 40 to 51 of long headers

  bool Core() const { return Size == 12; }
  bool TopDown() const { return Height < 0; }
  int64_t Rows() const { return Height < 0 ? -Height : Height; }
  // Headers of 52 bytes and more carry the bit-field masks at bytes 40 to 51;
  // a 40-byte header is followed by them.
  bool MasksInHeader() const { return Size >= 52; }
};

// Bytes of the info header read: 12 for the OS/2 header, otherwise the first
// min(size, 64) (the fields past 64 bytes are not used).
inline size_t HeaderBytesUsed(uint32_t size) { return size == 12 ? 12 : size < 64 ? size : 64; }

// Parses the header at the start of bytes; bytes missing from the span read
// as zero. The OS/2 header has unsigned 16-bit sizes and no compression or
// table length. False when the size is neither 12 nor at least 16: such a
// header cannot hold the size and depth fields.
bool ParseHeader(std::span<const uint8_t> bytes, THeader& h);

// Bytes of one stored row, padded to 32 bits.
inline int64_t RowBytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// The 256-entry colour table: entries past the file's table are black, so
// any index finds a colour.
using TPalette = std::array<TImRGB, 256>;

enum class TEntry {
  Quad,    // blue, green, red and a reserved byte (Windows headers)
  Triple,  // blue, green, red (the OS/2 header)
  Index,   // a 16-bit index into a logical palette (metafiles, DIB_PAL_COLORS)
};
inline int EntryBytes(TEntry e) { return e == TEntry::Quad ? 4 : e == TEntry::Triple ? 3 : 2; }

// Reads the first min(count, 256) entries of the table at the start of bytes
// into pal (the rest black). Entries the bytes do not hold stay black. An
// index entry past the end of logical gives its first colour (black when it
// is empty).
void ReadTable(std::span<const uint8_t> bytes, int64_t count, TEntry entry, TPalette& pal,
               std::span<const TImRGB> logical = {});

// One decoded pixel; A is the fourth byte of 32-bit pixels without bit
// fields and 255 otherwise.
struct TPixel {
  uint8_t B = 0, G = 0, R = 0, A = 255;
};

// How stored pixels become colours.
struct TPixelFormat {
  int Bits = 0;
  uint32_t Compression = kRgb;
  // Bit-field masks (red, green, blue); 16-bit pixels without bit fields
  // use 5-5-5 whatever is given here.
  std::array<uint32_t, 3> Masks{};
  const TPalette* Palette = nullptr;  // for 1, 4 and 8 bits
  // How a channel narrower than 8 bits widens: false moves its bits to the
  // top of the byte (5 bits: 31 gives 248), true scales it to 0..255 (31
  // gives 255).
  bool ScaleChannels = false;
  // 32-bit bit-field pixels through the masks; otherwise their bytes are
  // blue, green, red and a fourth byte, whatever the masks say.
  bool MaskedThirtyTwo = false;
};

// Expands stored rows into pixels.
class TRowDecoder {
 public:
  explicit TRowDecoder(const TPixelFormat& format);
  // Decodes the pixels raw holds, at most width of them, into out; returns
  // how many it decoded (a row cut short gives fewer).
  int64_t Decode(std::span<const uint8_t> raw, int64_t width, TPixel* out) const;

 private:
  struct TChannel {
    uint32_t Mask = 0;
    int Low = 0, Width = 0;
    explicit TChannel(uint32_t mask = 0);
    uint8_t Value(uint32_t v, bool scale) const;
  };
  TPixelFormat format_;
  TChannel red_, green_, blue_;
};

// Receives the pixels of run-length data.
class TRleSink {
 public:
  virtual ~TRleSink() = default;
  // Colour index of the pixel at column col of file row row (col < width).
  virtual void Put(int64_t row, int64_t col, uint8_t index) = 0;
  // Called when an end of line moves to file row row; false stops decoding.
  virtual bool RowStarted(int64_t /*row*/) { return true; }
};

// Decodes RLE8 data (nibbles false) or RLE4 data (nibbles true) of a width x
// rows bitmap in file row order. Pixels past the end of a row are dropped; a
// delta that leaves the bitmap ends decoding. Returns false when the data
// ran out before the bitmap was complete (data that ends within the last row
// is taken as a missing end marker).
bool DecodeRle(std::span<const uint8_t> data, bool nibbles, int64_t width, int64_t rows, TRleSink& sink);

}  // namespace dib
