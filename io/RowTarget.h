#pragma once
// TImRowTarget: where a reader that decodes a picture row by row puts its
// rows. By default every row goes into the target bitmap, as Allocate and
// Scanline would. A caller that only wants a nearest-pixel stretch of the
// picture to a few rows (a scan's thumbnail) asks for sampling: the target
// then holds only the rows that stretch takes, at full width, in the same
// pixel format and with the same palette, and every other row is written
// into one scratch row that is thrown away. Stretching the sampled picture
// to the same number of rows gives exactly the bytes the full picture does,
// because the rows kept are the rows the stretch reads (ImNearestIndices)
// and the stretch of n rows to n rows takes every row once.
//
// A reader may sample only when it writes each row in one visit and never
// reads a row back after moving on to another, and when nothing after the
// decoding works on the picture as a whole. Rows may come in any order
// (bottom-up files write the last row first). A row handed out for the first
// time is zero, as a fresh allocation is, and the alpha mask's row is filled
// with the mask's fill value.

#include <cstdint>
#include <vector>

#include "image/ImBitmap.h"

class TImRowTarget {
 public:
  // sampleRows > 0 asks for sampling to that many rows; sampled, when given,
  // is set once a picture is planned with sampling.
  explicit TImRowTarget(TImBitmap& bitmap, int sampleRows = 0, bool* sampled = nullptr)
      : bitmap_(bitmap), sampleRows_(sampleRows), sampled_(sampled) {}

  // Decides how a picture of height rows is held: sampled when it was asked
  // for, canSample and the picture has more rows than the samples (a shorter
  // one gains nothing). Call before allocating the picture or its mask.
  void Plan(int height, bool canSample = true);
  bool Sampling() const { return !rows_.empty(); }
  // Rows the buffers have: the picture's height, or the sample count.
  int KeptRows() const { return Sampling() ? static_cast<int>(rows_.size()) : height_; }

  // Allocates the target for a width x height picture (planned here with
  // sampling allowed when Plan was not called).
  void Allocate(int width, int height, TImPixelFormat format);
  // Allocates mask for the picture (bits 1 or 8) and fills it with fill.
  void AllocateMask(TImMask& mask, int width, int bits, uint8_t fill);

  // Whether row y is kept (every row when not sampling).
  bool Keeps(int y) const { return SlotOf(y) >= 0; }
  // The address to write row y (0 = top) into; nullptr outside the picture.
  uint8_t* Row(int y);
  // The same for the mask allocated by AllocateMask.
  uint8_t* MaskRow(TImMask& mask, int y);

  TImBitmap& Bitmap() { return bitmap_; }

 private:
  // The buffer row that holds picture row y, -1 when y is not kept.
  int SlotOf(int y) const;

  TImBitmap& bitmap_;
  const int sampleRows_;
  bool* sampled_;
  bool planned_ = false;
  int height_ = 0;
  std::vector<int> rows_;  // the picture rows kept, increasing (sampling only)
  std::vector<uint8_t> scratch_, maskScratch_;
  int scratchRow_ = -1, maskScratchRow_ = -1;
  uint8_t maskFill_ = 0;
};
