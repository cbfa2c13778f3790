// HEIF reader: fixtures made with heif-enc (rotation and mirror boxes added
// to the container by the fixture script), compared with heif-convert's
// decode of the same file; damaged and hostile files fail cleanly.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/GoldenKit.h"

using readerkit::Bytes;

namespace {

Bytes Fixture(const char* name) { return readerkit::ReadFixture(std::string("heif/") + name); }

}  // namespace

// Lossless files (4:4:4) are exact. Lossy ones are compared with
// heif-convert's decode by the same library version; a difference of 2
// allows for another build's rounding in the colour conversion. 12-bit
// samples are reduced by the library's conversion, as heif-convert's 16-bit
// reference is by taking its high byte.
TEST(HeifReader, GoldenTable) {
  const goldenkit::TGolden table[] = {
      {"heif/lossless.heic", "heif/lossless_ref.png", 16, 12, 8, 3, false, 0},
      {"heif/lossy.heic", "heif/lossy_ref.png", 16, 12, 8, 3, false, 2},
      {"heif/alpha.heic", "heif/alpha_ref.png", 16, 12, 8, 4, true, 2},
      {"heif/gray.heic", "heif/gray_ref.png", 16, 12, 8, 3, false, 2},
      {"heif/odd.heif", "heif/odd_ref.png", 7, 5, 8, 3, false, 2},
      {"heif/one.hif", "heif/one_ref.png", 1, 1, 8, 3, false, 0},
      {"heif/deep.heic", "heif/deep_ref.png", 16, 12, 12, 3, false, 2},
      // Two images and a thumbnail: the primary image is read.
      {"heif/multi.heic", "heif/multi_ref.png", 16, 12, 8, 3, false, 2},
      {"heif/rotated.heic", "heif/rotated_ref.png", 12, 16, 8, 3, false, 0},
      {"heif/mirrored.heic", "heif/mirrored_ref.png", 16, 12, 8, 3, false, 0},
      {"heif/rotmir.heic", "heif/rotmir_ref.png", 12, 16, 8, 3, false, 0},
  };
  for (const auto& g : table) goldenkit::ExpectGolden(g, ioHEIF);
}

// The transforms are checked against the untransformed lossless picture, not
// only against the library's own tool: irot turns anti-clockwise by 90
// degrees per step, imir mode 0 exchanges top and bottom (the meaning the
// current edition of the HEIF standard gives it), and the properties apply
// in the order the file lists them.
TEST(HeifReader, ContainerTransformsAsTheFormatDefinesThem) {
  TImageIO plain;
  ASSERT_TRUE(readerkit::Load(plain, "p.heic", Fixture("lossless.heic")));
  TImBitmap& src = *plain.Bitmap();
  const int w = 16, h = 12;
  struct Case {
    const char* file;
    int width, height;
    std::function<uint32_t(int x, int y)> expected;
  } cases[] = {
      {"rotated.heic", h, w, [&](int x, int y) { return readerkit::Rgb(src, w - 1 - y, x); }},
      {"mirrored.heic", w, h, [&](int x, int y) { return readerkit::Rgb(src, x, h - 1 - y); }},
      // Turned, then top and bottom exchanged: a transposition.
      {"rotmir.heic", h, w, [&](int x, int y) { return readerkit::Rgb(src, y, x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, c.file, Fixture(c.file)));
    ASSERT_EQ(io.Bitmap()->Width(), c.width);
    ASSERT_EQ(io.Bitmap()->Height(), c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(readerkit::Rgb(*io.Bitmap(), x, y), c.expected(x, y)) << x << "," << y;
  }
}

TEST(HeifReader, BadInputLeavesThePreviousImage) {
  const Bytes good = Fixture("lossy.heic");
  struct Case {
    const char* name;
    Bytes file;
    int widthAfter;  // 16 when the load failed after allocating
  } cases[] = {
      {"empty", {}, 1},
      {"a PNG file", Fixture("one_ref.png"), 1},
      {"file type box only", Bytes(good.begin(), good.begin() + 32), 1},
      // The library checks the item locations against the data while it
      // parses, before anything is allocated.
      {"coded data cut short", Bytes(good.begin(), good.end() - 40), 1},
      // A grid of 16 x 12 by its spatial extent whose descriptor asks for a
      // canvas of gigabytes (found by fuzzing): the 16 x 12 image is
      // allocated, the library refuses the descriptor when it meets it.
      {"grid canvas beyond the extent",
       readerkit::ReadFixture("../../fuzz/regressions/heif/grid-canvas-beyond-extent.heic"), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, "ok.hif", Fixture("one.hif")));
    EXPECT_FALSE(readerkit::Load(io, "bad.heic", c.file));
    EXPECT_EQ(io.Params().FileType, ioHEIF);
    EXPECT_EQ(io.Bitmap()->Width(), c.widthAfter);
  }
}

// The image spatial extent property of the primary image claims 30000 x
// 30000 pixels for the coded 16 x 12 image: far more than a 2 KB file can
// describe, so the load is refused before anything is allocated or decoded.
TEST(HeifReader, ASizeTheDataCannotHoldIsRefused) {
  Bytes file = Fixture("lossless.heic");
  bool patched = false;
  for (size_t i = 0; i + 20 <= file.size(); ++i) {
    // The property that gives 16 x 12 (the file has another one, 64 x 64).
    if (file[i] == 'i' && file[i + 1] == 's' && file[i + 2] == 'p' && file[i + 3] == 'e' &&
        ImGetU32BE(file, i + 8) == 16 && ImGetU32BE(file, i + 12) == 12) {
      // type, version and flags, then width and height (32 bits each).
      for (size_t k : {i + 8, i + 12}) {
        file[k] = 0;
        file[k + 1] = 0;
        file[k + 2] = 0x75;
        file[k + 3] = 0x30;
      }
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  TImageIO io;
  EXPECT_FALSE(readerkit::Load(io, "huge.heic", file));
  EXPECT_EQ(io.Bitmap()->Width(), 0);
}

// Every prefix of two files, and bit flips in several, fail cleanly.
TEST(HeifReader, DamagedFilesFailCleanly) {
  for (const char* f : {"lossy.heic", "alpha.heic"}) readerkit::SweepPrefixes(std::string("p_") + f, Fixture(f));
  for (const char* f : {"lossy.heic", "alpha.heic", "rotmir.heic"})
    goldenkit::ExpectFlipsFailCleanly(std::string("d_") + f, Fixture(f));
}
