// Editing operations of TImBitmap: rectangles, size changes, copies, masks.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/ImBitmap.h"
#include "image/ImFileBuffer.h"

namespace {

// Returns 0 for im1bit and unknown formats, so callers handle 1-bit rows on their own before using
// this size.
int BytesPerPixel(TImPixelFormat f) {
  switch (f) {
    case im8pal:
    case im8gray: return 1;
    case im16gray: return 2;
    case im24bgr: return 3;
    case im32f: return 4;
    default: return 0;
  }
}

// Writes `value` into pixels x1..x2 of a row, with the per-format rules of Fill.
void FillSpan(TImPixelFormat f, uint8_t* row, int x1, int x2, double value) {
  // Integer formats use the value truncated toward zero, so 3.7 gives 3 and -1.5 gives -1; only
  // im32f keeps the fraction.
  const int64_t v = static_cast<int64_t>(std::trunc(value));
  switch (f) {
    case im1bit:
      for (int x = x1; x <= x2; ++x) {
        // Bit 7 of each byte is the leftmost pixel: x = 10 lands in byte 1 under mask 0x20, and
        // any nonzero value sets the bit.
        if (v != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      }
      break;
    case im8pal:
    case im8gray: std::memset(row + x1, static_cast<uint8_t>(v), static_cast<size_t>(x2 - x1 + 1)); break;
    case im16gray:
      for (int x = x1; x <= x2; ++x) {
        // Low byte first: 0x1234 is stored as 0x34 then 0x12.
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case im24bgr: {
      // After ResolveSystemColor, the first byte of the pixel gets bits 16 to 23 of the colour and
      // the third byte gets its low byte.
      const TColor c = ResolveSystemColor(static_cast<TColor>(v));
      for (int x = x1; x <= x2; ++x) {
        row[3 * x] = static_cast<uint8_t>(c >> 16);
        row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(c);
      }
      break;
    }
    case im32f: {
      const float fv = static_cast<float>(value);
      for (int x = x1; x <= x2; ++x) std::memcpy(row + 4 * x, &fv, 4);
      break;
    }
    default: break;
  }
}

// Moves pixels of a row span: dest x = src x + shift, for x in [from, to].
void MoveRowPixels(TImPixelFormat f, uint8_t* row, int from, int to, int shift) {
  // A negative shift moves the span left, as Resize does when it shrinks.
  if (from > to || shift == 0) return;
  if (f == im1bit) {
    // All bits are read before any is written, so a span that overlaps its destination is not read
    // after being overwritten, in either direction.
    std::vector<uint8_t> bits;
    for (int x = from; x <= to; ++x) bits.push_back((row[x >> 3] >> (7 - (x & 7))) & 1);
    for (int x = from; x <= to; ++x) {
      const int d = x + shift;
      if (bits[x - from]) row[d >> 3] |= static_cast<uint8_t>(0x80 >> (d & 7));
      else row[d >> 3] &= static_cast<uint8_t>(~(0x80 >> (d & 7)));
    }
    return;
  }
  const int bpp = BytesPerPixel(f);
  // memmove, not memcpy, because source and destination spans overlap whenever the shift is
  // smaller than the span.
  std::memmove(row + static_cast<ptrdiff_t>(from + shift) * bpp, row + static_cast<ptrdiff_t>(from) * bpp,
               static_cast<size_t>(to - from + 1) * bpp);
}

}  // namespace

void TImBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  SyncFromTBitmap();
  // Each bound is clipped into the image, so a rectangle partly outside fills only its inside
  // part: with width 100, x1 = -5 and x2 = 200 become 0 and 99.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  // A bitmap with zero bit count has no pixel storage, so nothing is written.
  if (x1 > x2 || y1 > y2 || bitCount_ == 0) return;
  for (int y = y1; y <= y2; ++y)
    if (uint8_t* row = Scanline(y)) FillSpan(format_, row, x1, x2, value);
}

void TImBitmap::SetWidth(int width) {
  SyncFromTBitmap();
  width = std::max(width, 0);
  if (width == width_) return;
  if (alpha_) alpha_->SetWidth(width);
  // With no pixels to keep, a bitmap that has a format and a height is allocated fresh at the new
  // width; otherwise only the width is recorded.
  if (format_ == imNone || height_ == 0 || width_ == 0) {
    if (format_ != imNone && height_ > 0) {
      // The alpha bitmap, already resized above, is held aside during Allocate and moved back
      // afterwards.
      std::unique_ptr<TImBitmap> a = std::move(alpha_);
      Allocate(width, height_, format_);
      alpha_ = std::move(a);
    } else {
      width_ = width;
    }
    return;
  }
  // A heap copy of the current pixels, without alpha, is the source that CopyRowsFrom reads after
  // this bitmap is reshaped.
  TImBitmap old;
  old.MemoryThreshold = MemoryThreshold;
  old.location_ = imHeap;
  old.Assign(*this);
  old.alpha_.reset();
  std::unique_ptr<TImBitmap> a = std::move(alpha_);
  const std::vector<TImRGB> pal = palette_;
  if (location_ == imTBitmap) {
    width_ = width;
    // The row length depends on the width, so it is recomputed here; SetHeight leaves it alone.
    rowLen_ = ImRowLen(width_, bitCount_, RowAlign);
    SetTBitmapDepth(format_);
  } else {
    const bool wasAlpha = isAlphaChannel_;
    Allocate(width, old.height_, old.format_);
    // The alpha-channel flag is saved and restored around Allocate so a resized alpha buffer stays
    // marked as one.
    isAlphaChannel_ = wasAlpha;
  }
  palette_ = pal;
  CopyRowsFrom(old);
  alpha_ = std::move(a);
  // AlphaFull survives only when no new columns appear, since widening adds pixels the old alpha
  // never covered.
  AlphaFull = old.AlphaFull && width <= old.width_;
}

void TImBitmap::SetHeight(int height) {
  SyncFromTBitmap();
  height = std::max(height, 0);
  if (height == height_) return;
  if (alpha_) alpha_->SetHeight(height);
  if (format_ == imNone || width_ == 0 || height_ == 0) {
    if (format_ != imNone && width_ > 0) {
      std::unique_ptr<TImBitmap> a = std::move(alpha_);
      Allocate(width_, height, format_);
      alpha_ = std::move(a);
    } else {
      height_ = height;
    }
    return;
  }
  TImBitmap old;
  old.MemoryThreshold = MemoryThreshold;
  old.location_ = imHeap;
  old.Assign(*this);
  old.alpha_.reset();
  std::unique_ptr<TImBitmap> a = std::move(alpha_);
  const std::vector<TImRGB> pal = palette_;
  if (location_ == imTBitmap) {
    height_ = height;
    SetTBitmapDepth(format_);
  } else {
    const bool wasAlpha = isAlphaChannel_;
    Allocate(old.width_, height, old.format_);
    isAlphaChannel_ = wasAlpha;
  }
  palette_ = pal;
  CopyRowsFrom(old);
  alpha_ = std::move(a);
  // As in SetWidth, a taller image adds rows the old alpha did not cover, so AlphaFull is cleared.
  AlphaFull = old.AlphaFull && height <= old.height_;
}

void TImBitmap::Resize(int newWidth, int newHeight, double fillValue, int alphaFillValue, int horizAlign,
                       int vertAlign) {
  SyncFromTBitmap();
  newWidth = std::max(newWidth, 0);
  newHeight = std::max(newHeight, 0);
  const int oldW = width_, oldH = height_;
  // Alignment 0 keeps the origin, 1 centres and 2 aligns to the far side: a difference of 7 gives
  // shifts 0, 3 and 7.
  auto shiftFor = [](int align, int diff) { return align == 1 ? diff / 2 : align == 2 ? diff : 0; };

  // Works on one buffer; `value` is the fill of the uncovered areas.
  auto apply = [&](TImBitmap& b, double value) {
    const TImPixelFormat f = b.PixelFormat();
    // 1. Shrinking with alignment: move the content toward the origin.
    if (newWidth < oldW && horizAlign != 0 && b.bitCount_ > 0) {
      const int s = shiftFor(horizAlign, oldW - newWidth);
      for (int y = 0; y < oldH; ++y) {
        uint8_t* row = b.Scanline(y);
        if (!row) continue;
        MoveRowPixels(f, row, s, oldW - 1, -s);
        FillSpan(f, row, oldW - s, oldW - 1, value);
      }
    }
    if (newHeight < oldH && vertAlign != 0 && b.bitCount_ > 0) {
      const int s = shiftFor(vertAlign, oldH - newHeight);
      std::vector<uint8_t> tmp(static_cast<size_t>(b.rowLen_));
      // Rows are copied top to bottom because each destination row lies above its source, so no
      // row is overwritten before it is read.
      for (int y = 0; y + s < oldH; ++y) {
        const uint8_t* src = b.Scanline(y + s);
        if (!src) continue;
        std::memcpy(tmp.data(), src, tmp.size());
        if (uint8_t* d = b.Scanline(y)) std::memcpy(d, tmp.data(), tmp.size());
      }
      for (int y = oldH - s; y < oldH; ++y)
        if (uint8_t* row = b.Scanline(y)) FillSpan(f, row, 0, oldW - 1, value);
    }
  };
  // Runs after SetWidth and SetHeight, so b.width_ and b.height_ are the new sizes while oldW and
  // oldH are the old ones.
  auto grow = [&](TImBitmap& b, double value) {
    const TImPixelFormat f = b.PixelFormat();
    if (b.bitCount_ == 0) return;
    const int w = b.width_, h = b.height_;
    if (newWidth > oldW) {
      const int s = shiftFor(horizAlign, newWidth - oldW);
      for (int y = 0; y < h; ++y) {
        uint8_t* row = b.Scanline(y);
        if (!row) continue;
        // With oldW 4, newWidth 10 and alignment 2, s = 6: columns 4 to 9 are filled, 0 to 3 move
        // to 6 to 9, and 0 to 5 are filled again.
        FillSpan(f, row, std::min(oldW, w), w - 1, value);
        if (s > 0 && oldW > 0) {
          MoveRowPixels(f, row, 0, oldW - 1, s);
          FillSpan(f, row, 0, s - 1, value);
        }
      }
    }
    if (newHeight > oldH) {
      const int s = shiftFor(vertAlign, newHeight - oldH);
      for (int y = oldH; y < h; ++y)
        if (uint8_t* row = b.Scanline(y)) FillSpan(f, row, 0, w - 1, value);
      if (s > 0) {
        std::vector<uint8_t> tmp(static_cast<size_t>(b.rowLen_));
        // Bottom to top because rows move down; going the other way would overwrite source rows
        // before copying them.
        for (int y = oldH - 1; y >= 0; --y) {
          const uint8_t* src = b.Scanline(y);
          if (!src) continue;
          std::memcpy(tmp.data(), src, tmp.size());
          if (uint8_t* d = b.Scanline(y + s)) std::memcpy(d, tmp.data(), tmp.size());
        }
        for (int y = 0; y < s; ++y)
          if (uint8_t* row = b.Scanline(y)) FillSpan(f, row, 0, w - 1, value);
      }
    }
  };

  // Shrink-moves happen at the old size, the size changes in between, and growth fills and moves
  // at the new size; alpha follows the same steps with its own fill value.
  apply(*this, fillValue);
  if (alpha_) apply(*alpha_, alphaFillValue);
  SetWidth(newWidth);
  SetHeight(newHeight);
  grow(*this, fillValue);
  if (alpha_) grow(*alpha_, alphaFillValue);
  if (location_ == imTempFile) fileStore_->UnmapAll();
}

void TImBitmap::CopyRectTo(TImBitmap& dest, int srcX, int srcY, int width, int height, int destX, int destY) {
  const int sw = Width(), sh = Height(), dw = dest.Width(), dh = dest.Height();
  const TImPixelFormat sf = PixelFormat(), df = dest.PixelFormat();
  // A negative destination start skips that many source pixels: destX = -3 adds 3 to srcX and
  // takes 3 from width.
  if (destX < 0) { srcX -= destX; width += destX; destX = 0; }
  if (destY < 0) { srcY -= destY; height += destY; destY = 0; }
  if (srcX < 0) { width += srcX; destX -= srcX; srcX = 0; }
  if (srcY < 0) { height += srcY; destY -= srcY; srcY = 0; }
  // The span is clipped so it fits both the source and the destination.
  width = std::min({width, sw - srcX, dw - destX});
  height = std::min({height, sh - srcY, dh - destY});
  if (width <= 0 || height <= 0) return;
  const bool same = sf == df;
  const bool bitToRgb = sf == im1bit && df == im24bgr;
  // Only equal formats or 1-bit into 24-bit are copied; any other pair returns with dest
  // unchanged.
  if (!same && !bitToRgb) return;
  std::vector<uint8_t> tmp(static_cast<size_t>(RowLen()));
  const uint8_t srcMode = AccessMode, dstMode = dest.AccessMode;
  AccessMode = 1;
  dest.AccessMode = 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = Scanline(srcY + y);
    if (!s) continue;
    // The source row is copied into tmp before the destination row is fetched, and all reads below
    // come from tmp.
    std::memcpy(tmp.data(), s, tmp.size());
    uint8_t* d = dest.Scanline(destY + y);
    if (!d) continue;
    if (bitToRgb) {
      for (int x = 0; x < width; ++x) {
        const int sx = srcX + x;
        // A set bit becomes white, 255 in all three bytes; a clear bit becomes black.
        const uint8_t v = (tmp[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
        std::memset(d + 3 * (destX + x), v, 3);
      }
    } else if (sf == im1bit) {
      for (int x = 0; x < width; ++x) {
        const int sx = srcX + x, dx = destX + x;
        if (tmp[sx >> 3] & (0x80 >> (sx & 7))) d[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
        else d[dx >> 3] &= static_cast<uint8_t>(~(0x80 >> (dx & 7)));
      }
    } else {
      const int bpp = BytesPerPixel(sf);
      std::memcpy(d + static_cast<ptrdiff_t>(destX) * bpp, tmp.data() + static_cast<ptrdiff_t>(srcX) * bpp,
                  static_cast<size_t>(width) * bpp);
    }
  }
  // Skipped rows use continue, not return, so both access modes are always restored.
  AccessMode = srcMode;
  dest.AccessMode = dstMode;
}

void TImBitmap::CopyFromMask(const TImMask* mask) {
  // A null mask gives a fully opaque buffer of 255.
  if (!mask) {
    Fill(255);
    return;
  }
  // A mask of 1 bit per pixel maps to im1bit; any other depth maps to 8-bit gray.
  const TImPixelFormat format = mask->BitsPerPixel == 1 ? im1bit : im8gray;
  // A buffer of the mask's size and format (the alpha channel just made for
  // it) is written over in place rather than allocated a second time.
  if (Width() != mask->Width || Height() != mask->Height || PixelFormat() != format) {
    const bool wasAlpha = isAlphaChannel_;
    std::unique_ptr<TImBitmap> a = std::move(alpha_);
    Allocate(mask->Width, mask->Height, format);
    isAlphaChannel_ = wasAlpha;
    alpha_ = std::move(a);
  }
  // Only the shorter of the two row lengths is copied, so neither row is overrun.
  const int64_t n = std::min<int64_t>(RowLen(), mask->RowLen);
  for (int y = 0; y < mask->Height; ++y) {
    uint8_t* d = Scanline(y);
    const uint8_t* s = mask->Scanline(y);
    if (d && s) std::memcpy(d, s, static_cast<size_t>(n));
  }
  AlphaFull = mask->Full;
}
