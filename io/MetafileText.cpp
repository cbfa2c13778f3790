// Text output of the metafile device model, and the ANSI code page of
// metafile text records.
#include "io/MetafilePlayer.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "io/MetafileGeometry.h"

namespace metafile {

// ---------------------------------------------------------------- text

void TPlayer::Text(QPointF p, const std::u16string& text, const std::vector<double>& dx,
                   uint32_t options, std::optional<QRectF> rect) {
  const bool updateCp = dc_.TextAlign & 1;
  if (updateCp) p = dc_.Position;
  ApplyClip();
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // ETO_OPAQUE: the rectangle is filled with the background colour.
  if (rect && (options & 2)) {
    painter_.setTransform(transform_);
    painter_.fillRect(rect->normalized(), ColorRef(dc_.BkColor));
  }
  // ETO_GLYPH_INDEX: the units are glyph numbers of the recording font,
  // which cannot be mapped to characters here.
  if (text.empty() || !fontsUsable_ || (options & 0x10)) return;

  const QPointF origin = transform_.map(p);
  const QPointF ux = transform_.map(QPointF(1, 0)) - transform_.map(QPointF(0, 0));
  const QPointF uy = transform_.map(QPointF(0, 1)) - transform_.map(QPointF(0, 0));
  const double scaleX = std::hypot(ux.x(), ux.y());
  const double scaleY = std::hypot(uy.x(), uy.y());
  if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !(scaleY > 0)) return;

  // A negative height is the character height, a positive one the cell
  // height (characters plus internal leading).
  double em = dc_.Font.Height < 0 ? -double(dc_.Font.Height) : dc_.Font.Height / 1.15;
  double pixels = dc_.Font.Height == 0 ? 16 * deviceToOutput_.m22() : em * scaleY;
  if (dc_.Font.Height == 0 && !emf_) pixels = 12;
  if (!std::isfinite(pixels)) return;
  const int pixelSize = static_cast<int>(std::lround(std::min(pixels, 4000.0)));
  if (pixelSize < 1) return;

  QFont font(dc_.Font.FaceName.empty() ? QStringLiteral("Sans")
                                       : QString::fromUtf16(dc_.Font.FaceName.data(),
                                                            static_cast<qsizetype>(dc_.Font.FaceName.size())));
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(dc_.Font.Weight == 0 ? 400 : dc_.Font.Weight, 100, 900)));
  font.setItalic(dc_.Font.Italic);
  font.setUnderline(dc_.Font.Underline);
  font.setStrikeOut(dc_.Font.StrikeOut);
  font.setStyleStrategy(QFont::NoAntialias);
  font.setKerning(false);
  const QFontMetricsF metrics(font);

  // Direction of the base line: the x axis of the mapping, turned by the
  // escapement (tenths of a degree, counter-clockwise as seen).
  double angle = std::atan2(ux.y(), ux.x()) * 180 / M_PI;
  angle -= dc_.Font.Escapement / 10.0;
  const bool mirrored = transform_.determinant() < 0 && ux.x() < 0;

  // Each unit of text covers about a square of the font's size.
  const double inked = std::min(double(pixelSize) * pixelSize * double(text.size()),
                                double(image_.width()) * image_.height());
  if (!Spend(QRectF(origin, QSizeF(1, 1)), inked)) return;
  const QString str = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  std::vector<double> advances;
  double total = 0;
  if (!dx.empty()) {
    for (size_t i = 0; i < text.size(); ++i) {
      const double a = i < dx.size() ? dx[i] * scaleX : 0;
      advances.push_back(a);
      total += a;
    }
  } else {
    total = metrics.horizontalAdvance(str);
  }
  double x0 = 0;
  switch (dc_.TextAlign & 6) {
    case 2: x0 = -total; break;       // TA_RIGHT
    case 6: x0 = -total / 2; break;   // TA_CENTER
    default: break;
  }
  double y0 = metrics.ascent();  // TA_TOP
  switch (dc_.TextAlign & 24) {
    case 8: y0 = -metrics.descent(); break;  // TA_BOTTOM
    case 24: y0 = 0; break;                  // TA_BASELINE
    default: break;
  }

  painter_.save();
  if (rect && (options & 4)) {
    painter_.setTransform(transform_);
    painter_.setClipRect(rect->normalized(), dc_.Clip ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  painter_.setTransform(QTransform());
  painter_.translate(origin);
  painter_.rotate(angle);
  if (mirrored) painter_.scale(-1, 1);
  painter_.setFont(font);
  if (dc_.BkMode == 2)
    painter_.fillRect(QRectF(x0, y0 - metrics.ascent(), total, metrics.height()), ColorRef(dc_.BkColor));
  painter_.setPen(ColorRef(dc_.TextColor));
  if (advances.empty()) {
    painter_.drawText(QPointF(x0, y0), str);
  } else {
    double x = x0;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool pair = i + 1 < text.size() && QChar::isHighSurrogate(text[i]) && QChar::isLowSurrogate(text[i + 1]);
      const QString unit = QString::fromUtf16(text.data() + i, pair ? 2 : 1);
      painter_.drawText(QPointF(x, y0), unit);
      x += advances[i];
      if (pair) x += advances[++i];
    }
  }
  painter_.restore();
  clipDirty_ = true;
  if (updateCp) {
    // The current position moves along the base line by the text's width.
    const double logical = scaleX > 0 ? total / scaleX : 0;
    dc_.Position = p + QPointF(logical, 0);
  }
}


std::u16string AnsiText(std::span<const uint8_t> bytes) {
  // 0x80..0x9F of Windows-1252; the rest is Latin-1.
  static const char16_t high[32] = {
      0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};
  std::u16string s;
  s.reserve(bytes.size());
  for (uint8_t b : bytes) s.push_back(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
  return s;
}

}  // namespace metafile
