// Device-independent bitmaps: header, colour table, pixel rows and run-length
// data, shared by the BMP, icon and cursor, and metafile readers.
#include "io/DibDecoder.h"

#include <algorithm>

#include "io/ImStream.h"

namespace dib {

// Resets every field first, so any field this header does not reach keeps its zero or default
// value. An OS/2 header, for example, leaves Compression at kRgb and ColorsUsed at zero.
bool ParseHeader(std::span<const uint8_t> bytes, THeader& h) {
  h = THeader{};
  h.Size = ImGetU32LE(bytes, 0);
  // The OS/2 header holds unsigned 16-bit width and height at bytes 4 and 6, and the depth at byte
  // 10. Its plane count at byte 8 is not read.
  if (h.Core()) {
    h.Width = ImGetU16LE(bytes, 4);
    h.Height = ImGetU16LE(bytes, 6);
    h.Bits = ImGetU16LE(bytes, 10);
    return true;
  }
  // Sizes 13 to 15 are refused here, because the depth field at byte 14 would not fit inside the
  // header.
  if (h.Size < 16) return false;
  // Fields past the header's own size are not part of it.
  bytes = bytes.first(std::min(bytes.size(), HeaderBytesUsed(h.Size)));
  // Width and height are read as signed 32-bit values, so a stored height of -100 gives TopDown()
  // true and Rows() 100.
  h.Width = static_cast<int32_t>(ImGetU32LE(bytes, 4));
  h.Height = static_cast<int32_t>(ImGetU32LE(bytes, 8));
  h.Bits = ImGetU16LE(bytes, 14);
  h.Compression = ImGetU32LE(bytes, 16);
  h.ImageSize = ImGetU32LE(bytes, 20);
  h.PpmX = static_cast<int32_t>(ImGetU32LE(bytes, 24));
  h.PpmY = static_cast<int32_t>(ImGetU32LE(bytes, 28));
  h.ColorsUsed = ImGetU32LE(bytes, 32);
  // A 40-byte header cut the span to 40 bytes, so all three masks read as zero here. Only headers
  // of 52 bytes or more fill them.
  for (size_t i = 0; i < 3; ++i) h.Masks[i] = ImGetU32LE(bytes, 40 + 4 * i);
  return true;
}

void ReadTable(std::span<const uint8_t> bytes, int64_t count, TEntry entry, TPalette& pal,
               std::span<const TImRGB> logical) {
  // Clearing the table first keeps two kinds of entry black: those past count, and those the bytes
  // stop short of.
  pal.fill(TImRGB{});
  const size_t size = static_cast<size_t>(EntryBytes(entry));
  // A count of 300 gives 256 entries; a negative count gives none.
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(count, 0, 256));
  // The division form stops at the first entry that is not wholly inside bytes. For example, 10
  // bytes of quads hold 2 entries.
  for (size_t i = 0; i < n && bytes.size() / size > i; ++i) {
    const size_t at = i * size;
    if (entry == TEntry::Index) {
      const size_t k = ImGetU16LE(bytes, at);
      pal[i] = logical.empty() ? TImRGB{} : k < logical.size() ? logical[k] : logical.front();
    } else {
      // The fourth byte of a quad is not read.
      pal[i] = TImRGB{bytes[at], bytes[at + 1], bytes[at + 2]};
    }
  }
}

// Low becomes the position of the lowest set bit, and Width the number of set bits that run on
// from it. For 0x03E0 that gives Low 5 and Width 5. A zero mask leaves both at zero, and Value
// then gives 0.
TRowDecoder::TChannel::TChannel(uint32_t mask) : Mask(mask) {
  if (!mask) return;
  while (!((mask >> Low) & 1)) ++Low;
  while (Low + Width < 32 && ((mask >> (Low + Width)) & 1)) ++Width;
}

// The run of set bits from the mask's lowest set bit, widened to a byte.
// Scaling divides by everything the mask holds above its lowest bit, so a
// mask with gaps gives the scale its writer meant.
uint8_t TRowDecoder::TChannel::Value(uint32_t v, bool scale) const {
  if (!Width) return 0;
  if (scale) {
    // The 64-bit type keeps (v >> Low & m) * 255 from overflowing when the mask is 32 bits wide.
    // With 0x1F, a value of 31 gives 31 * 255 / 31 = 255, and 16 gives 131.
    const uint64_t m = Mask >> Low;
    return static_cast<uint8_t>(((v >> Low) & m) * 255 / m);
  }
  uint32_t x = (v & Mask) >> Low;
  // The guard avoids a shift by 32, which is undefined for a 32-bit value.
  if (Width < 32) x &= (uint32_t(1) << Width) - 1;
  // Narrow runs move to the top of the byte: 5 bits holding 31 give 248. Runs wider than 8 keep
  // their top 8 bits: 10 bits holding 1023 give 255.
  return static_cast<uint8_t>(Width < 8 ? x << (8 - Width) : x >> (Width - 8));
}

namespace {
constexpr std::array<uint32_t, 3> kMasks555 = {0x7C00, 0x03E0, 0x001F};
}  // namespace

// A 16-bit format without bit fields always decodes through the 5-5-5 masks, whatever Masks holds.
TRowDecoder::TRowDecoder(const TPixelFormat& format)
    : format_(format),
      red_(format.Bits == 16 && format.Compression != kBitFields ? kMasks555[0] : format.Masks[0]),
      green_(format.Bits == 16 && format.Compression != kBitFields ? kMasks555[1] : format.Masks[1]),
      blue_(format.Bits == 16 && format.Compression != kBitFields ? kMasks555[2] : format.Masks[2]) {}

int64_t TRowDecoder::Decode(std::span<const uint8_t> raw, int64_t width, TPixel* out) const {
  const int64_t got = static_cast<int64_t>(raw.size());
  const bool scale = format_.ScaleChannels;
  auto indexed = [&](int64_t x, int index) {
    // Without a palette, every indexed pixel decodes as black.
    const TImRGB c = format_.Palette ? (*format_.Palette)[static_cast<size_t>(index)] : TImRGB{};
    out[x] = TPixel{c.B, c.G, c.R, 255};
  };
  auto masked = [&](int64_t x, uint32_t v) {
    out[x] = TPixel{blue_.Value(v, scale), green_.Value(v, scale), red_.Value(v, scale), 255};
  };
  int64_t reached = 0;
  switch (format_.Bits) {
    case 1:
      reached = std::min(width, got * 8);
      // Pixels start at the most significant bit. Pixel 9, for example, is bit 6 of byte 1.
      for (int64_t x = 0; x < reached; ++x) indexed(x, (raw[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1);
      break;
    case 4:
      reached = std::min(width, got * 2);
      for (int64_t x = 0; x < reached; ++x) {
        const uint8_t b = raw[static_cast<size_t>(x >> 1)];
        // Even pixels take the high nibble of their byte and odd pixels the low nibble.
        indexed(x, (x & 1) ? b & 15 : b >> 4);
      }
      break;
    case 8:
      reached = std::min(width, got);
      for (int64_t x = 0; x < reached; ++x) indexed(x, raw[static_cast<size_t>(x)]);
      break;
    case 16:
      reached = std::min(width, got / 2);
      for (int64_t x = 0; x < reached; ++x) masked(x, ImGetU16LE(raw, static_cast<size_t>(2 * x)));
      break;
    case 24:
      reached = std::min(width, got / 3);
      for (int64_t x = 0; x < reached; ++x) {
        const size_t at = static_cast<size_t>(3 * x);
        out[x] = TPixel{raw[at], raw[at + 1], raw[at + 2], 255};
      }
      break;
    case 32:
      reached = std::min(width, got / 4);
      if (format_.MaskedThirtyTwo && format_.Compression == kBitFields) {
        for (int64_t x = 0; x < reached; ++x) masked(x, ImGetU32LE(raw, static_cast<size_t>(4 * x)));
      } else {
        for (int64_t x = 0; x < reached; ++x) {
          const size_t at = static_cast<size_t>(4 * x);
          out[x] = TPixel{raw[at], raw[at + 1], raw[at + 2], raw[at + 3]};
        }
      }
      break;
    // Any other depth decodes nothing and returns 0.
    default: break;
  }
  return reached;
}

bool DecodeRle(std::span<const uint8_t> d, bool nibbles, int64_t width, int64_t rows, TRleSink& sink) {
  int64_t row = 0, col = 0;
  // Pixels past width are dropped without moving col, so a later end of line still starts the next
  // row at column 0.
  auto put = [&](int index) {
    if (col < width) sink.Put(row, col++, static_cast<uint8_t>(index));
  };
  size_t k = 0;
  // Codes are read in byte pairs; a single trailing byte is ignored.
  while (d.size() - k >= 2) {
    const uint8_t n = d[k], c = d[k + 1];
    k += 2;
    if (n > 0) {
      // An encoded run repeats c. In RLE4 it alternates the high and low nibble, so n 5 and c 0x12
      // give 1, 2, 1, 2, 1.
      for (int j = 0; j < n; ++j) put(nibbles ? ((j & 1) ? c & 15 : c >> 4) : c);
    } else if (c == 0) {  // end of line
      ++row;
      col = 0;
      if (row >= rows) return true;
      if (!sink.RowStarted(row)) return true;
    } else if (c == 1) {  // end of bitmap
      return true;
    } else if (c == 2) {  // delta: dx to the right, dy rows further in file order
      if (d.size() - k < 2) return false;
      const int64_t dx = d[k], dy = d[k + 1];
      k += 2;
      if (row + dy >= rows || col + dx > width) return true;
      row += dy;
      col += dx;
    } else {  // absolute run of c pixels, padded to a 16-bit boundary
      // For RLE4, c pixels take (c + 1) / 2 bytes. Each absolute run is padded to an even byte
      // count, so 5 nibbles use 3 bytes plus 1 of padding.
      const size_t bytes = nibbles ? (c + 1) / 2 : c;
      const size_t have = std::min(bytes, d.size() - k);
      for (int j = 0; j < c; ++j) {
        const size_t b = nibbles ? j / 2 : j;
        if (b >= have) break;
        put(nibbles ? ((j & 1) ? d[k + b] & 15 : d[k + b] >> 4) : d[k + b]);
      }
      // When the data ends inside an absolute run, the pixels it did hold are still put before
      // false is returned.
      if (have < bytes) return false;
      k = std::min(d.size(), k + bytes + (bytes & 1));
    }
  }
  // This is reached only when the data runs out without an end-of-bitmap code. For a bitmap with
  // no rows, rows - 1 is -1, so the result is true.
  return row >= rows - 1;
}

}  // namespace dib
