#pragma once
// Reproducible photo-like pictures for the scan benchmark and the engine
// equivalence tests: a smooth two-colour gradient, a few soft-edged shapes, a
// fine texture and pixel noise, all drawn from a seed. A picture is defined
// in coordinates relative to its size, so drawing it at another size gives a
// resized copy; the near-duplicate variants also lighten it or add the kind
// of small errors a recompression leaves. PaintLookAlike draws families of
// pictures that look alike without being copies (night shots, fog, star
// fields, mosaics, flat graphics...).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/ImBitmap.h"

namespace synthetic {

// SplitMix64: small, fast and the same on every machine.
struct TRandom {
  uint64_t State;
  explicit TRandom(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

enum TVariant {
  svOriginal,
  svBrighter,     // every channel lifted by a few levels
  svRecompressed, // small per-pixel errors and a slight blur of the texture
  svResized,      // the same picture drawn at another size (the caller picks it)
};

struct TShape {
  double Cx, Cy, Rx, Ry;  // centre and radii, relative to the picture
  bool Ellipse;
  double Color[3];        // blue, green, red
};

struct TPicture {
  double From[3], To[3];  // gradient end colours
  double Dx, Dy;          // gradient direction
  std::vector<TShape> Shapes;
  double TextureAmp, TextureFreq;
  double NoiseAmp;
  uint64_t NoiseSeed;

  static TPicture FromSeed(uint64_t seed) {
    TRandom r(seed);
    TPicture p;
    // Each end of the gradient has its own brightness, tinted; photos of
    // different scenes differ above all in where they are light and dark.
    const double keyFrom = 10.0 + 235.0 * r.Unit(), keyTo = 10.0 + 235.0 * r.Unit();
    for (int c = 0; c < 3; ++c) {
      p.From[c] = std::clamp(keyFrom + 120.0 * (r.Unit() - 0.5), 0.0, 255.0);
      p.To[c] = std::clamp(keyTo + 120.0 * (r.Unit() - 0.5), 0.0, 255.0);
    }
    const double angle = 6.283185307179586 * r.Unit();
    p.Dx = std::cos(angle);
    p.Dy = std::sin(angle);
    const int shapes = 3 + r.Below(7);
    for (int k = 0; k < shapes; ++k) {
      TShape s;
      s.Cx = r.Unit();
      s.Cy = r.Unit();
      s.Rx = 0.05 + 0.3 * r.Unit();
      s.Ry = 0.05 + 0.3 * r.Unit();
      s.Ellipse = r.Below(2) == 0;
      for (double& c : s.Color) c = 255.0 * r.Unit();
      p.Shapes.push_back(s);
    }
    p.TextureAmp = 4.0 + 20.0 * r.Unit();
    p.TextureFreq = 20.0 + 80.0 * r.Unit();
    p.NoiseAmp = 2.0 + 6.0 * r.Unit();
    p.NoiseSeed = r.Next();
    return p;
  }
};

// One row of the picture as bytes blue, green, red.
inline void PaintRow(const TPicture& p, TVariant variant, int width, int height, int y, uint8_t* out) {
  const double v = (y + 0.5) / height;
  TRandom noise(p.NoiseSeed ^ (static_cast<uint64_t>(y) * 0x100000001B3ull) ^
                (variant == svRecompressed ? 0xA5A5A5A5ull : 0));
  const double lift = variant == svBrighter ? 6.0 : 0.0;
  const double texture = variant == svRecompressed ? p.TextureAmp * 0.7 : p.TextureAmp;
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    double t = 0.5 + 0.5 * ((u - 0.5) * p.Dx + (v - 0.5) * p.Dy) * 1.4;
    t = std::clamp(t, 0.0, 1.0);
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = p.From[k] + (p.To[k] - p.From[k]) * t;
    for (const TShape& s : p.Shapes) {
      const double ex = (u - s.Cx) / s.Rx, ey = (v - s.Cy) / s.Ry;
      const double d = s.Ellipse ? ex * ex + ey * ey : std::max(ex * ex, ey * ey);
      if (d < 1.2) {
        // A soft edge between 0.8 and 1.2 of the radius.
        const double a = d < 0.8 ? 1.0 : (1.2 - d) / 0.4;
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1.0 - a) + s.Color[k] * a;
      }
    }
    const double tex = texture * std::sin(p.TextureFreq * (u * 1.3 + v)) * std::sin(p.TextureFreq * 0.7 * v);
    for (int k = 0; k < 3; ++k) {
      const double n = (noise.Unit() - 0.5) * 2.0 * p.NoiseAmp;
      out[3 * x + k] = static_cast<uint8_t>(std::clamp(c[k] + tex + n + lift, 0.0, 255.0));
    }
  }
}

// The whole picture into an im24bgr bitmap of the given size.
inline void Paint(const TPicture& p, TVariant variant, int width, int height, TImBitmap& bitmap) {
  bitmap.Allocate(width, height, im24bgr);
  for (int y = 0; y < height; ++y)
    if (uint8_t* row = bitmap.Scanline(y)) PaintRow(p, variant, width, height, y, row);
}

// A corpus description: picture k is either a new picture or a variant of an
// earlier one. share is the fraction of near-duplicates.
struct TItem {
  uint64_t Seed;       // the picture
  TVariant Variant;
  double Scale;        // size factor of a resized copy, 1 otherwise
};

inline std::vector<TItem> MakeCorpus(uint64_t seed, int count, double share) {
  TRandom r(seed);
  std::vector<TItem> items;
  for (int k = 0; k < count; ++k) {
    if (!items.empty() && r.Unit() < share) {
      const TItem& base = items[static_cast<size_t>(r.Below(static_cast<int>(items.size())))];
      const TVariant v = static_cast<TVariant>(1 + r.Below(3));
      items.push_back({base.Seed, v, v == svResized ? 0.5 + 0.4 * r.Unit() : 1.0});
    } else {
      items.push_back({r.Next(), svOriginal, 1.0});
    }
  }
  return items;
}


// ------------------------------------------------------------ look-alikes
//
// Families of pictures whose members differ little from each other in gray
// level or in coarse layout, yet show different things: the pictures a
// duplicate finder must not take for copies of each other. Each picture is
// drawn from a seed in coordinates relative to its size, like TPicture.
enum TLookAlike {
  laDark,      // a night shot: a few dim lit areas on black
  laGradient,  // a smooth gradient with soft out-of-focus areas, low contrast
  laTexture,   // a low-contrast texture: two waves across the picture
  laStars,     // a star field: small bright points on black
  laFog,       // a foggy landscape: pale sky, faint hills and trees
  laNebula,    // a nebula: large soft coloured clouds and stars on black
  laCluster,   // a star cluster: a dense knot of stars and its glow on black
  laMosaic,    // a halftone dot mosaic over a smooth tone, one ink on paper
  laGraphic,   // a flat graphic: a title bar, text-like blocks, few colours
  laCity,      // a city at night: dark buildings, a few lit windows and lamps
  laCount
};

inline const char* LookAlikeName(int family) {
  static const char* const kNames[laCount] = {"dark",    "gradient", "texture", "stars",   "fog",
                                              "nebula",  "cluster",  "mosaic",  "graphic", "city"};
  return family >= 0 && family < laCount ? kNames[family] : "";
}

inline uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A soft blob: 1 inside, fading to 0 over its outer fifth.
inline double Blob(double u, double v, double cx, double cy, double rx, double ry) {
  const double ex = (u - cx) / rx, ey = (v - cy) / ry;
  const double d = std::sqrt(ex * ex + ey * ey);
  return d < 0.8 ? 1.0 : d < 1.2 ? (1.2 - d) / 0.4 : 0.0;
}

inline void PaintLookAlike(uint64_t seed, int family, int width, int height, TImBitmap& b) {
  constexpr double kTau = 6.283185307179586;
  TRandom r(seed);
  b.Allocate(width, height, im24bgr);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Gray level and a colour per pixel, tinted and grained at the end.
  std::vector<double> level(pixels, 0.0);
  std::vector<std::array<double, 3>> colour;  // blue, green, red factors where a family paints in colour
  double tint[3] = {1, 1, 1};
  const double noise = 1.0 + 2.0 * r.Unit();
  for (double& t : tint) t = 0.85 + 0.3 * r.Unit();
  auto at = [&](int x, int y) -> double& { return level[static_cast<size_t>(y) * width + x]; };
  auto forEach = [&](auto paint) {
    for (int y = 0; y < height; ++y) {
      const double v = (y + 0.5) / height;
      for (int x = 0; x < width; ++x) paint(x, y, (x + 0.5) / width, v);
    }
  };
  // A round point of radius `radius` (relative to the width) and `add` levels.
  auto star = [&](double cx, double cy, double radius, double add) {
    const double rr = radius * width + 0.5;
    const int x0 = std::max(0, static_cast<int>(cx * width - rr - 1)), x1 = std::min(width - 1, static_cast<int>(cx * width + rr + 1));
    const int y0 = std::max(0, static_cast<int>(cy * height - rr - 1)), y1 = std::min(height - 1, static_cast<int>(cy * height + rr + 1));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double dx = x + 0.5 - cx * width, dy = y + 0.5 - cy * height;
        if (dx * dx + dy * dy < rr * rr) at(x, y) += add;
      }
  };
  auto normal = [&] {  // roughly normal, mean 0, deviation 1
    double s = 0;
    for (int k = 0; k < 6; ++k) s += r.Unit();
    return (s - 3.0) * 1.41;
  };
  switch (family) {
    case laDark: {
      const double base = 3 + 12 * r.Unit();
      struct TSpot { double Cx, Cy, Rx, Ry, Level; };
      std::vector<TSpot> spots;
      for (int k = 0, m = 3 + r.Below(5); k < m; ++k)
        spots.push_back({r.Unit(), r.Unit(), 0.05 + 0.25 * r.Unit(), 0.05 + 0.25 * r.Unit(), 8 + 30 * r.Unit()});
      forEach([&](int x, int y, double u, double v) {
        double l = base;
        for (const TSpot& s : spots) l += s.Level * Blob(u, v, s.Cx, s.Cy, s.Rx, s.Ry);
        at(x, y) = l;
      });
      break;
    }
    case laGradient: {
      const double base = 95 + 70 * r.Unit();
      const double angle = kTau * r.Unit(), amp = 10 + 15 * r.Unit();
      const double gx = amp * std::cos(angle), gy = amp * std::sin(angle);
      struct TSpot { double Cx, Cy, Rx, Ry, Level; };
      std::vector<TSpot> spots;
      for (int k = 0, m = 4 + r.Below(5); k < m; ++k)
        spots.push_back({r.Unit(), r.Unit(), 0.08 + 0.22 * r.Unit(), 0.08 + 0.22 * r.Unit(),
                         (r.Below(2) ? 1 : -1) * (8 + 12 * r.Unit())});
      forEach([&](int x, int y, double u, double v) {
        double l = base + gx * (u - 0.5) + gy * (v - 0.5);
        for (const TSpot& s : spots) l += s.Level * Blob(u, v, s.Cx, s.Cy, s.Rx, s.Ry);
        at(x, y) = l;
      });
      break;
    }
    case laTexture: {
      const double base = 100 + 60 * r.Unit();
      const double f1 = 3 + 9 * r.Unit(), f2 = 3 + 9 * r.Unit(), a1 = 5 + 8 * r.Unit(), a2 = 5 + 8 * r.Unit();
      const double p1 = kTau * r.Unit(), p2 = kTau * r.Unit(), th1 = kTau / 2 * r.Unit(), th2 = kTau / 2 * r.Unit();
      forEach([&](int x, int y, double u, double v) {
        at(x, y) = base + a1 * std::sin(kTau * f1 * (u * std::cos(th1) + v * std::sin(th1)) + p1) +
                   a2 * std::sin(kTau * f2 * (u * std::cos(th2) + v * std::sin(th2)) + p2);
      });
      break;
    }
    case laStars: {
      std::fill(level.begin(), level.end(), 2 + 6 * r.Unit());
      for (int k = 0, m = 40 + r.Below(120); k < m; ++k) {
        const double cx = r.Unit(), cy = r.Unit(), radius = 0.003 + 0.006 * r.Unit();
        star(cx, cy, radius, 80 + 175 * r.Unit());
      }
      break;
    }
    case laFog: {
      // Pale sky brightening towards the horizon, two ridges of hills that
      // the fog lightens with distance, a few trees on the nearer one.
      const double sky = 175 + 55 * r.Unit(), horizon = 0.35 + 0.35 * r.Unit();
      const double glow = 5 + 12 * r.Unit();
      const double far = 5 + 12 * r.Unit(), near = far + 5 + 15 * r.Unit();
      double fr[2][3];
      for (auto& ridge : fr) {
        ridge[0] = 1 + 4 * r.Unit();
        ridge[1] = kTau * r.Unit();
        ridge[2] = 0.02 + 0.06 * r.Unit();
      }
      const double nearDrop = 0.08 + 0.15 * r.Unit();
      struct TTree { double Cx, Rx, Ry, Dark; };
      std::vector<TTree> trees;
      for (int k = 0, m = r.Below(7); k < m; ++k)
        trees.push_back({r.Unit(), 0.01 + 0.03 * r.Unit(), 0.04 + 0.1 * r.Unit(), 8 + 20 * r.Unit()});
      forEach([&](int x, int y, double u, double v) {
        double l = sky - glow * (1.0 - std::min(1.0, std::abs(v - horizon) / 0.4));
        l += glow * 0.5 * (1.0 - v);
        const double ridge1 = horizon - fr[0][2] * (0.6 + 0.4 * std::sin(kTau * fr[0][0] / 4 * u + fr[0][1]));
        const double ridge2 = horizon + nearDrop - fr[1][2] * (0.6 + 0.4 * std::sin(kTau * fr[1][0] / 4 * u + fr[1][1]));
        if (v > ridge1) l -= far;
        if (v > ridge2) l -= near - far + 6 * (v - ridge2);
        for (const TTree& t : trees) {
          const double base = horizon + nearDrop - fr[1][2] * (0.6 + 0.4 * std::sin(kTau * fr[1][0] / 4 * t.Cx + fr[1][1]));
          l -= t.Dark * Blob(u, v, t.Cx, base - t.Ry * 0.8, t.Rx, t.Ry);
        }
        at(x, y) = l;
      });
      break;
    }
    case laNebula: {
      std::fill(level.begin(), level.end(), 2 + 6 * r.Unit());
      colour.assign(pixels, {1, 1, 1});
      const double cx = 0.3 + 0.4 * r.Unit(), cy = 0.3 + 0.4 * r.Unit();
      // Each cloud is a soft ellipse broken up by three waves in random
      // directions, so that no two clouds and no turn of one look the same.
      struct TCloud {
        double Cx, Cy, Rx, Ry, Level;
        double F[3], P[3], Cos[3], Sin[3];
        std::array<double, 3> Hue;
      };
      std::vector<TCloud> clouds;
      for (int k = 0, m = 2 + r.Below(3); k < m; ++k) {
        TCloud c{cx + 0.3 * (r.Unit() - 0.5), cy + 0.3 * (r.Unit() - 0.5), 0.08 + 0.25 * r.Unit(), 0.08 + 0.25 * r.Unit(),
                 30 + 90 * r.Unit(), {}, {}, {}, {}, {}};
        for (int q = 0; q < 3; ++q) {
          const double angle = kTau * r.Unit();
          c.F[q] = 1.5 + 6 * r.Unit();
          c.P[q] = kTau * r.Unit();
          c.Cos[q] = std::cos(angle);
          c.Sin[q] = std::sin(angle);
        }
        for (double& h : c.Hue) h = 0.4 + 1.2 * r.Unit();
        clouds.push_back(c);
      }
      forEach([&](int x, int y, double u, double v) {
        double l = 0;
        std::array<double, 3> hue = {0, 0, 0};
        for (const TCloud& c : clouds) {
          const double ex = (u - c.Cx) / c.Rx, ey = (v - c.Cy) / c.Ry;
          double waves = 0;
          for (int q = 0; q < 3; ++q) waves += std::sin(kTau * c.F[q] * (u * c.Cos[q] + v * c.Sin[q]) + c.P[q]);
          const double a = c.Level * std::exp(-2.0 * (ex * ex + ey * ey)) * std::clamp(0.55 + 0.25 * waves, 0.0, 1.3);
          l += a;
          for (int q = 0; q < 3; ++q) hue[static_cast<size_t>(q)] += a * c.Hue[static_cast<size_t>(q)];
        }
        at(x, y) += l;
        if (l > 0)
          for (int q = 0; q < 3; ++q) colour[static_cast<size_t>(y) * width + x][static_cast<size_t>(q)] = hue[static_cast<size_t>(q)] / l;
      });
      for (int k = 0, m = 30 + r.Below(90); k < m; ++k) star(r.Unit(), r.Unit(), 0.002 + 0.004 * r.Unit(), 60 + 190 * r.Unit());
      break;
    }
    case laCluster: {
      std::fill(level.begin(), level.end(), 2 + 6 * r.Unit());
      const double cx = 0.3 + 0.4 * r.Unit(), cy = 0.3 + 0.4 * r.Unit(), spread = 0.04 + 0.1 * r.Unit();
      const double glowLevel = 5 + 20 * r.Unit();
      forEach([&](int x, int y, double u, double v) {
        const double dx = (u - cx) / spread, dy = (v - cy) / spread;
        at(x, y) += glowLevel * std::exp(-0.5 * (dx * dx + dy * dy));
      });
      for (int k = 0, m = 150 + r.Below(250); k < m; ++k)
        star(std::clamp(cx + spread * normal(), 0.0, 1.0), std::clamp(cy + spread * normal(), 0.0, 1.0),
             0.002 + 0.004 * r.Unit(), 70 + 185 * r.Unit());
      for (int k = 0, m = 30 + r.Below(60); k < m; ++k) star(r.Unit(), r.Unit(), 0.002 + 0.003 * r.Unit(), 60 + 150 * r.Unit());
      break;
    }
    case laMosaic: {
      // Dots on a square grid, turned by an angle, whose size follows a
      // smooth tone: light paper, one ink.
      colour.assign(pixels, {1, 1, 1});
      const double paper = 215 + 35 * r.Unit();
      const std::array<double, 3> ink = {40 * r.Unit(), 90 + 80 * r.Unit(), 200 + 55 * r.Unit()};  // orange-ish
      const double inkLevel = (21 * ink[2] + 71 * ink[1] + 8 * ink[0]) / 100;
      const double period = (0.012 + 0.02 * r.Unit()) * width, angle = kTau / 8 * r.Unit();
      const double ca = std::cos(angle), sa = std::sin(angle);
      const double toneAngle = kTau * r.Unit(), toneBase = 0.3 + 0.3 * r.Unit(), toneAmp = 0.2 + 0.3 * r.Unit();
      struct TSpot { double Cx, Cy, Rx, Ry, Level; };
      std::vector<TSpot> spots;
      for (int k = 0, m = 1 + r.Below(4); k < m; ++k)
        spots.push_back({r.Unit(), r.Unit(), 0.1 + 0.3 * r.Unit(), 0.1 + 0.3 * r.Unit(), (r.Below(2) ? 1 : -1) * (0.2 + 0.3 * r.Unit())});
      forEach([&](int x, int y, double u, double v) {
        double tone = toneBase + toneAmp * ((u - 0.5) * std::cos(toneAngle) + (v - 0.5) * std::sin(toneAngle));
        for (const TSpot& s : spots) tone += s.Level * Blob(u, v, s.Cx, s.Cy, s.Rx, s.Ry);
        tone = std::clamp(tone, 0.0, 1.0);
        const double gx = (x * ca + y * sa) / period, gy = (-x * sa + y * ca) / period;
        const double dx = gx - std::floor(gx) - 0.5, dy = gy - std::floor(gy) - 0.5;
        const double radius = 0.56 * std::sqrt(tone);
        const double d = std::sqrt(dx * dx + dy * dy);
        const double cover = std::clamp((radius - d) * period + 0.5, 0.0, 1.0);
        at(x, y) = paper * (1 - cover) + inkLevel * cover;
        auto& c = colour[static_cast<size_t>(y) * width + x];
        const double l = std::max(1.0, at(x, y));
        for (int q = 0; q < 3; ++q) c[static_cast<size_t>(q)] = (paper * (1 - cover) + ink[static_cast<size_t>(q)] * cover) / l;
      });
      break;
    }
    case laGraphic: {
      // A page of a slide deck: a plain ground, a title bar, lines of
      // word-like blocks, perhaps a coloured box; no grain.
      colour.assign(pixels, {1, 1, 1});
      std::array<double, 3> ground, bar, box;
      const double groundLevel = r.Below(3) ? 235 + 20 * r.Unit() : 30 + 40 * r.Unit();
      for (double& c : ground) c = std::clamp(groundLevel + 20 * (r.Unit() - 0.5), 0.0, 255.0);
      for (double& c : bar) c = 255 * r.Unit();
      for (double& c : box) c = 255 * r.Unit();
      const double textLevel = groundLevel > 128 ? 30 + 30 * r.Unit() : 200 + 40 * r.Unit();
      const double barHeight = 0.1 + 0.12 * r.Unit();
      const double lineStep = 0.05 + 0.04 * r.Unit(), lineHeight = lineStep * (0.35 + 0.2 * r.Unit());
      const double margin = 0.05 + 0.08 * r.Unit();
      const bool hasBox = r.Below(2) == 0;
      const double bx0 = 0.55 + 0.1 * r.Unit(), bx1 = bx0 + 0.2 + 0.15 * r.Unit();
      const double by0 = barHeight + 0.1 + 0.15 * r.Unit(), by1 = by0 + 0.2 + 0.3 * r.Unit();
      // The words: per line, runs of blocks with gaps, ragged at the right.
      struct TWord { double X0, X1, Y0, Y1; };
      std::vector<TWord> words;
      const double right = hasBox ? bx0 - 0.04 : 1 - margin;
      for (double y = barHeight + 0.06; y + lineHeight < 0.95; y += lineStep) {
        const double end = right - 0.2 * r.Unit();
        for (double x = margin + (r.Below(4) == 0 ? 0.04 : 0.0); x < end;) {
          const double w = 0.02 + 0.08 * r.Unit();
          words.push_back({x, std::min(x + w, end), y, y + lineHeight});
          x += w + 0.012 + 0.008 * r.Unit();
        }
        if (r.Below(6) == 0) y += lineStep * 0.6;  // a paragraph break
      }
      const double titleEnd = margin + 0.2 + 0.5 * r.Unit();
      std::array<double, 3> titleInk;
      for (double& c : titleInk) c = (21 * bar[2] + 71 * bar[1] + 8 * bar[0]) / 100 > 128 ? 20 : 240;
      forEach([&](int x, int y, double u, double v) {
        std::array<double, 3> c = ground;
        if (v < barHeight) {
          c = bar;
          if (u > margin && u < titleEnd && v > barHeight * 0.3 && v < barHeight * 0.7) c = titleInk;
        } else if (hasBox && u >= bx0 && u < bx1 && v >= by0 && v < by1) {
          c = box;
        }
        auto& f = colour[static_cast<size_t>(y) * width + x];
        const double l = (21 * c[2] + 71 * c[1] + 8 * c[0]) / 100;
        at(x, y) = l;
        for (int q = 0; q < 3; ++q) f[static_cast<size_t>(q)] = c[static_cast<size_t>(q)] / std::max(1.0, l);
      });
      for (const TWord& w : words)
        for (int y = static_cast<int>(w.Y0 * height); y < static_cast<int>(w.Y1 * height) && y < height; ++y)
          for (int x = static_cast<int>(w.X0 * width); x < static_cast<int>(w.X1 * width) && x < width; ++x) {
            at(x, y) = textLevel;
            colour[static_cast<size_t>(y) * width + x] = {1, 1, 1};
          }
      break;
    }
    default: {  // laCity
      const double sky = 4 + 10 * r.Unit(), walls = sky + 4 + 10 * r.Unit();
      std::vector<double> roof;  // building tops across the width, in 1/40 steps
      for (int k = 0; k < 40;) {
        const int run = 2 + r.Below(5);
        const double top = 0.35 + 0.45 * r.Unit();
        for (int q = 0; q < run && k < 40; ++q, ++k) roof.push_back(top);
      }
      forEach([&](int x, int y, double u, double v) {
        at(x, y) = v > roof[static_cast<size_t>(std::min(39.0, u * 40))] ? walls : sky + 6 * v;
      });
      // Lit windows and street lamps.
      for (int k = 0, m = 15 + r.Below(40); k < m; ++k) {
        const double u = r.Unit();
        const double top = roof[static_cast<size_t>(std::min(39.0, u * 40))];
        const double v = top + (0.97 - top) * r.Unit();
        const double lit = 40 + 150 * r.Unit();
        for (int y = static_cast<int>(v * height); y < static_cast<int>((v + 0.02) * height) && y < height; ++y)
          for (int x = static_cast<int>(u * width); x < static_cast<int>((u + 0.012) * width) && x < width; ++x) at(x, y) = lit;
      }
      for (int k = 0, m = r.Below(5); k < m; ++k) star(r.Unit(), 0.7 + 0.25 * r.Unit(), 0.004 + 0.006 * r.Unit(), 200);
      break;
    }
  }
  TRandom grain(r.Next());
  const double grainAmp = family == laGraphic ? 0.0 : noise;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < width; ++x) {
      const size_t k = static_cast<size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        const double f = colour.empty() ? tint[c] : colour[k][static_cast<size_t>(c)];
        row[3 * x + c] = Clamp8(level[k] * f + (grain.Unit() - 0.5) * 2 * grainAmp);
      }
    }
  }
}

}  // namespace synthetic
