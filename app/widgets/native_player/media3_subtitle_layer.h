#pragma once
// Subtitles of the native VOD player, drawn by the app from plain cue text: the cue split into
// at most four lines with each line's writing direction, the layer's margins and font size for
// a screen, and the layer model the view draws (it follows the cue and the subtitle style, and
// rises above the bottom control band while the controls show).
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QRgb>
#include <QVariantList>

#include "utils/subtitle_policy.h"

namespace ombrix::nativeplayer {

class SubtitleText {
public:
  static constexpr int kMaxUnits = 480;
  static constexpr int kMaxLines = 4;
  static QStringList lines(const QString& text);
  static bool isRtlLine(const QString& line);
  static bool markOnly(const QString& line);
};

struct SubtitleLayout {
  double fontPx = 0;
  double sideMargin = 0;
  double bottomMargin = 0;
  double maxWidth = 0;
  bool operator==(const SubtitleLayout&) const = default;

  // insets: left, top (unused), right, bottom of the system's insets.
  static SubtitleLayout forScreen(QSizeF screen, const QMarginsF& insets, SubtitleSize size, bool lifted,
                                  double bottomBand);
};

// The ARGB value the subtitle views paint for a colour.
QRgb subtitleColorValue(SubtitleColor color);

// What the subtitle views draw: the lines with their direction, the style and the layout.
class Media3SubtitleLayer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList lines READ linesVariant NOTIFY cueChanged)
  Q_PROPERTY(bool visible READ visible NOTIFY cueChanged)
  Q_PROPERTY(QString color READ colorName NOTIFY styleChanged)
  Q_PROPERTY(bool box READ box NOTIFY styleChanged)
  Q_PROPERTY(double fontPx READ fontPx NOTIFY layoutChanged)
  Q_PROPERTY(double sideMargin READ sideMargin NOTIFY layoutChanged)
  Q_PROPERTY(double bottomMargin READ bottomMargin NOTIFY layoutChanged)
  Q_PROPERTY(double maxWidth READ maxWidth NOTIFY layoutChanged)

public:
  explicit Media3SubtitleLayer(QObject* parent = nullptr);

  void setCue(const QString& cue);
  void setStyle(const SubtitleStyle& style);
  void setLifted(bool lifted);
  void setBottomBand(double px);
  void setScreen(QSizeF screen, const QMarginsF& insets = {});

  QStringList lines() const { return _lines; }
  QVariantList linesVariant() const;
  bool visible() const { return !_lines.isEmpty(); }
  QString colorName() const;
  bool box() const { return _style.box; }
  const SubtitleLayout& layout() const { return _layout; }
  double fontPx() const { return _layout.fontPx; }
  double sideMargin() const { return _layout.sideMargin; }
  double bottomMargin() const { return _layout.bottomMargin; }
  double maxWidth() const { return _layout.maxWidth; }
  SubtitleStyle style() const { return _style; }

signals:
  void cueChanged();
  void styleChanged();
  void layoutChanged();

private:
  void relayout();

  QString _cue;
  QStringList _lines;
  SubtitleStyle _style;
  bool _lifted = false;
  double _bottomBand = 0;
  QSizeF _screen;
  QMarginsF _insets;
  SubtitleLayout _layout;
};

}  // namespace ombrix::nativeplayer
