// Sample conversion of the TIFF reader: the row decompressor (none, CCITT,
// LZW, PackBits, predictor, sample unpacking) and the writer that turns rows
// of samples into pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/Cmyk.h"
#include "io/TiffFax.h"
#include "io/TiffLzw.h"
#include "io/TiffPage.h"
#include "io/TiffReader.h"

int32_t TiffCompressionCode(int compression, int t4Options) {
  switch (compression) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (t4Options & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 32773: return 8;
    default: return 9;
  }
}

namespace {

// PackBits: a signed count n, then n + 1 literal bytes (n >= 0) or one byte
// repeated 1 - n times (n < 0); -128 is a no-op. A run crossing the row's
// end is consumed whole, its surplus dropped. Bytes past the strip are zero.
void UnpackBits(uint8_t* out, int64_t rowLength, std::span<const uint8_t> strip, int64_t& cursor) {
  // Example: bytes FE 41 02 61 62 63 give 41 41 41 (n = -2, so three copies) and then 61 62 63 (n
  // = 2, three literals).
  const int64_t size = static_cast<int64_t>(strip.size());
  auto byteAt = [&](int64_t i) -> uint8_t { return i >= 0 && i < size ? strip[static_cast<size_t>(i)] : 0; };
  int64_t done = 0;
  while (done < rowLength) {
    // When the strip runs out, the rest of the row is zero-filled.
    if (cursor >= size) {
      std::memset(out + done, 0, static_cast<size_t>(rowLength - done));
      return;
    }
    const int n = static_cast<int8_t>(byteAt(cursor++));
    if (n >= 0) {
      for (int k = 0; k <= n; ++k, ++cursor)
        if (done < rowLength) out[done++] = byteAt(cursor);
    } else if (n != -128) {
      const uint8_t v = byteAt(cursor++);
      for (int k = 0; k < 1 - n; ++k)
        if (done < rowLength) out[done++] = v;
    }
  }
}

// Undoes horizontal differencing: every sample adds the sample one pixel to
// its left, in 8-bit bytes or 16-bit words of the file's byte order.
void UndoPredictor(uint8_t* row, int64_t rowLength, int bits, int samples, bool bigEndian) {
  if (samples < 1) return;
  // For 8-bit RGB, samples is 3, so byte 5 adds byte 2; the first pixel stays as stored and sums
  // wrap modulo 256.
  if (bits == 8) {
    for (int64_t i = samples; i < rowLength; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
  } else if (bits == 16) {
    // Words are assembled in the file's byte order, summed modulo 65536 and stored back in that
    // same order.
    const int64_t words = rowLength / 2;
    auto get = [&](int64_t w) {
      const uint8_t* p = row + 2 * w;
      return static_cast<uint16_t>(bigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
    };
    for (int64_t w = samples; w < words; ++w) {
      const uint16_t v = static_cast<uint16_t>(get(w) + get(w - samples));
      uint8_t* p = row + 2 * w;
      p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
      p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

bool DecompressTiffRow(const uint8_t*& row, std::vector<uint8_t>& buffer, std::span<const uint8_t> strip,
                       int64_t& cursor, const TTIFFVars& vars, int width, int64_t rowLength,
                       TTiffLzwState*& lzw, std::vector<uint8_t>& refRow, int64_t& bitPos) {
  if (rowLength <= 0 || width <= 0) return false;
  const int bits = vars.BitsPerSample;
  // A planar row holds one sample per pixel, whatever SamplesPerPixel says.
  const int samplesPerPixel = vars.PlanarConfig == 2 ? 1 : std::max(vars.SamplesPerPixel, 1);
  const int64_t samples = static_cast<int64_t>(width) * samplesPerPixel;
  // The buffer is at least twice rowLength plus 8 bytes, since 4-bit splitting doubles the row in
  // place and sample unpacking writes one byte per sample.
  const size_t need = static_cast<size_t>(std::max<int64_t>(2 * rowLength, samples) + 8);
  if (buffer.size() < need) buffer.resize(need, 0);
  if (refRow.size() < static_cast<size_t>(rowLength)) refRow.resize(static_cast<size_t>(rowLength), 0xFF);
  uint8_t* out = buffer.data();
  row = out;
  const int64_t size = static_cast<int64_t>(strip.size());
  const std::span<uint8_t> outRow(out, static_cast<size_t>(rowLength));
  // Bit 2 of T4Options is handed to the two-dimensional decoder as byteAligned.
  const bool byteAligned = (vars.T4Options & 4) != 0;

  switch (vars.Compression) {
    case 1: {
      // A full row of 8-bit or wider samples is used in place inside strip; a short or sub-byte
      // row is copied and zero-padded, so rowLength 300 with 120 bytes left copies 120 and zeroes
      // 180.
      const int64_t avail = std::clamp<int64_t>(size - cursor, 0, rowLength);
      if (bits >= 8 && avail == rowLength) {
        row = strip.data() + cursor;
      } else {
        if (avail > 0) std::memcpy(out, strip.data() + cursor, static_cast<size_t>(avail));
        std::memset(out + avail, 0, static_cast<size_t>(rowLength - avail));
      }
      // cursor moves a whole row even past the end, so later rows read as zero.
      cursor += rowLength;
      break;
    }
    case 2: {
      // Every row starts on a byte of its own.
      const std::span<const uint8_t> data = strip.subspan(static_cast<size_t>(std::clamp<int64_t>(cursor, 0, size)));
      const int64_t used = DecodeFaxRow1D(outRow, data, width, vars.FillOrder, 0);
      // Bits used are rounded up to whole bytes: 13 bits move cursor on by 2.
      cursor += (used + 7) / 8;
      break;
    }
    case 3:
      if (!(vars.T4Options & 1)) {
        // One-dimensional T.4 rows keep a bit position across rows in bitPos instead of a byte
        // cursor.
        bitPos = DecodeFaxRow1D(outRow, strip, width, vars.FillOrder, bitPos);
        break;
      }
      [[fallthrough]];
    case 4:
      bitPos = DecodeFaxRow2D(outRow, strip, byteAligned, vars.FillOrder, bitPos, refRow, width);
      break;
    case 5: {
      if (!vars.LzwDecoder) return false;
      const std::span<const uint8_t> src = strip.subspan(static_cast<size_t>(std::clamp<int64_t>(cursor, 0, size)));
      const uint8_t* decoded = vars.LzwDecoder(&src, rowLength, lzw);
      // A null result from the LZW routine makes the row fail.
      if (!decoded) return false;
      std::memcpy(out, decoded, static_cast<size_t>(rowLength));
      break;
    }
    case 32773:
      UnpackBits(out, rowLength, strip, cursor);
      break;
    default:
      // No decoder for this compression: the buffer stays as it is.
      break;
  }

  const bool fax = vars.Compression == 2 || vars.Compression == 3 || vars.Compression == 4;
  // Unpacking runs only on rows held in buffer; a row pointing into strip is uncompressed with 8
  // or more bits, so it needs none.
  if (row == out) {
    if (bits == 4) {
      // Split back to front so each byte is read before its two output bytes overwrite it: byte i
      // goes to 2i and 2i + 1.
      for (int64_t i = rowLength - 1; i >= 0; --i) {
        const uint8_t b = out[i];
        out[2 * i] = static_cast<uint8_t>(b >> 4);
        out[2 * i + 1] = static_cast<uint8_t>(b & 15);
      }
    } else if ((bits == 2 || bits == 3 || bits == 5 || bits == 6 || bits == 7) && !fax) {
      // Samples straight from the bit stream, most significant bit first, one
      // per byte; a sample running past the row length gets zero bits.
      std::vector<uint8_t> packed(out, out + rowLength);
      const int64_t totalBits = rowLength * 8;
      // With 3-bit samples, sample 1 takes bits 3 to 5 of the row.
      for (int64_t s = 0, pos = 0; s < samples; ++s) {
        unsigned v = 0;
        for (int k = 0; k < bits; ++k, ++pos) {
          v <<= 1;
          if (pos < totalBits) v |= (packed[static_cast<size_t>(pos >> 3)] >> (7 - (pos & 7))) & 1;
        }
        out[s] = static_cast<uint8_t>(v);
      }
    }
    if (vars.Predictor == 2 && vars.Compression == 5)
      UndoPredictor(out, rowLength, bits, samplesPerPixel, vars.BigEndian);
    // 4-bit gray values 0 to 15 are scaled to 0 to 240.
    if (bits == 4 && (vars.Photometric == 0 || vars.Photometric == 1))
      for (int64_t i = 0; i < 2 * rowLength; ++i) out[i] = static_cast<uint8_t>(out[i] << 4);
  }
  return true;
}

namespace tiff {

void TWriter::Row(const uint8_t* src, int x, int y, int count) {
  // Rows the target does not keep are skipped before any conversion.
  if (!Rows.Keeps(y)) return;
  uint8_t* dst = Rows.Row(y);
  if (!dst || count <= 0) return;
  const int spp = V.SamplesPerPixel, bits = V.BitsPerSample, ph = V.Photometric;
  uint8_t* mask = Mask ? Rows.MaskRow(*Mask, y) : nullptr;
  auto put = [&](int i, const TImRGB& c) {
    // Each pixel takes 3 bytes, B, G and R, at column x + i.
    uint8_t* p = dst + 3 * int64_t(x + i);
    p[0] = c.B;
    p[1] = c.G;
    p[2] = c.R;
  };
  auto gray = [&](int i, uint8_t g) { put(i, TImRGB{g, g, g}); };
  auto mapped = [&](int i, unsigned index) {
    put(i, index < V.ColorMap.size() ? V.ColorMap[index] : TImRGB{});
  };
  if (Format == im1bit) {
    if (bits != 1 || spp != 1) return;
    // Fax decoders give white as set bits, the way WhiteIsZero stores
    // pixel values inverted; uncompressed data holds the values.
    const bool fax = V.Compression == 2 || V.Compression == 3 || V.Compression == 4;
    // An uncompressed WhiteIsZero byte 0x0F is thus written as 0xF0.
    const bool invert = fax ? ph == 1 : ph == 0;
    const int bytes = (count + 7) / 8;
    for (int i = 0; i < bytes; ++i) dst[x / 8 + i] = invert ? static_cast<uint8_t>(~src[i]) : src[i];
    return;
  }
  // TImRGB takes blue first, hence s[2], s[1], s[0]; a fourth sample goes to the mask when there
  // is one.
  if (ph == 2 && (spp == 3 || spp == 4) && bits == 8) {
    for (int i = 0; i < count; ++i) {
      const uint8_t* s = src + int64_t(i) * spp;
      put(i, TImRGB{s[2], s[1], s[0]});
      if (spp == 4 && mask) mask[x + i] = s[3];
    }
  } else if (ph == 2 && (spp == 3 || spp == 4) && bits == 16) {
    // Only the high byte of each 16-bit sample is kept: byte 1 of the word for little-endian
    // files, byte 0 for big-endian.
    const int hi = V.BigEndian ? 0 : 1;
    for (int i = 0; i < count; ++i) {
      const uint8_t* s = src + int64_t(i) * spp * 2;
      put(i, TImRGB{s[4 + hi], s[2 + hi], s[hi]});
    }
  } else if (ph == 2 && spp == 1 && bits == 16) {
    for (int i = 0; i < count; ++i) {
      // The word is read little-endian as three 5-bit fields, low bits first, each shifted up by
      // 3: 0x7C00 gives red 248 and blue and green 0.
      const unsigned w = src[2 * i] | (src[2 * i + 1] << 8);
      put(i, TImRGB{uint8_t((w & 31) << 3), uint8_t(((w >> 5) & 31) << 3), uint8_t(((w >> 10) & 31) << 3)});
    }
  } else if (ph == 3 && bits <= 8 && spp == 2 && bits == 8) {
    for (int i = 0; i < count; ++i) {
      mapped(i, src[2 * i]);
      // The second sample is alpha, as for RGB images.
      if (mask) mask[x + i] = src[2 * i + 1];
    }
  } else if (ph == 3 && bits <= 8) {
    for (int i = 0; i < count; ++i) {
      // 1-bit indices come from packed bits, most significant first; wider ones take the first
      // sample of each pixel.
      const unsigned index = bits == 1 ? (src[i >> 3] >> (7 - (i & 7))) & 1 : src[int64_t(i) * spp];
      if (Format == im8pal) dst[x + i] = static_cast<uint8_t>(index);
      else mapped(i, index);
    }
  } else if ((ph == 0 || ph == 1) && spp == 1 && (bits == 8 || bits == 4)) {
    for (int i = 0; i < count; ++i) {
      if (Format == im8gray) dst[x + i] = src[i];
      else gray(i, ph == 1 ? src[i] : static_cast<uint8_t>(255 - src[i]));
    }
  } else if ((ph == 0 || ph == 1) && spp == 1 && bits == 16) {
    for (int i = 0; i < count; ++i) {
      uint16_t v = V.BigEndian ? uint16_t((src[2 * i] << 8) | src[2 * i + 1]) : uint16_t(src[2 * i] | (src[2 * i + 1] << 8));
      if (ph == 0) v = static_cast<uint16_t>(65535 - v);
      if (Format == im16gray) {
        dst[2 * (x + i)] = static_cast<uint8_t>(v);
        dst[2 * (x + i) + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        // With MollyShift the cast keeps bits 4 to 11 of the word instead of its high byte.
        gray(i, static_cast<uint8_t>(v >> (MollyShift ? 4 : 8)));
      }
    }
  } else if (ph == 5 && spp == 4 && bits == 8) {
    // The ink values are inverted in a copy, so the source row is left unchanged.
    std::vector<uint8_t> inks(src, src + int64_t(count) * 4);
    for (uint8_t& b : inks) b = static_cast<uint8_t>(255 - b);
    ConvertCmykToBgr(inks.data(), dst + 3 * int64_t(x), count);
  } else if (ph == 8 && spp == 3 && bits == 8) {
    for (int i = 0; i < count; ++i) put(i, LabToRgb(src + 3 * int64_t(i)));
  }
}

TImRGB TWriter::LabToRgb(const uint8_t* s) {
  // L* is scaled from 0 to 255 onto 0 to 100; a* and b* are signed bytes, with -128 read as 128,
  // mapped onto -100 to 100.
  const double L = s[0] / 255.0 * 100.0;
  int a = static_cast<int8_t>(s[1]), b = static_cast<int8_t>(s[2]);
  if (a == -128) a = 128;
  if (b == -128) b = 128;
  const double A = (a + 127) / 255.0 * 200.0 - 100.0, B = (b + 127) / 255.0 * 200.0 - 100.0;
  const double fy = (L + 16.0) / 116.0;
  double X, Y, Z;
  if (L < 7.9996) {
    Y = L / 903.3;
    X = A / 3893.5 + Y;
    Z = Y - B / 1557.4;
  } else {
    X = std::pow(fy + A / 500.0, 3);
    Y = fy * fy * fy;
    Z = std::pow(fy - B / 200.0, 3);
  }
  auto channel = [](double v) -> uint8_t {
    if (v <= 0) return 0;
    if (v >= 1) return 255;
    // The square root is scaled by 256, so 0.25 gives 128.
    return static_cast<uint8_t>(std::sqrt(v) * 256.0);
  };
  TImRGB c;
  c.R = channel(2.69 * X - 1.276 * Y - 0.414 * Z);
  c.G = channel(-1.022 * X + 1.978 * Y + 0.044 * Z);
  c.B = channel(0.061 * X - 0.224 * Y + 1.163 * Z);
  return c;
}

// Bytes per row of samples: Trunc(samples x width x bits / 8), plus a byte
// for 4-bit rows of odd width and 1-bit rows not ending on a byte.
int64_t RowLength(int64_t samples, int64_t width, int bits) {
  // 3 samples of 8 bits and width 10 give 30 bytes; 1 bit and width 10 gives 1 + 1 = 2; 4 bits and
  // width 5 gives 2 + 1 = 3.
  int64_t n = samples * width * bits / 8;
  if ((bits == 4 && (width & 1)) || (bits == 1 && (width & 7))) ++n;
  return n;
}

}  // namespace tiff
