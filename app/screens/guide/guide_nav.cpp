/*
 * Works out where the guide's window, cells, cursor and lists stand, and picks the texts shown
 * while a guide loads. The functions keep no state of their own: callers pass in the time,
 * schedule and window. The cursor starts from guideProgCovering and moves to the nearest drawn
 * cell by way of guideProgShadowed, which walks a row just as paintRow does, so the two must
 * change together. Loading texts are chosen by stage name first, then by the bytes or fraction
 * known so far.
 */
#include "screens/guide/guide_nav.h"

#include "l10n/app_localizations.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace ombrix::guide_nav {

namespace {
// The offset is taken at t itself, so times on either side of a clock change each get their own.
qint64 localOffsetMs(qint64 t) { return qint64(QDateTime::fromMSecsSinceEpoch(t).offsetFromUtc()) * 1000; }
QDate localDate(qint64 t) { return QDateTime::fromMSecsSinceEpoch(t).date(); }
// The result is negative when the second date is the earlier one.
qint64 daysBetween(const QDate& from, const QDate& to) {
  // Both dates taken as UTC midnights, so daylight-saving changes do not count.
  const qint64 a = QDateTime(from, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  const qint64 b = QDateTime(to, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  return (b - a) / 86'400'000;
}
}  // namespace

// Rounds down in local time, which matters where the offset is not a multiple of 30 minutes. At an
// offset of 5:45, midnight UTC is 05:45 local; rem is 900,000 ms, so the result is 05:30 local.
qint64 guideFloor30(qint64 t) {
  const qint64 local = t + localOffsetMs(t);
  qint64 rem = local % kHalfHourMs;
  // The remainder of a negative number is negative, which would round times before the epoch up. A
  // local value of -600,000 gives 1,200,000 here and lands on -1,800,000.
  if (rem < 0) rem += kHalfHourMs;
  return t - rem;
}

// The window starts at most an hour back and twelve hours ahead, before rounding down: at 14:10
// the limits are 13:00 today and 02:00 tomorrow.
qint64 guideMinStart(qint64 now) { return guideFloor30(now - 3'600'000); }
qint64 guideMaxStart(qint64 now) { return guideFloor30(now + 43'200'000); }

qint64 guideClampViewStart(qint64 start, qint64 now) {
  const qint64 lo = guideMinStart(now);
  if (start < lo) return lo;
  const qint64 hi = guideMaxStart(now);
  if (start > hi) return hi;
  return start;
}

bool usable(const EpgEntry& p) { return p.startMs() < p.stopMs(); }

// Negative when there is a gap: 10:00 to 11:00 against a window from 11:30 gives minus 30 minutes.
qint64 overlapMs(const EpgEntry& p, qint64 a, qint64 b) { return std::min(p.stopMs(), b) - std::max(p.startMs(), a); }

bool guideProgPaintable(const EpgEntry& p, qint64 a, qint64 b) { return usable(p) && overlapMs(p, a, b) > 0; }

// Asks for 15 minutes inside the window, or the whole programme if it is shorter: an hour-long one
// needs 15 minutes, a five-minute one all five.
bool guideProgVisible(const EpgEntry& p, qint64 a, qint64 b) {
  return usable(p) && overlapMs(p, a, b) >= std::min<qint64>(p.stopMs() - p.startMs(), 900'000);
}

// The sign of step gives the direction. It must not be zero, or the loop would stay on an unusable
// entry for ever.
int guideStepProg(const QList<EpgEntry>& schedule, int index, int step) {
  for (int j = index + step; j >= 0 && j < schedule.size(); j += step) {
    if (usable(schedule[j])) return j;
  }
  return -1;
}

// In a gap the next programme is chosen, and after the last one the last usable. With 10:00 to
// 11:00 and 12:00 to 13:00, both 11:30 and 14:00 give index 1. Without a usable entry the result
// is -1.
int guideProgCovering(const QList<EpgEntry>& schedule, qint64 t) {
  int next = -1;
  int last = -1;
  for (int i = 0; i < schedule.size(); ++i) {
    const EpgEntry& p = schedule[i];
    if (!usable(p)) continue;
    if (p.startMs() <= t && t < p.stopMs()) return i;
    if (next < 0 && p.stopMs() > t) next = i;
    last = i;
  }
  return next >= 0 ? next : last;
}

QList<PaintedCell> paintRow(const QList<EpgEntry>& schedule, qint64 a, qint64 b) {
  QList<PaintedCell> cells;
  // Right edge of the last drawn cell. After 10:00 to 11:00, a programme from 10:30 to 11:30 is
  // drawn from 11:00 only.
  qint64 previous = a;
  for (int i = 0; i < schedule.size(); ++i) {
    const EpgEntry& p = schedule[i];
    // Stopping here relies on the schedule being sorted by start time.
    if (p.startMs() >= b) break;
    if (p.stopMs() <= a || p.stopMs() <= p.startMs()) continue;
    const qint64 left = std::max({p.startMs(), a, previous});
    const qint64 right = std::min(p.stopMs(), b);
    if (left >= right) continue;
    cells.append({i, left, right});
    previous = right;
  }
  return cells;
}

// True for anything paintRow would not draw, including programmes outside the window and an index
// outside the list.
bool guideProgShadowed(const QList<EpgEntry>& schedule, int index, qint64 a, qint64 b) {
  qint64 previous = a;
  for (int i = 0; i < schedule.size() && i <= index; ++i) {
    const EpgEntry& p = schedule[i];
    if (p.startMs() >= b) return true;
    if (p.stopMs() <= a || p.stopMs() <= p.startMs()) continue;
    const qint64 left = std::max({p.startMs(), a, previous});
    const qint64 right = std::min(p.stopMs(), b);
    if (left >= right) continue;
    if (i == index) return false;
    previous = right;
  }
  return true;
}

int guideProgCoveringVisible(const QList<EpgEntry>& schedule, qint64 t, qint64 a, qint64 b) {
  const int c = guideProgCovering(schedule, t);
  if (c < 0) return -1;
  const auto drawn = [&](int i) {
    return guideProgPaintable(schedule[i], a, b) && !guideProgShadowed(schedule, i, a, b);
  };
  if (drawn(c)) return c;
  // Searches outwards, later side first: from 4 it tries 5, 3, 6, 2. If nothing is drawn, the
  // covering index is returned all the same.
  for (int d = 1; d < schedule.size(); ++d) {
    if (c + d < schedule.size() && drawn(c + d)) return c + d;
    if (c - d >= 0 && drawn(c - d)) return c - d;
  }
  return c;
}

double guideElapsedFraction(const EpgEntry& p, qint64 now) {
  if (p.startMs() >= p.stopMs()) return 0;
  return std::clamp(double(now - p.startMs()) / double(p.stopMs() - p.startMs()), 0.0, 1.0);
}

QString guideHm(qint64 t) { return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("HH:mm")); }

int guideDayOffset(qint64 t, qint64 now) { return int(daysBetween(localDate(now), localDate(t))); }

qint64 spanForWidth(double programmeAreaWidth) {
  return std::max(1.0, programmeAreaWidth) >= 560 ? kThreeHoursMs : kTwoHoursMs;
}

// With rows of 52 in a view of 520 at offset 0, item 10 needs 12 * 52 = 624 visible, so the target
// is 104. Item 0 asks for -52, which clamps to 0 and counts as no move.
std::optional<double> revealOffset(int i, double extent, double offset, double viewport, double maxOffset) {
  std::optional<double> target;
  if (offset > (i - 1) * extent) {
    target = (i - 1) * extent;
  } else if ((i + 2) * extent > offset + viewport) {
    target = (i + 2) * extent - viewport;
  }
  if (!target) return std::nullopt;
  const double clamped = std::clamp(*target, 0.0, std::max(0.0, maxOffset));
  if (clamped == offset) return std::nullopt;
  return clamped;
}

double centreOffset(int i, double extent, double viewport, double maxOffset) {
  return std::clamp(i * extent - viewport / 2 + extent / 2, 0.0, std::max(0.0, maxOffset));
}

int roundPct(double fraction) { return int(std::round(fraction * 100)); }

QString mebibytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); }

QString mediumDate(const QLocale& locale, const QDate& date) {
  return locale.toString(date, QStringLiteral("ddd, d MMM"));
}

QString guideUpdateLine(const AppLocalizations& l, const LoadingData& d) {
  if (d.stage == QLatin1String("downloading")) {
    if (d.received <= 0) return l._s(QStringLiteral("guideChecking"));
    if (d.total <= 0) return l._fill(QStringLiteral("guideDownloadingMb"), {{QStringLiteral("mb"), mebibytes(d.received)}});
    // Clamped because the bytes received may exceed the announced total.
    const qint64 pct = std::clamp<qint64>(d.received * 100 / d.total, 0, 100);
    return l._fill(QStringLiteral("guideDownloadingPct"), {{QStringLiteral("pct"), QString::number(pct)},
                                                          {QStringLiteral("mb"), mebibytes(d.received)},
                                                          {QStringLiteral("total"), mebibytes(d.total)}});
  }
  if (d.stage == QLatin1String("preparing")) {
    if (!d.fraction) return l._s(QStringLiteral("guideMatching"));
    const int pct = std::clamp(roundPct(*d.fraction), 0, 100);
    return l._fill(QStringLiteral("guideMatchingPct"), {{QStringLiteral("pct"), QString::number(pct)}});
  }
  if (d.stage == QLatin1String("saving")) return l._s(QStringLiteral("guideSaving"));
  return l._s(QStringLiteral("guideChecking"));
}

// Suggests a slow provider after 5 seconds without a byte, and a slow device after 120 seconds of
// preparing or saving.
std::optional<QString> guideUpdateHint(const AppLocalizations& l, const LoadingData& d, qint64 elapsedSec) {
  const bool early = d.stage == QLatin1String("checking") || d.stage == QLatin1String("downloading");
  if (d.received <= 0 && early && elapsedSec >= 5) return l._s(QStringLiteral("loadWaitingProvider"));
  const bool late = d.stage == QLatin1String("preparing") || d.stage == QLatin1String("saving");
  if (late && elapsedSec >= 120) return l._s(QStringLiteral("loadSlowDevice"));
  return std::nullopt;
}

std::optional<int> guideUpdatePct(const std::optional<LoadingData>& p) {
  if (!p || p->stage != QLatin1String("downloading") || p->received <= 0 || p->total <= 0) return std::nullopt;
  // Tops out at 99, whereas guideUpdateLine can show 100.
  return int(std::clamp<qint64>(p->received * 100 / p->total, 0, 99));
}

bool guideCacheStale(qint64 fetchedAtMs, qint64 nowMs) { return nowMs - fetchedAtMs > 86'400'000; }

// Counts calendar days, not hours: a guide fetched at 23:50 and viewed at 00:10 was updated
// yesterday. A fetch time in the future reads as today.
QString guideUpdatedCaption(const AppLocalizations& l, const QLocale& locale, qint64 fetchedAtMs, qint64 nowMs) {
  const qint64 days = daysBetween(localDate(fetchedAtMs), localDate(nowMs));
  const QString time = guideHm(fetchedAtMs);
  if (days < 1) return l._fill(QStringLiteral("guideUpdatedToday"), {{QStringLiteral("time"), time}});
  if (days == 1) return l._fill(QStringLiteral("guideUpdatedYesterday"), {{QStringLiteral("time"), time}});
  return l._fill(QStringLiteral("guideUpdatedOn"), {{QStringLiteral("date"), mediumDate(locale, localDate(fetchedAtMs))}});
}

}  // namespace ombrix::guide_nav
