#include "finder/StrictMatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "finder/DFinder.h"
#include "image/ImBitmap.h"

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

double GraySimilarity(const uint8_t* a, const uint8_t* b) {
  // The accumulation of the standard measure: it starts at 1, and each
  // quotient is added in extended precision and stored back as a double.
  double acc = 1.0;
  for (int k = 0; k < kGrayPixels; ++k) {
    const int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    acc = static_cast<double>(static_cast<long double>(acc) + static_cast<long double>(d) / 255.0L);
  }
  return 1.0 - acc / kGrayPixels;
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

bool StrictPairMatches(const TStrictPrint& head, const TStrictPrint& other, int threshold, double& similarity) {
  if (!head.Valid || !other.Valid) return false;
  bool alone = false;
  if (head.Flat || other.Flat) {
    // Without shape only the gray level can tell.
    if (!(head.Flat && other.Flat)) return false;
  } else {
    const float r = ShapeCorrelation(head, other);
    if (!(r >= kStructureWithGray)) return false;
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
