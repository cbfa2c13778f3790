#pragma once
// TDFinder: turns a list of image files into groups of similar images.
//
// A run has two phases. Fingerprinting loads every file, records its
// dimensions and size and stretches it to a 64 x 64 thumbnail. Grouping then
// walks the records in index order: every record that is not yet in a group
// heads one, and each later record that is not yet in a group and whose
// thumbnail scores at least threshold / 100 against the head's joins it. The
// grouping is greedy and not transitive: with A~B and B~C but not A~C the
// result is the group A with B, and C alone.
//
// The two phases are separate steps (FingerprintFile, GroupRecords) so that
// another engine can produce the same records by other means and share the
// grouping rule; SimilarityPasses is the one comparison rule.
//
// Two engines (finder/ScanEngine.h) produce the records and groups: the
// reference engine does exactly the steps above, one file and one pair after
// the other; the fast engine decodes on all cores and compares gray
// thumbnails by their integer difference sums with lower bounds that rule
// out most pairs unseen. Both give the same records, groups, similarities,
// progress reports and stop behaviour.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "finder/DImage.h"
#include "finder/FingerprintCache.h"
#include "finder/StrictMatch.h"
#include "io/LoadLimits.h"

class TImageIO;
class TImageProc;
class TWorkerPool;

// Progress callback: sender (the finder), message text, position, maximum.
using TFindProgressEvent =
    std::function<void(void* sender, const std::string& text, int position, int maximum)>;

// Side of a thumbnail.
inline constexpr int kThumbnailSize = 64;

// Size of a file in bytes, following symbolic links; 0 when there is none.
int64_t FileSize(const std::string& fileName);

// The grouping rule: a pair counts as duplicates when threshold / 100 (real
// division) is not greater than the similarity.
inline bool SimilarityPasses(double similarity, int threshold) {
  return !(static_cast<double>(threshold) / 100.0 > similarity);
}

enum class TFinderEngine { Reference, Fast };

class TDFinder {
 public:
  TDFinder() = default;
  virtual ~TDFinder() = default;
  TDFinder(const TDFinder&) = delete;
  TDFinder& operator=(const TDFinder&) = delete;

  // Runs both phases over fileNames with a threshold in percent. The outcome
  // is left in Images, FileNames and Unreadable. A run stopped through
  // StopRequested keeps what it had built: stopped while fingerprinting, it
  // groups the files read so far (Images then holds fewer records than
  // FileNames has names), and a stop during that grouping ends it.
  void FindDuplicates(const std::vector<std::string>& fileNames, int threshold);
  // Forgets the outcome and the figures of the last run.
  void Clear();

  // One record per file, in file-list order: Images[k]->Index == k.
  std::vector<std::unique_ptr<TDImage>> Images;
  // Copy of the file names of the last run.
  std::vector<std::string> FileNames;
  // Indices of the records whose file could not be opened or decoded, in
  // index order (with those too large to read, see TDImage::TooLarge).
  std::vector<int32_t> Unreadable;
  TFindProgressEvent OnFindProgress;
  // Set from outside (normally by the progress callback) to end a run at its
  // next stop point; clear at the start and the end of every run.
  bool StopRequested = false;
  // The last run was ended early by a stop request.
  bool Stopped = false;
  // Makes the loader that reads the files; a plain TImageIO when empty. The
  // fast engine makes one loader per thread, so the loaders it makes must
  // not share state that a load changes.
  std::function<std::unique_ptr<TImageIO>()> LoaderFactory;
  TFinderEngine Engine = TFinderEngine::Fast;
  // Threads of the fast engine; 0 uses every core.
  int Threads = 0;
  // The limits every loader of a run is given. All decoder threads share
  // its decode budget, so that the full-size pictures decoded at one time
  // together stay within it.
  TImLoadLimits Limits;
  // Standard: pairs by the gray threshold alone. Strict: also by the
  // structural check and in every orientation (see finder/StrictMatch.h).
  TMatchMode Match = TMatchMode::Standard;

  // The fingerprint cache the fingerprinting step reads and fills; none when
  // null. Used only with the plain loader (LoaderFactory empty), whose
  // records are the ones the cache holds.
  TFingerprintCache* Cache = nullptr;

  // Figures of the last run: seconds spent in each phase, the number of
  // pairs whose thumbnails were compared pixel by pixel, and how many
  // records were made by decoding the file and how many came from the cache.
  double FingerprintSeconds = 0.0;
  double CompareSeconds = 0.0;
  int64_t FullComparisons = 0;
  int64_t DecodedFiles = 0;
  int64_t CachedFiles = 0;

  // The similarity of two records' thumbnails as TImageProc::ComputeSimilarity
  // gives it for the thumbnails: the gray measure for two 64 x 64 colour
  // thumbnails, 0 for any other pair.
  static double RecordSimilarity(const TDImage& a, const TDImage& b);

  // Fingerprinting step: loads fileName through io into its target (the
  // bitmap proc also works on) and fills the record: dimensions as read, file
  // size, and the working image stretched to 64 x 64 with no filter, in the
  // pixel format the reader produced, kept as its format and gray values
  // (TDImage::SetThumbnail). A file that cannot be opened, raises an
  // error while it is read, leaves io's Aborting set or yields no picture (a
  // TIFF without pages, a GIF without frames) gets dimensions 0 x 0, an empty
  // thumbnail and Unreadable set (and TooLarge, when the decode budget
  // refused it), with the kind of failure in Failure (NoPicture when the
  // load succeeded without a picture). Size and identity are taken before the file is read. Never
  // throws for a bad file. With data the file's bytes are taken from there
  // instead of being read again, and the caller, who read them, has set the
  // record's size and identity before. The loader's share of the decode budget is
  // given back once the thumbnail is made.
  static void FingerprintFile(TImageIO& io, TImageProc& proc, const std::string& fileName,
                              TDImage& record, const std::span<const uint8_t>* data = nullptr);
  // The same with a loader and working image of its own.
  static void FingerprintFile(const std::string& fileName, TDImage& record);

 protected:
  friend class TReferenceEngine;
  friend class TFastEngine;
  // The reference engine's fingerprinting step: FingerprintFile for one file
  // after the other, with a progress call and stop point before each.
  // Returns false when a stop request ended it.
  bool FingerprintReference();
  // Grouping step over all of Images. Returns false when a stop request
  // ended it.
  virtual bool GroupRecords(int threshold);
  // The fast engine's grouping step: the same groups and similarities as
  // GroupRecords, the same progress calls and stop points.
  bool GroupRecordsFast(TWorkerPool& pool, int threshold);
  // The grouping step of the strict mode, pair by pair and in the fast
  // engine's way; the same groups, similarities and orientations.
  bool GroupRecordsStrict(int threshold);
  bool GroupRecordsStrictFast(TWorkerPool& pool, int threshold);
  // The fast engine's fingerprinting step: the records of FingerprintFile,
  // made on several threads ahead of the progress loop, which hands them
  // over in index order. Returns false when a stop request ended it.
  bool FingerprintFast(int threads);
  // Before the fingerprinting step, with a cache: takes every file's
  // identity and cache key (one lstat each) and makes the records of the
  // files the cache holds as they are now, in one read of the cache (a
  // refusal as too large only when this run's budget is no larger).
  void PrepareFromCache();
  // The record of file i made from the cache, or null when the file is to be
  // decoded. Each record is taken once.
  std::unique_ptr<TDImage> TakeCachedRecord(int i);
  // After file i was decoded: keeps its record under the key taken before
  // the read (a refusal for want of memory with the decode budget it was
  // met under). May be called from several threads.
  void StoreInCache(int i, const TDImage& record) const;
  // Ends what PrepareFromCache made.
  void ForgetCachePlan();
  // Progress texts of the two phases for position i (0-based) of n.
  static std::string FingerprintText(const std::string& fileName, int i, int n);
  static std::string CompareText(int i, int n);
  void Progress(const std::string& text, int position, int maximum);
  // Tests and clears StopRequested.
  bool TakeStopRequest();

 private:
  // Made by PrepareFromCache for the fingerprinting step: the records from
  // the cache, and the keys under which decoded records are stored (an
  // empty path when the file cannot be keyed).
  std::vector<std::unique_ptr<TDImage>> cachedRecords_;
  std::vector<TCacheKey> cacheKeys_;
};
