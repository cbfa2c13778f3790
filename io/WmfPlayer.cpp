// Windows metafile records: 16-bit coordinates, parameters stored in reverse
// order, objects placed in the lowest free slot of the object table.
#include <algorithm>
#include <cmath>

#include "io/ImStream.h"
#include "io/MetafilePlayer.h"
#include "io/MetafileRecords.h"

namespace metafile {

namespace {

// The parameters of one record, read as 16-bit words; reads past the end
// give 0 (callers check Words() first).
class TParams {
 public:
  // Holds a view of the record's parameter bytes only, starting just after the 6-byte record
  // header; the bytes belong to the metafile data passed to PlayWmf.
  explicit TParams(std::span<const uint8_t> d) : d_(d) {}
  // Counts whole 16-bit words, so a trailing odd byte is never counted.
  size_t Words() const { return d_.size() / 2; }
  // Reinterprets the same little-endian word as signed, so 0xFFFF reads as -1; coordinates use
  // this form.
  int16_t S(size_t i) const { return static_cast<int16_t>(ImGetU16LE(d_, 2 * i)); }
  uint16_t U(size_t i) const { return ImGetU16LE(d_, 2 * i); }
  // Reads a 32-bit value starting at word i, low word first; colours and raster operations occupy
  // words i and i + 1.
  uint32_t U32(size_t i) const { return ImGetU32LE(d_, 2 * i); }
  // Gives an empty span instead of failing when the offset reaches or passes the end, so callers
  // can index the result only after checking its size or the word count.
  std::span<const uint8_t> BytesFrom(size_t byteOffset) const {
    return byteOffset < d_.size() ? d_.subspan(byteOffset) : std::span<const uint8_t>{};
  }
  // Only the point lists of polygon and polyline records use this x-then-y order; single points
  // such as MoveTo store y first.
  QPointF Point(size_t i) const { return QPointF(S(i), S(i + 1)); }  // x then y

 private:
  std::span<const uint8_t> d_;
};

// Rectangle from words left, top, right, bottom stored as bottom, right, top, left.
QRectF ReversedRect(const TParams& p, size_t i) {
  // Example: words 10, 20, 0, 5 at i give bottom 10, right 20, top 0, left 5, so the rectangle
  // runs from (5, 0) to (20, 10).
  const double b = p.S(i), r = p.S(i + 1), t = p.S(i + 2), l = p.S(i + 3);
  return QRectF(QPointF(l, t), QPointF(r, b));
}

// Reads n pairs starting at word first, so the caller must have checked that first + 2n words
// exist.
std::vector<QPointF> Points(const TParams& p, size_t first, size_t n) {
  std::vector<QPointF> pts;
  pts.reserve(n);
  for (size_t i = 0; i < n; ++i) pts.push_back(p.Point(first + 2 * i));
  return pts;
}

// A Bitmap16 (device-dependent bitmap of the old blit records): 1-bit
// pixels in the text and background colours, or 24-bit pixels.
QImage DecodeBitmap16(std::span<const uint8_t> d, uint32_t textColor, uint32_t bkColor) {
  // The 10-byte header holds width, height and bytes per row at byte offsets 2, 4 and 6, planes at
  // byte 8 and bits per pixel at byte 9.
  if (d.size() < 10) return {};
  const int width = static_cast<int16_t>(ImGetU16LE(d, 2));
  const int height = static_cast<int16_t>(ImGetU16LE(d, 4));
  const int widthBytes = static_cast<int16_t>(ImGetU16LE(d, 6));
  const int bitsPixel = d[9];
  if (width <= 0 || height <= 0 || widthBytes <= 0 || d[8] != 1) return {};
  if (bitsPixel != 1 && bitsPixel != 24) return {};
  // Each row must hold width pixels: width 20 at 1 bit needs at least 3 bytes per row (24 bits),
  // so a row width of 2 bytes (16 bits) is rejected.
  if (int64_t(widthBytes) * 8 < int64_t(width) * bitsPixel) return {};
  const std::span<const uint8_t> bits = d.subspan(10);
  // Rejects the bitmap unless every row's bytes are present, so the row subspans below stay inside
  // the data.
  if (static_cast<int64_t>(bits.size()) < int64_t(widthBytes) * height) return {};
  QImage img(width, height, QImage::Format_RGB32);
  if (img.isNull()) return {};
  // A set bit becomes the background colour and a clear bit the text colour.
  const QRgb fg = ColorRef(textColor).rgb(), bg = ColorRef(bkColor).rgb();
  for (int y = 0; y < height; ++y) {
    const std::span<const uint8_t> row = bits.subspan(size_t(y) * size_t(widthBytes), size_t(widthBytes));
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Bits run most significant first: x = 10 reads byte 1, shifted right by 7 - 2 = 5; 24-bit
      // pixels are stored blue, green, red.
      if (bitsPixel == 1)
        out[x] = (row[size_t(x) >> 3] >> (7 - (x & 7))) & 1 ? bg : fg;
      else
        out[x] = qRgb(row[size_t(3 * x + 2)], row[size_t(3 * x + 1)], row[size_t(3 * x)]);
    }
  }
  return img;
}

// Source rectangle of a blit from a bitmap; y counts from the bottom of a
// bottom-up bitmap.
QRectF SourceRect(const QImage& img, bool bottomUp, double x, double y, double w, double h) {
  // Example: in a 100-row bottom-up image, y = 10 with h = 20 becomes 100 - 30 = 70 counted from
  // the top.
  if (bottomUp) y = img.height() - (y + h);
  return QRectF(x, y, w, h);
}

// The window and viewport records: an origin or extent (x, y) is set,
// offset, or scaled by two fractions, parameters in reverse order. Extents
// never become 0.
enum TMapOp { kSetOrigin, kSetExtent, kOffset, kScale };

// Word 0 applies to y and word 1 to x. For scaling, words 0 and 1 are the y denominator and
// numerator and words 2 and 3 the x ones: x = 1000 with words 2, 1, 4, 3 gives x = 1000 * 3 / 4 =
// 750 and y halved.
void Map(TPlayer& player, const TParams& p, double& x, double& y, TMapOp op) {
  const size_t n = p.Words();
  switch (op) {
    case kSetOrigin:
    case kSetExtent:
      if (n < 2 || (op == kSetExtent && (p.S(0) == 0 || p.S(1) == 0))) return;
      y = p.S(0);
      x = p.S(1);
      break;
    case kOffset:
      if (n < 2) return;
      y += p.S(0);
      x += p.S(1);
      break;
    case kScale: {
      if (n < 4 || p.S(0) == 0 || p.S(2) == 0) return;
      const double sy = y * p.S(1) / p.S(0), sx = x * p.S(3) / p.S(2);
      // A zero numerator would make an extent 0, so the whole record is ignored and neither extent
      // changes.
      if (sx == 0 || sy == 0) return;
      x = sx;
      y = sy;
      break;
    }
  }
  // Reached only when a value was changed; every rejected record returns above without recomputing
  // the transform.
  player.UpdateTransform();
}

// A region object: a header with the bounding box, then scans, each a band
// of rows (top, bottom) with pairs of left and right edges. Scans that do not
// fit the record end it; an empty region is an empty object.
TObject ReadRegion(std::span<const uint8_t> d) {
  TObject o;
  o.Kind = TObject::kRegion;
  o.Region.setFillRule(Qt::WindingFill);
  // The header is 22 bytes with the scan count at byte 10; a shorter record gives a region with no
  // rectangles.
  if (d.size() < 22) return o;
  const size_t scans = ImGetU16LE(d, 10);
  size_t at = 22;
  // Each scan needs at least 6 bytes for its edge count, top and bottom; the loop also stops after
  // the declared number of scans.
  for (size_t s = 0; s < scans && d.size() - at >= 6; ++s) {
    const size_t count = ImGetU16LE(d, at);
    const double top = static_cast<int16_t>(ImGetU16LE(d, at + 2));
    const double bottom = static_cast<int16_t>(ImGetU16LE(d, at + 4));
    // The edge count must be even, and the words after the scan header must hold every edge plus
    // the trailing count word.
    if (count % 2 || (d.size() - at - 6) / 2 < count + 1) break;
    // The rectangle limit is applied as kMaxRegionRects * 5 path elements, five per added
    // rectangle, so a huge region stops growing instead of exhausting memory.
    for (size_t k = 0; k < count && o.Region.elementCount() < kMaxRegionRects * 5; k += 2) {
      const double left = static_cast<int16_t>(ImGetU16LE(d, at + 6 + 2 * k));
      const double right = static_cast<int16_t>(ImGetU16LE(d, at + 8 + 2 * k));
      // Rectangles with no width or height are skipped rather than added.
      if (right > left && bottom > top) o.Region.addRect(QRectF(left, top, right - left, bottom - top));
    }
    // Steps over the scan header, its edges and the trailing count word to reach the next scan.
    at += 6 + 2 * count + 2;
  }
  return o;
}

// A packed bitmap of a record; usage is the record's colour use, 1
// (DIB_PAL_COLORS) when the colour table indexes the selected palette. A null
// image when the block does not hold the bitmap its header describes.
QImage PackedDib(const TPlayer& player, std::span<const uint8_t> dib, uint16_t usage, bool* bottomUp) {
  std::span<const uint8_t> info, bits;
  // Usage 1 makes the colour table indices into the selected palette, so the split and the decode
  // both depend on it.
  if (!SplitPackedDib(dib, info, bits, usage == 1)) return {};
  return DecodeDib(info, bits, bottomUp, false, usage == 1 ? &player.Palette() : nullptr);
}

void DrawDib(TPlayer& player, std::span<const uint8_t> dib, QRectF dest, double sx, double sy, double sw,
             double sh, uint32_t rop, uint16_t usage = 0) {
  // Stays true unless DecodeDib reports a top-down bitmap, and decides whether SourceRect flips
  // the source y.
  bool bottomUp = true;
  const QImage img = PackedDib(player, dib, usage, &bottomUp);
  if (img.isNull()) return;
  player.Blit(dest, img, SourceRect(img, bottomUp, sx, sy, sw, sh), rop);
}

}  // namespace

void PlayWmf(TPlayer& player, const TMetafileInfo& info) {
  const std::span<const uint8_t> data = info.Records;
  TDcState& dc = player.Dc();
  // Word 1 of the header holds the header size in words; records start right after it.
  size_t pos = size_t(ImGetU16LE(data, 2)) * 2;  // header size in words
  // Testing pos <= size first keeps size - pos from wrapping around; the loop also ends when the
  // player reports it is exhausted.
  while (pos <= data.size() && data.size() - pos >= 6 && !player.Exhausted()) {
    // Record sizes are in words; widening to 64 bits keeps the doubling from overflowing.
    const uint64_t bytes = uint64_t(ImGetU32LE(data, pos)) * 2;
    const uint16_t func = ImGetU16LE(data, pos + 4);
    // A record shorter than its own header or running past the data ends
    // the picture.
    if (bytes < 6 || bytes > data.size() - pos) break;
    if (func == wmfEof) break;  // META_EOF
    // Parameters are everything after the size and function fields.
    const TParams p(data.subspan(pos + 6, static_cast<size_t>(bytes - 6)));
    const size_t n = p.Words();
    // Records without a bitmap are (function >> 8) + 3 words long.
    const bool noBitmap = bytes / 2 == uint64_t((func >> 8) + 3);
    // Advances before dispatch, so every break below continues with the next record.
    pos += static_cast<size_t>(bytes);
    switch (func) {
      // Colours take two words, hence the check for two words rather than one.
      case wmfSetBkColor: if (n >= 2) dc.BkColor = p.U32(0); break;           // SETBKCOLOR
      case wmfSetBkMode: if (n >= 1) dc.BkMode = p.U(0); break;              // SETBKMODE
      case wmfSetRop2: if (n >= 1) dc.Rop2 = p.U(0); break;                // SETROP2
      case wmfSetPolyFillMode: if (n >= 1) dc.PolyFillMode = p.U(0); break;        // SETPOLYFILLMODE
      case wmfSetStretchBltMode: if (n >= 1) dc.StretchMode = p.U(0); break;         // SETSTRETCHBLTMODE
      case wmfSetTextColor: if (n >= 2) dc.TextColor = p.U32(0); break;         // SETTEXTCOLOR
      case wmfSetTextAlign: if (n >= 1) dc.TextAlign = p.U(0); break;           // SETTEXTALIGN
      // The window and viewport records all go through Map, which checks their word counts itself.
      case wmfSetWindowOrg: Map(player, p, dc.WinOrgX, dc.WinOrgY, kSetOrigin); break;   // SETWINDOWORG
      case wmfSetWindowExt: Map(player, p, dc.WinExtX, dc.WinExtY, kSetExtent); break;   // SETWINDOWEXT
      case wmfOffsetWindowOrg: Map(player, p, dc.WinOrgX, dc.WinOrgY, kOffset); break;      // OFFSETWINDOWORG
      case wmfScaleWindowExt: Map(player, p, dc.WinExtX, dc.WinExtY, kScale); break;       // SCALEWINDOWEXT
      case wmfSetViewportOrg: Map(player, p, dc.ViewOrgX, dc.ViewOrgY, kSetOrigin); break; // SETVIEWPORTORG
      case wmfSetViewportExt: Map(player, p, dc.ViewExtX, dc.ViewExtY, kSetExtent); break; // SETVIEWPORTEXT
      case wmfOffsetViewportOrg: Map(player, p, dc.ViewOrgX, dc.ViewOrgY, kOffset); break;    // OFFSETVIEWPORTORG
      case wmfScaleViewportExt: Map(player, p, dc.ViewExtX, dc.ViewExtY, kScale); break;     // SCALEVIEWPORTEXT
      case wmfSetMapMode:                                                     // SETMAPMODE
        if (n >= 1) {
          dc.MapMode = p.U(0);
          // The map mode changes the transform at once, as the extent records do.
          player.UpdateTransform();
        }
        break;
      case wmfSaveDc: player.SaveDc(); break;                             // SAVEDC
      // The saved-state index is passed signed, as stored.
      case wmfRestoreDc: if (n >= 1) player.RestoreDc(p.S(0)); break;        // RESTOREDC
      // Stored y then x, so the point is built from word 1 then word 0.
      case wmfMoveTo: if (n >= 2) player.MoveTo(QPointF(p.S(1), p.S(0))); break;  // MOVETO
      case wmfLineTo: if (n >= 2) player.LineTo(QPointF(p.S(1), p.S(0))); break;  // LINETO
      // Both clip rectangle records store their rectangle reversed, like the shape records.
      case wmfExcludeClipRect: if (n >= 4) player.ExcludeClipRect(ReversedRect(p, 0)); break;
      case wmfIntersectClipRect: if (n >= 4) player.IntersectClipRect(ReversedRect(p, 0)); break;
      case wmfOffsetClipRgn: if (n >= 2) player.OffsetClip(p.S(1), p.S(0)); break;       // OFFSETCLIPRGN
      case wmfSelectClipRegion:                                                     // SELECTCLIPREGION
        // A region object becomes the clip; anything else resets it to the
        // whole picture.
        player.CombineClip(n >= 1 ? player.RegionOf(p.U(0)) : std::nullopt, kRgnCopy);
        break;
      // Words 0 to 3 hold the end point then the start point, each y first; the bounding rectangle
      // follows at word 4.
      case wmfArc: case wmfPie: case wmfChord:                           // ARC, PIE, CHORD
        if (n >= 8) {
          const QPointF end(p.S(1), p.S(0)), start(p.S(3), p.S(2));
          const TPlayer::TArcKind kind = func == wmfArc ? TPlayer::kArc
                                         : func == wmfPie ? TPlayer::kPie : TPlayer::kChord;
          player.Arc(kind, ReversedRect(p, 4), start, end);
        }
        break;
      case wmfEllipse: if (n >= 4) player.Ellipse(ReversedRect(p, 0)); break;      // ELLIPSE
      case wmfRectangle: if (n >= 4) player.Rectangle(ReversedRect(p, 0)); break;    // RECTANGLE
      // The corner height is word 0 and the corner width word 1, ahead of the reversed rectangle.
      case wmfRoundRect: if (n >= 6) player.RoundRect(ReversedRect(p, 2), p.S(1), p.S(0)); break;
      case wmfPatBlt:                                                     // PATBLT
        // The raster operation fills words 0 and 1; height, width, y and x follow in words 2 to 5.
        if (n >= 6) player.PatBlt(QRectF(p.S(5), p.S(4), p.S(3), p.S(2)), p.U32(0));
        break;
      // The colour fills words 0 and 1, then y and x.
      case wmfSetPixel: if (n >= 4) player.SetPixel(QPointF(p.S(3), p.S(2)), p.U32(0)); break;
      case wmfPolygon: case wmfPolyline: {                                      // POLYGON, POLYLINE
        if (n < 1) break;
        // Example: a count of 3 needs 1 + 6 = 7 words before any point is read.
        const size_t count = p.U(0);
        if (n < 1 + 2 * count) break;
        const std::vector<QPointF> pts = Points(p, 1, count);
        if (func == wmfPolygon)
          player.Polygon(pts);
        else
          player.Polyline(pts);
        break;
      }
      case wmfPolyPolygon: {                                                   // POLYPOLYGON
        if (n < 1) break;
        // Per-polygon point counts follow the polygon count; the points of all polygons come after
        // those counts.
        const size_t polys = p.U(0);
        if (n < 1 + polys) break;
        size_t total = 0;
        // The sum of counts is checked against the record before any points are read, so no
        // polygon reads past the data.
        for (size_t i = 0; i < polys; ++i) total += p.U(1 + i);
        if (n < 1 + polys + 2 * total) break;
        std::vector<std::vector<QPointF>> all;
        size_t at = 1 + polys;
        for (size_t i = 0; i < polys; ++i) {
          all.push_back(Points(p, at, p.U(1 + i)));
          at += 2 * size_t(p.U(1 + i));
        }
        player.PolyPolygon(all);
        break;
      }
      case wmfTextOut: {                                                   // TEXTOUT
        if (n < 1) break;
        const size_t count = p.U(0);
        // The string is padded to whole words: a count of 5 takes 3 words, putting y at word 4 and
        // x at word 5.
        const size_t strWords = (count + 1) / 2;
        if (n < 1 + strWords + 2) break;
        const std::u16string text = AnsiText(p.BytesFrom(2).subspan(0, count));
        player.Text(QPointF(p.S(2 + strWords), p.S(1 + strWords)), text, {}, 0, std::nullopt);
        break;
      }
      case wmfExtTextOut: {                                                   // EXTTEXTOUT
        if (n < 4) break;
        const QPointF at(p.S(1), p.S(0));
        // Words 0 and 1 are y and x; the string length and options follow.
        const size_t count = p.U(2);
        const uint16_t options = p.U(3);
        size_t w = 4;
        std::optional<QRectF> rect;
        // The rectangle's words are left, top, right, bottom in order, unlike the reversed shape
        // rectangles.
        if (options & 6) {  // ETO_OPAQUE, ETO_CLIPPED: a rectangle follows
          if (n < 8) break;
          rect = QRectF(QPointF(p.S(4), p.S(5)), QPointF(p.S(6), p.S(7)));
          w = 8;
        }
        const size_t strWords = (count + 1) / 2;
        if (n < w + strWords) break;
        const std::u16string text = AnsiText(p.BytesFrom(2 * w).subspan(0, count));
        std::vector<double> dx;
        // Character spacing is used only when one value per character is present; otherwise dx
        // stays empty.
        if (n >= w + strWords + count)
          for (size_t i = 0; i < count; ++i) dx.push_back(p.S(w + strWords + i));
        player.Text(at, text, dx, options, rect);
        break;
      }
      // Objects are named by their slot in the object table.
      case wmfSelectObject: if (n >= 1) player.Select(p.U(0)); break;           // SELECTOBJECT
      case wmfDeleteObject: if (n >= 1) player.Delete(p.U(0)); break;           // DELETEOBJECT
      case wmfCreatePenIndirect: {                                                   // CREATEPENINDIRECT
        // An object is created even when the record is too short, so the table slots of later
        // objects keep their numbers.
        TObject o;
        o.Kind = TObject::kPen;
        if (n >= 5) {
          o.Pen.Style = p.U(0);
          // Word 2 is skipped; the colour starts at word 3, and a width of 0 marks a cosmetic pen.
          o.Pen.Width = std::abs(p.S(1));
          o.Pen.Cosmetic = o.Pen.Width == 0;
          o.Pen.Color = p.U32(3);
        }
        player.WmfCreate(o);
        break;
      }
      case wmfCreateBrushIndirect: {                                                   // CREATEBRUSHINDIRECT
        TObject o;
        o.Kind = TObject::kBrush;
        if (n >= 4) {
          const uint16_t style = p.U(0);
          o.Brush.Color = p.U32(1);
          o.Brush.Hatch = p.U(3);
          // Style 1 is null and 2 hatched; every other style, patterns included, is drawn solid.
          o.Brush.Kind = style == 1 ? TBrush::kNull : style == 2 ? TBrush::kHatched : TBrush::kSolid;
        }
        player.WmfCreate(o);
        break;
      }
      case wmfCreateFontIndirect: {                                                   // CREATEFONTINDIRECT
        TObject o;
        o.Kind = TObject::kFont;
        // Nine words cover the five leading fields and bytes 10 to 17, so b[0] to b[3] are in
        // range; word 3 and bytes 14 to 17 are not read.
        if (n >= 9) {
          o.Font.Height = p.S(0);
          o.Font.Width = p.S(1);
          o.Font.Escapement = p.S(2);
          o.Font.Weight = p.S(4);
          const std::span<const uint8_t> b = p.BytesFrom(10);
          o.Font.Italic = b[0];
          o.Font.Underline = b[1];
          o.Font.StrikeOut = b[2];
          o.Font.CharSet = b[3];
          const std::span<const uint8_t> face = p.BytesFrom(18);
          std::vector<uint8_t> name;
          // The face name is at most 32 bytes and ends at the first zero byte or the record's end.
          for (size_t i = 0; i < face.size() && i < 32 && face[i]; ++i) name.push_back(face[i]);
          o.Font.FaceName = AnsiText(name);
        }
        player.WmfCreate(o);
        break;
      }
      case wmfDibCreatePatternBrush: {                                                   // DIBCREATEPATTERNBRUSH
        TObject o;
        o.Kind = TObject::kBrush;
        o.Brush.Kind = TBrush::kPattern;
        // Word 1 is the colour usage and the packed bitmap starts at byte 4.
        if (n >= 2) o.Brush.Pattern = PackedDib(player, p.BytesFrom(4), p.U(1), nullptr);
        // A missing or undecodable pattern falls back to a solid grey brush.
        if (o.Brush.Pattern.isNull()) {
          o.Brush.Kind = TBrush::kSolid;
          o.Brush.Color = 0x808080;
        }
        player.WmfCreate(o);
        break;
      }
      case wmfCreatePatternBrush: {                                                   // CREATEPATTERNBRUSH
        TObject o;
        o.Kind = TObject::kBrush;
        // The old bitmap of this record is not decoded; a grey brush takes its slot.
        o.Brush.Color = 0x808080;
        player.WmfCreate(o);
        break;
      }
      case wmfCreatePalette: {                                                   // CREATEPALETTE
        TObject o;
        o.Kind = TObject::kPalette;
        o.Palette = ReadLogPalette(p.BytesFrom(0));
        player.WmfCreate(o);
        break;
      }
      case wmfSelectPalette: if (n >= 1) player.SelectPalette(p.U(0)); break;   // SELECTPALETTE
      case wmfCreateRegion:                                                     // CREATEREGION
        // A region object is created even when empty, so the slot count stays right.
        player.WmfCreate(ReadRegion(p.BytesFrom(0)));
        break;
      case wmfFillRegion:                                                     // FILLREGION
        // Word 0 names the region and word 1 the brush.
        if (n >= 2)
          if (const auto area = player.RegionOf(p.U(0))) player.FillArea(*area, p.U(1));
        break;
      case wmfPaintRegion:                                                     // PAINTREGION
        if (n >= 1)
          if (const auto area = player.RegionOf(p.U(0))) player.FillArea(*area, std::nullopt);
        break;
      case wmfFrameRegion:                                                     // FRAMEREGION
        if (n >= 4)
          if (const auto area = player.RegionOf(p.U(0))) player.FrameArea(*area, p.U(1), p.S(3), p.S(2));
        break;
      case wmfInvertRegion:                                                     // INVERTREGION
        if (n >= 1)
          if (const auto area = player.RegionOf(p.U(0))) player.FillArea(*area, std::nullopt, true);
        break;
      case wmfDibBitBlt:                                                     // DIBBITBLT
        // Without a bitmap an extra word sits before the rectangle, so its words start one later
        // and only the rectangle and raster operation are used.
        if (noBitmap) {
          if (n >= 9) player.PatBlt(QRectF(p.S(8), p.S(7), p.S(6), p.S(5)), p.U32(0));
        } else if (n >= 8) {
          // The source origin is words 3 and 2 (x, y), the extent words 5 and 4, the destination
          // origin words 7 and 6; the bitmap starts at byte 16.
          const double w = p.S(5), h = p.S(4);
          DrawDib(player, p.BytesFrom(16), QRectF(p.S(7), p.S(6), w, h), p.S(3), p.S(2), w, h, p.U32(0));
        }
        break;
      case wmfDibStretchBlt:                                                     // DIBSTRETCHBLT
        if (noBitmap) {
          if (n >= 11) player.PatBlt(QRectF(p.S(10), p.S(9), p.S(8), p.S(7)), p.U32(0));
        } else if (n >= 10) {
          // Source height, width, y and x are words 2 to 5; destination height, width, y and x are
          // words 6 to 9; the bitmap starts at byte 20.
          DrawDib(player, p.BytesFrom(20), QRectF(p.S(9), p.S(8), p.S(7), p.S(6)), p.S(5), p.S(4), p.S(3),
                  p.S(2), p.U32(0));
        }
        break;
      case wmfStretchDib:                                                     // STRETCHDIB
        // Word 2 is the colour usage; source extent and origin are words 3 to 6 and the
        // destination words 7 to 10, each height first.
        if (n >= 11)
          DrawDib(player, p.BytesFrom(22), QRectF(p.S(10), p.S(9), p.S(8), p.S(7)), p.S(6), p.S(5), p.S(4),
                  p.S(3), p.U32(0), p.U(2));
        break;
      case wmfSetDibToDev:                                                     // SETDIBTODEV
        if (n >= 9) {
          const double w = p.S(6), h = p.S(5);
          // Word 0 is the colour usage and words 1 and 2 are not read; the copy always uses
          // SRCCOPY (0x00CC0020).
          DrawDib(player, p.BytesFrom(18), QRectF(p.S(8), p.S(7), w, h), p.S(4), p.S(3), w, h, 0x00CC0020,
                  p.U(0));
        }
        break;
      case wmfBitBlt:                                                     // BITBLT
        if (noBitmap) {
          if (n >= 9) player.PatBlt(QRectF(p.S(8), p.S(7), p.S(6), p.S(5)), p.U32(0));
        } else if (n >= 8) {
          // The old bitmap form is decoded with the current text and background colours and drawn
          // with the source rectangle as stored, not flipped.
          const QImage img = DecodeBitmap16(p.BytesFrom(16), dc.TextColor, dc.BkColor);
          const double w = p.S(5), h = p.S(4);
          player.Blit(QRectF(p.S(7), p.S(6), w, h), img, QRectF(p.S(3), p.S(2), w, h), p.U32(0));
        }
        break;
      case wmfStretchBlt:                                                     // STRETCHBLT
        if (noBitmap) {
          if (n >= 11) player.PatBlt(QRectF(p.S(10), p.S(9), p.S(8), p.S(7)), p.U32(0));
        } else if (n >= 10) {
          // Same layout as the stretched bitmap blit, but the pixels follow at byte 20 in the old
          // bitmap form.
          const QImage img = DecodeBitmap16(p.BytesFrom(20), dc.TextColor, dc.BkColor);
          player.Blit(QRectF(p.S(9), p.S(8), p.S(7), p.S(6)), img, QRectF(p.S(5), p.S(4), p.S(3), p.S(2)),
                      p.U32(0));
        }
        break;
      // Only the records listed above draw or change state.
      default:
        // Everything else (escapes, palettes, regions drawn, flood fills,
        // stretch mode, mapper flags) is skipped by its length.
        break;
    }
  }
}

}  // namespace metafile
