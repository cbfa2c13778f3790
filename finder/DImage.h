#pragma once
// TDImage: what a scan keeps about one file: its dimensions as read, its size
// on disk, what the grouping compares of its 64 x 64 thumbnail (the gray
// values and their block sums, not the colour pixels), the indices of the
// later files that turned out to be its duplicates and the deletion mark.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "finder/Deletion.h"
#include "finder/GrayCompare.h"
#include "image/ImBitmap.h"
#include "image/ImTypes.h"
#include "io/ImageIO.h"

class TImBitmap;

// The gray values of a 64 x 64 thumbnail, row-major, and their block sums.
struct TThumbPrint {
  uint8_t Gray[kGrayPixels];
  TGrayPrint Sums;
};

class TDImage {
 public:
  explicit TDImage(int32_t index) : Index(index) {}
  TDImage(const TDImage&) = delete;
  TDImage& operator=(const TDImage&) = delete;

  // Appends a duplicate's index and sets HasDuplicates.
  void AddDuplicate(int32_t index);
  // Keeps what the comparison reads of a thumbnail: its pixel format and,
  // for a 64 x 64 thumbnail the strict mode reads (24-bit colour, 8-bit
  // gray or palette, 1-bit), its gray values and block sums.
  void SetThumbnail(TImBitmap& thumb);
  // Keeps a thumbnail given by its format and gray values (null: none).
  void SetThumbnail(TImPixelFormat format, const uint8_t* gray);
  // Forgets the thumbnail (an unreadable file).
  void ClearThumbnail();
  // The thumbnail is 64 x 64 24-bit colour: the standard mode compares it by
  // its gray values; with every other thumbnail it scores 0.
  bool IsColourThumbnail() const { return ThumbFormat == im24bgr && Print; }

  bool HasDuplicates = false;
  // Indices (into the finder's file list) of this image's duplicates, in the
  // order they were found.
  std::vector<int32_t> Duplicates;
  int32_t Index;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t FileSize = 0;
  // Pixel format of the thumbnail as the reader produced it; imNone when
  // the file could not be read.
  TImPixelFormat ThumbFormat = imNone;
  // Gray values and block sums of the thumbnail; null when the file could
  // not be read or its thumbnail's format has no gray values here (16-bit
  // gray, float).
  std::unique_ptr<TThumbPrint> Print;
  bool Marked = false;
  // The file lies inside a reference folder (set after grouping, for the
  // files of groups): it is kept, and nothing ever marks it.
  bool Reference = false;
  // For a duplicate of the standard mode: its gray levels are close to the
  // original's but its shapes are not (it fails the strict mode's
  // structural check), so it is most likely another picture. No automatic
  // rule marks it.
  bool LookAlike = false;
  // The file could not be opened or decoded. Such a record has no thumbnail
  // and takes part in no group.
  bool Unreadable = false;
  // Unreadable because its picture alone would take more than the whole
  // decode budget ("too large to read").
  bool TooLarge = false;
  // Why the file is unreadable, as its load ended: Ok for a readable file,
  // for one that loaded but holds no picture (NoPicture) and for a record
  // taken from the fingerprint cache, which keeps no reason.
  TImLoadStatus Failure = TImLoadStatus::Ok;
  bool NoPicture = false;
  // For a duplicate: the similarity to the head of its group that admitted
  // it; 0 for every other record.
  double Similarity = 0.0;
  // For a duplicate found by the strict mode: how it lies against the head
  // of its group (a TOrientation; 0, unchanged, for every other record).
  uint8_t Orientation = 0;
  // The file as the scan saw it, so that a deletion can tell whether it is
  // still the same file.
  TFileIdentity Identity;
};

// The reason an unreadable record names in the unreadable lists: the kind of
// its load's failure ("corrupt data", "too large to read", ...), "no
// picture" for a file that holds none, "unreadable when last read" for a
// record from a fingerprint cache row that kept no reason.
std::string UnreadableReason(const TDImage& record);
