// Device-independent bitmaps: the same bitmap read as a BMP file, as the
// image of an icon file and as the bitmap of a metafile record must give the
// same picture wherever the three accept it.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "io/DibDecoder.h"
#include "io/MetafilePlayer.h"
#include "tests/core/ReaderTestKit.h"

using readerkit::Bytes;
using readerkit::Put16;
using readerkit::Put32;

namespace {

struct TDib {
  const char* Name = "";
  int32_t Width = 1, Height = 1;  // a negative height stores the rows top first
  int Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  std::vector<uint32_t> Palette{};  // 0xRRGGBB, padded with black to 2^bits entries
  std::vector<uint32_t> Masks{};    // bit fields after the header (no colour table with them)
  Bytes Pixels{};                   // rows as stored
  std::vector<uint32_t> Expect{};   // 0xRRGGBB, top row first
  // Metafiles scale narrow channels to 0..255 (31 of 5 bits gives 255) where
  // bitmap files move the bits up (31 gives 248); empty: as Expect.
  std::vector<uint32_t> MetafileExpect{};
  bool Icon = false;  // a layout icon files use: Windows header, bottom-up, uncompressed
};

// Header, colour table and masks. An icon's header counts the AND rows too.
Bytes Info(const TDib& d, bool icon) {
  Bytes b;
  std::vector<uint32_t> pal = d.Palette;
  if (d.Bits <= 8) pal.resize(size_t(1) << d.Bits, 0);
  if (d.HeaderSize == 12) {
    Put32(b, 12);
    Put16(b, uint32_t(d.Width));
    Put16(b, uint32_t(d.Height));
    Put16(b, 1);
    Put16(b, uint32_t(d.Bits));
    for (uint32_t c : pal) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    return b;
  }
  Put32(b, d.HeaderSize);
  Put32(b, uint32_t(d.Width));
  Put32(b, uint32_t(icon ? 2 * d.Height : d.Height));
  Put16(b, 1);
  Put16(b, uint32_t(d.Bits));
  Put32(b, d.Compression);
  Put32(b, uint32_t(d.Pixels.size()));
  b.resize(d.HeaderSize, 0);
  for (uint32_t c : pal) Put32(b, c & 0xFFFFFF);
  for (uint32_t m : d.Masks) Put32(b, m);
  return b;
}

Bytes BmpFile(const TDib& d) {
  const Bytes info = Info(d, false);
  Bytes f = {'B', 'M'};
  Put32(f, uint32_t(14 + info.size() + d.Pixels.size()));
  Put32(f, 0);
  Put32(f, uint32_t(14 + info.size()));
  f.insert(f.end(), info.begin(), info.end());
  f.insert(f.end(), d.Pixels.begin(), d.Pixels.end());
  return f;
}

// One icon image: directory, colour rows and clear AND rows (all opaque).
Bytes IconFile(const TDib& d) {
  Bytes f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, 1);
  const Bytes info = Info(d, true);
  const size_t andBytes = size_t((d.Width + 31) / 32 * 4) * size_t(d.Height);
  f.insert(f.end(), {uint8_t(d.Width), uint8_t(d.Height), 0, 0});
  Put16(f, 1);
  Put16(f, uint32_t(d.Bits));
  Put32(f, uint32_t(info.size() + d.Pixels.size() + andBytes));
  Put32(f, 22);
  f.insert(f.end(), info.begin(), info.end());
  f.insert(f.end(), d.Pixels.begin(), d.Pixels.end());
  f.insert(f.end(), andBytes, 0);
  return f;
}

// The target as 0xRRGGBB, top row first; 1-bit targets are white for set bits.
std::vector<uint32_t> Pixels(TImBitmap& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      out.push_back(b.PixelFormat() == im1bit ? (readerkit::Bit(b, x, y) ? 0xFFFFFFu : 0u) : readerkit::Rgb(b, x, y));
  return out;
}
std::vector<uint32_t> Pixels(const QImage& img) {
  std::vector<uint32_t> out;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) out.push_back(img.pixel(x, y) & 0xFFFFFF);
  return out;
}

Bytes Row(std::initializer_list<uint8_t> bytes) {
  Bytes r(bytes);
  while (r.size() % 4) r.push_back(0);
  return r;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<TDib> Variants() {
  std::vector<TDib> v;
  v.push_back({.Name = "1 bit", .Width = 3, .Height = 2, .Bits = 1, .Palette = {0x000000, 0xFFFFFF},
               .Pixels = Cat({Row({0xA0}), Row({0x40})}),
               .Expect = {0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF}, .Icon = true});
  v.push_back({.Name = "4 bits", .Width = 3, .Height = 2, .Bits = 4, .Palette = {0x102030, 0xF0E0D0, 0x00FF00},
               .Pixels = Cat({Row({0x01, 0x20}), Row({0x22, 0x10})}),
               .Expect = {0x00FF00, 0x00FF00, 0xF0E0D0, 0x102030, 0xF0E0D0, 0x00FF00}, .Icon = true});
  v.push_back({.Name = "8 bits, 108-byte header", .Width = 2, .Height = 2, .Bits = 8, .HeaderSize = 108,
               .Palette = {0x000000, 0x123456, 0xABCDEF}, .Pixels = Cat({Row({1, 2}), Row({2, 0})}),
               .Expect = {0xABCDEF, 0x000000, 0x123456, 0xABCDEF}, .Icon = true});
  v.push_back({.Name = "24 bits", .Width = 2, .Height = 2,
               .Pixels = Cat({Row({1, 2, 3, 4, 5, 6}), Row({7, 8, 9, 10, 11, 12})}),
               .Expect = {0x090807, 0x0C0B0A, 0x030201, 0x060504}, .Icon = true});
  v.push_back({.Name = "32 bits", .Width = 2, .Height = 1, .Bits = 32,
               .Pixels = {1, 2, 3, 255, 4, 5, 6, 255}, .Expect = {0x030201, 0x060504}, .Icon = true});
  v.push_back({.Name = "24 bits top-down", .Width = 1, .Height = -2,
               .Pixels = Cat({Row({1, 2, 3}), Row({4, 5, 6})}), .Expect = {0x030201, 0x060504}});
  v.push_back({.Name = "OS/2 header, 8 bits", .Width = 2, .Height = 1, .Bits = 8, .HeaderSize = 12,
               .Palette = {0x000000, 0x445566}, .Pixels = Row({1, 0}), .Expect = {0x445566, 0}});
  v.push_back({.Name = "16 bits 5-5-5", .Width = 2, .Height = 1, .Bits = 16, .Pixels = {0xFF, 0x7F, 0x1F, 0x00},
               .Expect = {0xF8F8F8, 0x0000F8}, .MetafileExpect = {0xFFFFFF, 0x0000FF}});
  v.push_back({.Name = "16 bits 5-6-5 bit fields", .Width = 2, .Height = 1, .Bits = 16, .Compression = 3,
               .Masks = {0xF800, 0x07E0, 0x001F}, .Pixels = {0xFF, 0xFF, 0x00, 0xF8},
               .Expect = {0xF8FCF8, 0xF80000}, .MetafileExpect = {0xFFFFFF, 0xFF0000}});
  v.push_back({.Name = "32 bits bit fields", .Width = 1, .Height = 1, .Bits = 32, .Compression = 3,
               .Masks = {0xFF0000, 0xFF00, 0xFF}, .Pixels = {1, 2, 3, 0}, .Expect = {0x030201}});
  // A run, a delta over one pixel (left at entry 0 by both), a run, end of
  // line, a full row, end of bitmap.
  v.push_back({.Name = "RLE8 with a delta", .Width = 4, .Height = 2, .Bits = 8, .Compression = 1,
               .Palette = {0x000000, 0x111111, 0x222222, 0x333333},
               .Pixels = {2, 1, 0, 2, 1, 0, 1, 2, 0, 0, 4, 3, 0, 1},
               .Expect = {0x333333, 0x333333, 0x333333, 0x333333, 0x111111, 0x111111, 0, 0x222222}});
  // A run of alternating nibbles and an absolute run of three nibbles.
  v.push_back({.Name = "RLE4", .Width = 5, .Height = 1, .Bits = 4, .Compression = 2,
               .Palette = {0x000000, 0x0000AA, 0x00AA00, 0xAA0000},
               .Pixels = {2, 0x12, 0, 3, 0x31, 0x20, 0, 1},
               .Expect = {0x0000AA, 0x00AA00, 0xAA0000, 0x0000AA, 0x00AA00}});
  return v;
}

}  // namespace

TEST(DibDecoder, BmpIconAndMetafilePathsAgree) {
  for (const TDib& d : Variants()) {
    SCOPED_TRACE(d.Name);
    const int rows = d.Height < 0 ? -d.Height : d.Height;

    TImageIO bmp;
    const Bytes file = BmpFile(d);
    bmp.LoadFromMemory(file, "picture.bmp");
    ASSERT_FALSE(bmp.Aborting);
    EXPECT_EQ(bmp.Bitmap()->Width(), d.Width);
    EXPECT_EQ(bmp.Bitmap()->Height(), rows);
    EXPECT_EQ(Pixels(*bmp.Bitmap()), d.Expect) << "BMP";

    const Bytes info = Info(d, false);
    const QImage blit = metafile::DecodeDib(info, d.Pixels);
    ASSERT_FALSE(blit.isNull());
    EXPECT_EQ(Pixels(blit), d.MetafileExpect.empty() ? d.Expect : d.MetafileExpect) << "metafile";

    // A packed bitmap splits where the record's own offsets would.
    std::span<const uint8_t> packedInfo, packedBits;
    const Bytes packed = Cat({info, d.Pixels});
    ASSERT_TRUE(metafile::SplitPackedDib(packed, packedInfo, packedBits));
    EXPECT_EQ(packedInfo.size(), info.size());

    if (!d.Icon) continue;
    TImageIO ico;
    const Bytes icon = IconFile(d);
    ico.LoadFromMemory(icon, "picture.ico");
    ASSERT_FALSE(ico.Aborting);
    EXPECT_EQ(Pixels(*ico.Bitmap()), d.Expect) << "icon";
  }
}

// Channel widening divides by the mask's whole span; a mask of more than 24
// bits once overflowed 32-bit arithmetic and came out black.
TEST(DibDecoder, WideMasksScaleWithoutOverflow) {
  TDib d{.Bits = 32, .Compression = 3, .Masks = {0xFFFFFFFF, 0x00000000, 0x0000FFFF}};
  const Bytes info = Info(d, false);
  const Bytes white = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Pixels(metafile::DecodeDib(info, white)), std::vector<uint32_t>{0xFF00FF});
  const Bytes half = {0x00, 0x80, 0x00, 0x80};  // 0x80008000
  EXPECT_EQ(Pixels(metafile::DecodeDib(info, half)), std::vector<uint32_t>{0x7F007F});
}
