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
//    which costs 16 and 64 products instead of 256;
// then computes the correlation of what is left, splitting the row over the
// worker threads, and hands the pairs that reach the structural limit to
// StrictPairMatches in index and orientation order.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "finder/DFinder.h"
#include "finder/StrictMatch.h"
#include "finder/WorkerPool.h"

namespace {

constexpr int kChunk = 256;

// Four floats that the compiler handles as one vector.
typedef float TFloat4 __attribute__((vector_size(16)));
typedef int TInt4 __attribute__((vector_size(16)));

struct TShapeKey {
  float Coarse[16];  // the 4 x 4 block means of the shape
  float Rest;        // TStrictPrint::CoarseRest
  uint32_t Total;    // gray total
  bool Flat;
};

// The eight turned prints of one head. The shapes are turned at once; the
// gray values, needed only for the few pairs whose shapes correlate, when
// first asked for.
struct THeadTurns {
  std::array<TStrictPrint, kOrientationCount> Turn;
  const TStrictPrint* Head = nullptr;
  uint8_t GrayReady = 0;
  void Make(const TStrictPrint& head) {
    Head = &head;
    GrayReady = 0;
    for (int o = 0; o < kOrientationCount; ++o) OrientStrictShape(head, o, Turn[static_cast<size_t>(o)]);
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
  const TThresholdBand band = TThresholdBand::For(threshold);
  std::vector<TStrictPrint> prints(static_cast<size_t>(n));
  pool.Run((n + kChunk - 1) / kChunk, [&](int task, int) {
    const int end = std::min(n, (task + 1) * kChunk);
    for (int k = task * kChunk; k < end; ++k)
      if (!Images[k]->Unreadable && Images[k]->Print) MakeStrictPrintFromGray(Images[k]->Print->Gray, prints[k]);
  });

  // What the first tests of a pair read, kept together and small.
  std::vector<TShapeKey> keys(static_cast<size_t>(n));
  pool.Run((n + kChunk - 1) / kChunk, [&](int task, int) {
    const int end = std::min(n, (task + 1) * kChunk);
    for (int k = task * kChunk; k < end; ++k) {
      const TStrictPrint& p = prints[k];
      TShapeKey& key = keys[static_cast<size_t>(k)];
      std::copy_n(p.Coarse, 16, key.Coarse);
      key.Rest = p.CoarseRest;
      key.Total = p.Sums.Total;
      key.Flat = p.Flat;
    }
  });

  // The records still in play, in index order; matched ones are dropped from
  // time to time.
  std::vector<int32_t> alive;
  for (int k = 0; k < n; ++k)
    if (prints[k].Valid) alive.push_back(k);
  size_t aliveFrom = 0;  // alive[aliveFrom..] are the records after the current row
  size_t dead = 0;

  std::vector<uint8_t> matched(static_cast<size_t>(n), 0);
  // Per window entry: a bit for each orientation whose correlation reaches
  // the structural limit that could still admit the pair.
  std::vector<uint8_t> reach;
  std::atomic<int64_t> fullComparisons{0};
  auto turns = std::make_unique<THeadTurns>();
  std::vector<std::pair<int32_t, double>> hits;
  std::vector<uint8_t> hitTurns;

  for (int i = 0; i < n; ++i) {
    Progress(CompareText(i, n), i + 1, n);
    if (matched[i]) continue;
    if (i + 1 < n && TakeStopRequest()) {
      FullComparisons += fullComparisons.load();
      return false;
    }
    while (aliveFrom < alive.size() && alive[aliveFrom] <= i) ++aliveFrom;
    if (!prints[i].Valid) continue;
    const TStrictPrint& headPrint = prints[i];
    const TShapeKey& headKey = keys[static_cast<size_t>(i)];
    turns->Make(headPrint);
    // The head's 4 x 4 block means in every orientation, orientation
    // innermost, so that one other print meets all eight in one pass.
    TFloat4 coarseTurns[16][2];
    for (int o = 0; o < kOrientationCount; ++o)
      for (int k = 0; k < 16; ++k) coarseTurns[k][o / 4][o % 4] = turns->Turn[static_cast<size_t>(o)].Coarse[k];
    const int count = static_cast<int>(alive.size() - aliveFrom);
    reach.assign(static_cast<size_t>(count), 0);
    pool.Run((count + kChunk - 1) / kChunk, [&](int task, int) {
      const int end = std::min(count, (task + 1) * kChunk);
      for (int p = task * kChunk; p < end; ++p) {
        const int j = alive[aliveFrom + static_cast<size_t>(p)];
        if (matched[j]) continue;
        const TShapeKey& key = keys[static_cast<size_t>(j)];
        const int64_t totalGap = std::abs(static_cast<int64_t>(headKey.Total) - key.Total);
        // The total difference is a lower bound of the difference sum in
        // every orientation.
        const float limit = totalGap < band.FailMin ? kStructureWithGray : kStructureAlone;
        const bool shaped = !headKey.Flat && !key.Flat;
        // The coarse bound of StrictShapeMayReach for all eight orientations
        // at once (orientations 0-3 in lo, 4-7 in hi), with a wider margin:
        // it only spares that call.
        TFloat4 lo = {}, hi = {};
        if (shaped) {
          // Two sums per half, so that the additions do not wait on each other.
          TFloat4 lo1 = {}, hi1 = {};
          for (int k = 0; k < 16; k += 2) {
            const float c0 = key.Coarse[k], c1 = key.Coarse[k + 1];
            lo += coarseTurns[k][0] * c0;
            hi += coarseTurns[k][1] * c0;
            lo1 += coarseTurns[k + 1][0] * c1;
            hi1 += coarseTurns[k + 1][1] * c1;
          }
          lo += lo1;
          hi += hi1;
        } else if (!(headKey.Flat && key.Flat)) {
          continue;  // a blank picture never matches one with shape
        }
        const float rest = headKey.Rest * key.Rest + 2e-3f - limit;
        if (shaped) {
          const TInt4 pass = (lo * 16.0f + rest >= 0.0f) | (hi * 16.0f + rest >= 0.0f);
          if (!(pass[0] | pass[1] | pass[2] | pass[3])) continue;
        }
        const float coarse[kOrientationCount] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
        const TStrictPrint& other = prints[j];
        uint8_t bits = 0;
        for (int o = 0; o < kOrientationCount; ++o) {
          if (shaped && 16.0f * coarse[o] + rest < 0.0f) continue;
          const TStrictPrint& turned = turns->Turn[static_cast<size_t>(o)];
          if (!StrictShapeMayReach(turned, other, limit)) continue;
          if (!turned.Flat && !(ShapeCorrelation(turned, other) >= limit)) continue;
          bits = static_cast<uint8_t>(bits | (1u << o));
        }
        reach[static_cast<size_t>(p)] = bits;
      }
    });
    hits.clear();
    hitTurns.clear();
    int64_t full = 0;
    for (int p = 0; p < count; ++p) {
      const uint8_t bits = reach[static_cast<size_t>(p)];
      if (!bits) continue;
      const int j = alive[aliveFrom + static_cast<size_t>(p)];
      ++full;
      for (int o = 0; o < kOrientationCount; ++o) {
        if (!(bits & (1u << o))) continue;
        double s = 0.0;
        if (!StrictPairMatches(turns->Full(o), prints[j], threshold, s)) continue;
        hits.emplace_back(j, s);
        hitTurns.push_back(static_cast<uint8_t>(o));
        break;
      }
    }
    fullComparisons.fetch_add(full, std::memory_order_relaxed);
    for (size_t h = 0; h < hits.size(); ++h) {
      const auto [j, s] = hits[h];
      Images[i]->AddDuplicate(j);
      Images[j]->Similarity = s;
      Images[j]->Orientation = hitTurns[h];
      matched[j] = 1;
      ++dead;
    }
    if (dead > 64 && dead * 4 > alive.size() - aliveFrom) {
      std::erase_if(alive, [&](int32_t k) { return k <= i || matched[k] != 0; });
      aliveFrom = 0;
      dead = 0;
    }
  }
  FullComparisons += fullComparisons.load();
  return true;
}
