// Every input the fuzz targets once failed on (fuzz/regressions/<family>/)
// loads again as the fuzz program loads it, from memory under a name of the
// family (as a scan loads such a file): no crash, no escaping error other
// than the metafile error, and no long decode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/ImageProc.h"
#include "io/FormatRegistry.h"
#include "io/ImageIO.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputLoadsQuietly) {
  const fs::path folder = fs::path(TARVELLE_FIXTURES) / ".." / ".." / "fuzz" / "regressions";
  if (!fs::exists(folder)) GTEST_SKIP() << "no regression inputs";
  for (const auto& family : fs::directory_iterator(folder)) {
    // Loaded as the fuzz program loads them: under each entry point of the family.
    const std::vector<std::string> extensions = ImFuzzFamilyEntryExtensions(family.path().filename().string());
    ASSERT_FALSE(extensions.empty()) << "unknown family folder " << family.path();
    for (const auto& input : fs::directory_iterator(family.path())) {
      for (const std::string& e : extensions) {
        SCOPED_TRACE(input.path().string() + " as " + e);
        std::ifstream in(input.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = std::chrono::steady_clock::now();
        TImageIO io;
        try {
          io.LoadFromMemory(data, "input" + e);
        } catch (const TImMetafileError&) {
        }
        TImBitmap* bmp = io.Bitmap();
        if (bmp->Width() > 0 && bmp->Height() > 0) {
          TImageProc proc;
          proc.AutoUndo = false;
          proc.SetAttachedBitmap(bmp);
          proc.Resample(64, 64, rfNone);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      }
    }
  }
}
