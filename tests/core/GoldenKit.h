#pragma once
// Golden-table checks for the readers of formats decoded by their own
// libraries: each fixture is compared with a PNG reference that the format's
// own decoding tool wrote when the fixture was made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/core/ReaderTestKit.h"

namespace goldenkit {

struct TGolden {
  const char* Fixture;    // under tests/fixtures/
  const char* Reference;  // PNG under tests/fixtures/
  int Width, Height;
  int BitsPerSample, SamplesPerPixel;
  bool Alpha;             // the load gives an alpha channel
  int Tolerance;          // largest difference per sample (0: exact)
};

// Loads the fixture under its own name and compares it with the reference.
inline void ExpectGolden(const TGolden& g, int fileType) {
  SCOPED_TRACE(g.Fixture);
  TImageIO ref;
  ASSERT_TRUE(readerkit::Load(ref, "ref.png", readerkit::ReadFixture(g.Reference)));
  TImageIO io;
  const std::string fixture = g.Fixture;
  const std::string name = "golden" + fixture.substr(fixture.rfind('.'));
  ASSERT_TRUE(readerkit::Load(io, name, readerkit::ReadFixture(g.Fixture)));
  TIOParams& p = io.Params();
  EXPECT_EQ(p.FileType, fileType);
  EXPECT_EQ(p.Width, g.Width);
  EXPECT_EQ(p.Height, g.Height);
  EXPECT_EQ(p.BitsPerSample, g.BitsPerSample);
  EXPECT_EQ(p.SamplesPerPixel, g.SamplesPerPixel);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
  TImBitmap& b = *io.Bitmap();
  TImBitmap& r = *ref.Bitmap();
  ASSERT_EQ(b.PixelFormat(), im24bgr);
  ASSERT_EQ(b.Width(), g.Width);
  ASSERT_EQ(b.Height(), g.Height);
  ASSERT_EQ(r.Width(), g.Width);
  ASSERT_EQ(r.Height(), g.Height);
  ASSERT_EQ(b.HasAlphaChannel(), g.Alpha);
  int worst = 0;
  for (int y = 0; y < g.Height; ++y) {
    const uint8_t* got = b.Scanline(y);
    const uint8_t* want = r.Scanline(y);
    for (int i = 0; i < 3 * g.Width; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    if (g.Alpha) {
      // A reference without alpha stands for an opaque image.
      const uint8_t* a = b.AlphaChannel()->Scanline(y);
      const uint8_t* ra = r.HasAlphaChannel() ? r.AlphaChannel()->Scanline(y) : nullptr;
      for (int x = 0; x < g.Width; ++x) EXPECT_EQ(a[x], ra ? ra[x] : 255) << "alpha " << x << "," << y;
    }
  }
  EXPECT_LE(worst, g.Tolerance);
}

// Single-bit flips spread over the fixture load without crash or escaping
// error; a load that succeeds gives the size it reports.
inline void ExpectFlipsFailCleanly(const std::string& name, const readerkit::Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); i += std::max<size_t>(1, bytes.size() / 97)) {
    for (int bit : {0, 3, 7}) {
      readerkit::Bytes flipped = bytes;
      flipped[i] ^= static_cast<uint8_t>(1 << bit);
      TImageIO io;
      if (readerkit::Load(io, name, flipped)) {
        EXPECT_EQ(io.Bitmap()->Width(), io.Params().Width) << name << " flip " << i << ":" << bit;
        EXPECT_EQ(io.Bitmap()->Height(), io.Params().Height) << name << " flip " << i << ":" << bit;
      }
    }
  }
}

}  // namespace goldenkit
