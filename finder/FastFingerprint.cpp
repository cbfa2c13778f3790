// The fast engine's fingerprinting step.
//
// Decoder threads take the files in index order, each with its own loader,
// working image and processor, and leave finished records in a shared table.
// The calling thread runs the same loop as the reference engine: progress
// call, stop test, then it takes record i, waiting for it if need be. A
// decoder may run at most kAhead files past the record the loop last took,
// so the memory in use is the records plus one picture per decoder: the
// whole picture, or for the readers that decode row by row only the rows
// the thumbnail samples.
// Records taken from the fingerprint cache come much faster than the loop
// hands them over; so that the threads do not wake each other for every
// file, a decoder that had to wait for room waits until half the room is
// free again, and a decoder wakes the loop only for the record it waits for. A stop makes the decoders take no further file, asks the loads in
// progress to abort (through the loader's progress report, on the decoder's
// own thread) and throws away whatever was made past the stop point.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "finder/DFinder.h"
#include "finder/FingerprintCache.h"
#include "finder/WorkerPool.h"
#include "image/ImageProc.h"
#include "io/FormatRegistry.h"
#include "io/ImageIO.h"
#include "io/JpegThumbnail.h"

namespace {

// The names LoadFromFile reads with a reader the sampled-row path stands in for.
bool IsJpegName(const std::string& fileName) {
  if (fileName.size() >= 7) {
    std::string head = fileName.substr(0, 7);
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (head == "http://") return false;
  }
  const TImFormatFamily* family = ImFindFamilyByExtension(ImExtractFileExt(fileName));
  return family && family->Load && family->Has(fmFastJpeg);
}

// A JPEG file's record made from the sampled rows alone. False when the file
// needs the full path (it is damaged or the read was cancelled); the record
// is then to be made by FingerprintFile from the same bytes.
bool FingerprintJpeg(std::span<const uint8_t> data, TDImage& record, const std::atomic<bool>& cancel) {
  TJpegThumbnailResult r;
  TImBitmap thumb;
  try {
    r = ReadJpegThumbnail(data, kThumbnailSize, kThumbnailSize, thumb, &cancel);
  } catch (const std::exception&) {
    return false;
  }
  if (!r.Done) return false;
  record.Width = r.Width;
  record.Height = r.Height;
  record.SetThumbnail(thumb);
  return true;
}

// Records a decoder may make beyond the one the loop is waiting for, per
// thread. A record is small (gray values and sums); the loop keeps it anyway.
constexpr int kAheadPerThread = 16;

}  // namespace

bool TDFinder::FingerprintFast(int threads) {
  const int n = static_cast<int>(FileNames.size());
  if (threads <= 0) threads = TWorkerPool::CoreCount();
  threads = std::max(1, std::min(threads, n));
  const int ahead = kAheadPerThread * threads;

  std::vector<std::unique_ptr<TDImage>> records(static_cast<size_t>(n));
  // The records the cache held are in place before the decoders start;
  // the decoders pass over them.
  std::vector<uint8_t> fromCache(static_cast<size_t>(n), 0);
  int toDecode = 0;
  for (int i = 0; i < n; ++i) {
    records[static_cast<size_t>(i)] = TakeCachedRecord(i);
    if (records[static_cast<size_t>(i)]) fromCache[static_cast<size_t>(i)] = 1;
    else ++toDecode;
  }
  CachedFiles += n - toDecode;
  threads = std::min(threads, toDecode);
  std::mutex mutex;
  std::condition_variable madeOne;   // a slot was filled
  std::condition_variable tookOne;   // the loop took a record, or a stop came
  int next = 0;                      // next file to claim
  int taken = 0;                     // records the loop has taken
  int waitingDecoders = 0;           // decoders waiting for room
  int wanted = -1;                   // the record the loop waits for, -1 when none
  std::atomic<bool> cancel{false};
  bool failed = false;               // a decoder could not make a record
  std::atomic<int64_t> decoded{0};

  // Whatever goes wrong with one file on a decoder thread (a loader that
  // cannot be made, memory that runs out) makes that file unreadable: an
  // exception must never leave a thread, which would end the program.
  auto unreadable = [&](int i) {
    auto record = std::make_unique<TDImage>(i);
    record->FileSize = FileSize(FileNames[static_cast<size_t>(i)]);
    record->Identity = FileIdentityOf(FileNames[static_cast<size_t>(i)]);
    record->Unreadable = true;
    // No loader, or no memory for the load.
    record->Failure = TImLoadStatus::TooLarge;
    return record;
  };
  auto decoder = [&] {
    std::unique_ptr<TImageIO> io;
    TImBitmap work;
    TImageProc proc;
    proc.AutoUndo = false;
    proc.SetAttachedBitmap(&work);
    try {
      io = LoaderFactory ? LoaderFactory() : std::make_unique<TImageIO>();
      io->Limits = Limits;
      io->SetAttachedBitmap(&work);
      // The readers report progress while they decode; a stop turns the
      // report into an abort of the load in progress.
      TImageIO* loader = io.get();
      io->OnProgress = [&cancel, loader](void*, int) {
        if (cancel.load(std::memory_order_relaxed)) loader->Aborting = true;
      };
    } catch (...) {
      io.reset();
    }
    for (;;) {
      int i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!(cancel.load() || next >= n || next < taken + ahead)) {
          ++waitingDecoders;
          tookOne.wait(lock, [&] { return cancel.load() || next >= n || next <= taken + ahead / 2; });
          --waitingDecoders;
        }
        while (next < n && fromCache[static_cast<size_t>(next)]) ++next;
        if (cancel.load() || next >= n) return;
        i = next++;
      }
      std::unique_ptr<TDImage> record;
      try {
        record = std::make_unique<TDImage>(i);
        if (!io) throw std::runtime_error("no loader");
        // With the plain loader a JPEG file needs only the rows the
        // thumbnail samples; another loader may read files in its own way.
        // The file is opened once: a JPEG file that needs the full path is
        // decoded again from the same bytes. The identity is taken before
        // the file is read, so that a change made while it is read makes
        // the deletion check refuse it.
        std::unique_ptr<TImFileBytes> bytes;
        if (!LoaderFactory && IsJpegName(FileNames[i])) {
          record->FileSize = FileSize(FileNames[i]);
          record->Identity = FileIdentityOf(FileNames[i]);
          try {
            bytes = std::make_unique<TImFileBytes>(FileNames[i]);
          } catch (const std::exception&) {
            // Left to the full path, which records the file as unreadable.
          }
        }
        if (!bytes) {
          FingerprintFile(*io, proc, FileNames[i], *record);
        } else if (!FingerprintJpeg(bytes->Data(), *record, cancel)) {
          const std::span<const uint8_t> data = bytes->Data();
          FingerprintFile(*io, proc, FileNames[i], *record, &data);
        }
        decoded.fetch_add(1, std::memory_order_relaxed);
        // A load cut short by a stop is no verdict on the file.
        if (!cancel.load()) StoreInCache(i, *record);
      } catch (...) {
        record.reset();
      }
      // The full-size image is not kept while the decoder waits for room.
      work.FreeImage();
      try {
        if (!record) record = unreadable(i);
      } catch (...) {
        // Not even an empty record could be made: the loop is told to stop
        // waiting for this file and raises the failure.
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        madeOne.notify_all();
        return;
      }
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex);
        records[static_cast<size_t>(i)] = std::move(record);
        wake = wanted == i;
      }
      if (wake) madeOne.notify_all();
    }
  };

  // Threads that cannot be started are done without; with none at all the
  // run fails as a whole.
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(decoder);
    } catch (const std::system_error&) {
      break;
    }
  }
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      cancel.store(true);
    }
    tookOne.notify_all();
    for (std::thread& t : pool)
      if (t.joinable()) t.join();
    DecodedFiles += decoded.load();
  };
  // A progress handler that raises ends the run as in the reference engine;
  // the decoders are stopped first.
  try {
    if (pool.empty() && toDecode > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                              "cannot start a decoder thread");
    for (int i = 0; i < n; ++i) {
      Progress(FingerprintText(FileNames[i], i, n), i + 1, n);
      if (TakeStopRequest()) {
        finish();
        return false;
      }
      std::unique_ptr<TDImage> record;
      bool wake;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!records[static_cast<size_t>(i)]) {
          wanted = i;
          madeOne.wait(lock, [&] { return failed || records[static_cast<size_t>(i)] != nullptr; });
          wanted = -1;
        }
        if (!records[static_cast<size_t>(i)]) throw std::bad_alloc();
        record = std::move(records[static_cast<size_t>(i)]);
        taken = i + 1;
        wake = waitingDecoders > 0 && next <= taken + ahead / 2;
      }
      if (wake) tookOne.notify_all();
      if (record->Unreadable) Unreadable.push_back(i);
      Images.push_back(std::move(record));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}
