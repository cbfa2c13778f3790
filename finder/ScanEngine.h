#pragma once
// The engines that make a finder's records and groups. Both give the same
// records, groups, similarities, progress reports and stop behaviour; they
// differ in how they spend the machine:
//  - the reference engine reads one file and compares one pair after the
//    other, on the calling thread, pixel by pixel;
//  - the fast engine decodes on several threads ahead of the progress loop
//    and compares gray thumbnails by integer sums with lower bounds, its
//    rows split over a pool of worker threads that the engine owns for its
//    lifetime.
// Neither lets an exception end the program from another thread: a file
// whose decode fails in any way becomes an unreadable record.

#include <memory>

#include "finder/DFinder.h"

class TScanEngine {
 public:
  virtual ~TScanEngine() = default;
  // Makes finder.Images from finder.FileNames, in index order, reporting
  // progress through the finder. False when a stop request ended it (the
  // records made so far stay).
  virtual bool Fingerprint(TDFinder& finder) = 0;
  // Groups finder.Images in the finder's match mode. False when a stop
  // request ended it.
  virtual bool Group(TDFinder& finder, int threshold) = 0;
};

// threads: decoder and worker threads of the fast engine; 0 uses every core.
std::unique_ptr<TScanEngine> MakeScanEngine(TFinderEngine kind, int threads);
