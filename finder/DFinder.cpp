#include "finder/DFinder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "finder/FingerprintCache.h"
#include "finder/ScanEngine.h"
#include "finder/WorkerPool.h"
#include "image/ImageProc.h"
#include "io/ImageIO.h"

int64_t FileSize(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Format(const char* format, const std::string& s, int a, int b) {
  const int len = std::snprintf(nullptr, 0, format, s.c_str(), a, b);
  std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, s.c_str(), a, b);
  return out;
}

std::string Format(const char* format, int a, int b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

std::string TDFinder::FingerprintText(const std::string& fileName, int i, int n) {
  return Format("Retreiving image information for: %s (%d / %d)", BaseName(fileName), i + 1, n);
}

std::string TDFinder::CompareText(int i, int n) { return Format("Comparing images... (%d / %d)", i + 1, n); }

void TDFinder::Progress(const std::string& text, int position, int maximum) {
  if (OnFindProgress) OnFindProgress(this, text, position, maximum);
}

bool TDFinder::TakeStopRequest() {
  if (!StopRequested) return false;
  StopRequested = false;
  return true;
}

void TDFinder::FingerprintFile(TImageIO& io, TImageProc& proc, const std::string& fileName,
                               TDImage& record, const std::span<const uint8_t>* data) {
  // Size and identity are taken before the file is read, so that a change
  // made while it is read makes the deletion check refuse it. Bytes handed
  // in were read by the caller, who took them before.
  if (!data) {
    record.FileSize = FileSize(fileName);
    record.Identity = FileIdentityOf(fileName);
  }
  TImBitmap* work = proc.Bitmap();
  // A reader that loads without error but delivers no picture must not leave
  // the previous file's picture behind for this record.
  if (work) work->FreeImage();
  bool failed = false;
  bool opened = true;
  // Only the rows the thumbnail's nearest-pixel stretch reads are needed:
  // the readers that decode row by row keep just those (full width), and
  // stretching them gives the bytes the whole picture would.
  io.SampledRows = kThumbnailSize;
  // The picture counts against the decode budget until it has been
  // stretched to the thumbnail.
  io.HoldBudget = true;
  try {
    io.Aborting = false;
    if (data) io.LoadFromMemory(*data, fileName);
    else io.LoadFromFile(fileName);
    failed = io.Aborting;
  } catch (const TImOpenError&) {
    failed = true;
    opened = false;
  } catch (...) {
    // A file that vanished, cannot be read or raises an error in its reader
    // costs only its own record, not the scan.
    failed = true;
  }
  if (failed || !work || work->Width() <= 0 || work->Height() <= 0) {
    // Nothing of the target or the parameters belongs to this file.
    record.Unreadable = true;
    record.TooLarge = io.LoadStatus() == TImLoadStatus::TooLarge;
    record.Failure = !opened ? TImLoadStatus::CannotOpen
                     : failed && io.LoadStatus() == TImLoadStatus::Ok ? TImLoadStatus::Corrupt
                                                                        : io.LoadStatus();
    record.NoPicture = !failed;
    record.Width = record.Height = 0;
    record.ClearThumbnail();
    if (work) work->FreeImage();
    io.ReleaseBudget();
    return;
  }
  record.Width = io.Params().Width;
  record.Height = io.Params().Height;
  try {
    proc.Resample(kThumbnailSize, kThumbnailSize, rfNone);
  } catch (...) {
    io.ReleaseBudget();
    throw;
  }
  io.ReleaseBudget();
  record.SetThumbnail(*work);
}

void TDFinder::FingerprintFile(const std::string& fileName, TDImage& record) {
  TImBitmap work;
  TImageIO io;
  io.SetAttachedBitmap(&work);
  TImageProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedBitmap(&work);
  FingerprintFile(io, proc, fileName, record);
}

double TDFinder::RecordSimilarity(const TDImage& a, const TDImage& b) {
  return a.IsColourThumbnail() && b.IsColourThumbnail() ? GraySimilarity(a.Print->Gray, b.Print->Gray) : 0.0;
}

void TDFinder::PrepareFromCache() {
  ForgetCachePlan();
  if (!Cache || LoaderFactory) return;
  const size_t n = FileNames.size();
  cacheKeys_.resize(n);
  std::vector<TFileIdentity> identities(n);
  for (size_t i = 0; i < n; ++i) {
    // The identity is taken with the key, before the file is read: should
    // the file change later, the deletion check refuses it.
    struct stat st {};
    const std::string& name = FileNames[i];
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) continue;
    identities[i] = FileIdentityFromStat(st);
    // A symbolic link is keyed by its target, which the decode reads.
    if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) CacheKeyFromStat(name, st, cacheKeys_[i]);
  }
  cachedRecords_.resize(n);
  const int64_t budget = Limits.Budget ? Limits.Budget->Limit() : 0;
  Cache->LookupMany(cacheKeys_, [&](size_t i, const TCachedPrint& value) {
    // A file refused as too large is refused again under the same budget or
    // a smaller one; a larger budget (or none) decodes it again.
    if (value.TooLargeFor > 0 && (budget <= 0 || budget > value.TooLargeFor)) return;
    auto record = std::make_unique<TDImage>(static_cast<int>(i));
    record->Identity = identities[i];
    record->FileSize = cacheKeys_[i].Size;
    record->Width = value.Width;
    record->Height = value.Height;
    record->Unreadable = value.Unreadable;
    record->TooLarge = value.TooLargeFor > 0;
    // The reason the file gave no picture when it was read.
    record->NoPicture = value.Unreadable && value.Reason == 1;
    if (value.Unreadable && value.Reason >= 2 &&
        value.Reason - 2 <= static_cast<int>(TImLoadStatus::CannotOpen))
      record->Failure = static_cast<TImLoadStatus>(value.Reason - 2);
    if (value.Unreadable) record->ClearThumbnail();
    else record->SetThumbnail(static_cast<TImPixelFormat>(value.Format), value.HasGray ? value.Gray : nullptr);
    cachedRecords_[i] = std::move(record);
  });
}

std::unique_ptr<TDImage> TDFinder::TakeCachedRecord(int i) {
  const auto k = static_cast<size_t>(i);
  return k < cachedRecords_.size() ? std::move(cachedRecords_[k]) : nullptr;
}

void TDFinder::ForgetCachePlan() {
  std::vector<std::unique_ptr<TDImage>>().swap(cachedRecords_);
  std::vector<TCacheKey>().swap(cacheKeys_);
}

void TDFinder::StoreInCache(int i, const TDImage& record) const {
  const auto k = static_cast<size_t>(i);
  if (!Cache || k >= cacheKeys_.size() || cacheKeys_[k].Path.empty()) return;
  TCachedPrint value;
  if (record.TooLarge) {
    // "Too large to read" says how much memory this scan allowed, not what
    // the file holds: it is kept with the budget, so that a scan with a
    // larger one decodes the file again.
    if (!Limits.Budget) return;
    value.TooLargeFor = Limits.Budget->Limit();
  }
  value.Width = record.Width;
  value.Height = record.Height;
  value.Unreadable = record.Unreadable;
  if (record.Unreadable)
    value.Reason = record.NoPicture ? 1
                   : record.Failure != TImLoadStatus::Ok ? static_cast<uint8_t>(2 + static_cast<int>(record.Failure))
                                                         : 0;
  value.Format = static_cast<uint8_t>(record.ThumbFormat);
  value.HasGray = record.Print != nullptr;
  if (record.Print) std::copy_n(record.Print->Gray, kGrayPixels, value.Gray);
  Cache->Store(cacheKeys_[k], value);
}

void TDFinder::Clear() {
  StopRequested = false;
  Stopped = false;
  FingerprintSeconds = CompareSeconds = 0.0;
  FullComparisons = 0;
  DecodedFiles = CachedFiles = 0;
  Images.clear();
  FileNames.clear();
  Unreadable.clear();
}

void TDFinder::FindDuplicates(const std::vector<std::string>& fileNames, int threshold) {
  Clear();
  // A single file is read too: it may be unreadable, and it is scanned.
  if (fileNames.empty()) return;
  FileNames = fileNames;

  const auto start = std::chrono::steady_clock::now();
  auto secondsSince = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };

  // A run stopped while fingerprinting still groups the files it read, so
  // that what was found so far can be shown; a second stop ends that too.
  const std::unique_ptr<TScanEngine> engine = MakeScanEngine(Engine, Threads);
  PrepareFromCache();
  bool complete;
  try {
    complete = engine->Fingerprint(*this);
  } catch (...) {
    ForgetCachePlan();
    throw;
  }
  ForgetCachePlan();
  if (Cache) Cache->Flush();
  FingerprintSeconds = secondsSince(start);
  const auto compareStart = std::chrono::steady_clock::now();
  Stopped = !engine->Group(*this, threshold) || !complete;
  CompareSeconds = secondsSince(compareStart);
  StopRequested = false;
}

bool TDFinder::FingerprintReference() {
  const int n = static_cast<int>(FileNames.size());
  // The working image: one full-size image at a time, loaded and stretched
  // in place. No undo copies are taken.
  TImBitmap work;
  std::unique_ptr<TImageIO> io = LoaderFactory ? LoaderFactory() : std::make_unique<TImageIO>();
  io->Limits = Limits;
  io->SetAttachedBitmap(&work);
  TImageProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedBitmap(&work);

  for (int i = 0; i < n; ++i) {
    Progress(FingerprintText(FileNames[i], i, n), i + 1, n);
    if (TakeStopRequest()) return false;
    std::unique_ptr<TDImage> record = TakeCachedRecord(i);
    if (record) {
      ++CachedFiles;
    } else {
      record = std::make_unique<TDImage>(i);
      FingerprintFile(*io, proc, FileNames[i], *record);
      ++DecodedFiles;
      StoreInCache(i, *record);
    }
    if (record->Unreadable) Unreadable.push_back(i);
    Images.push_back(std::move(record));
  }
  return true;
}

bool TDFinder::GroupRecords(int threshold) {
  const int n = static_cast<int>(Images.size());
  // Records already in a group, searched linearly.
  std::vector<int32_t> matched;
  auto isMatched = [&](int k) { return std::find(matched.begin(), matched.end(), k) != matched.end(); };
  for (int i = 0; i < n; ++i) {
    Progress(CompareText(i, n), i + 1, n);
    if (isMatched(i)) continue;
    TDImage& head = *Images[i];
    const bool headReadable = !head.Unreadable;
    for (int j = i + 1; j < n; ++j) {
      if (TakeStopRequest()) return false;
      if (!headReadable || isMatched(j)) continue;
      TDImage& other = *Images[j];
      if (other.Unreadable) continue;
      const double s = RecordSimilarity(head, other);
      ++FullComparisons;
      if (SimilarityPasses(s, threshold)) {
        head.AddDuplicate(j);
        other.Similarity = s;
        matched.push_back(j);
      }
    }
  }
  return true;
}
