#include "finder/GrayCompare.h"

#include <cmath>

#include "image/ImBitmap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARVELLE_X86 1
#endif

TThresholdBand TThresholdBand::For(int threshold) {
  // The score of sum S is 1 - (1 + S / 255) / 4096, so it reaches
  // threshold / 100 for S up to 255 (4096 (1 - threshold / 100) - 1). The
  // accumulated rounding of the measure stays below 1e-9 of a unit of S here,
  // so a quarter of a unit on either side settles every other sum.
  const double boundary = 255.0 * (4096.0 * (1.0 - threshold / 100.0) - 1.0);
  TThresholdBand band;
  band.PassMax = static_cast<int64_t>(std::ceil(boundary - 0.25)) - 1;
  band.FailMin = static_cast<int64_t>(std::floor(boundary + 0.25)) + 1;
  return band;
}

bool MakeGrayThumbnail(TImBitmap& bitmap, uint8_t* gray) {
  if (bitmap.PixelFormat() != im24bgr || bitmap.Width() != kGraySide || bitmap.Height() != kGraySide) return false;
  for (int y = 0; y < kGraySide; ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    if (!row) return false;
    for (int x = 0; x < kGraySide; ++x) {
      const uint8_t* p = row + 3 * x;
      gray[y * kGraySide + x] = static_cast<uint8_t>((21 * p[2] + 71 * p[1] + 8 * p[0]) / 100);
    }
  }
  return true;
}

void MakeGrayPrint(const uint8_t* gray, TGrayPrint& print) {
  print = TGrayPrint{};
  uint32_t fine[64] = {};
#if TARVELLE_X86
  // The sum of absolute differences against zero adds each eight bytes of a
  // row: one 8 x 1 slice of a block per 64-bit lane.
  const __m128i zero = _mm_setzero_si128();
  for (int by = 0; by < 8; ++by) {
    __m128i acc[4] = {zero, zero, zero, zero};
    for (int y = by * 8; y < by * 8 + 8; ++y)
      for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + y * kGraySide + 16 * q));
        acc[q] = _mm_add_epi64(acc[q], _mm_sad_epu8(v, zero));
      }
    for (int q = 0; q < 4; ++q) {
      fine[by * 8 + 2 * q] = static_cast<uint32_t>(_mm_cvtsi128_si32(acc[q]));
      fine[by * 8 + 2 * q + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc[q], acc[q])));
    }
  }
#else
  for (int y = 0; y < kGraySide; ++y)
    for (int x = 0; x < kGraySide; ++x) fine[(y / 8) * 8 + x / 8] += gray[y * kGraySide + x];
#endif
  for (int k = 0; k < 64; ++k) {
    print.Fine[k] = static_cast<uint16_t>(fine[k]);  // at most 64 x 255
    uint16_t& coarse = print.Coarse[((k / 8) / 2) * 4 + (k % 8) / 2];
    coarse = static_cast<uint16_t>(coarse + fine[k]);  // at most 256 x 255
    print.Total += fine[k];
  }
}

namespace {

// Sum of |a[k] - b[k]| over count 16-bit values (count a multiple of 8).
uint32_t BlockSumsSad(const uint16_t* a, const uint16_t* b, int count) {
#if TARVELLE_X86
  // |x - y| of unsigned 16-bit lanes, widened to 32 bits before the sum (a
  // 16 x 16 block's difference may exceed the signed 16-bit range).
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int k = 0; k < count; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i d = _mm_or_si128(_mm_subs_epu16(x, y), _mm_subs_epu16(y, x));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(d, zero), _mm_unpackhi_epi16(d, zero)));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
#else
  uint32_t s = 0;
  for (int k = 0; k < count; ++k) s += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
  return s;
#endif
}

}  // namespace

uint32_t CoarseBound(const uint16_t* a, const uint16_t* b) { return BlockSumsSad(a, b, 16); }

uint32_t FineBound(const uint16_t* a, const uint16_t* b) { return BlockSumsSad(a, b, 64); }

static uint32_t GraySadScalar(const uint8_t* a, const uint8_t* b, uint32_t stopAt) {
  uint32_t s = 0;
  for (int y = 0; y < kGraySide; ++y) {
    for (int x = 0; x < kGraySide; ++x) {
      const int d = a[y * kGraySide + x] - b[y * kGraySide + x];
      s += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    if (s >= stopAt) return s;
  }
  return s;
}

#if TARVELLE_X86
namespace {

// The early exit is tested every four rows (256 pixels).
uint32_t GraySadSse2(const uint8_t* a, const uint8_t* b, uint32_t stopAt) {
  __m128i acc = _mm_setzero_si128();
  for (int base = 0; base < kGrayPixels; base += 256) {
    for (int k = base; k < base + 256; k += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
                       static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
    if (s >= stopAt) return s;
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) +
         static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
}

__attribute__((target("avx2"))) uint32_t GraySadAvx2(const uint8_t* a, const uint8_t* b, uint32_t stopAt) {
  __m256i acc = _mm256_setzero_si256();
  uint32_t s = 0;
  for (int base = 0; base < kGrayPixels; base += 256) {
    for (int k = base; k < base + 256; k += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
      acc = _mm256_add_epi64(acc, _mm256_sad_epu8(x, y));
    }
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = static_cast<uint32_t>(_mm_cvtsi128_si32(h)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(h, h)));
    if (s >= stopAt) return s;
  }
  return s;
}

}  // namespace

std::vector<TGraySadVariant> GraySadVariants() {
  std::vector<TGraySadVariant> v = {{"scalar", GraySadScalar}, {"sse2", GraySadSse2}};
  if (__builtin_cpu_supports("avx2")) v.push_back({"avx2", GraySadAvx2});
  return v;
}
#else
std::vector<TGraySadVariant> GraySadVariants() { return {{"scalar", GraySadScalar}}; }
#endif

namespace {
// The widest variant this machine runs.
const TGraySadVariant& BestSad() {
  static const TGraySadVariant best = GraySadVariants().back();
  return best;
}
}  // namespace

uint32_t GraySad(const uint8_t* a, const uint8_t* b, uint32_t stopAt) { return BestSad().Fn(a, b, stopAt); }
const char* GraySadKind() { return BestSad().Name; }
