#pragma once
// TRasterSink: where the readers built on whole-image codec libraries (WebP,
// HEIF, AVIF, JPEG XL) put their decoded pixels. It checks the size against
// the pixel cap and the decode budget before anything is allocated, allocates
// the im24bgr target and, for images with alpha, the 8-bit mask the loader
// copies into the alpha channel, then takes interleaved 8-bit rows in the
// library's layout, reporting progress and testing Aborting after each row.

#include <cstddef>
#include <cstdint>
#include <memory>

class TImBitmap;
class TImMask;
struct TLoadProgress;

// Sample order of the rows handed to TRasterSink::PutRows.
enum class TRasterLayout { RGB, RGBA, BGR, BGRA, Gray, GrayAlpha };

class TRasterSink {
 public:
  TRasterSink(TImBitmap& target, std::unique_ptr<TImMask>& mask, TLoadProgress& progress)
      : target_(target), mask_(mask), progress_(progress) {}

  // Refuses (sets Aborting, returns false) a size that is not positive, and
  // as too large one beyond the pixel cap. Then reserves in the decode
  // budget all that the load is going to take (TImTooLargeError when that
  // alone exceeds the whole budget): libraryBytesPerPixel for each pixel,
  // what the codec library is going to hold for this picture (its planes
  // and the rows it hands over), the im24bgr target and, when withAlpha,
  // the mask and the alpha channel it becomes. Codecs describe smooth and
  // flat pictures in a few bytes, so the file's size says nothing here.
  // Charges the library's bytes, allocates the target and the mask (255
  // everywhere). Rows not delivered stay as the allocation left them.
  bool Begin(int64_t width, int64_t height, bool withAlpha, int64_t libraryBytesPerPixel);

  // Copies `count` rows starting at row `first` from `rows` (one row every
  // `stride` bytes). Reports progress after each row; false once Aborting is
  // set (the rows copied so far stay).
  bool PutRows(const uint8_t* rows, size_t stride, int first, int count, TRasterLayout layout);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return alpha_; }

 private:
  TImBitmap& target_;
  std::unique_ptr<TImMask>& mask_;
  TLoadProgress& progress_;
  int width_ = 0, height_ = 0;
  bool alpha_ = false;
};
