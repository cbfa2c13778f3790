#pragma once
// The resolution an Exif block gives (XResolution, YResolution and
// ResolutionUnit of its first directory), for the formats that carry their
// resolution only there (WebP, HEIF, AVIF).

#include <cstdint>
#include <span>

struct TExifResolution {
  int32_t DpiX = 0, DpiY = 0;
};

// Reads the block from its TIFF header ("II*\0" or "MM\0*"), which may be
// preceded by "Exif\0\0" or by the 4-byte offset HEIF puts in front of it.
// False when the block gives no usable resolution (missing, zero, a unit
// other than inch or centimetre, or cut short); every read stays inside
// `block`.
bool ReadExifResolution(std::span<const uint8_t> block, TExifResolution& out);
