/*
 * Works out how much a zone's UTC offset differs between a programme's start and now, as happens
 * when daylight saving changes in between. The direct call does the calculation; the async one
 * hands it to a worker and waits a limited time. Both answer 0 when no usable value is found.
 */
#include "services/catchup/panel_zone.h"

#include <QDateTime>
#include <QTimeZone>

#include <memory>

#include "platform/worker.h"
#include "platform/async_event.h"
#include "services/catchup/catchup_model.h"
#include "platform/shared_result.h"

namespace ombrix {

qint64 PanelZone::shiftSec(const QString& zone, qint64 nowSec, qint64 startSec) {
  try {
    const QByteArray id = zone.toUtf8();
    if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id)) return 0;
    const QTimeZone tz(id);
    if (!tz.isValid()) return 0;
    const qint64 atStart = tz.offsetFromUtc(QDateTime::fromSecsSinceEpoch(startSec, Qt::UTC));
    const qint64 atNow = tz.offsetFromUtc(QDateTime::fromSecsSinceEpoch(nowSec, Qt::UTC));
    // For Europe/Berlin, a start in summer (7200) seen from winter (3600) gives 3600.
    const qint64 shift = quantizeOffsetSec(atStart - atNow);
    return (shift > kMaxShiftSec || shift < -kMaxShiftSec) ? 0 : shift;
  } catch (...) {
    return 0;
  }
}

namespace {

// Holds the start before now, the reverse of shiftSec's parameters; mixing them up would flip the
// shift's sign.
struct ZoneShiftArgs {
  QString zone;
  qint64 startSec = 0;
  qint64 nowSec = 0;
};

qint64 zoneShiftInWorker(ZoneShiftArgs& args) { return PanelZone::shiftSec(args.zone, args.nowSec, args.startSec); }

platform::Task<qint64> zoneShiftTask(ZoneShiftArgs args) {
  qint64 value = co_await platform::runInWorker(&zoneShiftInWorker, std::move(args));
  co_return value;
}

}  // namespace

platform::Task<qint64> PanelZone::shiftSecAsync(std::optional<QString> zone, qint64 nowSec, qint64 startSec) {
  if (!zone || zone->isEmpty()) co_return 0;
  try {
    const SharedResult<qint64> pending = SharedResult<qint64>::start(zoneShiftTask(ZoneShiftArgs{*zone, startSec, nowSec}));
    const std::optional<qint64> value = co_await pending.getWithin(kAsyncLimitMs);
    co_return value.value_or(0);
  } catch (...) {
    co_return 0;
  }
}

}  // namespace ombrix
