/*
 * Asks the host for its display facts, turns the reply map into a DisplayInfo and writes it as one
 * log line. Probes share one static state: the first caller asks the host, and callers that arrive
 * meanwhile wait on its event and then read the outcome it stored. Nothing locks that state, so
 * calls have to stay on one thread.
 */
#include "utils/display_info.h"

#include "platform/startup_tasks.h"
#include "utils/device_channel_call.h"
#include "platform/log.h"
#include "platform/async_event.h"

#include <cmath>
#include <limits>

namespace ombrix {
namespace {

double finiteNumber(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QString::fromLatin1(key));
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      return std::isfinite(d) ? d : 0.0;
    }
    default:
      return 0.0;
  }
}

int intFact(const QVariantMap& m, const char* key) {
  const double d = std::trunc(finiteNumber(m, key));
  // The range is tested before the cast, since converting an out-of-range double to int is
  // undefined. 1919.9 becomes 1919 and 3e9 becomes 0.
  if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return 0;
  return int(d);
}

// lastRun holds the latest outcome even when it is a failure; result only ever holds a success.
struct ProbeState {
  std::optional<DisplayInfo> result;
  std::shared_ptr<AsyncEvent> running;
  std::optional<DisplayInfo> lastRun;
};

ProbeState& probeState() {
  static ProbeState s;
  return s;
}

platform::Task<std::optional<DisplayInfo>> askHost(channels::BinaryMessenger* messenger) {
  if (!messenger) co_return std::nullopt;
  const channels::MethodResult result = co_await callDeviceChannel(messenger, QStringLiteral("getDisplayInfo"), DisplayInfo::kTimeoutMs);
  if (!result.isSuccess()) co_return std::nullopt;
  co_return DisplayInfo::parse(result.value);
}

}  // namespace

std::optional<DisplayInfo> DisplayInfo::parse(const QVariant& reply) {
  if (reply.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap m = reply.toMap();
  DisplayInfo d;
  d.modeW = intFact(m, "modeW");
  d.modeH = intFact(m, "modeH");
  d.hz = finiteNumber(m, "hz");
  d.winW = intFact(m, "winW");
  d.winH = intFact(m, "winH");
  d.density = finiteNumber(m, "density");
  d.maxModeW = intFact(m, "maxModeW");
  d.maxModeH = intFact(m, "maxModeH");
  // One positive width is enough: modeW 0 with winW 1280 is kept.
  if (d.modeW <= 0 && d.winW <= 0) return std::nullopt;
  return d;
}

platform::Task<std::optional<DisplayInfo>> DisplayInfo::probe(channels::BinaryMessenger* messenger) {
  ProbeState& s = probeState();
  if (s.result) {
    std::optional<DisplayInfo> known = s.result;
    co_return known;
  }
  if (s.running) {
    // Share the running probe.
    const std::shared_ptr<AsyncEvent> event = s.running;
    co_await event->wait();
    // Reads lastRun, not result, because result stays empty after a failed run.
    co_return probeState().lastRun;
  }
  const auto event = std::make_shared<AsyncEvent>();
  s.running = event;
  std::optional<DisplayInfo> info;
  // Every exception ends here as "no info"; otherwise running would stay set and the waiters would
  // never be woken.
  try {
    info = co_await askHost(messenger);
  } catch (...) {
    info.reset();
  }
  ProbeState& after = probeState();
  after.lastRun = info;
  if (info) after.result = info;  // a failure is forgotten: the next call asks again
  // resetForTests can replace the state during the await, so only this run's own event is cleared.
  if (after.running == event) after.running.reset();
  // Set last, so that woken waiters find lastRun already stored.
  event->set();
  co_return info;
}

platform::Task<void> DisplayInfo::probeAndLog(channels::BinaryMessenger* messenger) {
  // Nothing awaits it: a quit before the host answers leaves its frame to the exit drain.
  const StartupTaskToken token;
  const std::optional<DisplayInfo> info = co_await probe(messenger);
  if (!info) co_return;
  platform::logLine("Display", QStringLiteral("mode %1x%2 @%3 Hz, window %4x%5, density %6, max %7x%8")
                                   .arg(info->modeW).arg(info->modeH).arg(info->hz).arg(info->winW).arg(info->winH)
                                   .arg(info->density).arg(info->maxModeW).arg(info->maxModeH));
}

void DisplayInfo::resetForTests() { probeState() = ProbeState{}; }

}  // namespace ombrix
