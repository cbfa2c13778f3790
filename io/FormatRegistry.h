#pragma once
// The one table of the image file families the program knows by extension.
// Everything that names families or their extensions is derived from it: the
// loader's extension dispatch and its format list, the search patterns of a
// scan, the options dialog's file-type rows with their stored value names,
// the command line's type names, the fast engine's JPEG test and the fuzz
// targets. Adding a family is one row here plus its reader (and its names in
// TImageFileType below and among the file type codes of io/IOParams.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TImageIO;

// The families a scan can search for, in the order of the settings' bits and
// of the options dialog's rows.
enum TImageFileType : uint8_t {
  itJPEG, itGIF, itPNG, itTIF, itJP2, itJ2K, itTGA, itPCX,
  itBMP, itWMF, itEMF, itICO, itCUR, itWBMP, itPXM,
  itWEBP, itHEIF, itAVIF, itJXL,
};
inline constexpr int kImageFileTypeCount = itJXL + 1;

// A set of file types: bit i stands for TImageFileType i.
using TImageFileTypes = uint32_t;
inline constexpr TImageFileTypes kAllImageFileTypes = (1u << kImageFileTypeCount) - 1;

// A complete load of one file of the family into the loader's target.
using TImFamilyLoad = void (*)(TImageIO& io, const std::string& fileName);

enum TImFamilyFlag : uint32_t {
  fmNone = 0,
  // A settings store without the family's value searches it: the families
  // added after the first fifteen, so that an existing store picks them up.
  fmDefaultOn = 1u << 0,
  // The fast engine may fingerprint the file from sampled JPEG rows.
  fmFastJpeg = 1u << 1,
};

struct TImFormatFamily {
  int32_t FileType;        // the FileType a load records (ioJPEG)
  int SearchType;          // its TImageFileType; -1 for a family no scan searches
  const char* FormatName;  // "JPEG Bitmap": its name in the format list
  const char* ListName;    // "JPEG Bitmap": its options row, before the patterns
  const char* ValueName;   // "itJPEG": the stored settings value
  const char* ShortName;   // "jpeg": the command line's type name
  const char* FuzzFamily;  // "jpeg": the fuzz family that loads it
  const char* Extensions;  // "jpg;jpeg;jpe": loaded and searched for, lower case
  const char* LoadOnly;    // loaded when a file is named so, never searched for
  TImFamilyLoad Load;      // nullptr: known by name only, no reader
  uint32_t Flags;          // TImFamilyFlag bits

  bool Searched() const { return SearchType >= 0; }
  bool Has(TImFamilyFlag flag) const { return (Flags & flag) != 0; }
};

// Every family: the searchable ones in TImageFileType order, then those that
// are only known by name.
std::span<const TImFormatFamily> ImFormatFamilies();

// The family a scan searches for as type t.
const TImFormatFamily& ImFamilyOf(TImageFileType t);

// The family whose extensions (searched or load-only) hold ext, given with
// or without its leading dot, ignoring ASCII case; nullptr when none does.
const TImFormatFamily* ImFindFamilyByExtension(const std::string& ext);

// The extensions a family searches for, each with its dot (".jpg"); with
// loadOnly also those it only loads, after them.
std::vector<std::string> ImFamilyExtensions(const TImFormatFamily& family, bool loadOnly = false);

// The search patterns of a family ("*.jpg", "*.jpeg", "*.jpe").
std::vector<std::string> ImFamilySearchPatterns(const TImFormatFamily& family);

// The options row of a family: its list name and its patterns,
// "JPEG Bitmap (*.jpg;*.jpeg;*.jpe)".
std::string ImFamilyCaption(const TImFormatFamily& family);

// The fuzz families in table order, each once.
std::vector<std::string> ImFuzzFamilies();

// The extensions a fuzz family loads its input as: the first extension of
// each of its rows (".ico", ".cur"). Empty for an unknown family.
std::vector<std::string> ImFuzzFamilyEntryExtensions(const std::string& fuzzFamily);
