/*
 * Turns cue text, style and screen measures into the values the subtitle view binds to. setCue
 * runs the text through SubtitleText::lines, and each line's direction is worked out when the view
 * reads the list. Size, lift, band and screen changes all meet in relayout, which recomputes the
 * whole layout from the stored inputs. Signals go out only when the resulting lines, style or
 * layout differ.
 */
#include "widgets/native_player/media3_subtitle_layer.h"

#include <QColor>

namespace ombrix::nativeplayer {

// True for a line of nothing but spaces and invisible direction marks, which trimming alone would
// leave as an empty-looking row; an empty line gives true as well.
bool SubtitleText::markOnly(const QString& line) {
  for (const QChar c : line) {
    const char16_t u = c.unicode();
    const bool mark = u == 0x0020 || u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x2066 && u <= 0x2069);
    if (!mark) return false;
  }
  return true;
}

QStringList SubtitleText::lines(const QString& text) {
  QString t = text;
  // If the last unit kept would be the first half of a surrogate pair, the cut falls one unit
  // earlier, at 479, so no broken character remains.
  if (t.size() > kMaxUnits) t.truncate(t.at(kMaxUnits - 1).isHighSurrogate() ? kMaxUnits - 1 : kMaxUnits);
  QStringList out;
  for (const QString& piece : t.split(u'\n')) {
    const QString line = piece.trimmed();
    if (line.isEmpty() || markOnly(line)) continue;
    out.append(line);
    if (out.size() >= kMaxLines) break;
  }
  return out;
}

// The first character with a direction decides. In "12 שלום" the digits and the space are skipped
// and the first Hebrew letter gives true; a line with no such character counts as left to right.
bool SubtitleText::isRtlLine(const QString& line) {
  const int n = int(line.size());
  for (int i = 0; i < n; ++i) {
    char32_t cp = line.at(i).unicode();
    if (QChar::isHighSurrogate(cp) && i + 1 < n && line.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(line.at(i), line.at(i + 1));
      ++i;
    }
    if (cp == 0x200F || cp == 0x061C) return true;
    if (cp == 0x200E) return false;
    // Must come before the right-to-left ranges below: the Arabic digits at 0x660 and 0x6F0 lie
    // inside 0x590 to 0x8FF and would otherwise decide the direction.
    const bool neutral = cp < 0x41 || (cp >= 0x5B && cp <= 0x60) || (cp >= 0x7B && cp <= 0xBF) ||
                         (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x660 && cp <= 0x669) ||
                         (cp >= 0x6F0 && cp <= 0x6F9) || (cp >= 0x2190 && cp <= 0x2BFF) ||
                         (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp >= 0x1F000;
    if (neutral) continue;
    return (cp >= 0x590 && cp <= 0x8FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
  }
  return false;
}

SubtitleLayout SubtitleLayout::forScreen(QSizeF screen, const QMarginsF& insets, SubtitleSize size, bool lifted,
                                         double bottomBand) {
  SubtitleLayout l;
  const double w = screen.width();
  const double h = screen.height();
  l.fontPx = SubtitleLayoutPolicy::fontPx(size, h);
  // At 1920x1080 without insets the sides get 115.2, the bottom 59.4 and the width 1536; lifted
  // over a band of 120, the bottom becomes 179.4.
  l.sideMargin = std::max(0.06 * w, std::max(insets.left(), insets.right()));
  l.bottomMargin = std::max(0.055 * h, insets.bottom()) + (lifted ? bottomBand : 0);
  l.maxWidth = std::max(0.8 * w, 240.0);
  return l;
}

QRgb subtitleColorValue(SubtitleColor color) {
  return color == SubtitleColor::yellow ? 0xFFFFE259u : 0xFFFFFFFFu;
}

Media3SubtitleLayer::Media3SubtitleLayer(QObject* parent) : QObject(parent) {}

void Media3SubtitleLayer::setCue(const QString& cue) {
  if (cue == _cue) return;
  _cue = cue;
  const QStringList next = SubtitleText::lines(cue);
  // Different cue text can give the same lines, for example with an extra blank line, and then the
  // view is not told.
  if (next == _lines) return;
  _lines = next;
  emit cueChanged();
}

void Media3SubtitleLayer::setStyle(const SubtitleStyle& style) {
  if (style == _style) return;
  const bool sizeChanged = style.size != _style.size;
  _style = style;
  emit styleChanged();
  if (sizeChanged) relayout();
}

void Media3SubtitleLayer::setLifted(bool lifted) {
  if (lifted == _lifted) return;
  _lifted = lifted;
  relayout();
}

void Media3SubtitleLayer::setBottomBand(double px) {
  if (px == _bottomBand) return;
  _bottomBand = px;
  relayout();
}

void Media3SubtitleLayer::setScreen(QSizeF screen, const QMarginsF& insets) {
  if (screen == _screen && insets == _insets) return;
  _screen = screen;
  _insets = insets;
  relayout();
}

void Media3SubtitleLayer::relayout() {
  const SubtitleLayout next = SubtitleLayout::forScreen(_screen, _insets, _style.size, _lifted, _bottomBand);
  // A new band height while the layer is not lifted ends here, since it does not enter the layout;
  // the stored value counts at the next lift.
  if (next == _layout) return;
  _layout = next;
  emit layoutChanged();
}

QVariantList Media3SubtitleLayer::linesVariant() const {
  QVariantList out;
  for (const QString& line : _lines)
    out.append(QVariantMap{{QStringLiteral("text"), line}, {QStringLiteral("rtl"), SubtitleText::isRtlLine(line)}});
  return out;
}

QString Media3SubtitleLayer::colorName() const {
  return QColor::fromRgba(subtitleColorValue(_style.color)).name(QColor::HexArgb);
}

}  // namespace ombrix::nativeplayer
