// Bitmaps in metafiles: device-independent bitmaps decoded from blit and
// brush records, and the blit itself with its stretch modes.
#include "io/MetafilePlayer.h"

#include <algorithm>
#include <cmath>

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

// Run-length encoded 8-bit (BI_RLE8) or 4-bit (BI_RLE4) rows, bottom row
// first. Pixels the runs do not reach keep palette entry 0; runs and deltas
// that leave the bitmap are cut off at its edge.
QImage DecodeRle(int64_t width, int64_t height, uint32_t bitCount, const std::vector<QRgb>& palette,
                 std::span<const uint8_t> bits) {
  std::vector<uint8_t> index(static_cast<size_t>(width * height), 0);
  int64_t x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](uint8_t v) {
    if (x < width && y < height) index[static_cast<size_t>((height - 1 - y) * width + x)] = v;
    ++x;
  };
  size_t i = 0;
  while (i + 1 < bits.size() && y < height) {
    const uint8_t count = bits[i], value = bits[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count && x < width; ++k)
        put(bitCount == 8 ? value : (k & 1) ? (value & 15) : (value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 1 >= bits.size()) break;
      x += bits[i];
      y += bits[i + 1];
      i += 2;
    } else {  // absolute run of value pixels, padded to a 16-bit boundary
      const size_t bytes = bitCount == 8 ? value : (size_t(value) + 1) / 2;
      for (int k = 0; k < value; ++k) {
        const size_t at = i + (bitCount == 8 ? size_t(k) : size_t(k) / 2);
        if (at >= bits.size()) break;
        put(bitCount == 8 ? bits[at] : (k & 1) ? (bits[at] & 15) : (bits[at] >> 4));
      }
      i += bytes + (bytes & 1);
    }
  }
  QImage img(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (img.isNull()) return {};
  for (int64_t row = 0; row < height; ++row) {
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(row)));
    for (int64_t col = 0; col < width; ++col) out[col] = palette[index[static_cast<size_t>(row * width + col)]];
  }
  return img;
}

}  // namespace

QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, bool* bottomUpOut,
                 bool withAlpha, const std::vector<QRgb>* logicalPalette) {
  const uint32_t headerSize = ImGetU32LE(info, 0);
  if (info.size() < 12 || headerSize < 12 || headerSize > info.size()) return {};
  int64_t width = 0, height = 0;
  uint32_t bitCount = 0, compression = 0, colorsUsed = 0;
  size_t paletteOffset = headerSize, entrySize = 4;
  uint32_t masks[3] = {0, 0, 0};
  if (headerSize == 12) {
    width = ImGetU16LE(info, 4);
    height = ImGetU16LE(info, 6);
    bitCount = ImGetU16LE(info, 10);
    entrySize = 3;
  } else {
    if (headerSize < 40) return {};
    width = static_cast<int32_t>(ImGetU32LE(info, 4));
    height = static_cast<int32_t>(ImGetU32LE(info, 8));
    bitCount = ImGetU16LE(info, 14);
    compression = ImGetU32LE(info, 16);
    colorsUsed = ImGetU32LE(info, 32);
    if (compression == 3) {
      // BI_BITFIELDS: the masks are in the larger headers, or follow the
      // 40-byte one.
      const size_t at = headerSize >= 52 ? 40 : headerSize;
      if (info.size() < at + 12) return {};
      for (int i = 0; i < 3; ++i) masks[i] = ImGetU32LE(info, at + 4 * i);
      if (headerSize < 52) paletteOffset += 12;
    }
  }
  const bool rle = (compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4);
  if (compression != 0 && compression != 3 && !rle) return {};
  if (compression == 3 && bitCount != 16 && bitCount != 32) return {};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return {};
  const bool bottomUp = height > 0;
  height = height < 0 ? -height : height;
  if (bottomUpOut) *bottomUpOut = bottomUp;
  if (!ImSizeAllowed(width, height) || width * height > kMaxDibPixels) return {};

  std::vector<QRgb> palette;
  if (bitCount <= 8) {
    size_t n = colorsUsed ? std::min<uint32_t>(colorsUsed, 256) : (1u << bitCount);
    palette.assign(size_t(1) << bitCount, qRgb(0, 0, 0));
    n = std::min(n, palette.size());
    if (logicalPalette) entrySize = 2;
    for (size_t i = 0; i < n; ++i) {
      const size_t at = paletteOffset + i * entrySize;
      if (at > info.size() || info.size() - at < entrySize) break;
      if (logicalPalette) {
        // An index past the palette's end gives its first colour.
        const size_t k = ImGetU16LE(info, at);
        palette[i] = logicalPalette->empty()          ? qRgb(0, 0, 0)
                     : k < logicalPalette->size() ? (*logicalPalette)[k]
                                                  : logicalPalette->front();
      } else {
        palette[i] = qRgb(info[at + 2], info[at + 1], info[at]);
      }
    }
  }
  if (rle) {
    if (!bottomUp) return {};
    return DecodeRle(width, height, bitCount, palette, bits);
  }
  const int64_t stride = (width * bitCount + 31) / 32 * 4;
  if (static_cast<int64_t>(bits.size()) / stride < height) return {};

  if (bitCount == 16 && compression == 0) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  auto maskValue = [](uint32_t v, uint32_t mask) -> int {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t m = mask >> shift;
    return static_cast<int>(((v >> shift) & m) * 255 / m);
  };

  const bool alpha = withAlpha && bitCount == 32 && compression == 0;
  QImage img(static_cast<int>(width), static_cast<int>(height),
             alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (img.isNull()) return {};
  for (int64_t y = 0; y < height; ++y) {
    const int64_t srcRow = bottomUp ? height - 1 - y : y;
    const std::span<const uint8_t> row = bits.subspan(static_cast<size_t>(srcRow * stride), static_cast<size_t>(stride));
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < width; ++x) {
      QRgb c = 0;
      switch (bitCount) {
        case 1: c = palette[(row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1]; break;
        case 4: c = palette[(row[static_cast<size_t>(x >> 1)] >> ((x & 1) ? 0 : 4)) & 15]; break;
        case 8: c = palette[row[static_cast<size_t>(x)]]; break;
        case 16: {
          const uint32_t v = ImGetU16LE(row, static_cast<size_t>(2 * x));
          c = qRgb(maskValue(v, masks[0]), maskValue(v, masks[1]), maskValue(v, masks[2]));
          break;
        }
        case 24: {
          const size_t at = static_cast<size_t>(3 * x);
          c = qRgb(row[at + 2], row[at + 1], row[at]);
          break;
        }
        case 32: {
          const uint32_t v = ImGetU32LE(row, static_cast<size_t>(4 * x));
          if (compression == 3) {
            c = qRgb(maskValue(v, masks[0]), maskValue(v, masks[1]), maskValue(v, masks[2]));
          } else if (alpha) {
            // A colour above its alpha is no premultiplied colour: cut it.
            const int a = int(v >> 24);
            c = qRgba(std::min(int((v >> 16) & 0xFF), a), std::min(int((v >> 8) & 0xFF), a),
                      std::min(int(v & 0xFF), a), a);
          } else {
            c = qRgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
          }
          break;
        }
      }
      out[x] = c;
    }
  }
  return img;
}

bool SplitPackedDib(std::span<const uint8_t> dib, std::span<const uint8_t>& info,
                    std::span<const uint8_t>& bits, bool paletteIndexes) {
  const uint32_t headerSize = ImGetU32LE(dib, 0);
  if (dib.size() < 12 || headerSize < 12 || headerSize > dib.size()) return false;
  uint64_t offset = headerSize;
  if (headerSize == 12) {
    const uint32_t bitCount = ImGetU16LE(dib, 10);
    if (bitCount <= 8) offset += (paletteIndexes ? 2ull : 3ull) << bitCount;
  } else {
    if (headerSize < 40) return false;
    const uint32_t bitCount = ImGetU16LE(dib, 14);
    const uint32_t compression = ImGetU32LE(dib, 16);
    const uint32_t used = ImGetU32LE(dib, 32);
    if (compression == 3 && headerSize < 52) offset += 12;
    const uint64_t entry = paletteIndexes ? 2 : 4;
    if (used)
      offset += entry * used;
    else if (bitCount <= 8)
      offset += entry << bitCount;
  }
  if (offset > dib.size()) return false;
  info = dib.subspan(0, static_cast<size_t>(offset));
  bits = dib.subspan(static_cast<size_t>(offset));
  return true;
}

}  // namespace metafile
