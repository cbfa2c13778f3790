// BMP reader: uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and
// RLE8, 16-bit bit fields, bottom-up and top-down rows, the 12-byte OS/2
// header and the 40-byte and longer Windows headers.
#include "io/BmpReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "io/DibDecoder.h"
#include "io/ImageIO.h"

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"

// Pixels per metre to dots per inch, rounded half to even; 0 gives the default.
int32_t DpiFromPpm(int32_t ppm, int32_t fallback) {
  const int32_t dpi = static_cast<int32_t>(std::nearbyint(ppm / 100.0 * 2.54));
  return dpi == 0 ? fallback : dpi;
}

bool Supported(int bits, uint32_t compression) {
  switch (bits) {
    case 1: return compression == dib::kRgb;
    case 4: return compression == dib::kRgb || compression == dib::kRle4;
    case 8: return compression == dib::kRgb || compression == dib::kRle8;
    case 16:
    case 24:
    case 32: return compression == dib::kRgb || compression == dib::kBitFields;
    default: return false;
  }
}

inline void PutColor(uint8_t* row, int64_t x, const TImRGB& c) {
  uint8_t* px = row + 3 * x;
  px[0] = c.B;
  px[1] = c.G;
  px[2] = c.R;
}

// Run-length pixels into the target: file row r is target row RowOf(r);
// progress is reported at every end of line. Rows the target does not keep
// are not written.
class TBmpRleSink : public dib::TRleSink {
 public:
  TBmpRleSink(TImRowTarget& rows, const dib::TPalette& pal, int64_t height, bool topDown, TLoadProgress& progress)
      : rows_(rows), pal_(pal), height_(height), topDown_(topDown), progress_(progress) {}

  void Put(int64_t row, int64_t col, uint8_t index) override {
    if (row != lineRow_) {
      const int y = static_cast<int>(topDown_ ? row : height_ - 1 - row);
      line_ = rows_.Keeps(y) ? rows_.Row(y) : nullptr;
      lineRow_ = row;
    }
    if (line_) PutColor(line_, col, pal_[index]);
  }
  bool RowStarted(int64_t row) override {
    progress_.Report(row + 1);
    return !progress_.IsAborting();
  }

 private:
  TImRowTarget& rows_;
  const dib::TPalette& pal_;
  int64_t height_;
  bool topDown_;
  TLoadProgress& progress_;
  int64_t lineRow_ = -1;
  uint8_t* line_ = nullptr;
};

}  // namespace

void ReadBmpStream(TImStream& s, TImBitmap& bitmap, int64_t byteCount, TIOParams& p, TLoadProgress& progress,
                   bool headerOnly, bool noFileHeader) {
  TImRowTarget rows(bitmap);
  ReadBmpStream(s, rows, byteCount, p, progress, headerOnly, noFileHeader);
}

void ReadBmpStream(TImStream& s, TImRowTarget& rows, int64_t byteCount, TIOParams& p, TLoadProgress& progress,
                   bool headerOnly, bool noFileHeader) {
  const int64_t start = s.Position();
  uint32_t fileSize = static_cast<uint32_t>(std::min<int64_t>(s.Size(), UINT32_MAX));
  uint32_t dataOffset = 0;
  if (!noFileHeader) {
    const uint16_t type = s.U16LE();
    fileSize = s.U32LE();
    s.Skip(4);
    dataOffset = s.U32LE();
    if (type != kBmpType) {
      static constexpr uint8_t kMagic[2] = {'B', 'M'};
      progress.Fail(ImMagicFailure(s.Bytes(start, 2), kMagic));
      return;
    }
  }
  if (byteCount < 1 && fileSize != 0) byteCount = fileSize;

  const int64_t headerStart = s.Position();
  const uint32_t headerSize = ImGetU32LE(s.Bytes(headerStart, 4), 0);
  p.FreeColorMap();
  dib::THeader h;
  std::array<uint8_t, 64> hb{};
  s.Read(hb.data(), dib::HeaderBytesUsed(headerSize));
  // A header too short to hold the size and depth fields is not a bitmap.
  if (!dib::ParseHeader(hb, h)) {
    progress.Abort();
    return;
  }
  s.Seek(headerStart + headerSize);

  dib::TPalette pal{};
  int64_t count = 0;
  if (h.Core()) {
    p.BmpVersion = 2;
    p.SetDpiX(ImDefaultDpiX);
    p.SetDpiY(ImDefaultDpiY);
    if (h.Bits <= 8) count = int64_t(1) << h.Bits;
  } else {
    p.BmpVersion = headerSize == 40 ? 1 : headerSize == 64 ? 3 : 0;
    p.SetDpiX(DpiFromPpm(h.PpmX, ImDefaultDpiX));
    p.SetDpiY(DpiFromPpm(h.PpmY, ImDefaultDpiY));
    // A table is read whenever the header gives its length, at any depth.
    count = h.ColorsUsed > 256 ? 0 : h.ColorsUsed;
    if (count == 0 && h.Bits <= 8) count = int64_t(1) << h.Bits;
  }
  const dib::TEntry entry = h.Core() ? dib::TEntry::Triple : dib::TEntry::Quad;
  const int64_t tableBytes = count * dib::EntryBytes(entry);
  dib::ReadTable(s.Bytes(s.Position(), tableBytes), count, entry, pal);
  s.Skip(tableBytes);
  // 5-5-5 unless the file gives bit fields. A 40-byte header is followed by
  // the three masks (after its colour table); headers of 52 bytes and more
  // carry them at bytes 40 to 51, which is where their writers put them.
  std::array<uint32_t, 3> masks = h.Masks;
  if (h.Compression == dib::kBitFields && !h.MasksInHeader())
    for (uint32_t& m : masks) m = s.U32LE();

  const int bits = h.Bits;
  const uint32_t compression = h.Compression;
  const int64_t width = h.Width, height = h.Rows();
  const bool topDown = h.TopDown();
  if (count > 0) p.SetColorMap(pal.data(), static_cast<int>(count));
  if (compression == dib::kRgb || compression == dib::kBitFields) p.BmpCompression = 0;
  else if (compression == dib::kRle8 || compression == dib::kRle4) p.BmpCompression = 1;

  switch (bits) {
    case 1: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4; p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case 16: p.BitsPerSample = 5; p.SamplesPerPixel = 3; break;
    case 24:
    case 32: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
    default: break;
  }
  // A negative width has no meaning; a height of 2^31 made positive does not
  // fit the parameters.
  if (width < 0 || height > INT32_MAX) {
    progress.Abort();
    return;
  }
  p.Width = static_cast<int32_t>(width);
  p.Height = static_cast<int32_t>(height);
  // Headers or colour tables cut off by the end of the file, empty images,
  // and depth and compression pairs without a decoding are rejected before
  // the target is touched: a load that decodes nothing must not pass for a
  // picture.
  if (s.Failed() || !Supported(bits, compression) ||
      !ImSizeDescribable(width, height, bits, s.Remaining())) {
    progress.Abort();
    return;
  }

  if (dataOffset != 0) s.Seek(start + dataOffset);
  const int64_t dataLength = byteCount > 0 ? byteCount - (s.Position() - start) : h.ImageSize;
  if (headerOnly) return;

  rows.Allocate(static_cast<int>(width), static_cast<int>(height), bits == 1 ? im1bit : im24bgr);
  progress.PerUnit = 100.0 / static_cast<double>(height);
  auto rowOf = [&](int64_t i) { return static_cast<int>(topDown ? i : height - 1 - i); };

  if (compression == dib::kRle8 || compression == dib::kRle4) {
    // The data is looked at in place: a length past the file is clipped.
    TBmpRleSink sink(rows, pal, height, topDown, progress);
    if (!dib::DecodeRle(s.Bytes(s.Position(), dataLength), compression == dib::kRle4, width, height, sink))
      progress.Fail(TImLoadStatus::Truncated);
    return;
  }

  const int64_t rowBytes = dib::RowBytes(width, bits);
  // Rows that lack only their padding are complete.
  const int64_t pixelBytes = (width * bits + 7) / 8;
  const bool invert = bits == 1 && count == 2 && pal[0].B == 255 && pal[0].G == 255 && pal[0].R == 255 &&
                      pal[1].B == 0 && pal[1].G == 0 && pal[1].R == 0;
  const dib::TRowDecoder decoder({.Bits = bits, .Compression = compression, .Masks = masks, .Palette = &pal});
  std::vector<dib::TPixel> pixels(bits == 1 ? 0 : static_cast<size_t>(width));
  for (int64_t i = 0; i < height; ++i) {
    progress.Report(i);
    if (progress.IsAborting()) return;
    const std::span<const uint8_t> raw = s.Bytes(s.Position(), rowBytes);
    s.Skip(static_cast<int64_t>(raw.size()));
    const int64_t got = static_cast<int64_t>(raw.size());
    if (got == 0) {
      progress.Fail(TImLoadStatus::Truncated);
      return;
    }
    uint8_t* row = rows.Keeps(rowOf(i)) ? rows.Row(rowOf(i)) : nullptr;
    if (!row) {
      // A row the target does not keep is only checked for its length.
    } else if (bits == 1) {
      // Set bits are white in the target; a (white, black) table stores
      // white as clear bits.
      const int64_t n = std::min<int64_t>(got, rows.Bitmap().RowLen());
      for (int64_t k = 0; k < n; ++k) row[k] = invert ? static_cast<uint8_t>(~raw[k]) : raw[k];
    } else {
      const int64_t reached = decoder.Decode(raw, width, pixels.data());
      for (int64_t x = 0; x < reached; ++x) {
        uint8_t* px = row + 3 * x;
        px[0] = pixels[static_cast<size_t>(x)].B;
        px[1] = pixels[static_cast<size_t>(x)].G;
        px[2] = pixels[static_cast<size_t>(x)].R;
      }
    }
    // A row cut off by the end of the file ends the load as a failure; what
    // it did not reach stays black.
    if (got < pixelBytes) {
      progress.Fail(TImLoadStatus::Truncated);
      return;
    }
  }
}

void TImageIO::LoadFromFileBmp(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioBMP;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>&) {
    TImRowTarget rows = RowTarget();
    ReadBmpStream(stream, rows, stream.Size(), Params(), progress);
  });
}
