/*
 * Builds one table from the format registry, one row per image file type in bit order, and answers
 * three questions from it: which types are on by default, which search patterns a set of types
 * yields, and which type a short name or extension names.
 */
#include "settings/FileTypes.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

const std::array<TImageFileTypeInfo, kImageFileTypeCount>& ImageFileTypeRows() {
  // Built on the first call only; later calls return the same array.
  static const std::array<TImageFileTypeInfo, kImageFileTypeCount> rows = [] {
    std::array<TImageFileTypeInfo, kImageFileTypeCount> out{};
    for (int i = 0; i < kImageFileTypeCount; ++i) {
      const TImFormatFamily& f = ImFamilyOf(static_cast<TImageFileType>(i));
      out[i] = {static_cast<TImageFileType>(i), f.ValueName, ImFamilyCaption(f), f.ShortName,
                ImFamilySearchPatterns(f), f.Has(fmDefaultOn)};
    }
    return out;
  }();
  return rows;
}

TImageFileTypes DefaultImageFileTypes() {
  TImageFileTypes types = 0;
  for (const auto& row : ImageFileTypeRows())
    if (row.DefaultOn) types |= TImageFileTypes(1) << row.Type;
  return types;
}

std::vector<std::string> PatternsForFileTypes(TImageFileTypes types) {
  std::vector<std::string> out;
  for (const auto& row : ImageFileTypeRows())
    if (types & (1u << row.Type)) out.insert(out.end(), row.Patterns.begin(), row.Patterns.end());
  return out;
}

bool FindImageFileType(const std::string& name, TImageFileType& type) {
  const std::string want = Lower(name);
  for (const auto& row : ImageFileTypeRows()) {
    bool hit = want == row.ShortName;
    // Drops the leading "*." of a pattern, so "*.jpg" is compared as "jpg".
    for (const std::string& p : row.Patterns) hit = hit || want == p.substr(2);
    if (hit) {
      type = row.Type;
      return true;
    }
  }
  return false;
}
