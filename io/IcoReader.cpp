// Icon and cursor reader: one image of an icon or cursor file, stored as a
// device-independent bitmap (1, 4, 8, 24 or 32 bits per pixel, colour rows
// then an AND mask) or as a PNG stream, with an 8-bit transparency mask.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "io/BmpReader.h"
#include "io/DibDecoder.h"
#include "io/ImageIO.h"
#include "io/PngReader.h"

namespace {

constexpr int kInfoHeaderSize = 40;

struct TIcoEntry {
  int Width = 0, Height = 0, ColorCount = 0;
  int Planes = 0, BitCount = 0;  // the hot spot X and Y in cursor files
  uint32_t Offset = 0;
};

TIcoEntry ReadEntry(TImStream& s) {
  TIcoEntry e;
  e.Width = s.U8();
  e.Height = s.U8();
  e.ColorCount = s.U8();
  s.U8();
  e.Planes = s.U16LE();
  e.BitCount = s.U16LE();
  s.U32LE();
  e.Offset = s.U32LE();
  return e;
}

int CeilLog2(int n) {
  int d = 0;
  while ((1 << d) < n) ++d;
  return d;
}

bool IsPng(std::span<const uint8_t> b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  return b.size() >= 8 && std::equal(kSignature, kSignature + 8, b.begin());
}

bool IsWhite(const TImRGB& c) { return c.B == 255 && c.G == 255 && c.R == 255; }

inline void PutColor(uint8_t* row, int x, const TImRGB& c) {
  row[3 * x] = c.B;
  row[3 * x + 1] = c.G;
  row[3 * x + 2] = c.R;
}

// Decodes the colour rows and the AND rows that follow the colour table at
// the stream's position. File row i is target row height - 1 - i. Only bytes
// that are in the file are decoded; the pixels they do not reach stay zero
// (and opaque). Returns false when the data is shorter than the image.
bool DecodeIconRows(TImStream& s, TImBitmap& bitmap, TImMask& mask, int depth, int width, int height,
                    const dib::TPalette& pal, const TImRGB& background) {
  const int64_t colourRow = dib::RowBytes(width, depth);
  const int64_t andRow = dib::RowBytes(width, 1);
  const int64_t colourStart = s.Position();
  const std::span<const uint8_t> colour = s.Bytes(colourStart, colourRow * height);
  // 24- and 32-bit images keep their colours as stored and take no AND mask.
  const bool useAnd = depth <= 8;
  const std::span<const uint8_t> andBits =
      useAnd ? s.Bytes(colourStart + colourRow * height, andRow * height) : std::span<const uint8_t>();
  const bool whiteBackground = IsWhite(background);
  const dib::TRowDecoder decoder({.Bits = depth, .Palette = &pal});
  std::vector<dib::TPixel> pixels(static_cast<size_t>(width));
  // The bytes of row i of a block, clipped to what the file holds.
  auto rowOf = [](std::span<const uint8_t> block, int64_t i, int64_t rowBytes) {
    const int64_t at = rowBytes * i;
    return at >= static_cast<int64_t>(block.size())
               ? std::span<const uint8_t>()
               : block.subspan(static_cast<size_t>(at),
                               static_cast<size_t>(std::min<int64_t>(rowBytes, int64_t(block.size()) - at)));
  };
  for (int i = 0; i < height; ++i) {
    const int y = height - 1 - i;
    uint8_t* row = bitmap.Scanline(y);
    uint8_t* alpha = mask.Scanline(y);
    const std::span<const uint8_t> raw = rowOf(colour, i, colourRow), andRaw = rowOf(andBits, i, andRow);
    auto transparent = [&](int x) {
      const size_t at = static_cast<size_t>(x / 8);
      return at < andRaw.size() && ((andRaw[at] >> (7 - (x & 7))) & 1);
    };
    if (depth == 1) {
      const size_t n = std::min<size_t>((width + 7) / 8, raw.size());
      std::copy_n(raw.begin(), n, row);
      for (int x = 0; x < width; ++x) {
        if (!transparent(x)) continue;
        alpha[x] = 0;
        // On a white background the screen shows the inverse of the colour
        // bit; on any other background the bit as stored.
        if (whiteBackground) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      continue;
    }
    const int64_t reached = decoder.Decode(raw, width, pixels.data());
    for (int x = 0; x < width; ++x) {
      const dib::TPixel& px = pixels[static_cast<size_t>(x)];
      if (useAnd && transparent(x)) {
        PutColor(row, x, background);
        alpha[x] = 0;
      } else if (x < reached) {
        PutColor(row, x, TImRGB{px.B, px.G, px.R});
        if (depth == 32) alpha[x] = px.A;
      }
    }
  }
  return static_cast<int64_t>(colour.size()) == colourRow * height &&
         static_cast<int64_t>(andBits.size()) == (useAnd ? andRow * height : 0);
}

enum class TIcoKind { Icon, Cursor };

void ReadIconImage(TImStream& s, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
                   std::unique_ptr<TImMask>& mask, TIcoKind kind) {
  const bool cursor = kind == TIcoKind::Cursor;
  const int64_t start = s.Position();
  const std::span<const uint8_t> head = s.Bytes(start, 6);
  if (!cursor && head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
    // A bitmap file stored under an icon's name.
    ReadBmpStream(s, bitmap, s.Size() - start, p, progress);
    return;
  }
  s.Skip(4);
  const int count = s.U16LE();
  const int index = cursor ? p.CurImageIndex : p.IcoImageIndex;
  // A directory that does not list the image asked for has nothing to show:
  // the load fails rather than pass the previous image off as this file's.
  if (s.Failed() || index < 0 || index >= count) {
    progress.Abort();
    return;
  }
  if (!cursor) {
    p.IcoSizes.fill(TIcoSize{});
    for (int i = 0; i < std::min(count, 16); ++i) {
      const TIcoEntry e = ReadEntry(s);
      p.IcoSizes[i] = TIcoSize{e.Width, e.Height};
      p.IcoBitCounts[i] = e.BitCount ? e.BitCount : e.ColorCount ? CeilLog2(e.ColorCount) : 24;
    }
  }
  s.Seek(start + 6 + 16 * int64_t(index));
  const TIcoEntry entry = ReadEntry(s);
  if (s.Failed() || !s.Seek(start + entry.Offset)) {
    progress.Abort();
    return;
  }
  const int64_t imageStart = s.Position();
  if (IsPng(s.Bytes(imageStart, 8))) {
    // Modern icons keep large images as PNG streams.
    ReadPngStream(s, bitmap, p, progress, mask);
    if (cursor) {
      p.CurHotSpotX = entry.Planes;
      p.CurHotSpotY = entry.BitCount;
    }
    return;
  }
  std::array<uint8_t, kInfoHeaderSize> hb{};
  s.Read(hb.data(), hb.size());
  dib::THeader h;
  // Images inside icon files always carry at least the 40-byte header; the
  // colour table follows the header, whatever its length.
  if (s.Failed() || !dib::ParseHeader(hb, h) || h.Size < kInfoHeaderSize || !s.Seek(imageStart + h.Size)) {
    progress.Abort();
    return;
  }
  const int64_t headerWidth = h.Width, headerHeight = h.Height;
  const int headerBits = h.Bits;
  const int32_t ppmX = h.PpmX, ppmY = h.PpmY;
  p.SetDpiX(ppmX < 1 ? ImDefaultDpiX : static_cast<int32_t>(std::nearbyint(ppmX / 100.0 * 2.54)));
  p.SetDpiY(ppmY < 1 ? ImDefaultDpiY : static_cast<int32_t>(std::nearbyint(ppmY / 100.0 * 2.54)));

  int depth = cursor ? headerBits : (headerBits ? headerBits : entry.BitCount);
  if (depth == 0) {
    if (entry.ColorCount == 0) {
      progress.Abort();
      return;
    }
    depth = CeilLog2(entry.ColorCount);
  }
  if (depth <= 8) {
    p.BitsPerSample = depth;
    p.SamplesPerPixel = 1;
  } else {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = depth == 32 ? 4 : 3;
  }
  if (cursor) {
    p.BitsPerSample = depth;
    p.SamplesPerPixel = 1;
    p.CurHotSpotX = entry.Planes;
    p.CurHotSpotY = entry.BitCount;
  }

  int64_t width = entry.Width ? entry.Width : headerWidth;
  int64_t height = entry.Height ? entry.Height : headerHeight / 2;
  if (!cursor && entry.Width != 0 && headerWidth != 0 && entry.Width != headerWidth && headerWidth < 2048 &&
      headerHeight < 2048) {
    width = headerWidth;
    height = headerHeight / 2;
  }

  p.FreeColorMap();
  dib::TPalette pal{};
  if (depth <= 8) {
    // Cursors give the table's length in the directory (255 meaning 256).
    int colours = 1 << depth;
    if (cursor && entry.ColorCount != 0) colours = entry.ColorCount == 255 ? 256 : entry.ColorCount;
    const int64_t tableBytes = int64_t(colours) * dib::EntryBytes(dib::TEntry::Quad);
    dib::ReadTable(s.Bytes(s.Position(), tableBytes), colours, dib::TEntry::Quad, pal);
    s.Skip(tableBytes);
    p.SetColorMap(pal.data(), colours);
  }
  // Empty, oversized and cut-off headers, and depths without a decoding, are
  // rejected before the target is touched. Cursors of 24 and 32 bits are read
  // like icons of those depths: their images are laid out the same way.
  const bool decodable = depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
  if (s.Failed() || !decodable || !ImSizeDescribable(width, height, depth, s.Remaining())) {
    progress.Abort();
    return;
  }
  p.Width = static_cast<int32_t>(width);
  p.Height = static_cast<int32_t>(height);

  bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), depth == 1 ? im1bit : im24bgr);
  if (!mask) mask = std::make_unique<TImMask>();
  mask->Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  mask->Fill(255);
  mask->Full = false;
  const TImRGB background = cursor ? p.CurBackground : p.IcoBackground;
  if (!DecodeIconRows(s, bitmap, *mask, depth, static_cast<int>(width), static_cast<int>(height), pal, background))
    progress.Fail(TImLoadStatus::Truncated);
}

// Reads the image; a failure on data that lacks the directory header of
// either kind (a zero word, then type 1 or 2) is data of another format.
void ReadIconOrCursor(TImStream& s, TImBitmap& bitmap, TIOParams& p, TLoadProgress& progress,
                      std::unique_ptr<TImMask>& mask, TIcoKind kind) {
  const std::span<const uint8_t> head = s.Bytes(s.Position(), 4);
  ReadIconImage(s, bitmap, p, progress, mask, kind);
  if (!progress.IsAborting() || (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')) return;
  static constexpr uint8_t kIcon[4] = {0, 0, 1, 0}, kCursor[4] = {0, 0, 2, 0};
  const TImLoadStatus failure = ImMagicFailure(head, kIcon);
  progress.Fail(failure == TImLoadStatus::NotThisFormat ? ImMagicFailure(head, kCursor) : failure);
}

}  // namespace

void TImageIO::LoadFromFileIco(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioICO;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadIconOrCursor(stream, *Bitmap(), Params(), progress, mask, TIcoKind::Icon);
  });
}

void TImageIO::LoadFromFileCur(const std::string& fileName) {
  TLoadOptions options;
  options.FileType = ioCUR;
  RunFormatLoad(fileName, options, [this](TImStream& stream, TLoadProgress& progress, std::unique_ptr<TImMask>& mask) {
    ReadIconOrCursor(stream, *Bitmap(), Params(), progress, mask, TIcoKind::Cursor);
  });
}
