/*
 * Serves wall and monotonic milliseconds from a replaceable hook, or from the system when none is
 * installed. Readers copy a shared pointer to the hook under one mutex and call it after
 * unlocking. A hook being replaced therefore stays alive until calls already using it return.
 */
#include "platform/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <memory>
#include <mutex>

namespace ombrix::platform {
namespace {

using Hook = std::shared_ptr<const std::function<qint64()>>;

struct Hooks {
  std::mutex mutex;
  Hook wall;
  Hook monotonic;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// Copies the hook out under the lock so that a hook may run (and be replaced) without
// holding the mutex.
Hook current(Hook Hooks::*which) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  return h.*which;
}

void install(Hook Hooks::*which, std::function<qint64()> hook) {
  auto& h = hooks();
  // An empty function becomes a null pointer, which sends readers back to the system clock.
  Hook next = hook ? std::make_shared<const std::function<qint64()>>(std::move(hook)) : nullptr;
  std::lock_guard lock(h.mutex);
  h.*which = std::move(next);
}

qint64 systemMonotonicMs() {
  // Started once, by the first read that finds no hook, so that read returns about 0.
  static const QElapsedTimer start = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return start.elapsed();
}

}  // namespace

qint64 Clock::nowMs() {
  if (auto hook = current(&Hooks::wall)) return (*hook)();
  return QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::monotonicMs() {
  if (auto hook = current(&Hooks::monotonic)) return (*hook)();
  return systemMonotonicMs();
}

void Clock::setWallHook(std::function<qint64()> hook) { install(&Hooks::wall, std::move(hook)); }

void Clock::setMonotonicHook(std::function<qint64()> hook) {
  install(&Hooks::monotonic, std::move(hook));
}

}  // namespace ombrix::platform
