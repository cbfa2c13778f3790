// WebP reader: fixtures made with cwebp and img2webp, compared with dwebp's
// decode of the same file; damaged and hostile files fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/GoldenKit.h"

using readerkit::Bytes;

namespace {

Bytes Fixture(const char* name) { return readerkit::ReadFixture(std::string("webp/") + name); }

}  // namespace

// Lossless files are exact. Lossy files are compared with dwebp's decode,
// made by the same library version: a difference of 2 allows for another
// build's rounding in the colour conversion, nothing more.
TEST(WebpReader, GoldenTable) {
  const goldenkit::TGolden table[] = {
      {"webp/lossless.webp", "webp/lossless_ref.png", 16, 12, 8, 3, false, 0},
      {"webp/lossy.webp", "webp/lossy_ref.png", 16, 12, 8, 3, false, 2},
      {"webp/alpha.webp", "webp/alpha_ref.png", 16, 12, 8, 4, true, 0},
      {"webp/lossyalpha.webp", "webp/lossyalpha_ref.png", 16, 12, 8, 4, true, 2},
      {"webp/gray.webp", "webp/gray_ref.png", 16, 12, 8, 3, false, 0},
      {"webp/odd.webp", "webp/odd_ref.png", 7, 5, 8, 3, false, 2},
      {"webp/one.webp", "webp/one_ref.png", 1, 1, 8, 3, false, 0},
      // An animation gives its first frame, composed on a canvas with alpha.
      {"webp/anim.webp", "webp/anim_ref.png", 16, 12, 8, 4, true, 0},
  };
  for (const auto& g : table) goldenkit::ExpectGolden(g, ioWEBP);
}

TEST(WebpReader, ProgressAndStop) {
  TImageIO io;
  std::vector<int> reports;
  io.OnProgress = [&](void*, int percent) { reports.push_back(percent); };
  ASSERT_TRUE(readerkit::Load(io, "a.webp", Fixture("lossless.webp")));
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 100);

  // A handler that stops the load after the first rows: the load counts as
  // failed and keeps the rows it decoded.
  TImageIO stop;
  stop.OnProgress = [&](void*, int percent) {
    if (percent > 0 && percent < 100) stop.Aborting = true;
  };
  EXPECT_FALSE(readerkit::Load(stop, "a.webp", Fixture("lossless.webp")));
  EXPECT_EQ(stop.Bitmap()->Width(), 16);
}

TEST(WebpReader, BadInputLeavesThePreviousImage) {
  const Bytes good = Fixture("lossy.webp");
  // A VP8L header claiming 16384 x 16384 pixels in a 30-byte file.
  Bytes huge = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 10, 0, 0, 0,
                0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes file;
    int widthAfter;  // a file cut short is allocated before it fails
  } cases[] = {
      {"empty", {}, 1},
      {"a PNG file", readerkit::ReadFixture("webp/one_ref.png"), 1},
      {"RIFF header only", Bytes(good.begin(), good.begin() + 12), 1},
      {"half a file", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), 16},
      {"size beyond what the data holds", huge, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, "ok.webp", Fixture("one.webp")));
    EXPECT_FALSE(readerkit::Load(io, "bad.webp", c.file));
    EXPECT_EQ(io.Params().FileType, ioWEBP);
    EXPECT_EQ(io.Bitmap()->Width(), c.widthAfter);
  }
}

// Every prefix of two files, and bit flips in several, fail cleanly.
TEST(WebpReader, DamagedFilesFailCleanly) {
  for (const char* f : {"lossy.webp", "anim.webp"}) readerkit::SweepPrefixes(std::string("p_") + f, Fixture(f));
  for (const char* f : {"lossy.webp", "alpha.webp", "anim.webp", "lossyalpha.webp"})
    goldenkit::ExpectFlipsFailCleanly(std::string("d_") + f, Fixture(f));
}
