// The kind of a failed load, per format family: data of another format, a
// file that breaks off, and a header that makes no sense.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "io/ImageIO.h"
#include "tests/core/ReaderTestKit.h"

using readerkit::Bytes;

namespace {

// Turns each status into its enumerator's name so a failed expectation prints a readable word
// instead of a number; a value outside the seven listed cases gives "?".
const char* Name(TImLoadStatus s) {
  switch (s) {
    case TImLoadStatus::Ok: return "Ok";
    case TImLoadStatus::NotThisFormat: return "NotThisFormat";
    case TImLoadStatus::Corrupt: return "Corrupt";
    case TImLoadStatus::Truncated: return "Truncated";
    case TImLoadStatus::Unsupported: return "Unsupported";
    case TImLoadStatus::TooLarge: return "TooLarge";
    case TImLoadStatus::CannotOpen: return "CannotOpen";
  }
  return "?";
}

// Loads bytes under a name; a metafile refused with its error counts too.
TImLoadStatus StatusOf(const std::string& name, const Bytes& bytes, bool& aborting) {
  // The loader lives outside the try block so its status can still be read after a thrown metafile
  // error.
  TImageIO io;
  try {
    io.LoadFromMemory(bytes, name);
    // Aborting is copied only when the load returns normally; the catch sets the flag itself,
    // since a thrown refusal never reaches this line.
    aborting = io.Aborting;
  } catch (const TImMetafileError&) {
    aborting = true;
  }
  return io.LoadStatus();
}

Bytes Fixture(const std::string& relative) { return readerkit::ReadFixture(relative); }
// The length is clamped to the data, so a prefix longer than the file gives the whole file: asking
// for 100 bytes of 60 returns all 60.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }
// Works on a copy and overwrites consecutive bytes from the offset; at() throws std::out_of_range
// if the patch would run past the end instead of growing the data.
Bytes With(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b.at(at++) = v;
  return b;
}
// The terminating NUL is left out, so the bytes are exactly the visible characters.
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// A 4 x 4 8-bit gray TIFF whose one strip comes last, after the directory.
Bytes GrayTiff() {
  // Little-endian header ("II", 42), then the offset of the first directory, which follows at byte
  // 8.
  Bytes b = {'I', 'I', 42, 0};
  readerkit::Put32(b, 8);
  // Tag, field type and value of each entry, each with a count of 1: width and height 4, 8 bits a
  // sample, compression 1, photometric 1, the strip offset, 4 rows a strip and a 16-byte strip.
  // Short values are written as 32-bit little-endian, which leaves them in the leading two bytes
  // of the value field as TIFF expects.
  const uint32_t entries[][3] = {{256, 3, 4}, {257, 3, 4}, {258, 3, 8}, {259, 3, 1},
                                 {262, 3, 1}, {273, 4, 0}, {278, 3, 4}, {279, 4, 16}};
  // Header 8, entry count 2, eight 12-byte entries and the 4-byte next-directory offset: the strip
  // starts at byte 110.
  const uint32_t dataAt = 8 + 2 + 8 * 12 + 4;
  readerkit::Put16(b, 8);
  for (const auto& e : entries) {
    readerkit::Put16(b, e[0]);
    readerkit::Put16(b, e[1]);
    readerkit::Put32(b, 1);
    readerkit::Put32(b, e[0] == 273 ? dataAt : e[2]);
  }
  // A next-directory offset of 0 ends the chain, so the file holds one picture.
  readerkit::Put32(b, 0);
  // Sixteen samples, 0, 16, ... 240, one byte a pixel, exactly the 16 bytes the strip byte count
  // states.
  for (int i = 0; i < 16; ++i) b.push_back(uint8_t(i * 16));
  return b;
}

struct TCase {
  const char* What;
  const char* Name;  // the name the data is loaded under
  Bytes Data;
  TImLoadStatus Expect;
};

}  // namespace

TEST(LoadStatus, FailuresNameTheirKind) {
  const Bytes other = Text("plain text, which no image format starts with");
  bool aborting = false;
  const Bytes bmp = Fixture("bmp/pal8.bmp"), gif = Fixture("gif/bw.gif"), png = Fixture("png/rgb8.png");
  const Bytes jpeg = Fixture("jpeg/gray.jpg"), tiff = GrayTiff();
  const Bytes tga = Fixture("tga/rgb24.tga"), pcx = Fixture("pcx/rgb.pcx"), pgm = Fixture("pnm/gray.pgm");
  const Bytes wbmp = Fixture("wbmp/mono.wbmp"), ico = Fixture("ico/pal.ico"), webp = Fixture("webp/lossless.webp");
  const Bytes jp2 = Fixture("jp2/rgb.jp2"), emf = Fixture("emf/drawing.emf"), wmf = Fixture("wmf/drawing.wmf");
  // The hand-built TIFF must load cleanly first, so each TIFF failure below comes from its edit
  // and not from the builder.
  ASSERT_FALSE(StatusOf("x.tif", tiff, aborting) != TImLoadStatus::Ok || aborting);
  // Offsets follow each layout: PNG byte 16 is the IHDR width (8-byte signature, 4-byte length,
  // 4-byte type); BMP byte 14 is the info header's size field; TIFF byte 8+2+12+8 = 30 is the
  // value of the second entry, the height, and a 30-byte prefix ends inside the directory.
  const std::vector<TCase> cases = {
      {"BMP of another format", "x.bmp", other, TImLoadStatus::NotThisFormat},
      {"BMP cut in its rows", "x.bmp", Prefix(bmp, bmp.size() - 10), TImLoadStatus::Truncated},
      {"BMP cut in its colour table", "x.bmp", Prefix(bmp, 100), TImLoadStatus::Truncated},
      {"BMP cut in its runs", "x.bmp", Prefix(Fixture("bmp/pal8rle.bmp"), 1100), TImLoadStatus::Truncated},
      {"BMP with a 5-byte info header", "x.bmp", With(bmp, 14, {5, 0, 0, 0}), TImLoadStatus::Corrupt},
      {"BMP of one byte", "x.bmp", Text("B"), TImLoadStatus::Truncated},
      {"GIF of another format", "x.gif", other, TImLoadStatus::NotThisFormat},
      {"GIF cut after its screen", "x.gif", Prefix(gif, 13), TImLoadStatus::Truncated},
      {"PNG of another format", "x.png", other, TImLoadStatus::NotThisFormat},
      {"PNG cut in its data", "x.png", Prefix(png, png.size() / 2), TImLoadStatus::Truncated},
      {"PNG of width 0", "x.png", With(png, 16, {0, 0, 0, 0}), TImLoadStatus::Corrupt},
      {"JPEG of another format", "x.jpg", other, TImLoadStatus::NotThisFormat},
      {"JPEG cut in its header", "x.jpg", Prefix(jpeg, 40), TImLoadStatus::Truncated},
      {"TIFF of another format", "x.tif", other, TImLoadStatus::NotThisFormat},
      {"TIFF cut in its strip", "x.tif", Prefix(tiff, tiff.size() - 6), TImLoadStatus::Truncated},
      {"TIFF cut in its directory", "x.tif", Prefix(tiff, 30), TImLoadStatus::Truncated},
      {"TIFF of 0 rows", "x.tif", With(tiff, 8 + 2 + 12 + 8, {0, 0}), TImLoadStatus::Corrupt},
      {"TGA cut in its pixels", "x.tga", Prefix(tga, tga.size() - 10), TImLoadStatus::Truncated},
      {"TGA of image type 99", "x.tga", With(tga, 2, {99}), TImLoadStatus::Corrupt},
      {"PCX of another format", "x.pcx", other, TImLoadStatus::NotThisFormat},
      {"PCX cut in its pixels", "x.pcx", Prefix(pcx, pcx.size() - 20), TImLoadStatus::Truncated},
      {"PCX of 9 bits a sample", "x.pcx", With(pcx, 3, {9}), TImLoadStatus::Corrupt},
      {"PNM of another format", "x.pgm", other, TImLoadStatus::NotThisFormat},
      {"PNM cut in its header", "x.pgm", Text("P5 4"), TImLoadStatus::Truncated},
      {"PNM cut in its samples", "x.pgm", Prefix(pgm, pgm.size() - 3), TImLoadStatus::Truncated},
      {"PNM of width 0", "x.pgm", Text("P5 0 2 255 ab"), TImLoadStatus::Corrupt},
      {"WBMP of another format", "x.wbmp", other, TImLoadStatus::NotThisFormat},
      {"WBMP cut in its rows", "x.wbmp", Prefix(wbmp, wbmp.size() - 1), TImLoadStatus::Truncated},
      {"WBMP of width 0", "x.wbmp", With(wbmp, 2, {0}), TImLoadStatus::Corrupt},
      {"icon of another format", "x.ico", other, TImLoadStatus::NotThisFormat},
      {"icon cut in its rows", "x.ico", Prefix(ico, ico.size() - 10), TImLoadStatus::Truncated},
      {"icon without images", "x.ico", With(ico, 4, {0, 0}), TImLoadStatus::Corrupt},
      {"cursor of another format", "x.cur", other, TImLoadStatus::NotThisFormat},
      {"WebP of another format", "x.webp", other, TImLoadStatus::NotThisFormat},
      {"WebP cut in its data", "x.webp", Prefix(webp, webp.size() - 20), TImLoadStatus::Truncated},
      {"JPEG 2000 of another format", "x.jp2", other, TImLoadStatus::NotThisFormat},
      {"JPEG 2000 cut in its header", "x.jp2", Prefix(jp2, 60), TImLoadStatus::Truncated},
      {"HEIF of another format", "x.heic", other, TImLoadStatus::NotThisFormat},
      {"AVIF of another format", "x.avif", other, TImLoadStatus::NotThisFormat},
      {"JPEG XL of another format", "x.jxl", other, TImLoadStatus::NotThisFormat},
      {"JPEG XL of one byte", "x.jxl", Bytes{0xFF}, TImLoadStatus::Truncated},
      {"metafile of another format", "x.wmf", other, TImLoadStatus::NotThisFormat},
      {"enhanced metafile cut short", "x.emf", Prefix(emf, emf.size() - 4), TImLoadStatus::Truncated},
      {"enhanced metafile cut in its header", "x.emf", Prefix(emf, 60), TImLoadStatus::Truncated},
      {"placeable metafile with a wrong checksum", "x.wmf", With(wmf, 20, {uint8_t(wmf[20] ^ 1)}),
       TImLoadStatus::Corrupt},
  };
  for (const TCase& c : cases) {
    // Cleared before each case so a flag left set by the previous case cannot satisfy the check
    // below.
    aborting = false;
    const TImLoadStatus got = StatusOf(c.Name, c.Data, aborting);
    // Names are compared rather than enumerators so a mismatch prints both kinds by name.
    EXPECT_EQ(Name(got), std::string(Name(c.Expect))) << c.What;
    // Every failure, whatever its kind, must also leave the loader aborting.
    EXPECT_TRUE(aborting) << c.What;
  }
}

// A truncated file that still gives its picture is no failure: the rows it
// lacks are filled and the load succeeds.
TEST(LoadStatus, UsableTruncatedFilesStayOk) {
  const Bytes jpeg = readerkit::ReadFixture("jpeg/rgb.jpg");
  // Starts true so the check below proves the load itself cleared it.
  bool aborting = true;
  // Cutting the last 30 bytes leaves a JPEG that still decodes to a picture, so the status stays
  // Ok.
  EXPECT_EQ(StatusOf("x.jpg", Prefix(jpeg, jpeg.size() - 30), aborting), TImLoadStatus::Ok);
  EXPECT_FALSE(aborting);
}
