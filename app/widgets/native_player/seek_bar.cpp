/*
 * Converts between playback time and pixels, formats times, and turns pointer input on the bar
 * into time signals. SeekBarFrames holds the current frame and tells its listeners: the painter
 * simply repaints, while the model signals a rebuild only when the value text or the scrubbing
 * state changes. The painter, the bubble and the pointer input share SeekBarGeometry and the same
 * inset, so the thumb, the bubble and a tapped time line up. The model never moves the position
 * itself; it emits the wanted time and shows whatever the next frame says.
 */
#include "widgets/native_player/seek_bar.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ombrix::nativeplayer {

size_t qHash(const SeekBarFrame& f, size_t seed) {
  // The target goes in as value and as presence, so no target and a target of -1 feed different
  // input to the hash.
  return qHashMulti(seed, f.positionMs, f.durationMs, f.bufferedMs, f.targetMs.value_or(-1), f.targetMs.has_value(),
                    f.originMs, f.scrubbing);
}

// The inset leaves room at both ends for half a thumb. With width 220 and inset 10, 30000 of
// 120000 ms lies at 10 + 0.25 * 200 = 60. An unknown duration gives the left end, and so does a
// width that is too small or not a number, which is why the test is negated.
double SeekBarGeometry::xAt(qint64 ms, qint64 durationMs, double width, double inset) {
  if (durationMs < 1 || !(width > 2 * inset)) return inset;
  const double fraction = std::clamp(double(ms) / double(durationMs), 0.0, 1.0);
  return inset + fraction * (width - 2 * inset);
}

// With width 220, inset 10 and 120000 ms, position 30000 and target 60000 give x 60 and 110:
// played ends at 60, the scrub part runs from 60 to 110 and the tick stands at 60. For a target of
// 0 the thumb is at 10, played ends there and the scrub part runs from 10 to 60.
SeekBarSegments SeekBarGeometry::segments(const SeekBarFrame& frame, const PlayerMetrics& metrics, double width) {
  const double inset = metrics.thumbSizeScrub / 2;
  const qint64 dur = frame.durationMs;
  SeekBarSegments s;
  s.thumbX = xAt(frame.targetMs.value_or(frame.positionMs), dur, width, inset);
  const double posX = xAt(frame.positionMs, dur, width, inset);
  const double lo = std::min(s.thumbX, posX);
  const double hi = std::max(s.thumbX, posX);
  s.playedEnd = s.scrubFrom = lo;
  s.scrubTo = frame.targetMs ? hi : lo;
  if (frame.positionMs < frame.bufferedMs) {
    const double trackEnd = width > 2 * inset ? width - inset : inset;
    // Shows at least 4 px of buffer beyond the played or scrubbed part, but never past the track's
    // end: a position at x 60 with its buffer ending at 61 is drawn to 64.
    s.bufferedEnd = std::min(std::max(xAt(frame.bufferedMs, dur, width, inset), hi + 4), trackEnd);
  }
  if (frame.targetMs) s.originTick = posX;
  return s;
}

// The inverse of xAt: with width 220, inset 10 and 120000 ms, x 60 gives 30000. Points beyond the
// ends yield 0 or the full duration.
qint64 SeekBarGeometry::msAt(qint64 durationMs, double x, double width, double inset) {
  if (durationMs <= 0 || width <= 2 * inset) return 0;
  double fraction = (x - inset) / (width - 2 * inset);
  // clamp lets a NaN through, and llround has no defined result for it.
  if (std::isnan(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  return std::llround(fraction * double(durationMs));
}

namespace {

QString two(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

QString PlaybackFormat::clock(qint64 durationMs) {
  // Cuts to whole seconds and treats negative times as zero: 59999 ms gives 00:59, 3661000 ms
  // gives 1:01:01.
  const qint64 total = std::max<qint64>(0, durationMs) / 1000;
  const qint64 h = total / 3600;
  const qint64 m = (total / 60) % 60;
  const qint64 s = total % 60;
  if (h == 0) return two(m) + u':' + two(s);
  return QString::number(h) + u':' + two(m) + u':' + two(s);
}

QString PlaybackFormat::progress(qint64 positionMs, qint64 durationMs) {
  return clock(positionMs) + QStringLiteral(" / ") + clock(durationMs);
}

QString PlaybackFormat::signedClockMs(qint64 ms) {
  const qint64 mag = ms < 0 ? -ms : ms;
  // Less than a second either way gives an empty text, so no +0:00 appears. Minutes are not padded
  // here, unlike in clock(): -65000 ms gives -1:05.
  if (mag < 1000) return {};
  const QString sign = ms < 0 ? QStringLiteral("-") : QStringLiteral("+");
  const qint64 total = mag / 1000;
  const qint64 h = total / 3600;
  const qint64 m = (total / 60) % 60;
  const qint64 s = total % 60;
  if (h == 0) return sign + QString::number(m) + u':' + two(s);
  return sign + QString::number(h) + u':' + two(m) + u':' + two(s);
}

double scrubBubbleLeft(double anchorX, double bubbleWidth, double barWidth) {
  // A bubble wider than the bar would make the upper limit negative, and clamp needs its limits in
  // order. With a bubble of 80 on a bar of 300, anchor 290 gives 220 instead of 250.
  const double maxLeft = std::max(0.0, barWidth - bubbleWidth);
  return std::clamp(anchorX - bubbleWidth / 2, 0.0, maxLeft);
}

void SeekBarFrames::setValue(const SeekBarFrame& frame) {
  if (frame == _frame) return;
  // Stored before the signal, because listeners read the frame back through value().
  _frame = frame;
  ++_notifications;
  emit changed();
}

// ---- SeekBarModel -------------------------------------------------------------------------

SeekBarModel::SeekBarModel(QObject* parent) : QObject(parent) {}

void SeekBarModel::configure(SeekBarFrames* frames, const PlayerMetrics& metrics, bool focused, bool enabled,
                             QString semanticLabel, ValueText valueText) {
  // Compared before the fields are overwritten. The text function cannot be compared, so a change
  // in it shows only through the text it returns below.
  const bool configDiffers = frames != _frames || !(metrics == _metrics) || focused != _focused ||
                             enabled != _enabled || semanticLabel != _semanticLabel;
  if (frames != _frames) {
    // Dropping the old connection keeps a replaced frames object from driving this model.
    QObject::disconnect(_frameConnection);
    _frames = frames;
    if (frames) _frameConnection = connect(frames, &SeekBarFrames::changed, this, &SeekBarModel::onFrame);
  }
  _metrics = metrics;
  _focused = focused;
  _enabled = enabled;
  _semanticLabel = std::move(semanticLabel);
  _valueTextFn = std::move(valueText);
  if (configDiffers) emit configChanged();
  // Construction values changed: take a fresh snapshot of the texts.
  const SeekBarFrame frame = _frames ? _frames->value() : SeekBarFrame{};
  const QString text = _valueTextFn ? _valueTextFn(frame) : QString();
  if (text != _valueText || frame.scrubbing != _scrubbing || configDiffers) {
    _valueText = text;
    _scrubbing = frame.scrubbing;
    ++_rebuilds;
    emit rebuilt();
  }
  // Sent in any case, since new metrics or frames can move the bubble even when the texts stay the
  // same.
  emit bubbleChanged();
}

void SeekBarModel::onFrame() {
  const SeekBarFrame frame = _frames ? _frames->value() : SeekBarFrame{};
  // While scrubbing, each frame can move the bubble, even if the value text stays the same and the
  // function returns early below.
  if (frame.scrubbing) emit bubbleChanged();
  const QString text = _valueTextFn ? _valueTextFn(frame) : QString();
  if (text == _valueText && frame.scrubbing == _scrubbing) return;
  // Must be read before _scrubbing is overwritten. The closing signal lets views fetch the now
  // empty bubble texts.
  const bool bubbleGone = _scrubbing && !frame.scrubbing;
  _valueText = text;
  _scrubbing = frame.scrubbing;
  ++_rebuilds;
  emit rebuilt();
  if (bubbleGone) emit bubbleChanged();
}

QString SeekBarModel::bubbleTime() const {
  if (!_frames || !_frames->value().scrubbing) return {};
  const auto& f = _frames->value();
  return PlaybackFormat::clockMs(f.targetMs.value_or(f.positionMs));
}

QString SeekBarModel::bubbleDelta() const {
  if (!_frames || !_frames->value().scrubbing) return {};
  const auto& f = _frames->value();
  // Measured from the scrub's origin, not from the playing position: origin 60000 and target 95000
  // give +0:35.
  return PlaybackFormat::signedClockMs(f.targetMs.value_or(f.positionMs) - f.originMs);
}

double SeekBarModel::bubbleAnchor() const {
  if (!_frames) return 0;
  const auto& f = _frames->value();
  return SeekBarGeometry::xAt(f.targetMs.value_or(f.positionMs), f.durationMs, _width, _metrics.thumbSizeScrub / 2);
}

void SeekBarModel::setWidth(double width) {
  // A width of 0 makes live() false, so taps and drags deliver no time until a real width arrives.
  const double w = std::isfinite(width) ? width : 0;
  if (w == _width) return;
  _width = w;
  emit bubbleChanged();
}

bool SeekBarModel::live() const { return _enabled && _frames && _frames->value().durationMs > 0 && _width > 0; }

qint64 SeekBarModel::msAtX(double x) const {
  const qint64 dur = _frames ? _frames->value().durationMs : 0;
  return SeekBarGeometry::msAt(dur, x, _width, _metrics.thumbSizeScrub / 2);
}

void SeekBarModel::tapAt(double x) {
  if (live()) emit tapped(msAtX(x));
}

void SeekBarModel::dragStart() { _dragMoved = _dragDelivered = false; }

void SeekBarModel::dragUpdate(double x, double dx) {
  // Updates without movement are ignored until the first real one; after that, those with dx 0 are
  // delivered too.
  if (dx != 0) _dragMoved = true;
  if (_dragMoved && live()) {
    _dragDelivered = true;
    emit dragged(msAtX(x));
  }
}

void SeekBarModel::dragEnd() {
  const bool moved = _dragMoved;
  const bool delivered = _dragDelivered;
  _dragMoved = _dragDelivered = false;
  if (!moved) return;
  // Once a time has been delivered, the end is signalled even if the bar has since been disabled
  // or lost its duration, so the receiver can finish its scrub.
  if (!delivered && !live()) return;
  emit dragEnded();
}

void SeekBarModel::dragCancel() {
  const bool delivered = _dragDelivered;
  _dragMoved = _dragDelivered = false;
  // Unlike dragEnd, this does not ask for movement: a cancelled press on a live bar is signalled
  // too.
  if (!delivered && !live()) return;
  emit dragCancelled();
}

// ---- SeekBarPainter -----------------------------------------------------------------------

SeekBarPainter::SeekBarPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SeekBarPainter::setFramesObject(QObject* frames) {
  // An object of another type counts as none, and the bar then paints a default frame.
  auto* f = qobject_cast<SeekBarFrames*>(frames);
  if (f == _frames) return;
  QObject::disconnect(_connection);
  _frames = f;
  if (f) _connection = connect(f, &SeekBarFrames::changed, this, [this] { update(); });
  emit configChanged();
  update();
}

void SeekBarPainter::setMetricsVariant(const QVariantMap& map) {
  // Starts from the current metrics, so a missing key keeps its value, while one that is present
  // but not numeric becomes 0.
  PlayerMetrics m = _metrics;
  m.trackHeight = map.value(QStringLiteral("trackHeight"), m.trackHeight).toDouble();
  m.trackHeightActive = map.value(QStringLiteral("trackHeightActive"), m.trackHeightActive).toDouble();
  m.thumbSize = map.value(QStringLiteral("thumbSize"), m.thumbSize).toDouble();
  m.thumbSizeFocused = map.value(QStringLiteral("thumbSizeFocused"), m.thumbSizeFocused).toDouble();
  m.thumbSizeScrub = map.value(QStringLiteral("thumbSizeScrub"), m.thumbSizeScrub).toDouble();
  m.seekRowHeight = map.value(QStringLiteral("seekRowHeight"), m.seekRowHeight).toDouble();
  if (m == _metrics) return;
  _metrics = m;
  emit configChanged();
  update();
}

void SeekBarPainter::setFocusedFlag(bool v) {
  if (v == _focused) return;
  _focused = v;
  emit configChanged();
  update();
}

void SeekBarPainter::setEnabledFlag(bool v) {
  if (v == _enabledFlag) return;
  _enabledFlag = v;
  emit configChanged();
  update();
}

void SeekBarPainter::setAccent(const QColor& c) {
  if (c == _accent) return;
  _accent = c;
  emit configChanged();
  update();
}

void SeekBarPainter::paint(QPainter* painter) {
  ++_paints;
  const SeekBarFrame frame = _frames ? _frames->value() : SeekBarFrame{};
  paintBar(painter, frame, _metrics, width(), height(), _focused, _enabledFlag, _accent);
}

void SeekBarPainter::paintBar(QPainter* p, const SeekBarFrame& frame, const PlayerMetrics& metrics, double width,
                              double height, bool focused, bool enabled, const QColor& accent) {
  const double inset = metrics.thumbSizeScrub / 2;
  // Also stops on a NaN width, for which the comparison is false.
  if (!(inset < width - inset)) return;
  const double centre = height / 2;
  // Here scrubbing means that a target is set; the frame's own scrubbing flag is not read.
  const bool scrubbing = frame.targetMs.has_value();
  const double t = enabled && (focused || scrubbing) ? metrics.trackHeightActive : metrics.trackHeight;
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setPen(Qt::NoPen);
  auto segment = [&](double a, double b, QColor colour) {
    if (!(a < b)) return;
    p->setBrush(colour);
    p->drawRoundedRect(QRectF(a, centre - t / 2, b - a, t), t / 2, t / 2);
  };
  auto withAlpha = [](QColor c, double a) {
    // Scales the colour's own alpha instead of replacing it: an accent at 0.5 drawn with 0.55 ends
    // at 0.275.
    c.setAlphaF(float(c.alphaF() * a));
    return c;
  };
  const QColor white(Qt::white);
  segment(inset, width - inset, withAlpha(white, enabled ? 0.24 : 0.12));
  const SeekBarSegments s = SeekBarGeometry::segments(frame, metrics, width);
  // A disabled bar stops after a dimmed played part: no buffer, tick or thumb.
  if (!enabled) {
    segment(inset, s.playedEnd, withAlpha(accent, 0.5));
    return;
  }
  // Starts at the left end like the played part, which is painted over it, so the order matters.
  if (s.bufferedEnd) segment(inset, *s.bufferedEnd, withAlpha(white, 0.38));
  segment(inset, s.playedEnd, accent);
  if (s.scrubTo > s.scrubFrom) segment(s.scrubFrom, s.scrubTo, withAlpha(accent, 0.55));
  if (s.originTick) {
    p->setBrush(withAlpha(white, 0.6));
    p->drawRect(QRectF(*s.originTick - 1, centre - t / 2 - 4, 2, t + 8));
  }
  const double d = scrubbing ? metrics.thumbSizeScrub : focused ? metrics.thumbSizeFocused : 12;
  const double r = d / 2;
  const QPointF c(s.thumbX, centre);
  if (focused || scrubbing) {
    p->setBrush(Qt::NoBrush);
    auto ring = [&](double radius, double lineWidth, QColor colour) {
      p->setPen(QPen(colour, lineWidth));
      p->drawEllipse(c, radius, radius);
    };
    // The strokes touch without overlapping: the rings cover r to r + 2, r + 2 to r + 5 and r + 5
    // to r + 8, so their translucent colours do not add up.
    ring(r + 6.5, 3, withAlpha(accent, 0.10));
    ring(r + 3.5, 3, withAlpha(accent, 0.22));
    ring(r + 1, 2, accent);
    p->setPen(Qt::NoPen);
  }
  p->setBrush(white);
  p->drawEllipse(c, r, r);
}

}  // namespace ombrix::nativeplayer
