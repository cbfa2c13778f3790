// AVIF reader: fixtures made with avifenc, compared with avifdec's 8-bit
// decode of the same file; the rotation and mirror properties, which
// libavif only reports, are applied; damaged and hostile files fail cleanly.
#include <gtest/gtest.h>

#include "tests/core/GoldenKit.h"

using readerkit::Bytes;

namespace {

Bytes Fixture(const char* name) { return readerkit::ReadFixture(std::string("avif/") + name); }

}  // namespace

// Lossless files are exact. Lossy ones are compared with avifdec's decode
// by the same library version; a difference of 2 allows for another build's
// rounding (libyuv or the built-in conversion), nothing more. 12-bit files
// are reduced to 8 bits by the library's conversion, as avifdec -d 8 does.
TEST(AvifReader, GoldenTable) {
  const goldenkit::TGolden table[] = {
      {"avif/lossless.avif", "avif/lossless_ref.png", 16, 12, 8, 3, false, 0},
      {"avif/lossy.avif", "avif/lossy_ref.png", 16, 12, 8, 3, false, 2},
      {"avif/alpha.avif", "avif/alpha_ref.png", 16, 12, 8, 4, true, 2},
      {"avif/gray.avif", "avif/gray_ref.png", 16, 12, 8, 1, false, 2},
      {"avif/odd.avif", "avif/odd_ref.png", 7, 5, 8, 3, false, 2},
      {"avif/one.avif", "avif/one_ref.png", 1, 1, 8, 3, false, 0},
      {"avif/deep.avif", "avif/deep_ref.png", 16, 12, 12, 3, false, 2},
      // A sequence of two frames (avifenc gives it an opaque alpha plane)
      // gives its first.
      {"avif/anim.avif", "avif/anim_ref.png", 16, 12, 8, 4, true, 0},
  };
  for (const auto& g : table) goldenkit::ExpectGolden(g, ioAVIF);
}

// irot 1 turns anti-clockwise by 90 degrees, then imir mode 0 exchanges top
// and bottom: together a transposition of the lossless picture.
TEST(AvifReader, RotationAndMirrorAreApplied) {
  TImageIO plain;
  ASSERT_TRUE(readerkit::Load(plain, "p.avif", Fixture("lossless.avif")));
  TImageIO io;
  ASSERT_TRUE(readerkit::Load(io, "r.avif", Fixture("rotmir.avif")));
  EXPECT_EQ(io.Params().Width, 12);
  EXPECT_EQ(io.Params().Height, 16);
  ASSERT_EQ(io.Bitmap()->Width(), 12);
  ASSERT_EQ(io.Bitmap()->Height(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(readerkit::Rgb(*io.Bitmap(), x, y), readerkit::Rgb(*plain.Bitmap(), y, x)) << x << "," << y;
}

TEST(AvifReader, BadInputLeavesThePreviousImage) {
  const Bytes good = Fixture("lossy.avif");
  struct Case {
    const char* name;
    Bytes file;
    int widthAfter;  // a file whose coded data is cut short is allocated first
  } cases[] = {
      {"empty", {}, 1},
      {"a PNG file", Fixture("one_ref.png"), 1},
      {"file type box only", Bytes(good.begin(), good.begin() + 32), 1},
      {"coded data cut short", Bytes(good.begin(), good.end() - 40), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, "ok.avif", Fixture("one.avif")));
    EXPECT_FALSE(readerkit::Load(io, "bad.avif", c.file));
    EXPECT_EQ(io.Params().FileType, ioAVIF);
    EXPECT_EQ(io.Bitmap()->Width(), c.widthAfter);
  }
}

// The image spatial extent property claims 30000 x 30000 pixels in a file of
// a few hundred bytes: refused before anything is allocated or decoded.
TEST(AvifReader, ASizeTheDataCannotHoldIsRefused) {
  Bytes file = Fixture("lossless.avif");
  bool patched = false;
  for (size_t i = 0; i + 20 <= file.size() && !patched; ++i) {
    if (file[i] == 'i' && file[i + 1] == 's' && file[i + 2] == 'p' && file[i + 3] == 'e') {
      for (size_t k : {i + 8, i + 12}) {
        file[k] = 0;
        file[k + 1] = 0;
        file[k + 2] = 0x75;
        file[k + 3] = 0x30;
      }
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  TImageIO io;
  EXPECT_FALSE(readerkit::Load(io, "huge.avif", file));
  EXPECT_EQ(io.Bitmap()->Width(), 0);
}

// Every prefix of two files, and bit flips in several, fail cleanly.
TEST(AvifReader, DamagedFilesFailCleanly) {
  for (const char* f : {"lossy.avif", "alpha.avif"}) readerkit::SweepPrefixes(std::string("p_") + f, Fixture(f));
  for (const char* f : {"lossy.avif", "alpha.avif", "anim.avif"})
    goldenkit::ExpectFlipsFailCleanly(std::string("d_") + f, Fixture(f));
}
