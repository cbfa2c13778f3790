// Bitmaps in metafiles: device-independent bitmaps decoded from blit and
// brush records, and the blit itself with its stretch modes.
#include "io/MetafilePlayer.h"

#include <algorithm>
#include <cmath>

#include "io/DibDecoder.h"
#include "io/ImStream.h"
#include "io/MetafileGeometry.h"

namespace metafile {

namespace {

// Largest bitmap a blit record may carry (pixels).
constexpr int64_t kMaxDibPixels = int64_t(1) << 26;

}  // namespace

namespace {

// A bitmap drawn smaller than it is, merged the way the stretch mode says:
// BLACKONWHITE (1) ands the pixels that fall together, so dark lines on a
// light ground survive; WHITEONBLACK (2) ors them; HALFTONE (4) averages
// them; COLORONCOLOR (3) leaves the dropping of pixels to the drawing. An
// axis that does not shrink is kept.
QImage Shrunk(const QImage& part, QSizeF target, int mode) {
  const int w = std::max(1, static_cast<int>(std::lround(std::fabs(target.width()))));
  const int h = std::max(1, static_cast<int>(std::lround(std::fabs(target.height()))));
  const int outW = std::min(w, part.width()), outH = std::min(h, part.height());
  if ((outW == part.width() && outH == part.height()) || (mode != 1 && mode != 2 && mode != 4)) return part;
  const QImage src = part.convertToFormat(QImage::Format_RGB32);
  if (mode == 4) return src.scaled(outW, outH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out(outW, outH, QImage::Format_RGB32);
  if (out.isNull()) return part;
  for (int y = 0; y < outH; ++y) {
    const int y0 = static_cast<int>(int64_t(y) * src.height() / outH);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t(y + 1) * src.height() / outH));
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < outW; ++x) {
      const int x0 = static_cast<int>(int64_t(x) * src.width() / outW);
      const int x1 = std::max(x0 + 1, static_cast<int>(int64_t(x + 1) * src.width() / outW));
      QRgb v = mode == 1 ? 0xFFFFFFFFu : 0xFF000000u;
      for (int sy = y0; sy < y1; ++sy) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
        for (int sx = x0; sx < x1; ++sx) v = mode == 1 ? (v & in[sx]) : (v | in[sx]);
      }
      row[x] = v | 0xFF000000u;
    }
  }
  return out;
}

}  // namespace


void TPlayer::Blit(QRectF dest, const QImage& src, QRectF srcRect, uint32_t rop,
                   std::optional<uint32_t> transparent, double opacity) {
  if (src.isNull()) return;
  srcRect = srcRect.normalized().intersected(QRectF(0, 0, src.width(), src.height()));
  if (srcRect.isEmpty() || dest.width() == 0 || dest.height() == 0) return;
  const QRectF out = transform_.mapRect(dest);
  if (!Finite(out) || !Spend(out, srcRect.width() * srcRect.height())) return;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (rop >> 16) {
    case 0x33: mode = QPainter::RasterOp_NotSource; break;               // NOTSRCCOPY
    case 0x88: mode = QPainter::RasterOp_SourceAndDestination; break;    // SRCAND
    case 0xEE: mode = QPainter::RasterOp_SourceOrDestination; break;     // SRCPAINT
    case 0x66: mode = QPainter::RasterOp_SourceXorDestination; break;    // SRCINVERT
    case 0xAA: return;                                                   // destination kept
    case 0x00: case 0xFF: case 0x55: case 0xF0: case 0x5A:
      PatBlt(dest, rop);  // operations that do not read the source
      return;
    default: break;
  }
  ApplyClip();
  // A negative extent mirrors the picture.
  QImage part = src.copy(srcRect.toAlignedRect());
  const bool flipX = dest.width() < 0, flipY = dest.height() < 0;
  if (flipX || flipY) part = part.mirrored(flipX, flipY);
  if (transparent) {
    // The key colour is matched on the bitmap's own pixels, before any
    // shrinking could mix it with its neighbours.
    part = part.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = ColorRef(*transparent).rgb() & 0xFFFFFF;
    for (int y = 0; y < part.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(part.scanLine(y));
      for (int x = 0; x < part.width(); ++x)
        if ((row[x] & 0xFFFFFF) == key) row[x] = 0;
    }
    mode = QPainter::CompositionMode_SourceOver;
  } else if (!part.hasAlphaChannel()) {
    part = Shrunk(part, out.size(), dc_.StretchMode);
  }
  painter_.setTransform(transform_);
  painter_.setCompositionMode(mode);
  painter_.setOpacity(std::clamp(opacity, 0.0, 1.0));
  painter_.drawImage(dest.normalized(), part);
  painter_.setOpacity(1);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}


// ---------------------------------------------------------------- bitmaps

namespace {

// Run-length pixels as colour indexes, rows top first.
class TIndexSink : public dib::TRleSink {
 public:
  TIndexSink(int64_t width, int64_t height)
      : width_(width), height_(height), index_(static_cast<size_t>(width * height), 0) {}
  void Put(int64_t row, int64_t col, uint8_t index) override {
    index_[static_cast<size_t>((height_ - 1 - row) * width_ + col)] = index;
  }
  uint8_t At(int64_t row, int64_t col) const { return index_[static_cast<size_t>(row * width_ + col)]; }

 private:
  int64_t width_, height_;
  std::vector<uint8_t> index_;
};

QRgb ToQRgb(const TImRGB& c) { return qRgb(c.R, c.G, c.B); }

// Bit-field masks, palette and table length of a header: the masks follow a
// header shorter than 52 bytes, before its colour table.
struct TDibParts {
  dib::THeader Header;
  size_t TableAt = 0;
  int64_t TableEntries = 0;  // entries stored in the block
};

// False for header sizes the blit records never carry (below 40 bytes but 12)
// and for blocks shorter than their header.
bool ParseParts(std::span<const uint8_t> info, TDibParts& parts) {
  const uint32_t headerSize = ImGetU32LE(info, 0);
  dib::THeader& h = parts.Header;
  if (info.size() < 12 || headerSize < 12 || headerSize > info.size() || !dib::ParseHeader(info, h) ||
      (!h.Core() && h.Size < 40))
    return false;
  parts.TableAt = h.Size;
  if (h.Compression == dib::kBitFields && !h.MasksInHeader()) {
    if (info.size() - h.Size < 12) return false;
    for (size_t i = 0; i < 3; ++i) h.Masks[i] = ImGetU32LE(info, h.Size + 4 * i);
    parts.TableAt += 12;
  }
  parts.TableEntries = h.ColorsUsed ? int64_t(h.ColorsUsed) : h.Bits <= 8 ? int64_t(1) << h.Bits : 0;
  return true;
}

}  // namespace

QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, bool* bottomUpOut,
                 bool withAlpha, const std::vector<QRgb>* logicalPalette) {
  TDibParts parts;
  if (!ParseParts(info, parts)) return {};
  const dib::THeader& h = parts.Header;
  const uint32_t compression = h.Compression;
  const int bitCount = h.Bits;
  const bool rle = (compression == dib::kRle8 && bitCount == 8) || (compression == dib::kRle4 && bitCount == 4);
  if (compression != dib::kRgb && compression != dib::kBitFields && !rle) return {};
  if (compression == dib::kBitFields && bitCount != 16 && bitCount != 32) return {};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return {};
  const bool bottomUp = h.Height > 0;
  const int64_t width = h.Width, height = h.Rows();
  if (bottomUpOut) *bottomUpOut = bottomUp;
  if (!ImSizeAllowed(width, height) || width * height > kMaxDibPixels) return {};

  dib::TPalette palette{};
  if (bitCount <= 8) {
    std::vector<TImRGB> logical;
    if (logicalPalette)
      for (QRgb c : *logicalPalette)
        logical.push_back(TImRGB{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))});
    const dib::TEntry entry = logicalPalette ? dib::TEntry::Index : h.Core() ? dib::TEntry::Triple : dib::TEntry::Quad;
    const int64_t n = std::min(std::min<int64_t>(parts.TableEntries, 256), int64_t(1) << bitCount);
    dib::ReadTable(info.subspan(std::min(parts.TableAt, info.size())), n, entry, palette, logical);
  }
  if (rle) {
    if (!bottomUp) return {};
    // Pixels the runs do not reach keep palette entry 0; a bitmap whose data
    // breaks off shows what it has.
    TIndexSink sink(width, height);
    dib::DecodeRle(bits, compression == dib::kRle4, width, height, sink);
    QImage img(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (img.isNull()) return {};
    for (int64_t row = 0; row < height; ++row) {
      QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(row)));
      for (int64_t col = 0; col < width; ++col) out[col] = ToQRgb(palette[sink.At(row, col)]);
    }
    return img;
  }
  const int64_t stride = dib::RowBytes(width, bitCount);
  if (static_cast<int64_t>(bits.size()) / stride < height) return {};

  const bool alpha = withAlpha && bitCount == 32 && compression == dib::kRgb;
  QImage img(static_cast<int>(width), static_cast<int>(height),
             alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (img.isNull()) return {};
  const dib::TRowDecoder decoder({.Bits = bitCount,
                                  .Compression = compression,
                                  .Masks = h.Masks,
                                  .Palette = &palette,
                                  .ScaleChannels = true,
                                  .MaskedThirtyTwo = true});
  std::vector<dib::TPixel> pixels(static_cast<size_t>(width));
  for (int64_t y = 0; y < height; ++y) {
    const int64_t srcRow = bottomUp ? height - 1 - y : y;
    decoder.Decode(bits.subspan(static_cast<size_t>(srcRow * stride), static_cast<size_t>(stride)), width,
                   pixels.data());
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < width; ++x) {
      const dib::TPixel& p = pixels[static_cast<size_t>(x)];
      // A colour above its alpha is no premultiplied colour: cut it.
      out[x] = alpha ? qRgba(std::min(p.R, p.A), std::min(p.G, p.A), std::min(p.B, p.A), p.A)
                     : qRgb(p.R, p.G, p.B);
    }
  }
  return img;
}

bool SplitPackedDib(std::span<const uint8_t> dib, std::span<const uint8_t>& info,
                    std::span<const uint8_t>& bits, bool paletteIndexes) {
  TDibParts parts;
  if (!ParseParts(dib, parts)) return false;
  const dib::TEntry entry =
      paletteIndexes ? dib::TEntry::Index : parts.Header.Core() ? dib::TEntry::Triple : dib::TEntry::Quad;
  const uint64_t offset = parts.TableAt + uint64_t(parts.TableEntries) * dib::EntryBytes(entry);
  if (offset > dib.size()) return false;
  info = dib.subspan(0, static_cast<size_t>(offset));
  bits = dib.subspan(static_cast<size_t>(offset));
  return true;
}

}  // namespace metafile
