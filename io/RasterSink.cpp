/*
 * TRasterSink takes rows from a decoder that fills whole-row blocks. Begin checks the size,
 * reserves memory and allocates a 24-bit B, G, R target, plus an 8-bit mask filled with 255 when
 * alpha is asked for. PutRows converts each block from its layout into the target and the mask,
 * reporting progress per row. Begin must run before PutRows, because it sets the width and height
 * that PutRows relies on.
 */
#include "io/RasterSink.h"

#include "io/ImageIO.h"
#include "io/LoadLimits.h"

bool TRasterSink::Begin(int64_t width, int64_t height, bool withAlpha, int64_t libraryBytesPerPixel) {
  if (width <= 0 || height <= 0) {
    progress_.Abort();
    return false;
  }
  if (!ImSizeAllowed(width, height)) {
    progress_.Fail(TImLoadStatus::TooLarge);
    return false;
  }
  // The decoder's own buffer size, for example 100 x 50 at 4 bytes a pixel is 20000. It is charged
  // only after the whole expectation has been accepted.
  const int64_t library = width * height * libraryBytesPerPixel;
  const int64_t alphaBytes = withAlpha ? 2 * ImPictureBytes(width, height, 8) : 0;
  try {
    TImLoadScope::ExpectActive(library + ImPictureBytes(width, height, 24) + alphaBytes);
  } catch (const TImTooLargeError&) {
    // Refused before anything was allocated: the target keeps what it held.
    progress_.Fail(TImLoadStatus::TooLarge);
    return false;
  }
  TImLoadScope::ChargeActive(library);
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  alpha_ = withAlpha;
  target_.Allocate(width_, height_, im24bgr);
  if (withAlpha) {
    if (!mask_) mask_ = std::make_unique<TImMask>();
    mask_->Allocate(width_, height_, 8);
    mask_->Fill(255);
    mask_->Full = false;
  } else {
    mask_.reset();
  }
  progress_.PerUnit = 100.0 / static_cast<double>(height_);
  progress_.Val = 0;
  return true;
}

bool TRasterSink::PutRows(const uint8_t* rows, size_t stride, int first, int count, TRasterLayout layout) {
  // Written as count > height_ - first so that first + count cannot overflow. For example, height
  // 10 with first 8 and count 3 is rejected.
  if (first < 0 || count < 0 || first > height_ || count > height_ - first) {
    progress_.Abort();
    return false;
  }
  const bool gray = layout == TRasterLayout::Gray || layout == TRasterLayout::GrayAlpha;
  const bool withAlpha =
      layout == TRasterLayout::RGBA || layout == TRasterLayout::BGRA || layout == TRasterLayout::GrayAlpha;
  const bool rgbOrder = layout == TRasterLayout::RGB || layout == TRasterLayout::RGBA;
  // Gray is 1 byte a pixel, GrayAlpha 2, RGB or BGR 3, and RGBA or BGRA 4. Alpha is always each
  // pixel's last byte.
  const int step = (gray ? 1 : 3) + (withAlpha ? 1 : 0);
  for (int k = 0; k < count; ++k) {
    const int y = first + k;
    const uint8_t* in = rows + static_cast<size_t>(k) * stride;
    uint8_t* out = target_.Scanline(y);
    if (gray) {
      for (int x = 0; x < width_; ++x, in += step, out += 3) out[0] = out[1] = out[2] = in[0];
    } else {
      for (int x = 0; x < width_; ++x, in += step, out += 3) {
        out[0] = in[rgbOrder ? 2 : 0];
        out[1] = in[1];
        out[2] = in[rgbOrder ? 0 : 2];
      }
    }
    // Alpha in the rows is dropped when Begin had no alpha. A mask's rows that arrive without
    // alpha stay 255.
    if (withAlpha && alpha_) {
      uint8_t* a = mask_->Scanline(y);
      const uint8_t* src = rows + static_cast<size_t>(k) * stride + (step - 1);
      for (int x = 0; x < width_; ++x, src += step) a[x] = *src;
    }
    ++progress_.Val;
    progress_.Report(progress_.Val);
    if (progress_.IsAborting()) return false;
  }
  return true;
}
