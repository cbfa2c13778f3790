// Enhanced metafile records: 32-bit and 16-bit coordinates, explicit object
// indexes, paths, the world transform and bitmaps given by offsets within
// their record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/ImStream.h"
#include "io/MetafilePlayer.h"
#include "io/MetafileRecords.h"

namespace metafile {

namespace {

// One record; every read is bounded by the record's own length.
class TRecord {
 public:
  // The span covers the whole record, including its type and size fields. Offsets therefore count
  // from the record's start, and the first field after those two is at 8.
  explicit TRecord(std::span<const uint8_t> d) : d_(d) {}
  size_t Size() const { return d_.size(); }
  bool Has(size_t bytes) const { return d_.size() >= bytes; }
  uint32_t U(size_t off) const { return ImGetU32LE(d_, off); }
  int32_t I(size_t off) const { return static_cast<int32_t>(U(off)); }
  int16_t I16(size_t off) const { return static_cast<int16_t>(ImGetU16LE(d_, off)); }
  // memcpy reinterprets the stored 32 bits as an IEEE float without breaking aliasing rules.
  float F(size_t off) const {
    const uint32_t v = U(off);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
  QPointF Point(size_t off) const { return QPointF(I(off), I(off + 4)); }
  // The rectangle is built from its left-top and right-bottom corners as stored. A right edge
  // smaller than the left one gives a negative width.
  QRectF Rect(size_t off) const { return QRectF(QPointF(I(off), I(off + 4)), QPointF(I(off + 8), I(off + 12))); }
  // n bytes at a record offset, empty when they are not all inside the record.
  std::span<const uint8_t> Bytes(uint64_t off, uint64_t n) const {
    // Comparing n with the bytes left after off, instead of computing off + n, cannot overflow.
    // With a 100-byte record, off 96 and n 8, the check fails and the span is empty. A request for
    // zero bytes also gives an empty span.
    if (off > d_.size() || n > d_.size() - off) return {};
    return d_.subspan(static_cast<size_t>(off), static_cast<size_t>(n));
  }

 private:
  std::span<const uint8_t> d_;
};

// count points of 32 or 16 bits starting at off, when they fit the record.
bool ReadPoints(const TRecord& r, size_t off, uint64_t count, bool small, std::vector<QPointF>& pts) {
  const uint64_t each = small ? 4 : 8;
  // Dividing the remaining bytes avoids overflowing count * each. A 100-byte record with points at
  // 28 holds at most 72 / 8 = 9 points of 32 bits, or 18 of 16 bits. On failure pts keeps its
  // earlier contents.
  if (off > r.Size() || count > (r.Size() - off) / each) return false;
  pts.clear();
  pts.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = off + static_cast<size_t>(i * each);
    if (small)
      pts.emplace_back(r.I16(at), r.I16(at + 2));
    else
      pts.emplace_back(r.I(at), r.I(at + 4));
  }
  return true;
}

// Reads six floats at off: m11, m12, m21, m22, dx and dy. ok is false when any of them is NaN or
// infinite.
QTransform ReadXform(const TRecord& r, size_t off, bool& ok) {
  const double m11 = r.F(off), m12 = r.F(off + 4), m21 = r.F(off + 8), m22 = r.F(off + 12);
  const double dx = r.F(off + 16), dy = r.F(off + 20);
  ok = std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) && std::isfinite(m22) &&
       std::isfinite(dx) && std::isfinite(dy);
  return QTransform(m11, m12, m21, m22, dx, dy);
}

// The pen width is the x field of a point at off + 4; the y field at off + 8 is not read. A
// negative width is made positive, and a zero width makes the pen cosmetic.
TPen ReadLogPen(const TRecord& r, size_t off) {
  TPen pen;
  pen.Style = r.U(off);
  pen.Width = std::abs(double(r.I(off + 4)));
  pen.Cosmetic = pen.Width == 0;
  pen.Color = r.U(off + 12);
  return pen;
}

TBrush BrushFromLog(uint32_t style, uint32_t color, uint32_t hatch) {
  TBrush b;
  b.Color = color;
  b.Hatch = hatch;
  // Style 1 gives a null brush and style 2 a hatched one. Every other style is treated as solid.
  b.Kind = style == 1 ? TBrush::kNull : style == 2 ? TBrush::kHatched : TBrush::kSolid;
  return b;
}

std::u16string Utf16(std::span<const uint8_t> bytes) {
  std::u16string s;
  // Each little-endian byte pair becomes one UTF-16 code unit; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(char16_t(ImGetU16LE(bytes, i)));
  return s;
}

// The bitmap of a blit record: BITMAPINFO and bits at offsets in the record;
// the colour use at usageAt is 1 (DIB_PAL_COLORS) when the colour table
// indexes the selected palette.
QImage RecordDib(const TPlayer& player, const TRecord& r, size_t offFields, size_t usageAt, bool* bottomUp,
                 bool withAlpha = false) {
  // Four 32-bit fields start at offFields: the offset and size of the header with its colour
  // table, then the offset and size of the bits. If either block has zero size or is not wholly
  // inside the record, the result is a null image.
  const std::span<const uint8_t> info = r.Bytes(r.U(offFields), r.U(offFields + 4));
  const std::span<const uint8_t> bits = r.Bytes(r.U(offFields + 8), r.U(offFields + 12));
  if (info.empty() || bits.empty()) return {};
  // The colour use is only read when the record holds all four bytes of it. Otherwise the table is
  // taken as colours.
  const bool indexes = r.Has(usageAt + 4) && r.U(usageAt) == 1;
  return DecodeDib(info, bits, bottomUp, withAlpha, indexes ? &player.Palette() : nullptr);
}

QRectF SourceRect(const QImage& img, bool bottomUp, double x, double y, double w, double h) {
  // For a bottom-up bitmap the source y is mirrored within the image. Height 100, y 10 and h 20
  // give y 70.
  if (bottomUp) y = img.height() - (y + h);
  return QRectF(x, y, w, h);
}

// Rectangles of a RGNDATA block (device units) as one area in output pixels.
std::optional<QPainterPath> RegionArea(TPlayer& player, std::span<const uint8_t> rgn) {
  // The region header holds its own size at byte 0 and the rectangle count at byte 8. Each
  // rectangle that follows takes 16 bytes: left, top, right and bottom as signed 32-bit values.
  if (rgn.size() < 32) return std::nullopt;
  const uint32_t count = ImGetU32LE(rgn, 8);
  const uint32_t headerSize = ImGetU32LE(rgn, 0);
  // The count is checked by division, so it cannot overflow: it must fit in the bytes after the
  // header.
  if (headerSize < 32 || headerSize > rgn.size() || count > (rgn.size() - headerSize) / 16) return std::nullopt;
  QPainterPath area;
  area.setFillRule(Qt::WindingFill);
  // Rectangles past kMaxRegionRects are ignored.
  for (uint32_t i = 0; i < std::min<uint32_t>(count, kMaxRegionRects); ++i) {
    const size_t at = headerSize + size_t(i) * 16;
    const QPointF a = player.DeviceToOutput(QPointF(static_cast<int32_t>(ImGetU32LE(rgn, at)),
                                                    static_cast<int32_t>(ImGetU32LE(rgn, at + 4))));
    const QPointF b = player.DeviceToOutput(QPointF(static_cast<int32_t>(ImGetU32LE(rgn, at + 8)),
                                                    static_cast<int32_t>(ImGetU32LE(rgn, at + 12))));
    // Normalizing keeps rectangles whose corners come in reverse order.
    area.addRect(QRectF(a, b).normalized());
  }
  // simplified() merges the overlapping rectangles into one outline.
  return area.simplified();
}

// Layout: bounds at 8 to 23, the polygon count at 24 and the total point count at 28. The
// per-polygon point counts come next, one 32-bit value each from 32, and the points follow them.
void PolyPoly(TPlayer& player, const TRecord& r, bool small, bool polygon) {
  if (!r.Has(32)) return;
  const uint64_t polys = r.U(24), total = r.U(28);
  // The polygon count must fit the record before the counts are read.
  if (polys > (r.Size() - 32) / 4) return;
  const size_t pointsAt = 32 + static_cast<size_t>(polys) * 4;
  std::vector<QPointF> pts;
  if (!ReadPoints(r, pointsAt, total, small, pts)) return;
  std::vector<std::vector<QPointF>> all;
  uint64_t used = 0;
  for (uint64_t i = 0; i < polys; ++i) {
    const uint64_t count = r.U(32 + static_cast<size_t>(i) * 4);
    // A count larger than the points left ends the list, and the polygons before it are still
    // drawn. With 10 points and counts 4 and 8, only the first polygon is kept.
    if (count > total - used) break;
    all.emplace_back(pts.begin() + static_cast<long>(used), pts.begin() + static_cast<long>(used + count));
    used += count;
  }
  if (polygon)
    player.PolyPolygon(all);
  else
    player.PolyPolyline(all);
}

// The text block starts at 36: reference point at 36, character count at 44, string offset at 48,
// options at 52, clip rectangle at 56 to 71 and advances offset at 72. The record must reach 76.
void ExtTextOut(TPlayer& player, const TRecord& r, bool wide) {
  if (!r.Has(76)) return;
  const QPointF at = r.Point(36);
  const uint64_t count = r.U(44);
  const uint32_t offString = r.U(48);
  const uint32_t options = r.U(52);
  const QRectF rect = r.Rect(56);
  const uint32_t offDx = r.U(72);
  // Wide text takes 2 bytes per character. The string must lie wholly inside the record, or Bytes
  // returns an empty span.
  const std::span<const uint8_t> str = r.Bytes(offString, count * (wide ? 2 : 1));
  // A zero count is still passed on, with empty text.
  if (count && str.empty()) return;
  const std::u16string text = wide ? Utf16(str) : AnsiText(str);
  std::vector<double> dx;
  // ETO_PDY (0x2000): pairs of x and y advances; only the x ones are used.
  const uint64_t step = (options & 0x2000) ? 8 : 4;
  // A zero offset, or advances that do not fit the record, leave dx empty.
  const std::span<const uint8_t> adv = offDx ? r.Bytes(offDx, count * step) : std::span<const uint8_t>{};
  if (!adv.empty())
    for (uint64_t i = 0; i < count; ++i) dx.push_back(static_cast<int32_t>(ImGetU32LE(adv, size_t(i * step))));
  // A rectangle with zero width or zero height is passed as no rectangle.
  const bool hasRect = rect.width() != 0 && rect.height() != 0;
  player.Text(at, text, dx, options, hasRect ? std::optional<QRectF>(rect) : std::nullopt);
}

}  // namespace

void PlayEmf(TPlayer& player, const TMetafileInfo& info) {
  const std::span<const uint8_t> data = info.Records;
  TDcState& dc = player.Dc();
  // Byte 56 of the header record, which these bytes start with, is the 16-bit count of object
  // handles.
  player.SetEmfTableSize(ImGetU16LE(data, 56));
  size_t pos = 0;
  std::vector<QPointF> pts;
  // The first test keeps data.size() - pos from wrapping. Exhausted() ends playback early.
  while (pos <= data.size() && data.size() - pos >= 8 && !player.Exhausted()) {
    const uint32_t type = ImGetU32LE(data, pos);
    const uint32_t size = ImGetU32LE(data, pos + 4);
    // Records are whole multiples of 4 bytes and lie inside the data.
    if (size < 8 || size % 4 != 0 || size > data.size() - pos) break;
    const TRecord r(data.subspan(pos, size));
    // pos moves on before the switch, so every break continues with the next record.
    pos += size;
    switch (type) {
      // Any bytes after the end record are not played.
      case emrEof: return;  // EOF
      case emrPolyBezier: case emrPolygon: case emrPolyline: case emrPolyBezierTo: case emrPolylineTo:          // POLYBEZIER .. POLYLINETO
      case emrPolyBezier16: case emrPolygon16: case emrPolyline16: case emrPolyBezierTo16: case emrPolylineTo16: {   // the 16-bit forms
        const bool small = type >= emrPolyBezier16;
        // The 16-bit forms are mapped onto their 32-bit kinds by a fixed difference. This requires
        // both groups to be numbered in the same order.
        const uint32_t kind = small ? type - (emrPolyBezier16 - emrPolyBezier) : type;
        // Layout: bounds at 8 to 23, point count at 24, points from 28.
        if (!r.Has(28) || !ReadPoints(r, 28, r.U(24), small, pts)) break;
        switch (kind) {
          case emrPolyBezier: player.PolyBezier(pts); break;
          case emrPolygon: player.Polygon(pts); break;
          case emrPolyline: player.Polyline(pts); break;
          case emrPolyBezierTo: player.PolyBezierTo(pts); break;
          case emrPolylineTo: player.PolylineTo(pts); break;
        }
        break;
      }
      case emrPolyDraw: case emrPolyDraw16: {                                // POLYDRAW, POLYDRAW16
        const bool small = type == emrPolyDraw16;
        if (!r.Has(28)) break;
        const uint64_t count = r.U(24);
        if (!ReadPoints(r, 28, count, small, pts)) break;
        // One type byte per point follows the points. A shorter block gives an empty span, and the
        // record is skipped.
        const std::span<const uint8_t> types = r.Bytes(28 + count * (small ? 4 : 8), count);
        if (types.size() == count) player.PolyDraw(pts, types);
        break;
      }
      case emrPolyPolyline: PolyPoly(player, r, false, false); break;   // POLYPOLYLINE
      case emrPolyPolygon: PolyPoly(player, r, false, true); break;    // POLYPOLYGON
      case emrPolyPolyline16: PolyPoly(player, r, true, false); break;   // POLYPOLYLINE16
      case emrPolyPolygon16: PolyPoly(player, r, true, true); break;    // POLYPOLYGON16
      case emrSetWindowExtEx:                                              // SETWINDOWEXTEX
        // A zero extent is ignored, and the previous extents stay in force.
        if (r.Has(16) && r.I(8) != 0 && r.I(12) != 0) {
          dc.WinExtX = r.I(8);
          dc.WinExtY = r.I(12);
          player.UpdateTransform();
        }
        break;
      case emrSetWindowOrgEx:                                             // SETWINDOWORGEX
        if (r.Has(16)) {
          dc.WinOrgX = r.I(8);
          dc.WinOrgY = r.I(12);
          player.UpdateTransform();
        }
        break;
      case emrSetViewportExtEx:                                             // SETVIEWPORTEXTEX
        if (r.Has(16) && r.I(8) != 0 && r.I(12) != 0) {
          dc.ViewExtX = r.I(8);
          dc.ViewExtY = r.I(12);
          player.UpdateTransform();
        }
        break;
      case emrSetViewportOrgEx:                                             // SETVIEWPORTORGEX
        if (r.Has(16)) {
          dc.ViewOrgX = r.I(8);
          dc.ViewOrgY = r.I(12);
          player.UpdateTransform();
        }
        break;
      case emrScaleViewportExtEx: case emrScaleWindowExtEx:                                    // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
        // The fields are x numerator at 8, x denominator at 12, y numerator at 16 and y
        // denominator at 20. An extent of 100 scaled by 3 / 2 becomes 150. A zero denominator
        // skips the record, and a result of zero keeps the old extents.
        if (r.Has(24) && r.I(12) != 0 && r.I(20) != 0) {
          double& ex = type == emrScaleViewportExtEx ? dc.ViewExtX : dc.WinExtX;
          double& ey = type == emrScaleViewportExtEx ? dc.ViewExtY : dc.WinExtY;
          const double x = ex * r.I(8) / r.I(12), y = ey * r.I(16) / r.I(20);
          if (x != 0 && y != 0) {
            ex = x;
            ey = y;
            player.UpdateTransform();
          }
        }
        break;
      case emrSetMapMode:                                             // SETMAPMODE
        if (r.Has(12)) {
          dc.MapMode = static_cast<int>(r.U(8));
          player.UpdateTransform();
        }
        break;
      case emrSetBkMode: if (r.Has(12)) dc.BkMode = static_cast<int>(r.U(8)); break;
      case emrSetPolyFillMode: if (r.Has(12)) dc.PolyFillMode = static_cast<int>(r.U(8)); break;
      case emrSetStretchBltMode: if (r.Has(12)) dc.StretchMode = static_cast<int>(r.U(8)); break;  // SETSTRETCHBLTMODE
      case emrSetRop2: if (r.Has(12)) dc.Rop2 = static_cast<int>(r.U(8)); break;
      case emrSetTextAlign: if (r.Has(12)) dc.TextAlign = r.U(8); break;
      case emrSetTextColor: if (r.Has(12)) dc.TextColor = r.U(8); break;
      case emrSetBkColor: if (r.Has(12)) dc.BkColor = r.U(8); break;
      case emrSetArcDirection: if (r.Has(12)) dc.ArcClockwise = r.U(8) == 2; break;  // SETARCDIRECTION
      case emrOffsetClipRgn: if (r.Has(16)) player.OffsetClip(r.I(8), r.I(12)); break;  // OFFSETCLIPRGN
      case emrMoveToEx: if (r.Has(16)) player.MoveTo(r.Point(8)); break;           // MOVETOEX
      case emrLineTo: if (r.Has(16)) player.LineTo(r.Point(8)); break;           // LINETO
      case emrExcludeClipRect: if (r.Has(24)) player.ExcludeClipRect(r.Rect(8)); break;
      case emrIntersectClipRect: if (r.Has(24)) player.IntersectClipRect(r.Rect(8)); break;
      case emrSaveDc: player.SaveDc(); break;
      case emrRestoreDc: if (r.Has(12)) player.RestoreDc(r.I(8)); break;
      case emrSetWorldTransform: {                                           // SETWORLDTRANSFORM
        bool ok = false;
        const QTransform t = ReadXform(r, 8, ok);
        // The floats are read before the length check, but they are only used when the record
        // reaches byte 32 and all six are finite.
        if (ok && r.Has(32)) {
          dc.World = t;
          player.UpdateTransform();
        }
        break;
      }
      case emrModifyWorldTransform: {                                           // MODIFYWORLDTRANSFORM
        bool ok = false;
        const QTransform t = ReadXform(r, 8, ok);
        // The mode is at 32, after the six floats. An unknown mode leaves the world transform as
        // it was.
        if (!ok || !r.Has(36)) break;
        switch (r.U(32)) {
          case 1: dc.World = QTransform(); break;       // MWT_IDENTITY
          // Qt multiplies row vectors, so t * World applies t first.
          case 2: dc.World = t * dc.World; break;       // MWT_LEFTMULTIPLY
          case 3: dc.World = dc.World * t; break;       // MWT_RIGHTMULTIPLY
          case 4: dc.World = t; break;                  // MWT_SET
          default: break;
        }
        player.UpdateTransform();
        break;
      }
      case emrSelectObject: if (r.Has(12)) player.Select(r.U(8)); break;   // SELECTOBJECT
      case emrDeleteObject: if (r.Has(12)) player.Delete(r.U(8)); break;   // DELETEOBJECT
      case emrCreatePen:                                                 // CREATEPEN
        // The object index is at 8 and the pen at 12 to 27.
        if (r.Has(28)) {
          TObject o;
          o.Kind = TObject::kPen;
          o.Pen = ReadLogPen(r, 12);
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrExtCreatePen:                                                 // EXTCREATEPEN
        // Layout: object index at 8, then the brush bitmap offsets and sizes at 12 to 27. The pen
        // fields follow: style at 28, width at 32, brush style at 36, colour at 40, hatch at 44,
        // dash count at 48 and dashes from 52.
        if (r.Has(52)) {
          TObject o;
          o.Kind = TObject::kPen;
          o.Pen.Style = r.U(28);
          o.Pen.Width = r.U(32);
          // The pen is cosmetic when its type bits (0xF0000) are zero or its width is zero.
          o.Pen.Cosmetic = (o.Pen.Style & 0xF0000) == 0 || o.Pen.Width == 0;
          o.Pen.Color = r.U(40);
          if (r.U(36) == 1) o.Pen.Style = (o.Pen.Style & ~0xFu) | 5;  // BS_NULL brush: no line
          const uint64_t entries = r.U(48);
          // Style 7 takes user dashes. More than 64 entries, or entries past the record, give no
          // dashes.
          if ((o.Pen.Style & 0xF) == 7 && entries <= 64 && r.Has(52 + entries * 4))
            for (uint64_t i = 0; i < entries; ++i) o.Pen.Dashes.push_back(r.U(52 + size_t(i) * 4));
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrCreateBrushIndirect:                                                 // CREATEBRUSHINDIRECT
        // Object index at 8, then style at 12, colour at 16 and hatch at 20.
        if (r.Has(24)) {
          TObject o;
          o.Kind = TObject::kBrush;
          o.Brush = BrushFromLog(r.U(12), r.U(16), r.U(20));
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrCreateMonoBrush: case emrCreateDibPatternBrushPt:                                        // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
        // Object index at 8 and colour use at 12. The bitmap's offset and size fields start at 16.
        if (r.Has(32)) {
          TObject o;
          o.Kind = TObject::kBrush;
          o.Brush.Kind = TBrush::kPattern;
          o.Brush.Pattern = RecordDib(player, r, 16, 12, nullptr);
          if (type == emrCreateMonoBrush && !o.Brush.Pattern.isNull()) {
            // Monochrome brushes draw 0 bits in the text colour and 1 bits
            // in the background colour.
            QImage& img = o.Brush.Pattern;
            // The colours are those in force when the brush is created, not when it is used.
            const QRgb fg = ColorRef(dc.TextColor).rgb(), bg = ColorRef(dc.BkColor).rgb();
            for (int y = 0; y < img.height(); ++y) {
              QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
              // A pixel with grey above 127 counts as a 1 bit.
              for (int x = 0; x < img.width(); ++x) row[x] = qGray(row[x]) > 127 ? bg : fg;
            }
          }
          // A bitmap that cannot be decoded gives a solid grey brush, so a later select of this
          // index still finds an object.
          if (o.Brush.Pattern.isNull()) {
            o.Brush.Kind = TBrush::kSolid;
            o.Brush.Color = 0x808080;
          }
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrExtCreateFontIndirectW:                                                 // EXTCREATEFONTINDIRECTW
        // The font starts at 12: height at 12, width at 16, escapement at 20 and weight at 28.
        // Orientation at 24 is not read. Italic, underline, strike-out and character set take one
        // byte each at 32 to 35.
        if (r.Has(12 + 28)) {
          TObject o;
          o.Kind = TObject::kFont;
          o.Font.Height = r.I(12);
          o.Font.Width = r.I(16);
          o.Font.Escapement = r.I(20);
          o.Font.Weight = r.I(28);
          const std::span<const uint8_t> flags = r.Bytes(32, 4);
          o.Font.Italic = flags[0];
          o.Font.Underline = flags[1];
          o.Font.StrikeOut = flags[2];
          o.Font.CharSet = flags[3];
          // The face name is read from at most 64 bytes at 40, or fewer if the record is shorter,
          // and ends at the first zero character.
          const std::span<const uint8_t> face = r.Bytes(40, std::min<uint64_t>(64, r.Size() - std::min<size_t>(40, r.Size())));
          for (size_t i = 0; i + 1 < face.size(); i += 2) {
            const char16_t c = char16_t(ImGetU16LE(face, i));
            if (!c) break;
            o.Font.FaceName.push_back(c);
          }
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrSelectPalette: if (r.Has(12)) player.SelectPalette(r.U(8)); break;  // SELECTPALETTE
      case emrCreatePalette:                                                 // CREATEPALETTE
        if (r.Has(12)) {
          TObject o;
          o.Kind = TObject::kPalette;
          // The palette follows the object index at 8.
          o.Palette = ReadLogPalette(r.Bytes(12, r.Size() - 12));
          player.EmfCreate(r.U(8), o);
        }
        break;
      case emrSetPaletteEntries:                                                 // SETPALETTEENTRIES
        if (r.Has(20)) {
          // Index, first entry, count, then the entries.
          player.SetPaletteEntries(r.U(8), r.U(12), ReadPaletteEntries(r.Bytes(20, r.Size() - 20), r.U(16)));
        }
        break;
      case emrEllipse: if (r.Has(24)) player.Ellipse(r.Rect(8)); break;
      case emrRectangle: if (r.Has(24)) player.Rectangle(r.Rect(8)); break;
      // The box is at 8 to 23, and the corner width and height are at 24 and 28.
      case emrRoundRect: if (r.Has(32)) player.RoundRect(r.Rect(8), r.I(24), r.I(28)); break;
      case emrArc: case emrChord: case emrPie: case emrArcTo:                      // ARC, CHORD, PIE, ARCTO
        if (r.Has(40)) {
          const TPlayer::TArcKind kind = type == emrArc ? TPlayer::kArc
                                         : type == emrChord ? TPlayer::kChord
                                         : type == emrPie ? TPlayer::kPie : TPlayer::kArcTo;
          // The box is at 8 to 23, the start point at 24 and the end point at 32.
          player.Arc(kind, r.Rect(8), r.Point(24), r.Point(32));
        }
        break;
      case emrAngleArc:                                                 // ANGLEARC
        // The centre is at 8, the unsigned radius at 16, and the start and sweep angles are floats
        // at 20 and 24.
        if (r.Has(28)) player.AngleArc(r.Point(8), r.U(16), r.F(20), r.F(24));
        break;
      case emrSetPixelV: if (r.Has(20)) player.SetPixel(r.Point(8), r.U(16)); break;  // SETPIXELV
      case emrBeginPath: player.BeginPath(); break;
      case emrEndPath: player.EndPath(); break;
      case emrCloseFigure: player.CloseFigure(); break;
      case emrFillPath: player.FillPath(); break;
      case emrStrokeAndFillPath: player.StrokeAndFillPath(); break;
      case emrStrokePath: player.StrokePath(); break;
      case emrWidenPath: player.WidenPath(); break;
      case emrAbortPath: player.AbortPath(); break;
      case emrSelectClipPath: if (r.Has(12)) player.SelectClipPath(static_cast<int>(r.U(8))); break;
      case emrFillRgn: case emrInvertRgn: case emrPaintRgn: {                             // FILLRGN, INVERTRGN, PAINTRGN
        // Both kinds hold the region size at 24. Fill also holds a brush index at 28, so its
        // region starts at 32; invert and paint start at 28. Paint and invert pass no brush.
        const size_t dataAt = type == emrFillRgn ? 32 : 28;
        if (!r.Has(dataAt)) break;
        const auto area = RegionArea(player, r.Bytes(dataAt, r.U(24)));
        if (!area) break;
        if (type == emrFillRgn)
          player.FillArea(*area, r.U(28));
        else
          player.FillArea(*area, std::nullopt, type == emrInvertRgn);
        break;
      }
      case emrFrameRgn: {                                               // FRAMERGN
        if (!r.Has(40)) break;
        // The region size is at 24, the brush index at 28, the frame width and height at 32 and
        // 36, and the region at 40.
        const auto area = RegionArea(player, r.Bytes(40, r.U(24)));
        if (area)
          player.FrameArea(*area, r.U(28), static_cast<int32_t>(r.U(32)), static_cast<int32_t>(r.U(36)));
        break;
      }
      case emrExtSelectClipRgn: {                                               // EXTSELECTCLIPRGN
        if (!r.Has(16)) break;
        // The region size is at 8, the combine mode at 12 and the region at 16. Without a region,
        // only the copy mode acts, and it clears the clip. Any other mode with no region is
        // ignored.
        const uint32_t mode = r.U(12);
        const std::span<const uint8_t> rgn = r.Bytes(16, r.U(8));
        if (r.U(8) == 0 || rgn.empty()) {
          if (mode == kRgnCopy) player.CombineClip(std::nullopt, kRgnCopy);
          break;
        }
        player.CombineClip(RegionArea(player, rgn), static_cast<int>(mode));
        break;
      }
      case emrBitBlt: case emrStretchBlt: {                                      // BITBLT, STRETCHBLT
        if (!r.Has(100)) break;
        // Layout: destination x, y, width and height at 24 to 36, operation at 40, and source x
        // and y at 44 and 48. The source transform is at 52, background colour at 76 and colour
        // use at 80. The bitmap offsets and sizes run from 84 to 99.
        const QRectF dest(r.I(24), r.I(28), r.I(32), r.I(36));
        const uint32_t rop = r.U(40);
        if (r.U(88) == 0) {  // no source bitmap: a pattern operation
          player.PatBlt(dest, rop);
          break;
        }
        bool bottomUp = true;
        const QImage img = RecordDib(player, r, 84, 80, &bottomUp);
        if (img.isNull()) break;
        // A plain blit copies a source of the same size as the destination. A stretch blit reads
        // the source width and height at 100 and 104 when the record holds them.
        double sw = dest.width(), sh = dest.height();
        if (type == emrStretchBlt && r.Has(108)) {
          sw = r.I(100);
          sh = r.I(104);
        }
        // The source transform is assumed to be a plain offset.
        player.Blit(dest, img, SourceRect(img, bottomUp, r.I(44), r.I(48), sw, sh), rop);
        break;
      }
      case emrStretchDiBits: {                                               // STRETCHDIBITS
        if (!r.Has(80)) break;
        bool bottomUp = true;
        const QImage img = RecordDib(player, r, 48, 64, &bottomUp);
        if (img.isNull()) break;
        // Destination x and y are at 24 and 28, and its width and height at 72 and 76. Source x,
        // y, width and height are at 32 to 44, and the operation is at 68.
        const QRectF dest(r.I(24), r.I(28), r.I(72), r.I(76));
        player.Blit(dest, img, SourceRect(img, bottomUp, r.I(32), r.I(36), r.I(40), r.I(44)), r.U(68));
        break;
      }
      case emrSetDiBitsToDevice: {                                               // SETDIBITSTODEVICE
        if (!r.Has(76)) break;
        bool bottomUp = true;
        const QImage img = RecordDib(player, r, 48, 64, &bottomUp);
        if (img.isNull()) break;
        // The source and destination have the same size, and the copy uses the plain source-copy
        // operation.
        const double w = r.I(40), h = r.I(44);
        player.Blit(QRectF(r.I(24), r.I(28), w, h), img, SourceRect(img, bottomUp, r.I(32), r.I(36), w, h),
                    0x00CC0020);
        break;
      }
      case emrAlphaBlend: case emrTransparentBlt: {                                    // ALPHABLEND, TRANSPARENTBLT
        if (!r.Has(108)) break;
        // The blend function: constant alpha in its third byte, per-pixel
        // (premultiplied) alpha of a 32-bit bitmap when its fourth byte is
        // set. A transparent blit names the colour to leave out where other
        // blits name their operation.
        const bool pixelAlpha = type == emrAlphaBlend && (r.U(40) >> 24) & 1;
        bool bottomUp = true;
        // Only the per-pixel alpha case asks the decoder to keep the bitmap's alpha.
        const QImage img = RecordDib(player, r, 84, 80, &bottomUp, pixelAlpha);
        if (img.isNull()) break;
        const QRectF dest(r.I(24), r.I(28), r.I(32), r.I(36));
        const QRectF src = SourceRect(img, bottomUp, r.I(44), r.I(48), r.I(100), r.I(104));
        if (type == emrAlphaBlend)
          player.Blit(dest, img, src, 0x00CC0020, std::nullopt, ((r.U(40) >> 16) & 0xFF) / 255.0);
        else
          player.Blit(dest, img, src, 0x00CC0020, r.U(40));
        break;
      }
      case emrGradientFill: {                                              // GRADIENTFILL
        if (!r.Has(36)) break;
        // The vertex count is at 24, the piece count at 28 and the mode at 32. Modes 0 and 1 are
        // horizontal and vertical rectangles with two indexes per piece. Mode 2 is triangles with
        // three indexes. Vertices start at 36, 16 bytes each.
        const uint64_t vertices = r.U(24), pieces = r.U(28);
        const uint32_t mode = r.U(32);
        const uint64_t pieceBytes = mode == 2 ? 12 : 8;
        // The divisions keep each product below the record size before the total length is
        // checked, so the sum cannot overflow.
        if (mode > 2 || vertices > r.Size() / 16 || pieces > r.Size() / pieceBytes ||
            !r.Has(36 + vertices * 16 + pieces * pieceBytes))
          break;
        auto point = [&](uint32_t v) { return r.Point(36 + size_t(v) * 16); };
        auto colour = [&](uint32_t v) {
          const std::span<const uint8_t> rgb = r.Bytes(36 + size_t(v) * 16 + 8, 6);
          // Each channel is stored in 16 bits and its top 8 bits are kept, so 0xFF00 gives 255.
          return QColor(ImGetU16LE(rgb, 0) >> 8, ImGetU16LE(rgb, 2) >> 8, ImGetU16LE(rgb, 4) >> 8);
        };
        for (uint64_t k = 0; k < pieces; ++k) {
          const size_t at = 36 + size_t(vertices) * 16 + size_t(k * pieceBytes);
          const uint32_t a = r.U(at), b = r.U(at + 4), c = mode == 2 ? r.U(at + 8) : 0;
          // A piece that names a missing vertex is skipped. In rectangle mode c is 0, which passes
          // this check whenever a does.
          if (a >= vertices || b >= vertices || c >= vertices) continue;
          if (mode == 2)
            player.GradientTriangle({point(a), point(b), point(c)}, {colour(a), colour(b), colour(c)});
          else
            player.GradientRect(QRectF(point(a), point(b)), colour(a), colour(b), mode == 1);
        }
        break;
      }
      case emrExtTextOutA: ExtTextOut(player, r, false); break;            // EXTTEXTOUTA
      case emrExtTextOutW: ExtTextOut(player, r, true); break;             // EXTTEXTOUTW
      default:
        // Comments (including embedded EMF+ data), colour management,
        // stretch mode, mapper flags, brush origin and the rest are skipped
        // by their length.
        break;
    }
  }
}

}  // namespace metafile
