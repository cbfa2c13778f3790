#pragma once
// The limits a load runs under, handed to each loader (TImageIO::Limits) and
// from it to its readers for the length of a load: the pixel cap, the
// metafile drawing budget and the decode budget, the memory that the pictures
// of all the loads sharing it may take at one time.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "image/ImBitmap.h"

// The decode budget. Before a reader allocates a picture buffer, the load
// asks the budget for its bytes: a load that holds nothing yet waits until
// they fit beside what the other loads hold; a load whose own pictures would
// exceed the whole limit is refused (TImTooLargeError). A load keeps what it
// was given until it ends (or, for a loader told to hold it, until the caller
// has done with the picture), so bytes freed within a load still count.
class TImDecodeBudget {
 public:
  explicit TImDecodeBudget(int64_t limitBytes) : limit_(limitBytes > 0 ? limitBytes : 1) {}
  TImDecodeBudget(const TImDecodeBudget&) = delete;
  TImDecodeBudget& operator=(const TImDecodeBudget&) = delete;

  int64_t Limit() const { return limit_; }
  int64_t InUse() const;
  // The most that was ever in use at one time.
  int64_t Peak() const;

  // Adds bytes to a load's share; holding tells whether the load holds some
  // already. A load that holds nothing waits while the bytes do not fit and
  // another load holds some. A load that holds some waits only while another
  // holding load is not itself waiting (that one can finish and give back);
  // otherwise it is given the bytes at once, above the limit if need be, so
  // that two loads never wait for each other. Only a load that grows past
  // what it reserved at its start gets here holding (see TImLoadScope): the
  // readers of whole pictures reserve all of it first. The caller has
  // checked that its share stays within Limit().
  void Acquire(int64_t bytes, bool holding);
  // Gives back a load's whole share (bytes > 0 only for a load that holds).
  void Release(int64_t bytes);

  // 1 GiB or a quarter of the physical memory, whichever is smaller.
  static int64_t DefaultLimit();
  // The budget shared by every loader that is not given another: the
  // window's views and the scans that do not set their own.
  static std::shared_ptr<TImDecodeBudget> Shared();

 private:
  const int64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t used_ = 0;
  int64_t peak_ = 0;
  int holders_ = 0;         // loads that hold bytes
  int waitingHolders_ = 0;  // of which are waiting for more
};

struct TImLoadLimits {
  // Most pixels of one image; readers test a header's size against it
  // (ImSizeAllowed) before allocating.
  int64_t MaxPixels = int64_t(1) << 30;
  // Most output pixels the drawing of one metafile playback may touch. A few
  // kilobytes of records can repeat fills of a large picture for hours; once
  // it is spent the rest of the picture is not drawn.
  int64_t MetafileMaxDrawn = int64_t(1) << 31;
  // The decode budget; nullptr leaves the pictures of this loader uncounted.
  std::shared_ptr<TImDecodeBudget> Budget = TImDecodeBudget::Shared();
};

// The refusal of a picture that alone takes more than the whole decode budget.
class TImTooLargeError : public TImError {
 public:
  TImTooLargeError() : TImError("too large to read") {}
};

// A load in progress on the calling thread: installs itself as the thread's
// allocation gate and as the limits readers see (ImActiveLimits), and charges
// every picture buffer to the budget. The share it takes from the budget is
// added to held, which the loader gives back when it has done with the
// picture.
//
// The load's charge is what its buffers take now; its share is at least
// that. A reader that knows from the header what the whole load is going to
// take reserves it first (Expect): the load then waits, holding nothing,
// until all of it fits beside the other loads, and its buffers draw on that
// share without asking the budget again. Loads that reserve never hold part
// of their need while waiting for the rest, so they never have to be let
// past the limit to keep two loads from waiting for each other.
class TImLoadScope : public TImAllocationGate {
 public:
  TImLoadScope(const TImLoadLimits& limits, int64_t& held);
  ~TImLoadScope() override;
  TImLoadScope(const TImLoadScope&) = delete;
  TImLoadScope& operator=(const TImLoadScope&) = delete;

  // Charges bytes to the load; throws TImTooLargeError when the load's
  // charge would pass the whole budget (and remembers it, see TooLarge).
  void Charge(int64_t bytes) override;
  // Charge for a buffer that is not a TImBitmap (index buffers, a library's
  // own planes) and that the reader is about to allocate.
  static void ChargeActive(int64_t bytes);
  // Takes back the charge of a buffer of this load that has been freed; its
  // bytes stay in the load's share for the buffers that follow.
  static void RefundActive(int64_t bytes);
  // Reserves the bytes the load is going to take from now on, before the
  // first of them is allocated: refuses the load (TImTooLargeError) when
  // they and its charge would pass the whole budget, otherwise waits until
  // the share covers them.
  static void ExpectActive(int64_t bytes);
  bool TooLarge() const { return tooLarge_; }
  const TImLoadLimits& Limits() const { return limits_; }

 private:
  void Reserve(int64_t total);
  void Refuse();

  const TImLoadLimits& limits_;
  int64_t& held_;
  int64_t charged_ = 0;
  bool tooLarge_ = false;
  TImAllocationGate* previousGate_;
  TImLoadScope* previousScope_;
};

// Bytes of a picture buffer of width x rows pixels of bitsPerPixel each, in
// rows padded as TImBitmap pads them; the sides are within the pixel cap.
inline int64_t ImPictureBytes(int64_t width, int64_t rows, int bitsPerPixel) {
  return ImRowLen(width, bitsPerPixel) * rows;
}

// The limits of the load running on the calling thread, or the defaults when
// none runs (a reader called on its own, as the fingerprint's JPEG path does).
const TImLoadLimits& ImActiveLimits();
