#pragma once
// Geometry helpers shared by the parts of the metafile device model
// (MetafilePlayer, MetafileDrawing, MetafileText, MetafileBitmaps).

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <cmath>

namespace metafile {

inline bool Finite(const QRectF& r) {
  return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) &&
         std::isfinite(r.height());
}

inline bool FiniteTransform(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
         std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

inline QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r.normalized());
  return p;
}

}  // namespace metafile
