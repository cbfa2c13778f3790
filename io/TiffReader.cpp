// TIFF reader: the page reader. It walks the directory chain to the wanted
// page, decodes its tags, checks the sizes, and hands the pixels to the strip
// and tile loop (TiffStrips.cpp, TiffJpeg.cpp) or, for old-style JPEG, to the
// JPEG reader.
#include "io/TiffReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/ImageIO.h"
#include "io/JpegReader.h"
#include "io/LoadLimits.h"
#include "io/TiffDirectory.h"
#include "io/TiffLzw.h"
#include "io/TiffPage.h"

using namespace tiff;

namespace {

// Turns the image upright by its Orientation (2 to 8) as TIFF 6.0 defines
// the values: out(x, y) takes the stored pixel given below.
void ApplyOrientation(TImBitmap& b, TImMask* mask, int orientation, TIOParams& p) {
  const int w = b.Width(), h = b.Height();
  const TImPixelFormat f = b.PixelFormat();
  if (w <= 0 || h <= 0) return;
  // Orientations 5 to 8 swap the axes, so a page 100 wide and 40 high becomes 40 wide and 100
  // high.
  const bool swap = orientation >= 5;
  const int nw = swap ? h : w, nh = swap ? w : h;
  // Maps a target pixel to its stored pixel; default serves orientation 8. With orientation 6 on a
  // 100 by 40 page, target (0, 0) reads stored (0, 39), the bottom-left pixel.
  auto source = [&](int x, int y, int& sx, int& sy) {
    switch (orientation) {
      case 2: sx = w - 1 - x; sy = y; break;
      case 3: sx = w - 1 - x; sy = h - 1 - y; break;
      case 4: sx = x; sy = h - 1 - y; break;
      case 5: sx = y; sy = x; break;
      case 6: sx = y; sy = h - 1 - x; break;
      case 7: sx = w - 1 - y; sy = h - 1 - x; break;
      default: sx = w - 1 - y; sy = x; break;
    }
  };
  // Bytes per pixel of the copy: a 1-bit pixel takes a whole byte, others kImBitCount / 8, so
  // im24bgr gives 3.
  const int bpp = f == im1bit ? 1 : kImBitCount[f] / 8;
  // Unpacked copy of the stored pixels (one byte per 1-bit pixel).
  TImLoadScope::ChargeActive(int64_t(w) * h * bpp);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = b.Scanline(y);
    if (!row) continue;
    for (int x = 0; x < w; ++x) {
      uint8_t* d = px.data() + (static_cast<size_t>(y) * w + x) * bpp;
      // Bit 7 of each byte is the leftmost pixel: x = 10 reads bit 5 of byte 1.
      if (f == im1bit) d[0] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      else std::memcpy(d, row + int64_t(x) * bpp, static_cast<size_t>(bpp));
    }
  }
  // The palette is saved before Allocate and written back afterwards, packed as B | G << 8 | R <<
  // 16.
  std::vector<TImRGB> palette;
  if (b.Palette()) palette.assign(b.Palette(), b.Palette() + b.PaletteCount());
  b.Allocate(nw, nh, f);
  for (size_t i = 0; i < palette.size(); ++i)
    b.SetPaletteColor(static_cast<int>(i), palette[i].B | (palette[i].G << 8) | (palette[i].R << 16));
  for (int y = 0; y < nh; ++y) {
    uint8_t* row = b.Scanline(y);
    if (!row) continue;
    for (int x = 0; x < nw; ++x) {
      int sx, sy;
      source(x, y, sx, sy);
      const uint8_t* s = px.data() + (static_cast<size_t>(sy) * w + sx) * bpp;
      if (f == im1bit) {
        // Each bit is set or cleared, so the result does not depend on what Allocate leaves in the
        // new rows.
        if (s[0]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      } else {
        std::memcpy(row + int64_t(x) * bpp, s, static_cast<size_t>(bpp));
      }
    }
  }
  // The mask is turned only when it has the stored page's size; otherwise it is left unchanged.
  if (mask && mask->Width == w && mask->Height == h) {
    TImMask turned;
    turned.Allocate(nw, nh, 8);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        int sx, sy;
        source(x, y, sx, sy);
        turned.Scanline(y)[x] = mask->Scanline(sy)[sx];
      }
    turned.Full = mask->Full;
    *mask = std::move(turned);
  }
  // params take the turned size, so width and height swap for orientations 5 to 8.
  p.Width = nw;
  p.Height = nh;
}

}  // namespace

void ReadTiffStream(TImBitmap& target, TImStream& stream, int& pageCount, bool acceptEmpty, bool noMask,
                    bool baseAtPosition, std::unique_ptr<TImMask>& mask, bool headerOnly,
                    TLoadProgress& progress, TIOParams& params) {
  TImRowTarget rows(target);
  ReadTiffStream(rows, stream, pageCount, acceptEmpty, noMask, baseAtPosition, mask, headerOnly, progress, params);
}

void ReadTiffStream(TImRowTarget& rows, TImStream& stream, int& pageCount, bool acceptEmpty, bool noMask,
                    bool baseAtPosition, std::unique_ptr<TImMask>& mask, bool headerOnly,
                    TLoadProgress& progress, TIOParams& params) {
  TImBitmap& target = rows.Bitmap();
  pageCount = 0;
  // With baseAtPosition every offset in the structure counts from where the stream stood on entry;
  // otherwise offsets are absolute in the stream.
  const int64_t base = baseAtPosition ? stream.Position() : 0;
  stream.Seek(base);
  uint8_t order[2] = {};
  stream.Read(order, 2);
  // 'MM' marks big-endian byte order and 'II' little-endian; any other pair, or a failed read,
  // ends the load here.
  const bool mm = order[0] == 'M' && order[1] == 'M';
  if (stream.Failed() || (!mm && !(order[0] == 'I' && order[1] == 'I'))) {
    static constexpr uint8_t kIntel[2] = {'I', 'I'}, kMotorola[2] = {'M', 'M'};
    // The failure status is first judged against 'II'; when that says the bytes are not this
    // format, the comparison with 'MM' decides the status instead.
    const std::span<const uint8_t> head = stream.Bytes(base, 2);
    const TImLoadStatus failure = ImMagicFailure(head, kIntel);
    progress.Fail(failure == TImLoadStatus::NotThisFormat ? ImMagicFailure(head, kMotorola) : failure);
    return;
  }
  TDirectory dir(stream, base, mm);
  stream.Skip(2);  // the version number is not examined
  // Offset of the first directory, relative to base and read in the byte order just found.
  const uint32_t first = dir.U32();
  if (stream.Failed()) {
    progress.Abort();
    return;
  }
  // A zero first offset means the structure has no pages: the load returns with pageCount 0 and no
  // failure reported.
  if (first == 0) return;
  bool met = false;
  // pageCount gets the chain's count even when the wanted page is not reached; only with met set
  // does dir describe that page for the tag reads below.
  const int count = WalkChain(stream, base, first, params.TiffPageIndex, dir, met);
  pageCount = count;
  if (!met) return;

  // The EXIF directory holds nothing this reader uses; it is only walked.
  if (const int64_t exif = dir.Value(kExifIfd, 0); exif > 0) {
    TDirectory exifDir(stream, base, mm);
    bool exifMet = false;
    WalkChain(stream, base, static_cast<uint32_t>(exif), 0, exifDir, exifMet);
  }

  TTIFFVars v;
  v.BigEndian = mm;
  // Width and length are capped at INT32_MAX before narrowing, so an oversized tag value cannot
  // wrap to a negative size.
  v.ImageWidth = static_cast<int32_t>(std::min<int64_t>(dir.Value(kImageWidth, 0), INT32_MAX));
  v.ImageLength = static_cast<int32_t>(std::min<int64_t>(dir.Value(kImageLength, 0), INT32_MAX));
  const std::vector<uint32_t> bits = dir.Array(kBitsPerSample, 64);
  v.BitsPerSample = bits.empty() ? 1 : static_cast<int32_t>(bits[0]);
  // All samples must share one depth; a list such as 8, 8, 16 aborts the load.
  for (uint32_t b : bits)
    if (b != bits[0]) {
      progress.Abort();
      return;
    }
  v.Compression = static_cast<uint16_t>(dir.Value(kCompression, 1));
  v.Photometric = static_cast<uint16_t>(dir.Value(kPhotometricInterpretation, 2));
  v.FillOrder = static_cast<int32_t>(dir.Value(kFillOrder, 1));
  v.Orientation = static_cast<uint16_t>(dir.Value(kOrientation, 1));
  v.SamplesPerPixel = static_cast<int32_t>(std::min<int64_t>(dir.Value(kSamplesPerPixel, 1), INT32_MAX));
  const int64_t rps = dir.Value(kRowsPerStrip, v.ImageLength);
  // 4294967295 and non-positive values mean one strip for the whole page, so RowsPerStrip becomes
  // ImageLength.
  v.RowsPerStrip = rps == 4294967295LL || rps <= 0 ? v.ImageLength : rps;
  v.XResolution = dir.Rational(kXResolution);
  v.YResolution = dir.Rational(kYResolution);
  v.PlanarConfig = static_cast<uint16_t>(dir.Value(kPlanarConfiguration, 1));
  v.XPosition = dir.Rational(kXPosition);
  v.YPosition = dir.Rational(kYPosition);
  v.T4Options = static_cast<int32_t>(dir.Value(kT4Options, 0));
  v.T6Options = static_cast<int32_t>(dir.Value(kT6Options, 0));
  v.ResolutionUnit = static_cast<int32_t>(dir.Value(kResolutionUnit, 2));
  dir.Text(kSoftware, v.Software);
  v.Predictor = static_cast<int32_t>(dir.Value(kPredictor, 1));
  v.TileWidth = static_cast<int32_t>(std::min<int64_t>(dir.Value(kTileWidth, -1), INT32_MAX));
  v.TileLength = static_cast<int32_t>(std::min<int64_t>(dir.Value(kTileLength, -1), INT32_MAX));
  v.ExtraSamples = static_cast<int32_t>(dir.Value(kExtraSamples, 0));
  v.InkSet = static_cast<int32_t>(dir.Value(kInkSet, 1));
  v.NumberOfInks = static_cast<int32_t>(dir.Value(kNumberOfInks, 4));
  v.JpegProc = static_cast<int32_t>(dir.Value(kJpegProc, 0));
  v.JpegIFOffset = static_cast<int32_t>(dir.Value(kJpegInterchangeFormat, 0));
  v.JpegIFLength = static_cast<int32_t>(dir.Value(kJpegInterchangeFormatLength, 0));
  v.JpegRestartInterval = static_cast<int32_t>(dir.Value(kJpegRestartInterval, 0));
  if (const TEntry* e = dir.Find(kJpegTables)) {
    const std::span<const uint8_t> t = dir.Data(*e);
    v.JpegTables.assign(t.begin(), t.end());
  }
  // A colour map of 1 << BitsPerSample entries: red, green and blue thirds,
  // the high byte of each 16-bit value.
  if (v.BitsPerSample >= 1 && v.BitsPerSample <= 8) {
    // For 4-bit pages n is 16 and the map holds 48 values: reds at 0 to 15, greens at 16 to 31,
    // blues at 32 to 47; 0xFF00 becomes 255, and entries beyond a short map read as 0.
    const size_t n = size_t(1) << v.BitsPerSample;
    const std::vector<uint32_t> map = dir.Array(kColorMap, 3 * n);
    if (!map.empty()) {
      v.ColorMap.resize(n);
      auto at = [&](size_t i) { return i < map.size() ? static_cast<uint8_t>(map[i] >> 8) : uint8_t(0); };
      // TImRGB takes blue first, so the blue third comes first in the initializer.
      for (size_t i = 0; i < n; ++i) v.ColorMap[i] = TImRGB{at(i + 2 * n), at(i + n), at(i)};
    }
  }
  // A bilevel page, uncompressed or fax coded, that claims RGB is read as WhiteIsZero.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == 2)
    v.Photometric = 0;

  // The page's parameters.
  params.Width = v.ImageWidth;
  params.Height = v.ImageLength;
  params.BitsPerSample = v.BitsPerSample;
  params.SamplesPerPixel = v.SamplesPerPixel;
  params.TiffPageCount = count;
  params.TiffCompression = TiffCompressionCode(v.Compression, v.T4Options);
  // Photometric values up to 6 pass through, 8 (CIE L*a*b*) is stored as 7, and any other value
  // leaves the field as it was.
  if (v.Photometric <= 6) params.TiffPhotometric = v.Photometric;
  else if (v.Photometric == 8) params.TiffPhotometric = 7;
  params.TiffPlanarConfig = v.PlanarConfig;
  dir.Text(kDocumentName, params.TiffDocumentName);
  dir.Text(kImageDescription, params.TiffImageDescription);
  dir.Text(kPageName, params.TiffPageName);
  const std::vector<uint32_t> pageNumber = dir.Array(kPageNumber, 2);
  params.TiffPageNumber = pageNumber.size() > 0 ? static_cast<int32_t>(pageNumber[0]) : 0;
  params.TiffPageTotal = pageNumber.size() > 1 ? static_cast<int32_t>(pageNumber[1]) : 0;
  params.TiffOrientation = v.Orientation;
  // ResolutionUnit 3 is centimetres; multiplying by 2.54 gives per-inch values, so 100 per
  // centimetre becomes 254 dpi.
  const double unit = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  // Clamping before the cast keeps huge rational values inside the int32 range.
  auto trunc = [](double d) { return static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0)); };
  params.TiffXPosition = trunc(v.XPosition * unit);
  params.TiffYPosition = trunc(v.YPosition * unit);
  const int32_t dpiX = trunc(v.XResolution * unit), dpiY = trunc(v.YResolution * unit);
  // A zero or absent resolution falls back to the default DPI.
  params.SetDpiX(dpiX == 0 ? ImDefaultDpiX : dpiX);
  params.SetDpiY(dpiY == 0 ? ImDefaultDpiY : dpiY);
  // The colour map already in params is freed first, so a page without one leaves params with
  // none.
  params.FreeColorMap();
  if (!v.ColorMap.empty()) params.SetColorMap(v.ColorMap.data(), static_cast<int>(v.ColorMap.size()));

  // An empty page fails as Truncated when its directory was cut short, else with status Ok; with
  // acceptEmpty it continues so params can still be read with headerOnly.
  if ((v.ImageWidth == 0 || v.ImageLength == 0) && !acceptEmpty) {
    progress.Fail(dir.Cut() ? TImLoadStatus::Truncated : TImLoadStatus::Ok);
    return;
  }
  // A routine given in params takes precedence over the default; an LZW page with neither aborts.
  v.LzwDecoder = params.TiffLzwDecoder ? params.TiffLzwDecoder : DefTiffLzwDecoder;
  if (v.Compression == 5 && !v.LzwDecoder) {
    progress.Abort();
    return;
  }
  // headerOnly stops after params are filled, before any size check or allocation.
  if (headerOnly) return;
  if (v.ImageWidth == 0 || v.ImageLength == 0) {
    progress.Abort();
    return;
  }
  // Sizes the pixel buffers could not hold or the file could not describe,
  // and sample layouts no conversion reads, are refused before anything is
  // allocated. A fax row takes at least one bit (a blank row of the
  // two-dimensional codings); other codings are held to the general ratio.
  const bool faxCoded = v.Compression >= 2 && v.Compression <= 4;
  // A fax page needs its size allowed and one stream byte per eight rows, so 8000 rows need 1000
  // bytes; other codings compare bits per pixel and area against the stream size.
  const bool describable =
      faxCoded ? ImSizeAllowed(v.ImageWidth, v.ImageLength) && v.ImageLength / 8 <= stream.Size()
               : ImSizeDescribable(v.ImageWidth, v.ImageLength, int64_t(v.BitsPerSample) * v.SamplesPerPixel,
                                   stream.Size());
  // Besides depth and sample limits, the longest row, of the image or of a tile, may not exceed
  // 2^28 bytes.
  if (!describable || v.BitsPerSample < 1 || v.BitsPerSample > 32 ||
      v.SamplesPerPixel < 1 || v.SamplesPerPixel > 32 || v.TileWidth > 65536 || v.TileLength > 65536 ||
      RowLength(v.SamplesPerPixel, std::max(v.ImageWidth, v.TileWidth), v.BitsPerSample) > (int64_t(1) << 28)) {
    progress.Abort();
    return;
  }

  // Strips come row by row, each row once; tiles, JPEG blocks and a
  // turned page are composed whole.
  const bool oldJpeg = v.Compression == 6 && v.JpegProc < 2;
  const bool turned = params.TiffApplyOrientation && v.Orientation >= 2 && v.Orientation <= 8;
  // Only plain strips read upright get true, the one case where the row target may keep just the
  // rows it samples.
  rows.Plan(v.ImageLength, !oldJpeg && v.Compression != 7 && v.TileWidth <= 0 && v.TileLength <= 0 && !turned);
  // A mask is made for four samples with unassociated alpha (ExtraSamples 2), for 8-bit two-sample
  // pages and for four-sample RGB pages; a mask passed in is used as it is.
  if (!noMask && !mask &&
      ((v.SamplesPerPixel == 4 && v.ExtraSamples == 2) || (v.SamplesPerPixel == 2 && v.BitsPerSample == 8) ||
       (v.SamplesPerPixel == 4 && v.Photometric == 2)))
    mask = std::make_unique<TImMask>();
  // im24bgr is the fallback; native gray and palette formats are chosen only when params ask for
  // them and the page has one sample.
  TImPixelFormat format = im24bgr;
  if (v.BitsPerSample == 1 && v.SamplesPerPixel == 1 && v.Photometric != 3) {
    format = im1bit;
  } else if (params.NativePixelFormat && v.SamplesPerPixel == 1) {
    if (v.BitsPerSample == 8 && v.Photometric == 3) format = im8pal;
    else if (v.BitsPerSample == 8 && v.Photometric == 1) format = im8gray;
    else if (v.BitsPerSample == 16 && v.Photometric == 1) format = im16gray;
  }
  if (!oldJpeg) {
    // All the page takes, reserved before any of it is allocated: the
    // picture, the mask and the alpha channel it becomes, and for a page
    // turned upright its unpacked copy and the turned picture and mask.
    const int64_t kept = rows.KeptRows(), area = int64_t(v.ImageWidth) * kept;
    const int64_t picture = ImPictureBytes(v.ImageWidth, kept, kImBitCount[format]);
    const int64_t maskBytes = mask ? ImPictureBytes(v.ImageWidth, kept, 8) : 0;
    // The mask is counted twice, once as the mask and once as the alpha channel it becomes.
    int64_t total = picture + 2 * maskBytes;
    if (turned) total += area * std::max(kImBitCount[format] / 8, 1) + picture + maskBytes;
    TImLoadScope::ExpectActive(total);
  }
  // The mask is allocated before decoding starts, since TWriter fills it row by row.
  if (mask) rows.AllocateMask(*mask, v.ImageWidth, 8, 255);

  // Rows are only written while decoding.
  struct TRestore {
    // Puts the bitmap's AccessMode back when the block below ends, whichever branch ran.
    TImBitmap& B;
    uint8_t Mode;
    ~TRestore() { B.AccessMode = Mode; }
  };
  {
  TRestore restore{target, target.AccessMode};
  target.AccessMode = 2;

  v.StripOffsets = dir.Array(kStripOffsets);
  // Byte counts are read up to the number of offsets; a missing or zero count makes Block take the
  // rest of the stream.
  v.StripByteCounts = dir.Array(kStripByteCounts, v.StripOffsets.size());
  v.TileOffsets = dir.Array(kTileOffsets);
  v.TileByteCounts = dir.Array(kTileByteCounts, v.TileOffsets.size());

  if (oldJpeg) {
    // Old-style JPEG: one interchange stream for the whole page.
    const int64_t at = base + static_cast<uint32_t>(v.JpegIFOffset);
    const std::span<const uint8_t> d =
        stream.Bytes(at, v.JpegIFLength > 0 ? int64_t(static_cast<uint32_t>(v.JpegIFLength)) : stream.Size() - at);
    TImStream jpeg(d);
    // The JPEG reader gets its own params, so what it records does not replace the page's params
    // filled above.
    TIOParams own;
    ReadJpegStream(jpeg, nullptr, target, own, progress);
  } else {
    rows.Allocate(v.ImageWidth, v.ImageLength, format);
    // Palette entries are packed as B | G << 8 | R << 16 for SetPaletteColor.
    if (format == im8pal)
      for (size_t i = 0; i < v.ColorMap.size(); ++i)
        target.SetPaletteColor(static_cast<int>(i), v.ColorMap[i].B | (v.ColorMap[i].G << 8) | (v.ColorMap[i].R << 16));

    TPageReader reader(stream, base, v, rows, mask.get(), progress, format);
    // A page with tile tags reads tiles, falling back to the strip offsets when no tile offsets
    // exist.
    if (v.TileWidth > 0 || v.TileLength > 0) {
      if (!v.TileOffsets.empty()) reader.Tiles(v.TileOffsets, v.TileByteCounts);
      else if (!v.StripOffsets.empty()) reader.Tiles(v.StripOffsets, v.StripByteCounts);
    } else if (!v.StripOffsets.empty()) {
      // Compression 7 is new-style JPEG; PlanarConfig 2 keeps each colour in strips of its own.
      if (v.Compression == 7) reader.JpegStrips();
      else if (v.PlanarConfig == 2) reader.PlanarStrips();
      else reader.Strips();
    }
    // A file cut short keeps the rows it had, and the load reports the failure.
    if (reader.Truncated()) progress.Fail(TImLoadStatus::Truncated);
  }
  }

  // Turning happens after decoding on the whole bitmap, which is why Plan was told that a turned
  // page is composed whole.
  if (params.TiffApplyOrientation && v.Orientation >= 2 && v.Orientation <= 8 && target.Width() > 0)
    ApplyOrientation(target, mask.get(), v.Orientation, params);
}

void TImageIO::LoadFromFileTiff(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioTIFF;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    int pages = 0;
    TImRowTarget rows = RowTarget();
    // Offsets count from the stream's position, empty pages are refused, and the whole page is
    // decoded.
    ReadTiffStream(rows, stream, pages, false, false, true, mask, false, progress, Params());
    if (mask) mask->Full = false;
  });
}
