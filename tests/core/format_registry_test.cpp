// The format registry against what is built from it: every extension a scan
// searches for loads with its family's reader, every extension the loader
// reads is searched for unless it is one of the few deliberately left out,
// and no extension belongs to two families.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReaderTestKit.h"
#include "TempTree.h"
#include "io/FormatRegistry.h"
#include "io/ImageIO.h"
#include "search/FindFile.h"
#include "settings/FileTypes.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A small valid file of each family with a reader, by its short name. A new
// family needs a row here too.
readerkit::Bytes SampleOf(const std::string& shortName) {
  static const std::map<std::string, std::string> fixtures = {
      {"jpeg", "jpeg/rgb.jpg"},     {"gif", "gif/global.gif"},     {"png", "png/g1.png"},
      {"tiff", "tiff/rgb-lzw.tif"}, {"jp2", "jp2/gray.jp2"},       {"j2k", "jp2/rgb.j2k"},
      {"tga", "tga/rgb24.tga"},     {"pcx", "pcx/rgb.pcx"},        {"bmp", "bmp/pal4.bmp"},
      {"wmf", "wmf/drawing.wmf"},   {"emf", "emf/drawing.emf"},    {"ico", "ico/rgb.ico"},
      {"cur", "ico/rgb.ico"},       {"wbmp", "wbmp/mono.wbmp"},    {"pxm", "pnm/rgb.ppm"},
      {"webp", "webp/one.webp"},    {"heif", "heif/one.hif"},      {"avif", "avif/one.avif"},
      {"jxl", "jxl/one.jxl"},
  };
  const auto it = fixtures.find(shortName);
  if (it == fixtures.end()) return {};
  readerkit::Bytes bytes = readerkit::ReadFixture(it->second);
  // A cursor file is an icon file with resource type 2 in its header.
  if (shortName == "cur" && bytes.size() > 2) bytes[2] = 2;
  return bytes;
}

}  // namespace

TEST(FormatRegistry, SearchPatternsAndReadersMapOntoEachOther) {
  TTempTree tree;
  std::set<std::string> searched, loadOnly;
  for (const TImFormatFamily& f : ImFormatFamilies()) {
    if (!f.Load) continue;
    SCOPED_TRACE(f.FormatName);
    // Every family with a reader is searched for: none loads but is never found.
    EXPECT_TRUE(f.Searched());
    const readerkit::Bytes sample = SampleOf(f.ShortName);
    ASSERT_FALSE(sample.empty()) << "no sample file for " << f.ShortName;
    for (const std::string& ext : ImFamilyExtensions(f, true)) {
      const std::vector<std::string> patterns = ImFamilySearchPatterns(f);
      const bool isSearched = std::find(patterns.begin(), patterns.end(), "*" + ext) != patterns.end();
      (isSearched ? searched : loadOnly).insert(ext);
      // The extension in the case it is listed in and in upper case: the
      // loader picks the family's reader by it, whatever the content says.
      for (const std::string& name : {"a" + ext, "B" + Upper(ext)}) {
        SCOPED_TRACE(name);
        tree.Add(name, std::string(sample.begin(), sample.end()));
        TImageIO io;
        io.LoadFromFile(tree.Path(name));
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.Params().FileType, f.FileType);
        EXPECT_GT(io.Bitmap()->Width(), 0);
      }
    }
  }
  // The extensions the loader reads but a scan never searches for: Targa's
  // ".win" and the graymap and bitmap members of the pixmap family, which
  // their options rows do not name.
  EXPECT_EQ(loadOnly, (std::set<std::string>{".win", ".pgm", ".pbm"}));

  // A scan with every type selected finds exactly the searched extensions.
  TFindFile ff;
  ff.Directory = tree.Root();
  ff.Filters = PatternsForFileTypes(kAllImageFileTypes);
  ff.Execute();
  std::set<std::string> found;
  for (const std::string& path : ff.Files) found.insert(ImExtractFileExt(path));
  EXPECT_EQ(found, searched);
}

TEST(FormatRegistry, EachExtensionNamesOneFamily) {
  std::map<std::string, const TImFormatFamily*> owner;
  for (const TImFormatFamily& f : ImFormatFamilies())
    for (const std::string& ext : ImFamilyExtensions(f, true)) {
      EXPECT_TRUE(owner.emplace(ext, &f).second) << ext << " in " << f.FormatName << " and " << owner[ext]->FormatName;
      EXPECT_EQ(ImFindFamilyByExtension(Upper(ext.substr(1))), &f) << ext;
      // The format list knows it under the same type code.
      const TImFileFormatInfo* info = FindFileFormat(ext.substr(1));
      ASSERT_NE(info, nullptr) << ext;
      EXPECT_EQ(info->FileType, f.FileType) << ext;
      EXPECT_EQ(info->HasRead, f.Load != nullptr) << ext;
    }
  for (const char* none : {"", ".", "jpgx", ".avi", "tar.gz"}) EXPECT_EQ(ImFindFamilyByExtension(none), nullptr) << none;
}

TEST(FormatRegistry, FamiliesWithoutReaderFailToLoad) {
  TTempTree tree;
  for (const TImFormatFamily& f : ImFormatFamilies()) {
    if (f.Load) continue;
    for (const std::string& ext : ImFamilyExtensions(f, true)) {
      SCOPED_TRACE(ext);
      const std::string path = tree.Add("a" + ext, "%!PS-Adobe-3.0\n");
      TImageIO io;
      io.LoadFromFile(path);
      EXPECT_TRUE(io.Aborting);
      EXPECT_EQ(io.Params().FileType, 0);
    }
  }
}

