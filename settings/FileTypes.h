#pragma once
// The image file types a scan can look for: the flag each sets in the
// settings, the name of its stored value, its caption in the options, the
// search patterns it contributes, a short name for the command line and
// whether a store without the value turns it on.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum TImageFileType : uint8_t {
  itJPEG, itGIF, itPNG, itTIF, itJP2, itJ2K, itTGA, itPCX,
  itBMP, itWMF, itEMF, itICO, itCUR, itWBMP, itPXM,
  itWEBP, itHEIF, itAVIF, itJXL,
};
inline constexpr int kImageFileTypeCount = 19;

// A set of file types: bit i stands for TImageFileType i.
using TImageFileTypes = uint32_t;
inline constexpr TImageFileTypes kAllImageFileTypes = (1u << kImageFileTypeCount) - 1;

struct TImageFileTypeInfo {
  TImageFileType Type;
  const char* ValueName;  // "itJPEG"
  const char* Caption;    // "JPEG Bitmap (*.jpg;*.jpeg;*.jpe)"
  const char* ShortName;  // "jpeg"
  std::vector<std::string> Patterns;  // "*.jpg", "*.jpeg", "*.jpe"
  // The value a store without this flag gives: off for the original fifteen,
  // on for the types added later, so that an existing store picks them up.
  bool DefaultOn = false;
};

// The rows in bit order.
const std::array<TImageFileTypeInfo, kImageFileTypeCount>& ImageFileTypeRows();

// The types a store without any of their values turns on.
TImageFileTypes DefaultImageFileTypes();

// The patterns of the selected types, row by row in table order.
std::vector<std::string> PatternsForFileTypes(TImageFileTypes types);

// Looks a row up by its short name or, for convenience, by any extension it
// searches for ("jpg", "tif"), ignoring ASCII case. Returns false when none
// matches.
bool FindImageFileType(const std::string& name, TImageFileType& type);
