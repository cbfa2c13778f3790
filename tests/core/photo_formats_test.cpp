// The photo formats (WebP, HEIF, AVIF, JPEG XL) as file types: the loader's
// dispatch and format list, the scan's type names, info, and a scan of one
// picture saved in six formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "TempTree.h"
#include "io/ExifResolution.h"
#include "io/ImageIO.h"
#include "settings/FileTypes.h"
#include "tests/core/ReaderTestKit.h"

namespace {

std::string FixtureText(const std::string& relative) {
  const readerkit::Bytes b = readerkit::ReadFixture(relative);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(PhotoFormats, DispatchAndFormatList) {
  struct Case {
    const char* fixture;
    const char* name;
    int fileType;
  } cases[] = {
      {"webp/one.webp", "a.WEBP", ioWEBP}, {"heif/one.hif", "a.heic", ioHEIF}, {"heif/one.hif", "a.HEIF", ioHEIF},
      {"heif/one.hif", "a.hif", ioHEIF},   {"avif/one.avif", "a.avif", ioAVIF}, {"jxl/one.jxl", "a.Jxl", ioJXL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, c.name, readerkit::ReadFixture(c.fixture)));
    EXPECT_EQ(io.Params().FileType, c.fileType);
    EXPECT_EQ(io.Bitmap()->Width(), 1);
    const std::string ext = std::string(c.name).substr(2);
    const TImFileFormatInfo* info = FindFileFormat(ext);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FileType, c.fileType);
  }
  // The content never chooses the reader: a WebP file named .avif fails.
  TImageIO io;
  EXPECT_FALSE(readerkit::Load(io, "w.avif", readerkit::ReadFixture("webp/one.webp")));
  EXPECT_EQ(io.Params().FileType, ioAVIF);
}

TEST(PhotoFormats, TypeNamesAndPatterns) {
  struct Case {
    const char* name;
    TImageFileType type;
    std::vector<std::string> patterns;
  } cases[] = {
      {"webp", itWEBP, {"*.webp"}},
      {"heif", itHEIF, {"*.heic", "*.heif", "*.hif"}},
      {"HEIC", itHEIF, {"*.heic", "*.heif", "*.hif"}},
      {"avif", itAVIF, {"*.avif"}},
      {"jxl", itJXL, {"*.jxl"}},
  };
  for (const Case& c : cases) {
    TImageFileType t;
    ASSERT_TRUE(FindImageFileType(c.name, t)) << c.name;
    EXPECT_EQ(t, c.type) << c.name;
    EXPECT_EQ(PatternsForFileTypes(TImageFileTypes(1) << t), c.patterns) << c.name;
  }
  // The later types are on by default, the original fifteen off.
  EXPECT_EQ(DefaultImageFileTypes(),
            (1u << itWEBP) | (1u << itHEIF) | (1u << itAVIF) | (1u << itJXL));
  for (const auto& row : ImageFileTypeRows()) EXPECT_EQ(row.DefaultOn, row.Type >= itWEBP) << row.ValueName;
}

TEST(PhotoFormats, InfoReportsEachFormat) {
  struct Case {
    const char* fixture;
    const char* expected;
  } cases[] = {
      {"webp/alpha.webp", "FileType: 19\nWidth: 16\nHeight: 12\nBitsPerSample: 8\nSamplesPerPixel: 4\n"},
      {"heif/deep.heic", "FileType: 20\nWidth: 16\nHeight: 12\nBitsPerSample: 12\nSamplesPerPixel: 3\n"},
      {"avif/gray.avif", "FileType: 21\nWidth: 16\nHeight: 12\nBitsPerSample: 8\nSamplesPerPixel: 1\n"},
      {"jxl/odd.jxl", "FileType: 22\nWidth: 7\nHeight: 5\nBitsPerSample: 8\nSamplesPerPixel: 3\n"},
  };
  const TTempTree tree;
  for (const Case& c : cases) {
    const std::string name = std::filesystem::path(c.fixture).filename().string();
    const std::string path = tree.Path(name);
    std::ofstream(path, std::ios::binary) << FixtureText(c.fixture);
    const TCliRun run = RunCli({"info", path});
    EXPECT_EQ(run.Status, 0) << name;
    EXPECT_EQ(run.Out.rfind(c.expected, 0), 0u) << name << "\n" << run.Out;
    EXPECT_NE(run.Out.find("PixelFormat: im24bgr\n"), std::string::npos) << run.Out;
  }
}

// One picture saved as JPEG, PNG, WebP, HEIC, AVIF and JPEG XL (the lossy
// ones at ordinary qualities) forms one group of six, with either engine and
// with the default types as with the six named.
TEST(PhotoFormats, AScanGroupsOnePictureInSixFormats) {
  TTempTree tree;
  for (const char* ext : {"jpg", "png", "webp", "heic", "avif", "jxl"})
    tree.Add(std::string("photo.") + ext, FixtureText(std::string("photo/photo.") + ext));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--engine", "reference"}, std::vector<std::string>{"--engine", "fast"},
        std::vector<std::string>{"--types", "jpeg,png,webp,heif,avif,jxl"}}) {
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(tree.Root());
    const TCliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Out.find("6 files scanned, 1 groups, 5 duplicates"), std::string::npos)
        << ::testing::PrintToString(args) << "\n" << run.Out;
    EXPECT_NE(run.Out.find(", 0 unreadable\n"), std::string::npos) << run.Out;
  }
}

// These formats carry a resolution only in their Exif block.
TEST(PhotoFormats, ResolutionFromTheExifBlock) {
  for (const char* f : {"webp/exif.webp", "heif/exif.heic", "avif/exif.avif", "jxl/exif.jxl"}) {
    SCOPED_TRACE(f);
    TImageIO io;
    const std::string name = std::filesystem::path(f).filename().string();
    ASSERT_TRUE(readerkit::Load(io, name, readerkit::ReadFixture(f)));
    EXPECT_EQ(io.Params().DpiX, 200);
    EXPECT_EQ(io.Params().DpiY, 100);
  }
  // A later load of a file without one goes back to the default.
  TImageIO io;
  ASSERT_TRUE(readerkit::Load(io, "a.webp", readerkit::ReadFixture("webp/exif.webp")));
  ASSERT_TRUE(readerkit::Load(io, "b.webp", readerkit::ReadFixture("webp/one.webp")));
  EXPECT_EQ(io.Params().DpiX, 300);
}

TEST(PhotoFormats, ExifResolutionBlocks) {
  using readerkit::Bytes;
  // Little-endian: IFD0 at 8 with XResolution (rational at 50),
  // YResolution (rational at 58) and ResolutionUnit; values follow.
  auto block = [](uint16_t unit, uint32_t xNum, uint32_t xDen) {
    Bytes b = {'I', 'I', '*', 0, 8, 0, 0, 0, 3, 0};
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      readerkit::Put16(b, tag);
      readerkit::Put16(b, type);
      readerkit::Put32(b, 1);
      readerkit::Put32(b, value);
    };
    entry(0x011A, 5, 50);
    entry(0x011B, 5, 58);
    entry(0x0128, 3, unit);
    readerkit::Put32(b, 0);
    readerkit::Put32(b, xNum);
    readerkit::Put32(b, xDen);
    readerkit::Put32(b, 300);
    readerkit::Put32(b, 4);
    return b;
  };
  auto prefixed = [](Bytes prefix, const Bytes& b) {
    prefix.insert(prefix.end(), b.begin(), b.end());
    return prefix;
  };
  const Bytes inch = block(2, 144, 1);
  // The same block in big-endian order.
  const Bytes big = {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 2,  //
                     0x01, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 38,  //
                     0x01, 0x1B, 0, 5, 0, 0, 0, 1, 0, 0, 0, 38,  //
                     0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 1};
  struct Case {
    const char* name;
    Bytes block;
    bool ok;
    int x, y;
  } cases[] = {
      {"inch", inch, true, 144, 75},
      {"centimetre", block(3, 100, 1), true, 254, 191},
      {"no unit", block(1, 144, 1), false, 0, 0},
      {"zero denominator", block(2, 144, 0), false, 0, 0},
      {"big-endian", big, true, 72, 72},
      {"after Exif\\0\\0", prefixed({'E', 'x', 'i', 'f', 0, 0}, inch), true, 144, 75},
      {"after a HEIF offset", prefixed({0, 0, 0, 2, 9, 9}, inch), true, 144, 75},
      {"cut inside the values", Bytes(inch.begin(), inch.end() - 6), false, 0, 0},
      {"cut inside the directory", Bytes(inch.begin(), inch.begin() + 20), false, 0, 0},
      {"offset past the end", {0xFF, 0xFF, 0xFF, 0xF0, 'I', 'I'}, false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    TExifResolution r;
    EXPECT_EQ(ReadExifResolution(c.block, r), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.DpiX, c.x) << c.name;
      EXPECT_EQ(r.DpiY, c.y) << c.name;
    }
  }
}

// Smooth and flat pictures that the photo codecs hold in a few bytes for
// each million pixels (a 4000 x 3000 sky of 3 to 5 KB, a flat 2048 x 2048
// picture of a few hundred bytes) are read: their size is bounded by the
// decode budget, not by the bytes of the file. A budget that cannot hold
// one refuses it as too large before anything is decoded, and the
// component keeps the picture it had.
TEST(PhotoFormats, SmoothPicturesAreBoundByTheBudgetNotTheFileSize) {
  struct Colour {
    int R, G, B;
  };
  struct Case {
    std::string fixture;
    int width, height;
    Colour top, bottom;  // at the middle of the second and the last but one row
  };
  const Colour skyTop{59, 123, 212}, skyBottom{228, 241, 252}, flat{106, 140, 175};
  std::vector<Case> cases;
  for (const std::string ext : {"webp", "heic", "avif", "jxl"}) {
    cases.push_back({"smooth/sky." + ext, 4000, 3000, skyTop, skyBottom});
    cases.push_back({"smooth/flat." + ext, 2048, 2048, flat, flat});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const readerkit::Bytes data = readerkit::ReadFixture(c.fixture);
    ASSERT_LT(data.size(), 6000u);
    TImageIO io;
    ASSERT_TRUE(readerkit::Load(io, c.fixture, data)) << ImLoadStatusText(io.LoadStatus());
    TImBitmap& b = *io.Bitmap();
    ASSERT_EQ(b.Width(), c.width);
    ASSERT_EQ(b.Height(), c.height);
    // Lossy codings (HEIC, AVIF, JPEG XL) move the colours a little.
    for (const auto& [y, want] : {std::pair{1, c.top}, std::pair{c.height - 2, c.bottom}}) {
      const uint32_t got = readerkit::Rgb(b, c.width / 2, y);
      EXPECT_NEAR(int(got >> 16), want.R, 12) << "row " << y;
      EXPECT_NEAR(int((got >> 8) & 255), want.G, 12) << "row " << y;
      EXPECT_NEAR(int(got & 255), want.B, 12) << "row " << y;
    }

    // The picture alone is more than this budget: refused, and named so.
    TImageIO tight;
    ASSERT_TRUE(readerkit::Load(tight, "one.webp", readerkit::ReadFixture("webp/one.webp")));
    tight.Limits.Budget = std::make_shared<TImDecodeBudget>(int64_t(c.width) * c.height * 3);
    EXPECT_FALSE(readerkit::Load(tight, c.fixture, data));
    EXPECT_EQ(tight.LoadStatus(), TImLoadStatus::TooLarge);
    EXPECT_STREQ(ImLoadStatusText(tight.LoadStatus()), "too large to read");
    EXPECT_EQ(tight.Bitmap()->Width(), 1);
    EXPECT_EQ(tight.Limits.Budget->InUse(), 0);
  }
}
