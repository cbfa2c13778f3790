// Loads that keep only the rows a nearest-pixel stretch reads: stretched to
// the sampled number of rows, they must give exactly the bytes (pixel format,
// palette, pixels, alpha) that the whole picture stretched the same way
// gives, for every reader and layout, whole or cut short. A scan's
// fingerprints come out the same, and a picture far larger than the decode
// budget is fingerprinted within it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "finder/DFinder.h"
#include "finder/StrictMatch.h"
#include "image/ImResample.h"
#include "image/ImageProc.h"
#include "io/ImageIO.h"
#include "tests/core/ReaderTestKit.h"

using readerkit::Bytes;

namespace {

// Format, palette, pixels and alpha of a bitmap.
Bytes Dump(TImBitmap& b) {
  Bytes out = {uint8_t(b.PixelFormat()), uint8_t(b.PaletteCount()), uint8_t(b.PaletteCount() >> 8)};
  for (int i = 0; i < b.PaletteCount(); ++i) out.insert(out.end(), {b.Palette()[i].B, b.Palette()[i].G, b.Palette()[i].R});
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    out.insert(out.end(), row, row + b.RowLen());
  }
  if (b.HasAlphaChannel()) {
    Bytes alpha = Dump(*b.AlphaChannel());
    out.push_back('A');
    out.insert(out.end(), alpha.begin(), alpha.end());
  }
  return out;
}

struct TLoaded {
  bool Aborting = true;
  bool Sampled = false;
  int Width = 0, Height = 0;  // as the parameters give them
  int Rows = 0;               // rows of the loaded picture
  Bytes Stretched;            // stretched to 64 x the sampled rows
};

// Loads data under name keeping sampleRows rows (0: the whole picture) and
// stretches the result to 64 x rows. turn: TIFF pages are turned upright.
TLoaded LoadStretched(const Bytes& data, const std::string& name, int sampleRows, int rows, bool turn = false) {
  TImageIO io;
  TImBitmap picture;
  io.SetAttachedBitmap(&picture);
  io.SampledRows = sampleRows;
  io.Params().TiffApplyOrientation = turn;
  io.LoadFromMemory(data, name);
  TLoaded out;
  out.Aborting = io.Aborting;
  out.Sampled = io.RowsSampled();
  out.Width = io.Params().Width;
  out.Height = io.Params().Height;
  out.Rows = picture.Height();
  if (picture.Width() > 0 && picture.Height() > 0) {
    TImageProc proc;
    proc.AutoUndo = false;
    proc.SetAttachedBitmap(&picture);
    proc.Resample(64, rows, rfNone);
    out.Stretched = Dump(picture);
  }
  return out;
}

// A file, or a copy of it changed by the test.
struct TCase {
  std::string Name;  // the extension picks the reader
  Bytes Data;
  int Samples;  // whether the reader keeps only sampled rows of it (1, 0; -1: not told)
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  // Files written in every layout each reader takes row by row, 19 x 97
  // pixels (the width-1 PNM is 1 x 97), and those that are composed whole.
  const char* const rowByRow[] = {
      "p1.pbm", "p2.pgm", "p3.ppm", "p4.pbm", "p5.pgm", "p5-16.pgm", "p6.ppm", "p6-16.ppm", "w1.ppm",
      "mono.wbmp", "rgb24.tga", "rgb24rle.tga", "rgba32.tga", "pal8.tga", "gray8.tga", "rgb.pcx", "pal8.pcx",
      "mono.pcx", "pal4.pcx", "gray8.png", "rgb8.png", "rgba8.png", "pal8.png", "mono.png", "rgb16.png",
      "ga8.png", "rgb-strips.tif", "rgb-planar.tif", "rgb-lzw-pred.tif", "gray16-packbits.tif", "pal8.tif",
      "cmyk.tif", "rgba.tif", "bw-g4.tif", "bw.tif", "gray8.tif", "rgb-orient3.tif", "mono.bmp", "pal4.bmp",
      "pal8.bmp", "pal8rle.bmp", "rgb24.bmp", "rgb565.bmp", "rgba32.bmp",
  };
  for (const char* name : rowByRow) cases.push_back({name, readerkit::ReadFixture(std::string("rows/") + name), 1});
  for (const char* name : {"rgbi.png", "rgb-tiled.tif"})
    cases.push_back({name, readerkit::ReadFixture(std::string("rows/") + name), 0});
  // Targa's other row orders: top-down and right to left, set in the
  // descriptor of the bottom-up file.
  Bytes tga = readerkit::ReadFixture("rows/rgb24.tga");
  for (uint8_t bits : {0x20, 0x10, 0x30}) {
    Bytes t = tga;
    t[17] = static_cast<uint8_t>((t[17] & 0xCF) | bits);
    cases.push_back({"order" + std::to_string(bits) + ".tga", t, 1});
  }
  // Bitmaps stored top-down: the height in the header made negative.
  for (const char* name : {"rgb24.bmp", "pal8rle.bmp", "pal4.bmp"}) {
    Bytes b = readerkit::ReadFixture(std::string("rows/") + name);
    const uint32_t up = static_cast<uint32_t>(-97);
    for (int k = 0; k < 4; ++k) b[22 + k] = static_cast<uint8_t>(up >> (8 * k));
    cases.push_back({std::string("topdown-") + name, b, 1});
  }
  // Every file cut short.
  const size_t whole = cases.size();
  for (size_t i = 0; i < whole; ++i) {
    TCase c = cases[i];
    c.Data.resize(c.Data.size() * 2 / 3);
    c.Name = "cut-" + c.Name;
    cases.push_back(c);
  }
  // Every other fixture of these readers, whatever its layout and size.
  const std::set<std::string> extensions = {".pbm", ".pgm", ".ppm", ".pxm", ".wbmp", ".tga",
                                            ".pcx", ".png", ".tif", ".tiff", ".bmp"};
  const std::filesystem::path root(TARVELLE_FIXTURES);
  std::vector<std::filesystem::path> others;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && extensions.count(e.path().extension().string()) &&
        e.path().parent_path().filename() != "rows")
      others.push_back(e.path());
  std::sort(others.begin(), others.end());
  for (const auto& path : others) {
    const std::string relative = std::filesystem::relative(path, root).string();
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '-');
    cases.push_back({name, readerkit::ReadFixture(relative), -1});
  }
  // Inputs that once troubled the PNG reader.
  const std::string regressions = std::string(TARVELLE_FIXTURES) + "/../../fuzz/regressions/png";
  for (const auto& e : std::filesystem::directory_iterator(regressions)) {
    std::ifstream in(e.path(), std::ios::binary);
    cases.push_back({"fuzz-" + e.path().filename().string() + ".png", Bytes(std::istreambuf_iterator<char>(in), {}), -1});
  }
  return cases;
}

TEST(SampledRows, StretchGivesTheBytesOfTheWholePicture) {
  int sampledLoads = 0;
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // 64 rows as a scan takes them; 7 and 1 skip most rows of a small file.
    for (int rows : {64, 7, 1}) {
      SCOPED_TRACE(rows);
      const TLoaded full = LoadStretched(c.Data, c.Name, 0, rows);
      const TLoaded sampled = LoadStretched(c.Data, c.Name, rows, rows);
      EXPECT_FALSE(full.Sampled);
      if (c.Samples >= 0 && c.Name.rfind("cut-", 0) != 0) {
        // The file reads, and into more than one colour.
        EXPECT_FALSE(full.Aborting);
        EXPECT_GT(std::set<uint8_t>(full.Stretched.begin(), full.Stretched.end()).size(), 2u);
      }
      EXPECT_EQ(sampled.Aborting, full.Aborting);
      EXPECT_EQ(sampled.Width, full.Width);
      EXPECT_EQ(sampled.Height, full.Height);
      EXPECT_TRUE(sampled.Stretched == full.Stretched);
      if (c.Samples == 1 && full.Height > rows) {
        EXPECT_TRUE(sampled.Sampled);
        // Only the sampled rows were held.
        if (full.Rows > 0) {
          EXPECT_EQ(sampled.Rows, rows);
        }
      } else if (c.Samples == 0) {
        EXPECT_FALSE(sampled.Sampled);
      }
      sampledLoads += sampled.Sampled;
    }
  }
  EXPECT_GT(sampledLoads, 100);
  // A page turned upright is composed whole.
  const Bytes turned = readerkit::ReadFixture("rows/rgb-orient3.tif");
  const TLoaded full = LoadStretched(turned, "turned.tif", 0, 7, true);
  const TLoaded sampled = LoadStretched(turned, "turned.tif", 7, 7, true);
  EXPECT_FALSE(sampled.Sampled);
  EXPECT_TRUE(sampled.Stretched == full.Stretched);
  EXPECT_FALSE(sampled.Stretched == LoadStretched(turned, "turned.tif", 7, 7).Stretched);
}

// The record a scan makes of a file is the one the whole picture stretched
// to the thumbnail gives.
TEST(SampledRows, FingerprintsAreThoseOfTheWholePicture) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::string path = readerkit::WriteTemp(c.Name, c.Data);
    TDImage record(0);
    TDFinder::FingerprintFile(path, record);

    TImageIO fullIo;
    TImBitmap full;
    fullIo.SetAttachedBitmap(&full);
    fullIo.LoadFromFile(path);
    if (fullIo.Aborting || full.Width() <= 0) {
      EXPECT_TRUE(record.Unreadable);
      continue;
    }
    ASSERT_FALSE(record.Unreadable);
    EXPECT_EQ(record.Width, fullIo.Params().Width);
    EXPECT_EQ(record.Height, fullIo.Params().Height);
    TImageProc fullProc;
    fullProc.AutoUndo = false;
    fullProc.SetAttachedBitmap(&full);
    fullProc.Resample(kThumbnailSize, kThumbnailSize, rfNone);
    TDImage expected(0);
    expected.SetThumbnail(full);
    EXPECT_EQ(record.ThumbFormat, expected.ThumbFormat);
    ASSERT_EQ(record.Print != nullptr, expected.Print != nullptr);
    if (record.Print) {
      EXPECT_EQ(std::memcmp(record.Print->Gray, expected.Print->Gray, kGrayPixels), 0);
    }
    std::filesystem::remove(path);
  }
}

void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  Be32(png, uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// The gray value of the large test picture at (x, y): bands of 1000 pixels.
uint8_t BandValue(int x, int y) { return static_cast<uint8_t>((x / 1000) * 11 + (y / 1000) * 7); }

// A size x size 8-bit gray PNG of BandValue, compressed as a stream.
Bytes LargeGrayPng(int size) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, uint32_t(size));
  Be32(ihdr, uint32_t(size));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 6);
  Bytes idat, row(static_cast<size_t>(size) + 1), out(1 << 16);
  for (int y = 0; y < size; ++y) {
    row[0] = 0;
    for (int x = 0; x < size; ++x) row[static_cast<size_t>(x) + 1] = BandValue(x, y);
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    const int flush = y + 1 == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  Chunk(png, "IDAT", idat);
  Chunk(png, "IEND", {});
  return png;
}

// A 20000 x 20000 picture takes 1.2 GB whole (and its alpha mask 400 MB
// more); with a budget of 16 MiB the whole load is refused as too large,
// while the scan holds only 64 rows and makes the right thumbnail.
TEST(SampledRows, ALargePictureIsFingerprintedWithinASmallBudget) {
  constexpr int kSize = 20000;
  const std::string path = readerkit::WriteTemp("large.png", LargeGrayPng(kSize));
  auto budget = std::make_shared<TImDecodeBudget>(int64_t(16) << 20);

  TImageIO whole;
  whole.Limits.Budget = budget;
  whole.LoadFromFile(path);
  EXPECT_EQ(whole.LoadStatus(), TImLoadStatus::TooLarge);

  TDFinder finder;
  finder.Limits.Budget = budget;
  finder.Engine = TFinderEngine::Fast;
  finder.FindDuplicates({path, path}, 95);
  ASSERT_EQ(finder.Images.size(), 2u);
  const TDImage& record = *finder.Images[0];
  ASSERT_FALSE(record.Unreadable);
  EXPECT_EQ(record.Width, kSize);
  EXPECT_EQ(record.Height, kSize);
  ASSERT_TRUE(record.Print);
  EXPECT_EQ(budget->InUse(), 0);

  TImBitmap thumb;
  thumb.Allocate(kThumbnailSize, kThumbnailSize, im24bgr);
  const std::vector<int> at = ImNearestIndices(kSize, kThumbnailSize);
  for (int y = 0; y < kThumbnailSize; ++y)
    for (int x = 0; x < kThumbnailSize; ++x) std::memset(thumb.Scanline(y) + 3 * x, BandValue(at[x], at[y]), 3);
  TDImage expected(0);
  expected.SetThumbnail(thumb);
  ASSERT_TRUE(expected.Print);
  EXPECT_EQ(std::memcmp(record.Print->Gray, expected.Print->Gray, kGrayPixels), 0);
  std::filesystem::remove(path);
}

}  // namespace
