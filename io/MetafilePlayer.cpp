// The device model shared by the Windows metafile and enhanced metafile
// players: mapping, object tables, drawing state, paths and clipping, drawn
// through a QPainter without antialiasing. The drawing primitives, text and
// bitmaps are in MetafileDrawing.cpp, MetafileText.cpp and MetafileBitmaps.cpp.
#include "io/MetafilePlayer.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

#include "io/ImStream.h"
#include "io/MetafileGeometry.h"
#include "io/LoadLimits.h"

namespace metafile {

namespace {

// Output coordinates beyond this are not drawn with dashes: dashing a line of
// millions of pixels costs time for nothing visible.
constexpr double kDashLimit = 100000;
// Caps on the saved-state stack and on the Windows metafile object table; enhanced metafile
// indices above kMaxEmfIndex are refused by EmfCreate.
constexpr size_t kMaxSavedStates = 4096;
constexpr size_t kMaxWmfObjects = 65535;
constexpr uint32_t kMaxEmfIndex = 65535;

}  // namespace


// Red is the low byte, then green, then blue, and the top byte is ignored: 0x0000FF is red and
// 0xFF0000 blue.
QColor ColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TPlayer::TPlayer(QImage& image) : image_(image), painter_(&image) {
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Fonts need the application's font database; without a GUI application
  // (the core tests, the fuzz targets) text records are skipped.
  fontsUsable_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  // The default pen is black and the default brush white.
  dc_.Pen.Color = 0;
  dc_.Brush.Color = 0xFFFFFF;
  const double pixels = double(image.width()) * image.height();
  // The budget, in output pixels touched, is 256 times the image area but at least 2^28, and never
  // above MetafileMaxDrawn: a 1000 by 1000 image gets 2^28, as 2.56e8 is smaller, unless the limit
  // is lower.
  budget_ = std::min(double(ImActiveLimits().MetafileMaxDrawn), std::max(256 * pixels, double(int64_t(1) << 28)));
}

bool TPlayer::Spend(const QRectF& output, double extra) {
  // Once exhausted, every later call fails, so drawing stops for the rest of the file.
  if (exhausted_) return false;
  // Strokes reach a little beyond the control points; every call costs at
  // least one pixel.
  const double pen = std::min(std::max(dc_.Pen.Width * LogicalScale(), 1.0), 1e6);
  // The box grows by the pen width plus one pixel on each side and is clipped to the image, so
  // drawing far off the image costs only the flat 1 plus extra.
  const QRectF touched = output.normalized().adjusted(-pen - 1, -pen - 1, pen + 1, pen + 1)
                             .intersected(QRectF(0, 0, image_.width(), image_.height()));
  // E.g. a 10 by 10 box with a one-pixel pen grows to 14 by 14 and costs 1 + 196 = 197.
  spent_ += 1 + std::max(0.0, extra) + (touched.isEmpty() ? 0 : touched.width() * touched.height());
  // The call that crosses the budget fails too, so its own drawing is skipped.
  if (spent_ > budget_) exhausted_ = true;
  return !exhausted_;
}

// Ending the painter finishes all output into the image before the player goes.
TPlayer::~TPlayer() { painter_.end(); }

void TPlayer::SetupWmf(const TMetafileInfo& info) {
  emf_ = false;
  // Device units are the pixels of the picture at its natural size; the
  // viewport starts as the whole picture and the window as the placeable
  // box, so a file that only sets its window is stretched over the picture.
  int32_t natW = 0, natH = 0;
  MetafilePixelSize(info, natW, natH);
  // A non-positive natural size falls back to the image size, giving a one-to-one device mapping.
  if (natW <= 0) natW = image_.width();
  if (natH <= 0) natH = image_.height();
  // The natural size is stretched onto the image: a 400 by 300 picture rendered at 800 by 600
  // scales by 2 on both axes.
  deviceToOutput_ = QTransform::fromScale(double(image_.width()) / natW, double(image_.height()) / natH);
  // Mode 8 is the window-onto-viewport mapping in UpdateTransform.
  dc_.MapMode = 8;
  dc_.WinOrgX = info.BoxLeft;
  dc_.WinOrgY = info.BoxTop;
  dc_.WinExtX = info.BoxRight - info.BoxLeft;
  dc_.WinExtY = info.BoxBottom - info.BoxTop;
  dc_.ViewOrgX = dc_.ViewOrgY = 0;
  dc_.ViewExtX = natW;
  dc_.ViewExtY = natH;
  UpdateTransform();
}

void TPlayer::SetupEmf(const TMetafileInfo& info) {
  emf_ = true;
  // Pixels per millimetre come from the header when all four values are positive, otherwise from
  // the screen's pixels per inch; frame values are hundredths of a millimetre, hence the division
  // by 100.
  if (info.DevicePixelsX > 0 && info.DeviceMmX > 0 && info.DevicePixelsY > 0 && info.DeviceMmY > 0) {
    refPerMmX_ = double(info.DevicePixelsX) / info.DeviceMmX;
    refPerMmY_ = double(info.DevicePixelsY) / info.DeviceMmY;
  } else {
    refPerMmX_ = refPerMmY_ = ImScreenPixelsPerInch / 25.4;
  }
  const double frameW = (double(info.FrameRight) - info.FrameLeft) / 100.0 * refPerMmX_;
  const double frameH = (double(info.FrameBottom) - info.FrameTop) / 100.0 * refPerMmY_;
  // A zero-size frame keeps scale 1; e.g. a frame 10000 wide (100 mm) at 4 pixels per mm is 400
  // reference pixels, and an 800-pixel image gets sx = 2.
  const double sx = frameW != 0 ? image_.width() / frameW : 1;
  const double sy = frameH != 0 ? image_.height() / frameH : 1;
  const double ox = info.FrameLeft / 100.0 * refPerMmX_;
  const double oy = info.FrameTop / 100.0 * refPerMmY_;
  // The translation brings the frame's top-left corner to the image origin.
  deviceToOutput_ = QTransform(sx, 0, 0, sy, -ox * sx, -oy * sy);
  UpdateTransform();
}

QPointF TPlayer::DeviceToOutput(QPointF p) const { return deviceToOutput_.map(p); }

// The root of the absolute determinant is the geometric mean of the axis scales: scaling x by 2
// and y by 8 gives 4.
double TPlayer::LogicalScale() const { return std::sqrt(std::fabs(transform_.determinant())); }

void TPlayer::UpdateTransform() {
  // Zero extents become 1 so the ratios below never divide by zero.
  const double wx = dc_.WinExtX != 0 ? dc_.WinExtX : 1;
  const double wy = dc_.WinExtY != 0 ? dc_.WinExtY : 1;
  const double vx = dc_.ViewExtX != 0 ? dc_.ViewExtX : 1;
  const double vy = dc_.ViewExtY != 0 ? dc_.ViewExtY : 1;
  double fx = 1, fy = 1;
  // A Windows metafile always maps its window onto the viewport (only the
  // isotropic mode changes how); the fixed modes apply to enhanced metafiles.
  const int mode = emf_ || dc_.MapMode == 7 ? dc_.MapMode : 8;
  switch (mode) {
    // Fixed modes negate y so logical y grows upward; each factor is reference pixels per logical
    // unit.
    case 2: fx = refPerMmX_ * 0.1; fy = -refPerMmY_ * 0.1; break;         // MM_LOMETRIC
    case 3: fx = refPerMmX_ * 0.01; fy = -refPerMmY_ * 0.01; break;       // MM_HIMETRIC
    case 4: fx = refPerMmX_ * 0.254; fy = -refPerMmY_ * 0.254; break;     // MM_LOENGLISH
    case 5: fx = refPerMmX_ * 0.0254; fy = -refPerMmY_ * 0.0254; break;   // MM_HIENGLISH
    case 6: fx = refPerMmX_ * 25.4 / 1440; fy = -refPerMmY_ * 25.4 / 1440; break;  // MM_TWIPS
    case 7:  // MM_ISOTROPIC: one scale for both axes, the smaller one
    case 8:  // MM_ANISOTROPIC
      fx = vx / wx;
      fy = vy / wy;
      // E.g. fx 2 and fy -3 become 2 and -2: the smaller magnitude, each axis keeping its sign.
      if (mode == 7) {
        const double m = std::min(std::fabs(fx), std::fabs(fy));
        fx = std::copysign(m, fx);
        fy = std::copysign(m, fy);
      }
      break;
    default: break;  // MM_TEXT: one unit is one device pixel
  }
  // The page mapping is x' = ViewOrgX + (x - WinOrgX) * fx, taking the window origin to the
  // viewport origin.
  const QTransform page(fx, 0, 0, fy, dc_.ViewOrgX - dc_.WinOrgX * fx, dc_.ViewOrgY - dc_.WinOrgY * fy);
  // Qt applies the left factor first: world transform, then page mapping, then device to output.
  const QTransform t = dc_.World * page * deviceToOutput_;
  // A non-finite result is dropped and the previous transform kept, so NaN or infinity never
  // reaches drawing.
  if (FiniteTransform(t)) transform_ = t;
}

void TPlayer::SaveDc() {
  // Saves beyond kMaxSavedStates are not recorded.
  if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
}

void TPlayer::RestoreDc(int relative) {
  const int64_t size = static_cast<int64_t>(saved_.size());
  // A negative value counts back from the newest save, a positive one names a save from 1: with
  // three saves, -1 restores the third and keeps two, 2 restores the second and keeps one; zero or
  // out of range does nothing.
  const int64_t keep = relative < 0 ? size + relative : int64_t(relative) - 1;
  if (relative == 0 || keep < 0 || keep >= size) return;
  dc_ = saved_[static_cast<size_t>(keep)];
  saved_.resize(static_cast<size_t>(keep));
  // The restored state brings its own mapping and clip, so the transform is rebuilt and the
  // painter's clip marked stale.
  UpdateTransform();
  clipDirty_ = true;
}

// ---------------------------------------------------------------- objects

void TPlayer::WmfCreate(const TObject& obj) {
  // A new object takes the lowest empty slot, the index later records use; with the table full at
  // kMaxWmfObjects it is dropped.
  for (TObject& slot : wmfTable_)
    if (slot.Kind == TObject::kEmpty) {
      slot = obj;
      return;
    }
  if (wmfTable_.size() < kMaxWmfObjects) wmfTable_.push_back(obj);
}

void TPlayer::EmfCreate(uint32_t index, const TObject& obj) {
  // Index 0 stands for the metafile itself.
  if (index == 0 || index > kMaxEmfIndex) return;
  // Beyond the declared table size, indices up to 1024 are still accepted.
  if (emfTableSize_ && index >= emfTableSize_ && index > 1024) return;
  // emfObjects_ stays sorted by index for binary search; creating an existing index replaces its
  // object.
  auto it = std::lower_bound(emfObjects_.begin(), emfObjects_.end(), index,
                             [](const auto& e, uint32_t i) { return e.first < i; });
  if (it != emfObjects_.end() && it->first == index)
    it->second = obj;
  else
    emfObjects_.insert(it, {index, obj});
}

TObject TPlayer::StockObject(uint32_t n) {
  TObject o;
  auto brush = [&](TBrush::TKind kind, uint32_t color) {
    o.Kind = TObject::kBrush;
    o.Brush.Kind = kind;
    o.Brush.Color = color;
  };
  auto pen = [&](uint32_t style, uint32_t color) {
    o.Kind = TObject::kPen;
    o.Pen.Style = style;
    o.Pen.Color = color;
  };
  // Numbers with no case return the object as default-constructed.
  switch (n) {
    case 0: brush(TBrush::kSolid, 0xFFFFFF); break;
    case 1: brush(TBrush::kSolid, 0xC0C0C0); break;
    case 2: brush(TBrush::kSolid, 0x808080); break;
    case 3: brush(TBrush::kSolid, 0x404040); break;
    case 4: brush(TBrush::kSolid, 0x000000); break;
    case 5: brush(TBrush::kNull, 0); break;
    case 6: pen(0, 0xFFFFFF); break;
    case 7: pen(0, 0x000000); break;
    case 8: pen(5, 0); break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17:
      o.Kind = TObject::kFont;
      o.Font.FaceName = u"Sans";
      break;
    case 18: brush(TBrush::kSolid, 0xFFFFFF); break;  // DC_BRUSH
    case 19: pen(0, 0x000000); break;                 // DC_PEN
    default: break;
  }
  return o;
}

void TPlayer::Select(uint32_t index) {
  const TObject* obj = nullptr;
  TObject stock;
  // In an enhanced metafile a set top bit picks a stock object by the remaining bits; other
  // indices are looked up in the table.
  if (emf_ && (index & 0x80000000u)) {
    stock = StockObject(index & 0x7FFFFFFFu);
    obj = &stock;
  } else {
    obj = Find(index);
  }
  if (!obj) return;
  switch (obj->Kind) {
    case TObject::kPen: dc_.Pen = obj->Pen; break;
    case TObject::kBrush: dc_.Brush = obj->Brush; break;
    case TObject::kFont: dc_.Font = obj->Font; break;
    // A region replaces the clip, mapped by the current transform into output coordinates.
    case TObject::kRegion: CombineClip(transform_.map(obj->Region), kRgnCopy); break;
    default: break;
  }
}

std::optional<QPainterPath> TPlayer::RegionOf(uint32_t index) const {
  // Only Windows metafiles look regions up here; for enhanced metafiles the result is always
  // empty.
  const TObject* obj = emf_ ? nullptr : Find(index);
  if (!obj || obj->Kind != TObject::kRegion) return std::nullopt;
  return transform_.map(obj->Region);
}

void TPlayer::FillArea(const QPainterPath& area, std::optional<uint32_t> brushIndex, bool invert) {
  // Areas arrive in output coordinates, hence the identity painter transform below.
  if (area.isEmpty() || !Finite(area.boundingRect()) || !Spend(area.boundingRect())) return;
  const TBrush current = dc_.Brush;
  // The brush is selected on a copy of the state, since Select may also change pen, font or clip;
  // only the brush is kept, and it too is restored after drawing.
  if (brushIndex) {
    const TDcState saved = dc_;
    Select(*brushIndex);
    const TBrush chosen = dc_.Brush;
    dc_ = saved;
    dc_.Brush = chosen;
  }
  ApplyClip();
  painter_.setTransform(QTransform());
  painter_.setPen(Qt::NoPen);
  // Inverting ignores the brush and flips every pixel of the area.
  if (invert) {
    painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter_.setBrush(Qt::black);
    painter_.drawPath(area);
  } else if (dc_.Brush.Kind != TBrush::kNull) {
    SetupBrush();
    painter_.drawPath(area);
  }
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  dc_.Brush = current;
}

void TPlayer::FrameArea(const QPainterPath& area, uint32_t brushIndex, double width, double height) {
  // Intersecting copies of an area of many rectangles costs far more than
  // filling it: the work is charged to the drawing budget by its elements.
  if (area.isEmpty() || !Finite(area.boundingRect()) || !Spend(area.boundingRect(), 1000.0 * area.elementCount()))
    return;
  // The frame size is measured as a mapped vector, so offsets cancel; each side is kept between 1
  // and 1e6 output pixels.
  const QPointF size = transform_.map(QPointF(width, height)) - transform_.map(QPointF(0, 0));
  const double w = std::clamp(std::fabs(size.x()), 1.0, 1e6);
  const double h = std::clamp(std::fabs(size.y()), 1.0, 1e6);
  // The inside is what stays in the area when it moves by the frame's size
  // in every direction; the frame is the rest.
  QPainterPath inside = area;
  // Intersecting with copies shifted in all eight directions keeps points at least w and h from
  // the edge: a 10 by 10 square with a 2 by 2 frame leaves a 6 by 6 inside and a 2-pixel border.
  for (const QPointF shift : {QPointF(w, 0), QPointF(-w, 0), QPointF(0, h), QPointF(0, -h),
                              QPointF(w, h), QPointF(-w, h), QPointF(w, -h), QPointF(-w, -h)})
    inside = inside.intersected(area.translated(shift));
  FillArea(area.subtracted(inside), brushIndex);
}

namespace {

// The 20 reserved colours of the default palette.
const std::vector<QRgb>& DefaultPalette() {
  // Built once on first use; the 0xFF top byte makes every entry opaque.
  static const std::vector<QRgb> colors = [] {
    std::vector<QRgb> v;
    for (uint32_t c : {0x000000u, 0x800000u, 0x008000u, 0x808000u, 0x000080u, 0x800080u, 0x008080u,
                       0xC0C0C0u, 0xC0DCC0u, 0xA6CAF0u, 0xFFFBF0u, 0xA0A0A4u, 0x808080u, 0xFF0000u,
                       0x00FF00u, 0xFFFF00u, 0x0000FFu, 0xFF00FFu, 0x00FFFFu, 0xFFFFFFu})
      v.push_back(0xFF000000u | c);
    return v;
  }();
  return colors;
}

}  // namespace

std::vector<QRgb> ReadPaletteEntries(std::span<const uint8_t> entries, size_t count) {
  std::vector<QRgb> colors;
  // Each entry is four bytes, red, green, blue and a skipped fourth; the count is cut to the whole
  // entries present.
  count = std::min(count, entries.size() / 4);
  for (size_t i = 0; i < count; ++i)
    colors.push_back(qRgb(entries[4 * i], entries[4 * i + 1], entries[4 * i + 2]));
  return colors;
}

std::vector<QRgb> ReadLogPalette(std::span<const uint8_t> logPalette) {
  if (logPalette.size() < 4) return {};
  // A 4-byte header precedes the entries, its 16-bit little-endian value at offset 2 giving the
  // count.
  return ReadPaletteEntries(logPalette.subspan(4), ImGetU16LE(logPalette, 2));
}

TObject* TPlayer::Find(uint32_t index) {
  // Windows metafile indices are table positions; enhanced metafile indices are found by binary
  // search.
  if (!emf_) return index < wmfTable_.size() ? &wmfTable_[index] : nullptr;
  auto it = std::lower_bound(emfObjects_.begin(), emfObjects_.end(), index,
                             [](const auto& e, uint32_t i) { return e.first < i; });
  return it != emfObjects_.end() && it->first == index ? &it->second : nullptr;
}

void TPlayer::SelectPalette(uint32_t index) {
  // The stock default palette is stored as no selection, which Palette() maps to the default
  // colours.
  if (emf_ && index == 0x8000000Fu) {  // DEFAULT_PALETTE
    dc_.Palette.reset();
    return;
  }
  // The index is kept rather than the colours, so later entry changes and deletion show through.
  if (const TObject* obj = Find(index); obj && obj->Kind == TObject::kPalette) dc_.Palette = index;
}

// The selected palette as it is now (entries may have changed since it was
// selected); the default one once it is deleted or when it is empty.
const std::vector<QRgb>& TPlayer::Palette() const {
  const TObject* obj = dc_.Palette ? Find(*dc_.Palette) : nullptr;
  return obj && obj->Kind == TObject::kPalette && !obj->Palette.empty() ? obj->Palette : DefaultPalette();
}

void TPlayer::SetPaletteEntries(uint32_t index, uint32_t first, const std::vector<QRgb>& colors) {
  TObject* obj = Find(index);
  if (!obj || obj->Kind != TObject::kPalette) return;
  // Writing stops at the palette's end and never grows it: first 250 on a 256-entry palette with
  // 10 colours writes six.
  for (size_t i = 0; i < colors.size() && first + i < obj->Palette.size(); ++i) obj->Palette[first + i] = colors[i];
}

void TPlayer::Delete(uint32_t index) {
  if (!emf_) {
    // The slot is emptied, not removed, so later indices keep their numbers and WmfCreate can
    // reuse it.
    if (index < wmfTable_.size()) wmfTable_[index] = TObject{};
    return;
  }
  auto it = std::lower_bound(emfObjects_.begin(), emfObjects_.end(), index,
                             [](const auto& e, uint32_t i) { return e.first < i; });
  if (it != emfObjects_.end() && it->first == index) emfObjects_.erase(it);
}

// ---------------------------------------------------------------- drawing state

void TPlayer::ApplyClip() {
  // Stored clips are in output coordinates, so the clip is set under an identity transform and
  // only after it changes.
  if (!clipDirty_) return;
  painter_.setTransform(QTransform());
  if (dc_.Clip)
    painter_.setClipPath(*dc_.Clip);
  else
    painter_.setClipping(false);
  clipDirty_ = false;
}

bool TPlayer::ApplyRop(int rop2) {
  // Returns false only for R2_NOP so the caller skips drawing; unlisted codes paint normally,
  // codes 1 and 16 acting through the colour in SetupPen and SetupBrush.
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (rop2) {
    case 11: return false;                                                 // R2_NOP
    case 4: mode = QPainter::RasterOp_NotSource; break;                    // R2_NOTCOPYPEN
    case 6: mode = QPainter::RasterOp_NotDestination; break;               // R2_NOT
    case 7: mode = QPainter::RasterOp_SourceXorDestination; break;         // R2_XORPEN
    case 9: mode = QPainter::RasterOp_SourceAndDestination; break;         // R2_MASKPEN
    case 15: mode = QPainter::RasterOp_SourceOrDestination; break;         // R2_MERGEPEN
    default: break;
  }
  painter_.setCompositionMode(mode);
  return true;
}

void TPlayer::SetupPen() {
  const TPen& p = dc_.Pen;
  // The low four bits hold the line style; bits 0xF00 give the end cap and 0xF000 the join.
  const uint32_t style = p.Style & 0xF;
  if (style == 5) {  // PS_NULL
    painter_.setPen(Qt::NoPen);
    return;
  }
  QColor color = ColorRef(p.Color);
  if (dc_.Rop2 == 1) color = Qt::black;
  if (dc_.Rop2 == 16) color = Qt::white;
  QPen pen(color);
  const double devWidth = p.Width * LogicalScale();
  // Pens under 1.5 output pixels draw one pixel wide: width 1 at scale 1.2 is 1.2 pixels and so
  // cosmetic.
  const bool cosmetic = p.Cosmetic || p.Width <= 0 || devWidth < 1.5;
  if (cosmetic) {
    pen.setWidth(0);
    pen.setCosmetic(true);
  } else {
    // A wide pen keeps its logical width for the painter's transform to scale.
    pen.setWidthF(p.Width);
  }
  switch (p.Style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
  }
  switch (p.Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
  }
  // Cosmetic pens get flat caps, so a one-pixel line stops at its end points.
  if (cosmetic) pen.setCapStyle(Qt::FlatCap);
  // Dash lengths in units of the pen width; cosmetic pens use the pixel
  // patterns of a display driver.
  switch (style) {
    case 1: pen.setDashPattern(cosmetic ? QList<qreal>{18, 6} : QList<qreal>{3, 1}); break;
    case 2: pen.setDashPattern(cosmetic ? QList<qreal>{3, 3} : QList<qreal>{1, 1}); break;
    case 3: pen.setDashPattern(cosmetic ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}); break;
    case 4: pen.setDashPattern(cosmetic ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1}); break;
    case 7:
      if (!p.Dashes.empty() && p.Width > 0) {
        QList<qreal> d;
        // Qt takes dashes in pen widths, so each logical length is divided by the width, at least
        // 0.01; an odd count repeats its last entry: width 2 and dashes {4, 2, 6} give {2, 1, 3,
        // 3}.
        for (double v : p.Dashes) d.push_back(std::max(0.01, v / p.Width));
        if (d.size() % 2) d.push_back(d.back());
        pen.setDashPattern(d);
      }
      break;
    default: break;
  }
  painter_.setPen(pen);
}

void TPlayer::SetupBrush() {
  const TBrush& b = dc_.Brush;
  QColor color = ColorRef(b.Color);
  if (dc_.Rop2 == 1) color = Qt::black;
  if (dc_.Rop2 == 16) color = Qt::white;
  switch (b.Kind) {
    case TBrush::kNull: painter_.setBrush(Qt::NoBrush); break;
    case TBrush::kSolid: painter_.setBrush(color); break;
    case TBrush::kHatched: {
      // Hatch indices 0 to 5 map to Qt's six line patterns; larger ones paint solid.
      static const Qt::BrushStyle styles[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                              Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      painter_.setBrush(QBrush(color, b.Hatch < 6 ? styles[b.Hatch] : Qt::SolidPattern));
      break;
    }
    case TBrush::kPattern: {
      if (b.Pattern.isNull()) {
        painter_.setBrush(color);
        break;
      }
      // Pattern pixels are device pixels, whatever the mapping.
      QBrush brush(b.Pattern);
      // Under the painter's transform_ the inverse cancels out, so one pattern pixel covers one
      // output pixel.
      brush.setTransform(transform_.inverted());
      painter_.setBrush(brush);
      break;
    }
  }
}

void TPlayer::DrawPath(const QPainterPath& path, bool fill, bool stroke) {
  // Only a path with no elements stops here; a bare moveTo still goes on.
  if (path.isEmpty() && path.elementCount() == 0) return;
  const QRectF bounds = transform_.mapRect(path.controlPointRect());
  if (!Finite(bounds)) return;
  // A hatched fill on an opaque background is drawn twice.
  const int passes = (fill ? 1 + (dc_.Brush.Kind == TBrush::kHatched) : 0) + (stroke ? 1 : 0);
  if (!Spend(bounds, (passes - 1) * bounds.width() * bounds.height() + path.elementCount())) return;
  // R2_NOP stops here, after the budget has been charged.
  if (!ApplyRop(dc_.Rop2)) return;
  ApplyClip();
  painter_.setTransform(transform_);
  if (fill && dc_.Brush.Kind != TBrush::kNull) {
    // With BkMode 2 the hatch gaps show the background colour, painted first beneath the hatch.
    if (dc_.Brush.Kind == TBrush::kHatched && dc_.BkMode == 2) {
      painter_.setPen(Qt::NoPen);
      painter_.setBrush(ColorRef(dc_.BkColor));
      painter_.drawPath(path);
    }
    SetupBrush();
    painter_.setPen(Qt::NoPen);
    painter_.drawPath(path);
  }
  if (stroke && (dc_.Pen.Style & 0xF) != 5) {
    SetupPen();
    QPen pen = painter_.pen();
    // Dashes are dropped when the output box's width plus height exceeds kDashLimit.
    if (pen.style() != Qt::SolidLine && bounds.width() + bounds.height() > kDashLimit) {
      pen.setStyle(Qt::SolidLine);
      painter_.setPen(pen);
    }
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPath(path);
  }
  // Restored so drawing that sets no mode of its own paints normally.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPlayer::AddToPath(const QPainterPath& shape) {
  // A closed shape is its own figure; clearing pathOpen_ makes the next LineTo restart at the
  // current position.
  path_.addPath(shape);
  pathOpen_ = false;
}

void TPlayer::ContinueFigure(const QPainterPath& figure) {
  if (!inPath_) {
    DrawPath(figure, false, true);
    return;
  }
  // An open figure is joined to the new one by a line from its last point; otherwise the new one
  // starts separately.
  if (pathOpen_)
    path_.connectPath(figure);
  else
    path_.addPath(figure);
  pathOpen_ = true;
}

// ---------------------------------------------------------------- clipping

void TPlayer::CombineClip(std::optional<QPainterPath> area, int mode) {
  // The painter's clip is marked stale even when nothing changes.
  clipDirty_ = true;
  if (mode == kRgnCopy) {
    // Copying with no area removes clipping.
    dc_.Clip = std::move(area);
    return;
  }
  // Other modes with no area leave the clip as it was.
  if (!area) return;
  QPainterPath base;
  if (dc_.Clip)
    base = *dc_.Clip;
  else
    base.addRect(QRectF(0, 0, image_.width(), image_.height()));
  switch (mode) {
    case kRgnAnd: dc_.Clip = base.intersected(*area); break;
    case kRgnOr: dc_.Clip = base.united(*area); break;
    // Xor keeps what lies in exactly one of the two: their union less their overlap.
    case kRgnXor: dc_.Clip = base.united(*area).subtracted(base.intersected(*area)); break;
    case kRgnDiff: dc_.Clip = base.subtracted(*area); break;
    default: break;
  }
}

void TPlayer::IntersectClipRect(QRectF r) {
  const QPainterPath area = transform_.map(RectPath(r));
  if (!Finite(area.boundingRect())) return;
  CombineClip(area, kRgnAnd);
}

void TPlayer::ExcludeClipRect(QRectF r) {
  const QPainterPath area = transform_.map(RectPath(r));
  if (!Finite(area.boundingRect())) return;
  CombineClip(area, kRgnDiff);
}

void TPlayer::OffsetClip(double dx, double dy) {
  if (!dc_.Clip) return;
  // Mapping the offset as the difference of two mapped points cancels the transform's translation.
  const QPointF d = transform_.map(QPointF(dx, dy)) - transform_.map(QPointF(0, 0));
  if (!std::isfinite(d.x()) || !std::isfinite(d.y())) return;
  dc_.Clip->translate(d);
  clipDirty_ = true;
}

// ---------------------------------------------------------------- paths

void TPlayer::BeginPath() {
  // Any path already begun is discarded.
  path_ = QPainterPath();
  inPath_ = true;
  pathOpen_ = false;
}

void TPlayer::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
  pathOpen_ = false;
}

void TPlayer::CloseFigure() {
  if (inPath_) {
    // Closing ends the figure, so the next line starts a new one.
    path_.closeSubpath();
    pathOpen_ = false;
  }
}

void TPlayer::FillPath() {
  // The fill rule is read when the path is used, so the mode at fill time counts, not when figures
  // were added.
  path_.setFillRule(dc_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  DrawPath(path_, true, false);
  // Path building ends and the path is discarded whether or not anything drew.
  AbortPath();
}

void TPlayer::StrokePath() {
  DrawPath(path_, false, true);
  AbortPath();
}

void TPlayer::StrokeAndFillPath() {
  path_.setFillRule(dc_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  DrawPath(path_, true, true);
  AbortPath();
}

void TPlayer::SelectClipPath(int mode) {
  path_.setFillRule(dc_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  // The path is mapped into output coordinates, where clips are kept, and discarded before
  // combining; a non-finite result leaves the clip unchanged.
  QPainterPath area = transform_.map(path_);
  AbortPath();
  if (!Finite(area.boundingRect())) return;
  CombineClip(area, mode);
}

void TPlayer::WidenPath() {
  QPainterPathStroker stroker;
  // The width is in logical units and raised to at least 1/LogicalScale, so the outline is at
  // least one output pixel wide.
  stroker.setWidth(std::max(dc_.Pen.Width, LogicalScale() > 0 ? 1 / LogicalScale() : 1.0));
  path_ = stroker.createStroke(path_);
  // The widened path is closed outlines, so no figure stays open.
  pathOpen_ = false;
}

}  // namespace metafile
