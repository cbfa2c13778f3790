// The limits a load runs under: the decode budget that every picture buffer
// is charged to, the refusal of a picture larger than the whole budget, the
// guards against small files that claim huge pictures, and loading from
// memory through the same readers.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "finder/DFinder.h"
#include "io/ImageIO.h"
#include "tests/core/MetafileBuilder.h"
#include "tests/core/ReaderTestKit.h"

using readerkit::Bytes;

namespace {

// One fixture of every reader family.
const char* const kFixtures[] = {
    "bmp/rgb24.bmp", "png/rgb16.png",  "gif/anim3.gif", "jp2/rgb.jp2",  "jp2/rgb.j2k",   "tiff/gray8-wiz.tif",
    "ico/png.ico",   "ico/rgba.ico",   "pcx/rgb.pcx",   "tga/rgb24.tga", "pnm/rgb.ppm",  "wbmp/mono.wbmp",
    "jpeg/rgb.jpg",  "wmf/drawing.wmf", "emf/drawing.emf", "webp/lossy.webp",
};

std::string FixturePath(const std::string& relative) { return std::string(TARVELLE_FIXTURES) + "/" + relative; }

// The pixels and alpha of a bitmap, row by row, for comparing two loads.
Bytes PixelsOf(TImBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    out.insert(out.end(), row, row + b.RowLen());
  }
  if (TImBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr) {
    Bytes alpha = PixelsOf(*a);
    out.insert(out.end(), alpha.begin(), alpha.end());
  }
  return out;
}

void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void Chunk(Bytes& png, const char* type, const Bytes& data, uint32_t statedLength) {
  Be32(png, statedLength);
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

}  // namespace

// Every reader's pictures are charged to the budget: a picture larger than
// the whole budget is refused as too large (no picture, not even part of
// one), and the same file loads under the default budget. Loading the bytes
// from memory gives exactly the picture that loading the file gives.
TEST(LoadLimits, EveryReaderChargesTheBudgetAndLoadsFromMemoryAlike) {
  for (const char* fixture : kFixtures) {
    SCOPED_TRACE(fixture);
    const std::string path = FixturePath(fixture);
    TImageIO file;
    file.LoadFromFile(path);
    ASSERT_FALSE(file.Aborting);
    EXPECT_EQ(file.LoadStatus(), TImLoadStatus::Ok);
    const Bytes data = readerkit::ReadFixture(fixture);
    TImageIO memory;
    memory.LoadFromMemory(data, path);
    ASSERT_FALSE(memory.Aborting);
    EXPECT_EQ(memory.Params().Width, file.Params().Width);
    EXPECT_EQ(memory.Params().FileName, path);
    EXPECT_EQ(PixelsOf(*memory.Bitmap()), PixelsOf(*file.Bitmap()));

    TImageIO small;
    small.Limits.Budget = std::make_shared<TImDecodeBudget>(4);
    small.LoadFromFile(path);
    EXPECT_TRUE(small.Aborting);
    EXPECT_EQ(small.LoadStatus(), TImLoadStatus::TooLarge);
    EXPECT_EQ(small.Bitmap()->Width(), 0);
    EXPECT_EQ(small.Limits.Budget->InUse(), 0);
  }
}

// Readers built on a codec library charge what the library holds for the
// picture besides the loader's own: a budget that has room for the picture
// alone refuses them.
TEST(LoadLimits, CodecLibrariesBuffersAreCharged) {
  for (const char* fixture : {"jpeg/progressive.jpg", "webp/lossy.webp", "webp/anim.webp", "heif/lossy.heic",
                              "avif/alpha.avif", "jxl/lossy.jxl"}) {
    SCOPED_TRACE(fixture);
    const std::string path = FixturePath(fixture);
    TImageIO io;
    io.Limits.Budget = std::make_shared<TImDecodeBudget>(int64_t(1) << 30);
    io.HoldBudget = true;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting);
    const int64_t charged = io.Limits.Budget->InUse();
    TImBitmap& b = *io.Bitmap();
    const int64_t area = int64_t(b.Width()) * b.Height();
    const int64_t picture = int64_t(b.RowLen()) * b.Height() + (b.HasAlphaChannel() ? area : 0);
    io.ReleaseBudget();
    EXPECT_GE(charged, picture + area);

    TImageIO tight;
    tight.Limits.Budget = std::make_shared<TImDecodeBudget>(picture + area / 2);
    tight.LoadFromFile(path);
    EXPECT_EQ(tight.LoadStatus(), TImLoadStatus::TooLarge);
  }
}

// A load that holds nothing waits while its bytes do not fit beside the
// others'; a load that holds some and needs more is given it when every
// other holding load is waiting too, so two loads never wait for each other.
TEST(LoadLimits, TheBudgetMakesLoadsWaitButNeverForEachOther) {
  TImDecodeBudget budget(1000);
  budget.Acquire(600, false);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    budget.Acquire(600, false);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  budget.Release(600);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.InUse(), 600);

  budget.Release(600);

  // Two holding loads that both need more than is left: neither waits for
  // the other for ever.
  budget.Acquire(600, false);
  std::thread other([&] {
    budget.Acquire(300, false);
    budget.Acquire(500, true);
    budget.Release(800);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  budget.Acquire(500, true);
  budget.Release(1100);
  other.join();
  EXPECT_EQ(budget.InUse(), 0);
}

// Files whose header claims a picture far beyond what their bytes could
// describe are refused as damaged before anything is allocated, even with
// a budget that would allow them; they are not "too large".
TEST(LoadLimits, SmallFilesClaimingHugePicturesAreRefused) {
  // A code stream claiming 16384 x 16384 pixels, with its true end marker,
  // followed by zeros: the padding is no part of the code stream.
  Bytes j2k = readerkit::ReadFixture("jp2/rgb.j2k");
  for (int at : {8, 12, 24, 28})
    for (int i = 0; i < 4; ++i) j2k[size_t(at + i)] = uint8_t(16384u >> (8 * (3 - i)));
  j2k.insert(j2k.end(), 230000, 0);
  // A 60-byte metafile whose frame is 16000 pixels square.
  mfbuild::Wmf wmf;
  wmf.Window(0, 0, 16000, 16000);
  const Bytes metafile = wmf.File(0, 0, 16000, 16000, 96);
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {{"padded.j2k", j2k}, {"frame.wmf", metafile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    io.Limits.Budget = std::make_shared<TImDecodeBudget>(int64_t(64) << 30);
    readerkit::Load(io, c.name, c.data);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.LoadStatus(), TImLoadStatus::TooLarge);
    EXPECT_EQ(io.Bitmap()->Width(), 0);
  }
  // The same records in a frame they could plausibly fill are drawn.
  mfbuild::Wmf modest;
  modest.Window(0, 0, 100, 100);
  TImageIO io;
  EXPECT_TRUE(readerkit::Load(io, "modest.wmf", modest.File(0, 0, 100, 100, 96)));
  EXPECT_EQ(io.Bitmap()->Width(), 100);
}

// An ancillary chunk claiming 2 GB is not allocated: the PNG (alone or in
// an icon) is read as far as its data goes and the load ends without error.
TEST(LoadLimits, PngChunkLengthsAreNotTrusted) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, 1);
  Be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Chunk(png, "IHDR", ihdr, 13);
  Chunk(png, "zTXt", {'a', 0, 0}, 0x7FFFFFF0u);
  Bytes ico{0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0};
  readerkit::Put32(ico, uint32_t(png.size()));
  readerkit::Put32(ico, 22);
  ico.insert(ico.end(), png.begin(), png.end());
  for (const auto& [name, data] : {std::pair<const char*, Bytes>{"chunk.png", png}, {"chunk.ico", ico}}) {
    SCOPED_TRACE(name);
    TImageIO io;
    EXPECT_NO_THROW(readerkit::Load(io, name, data));
    EXPECT_TRUE(io.Aborting);
  }
}

// A scan lists a file whose picture alone is larger than its budget as
// unreadable and too large, and reads the others, with either engine.
TEST(LoadLimits, ScanListsFilesTooLargeForItsBudget) {
  const std::string small = readerkit::WriteTemp("budget-small.bmp", readerkit::ReadFixture("bmp/rgb24.bmp"));
  const std::string large = FixturePath("tiff/bw-none.tif");  // 2600 x 56, 1 bit
  for (TFinderEngine engine : {TFinderEngine::Reference, TFinderEngine::Fast}) {
    TDFinder finder;
    finder.Engine = engine;
    finder.Threads = 2;
    finder.Limits.Budget = std::make_shared<TImDecodeBudget>(4096);
    finder.FindDuplicates({small, large, small}, 90);
    ASSERT_EQ(finder.Images.size(), 3u);
    EXPECT_EQ(finder.Unreadable, std::vector<int32_t>{1});
    EXPECT_TRUE(finder.Images[1]->TooLarge);
    EXPECT_FALSE(finder.Images[0]->Unreadable);
    EXPECT_TRUE(finder.Images[0]->HasDuplicates);
    EXPECT_EQ(finder.Limits.Budget->InUse(), 0);
  }
}

// A mapped file that another program truncates while it is read: the pages
// past its new end read as zeros instead of ending the process.
TEST(LoadLimits, AFileTruncatedWhileMappedReadsAsZeros) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const std::string path = readerkit::WriteTemp("shrinking.bin", Bytes(3 * page, 0x5A));
  const TImFileBytes bytes(path);
  ASSERT_EQ(bytes.Data().size(), 3 * page);
  EXPECT_EQ(bytes.Data()[0], 0x5A);
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_EQ(bytes.Data()[2 * page + 7], 0);
  EXPECT_EQ(bytes.Data()[page], 0);
}

namespace {

// An interlaced 8-bit RGB PNG of width x height black pixels.
Bytes InterlacedPng(uint32_t width, uint32_t height) {
  // Adam7: the start and step of each pass, across and down.
  const uint32_t passes[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                 {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  size_t raw = 0;
  for (const auto& p : passes) {
    const uint32_t w = (width - p[0] + p[1] - 1) / p[1], h = (height - p[2] + p[3] - 1) / p[3];
    if (w && h) raw += size_t(h) * (1 + size_t(w) * 3);
  }
  const Bytes zeros(raw, 0);
  uLongf packedSize = compressBound(uLong(raw));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, zeros.data(), uLong(raw));
  packed.resize(packedSize);
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Be32(ihdr, width);
  Be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 1});
  Chunk(png, "IHDR", ihdr, 13);
  Chunk(png, "IDAT", packed, uint32_t(packed.size()));
  Chunk(png, "IEND", {}, 0);
  return png;
}

}  // namespace

// Readers that compose the whole picture learn its size from the header and
// reserve all the load is going to take (the picture, the mask and the alpha
// channel it becomes) before decoding: a picture that does not fit the whole
// budget is refused at once, not decoded first and refused at its last
// buffer. The budgets here hold the picture and its mask but not the alpha
// channel as well.
TEST(LoadLimits, PicturesBeyondTheBudgetAreRefusedBeforeDecoding) {
  const struct {
    const char* fixture;
    int64_t budget;
  } cases[] = {
      {"gif/global.gif", 100},    // 5 x 4, 24-bit: frame 64, mask and alpha 32 each
      {"png/rgb8i.png", 300},     // 9 x 7 interlaced: picture 196, mask and alpha 84 each
      {"png/rgba8i.png", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TImageIO io;
    std::vector<int> reports;
    io.OnProgress = [&](void*, int percent) { reports.push_back(percent); };
    io.Limits.Budget = std::make_shared<TImDecodeBudget>(c.budget);
    EXPECT_NO_THROW(io.LoadFromFile(FixturePath(c.fixture)));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LoadStatus(), TImLoadStatus::TooLarge);
    // Decoding reports its progress past the first third; nothing was.
    for (int r : reports) EXPECT_TRUE(r <= 30 || r == 100) << r;
    EXPECT_EQ(io.Limits.Budget->InUse(), 0);

    // With room for all of it, the same file loads.
    TImageIO roomy;
    roomy.Limits.Budget = std::make_shared<TImDecodeBudget>(c.budget * 2);
    roomy.LoadFromFile(FixturePath(c.fixture));
    EXPECT_FALSE(roomy.Aborting);
  }
}

// Two decoder threads reading pictures that each take more than half the
// budget: a load waits until all it needs fits, so the budget in use never
// passes its limit (no load is let past it to keep two loads from waiting
// for each other).
TEST(LoadLimits, AScanNeverTakesMoreThanTheBudget) {
  const std::string one = readerkit::WriteTemp("peak-a.png", InterlacedPng(300, 200));
  const std::string two = readerkit::WriteTemp("peak-b.png", InterlacedPng(300, 201));
  const int64_t need = ImPictureBytes(300, 201, 24) + 2 * ImPictureBytes(300, 201, 8);
  for (TFinderEngine engine : {TFinderEngine::Reference, TFinderEngine::Fast}) {
    TDFinder finder;
    finder.Engine = engine;
    finder.Threads = 2;
    finder.Limits.Budget = std::make_shared<TImDecodeBudget>(need * 3 / 2);
    finder.FindDuplicates({one, two, one, two, one, two, one, two}, 90);
    ASSERT_EQ(finder.Images.size(), 8u);
    EXPECT_TRUE(finder.Unreadable.empty());
    EXPECT_TRUE(finder.Images[0]->HasDuplicates);
    EXPECT_LE(finder.Limits.Budget->Peak(), finder.Limits.Budget->Limit());
    EXPECT_GE(finder.Limits.Budget->Peak(), need);
    EXPECT_EQ(finder.Limits.Budget->InUse(), 0);
  }
}
