/*
 * Pure rules that place programmes in time: a row's state, its local day, the row to select first
 * and the panel's offset from UTC. groupDays hands out day keys, which initialProgIndex compares
 * with today's before ranking rows by catchupRowState. Callers pass in the current time, but the
 * day functions also depend on the machine's time zone.
 */
#include "services/catchup/catchup_model.h"

#include <QTimeZone>

#include <algorithm>
#include <map>

namespace ombrix {

CatchupRowState catchupRowState(const CatchupProgramme& programme, qint64 nowSec, int archiveDays) {
  if (nowSec < programme.startSec) return CatchupRowState::notYet;
  // Tested before the on-air case, so a programme still running is outside if it began before the
  // archive edge. With archiveDays 0, that is anything begun before nowSec.
  if (programme.startSec < nowSec - qint64(archiveDays) * 86400) return CatchupRowState::outside;
  if (nowSec < programme.stopSec) return CatchupRowState::now;
  return CatchupRowState::playable;
}

QString catchupFormName(CatchupForm form) {
  return form == CatchupForm::query ? QStringLiteral("query") : QStringLiteral("path");
}

qint64 quantizeOffsetSec(qint64 seconds) {
  // Integer rounding of seconds / 900, halves away from zero.
  const qint64 magnitude = seconds < 0 ? -seconds : seconds;
  // Adding half a step before the division rounds to the nearest: 5000 gives 5450 / 900 = 6 steps,
  // or 5400 seconds.
  qint64 steps = (magnitude + 450) / 900;
  if (seconds < 0) steps = -steps;
  return std::clamp<qint64>(steps * 900, -kCatchupMaxOffsetSec, kCatchupMaxOffsetSec);
}

std::optional<qint64> offsetFromServerClock(const std::optional<ServerClock>& clock) {
  if (!clock) return std::nullopt;
  return quantizeOffsetSec(clock->timeNowAsUtc - clock->timestampNow);
}

std::optional<qint64> offsetFromListing(const QList<CatchupProgramme>& programmes) {
  for (const auto& p : programmes) {
    // The first programme with clock text decides alone; later ones are not compared.
    if (p.clockStartSec) return quantizeOffsetSec(*p.clockStartSec - p.startSec);
  }
  return std::nullopt;
}

int catchupDayKey(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

namespace {
QDate localDateOf(qint64 sec) { return QDateTime::fromSecsSinceEpoch(sec, Qt::LocalTime).date(); }
}  // namespace

QList<CatchupDay> groupDays(const QList<CatchupProgramme>& programmes, int archiveDays, qint64 nowSec) {
  const QDate today = localDateOf(nowSec);
  const int todayKey = catchupDayKey(today);
  const int oldestKey = catchupDayKey(today.addDays(-qMax(0, archiveDays)));
  // The greater comparator puts the newest day first. Keys sort like dates because the year weighs
  // most.
  std::map<int, std::pair<QDate, QList<CatchupProgramme>>, std::greater<int>> days;
  days[todayKey].first = today;
  for (const auto& p : programmes) {
    const QDate date = localDateOf(p.startSec);
    const int key = catchupDayKey(date);
    if (key < oldestKey || key > todayKey) continue;
    auto& slot = days[key];
    slot.first = date;
    slot.second.append(p);
  }
  QList<CatchupDay> out;
  out.reserve(int(days.size()));
  for (auto& [key, slot] : days) {
    auto& list = slot.second;
    std::stable_sort(list.begin(), list.end(),
                     [](const CatchupProgramme& a, const CatchupProgramme& b) { return a.startSec < b.startSec; });
    // startOfDay also copes with days on which a clock change skips midnight.
    out.append(CatchupDay{key, slot.first.startOfDay(Qt::LocalTime), std::move(list)});
  }
  return out;
}

int initialProgIndex(const CatchupDay& day, int archiveDays, qint64 nowSec) {
  if (day.programmes.isEmpty()) return 0;
  for (int i = 0; i < day.programmes.size(); ++i) {
    if (catchupRowState(day.programmes[i], nowSec, archiveDays) == CatchupRowState::now) return i;
  }
  // With nothing on air, today opens at its latest playable row and an earlier day at its first.
  // The fallback 0 is also returned for an empty day, so check the list before indexing with it.
  const bool isToday = day.key == catchupDayKey(localDateOf(nowSec));
  if (isToday) {
    for (int i = int(day.programmes.size()) - 1; i >= 0; --i) {
      if (catchupRowState(day.programmes[i], nowSec, archiveDays) == CatchupRowState::playable) return i;
    }
  } else {
    for (int i = 0; i < day.programmes.size(); ++i) {
      if (catchupRowState(day.programmes[i], nowSec, archiveDays) == CatchupRowState::playable) return i;
    }
  }
  return 0;
}

}  // namespace ombrix
