// The grouping step of the strict mode, in both engines.
//
// Both walk the rows as the standard grouping does (progress call per row,
// stop point at the top of the row's first inner step, greedy in index
// order, no chaining) and decide every pair with StrictPairMatches, trying
// the orientations in order. The reference engine asks it for every pair and
// orientation. The fast engine first rules out what cannot match:
//  - the gray total is the same in every orientation, so a difference of
//    totals that fails the gray threshold leaves only the stricter
//    structural limit;
//  - the correlation of two shapes is bounded by the correlation of their
//    4 x 4 and 8 x 8 block means plus the product of what those leave out,
//    which costs 16 and 64 products instead of 256; the 4 x 4 bound is
//    taken on 16-bit integers for all eight orientations at once, the 8 x 8
//    one on 16-bit integers for each orientation that bound leaves
//    (StrictCoarseMasks, StrictMidMayReach);
// then computes the correlation of what is left and hands the pairs that
// reach the structural limit to StrictPairMatches in index and orientation
// order. The bounds and correlations of a block of rows are computed
// together, the other records split over the worker threads, before the
// rows are walked: what they find does not depend on the records matched
// meanwhile, which the walk passes over as the reference does.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "finder/DFinder.h"
#include "finder/StrictMatch.h"
#include "finder/WorkerPool.h"

namespace {

constexpr int kChunk = 256;
// Heads whose rows are computed together, reading the other records' keys
// once for all of them and waking the worker threads once.
constexpr size_t kBlockHeads = 16;

// The eight turned prints of one head. The shapes are turned at once; the
// gray values, needed only for the few pairs whose shapes correlate, when
// first asked for.
struct THeadTurns {
  std::array<TStrictPrint, kOrientationCount> Turn;
  std::array<TStrictMidKey, kOrientationCount> Mid;
  const TStrictPrint* Head = nullptr;
  uint8_t GrayReady = 0;
  void Make(const TStrictPrint& head) {
    Head = &head;
    GrayReady = 0;
    for (size_t o = 0; o < kOrientationCount; ++o) {
      OrientStrictShape(head, static_cast<int>(o), Turn[o]);
      MakeStrictMidKey(Turn[o], Mid[o]);
    }
  }
  const TStrictPrint& Full(int o) {
    if (!(GrayReady & (1u << o))) {
      OrientStrictGray(*Head, o, Turn[static_cast<size_t>(o)]);
      GrayReady = static_cast<uint8_t>(GrayReady | (1u << o));
    }
    return Turn[static_cast<size_t>(o)];
  }
};

}  // namespace

bool TDFinder::GroupRecordsStrict(int threshold) {
  const int n = static_cast<int>(Images.size());
  std::vector<TStrictPrint> prints(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    if (!Images[k]->Unreadable && Images[k]->Print) MakeStrictPrintFromGray(Images[k]->Print->Gray, prints[k]);
  std::vector<uint8_t> matched(static_cast<size_t>(n), 0);
  auto turns = std::make_unique<THeadTurns>();
  for (int i = 0; i < n; ++i) {
    Progress(CompareText(i, n), i + 1, n);
    if (matched[i]) continue;
    TDImage& head = *Images[i];
    if (prints[i].Valid) turns->Make(prints[i]);
    for (int j = i + 1; j < n; ++j) {
      if (TakeStopRequest()) return false;
      if (!prints[i].Valid || matched[j] || !prints[j].Valid) continue;
      ++FullComparisons;
      for (int o = 0; o < kOrientationCount; ++o) {
        double s = 0.0;
        if (!StrictPairMatches(turns->Full(o), prints[j], threshold, s)) continue;
        head.AddDuplicate(j);
        Images[j]->Similarity = s;
        Images[j]->Orientation = static_cast<uint8_t>(o);
        matched[j] = 1;
        break;
      }
    }
  }
  return true;
}

bool TDFinder::GroupRecordsStrictFast(TWorkerPool& pool, int threshold) {
  const int n = static_cast<int>(Images.size());
  std::vector<TStrictPrint> prints(static_cast<size_t>(n));
  pool.Run((n + kChunk - 1) / kChunk, [&](int task, int) {
    const int end = std::min(n, (task + 1) * kChunk);
    for (int k = task * kChunk; k < end; ++k)
      if (!Images[k]->Unreadable && Images[k]->Print) MakeStrictPrintFromGray(Images[k]->Print->Gray, prints[k]);
  });

  // The records still in play, in index order, with what the first test of
  // a pair reads of each (kept alongside, so that it is read in one stream)
  // and whether it has been matched; matched ones are dropped from time to
  // time.
  std::vector<int32_t> alive;
  for (int k = 0; k < n; ++k)
    if (prints[k].Valid) alive.push_back(k);
  std::vector<TStrictKey> aliveKeys(alive.size());
  std::vector<TStrictMidKey> aliveMids(alive.size());
  std::vector<uint8_t> aliveMatched(alive.size(), 0);
  pool.Run(static_cast<int>((alive.size() + kChunk - 1) / kChunk), [&](int task, int) {
    const size_t end = std::min(alive.size(), static_cast<size_t>(task + 1) * kChunk);
    for (size_t a = static_cast<size_t>(task) * kChunk; a < end; ++a) {
      MakeStrictKey(prints[alive[a]], aliveKeys[a]);
      MakeStrictMidKey(prints[alive[a]], aliveMids[a]);
    }
  });
  size_t aliveFrom = 0;  // alive[aliveFrom..] are the records after the current row
  size_t dead = 0;

  std::vector<uint8_t> matched(static_cast<size_t>(n), 0);
  int64_t full = 0;

  // The heads of a block and what the bounds leave of their pairs.
  struct THead {
    int Row;
    size_t Alive;  // its entry in alive
  };
  struct TReach {
    int Head;
    size_t Alive;
    uint8_t Bits;  // the orientations whose correlation reaches the limit
  };
  std::vector<THead> heads;
  std::vector<std::unique_ptr<THeadTurns>> turns;
  for (size_t b = 0; b < kBlockHeads; ++b) turns.push_back(std::make_unique<THeadTurns>());
  std::vector<TStrictHeadKeys> headKeys(kBlockHeads);
  std::vector<std::vector<TReach>> taskReach;
  std::vector<std::vector<std::pair<size_t, uint8_t>>> headReach(kBlockHeads);
  std::vector<std::pair<size_t, double>> hits;
  std::vector<uint8_t> hitTurns;

  for (int i = 0; i < n;) {
    // The block: the next rows that head comparisons unless an earlier one
    // of them matches them.
    heads.clear();
    for (int r = i, a = static_cast<int>(aliveFrom); r < n && heads.size() < kBlockHeads; ++r) {
      if (matched[r] || !prints[r].Valid) continue;
      while (alive[static_cast<size_t>(a)] < r) ++a;
      heads.push_back({r, static_cast<size_t>(a)});
    }
    const int lastRow = heads.size() == kBlockHeads ? heads.back().Row : n - 1;
    for (size_t b = 0; b < heads.size(); ++b) {
      const TStrictPrint& head = prints[heads[b].Row];
      turns[b]->Make(head);
      MakeStrictHeadKeys(head, threshold, headKeys[b]);
      headReach[b].clear();
    }
    if (!heads.empty()) {
      // Every head of the block against every record after it, the records
      // split over the worker threads. A chunk of keys is read once for all
      // the heads.
      const size_t from = heads.front().Alive + 1;
      const int tasks = static_cast<int>((alive.size() - from + kChunk - 1) / kChunk);
      if (taskReach.size() < static_cast<size_t>(tasks)) taskReach.resize(static_cast<size_t>(tasks));
      pool.Run(tasks, [&](int task, int) {
        const size_t begin = from + static_cast<size_t>(task) * kChunk;
        const size_t end = std::min(alive.size(), begin + kChunk);
        std::vector<TReach>& out = taskReach[static_cast<size_t>(task)];
        out.clear();
        uint8_t masks[kChunk];
        for (size_t b = 0; b < heads.size(); ++b) {
          const size_t start = std::max(begin, heads[b].Alive + 1);
          if (start >= end) break;  // the later heads lie further on
          const TStrictHeadKeys& keys = headKeys[b];
          // The coarse bound for all eight orientations at once, then for
          // each orientation it leaves: the 8 x 8 bound on the integer keys,
          // the bounds of StrictShapeMayReach and the correlation itself.
          StrictCoarseMasks(keys, aliveKeys.data() + start, aliveMatched.data() + start, static_cast<int>(end - start),
                            masks);
          for (size_t a = start; a < end; ++a) {
            const uint8_t coarse = masks[a - start];
            if (!coarse) continue;
            // The total difference is a lower bound of the difference sum
            // in every orientation.
            const int64_t totalGap = std::abs(static_cast<int64_t>(keys.Total) - aliveKeys[a].Total);
            const float limit = totalGap < keys.FailMin ? kStructureWithGray : kStructureAlone;
            const TStrictPrint& other = prints[alive[a]];
            uint8_t bits = 0;
            for (int o = 0; o < kOrientationCount; ++o) {
              if (!(coarse & (1u << o))) continue;
              const TStrictPrint& turned = turns[b]->Turn[static_cast<size_t>(o)];
              if (!turned.Flat && !StrictMidMayReach(turns[b]->Mid[static_cast<size_t>(o)], aliveMids[a], limit)) continue;
              if (!StrictShapeMayReach(turned, other, limit)) continue;
              if (!turned.Flat && !(ShapeCorrelation(turned, other) >= limit)) continue;
              bits = static_cast<uint8_t>(bits | (1u << o));
            }
            if (bits) out.push_back({static_cast<int>(b), a, bits});
          }
        }
      });
      for (int task = 0; task < tasks; ++task)
        for (const TReach& r : taskReach[static_cast<size_t>(task)])
          headReach[static_cast<size_t>(r.Head)].emplace_back(r.Alive, r.Bits);
    }

    // The rows of the block in order, as the reference walks them; a record
    // matched by an earlier row is passed over.
    size_t b = 0;
    for (; i <= lastRow; ++i) {
      Progress(CompareText(i, n), i + 1, n);
      if (matched[i]) continue;
      if (i + 1 < n && TakeStopRequest()) {
        FullComparisons += full;
        return false;
      }
      while (aliveFrom < alive.size() && alive[aliveFrom] <= i) ++aliveFrom;
      if (!prints[i].Valid) continue;
      while (heads[b].Row < i) ++b;
      hits.clear();
      hitTurns.clear();
      for (const auto& [a, bits] : headReach[b]) {
        if (aliveMatched[a]) continue;
        ++full;
        for (int o = 0; o < kOrientationCount; ++o) {
          if (!(bits & (1u << o))) continue;
          double s = 0.0;
          if (!StrictPairMatches(turns[b]->Full(o), prints[alive[a]], threshold, s)) continue;
          hits.emplace_back(a, s);
          hitTurns.push_back(static_cast<uint8_t>(o));
          break;
        }
      }
      for (size_t h = 0; h < hits.size(); ++h) {
        const auto [a, s] = hits[h];
        const int j = alive[a];
        Images[i]->AddDuplicate(j);
        Images[j]->Similarity = s;
        Images[j]->Orientation = hitTurns[h];
        matched[j] = 1;
        aliveMatched[a] = 1;
        ++dead;
      }
    }
    if (dead > 64 && dead * 4 > alive.size() - aliveFrom) {
      // Keep the records after the block that are still unmatched.
      size_t kept = 0;
      for (size_t a = aliveFrom; a < alive.size(); ++a) {
        if (aliveMatched[a]) continue;
        alive[kept] = alive[a];
        aliveKeys[kept] = aliveKeys[a];
        aliveMids[kept] = aliveMids[a];
        aliveMatched[kept] = 0;
        ++kept;
      }
      alive.resize(kept);
      aliveKeys.resize(kept);
      aliveMids.resize(kept);
      aliveMatched.resize(kept);
      aliveFrom = 0;
      dead = 0;
    }
  }
  FullComparisons += full;
  return true;
}
