#include "finder/StrictMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "finder/DFinder.h"
#include "image/ImBitmap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARVELLE_X86 1
#endif

const char* MatchModeName(TMatchMode mode) { return mode == TMatchMode::Strict ? "strict" : "standard"; }

bool FindMatchMode(const char* name, TMatchMode& mode) {
  if (std::strcmp(name, "standard") == 0) mode = TMatchMode::Standard;
  else if (std::strcmp(name, "strict") == 0) mode = TMatchMode::Strict;
  else return false;
  return true;
}

const char* OrientationText(uint8_t orientation) {
  static const char* const kTexts[kOrientationCount] = {
      "",         "rotated 90°",           "rotated 180°",           "rotated 270°",
      "mirrored", "mirrored, rotated 90°", "mirrored, rotated 180°", "mirrored, rotated 270°"};
  return orientation < kOrientationCount ? kTexts[orientation] : "";
}

namespace {

inline uint8_t GrayOfBgr(const uint8_t* p) { return static_cast<uint8_t>((21 * p[2] + 71 * p[1] + 8 * p[0]) / 100); }

// Where pixel (x, y) of a side x side picture turned by `orientation` comes
// from in the picture as it was.
inline void SourceOf(int orientation, int side, int x, int y, int& sx, int& sy) {
  const int m = side - 1;
  switch (orientation) {
    case orRotated90: sx = y; sy = m - x; return;
    case orRotated180: sx = m - x; sy = m - y; return;
    case orRotated270: sx = m - y; sy = x; return;
    case orMirrored: sx = m - x; sy = y; return;
    case orMirroredRotated90: sx = m - y; sy = m - x; return;
    case orMirroredRotated180: sx = x; sy = m - y; return;
    case orMirroredRotated270: sx = y; sy = x; return;
    default: sx = x; sy = y; return;
  }
}

template <typename T>
void Orient(const T* in, int side, int orientation, T* out) {
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      int sx, sy;
      SourceOf(orientation, side, x, y, sx, sy);
      out[y * side + x] = in[sy * side + sx];
    }
}

// Means of `shape` over blocks of `cell` x `cell` values into means
// (row-major), and the length of shape minus those means, rounded up so that
// the bounds built on it never fall below the exact value.
float BlockMeans(const float* shape, int cell, float* means) {
  const int side = kShapeSide / cell;
  double rest = 0.0;
  for (int by = 0; by < side; ++by)
    for (int bx = 0; bx < side; ++bx) {
      double sum = 0.0;
      for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x) sum += shape[(by * cell + y) * kShapeSide + bx * cell + x];
      const double mean = sum / (cell * cell);
      means[by * side + bx] = static_cast<float>(mean);
      for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x) {
          const double d = shape[(by * cell + y) * kShapeSide + bx * cell + x] - static_cast<double>(means[by * side + bx]);
          rest += d * d;
        }
    }
  return static_cast<float>(std::sqrt(rest) * (1.0 + 1e-6) + 1e-7);
}

}  // namespace

bool MakeStrictGray(TImBitmap& bitmap, uint8_t* gray) {
  if (bitmap.Width() != kGraySide || bitmap.Height() != kGraySide) return false;
  const TImPixelFormat format = bitmap.PixelFormat();
  if (format != im24bgr && format != im1bit && format != im8gray && format != im8pal) return false;
  const TImRGB* palette = bitmap.Palette();
  const int paletteCount = bitmap.PaletteCount();
  uint8_t out[kGrayPixels];
  for (int y = 0; y < kGraySide; ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    if (!row) return false;
    uint8_t* g = out + y * kGraySide;
    switch (format) {
      case im24bgr:
        for (int x = 0; x < kGraySide; ++x) g[x] = GrayOfBgr(row + 3 * x);
        break;
      case im1bit:
        for (int x = 0; x < kGraySide; ++x) g[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        break;
      case im8gray: std::memcpy(g, row, kGraySide); break;
      default:
        for (int x = 0; x < kGraySide; ++x) {
          const int i = row[x];
          if (palette && i < paletteCount) {
            const uint8_t bgr[3] = {palette[i].B, palette[i].G, palette[i].R};
            g[x] = GrayOfBgr(bgr);
          } else {
            g[x] = 0;
          }
        }
        break;
    }
  }
  std::memcpy(gray, out, sizeof out);
  return true;
}

void MakeStrictPrintFromGray(const uint8_t* gray, TStrictPrint& print) {
  print.Valid = true;
  std::memcpy(print.Gray, gray, kGrayPixels);
  MakeGrayPrint(print.Gray, print.Sums);
  constexpr int kCell = kGraySide / kShapeSide;
  double means[kShapeCells];
  double total = 0.0;
  for (int by = 0; by < kShapeSide; ++by)
    for (int bx = 0; bx < kShapeSide; ++bx) {
      int sum = 0;
      for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x) sum += gray[(by * kCell + y) * kGraySide + bx * kCell + x];
      means[by * kShapeSide + bx] = sum / static_cast<double>(kCell * kCell);
      total += sum;
    }
  const double mean = total / kGrayPixels;
  double squares = 0.0;
  for (double& m : means) {
    m -= mean;
    squares += m * m;
  }
  print.Flat = std::sqrt(squares / kShapeCells) < kFlatSpread;
  if (print.Flat) {
    std::memset(print.Shape, 0, sizeof print.Shape);
  } else {
    const double scale = 1.0 / std::sqrt(squares);
    for (int k = 0; k < kShapeCells; ++k) print.Shape[k] = static_cast<float>(means[k] * scale);
  }
  print.MidRest = BlockMeans(print.Shape, 2, print.Mid);
  print.CoarseRest = BlockMeans(print.Shape, 4, print.Coarse);
}

void MakeStrictPrint(TImBitmap& bitmap, TStrictPrint& print) {
  uint8_t gray[kGrayPixels];
  if (!MakeStrictGray(bitmap, gray)) {
    print = TStrictPrint{};
    return;
  }
  MakeStrictPrintFromGray(gray, print);
}

void OrientStrictPrint(const TStrictPrint& print, int orientation, TStrictPrint& out) {
  OrientStrictShape(print, orientation, out);
  OrientStrictGray(print, orientation, out);
}

void OrientStrictGray(const TStrictPrint& print, int orientation, TStrictPrint& out) {
  Orient(print.Gray, kGraySide, orientation, out.Gray);
  MakeGrayPrint(out.Gray, out.Sums);
}

void OrientStrictShape(const TStrictPrint& print, int orientation, TStrictPrint& out) {
  // Every part is moved, not computed again, so that a turned print holds
  // exactly the values of the print it comes from.
  out.Valid = print.Valid;
  out.Flat = print.Flat;
  Orient(print.Shape, kShapeSide, orientation, out.Shape);
  Orient(print.Mid, kShapeSide / 2, orientation, out.Mid);
  Orient(print.Coarse, kShapeSide / 4, orientation, out.Coarse);
  out.MidRest = print.MidRest;
  out.CoarseRest = print.CoarseRest;
}

float ShapeCorrelation(const TStrictPrint& a, const TStrictPrint& b) {
  // Eight partial sums, added in a fixed order.
  float lanes[8] = {};
  for (int k = 0; k < kShapeCells; k += 8)
    for (int l = 0; l < 8; ++l) lanes[l] += a.Shape[k + l] * b.Shape[k + l];
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

namespace {

// The measure step by step as written: it starts at 1, and each quotient is
// added in extended precision and stored back as a double.
double GraySimilarityStepwise(const uint8_t* a, const uint8_t* b) {
  double acc = 1.0;
  for (int k = 0; k < kGrayPixels; ++k) {
    const int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    acc = static_cast<double>(static_cast<long double>(acc) + static_cast<long double>(d) / 255.0L);
  }
  return 1.0 - acc / kGrayPixels;
}

// The same accumulation in integers, for a long double of 64 significant
// bits (x87) rounding to nearest. While the sum stays in [2^e, 2^(e+1)),
// it is a whole number A of units u = 2^(e-52), and one step is
//   A' = RN53(RN64(A u + q)),  q = RN64(d / 255).
// A u lies on the grid of the first rounding (u / 2048), so that rounding
// gives A u + t with t = q rounded to that grid, whatever A is; t = m u + f
// u / 2048. The second rounding then adds m and one more unit when f > 1024,
// and when f = 1024 (a tie) the one that makes the result even. Both
// roundings are on these grids only while the result stays below 2^(e+1);
// the few steps that may reach it are taken as written. The sum never
// exceeds 4097 < 2^13, so e < 13.
constexpr int kSpans = 13;

struct TGraySteps {
  // (m << 2) | c for each span e and difference d: c is 0 (round down),
  // 1 (round up) or 2 (a tie).
  uint64_t Step[kSpans][256];
  TGraySteps() {
    for (int e = 0; e < kSpans; ++e)
      for (int d = 0; d < 256; ++d) {
        const long double q = static_cast<long double>(d) / 255.0L;
        const auto t = static_cast<uint64_t>(std::nearbyintl(std::ldexp(q, 63 - e)));
        const uint64_t m = t >> 11, f = t & 2047;
        Step[e][d] = (m << 2) | (f < 1024 ? 0u : f > 1024 ? 1u : 2u);
      }
  }
};

double GraySimilarityInUnits(const uint8_t* a, const uint8_t* b) {
  static const TGraySteps steps;
  constexpr uint64_t kTop = uint64_t(1) << 53;
  int e = 0;
  uint64_t units = uint64_t(1) << 52;  // 1.0
  const uint64_t* step = steps.Step[0];
  for (int k = 0; k < kGrayPixels; ++k) {
    const int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    const uint64_t s = step[d];
    const uint64_t base = units + (s >> 2);
    if (base + 1 < kTop) {
      const uint64_t c = s & 3;
      units = base + ((c & 1) | ((c >> 1) & base & 1));
    } else {
      const double acc = std::ldexp(static_cast<double>(units), e - 52);
      const double next = static_cast<double>(static_cast<long double>(acc) + static_cast<long double>(d) / 255.0L);
      e = std::ilogb(next);
      units = static_cast<uint64_t>(std::ldexp(next, 52 - e));
      step = steps.Step[e];
    }
  }
  return 1.0 - std::ldexp(static_cast<double>(units), e - 52) / kGrayPixels;
}

}  // namespace

double GraySimilarity(const uint8_t* a, const uint8_t* b) {
  // The stepwise form costs a dependent x87 store and load per pixel; the
  // integer form gives the same bits about four times faster.
  if constexpr (std::numeric_limits<long double>::digits == 64 && std::numeric_limits<double>::digits == 53)
    return GraySimilarityInUnits(a, b);
  else
    return GraySimilarityStepwise(a, b);
}

bool StrictShapeMayReach(const TStrictPrint& head, const TStrictPrint& other, float structureLimit) {
  if (!head.Valid || !other.Valid) return false;
  if (head.Flat || other.Flat) return head.Flat && other.Flat && structureLimit <= kStructureWithGray;
  // For blocks B of n values with means a_B, b_B:
  //   a . b = n sum_B a_B b_B + (a - a_B) . (b - b_B) <= n sum_B a_B b_B + |a - a_B| |b - b_B|.
  // The float sums stray from the exact ones by far less than the margin.
  constexpr float kMargin = 1e-3f;
  float coarse = 0.0f;
  for (int k = 0; k < 16; ++k) coarse += head.Coarse[k] * other.Coarse[k];
  if (16.0f * coarse + head.CoarseRest * other.CoarseRest + kMargin < structureLimit) return false;
  float mid = 0.0f;
  for (int k = 0; k < 64; ++k) mid += head.Mid[k] * other.Mid[k];
  return 4.0f * mid + head.MidRest * other.MidRest + kMargin >= structureLimit;
}

namespace {

// Correlation of what two shapes leave out of their block means over
// `cell` x `cell` values (TStrictPrint::Mid for 2, Coarse for 4): the detail
// inside those blocks. 1 when either has no detail to speak of: a picture of
// flat areas on the block grid has none, and a copy of it at another size
// gets some from its edges landing a row or column off; the correlation of
// the shapes says all there is to say about such a pair.
float DetailCorrelation(const TStrictPrint& a, const TStrictPrint& b, int cell, const float* meansA, const float* meansB) {
  const int side = kShapeSide / cell;
  double dot = 0.0, lengthA = 0.0, lengthB = 0.0;
  for (int y = 0; y < kShapeSide; ++y)
    for (int x = 0; x < kShapeSide; ++x) {
      const int k = y * kShapeSide + x, m = (y / cell) * side + x / cell;
      const double da = static_cast<double>(a.Shape[k]) - meansA[m], db = static_cast<double>(b.Shape[k]) - meansB[m];
      dot += da * db;
      lengthA += da * da;
      lengthB += db * db;
    }
  constexpr double kNoDetail = kNoDetailLength * kNoDetailLength;
  if (lengthA < kNoDetail || lengthB < kNoDetail) return 1.0f;
  return static_cast<float>(dot / std::sqrt(lengthA * lengthB));
}

}  // namespace

float StrictDetailAgreement(const TStrictPrint& a, const TStrictPrint& b) {
  return 0.5f * (DetailCorrelation(a, b, 2, a.Mid, b.Mid) + DetailCorrelation(a, b, 4, a.Coarse, b.Coarse));
}

bool StrictPairMatches(const TStrictPrint& head, const TStrictPrint& other, int threshold, double& similarity) {
  if (!head.Valid || !other.Valid) return false;
  bool alone = false;
  if (head.Flat || other.Flat) {
    // Without shape only the gray level can tell.
    if (!(head.Flat && other.Flat)) return false;
  } else {
    const float r = ShapeCorrelation(head, other);
    if (!(r >= kStructureWithGray)) return false;
    // The bounds of StrictShapeMayReach look at the correlation only; this
    // test comes after it and only ever turns a match down.
    if (!(StrictDetailAgreement(head, other) >= kDetailLimit)) return false;
    alone = r >= kStructureAlone;
  }
  if (!alone) {
    const TThresholdBand band = TThresholdBand::For(threshold);
    const uint32_t stopAt = static_cast<uint32_t>(
        std::max<int64_t>(0, std::min<int64_t>(band.FailMin, static_cast<int64_t>(kGrayPixels) * 255 + 1)));
    const TThresholdBand::TVerdict verdict = band.Classify(GraySad(head.Gray, other.Gray, stopAt));
    if (verdict == TThresholdBand::Fail) return false;
    similarity = GraySimilarity(head.Gray, other.Gray);
    return verdict == TThresholdBand::Pass || SimilarityPasses(similarity, threshold);
  }
  similarity = GraySimilarity(head.Gray, other.Gray);
  return true;
}

namespace {

// The bounds of StrictShapeMayReach leave 1e-3; these leave twice that,
// which covers the rounding of the means to integers (at most
// 16 (sum |a| + sum |b|) / (2 kStrictKeyScale) + 64 / kStrictKeyScale^2
// < 1.4e-4, as the 4 x 4 means of a unit-length shape sum to at most 1 in
// absolute value) and the float sums on either side.
constexpr float kCoarseMargin = 2e-3f;
// An integer sum s stands for the bound 16 s / kStrictKeyScale^2.
constexpr float kNeedScale = kStrictKeyScale * kStrictKeyScale / 16.0f;

int16_t KeyMean(float mean, float scale) {
  const long q = std::lrint(static_cast<double>(mean) * scale);
  return static_cast<int16_t>(std::clamp<long>(q, -32767, 32767));
}

// What every implementation does first with a pair: settles skipped and
// flat pairs in `mask` and returns false, or returns true with the integer
// sum a turn must reach in `need`.
__attribute__((always_inline)) inline bool PairNeed(const TStrictHeadKeys& head, const TStrictKey& key, uint8_t skip,
                                                    uint8_t& mask, float& need) {
  if (skip) {
    mask = 0;
    return false;
  }
  if (head.Flat || key.Flat) {
    mask = head.Flat && key.Flat ? 0xff : 0;
    return false;
  }
  const int64_t gap = std::abs(static_cast<int64_t>(head.Total) - static_cast<int64_t>(key.Total));
  const float limit = gap < head.FailMin ? kStructureWithGray : kStructureAlone;
  need = (limit - head.Rest * key.Rest - kCoarseMargin) * kNeedScale;
  return true;
}

void CoarseMasksScalar(const TStrictHeadKeys& head, const TStrictKey* keys, const uint8_t* skip, int count,
                       uint8_t* masks) {
  for (int p = 0; p < count; ++p) {
    float need = 0.0f;
    if (!PairNeed(head, keys[p], skip[p], masks[p], need)) continue;
    uint8_t mask = 0;
    for (int o = 0; o < kOrientationCount; ++o) {
      int32_t sum = 0;
      for (int k = 0; k < 16; ++k) sum += head.Turns[k / 2][2 * o + k % 2] * keys[p].Coarse[k];
      if (static_cast<float>(sum) >= need) mask = static_cast<uint8_t>(mask | (1u << o));
    }
    masks[p] = mask;
  }
}

#if TARVELLE_X86
// Means 2k and 2k + 1 of a key as one 32-bit value.
inline int32_t PairAt(const TStrictKey& key, int k) {
  int32_t v;
  std::memcpy(&v, key.Coarse + 2 * k, sizeof v);
  return v;
}

// Each 32-bit lane multiplies two means of one turn by the same two means of
// the other print and adds them: lanes hold turns 0-3 in one vector and 4-7
// in the other (one vector of eight with AVX2).
void CoarseMasksSse2(const TStrictHeadKeys& head, const TStrictKey* keys, const uint8_t* skip, int count,
                     uint8_t* masks) {
  const __m128i* turns = reinterpret_cast<const __m128i*>(head.Turns);
  for (int p = 0; p < count; ++p) {
    float need = 0.0f;
    if (!PairNeed(head, keys[p], skip[p], masks[p], need)) continue;
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const __m128i b = _mm_set1_epi32(PairAt(keys[p], k));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_load_si128(turns + 2 * k), b));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_load_si128(turns + 2 * k + 1), b));
    }
    const __m128 n = _mm_set1_ps(need);
    masks[p] = static_cast<uint8_t>(_mm_movemask_ps(_mm_cmpge_ps(_mm_cvtepi32_ps(lo), n)) |
                                    _mm_movemask_ps(_mm_cmpge_ps(_mm_cvtepi32_ps(hi), n)) << 4);
  }
}

__attribute__((target("avx2"))) void CoarseMasksAvx2(const TStrictHeadKeys& head, const TStrictKey* keys,
                                                     const uint8_t* skip, int count, uint8_t* masks) {
  const __m256i* turns = reinterpret_cast<const __m256i*>(head.Turns);
  for (int p = 0; p < count; ++p) {
    float need = 0.0f;
    if (!PairNeed(head, keys[p], skip[p], masks[p], need)) continue;
    // Two sums, so that the additions do not wait on each other.
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
      even = _mm256_add_epi32(even, _mm256_madd_epi16(_mm256_load_si256(turns + k), _mm256_set1_epi32(PairAt(keys[p], k))));
      odd = _mm256_add_epi32(odd,
                             _mm256_madd_epi16(_mm256_load_si256(turns + k + 1), _mm256_set1_epi32(PairAt(keys[p], k + 1))));
    }
    const __m256 sum = _mm256_cvtepi32_ps(_mm256_add_epi32(even, odd));
    masks[p] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_cmp_ps(sum, _mm256_set1_ps(need), _CMP_GE_OQ)));
  }
}
#endif

}  // namespace

void MakeStrictKey(const TStrictPrint& print, TStrictKey& key) {
  for (int k = 0; k < 16; ++k) key.Coarse[k] = KeyMean(print.Coarse[k], kStrictKeyScale);
  key.Rest = print.CoarseRest;
  key.Total = print.Sums.Total;
  key.Flat = print.Flat ? 1 : 0;
}

void MakeStrictMidKey(const TStrictPrint& print, TStrictMidKey& key) {
  for (int k = 0; k < 64; ++k) key.Mid[k] = KeyMean(print.Mid[k], kStrictMidScale);
  key.Rest = print.MidRest;
}

bool StrictMidMayReach(const TStrictMidKey& turned, const TStrictMidKey& other, float limit) {
  // An integer sum s stands for the bound 4 s / kStrictMidScale^2; the
  // rounding of the means moves it by at most
  // 4 (sum |a| + sum |b|) / (2 kStrictMidScale) + 64 / kStrictMidScale^2 < 3e-4,
  // as the 8 x 8 means of a unit-length shape sum to at most 4 in absolute
  // value.
  constexpr float kScale = kStrictMidScale * kStrictMidScale / 4.0f;
  const float need = (limit - turned.Rest * other.Rest - kCoarseMargin) * kScale;
#if TARVELLE_X86
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turned.Mid + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other.Mid + k));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t sum = _mm_cvtsi128_si32(acc);
#else
  int32_t sum = 0;
  for (int k = 0; k < 64; ++k) sum += turned.Mid[k] * other.Mid[k];
#endif
  return static_cast<float>(sum) >= need;
}

void MakeStrictHeadKeys(const TStrictPrint& head, int threshold, TStrictHeadKeys& out) {
  TStrictKey key;
  MakeStrictKey(head, key);
  for (int o = 0; o < kOrientationCount; ++o) {
    int16_t turned[16];
    Orient(key.Coarse, kShapeSide / 4, o, turned);
    for (int k = 0; k < 16; ++k) out.Turns[k / 2][2 * o + k % 2] = turned[k];
  }
  out.Rest = key.Rest;
  out.Total = key.Total;
  out.Flat = key.Flat;
  out.FailMin = TThresholdBand::For(threshold).FailMin;
}

#if TARVELLE_X86
std::vector<TStrictMaskVariant> StrictMaskVariants() {
  std::vector<TStrictMaskVariant> v = {{"scalar", CoarseMasksScalar}, {"sse2", CoarseMasksSse2}};
  if (__builtin_cpu_supports("avx2")) v.push_back({"avx2", CoarseMasksAvx2});
  return v;
}
#else
std::vector<TStrictMaskVariant> StrictMaskVariants() { return {{"scalar", CoarseMasksScalar}}; }
#endif

void StrictCoarseMasks(const TStrictHeadKeys& head, const TStrictKey* keys, const uint8_t* skip, int count,
                       uint8_t* masks) {
  static const auto best = StrictMaskVariants().back().Fn;
  best(head, keys, skip, count, masks);
}
