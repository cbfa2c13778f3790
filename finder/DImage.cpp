/*
 * Stores what the grouping compares of a thumbnail: the bitmap overload derives gray values with
 * MakeStrictGray and passes them, or null when it gives none, to the format overload, which
 * cache-built records also use. UnreadableReason checks TooLarge first, then Failure, then
 * NoPicture.
 */
#include "finder/DImage.h"

#include <cstring>

#include "finder/StrictMatch.h"
#include "image/ImBitmap.h"

void TDImage::AddDuplicate(int32_t index) {
  Duplicates.push_back(index);
  HasDuplicates = true;
}

void TDImage::SetThumbnail(TImBitmap& thumb) {
  uint8_t gray[kGrayPixels];
  const bool haveGray = MakeStrictGray(thumb, gray);
  SetThumbnail(thumb.PixelFormat(), haveGray ? gray : nullptr);
}

void TDImage::SetThumbnail(TImPixelFormat format, const uint8_t* gray) {
  ThumbFormat = format;
  if (!gray) {
    Print.reset();
    return;
  }
  // An existing Print is reused, and its Sums are always recomputed from the freshly copied gray
  // values.
  if (!Print) Print = std::make_unique<TThumbPrint>();
  std::memcpy(Print->Gray, gray, kGrayPixels);
  MakeGrayPrint(Print->Gray, Print->Sums);
}

void TDImage::ClearThumbnail() {
  ThumbFormat = imNone;
  Print.reset();
}

std::string UnreadableReason(const TDImage& record) {
  if (record.TooLarge) return ImLoadStatusText(TImLoadStatus::TooLarge);
  if (record.Failure != TImLoadStatus::Ok) return ImLoadStatusText(record.Failure);
  return record.NoPicture ? "no picture" : "unreadable when last read";
}
