// The strict matching mode's pair rule: the structural check, the detail
// check against look-alikes, the eight orientations, black-and-white
// thumbnails, blank pictures and the bounds the fast engine prunes with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <memory>
#include <vector>

#include "bench/SyntheticImages.h"
#include "finder/DFinder.h"
#include "finder/StrictMatch.h"
#include "image/ImageProc.h"

namespace {

using TPlane = std::vector<uint8_t>;  // 64 x 64 gray values, row-major

TPlane Picture(uint64_t seed) {
  TImBitmap b;
  synthetic::Paint(synthetic::TPicture::FromSeed(seed), synthetic::svOriginal, 64, 64, b);
  TPlane g(kGrayPixels);
  EXPECT_TRUE(MakeStrictGray(b, g.data()));
  return g;
}

// The turns built from their description: a quarter turn clockwise moves the
// top-left corner to the top-right; "mirrored" swaps left and right first.
TPlane QuarterTurn(const TPlane& a) {
  TPlane b(a.size());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b[y * 64 + x] = a[(63 - x) * 64 + y];
  return b;
}
TPlane Mirror(const TPlane& a) {
  TPlane b(a.size());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b[y * 64 + x] = a[y * 64 + 63 - x];
  return b;
}
TPlane Turned(const TPlane& a, int orientation) {
  TPlane b = orientation >= orMirrored ? Mirror(a) : a;
  for (int k = 0; k < orientation % 4; ++k) b = QuarterTurn(b);
  return b;
}

std::unique_ptr<TStrictPrint> PrintOf(const TPlane& g) {
  auto p = std::make_unique<TStrictPrint>();
  MakeStrictPrintFromGray(g.data(), *p);
  return p;
}

// The first orientation in which other matches head, or -1.
int MatchingOrientation(const TStrictPrint& head, const TStrictPrint& other, int threshold) {
  TStrictPrint turned;
  for (int o = 0; o < kOrientationCount; ++o) {
    OrientStrictPrint(head, o, turned);
    double s = 0;
    if (StrictPairMatches(turned, other, threshold, s)) return o;
  }
  return -1;
}

TEST(StrictMatch, FindsEveryOrientationAndNamesIt) {
  const TPlane original = Picture(3);
  const auto head = PrintOf(original);
  for (int o = 0; o < kOrientationCount; ++o) {
    SCOPED_TRACE(o);
    const auto copy = PrintOf(Turned(original, o));
    EXPECT_EQ(MatchingOrientation(*head, *copy, 90), o);
    TStrictPrint turned;
    OrientStrictPrint(*head, o, turned);
    EXPECT_GT(ShapeCorrelation(turned, *copy), 0.9999f);
    // Turned exactly, the gray values are the same: the measure's best score.
    double s = 0;
    ASSERT_TRUE(StrictPairMatches(turned, *copy, 99, s));
    EXPECT_EQ(s, 1.0 - 1.0 / 4096);
  }
  EXPECT_STREQ(OrientationText(orUnchanged), "");
  EXPECT_STREQ(OrientationText(orRotated90), "rotated 90°");
  EXPECT_STREQ(OrientationText(orMirrored), "mirrored");
  EXPECT_STREQ(OrientationText(orMirroredRotated270), "mirrored, rotated 270°");
}

TEST(StrictMatch, BrightnessAndContrastDoNotMatterButShapesDo) {
  const TPlane a = Picture(5);
  const auto pa = PrintOf(a);
  // Lighter and flatter: level 60 + 0.6 x the original. The gray difference
  // is large, the shape the same.
  TPlane washed(a.size());
  for (size_t k = 0; k < a.size(); ++k) washed[k] = static_cast<uint8_t>(60 + a[k] * 6 / 10);
  const auto pw = PrintOf(washed);
  EXPECT_GT(ShapeCorrelation(*pa, *pw), 0.995f);
  double s = 0;
  EXPECT_TRUE(StrictPairMatches(*pa, *pw, 95, s));
  EXPECT_FALSE(SimilarityPasses(s, 95));

  // Two dark pictures of the same gray level but different shapes: the
  // standard rule pairs them, the strict one does not, in any orientation.
  auto dark = [](auto lit) {
    TPlane g(kGrayPixels, 8);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (lit(x, y)) g[y * 64 + x] = 40;
    return g;
  };
  // A lit disc, and a lit bar along the bottom.
  const TPlane d1 = dark([](int x, int y) { return (x - 16) * (x - 16) + (y - 20) * (y - 20) < 144; });
  const TPlane d2 = dark([](int x, int y) { return y >= 50 && y < 58 && x >= 4 && x < 60; });
  EXPECT_TRUE(SimilarityPasses(GraySimilarity(d1.data(), d2.data()), 90));
  EXPECT_EQ(MatchingOrientation(*PrintOf(d1), *PrintOf(d2), 90), -1);
}

TEST(StrictMatch, BlackAndWhiteThumbnailsTakePartAsGrayZeroAnd255) {
  TImBitmap bw;
  bw.Allocate(64, 64, im1bit);
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = bw.Scanline(y);
    // White where x < 8 + y / 2; the leftmost pixel is the top bit.
    for (int x = 0; x < 64; ++x) {
      if (x < 8 + y / 2) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
      else row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
    }
  }
  TPlane g(kGrayPixels);
  ASSERT_TRUE(MakeStrictGray(bw, g.data()));
  for (int y : {0, 31, 63})
    for (int x : {0, 7, 8, 30, 63}) EXPECT_EQ(g[y * 64 + x], x < 8 + y / 2 ? 255 : 0) << x << "," << y;

  // The same picture in colour, in soft gray levels: the 1-bit copy matches it.
  TImBitmap colour;
  colour.Allocate(64, 64, im24bgr);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = colour.Scanline(y) + 3 * x;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x < 8 + y / 2 ? 170 : 70);
    }
  TStrictPrint pc, pb;
  MakeStrictPrint(colour, pc);
  MakeStrictPrint(bw, pb);
  ASSERT_TRUE(pc.Valid && pb.Valid);
  EXPECT_EQ(MatchingOrientation(pc, pb, 90), orUnchanged);

  // Thumbnails of other sizes or formats take no part.
  TImBitmap small, sixteen;
  small.Allocate(32, 64, im24bgr);
  sixteen.Allocate(64, 64, im16gray);
  TStrictPrint ps;
  MakeStrictPrint(small, ps);
  EXPECT_FALSE(ps.Valid);
  MakeStrictPrint(sixteen, ps);
  EXPECT_FALSE(ps.Valid);
  EXPECT_EQ(MatchingOrientation(ps, ps, 50), -1);
}

TEST(StrictMatch, BlankPicturesPairByGrayLevelOnly) {
  const auto gray100 = PrintOf(TPlane(kGrayPixels, 100));
  const auto gray104 = PrintOf(TPlane(kGrayPixels, 104));
  const auto gray200 = PrintOf(TPlane(kGrayPixels, 200));
  const auto shaped = PrintOf(Picture(9));
  EXPECT_TRUE(gray100->Flat);
  EXPECT_FALSE(shaped->Flat);
  EXPECT_EQ(MatchingOrientation(*gray100, *gray104, 95), orUnchanged);
  EXPECT_EQ(MatchingOrientation(*gray100, *gray200, 90), -1);
  EXPECT_EQ(MatchingOrientation(*gray100, *shaped, 50), -1);
  EXPECT_EQ(MatchingOrientation(*shaped, *gray100, 50), -1);
}

TEST(StrictMatch, BoundsNeverRuleOutAPairThatReachesTheLimit) {
  // Unrelated pictures, near copies (noise added), turned copies and shifted
  // copies, against each other in every orientation.
  synthetic::TRandom r(17);
  std::vector<TPlane> planes;
  for (int k = 0; k < 24; ++k) {
    TPlane g = Picture(100 + k / 3);
    const int variant = k % 3;
    for (size_t p = 0; p < g.size(); ++p) {
      if (variant == 1) g[p] = static_cast<uint8_t>(std::clamp(g[p] + r.Below(41) - 20, 0, 255));
      if (variant == 2 && p % 64 < 62) g[p] = g[p + 2];
    }
    planes.push_back(k % 5 == 4 ? Turned(g, k % 8) : g);
  }
  int reached = 0, ruledOut = 0;
  TStrictPrint turned;
  for (const TPlane& a : planes) {
    const auto pa = PrintOf(a);
    for (const TPlane& b : planes) {
      const auto pb = PrintOf(b);
      for (int o = 0; o < kOrientationCount; ++o) {
        OrientStrictPrint(*pa, o, turned);
        const float c = ShapeCorrelation(turned, *pb);
        for (float limit : {0.3f, kStructureWithGray, kStructureAlone}) {
          const bool may = StrictShapeMayReach(turned, *pb, limit);
          if (c >= limit) {
            ++reached;
            EXPECT_TRUE(may) << c << " " << limit;
          } else if (!may) {
            ++ruledOut;
          }
        }
      }
    }
  }
  // Both sides of the test are exercised.
  EXPECT_GT(reached, 100);
  EXPECT_GT(ruledOut, 1000);
}

TEST(StrictMatch, IntegerBoundsKeepEveryTurnTheExactBoundsKeep) {
  // Near copies (noise, shifts, brightness), turned copies and unrelated
  // pictures, so that many pairs lie near the structural limits; a bright
  // and a dark square on a plain ground, whose block means reach the ends of
  // the 16-bit range; and blank pictures.
  synthetic::TRandom r(29);
  std::vector<TPlane> planes;
  for (int k = 0; k < 30; ++k) {
    TPlane g = Picture(200 + k / 3);
    const int variant = k % 3;
    for (size_t p = 0; p < g.size(); ++p) {
      if (variant == 1) g[p] = static_cast<uint8_t>(std::clamp(g[p] + r.Below(61) - 30, 0, 255));
      if (variant == 2 && p % 64 < 61) g[p] = static_cast<uint8_t>(std::min(255, g[p + 3] + 9));
    }
    planes.push_back(k % 4 == 3 ? Turned(g, k % 8) : g);
  }
  for (uint8_t ground : {0, 255}) {
    TPlane g(kGrayPixels, ground);
    for (int y = 0; y < 16; ++y) std::fill_n(g.begin() + y * 64, 16, static_cast<uint8_t>(255 - ground));
    planes.push_back(g);
  }
  planes.push_back(TPlane(kGrayPixels, 90));
  planes.push_back(TPlane(kGrayPixels, 140));

  std::vector<std::unique_ptr<TStrictPrint>> prints;
  std::vector<TStrictKey> keys(planes.size());
  std::vector<TStrictMidKey> mids(planes.size());
  for (size_t k = 0; k < planes.size(); ++k) {
    prints.push_back(PrintOf(planes[k]));
    MakeStrictKey(*prints[k], keys[k]);
    MakeStrictMidKey(*prints[k], mids[k]);
  }
  const std::vector<TStrictMaskVariant> variants = StrictMaskVariants();
  ASSERT_GE(variants.size(), 1u);
  EXPECT_STREQ(variants.front().Name, "scalar");
  std::vector<uint8_t> skip(planes.size(), 0), masks(planes.size()), first(planes.size());
  skip.back() = 1;
  int kept = 0, ruledOut = 0;
  TStrictPrint turned;
  TStrictMidKey turnedMid;
  for (int threshold : {50, 90, 99}) {
    for (size_t h = 0; h < planes.size(); ++h) {
      TStrictHeadKeys head;
      MakeStrictHeadKeys(*prints[h], threshold, head);
      for (size_t v = 0; v < variants.size(); ++v) {
        SCOPED_TRACE(variants[v].Name);
        variants[v].Fn(head, keys.data(), skip.data(), static_cast<int>(keys.size()), masks.data());
        if (v == 0) first = masks;
        EXPECT_EQ(masks, first);
      }
      EXPECT_EQ(first.back(), 0);
      for (size_t k = 0; k + 1 < planes.size(); ++k) {
        const bool gapFails = std::abs(static_cast<int64_t>(prints[h]->Sums.Total) - prints[k]->Sums.Total) >=
                              TThresholdBand::For(threshold).FailMin;
        const float limit = gapFails ? kStructureAlone : kStructureWithGray;
        for (int o = 0; o < kOrientationCount; ++o) {
          OrientStrictPrint(*prints[h], o, turned);
          MakeStrictMidKey(turned, turnedMid);
          const bool shaped = !turned.Flat && !prints[k]->Flat;
          const bool coarse = first[k] & (1u << o);
          const bool mid = shaped && StrictMidMayReach(turnedMid, mids[k], limit);
          if (StrictShapeMayReach(turned, *prints[k], limit)) {
            ++kept;
            EXPECT_TRUE(coarse) << h << " " << k << " " << o;
            EXPECT_TRUE(mid || !shaped) << h << " " << k << " " << o;
          } else if (!coarse || (shaped && !mid)) {
            ++ruledOut;
          }
          if (!shaped) {
            EXPECT_EQ(coarse, turned.Flat && prints[k]->Flat);
          }
        }
      }
    }
  }
  // Both sides of the test are exercised.
  EXPECT_GT(kept, 200);
  EXPECT_GT(ruledOut, 5000);
}

// A look-alike picture of 640 x 480 (a photo-like one for family -1),
// changed as a copy would be, and its thumbnail as the finder makes it (a
// nearest-pixel stretch to 64 x 64).
enum TCopyKind { ckNone, ckResized, ckBrighter, ckMirrored, ckRotated, ckCropped, ckGray };
std::unique_ptr<TStrictPrint> LookAlikePrint(int family, uint64_t seed, TCopyKind copy) {
  const int w = copy == ckResized ? 400 : 640, h = copy == ckResized ? 300 : 480;
  TImBitmap b;
  if (family < 0) synthetic::Paint(synthetic::TPicture::FromSeed(seed), synthetic::svOriginal, w, h, b);
  else synthetic::PaintLookAlike(seed, family, w, h, b);
  TImBitmap c;
  const int cut = copy == ckCropped ? w * 3 / 100 : 0, cutY = copy == ckCropped ? h * 3 / 100 : 0;
  const bool turned = copy == ckRotated;
  c.Allocate(turned ? h : w - 2 * cut, turned ? w : h - 2 * cutY, im24bgr);
  for (int y = 0; y < c.Height(); ++y)
    for (int x = 0; x < c.Width(); ++x) {
      // Rotated a quarter turn clockwise: (x, y) comes from (y, h - 1 - x).
      const int sx = turned ? y : copy == ckMirrored ? w - 1 - x : x + cut;
      const int sy = turned ? h - 1 - x : y + cutY;
      const uint8_t* p = b.Scanline(sy) + 3 * sx;
      uint8_t* q = c.Scanline(y) + 3 * x;
      const int g = (21 * p[2] + 71 * p[1] + 8 * p[0]) / 100;
      for (int k = 0; k < 3; ++k)
        q[k] = copy == ckGray ? static_cast<uint8_t>(g) : copy == ckBrighter ? static_cast<uint8_t>(std::min(255, p[k] + 20)) : p[k];
    }
  TImageProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedBitmap(&c);
  proc.Resample(64, 64, rfNone);
  auto print = std::make_unique<TStrictPrint>();
  MakeStrictPrint(c, *print);
  EXPECT_TRUE(print->Valid);
  return print;
}

TEST(StrictMatch, LookAlikesOfOneKindDoNotMatchButTheirCopiesDo) {
  using namespace synthetic;
  struct TCase {
    const char* Text;
    int FamilyA;
    uint64_t SeedA;
    int FamilyB;
    uint64_t SeedB;
    TCopyKind Copy;  // how B is changed
    bool Match;
    bool Correlated;  // a look-alike whose shapes correlate at least kStructureAlone in some orientation
  } cases[] = {
      // Unrelated foggy landscapes: one horizon, so that their shapes
      // correlate as highly as a copy's would; only the detail differs.
      {"fog vs other fog", laFog, 1, laFog, 100, ckNone, false, true},
      {"fog vs other fog, gray also close", laFog, 1, laFog, 104, ckNone, false, true},
      {"fog vs other fog, mirrored", laFog, 1, laFog, 108, ckNone, false, true},
      // Other look-alikes.
      {"star field vs other star field, mirrored", laStars, 2, laStars, 102, ckMirrored, false, false},
      {"nebula vs star cluster, turned", laNebula, 5, laCluster, 105, ckRotated, false, false},
      {"nebula vs other nebula, mirrored", laNebula, 1, laNebula, 101, ckMirrored, false, false},
      {"fog vs dot mosaic", laFog, 3, laMosaic, 103, ckNone, false, false},
      {"dark vs dark", laDark, 4, laDark, 104, ckNone, false, false},
      {"city at night vs other city", laCity, 5, laCity, 105, ckNone, false, false},
      {"graphic vs other graphic", laGraphic, 6, laGraphic, 106, ckNone, false, false},
      // Copies.
      {"photo, resized", -1, 7, -1, 7, ckResized, true, false},
      {"photo, mirrored", -1, 8, -1, 8, ckMirrored, true, false},
      {"photo, cropped 3%", -1, 9, -1, 9, ckCropped, true, false},
      {"fog, brightened", laFog, 1, laFog, 1, ckBrighter, true, false},
      {"fog, rotated", laFog, 3, laFog, 3, ckRotated, true, false},
      {"nebula, mirrored", laNebula, 1, laNebula, 1, ckMirrored, true, false},
      {"nebula, resized", laNebula, 2, laNebula, 2, ckResized, true, false},
      {"dot mosaic, gray", laMosaic, 103, laMosaic, 103, ckGray, true, false},
      {"dark, brightened", laDark, 4, laDark, 4, ckBrighter, true, false},
      {"graphic, resized", laGraphic, 6, laGraphic, 6, ckResized, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto a = LookAlikePrint(c.FamilyA, c.SeedA, ckNone);
    const auto b = LookAlikePrint(c.FamilyB, c.SeedB, c.Copy);
    const int o = MatchingOrientation(*a, *b, 90);
    if (c.Match) {
      EXPECT_EQ(o, c.Copy == ckMirrored ? orMirrored : c.Copy == ckRotated ? orRotated90 : orUnchanged);
      continue;
    }
    EXPECT_EQ(o, -1);
    if (c.Correlated) {
      float best = -1.0f;
      TStrictPrint turned;
      for (int t = 0; t < kOrientationCount; ++t) {
        OrientStrictPrint(*a, t, turned);
        best = std::max(best, ShapeCorrelation(turned, *b));
      }
      EXPECT_GE(best, kStructureAlone);
    }
  }
}

TEST(StrictMatch, ModeNames) {
  TMatchMode m = TMatchMode::Standard;
  EXPECT_TRUE(FindMatchMode("strict", m));
  EXPECT_EQ(m, TMatchMode::Strict);
  EXPECT_TRUE(FindMatchMode("standard", m));
  EXPECT_EQ(m, TMatchMode::Standard);
  EXPECT_FALSE(FindMatchMode("Strict", m));
  EXPECT_STREQ(MatchModeName(TMatchMode::Strict), "strict");
  EXPECT_EQ(TDFinder().Match, TMatchMode::Standard);
}

}  // namespace

// The measure accumulated step by step as written, against which the
// finder's faster accumulation is checked bit for bit.
static double StepwiseGraySimilarity(const uint8_t* a, const uint8_t* b) {
  double acc = 1.0;
  for (int k = 0; k < kGrayPixels; ++k) {
    const int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    acc = static_cast<double>(static_cast<long double>(acc) + static_cast<long double>(d) / 255.0L);
  }
  return 1.0 - acc / kGrayPixels;
}

TEST(GraySimilarity, GivesTheBitsOfTheStepwiseSum) {
  // Planes whose sums cross every power of two up to 4097, stay near 1,
  // repeat one difference (its rounding error piles up) or mix them.
  std::mt19937 rng(5);
  auto plane = [&](int kind, std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
    const int spread = 1 + static_cast<int>(rng() % 256);
    for (int k = 0; k < kGrayPixels; ++k) {
      a[k] = static_cast<uint8_t>(rng());
      switch (kind) {
        case 0: b[k] = static_cast<uint8_t>(rng()); break;
        case 1: a[k] = 0; b[k] = 255; break;
        case 2: a[k] = 7; b[k] = static_cast<uint8_t>(7 + rng() % 3); break;
        case 3: a[k] = 0; b[k] = k % 5 == 0 ? static_cast<uint8_t>(rng()) : 85; break;
        case 4: b[k] = a[k]; break;
        default:
          b[k] = static_cast<uint8_t>(std::clamp(a[k] + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
      }
    }
  };
  std::vector<uint8_t> a(kGrayPixels), b(kGrayPixels);
  for (int round = 0; round < 600; ++round) {
    plane(round % 6, a, b);
    const double fast = GraySimilarity(a.data(), b.data()), slow = StepwiseGraySimilarity(a.data(), b.data());
    ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << "kind " << round % 6 << ": " << fast << " vs " << slow;
  }
}
