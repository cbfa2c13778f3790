/*
 * Picks one of two scan engines and passes each step to the finder. The reference engine calls the
 * finder's single-threaded fingerprint and grouping methods; the fast engine calls the threaded
 * ones with its thread count and a worker pool it keeps. Each engine chooses strict or standard
 * grouping from finder.Match at every Group call.
 */
#include "finder/ScanEngine.h"

#include "finder/WorkerPool.h"

class TReferenceEngine final : public TScanEngine {
 public:
  bool Fingerprint(TDFinder& finder) override { return finder.FingerprintReference(); }
  bool Group(TDFinder& finder, int threshold) override {
    return finder.Match == TMatchMode::Strict ? finder.GroupRecordsStrict(threshold) : finder.GroupRecords(threshold);
  }
};

class TFastEngine final : public TScanEngine {
 public:
  explicit TFastEngine(int threads) : threads_(threads) {}
  bool Fingerprint(TDFinder& finder) override { return finder.FingerprintFast(threads_); }
  bool Group(TDFinder& finder, int threshold) override {
    // Started when first needed: a run that has nothing to compare starts no threads.
    if (!pool_) pool_ = std::make_unique<TWorkerPool>(threads_);
    return finder.Match == TMatchMode::Strict ? finder.GroupRecordsStrictFast(*pool_, threshold)
                                              : finder.GroupRecordsFast(*pool_, threshold);
  }

 private:
  // Passed unchanged both to FingerprintFast and to the pool's constructor.
  int threads_;
  std::unique_ptr<TWorkerPool> pool_;
};

std::unique_ptr<TScanEngine> MakeScanEngine(TFinderEngine kind, int threads) {
  if (kind == TFinderEngine::Fast) return std::make_unique<TFastEngine>(threads);
  return std::make_unique<TReferenceEngine>();
}
