#pragma once
// The native VOD screen's seek bar: the frame it draws (position, buffered range, pending
// scrub target), the pure geometry and time-at-x rules, the time texts, the frame notifier the
// screen publishes through, the bar's state (value text, gestures) and the painter. A new
// position repaints the painter only; the bar's state rebuilds only when its value text or
// scrubbing flag changes. The bar never seeks itself: it reports times to the screen.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <functional>
#include <optional>

#include "widgets/native_player/player_metrics.h"

namespace ombrix::nativeplayer {

struct SeekBarFrame {
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  qint64 bufferedMs = 0;
  std::optional<qint64> targetMs;
  qint64 originMs = 0;
  bool scrubbing = false;
  bool operator==(const SeekBarFrame&) const = default;
};
size_t qHash(const SeekBarFrame& frame, size_t seed = 0);

struct SeekBarSegments {
  double playedEnd = 0;
  double scrubFrom = 0;
  double scrubTo = 0;
  std::optional<double> bufferedEnd;
  std::optional<double> originTick;
  double thumbX = 0;
  bool operator==(const SeekBarSegments&) const = default;
};

class SeekBarGeometry {
public:
  // x of a time on a track inset by `inset` at both ends.
  static double xAt(qint64 ms, qint64 durationMs, double width, double inset);
  static SeekBarSegments segments(const SeekBarFrame& frame, const PlayerMetrics& metrics, double width);
  static qint64 msAt(qint64 durationMs, double x, double width, double inset);
};

class PlaybackFormat {
public:
  static QString clock(qint64 durationMs);
  static QString clockMs(qint64 ms) { return clock(ms); }
  static QString progress(qint64 positionMs, qint64 durationMs);
  // Empty below one second; else "+0:05", "-2:30", "+1:05:07".
  static QString signedClockMs(qint64 ms);
};

// Left edge of the scrub bubble: centred on the anchor, kept inside the bar.
double scrubBubbleLeft(double anchorX, double bubbleWidth, double barWidth);

// The one value the screen publishes per change; tells listeners only when the frame differs.
class SeekBarFrames : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  const SeekBarFrame& value() const { return _frame; }
  void setValue(const SeekBarFrame& frame);
  int notifications() const { return _notifications; }
signals:
  void changed();

private:
  SeekBarFrame _frame;
  int _notifications = 0;
};

// The bar's state: what the view rebuilds from (value text, scrubbing, bubble texts) and the
// gesture rules. The screen sets its construction values and listens to the gesture signals.
class SeekBarModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString valueText READ valueText NOTIFY rebuilt)
  Q_PROPERTY(bool scrubbing READ scrubbing NOTIFY rebuilt)
  Q_PROPERTY(bool focused READ focused NOTIFY configChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY configChanged)
  Q_PROPERTY(QString semanticLabel READ semanticLabel NOTIFY configChanged)
  Q_PROPERTY(QObject* frames READ framesObject NOTIFY configChanged)
  Q_PROPERTY(QVariantMap metrics READ metricsVariant NOTIFY configChanged)
  Q_PROPERTY(QString bubbleTime READ bubbleTime NOTIFY bubbleChanged)
  Q_PROPERTY(QString bubbleDelta READ bubbleDelta NOTIFY bubbleChanged)
  Q_PROPERTY(double bubbleAnchor READ bubbleAnchor NOTIFY bubbleChanged)

public:
  using ValueText = std::function<QString(const SeekBarFrame&)>;
  explicit SeekBarModel(QObject* parent = nullptr);

  void configure(SeekBarFrames* frames, const PlayerMetrics& metrics, bool focused, bool enabled,
                 QString semanticLabel, ValueText valueText);

  QString valueText() const { return _valueText; }
  bool scrubbing() const { return _scrubbing; }
  bool focused() const { return _focused; }
  bool enabled() const { return _enabled; }
  QString semanticLabel() const { return _semanticLabel; }
  QObject* framesObject() const { return _frames; }
  SeekBarFrames* frames() const { return _frames; }
  QVariantMap metricsVariant() const { return _metrics.toVariant(); }
  const PlayerMetrics& metrics() const { return _metrics; }
  double width() const { return _width; }
  int rebuilds() const { return _rebuilds; }

  QString bubbleTime() const;
  QString bubbleDelta() const;
  double bubbleAnchor() const;

  // From the view.
  Q_INVOKABLE void setWidth(double width);
  Q_INVOKABLE void tapAt(double x);
  Q_INVOKABLE void dragStart();
  Q_INVOKABLE void dragUpdate(double x, double dx);
  Q_INVOKABLE void dragEnd();
  Q_INVOKABLE void dragCancel();
  Q_INVOKABLE void increase() { if (_enabled) emit increaseRequested(); }
  Q_INVOKABLE void decrease() { if (_enabled) emit decreaseRequested(); }

signals:
  void rebuilt();
  void configChanged();
  void bubbleChanged();
  void tapped(qint64 ms);
  void dragged(qint64 ms);
  void dragEnded();
  void dragCancelled();
  void increaseRequested();
  void decreaseRequested();

private:
  bool live() const;
  qint64 msAtX(double x) const;
  void onFrame();

  QPointer<SeekBarFrames> _frames;
  QMetaObject::Connection _frameConnection;
  PlayerMetrics _metrics;
  bool _focused = false;
  bool _enabled = false;
  QString _semanticLabel;
  ValueText _valueTextFn;
  QString _valueText;
  bool _scrubbing = false;
  double _width = 0;
  bool _dragMoved = false;
  bool _dragDelivered = false;
  int _rebuilds = 0;
};

// Paints the track from the frame notifier directly, in its own item, so that position
// updates repaint without rebuilding anything.
class SeekBarPainter : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QObject* frames READ framesObject WRITE setFramesObject NOTIFY configChanged)
  Q_PROPERTY(QVariantMap metrics READ metricsVariant WRITE setMetricsVariant NOTIFY configChanged)
  Q_PROPERTY(bool focused MEMBER _focused WRITE setFocusedFlag NOTIFY configChanged)
  Q_PROPERTY(bool enabled MEMBER _enabledFlag WRITE setEnabledFlag NOTIFY configChanged)
  Q_PROPERTY(QColor accent MEMBER _accent WRITE setAccent NOTIFY configChanged)

public:
  explicit SeekBarPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QObject* framesObject() const { return _frames; }
  void setFramesObject(QObject* frames);
  QVariantMap metricsVariant() const { return _metrics.toVariant(); }
  void setMetricsVariant(const QVariantMap& map);
  void setFocusedFlag(bool v);
  void setEnabledFlag(bool v);
  void setAccent(const QColor& c);
  int paints() const { return _paints; }

  // The painting itself, for tests and other painters.
  static void paintBar(QPainter* painter, const SeekBarFrame& frame, const PlayerMetrics& metrics, double width,
                       double height, bool focused, bool enabled, const QColor& accent);

signals:
  void configChanged();

private:
  QPointer<SeekBarFrames> _frames;
  QMetaObject::Connection _connection;
  PlayerMetrics _metrics = PlayerMetrics::forWidth(1280);
  bool _focused = false;
  bool _enabledFlag = true;
  QColor _accent = QColor(0x8b, 0x5c, 0xf6);
  int _paints = 0;
};

}  // namespace ombrix::nativeplayer
