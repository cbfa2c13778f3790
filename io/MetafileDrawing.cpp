// Drawing primitives of the metafile device model: lines, curves, polygons,
// rectangles, ellipses, arcs, pixels, pattern blits and gradients.
#include "io/MetafilePlayer.h"

#include <QLinearGradient>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>

#include "io/MetafileGeometry.h"

namespace metafile {

// ---------------------------------------------------------------- primitives

void TPlayer::MoveTo(QPointF p) {
  // The current position moves whether or not a path is being built; inside a path the move also
  // opens a new figure, so a following LineTo extends it instead of starting one of its own.
  dc_.Position = p;
  if (inPath_) {
    path_.moveTo(p);
    pathOpen_ = true;
  }
}

void TPlayer::LineTo(QPointF p) {
  if (inPath_) {
    // A figure closed by AddToPath or CloseFigure, or none begun yet, is restarted at the current
    // position so the segment begins where the pen is.
    if (!pathOpen_) path_.moveTo(dc_.Position);
    path_.lineTo(p);
    pathOpen_ = true;
  } else {
    // Outside a path each segment is stroked at once as its own open path, with no fill.
    QPainterPath line(dc_.Position);
    line.lineTo(p);
    DrawPath(line, false, true);
  }
  dc_.Position = p;
}

void TPlayer::Polyline(std::span<const QPointF> pts) {
  // Fewer than two points draw nothing; unlike PolylineTo, this call never moves the current
  // position.
  if (pts.size() < 2) return;
  QPainterPath line(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) line.lineTo(pts[i]);
  if (inPath_) {
    // Inside a path the polyline always begins a new figure at its first point, whatever figure
    // was open.
    path_.moveTo(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) path_.lineTo(pts[i]);
    pathOpen_ = true;
  } else {
    DrawPath(line, false, true);
  }
}

void TPlayer::PolylineTo(std::span<const QPointF> pts) {
  // Empty input is ignored; otherwise the segments start from the current position, which ends at
  // the last point.
  if (pts.empty()) return;
  if (inPath_) {
    if (!pathOpen_) path_.moveTo(dc_.Position);
    for (const QPointF& p : pts) path_.lineTo(p);
    pathOpen_ = true;
  } else {
    QPainterPath line(dc_.Position);
    for (const QPointF& p : pts) line.lineTo(p);
    DrawPath(line, false, true);
  }
  dc_.Position = pts.back();
}

void TPlayer::Polygon(std::span<const QPointF> pts) {
  // A lone point is dropped; closeSubpath adds the edge back to the first point, so the points
  // need not repeat it.
  if (pts.size() < 2) return;
  QPainterPath poly;
  poly.moveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) poly.lineTo(pts[i]);
  poly.closeSubpath();
  // PolyFillMode 2 selects the nonzero winding rule; any other value fills by odd-even.
  poly.setFillRule(dc_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  if (inPath_)
    AddToPath(poly);
  else
    DrawPath(poly, true, true);
}

void TPlayer::PolyPolygon(const std::vector<std::vector<QPointF>>& polys) {
  // All polygons share one path and one fill rule, so overlaps combine by that rule: with
  // odd-even, where two polygons overlap stays unfilled.
  QPainterPath all;
  all.setFillRule(dc_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  for (const auto& poly : polys) {
    // Polygons of fewer than two points are skipped without ending the record; if all are skipped
    // the empty path reaches DrawPath, which draws nothing.
    if (poly.size() < 2) continue;
    all.moveTo(poly[0]);
    for (size_t i = 1; i < poly.size(); ++i) all.lineTo(poly[i]);
    all.closeSubpath();
  }
  if (inPath_)
    AddToPath(all);
  else
    DrawPath(all, true, true);
}

void TPlayer::PolyPolyline(const std::vector<std::vector<QPointF>>& lines) {
  // Each line goes through Polyline, so short lines are skipped and each line starts its own
  // figure when a path is open.
  for (const auto& line : lines) Polyline(line);
}

void TPlayer::PolyBezier(std::span<const QPointF> pts) {
  // The first point starts the curve and each further three make a cubic: 7 points give two
  // curves, and 4 to 6 points give one, the leftover points being ignored.
  if (pts.size() < 4) return;
  QPainterPath curve(pts[0]);
  for (size_t i = 1; i + 2 < pts.size(); i += 3) curve.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  if (inPath_) {
    path_.moveTo(pts[0]);
    for (size_t i = 1; i + 2 < pts.size(); i += 3) path_.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    pathOpen_ = true;
  } else {
    DrawPath(curve, false, true);
  }
}

void TPlayer::PolyBezierTo(std::span<const QPointF> pts) {
  // The current position is the start point, so every three points make one cubic; n rounds the
  // count down, e.g. 8 points give n = 6, two curves, and the last two points are dropped.
  if (pts.size() < 3) return;
  const size_t n = pts.size() / 3 * 3;
  if (inPath_) {
    if (!pathOpen_) path_.moveTo(dc_.Position);
    for (size_t i = 0; i < n; i += 3) path_.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    pathOpen_ = true;
  } else {
    QPainterPath curve(dc_.Position);
    for (size_t i = 0; i < n; i += 3) curve.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    DrawPath(curve, false, true);
  }
  dc_.Position = pts[n - 1];
}

void TPlayer::PolyDraw(std::span<const QPointF> pts, std::span<const uint8_t> types) {
  // The figure starts at the current position, so a leading line or curve is drawn from there.
  QPainterPath figure(dc_.Position);
  // open is set by the first line or curve and stays set; a close flag on points before that is
  // ignored.
  bool open = false;
  for (size_t i = 0; i < pts.size() && i < types.size(); ++i) {
    const uint8_t t = types[i];
    // The low bit is the close-figure flag, masked off here so the type alone picks the case; e.g.
    // 3 is a line that also closes.
    switch (t & ~1u) {
      case 6:  // PT_MOVETO
        figure.moveTo(pts[i]);
        break;
      case 2:  // PT_LINETO
        figure.lineTo(pts[i]);
        open = true;
        break;
      case 4:  // PT_BEZIERTO: three points
        // A curve needs this point and the next two; a short record ends the call without drawing
        // or moving the position.
        if (i + 2 >= pts.size()) return;
        figure.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        // i now names the curve's end point, whose close flag is checked below, and the loop's
        // increment steps past it.
        i += 2;
        open = true;
        break;
      default:
        return;  // an unknown point type makes the whole record invalid
    }
    if ((types[i] & 1) && open) figure.closeSubpath();
  }
  // The current position becomes the figure's end; ContinueFigure then strokes it or joins it to
  // the open path.
  dc_.Position = figure.currentPosition();
  ContinueFigure(figure);
}

void TPlayer::Rectangle(QRectF r) {
  // RectPath normalizes r, so a rectangle given with its corners swapped draws the same.
  QPainterPath p = RectPath(r);
  if (inPath_)
    AddToPath(p);
  else
    DrawPath(p, true, true);
}

void TPlayer::RoundRect(QRectF r, double cornerW, double cornerH) {
  QPainterPath p;
  // The corner sizes are full ellipse widths and heights, halved to the radii Qt takes and made
  // positive: a 20 by 10 corner gives radii 10 and 5.
  p.addRoundedRect(r.normalized(), std::fabs(cornerW) / 2, std::fabs(cornerH) / 2);
  if (inPath_)
    AddToPath(p);
  else
    DrawPath(p, true, true);
}

void TPlayer::Ellipse(QRectF r) {
  QPainterPath p;
  p.addEllipse(r.normalized());
  if (inPath_)
    AddToPath(p);
  else
    DrawPath(p, true, true);
}

// The angles of the radials are taken where they cross the ellipse, so that
// the arc starts and ends on the lines from the centre through the points.
QPainterPath TPlayer::ArcPath(TArcKind kind, QRectF box, QPointF start, QPointF end, bool& ok) {
  QPainterPath p;
  box = box.normalized();
  // A box of zero width or height yields no arc and sets ok false, which also keeps the divisions
  // below away from zero.
  ok = box.width() > 0 && box.height() > 0;
  if (!ok) return p;
  const QPointF c = box.center();
  const double a = box.width() / 2, b = box.height() / 2;
  // Points are scaled onto the unit circle before atan2, and y is negated because y grows downward
  // while the angle grows counter-clockwise; e.g. a 200 by 100 box centred on the origin with
  // start (100, -100) gives atan2(2, 1), about 63.4 degrees.
  const double t0 = std::atan2(-(start.y() - c.y()) / b, (start.x() - c.x()) / a) * 180 / M_PI;
  const double t1 = std::atan2(-(end.y() - c.y()) / b, (end.x() - c.x()) / a) * 180 / M_PI;
  double sweep = t1 - t0;
  // The sweep lands in [-360, 0) for clockwise arcs and (0, 360] otherwise, so equal start and end
  // points give a full ellipse.
  if (dc_.ArcClockwise) {
    while (sweep >= 0) sweep -= 360;
  } else {
    while (sweep <= 0) sweep += 360;
  }
  // A pie runs out from the centre along the start radial, round the arc and back to the centre
  // when closed.
  if (kind == kPie) {
    p.moveTo(c);
    p.arcTo(box, t0, sweep);
    p.closeSubpath();
  } else {
    // arcMoveTo starts on the ellipse so no line leads in; a chord is closed by the straight line
    // back to the arc's start.
    p.arcMoveTo(box, t0);
    p.arcTo(box, t0, sweep);
    if (kind == kChord) p.closeSubpath();
  }
  return p;
}

void TPlayer::Arc(TArcKind kind, QRectF box, QPointF start, QPointF end) {
  bool ok = false;
  QPainterPath p = ArcPath(kind, box, start, end, ok);
  if (!ok) return;
  // ArcTo prefixes a line from the current position to the arc's start and leaves the position at
  // the arc's end.
  if (kind == kArcTo) {
    QPainterPath withLine(dc_.Position);
    withLine.connectPath(p);
    p = withLine;
    dc_.Position = p.currentPosition();
    ContinueFigure(p);
    return;
  }
  if (inPath_) {
    // An arc starts a figure that later lines continue; a pie or chord is
    // a closed figure of its own.
    if (kind == kArc) {
      // addPath keeps the arc's own start, so the arc is a new figure; setting pathOpen_ lets
      // later lines extend it.
      path_.addPath(p);
      pathOpen_ = true;
    } else {
      AddToPath(p);
    }
    return;
  }
  const bool closed = kind == kPie || kind == kChord;
  DrawPath(p, closed, true);
}

void TPlayer::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg) {
  // The negated comparison also rejects a NaN radius; rejected input draws nothing and leaves the
  // position unchanged.
  if (!(radius > 0) || !std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
  // Sweeps beyond ten turns are clamped, since further turns retrace the same circle.
  sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  QPainterPath p(dc_.Position);
  // The arc's start point is found on a scratch path so that a line can be drawn to it from the
  // current position first.
  QPainterPath arc;
  arc.arcMoveTo(box, startDeg);
  p.lineTo(arc.currentPosition());
  p.arcTo(box, startDeg, sweepDeg);
  dc_.Position = p.currentPosition();
  ContinueFigure(p);
}

void TPlayer::SetPixel(QPointF p, uint32_t color) {
  // The point is mapped here and filled under an identity transform, so it stays one output pixel
  // at any mapping scale.
  const QPointF o = transform_.map(p);
  if (!std::isfinite(o.x()) || !std::isfinite(o.y()) || !Spend(QRectF(o, QSizeF(1, 1)))) return;
  ApplyClip();
  painter_.setTransform(QTransform());
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // floor picks the pixel holding the mapped point; e.g. (3.7, -0.2) fills the pixel at (3, -1).
  painter_.fillRect(QRectF(std::floor(o.x()), std::floor(o.y()), 1, 1), ColorRef(color));
}

void TPlayer::PatBlt(QRectF r, uint32_t rop) {
  const QPainterPath area = RectPath(r);
  const QRectF out = transform_.mapRect(area.boundingRect());
  if (!Finite(out) || !Spend(out)) return;
  ApplyClip();
  painter_.setTransform(transform_);
  painter_.setPen(Qt::NoPen);
  // Only the bits above the low word choose the operation.
  switch (rop >> 16) {
    case 0x00:  // BLACKNESS
      painter_.setBrush(Qt::black);
      break;
    case 0xFF:  // WHITENESS
      painter_.setBrush(Qt::white);
      break;
    case 0x55:  // DSTINVERT
      // RasterOp_NotDestination ignores the brush colour and inverts what is there; black only
      // gives the painter a brush to draw with.
      painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
      painter_.setBrush(Qt::black);
      break;
    case 0xAA:  // the destination unchanged
      return;
    case 0x5A:  // PATINVERT
      SetupBrush();
      painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      break;
    default:  // PATCOPY and the rest
      // A null brush leaves the area untouched for any operation that reaches the default.
      if (dc_.Brush.Kind == TBrush::kNull) return;
      SetupBrush();
      break;
  }
  painter_.drawPath(area);
  // Restored because FillArea and the pixel fills draw with whatever mode is left.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}


void TPlayer::GradientRect(QRectF r, QColor c0, QColor c1, bool vertical) {
  // The colours belong to the corners as given, whichever way round they lie.
  QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
  g.setColorAt(0, c0);
  g.setColorAt(1, c1);
  r = r.normalized();
  const QRectF out = transform_.mapRect(r);
  // Emptiness is checked after normalizing, so a flipped rectangle still draws while one of zero
  // width or height does not.
  if (r.isEmpty() || !Finite(out) || !Spend(out)) return;
  ApplyClip();
  painter_.setTransform(transform_);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(g);
  painter_.drawRect(r);
}

void TPlayer::GradientTriangle(const std::array<QPointF, 3>& p, const std::array<QColor, 3>& c) {
  const QRectF out = transform_.mapRect(QPolygonF({p[0], p[1], p[2]}).boundingRect());
  if (!Finite(out) || !Spend(out)) return;
  ApplyClip();
  painter_.setTransform(transform_);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.setPen(Qt::NoPen);
  // The triangle is cut into 4^depth smaller ones, each filled with the
  // shade at its centre; the cuts stop where the pieces are a few pixels.
  int depth = 0;
  // depth grows once per halving of the larger output side down to at most 6 pixels, capped at 5:
  // a 100-pixel side halves to 3.125 in five steps, so n = 32 and 1024 pieces.
  for (double side = std::max(out.width(), out.height()); side > 6 && depth < 5; side /= 2) ++depth;
  // Each channel is the weighted sum of the corner colours, clamped to [0, 1]; alpha is not
  // blended and comes out opaque.
  auto shade = [&](double a, double b) {  // barycentric weights a, b, 1-a-b
    const double w[3] = {a, b, 1 - a - b};
    double rgb[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      rgb[0] += w[k] * c[size_t(k)].redF();
      rgb[1] += w[k] * c[size_t(k)].greenF();
      rgb[2] += w[k] * c[size_t(k)].blueF();
    }
    return QColor::fromRgbF(float(std::clamp(rgb[0], 0.0, 1.0)), float(std::clamp(rgb[1], 0.0, 1.0)),
                            float(std::clamp(rgb[2], 0.0, 1.0)));
  };
  const int n = 1 << depth;
  // at(0, 0) is p[0], at(n, 0) is p[1] and at(0, n) is p[2].
  auto at = [&](int i, int j) {  // the lattice point i/n of the way to p1, j/n to p2
    const double a = double(i) / n, b = double(j) / n;
    return p[0] + (p[1] - p[0]) * a + (p[2] - p[0]) * b;
  };
  // Cells with i + j < n cover the triangle; each holds an upward piece and, except on the far
  // edge, a downward one, n*n pieces in all.
  for (int i = 0; i < n; ++i)
    for (int j = 0; i + j < n; ++j) {
      // Upward piece, then the downward one beside it.
      const double ca = (i + 1.0 / 3) / n, cb = (j + 1.0 / 3) / n;
      // The upward piece's centre lies at lattice (i + 1/3, j + 1/3), so p[1] weighs ca, p[2]
      // weighs cb and p[0] the rest.
      painter_.setBrush(shade(1 - ca - cb, ca));
      painter_.drawPolygon(QPolygonF({at(i, j), at(i + 1, j), at(i, j + 1)}));
      if (i + j + 1 < n) {
        // The downward piece's centre, the mean of its corners, lies at (i + 2/3, j + 2/3).
        const double da = (i + 2.0 / 3) / n, db = (j + 2.0 / 3) / n;
        painter_.setBrush(shade(1 - da - db, da));
        painter_.drawPolygon(QPolygonF({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}));
      }
    }
}

}  // namespace metafile
