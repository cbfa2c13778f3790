/*
 * Locates the TIFF header inside an Exif block, reads the resolution entries of its first
 * directory and turns them into whole dots per inch. FindTiffHeader tries three placements in a
 * fixed order and returns an offset. ReadExifResolution then reads everything relative to that
 * offset, in the byte order the header names, and checks each offset against the span's size
 * before reading.
 */
#include "io/ExifResolution.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "io/ImStream.h"

namespace {

constexpr size_t kNone = SIZE_MAX;

constexpr uint16_t kXResolution = 0x011A, kYResolution = 0x011B, kResolutionUnit = 0x0128;
constexpr uint16_t kShort = 3, kRational = 5;

// Where the TIFF header starts: at 0, after "Exif\0\0", or after a 4-byte
// big-endian offset (HEIF's Exif item). npos when none of them holds one.
size_t FindTiffHeader(std::span<const uint8_t> b) {
  auto isHeader = [&](size_t at) {
    // Eight bytes are needed: the four-byte signature plus the first directory's offset read
    // later. The subtraction form avoids wrapping when at is large.
    if (b.size() < 8 || at > b.size() - 8) return false;
    return (std::memcmp(&b[at], "II*\0", 4) == 0) || (std::memcmp(&b[at], "MM\0*", 4) == 0);
  };
  if (isHeader(0)) return 0;
  if (b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0 && isHeader(6)) return 6;
  if (b.size() >= 4) {
    // Widened to 64 bits so that a stored offset near 0xFFFFFFFF plus 4 cannot wrap.
    const uint64_t offset = uint64_t(4) + ImGetU32BE(b, 0);
    if (offset < b.size() && isHeader(static_cast<size_t>(offset))) return static_cast<size_t>(offset);
    // "Exif\0\0" after the offset, as some writers put it.
    if (offset <= b.size() && b.size() - offset >= 6 && std::memcmp(&b[offset], "Exif\0\0", 6) == 0 &&
        isHeader(static_cast<size_t>(offset) + 6))
      return static_cast<size_t>(offset) + 6;
  }
  return kNone;
}

}  // namespace

bool ReadExifResolution(std::span<const uint8_t> block, TExifResolution& out) {
  const size_t start = FindTiffHeader(block);
  if (start == kNone) return false;
  const std::span<const uint8_t> t = block.subspan(start);
  const bool mm = t[0] == 'M';
  auto u16 = [&](size_t at) { return mm ? ImGetU16BE(t, at) : ImGetU16LE(t, at); };
  auto u32 = [&](size_t at) { return mm ? ImGetU32BE(t, at) : ImGetU32LE(t, at); };
  const uint32_t ifd = u32(4);
  // An offset below 8 would point into the header itself, and two bytes must remain for the entry
  // count.
  if (ifd < 8 || ifd >= t.size() || t.size() - ifd < 2) return false;
  const uint16_t count = u16(ifd);
  double x = 0, y = 0;
  int unit = 2;  // inches unless the block says otherwise
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
    // A directory cut short fails the whole read, even if the resolution tags came earlier.
    if (entry > t.size() || t.size() - entry < 12) return false;
    const uint16_t tag = u16(entry), type = u16(entry + 2);
    if (tag == kResolutionUnit && type == kShort) unit = u16(entry + 8);
    if ((tag == kXResolution || tag == kYResolution) && type == kRational) {
      const uint32_t at = u32(entry + 8);
      // A rational that lies outside the block or has a zero denominator leaves its value at 0,
      // which the range test below rejects.
      if (at >= t.size() || t.size() - at < 8) continue;
      const uint32_t num = u32(at), den = u32(at + 4);
      if (den == 0) continue;
      (tag == kXResolution ? x : y) = static_cast<double>(num) / den;
    }
  }
  if (unit != 2 && unit != 3) return false;
  // Centimetre values become inches: 118.11 per centimetre times 2.54 is about 300, which rounds
  // to 300 dpi.
  const double scale = unit == 3 ? 2.54 : 1.0;
  x *= scale;
  y *= scale;
  if (!(x >= 1 && y >= 1 && x < 1e6 && y < 1e6)) return false;
  out.DpiX = static_cast<int32_t>(std::lround(x));
  out.DpiY = static_cast<int32_t>(std::lround(y));
  return true;
}
