// JPEG XL reader: fixtures made with cjxl (one from a JPEG file, recompressed
// losslessly; one from an animated PNG), compared with djxl's 8-bit decode of
// the same file; damaged and hostile files fail cleanly.
#include <gtest/gtest.h>

#include "tests/core/GoldenKit.h"

using readerkit::Bytes;

namespace {

Bytes Fixture(const char* name) { return readerkit::ReadFixture(std::string("jxl/") + name); }

}  // namespace

// Lossless files are exact. Lossy ones are compared with djxl's decode by
// the same library version; a difference of 2 allows for another build's
// rounding in the conversion from the codec's colour space, nothing more.
// 12-bit samples are reduced by the library's conversion to 8-bit output;
// the reference is djxl's 16-bit decode read through its high byte, so the
// two may differ by 1.
TEST(JxlReader, GoldenTable) {
  const goldenkit::TGolden table[] = {
      {"jxl/lossless.jxl", "jxl/lossless_ref.png", 16, 12, 8, 3, false, 0},
      {"jxl/lossy.jxl", "jxl/lossy_ref.png", 16, 12, 8, 3, false, 2},
      {"jxl/alpha.jxl", "jxl/alpha_ref.png", 16, 12, 8, 4, true, 0},
      {"jxl/lossyalpha.jxl", "jxl/lossyalpha_ref.png", 16, 12, 8, 4, true, 2},
      {"jxl/gray.jxl", "jxl/gray_ref.png", 16, 12, 8, 1, false, 0},
      {"jxl/odd.jxl", "jxl/odd_ref.png", 7, 5, 8, 3, false, 2},
      {"jxl/one.jxl", "jxl/one_ref.png", 1, 1, 8, 3, false, 0},
      {"jxl/deep.jxl", "jxl/deep_ref.png", 16, 12, 12, 3, false, 1},
      // Two frames: the first is read.
      {"jxl/anim.jxl", "jxl/anim_ref.png", 16, 12, 8, 3, false, 0},
      // A JPEG file kept losslessly inside the container, decoded to pixels.
      {"jxl/jpeg.jxl", "jxl/jpeg_ref.png", 16, 12, 8, 3, false, 2},
  };
  for (const auto& g : table) goldenkit::ExpectGolden(g, ioJXL);
}

TEST(JxlReader, BadInputLeavesThePreviousImage) {
  const Bytes good = Fixture("lossy.jxl");
  // A bare code stream whose size header claims 30000 x 30000 pixels
  // (height 29999 + 1 in 30 bits, aspect ratio 1:1) in 15 bytes.
  const Bytes huge = {0xFF, 0x0A, 0x7E, 0xA9, 0x03, 0x00, 0x12, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes file;
    int widthAfter;  // a file whose coded data is cut short is allocated first
  } cases[] = {
      {"empty", {}, 1},
      {"a PNG file", Fixture("one_ref.png"), 1},
      {"signature only", {0xFF, 0x0A}, 1},
      {"coded data cut short", Bytes(good.begin(), good.end() - 20), 16},
      {"size beyond what the data holds", huge, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, "ok.jxl", Fixture("one.jxl")));
    EXPECT_FALSE(readerkit::Load(io, "bad.jxl", c.file));
    EXPECT_EQ(io.Params().FileType, ioJXL);
    EXPECT_EQ(io.Bitmap()->Width(), c.widthAfter);
  }
}

// Every prefix of two files, and bit flips in several, fail cleanly.
TEST(JxlReader, DamagedFilesFailCleanly) {
  for (const char* f : {"lossy.jxl", "anim.jxl"}) readerkit::SweepPrefixes(std::string("p_") + f, Fixture(f));
  for (const char* f : {"lossy.jxl", "alpha.jxl", "anim.jxl", "jpeg.jxl"})
    goldenkit::ExpectFlipsFailCleanly(std::string("d_") + f, Fixture(f));
}
