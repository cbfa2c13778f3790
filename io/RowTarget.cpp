/*
 * Plan decides which picture rows get buffer rows, and Allocate and AllocateMask size the bitmap
 * and mask to KeptRows, planning first if no plan exists. Row and MaskRow then map each picture
 * row to its buffer row through SlotOf. A row that is not kept gets a scratch row that is reset
 * whenever a different row asks for it.
 */
#include "io/RowTarget.h"

#include <algorithm>

#include "image/ImResample.h"

void TImRowTarget::Plan(int height, bool canSample) {
  planned_ = true;
  height_ = std::max(height, 0);
  rows_.clear();
  // A new plan forgets which rows the scratch buffers last held.
  scratchRow_ = maskScratchRow_ = -1;
  // Above sampleRows rows the stretch takes each row at most once, so that
  // every kept row has one buffer row of its own.
  if (!canSample || sampleRows_ <= 0 || height_ <= sampleRows_) return;
  rows_ = ImNearestIndices(height_, sampleRows_);
  if (sampled_) *sampled_ = true;
}

void TImRowTarget::Allocate(int width, int height, TImPixelFormat format) {
  // A prior Plan for the same height stays in force, including one made with canSample false.
  if (!planned_ || height != height_) Plan(height);
  bitmap_.Allocate(width, KeptRows(), format);
  scratch_.clear();
  scratchRow_ = -1;
}

void TImRowTarget::AllocateMask(TImMask& mask, int width, int bits, uint8_t fill) {
  if (!planned_) Plan(height_);
  mask.Allocate(width, KeptRows(), bits);
  mask.Fill(fill);
  maskFill_ = fill;
  maskScratch_.clear();
  maskScratchRow_ = -1;
}

int TImRowTarget::SlotOf(int y) const {
  if (y < 0 || y >= height_) return -1;
  if (!Sampling()) return y;
  // rows_ is increasing, so a binary search finds the slot: with rows_ {0, 3, 7}, y = 3 gives slot
  // 1 and y = 4 gives -1.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), y);
  return it != rows_.end() && *it == y ? static_cast<int>(it - rows_.begin()) : -1;
}

uint8_t* TImRowTarget::Row(int y) {
  if (y < 0 || y >= height_) return nullptr;
  const int slot = SlotOf(y);
  if (slot >= 0) return bitmap_.Scanline(slot);
  // A row not kept: the scratch row, cleared whenever it moves to another row.
  const size_t length = static_cast<size_t>(std::max<int64_t>(bitmap_.RowLen(), 0));
  // A changed row length reallocates the buffer already zeroed; asking again for the same row
  // keeps its bytes.
  if (scratch_.size() != length) {
    scratch_.assign(length, 0);
  } else if (scratchRow_ != y) {
    std::fill(scratch_.begin(), scratch_.end(), 0);
  }
  scratchRow_ = y;
  return scratch_.empty() ? nullptr : scratch_.data();
}

uint8_t* TImRowTarget::MaskRow(TImMask& mask, int y) {
  if (y < 0 || y >= height_) return nullptr;
  const int slot = SlotOf(y);
  if (slot >= 0) return mask.Scanline(slot);
  const size_t length = static_cast<size_t>(std::max<int64_t>(mask.RowLen, 0));
  if (maskScratch_.size() != length) {
    // Mask scratch rows start at the fill value, as the allocated mask rows do.
    maskScratch_.assign(length, maskFill_);
  } else if (maskScratchRow_ != y) {
    std::fill(maskScratch_.begin(), maskScratch_.end(), maskFill_);
  }
  maskScratchRow_ = y;
  return maskScratch_.empty() ? nullptr : maskScratch_.data();
}
