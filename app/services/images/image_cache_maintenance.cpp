/*
 * Decides when the image caches are swept and runs the sweeps one after another. Lifecycle changes
 * and two timers, one for start-up and one for a window that stays hidden, lead to
 * runMaintenanceOnPause(), which awaits runIfDue(). That checks the stored stamp, sweeps each key
 * with a pause after it, and renews the stamp when no orphans remain. _running keeps runs from
 * overlapping, and stop() ends the current one early and bars later ones.
 */
#include "services/images/image_cache_maintenance.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/images/image_cache_sweeper.h"
#include "services/images/image_disk_cache.h"
#include "platform/lifecycle.h"

#include <QTimer>

namespace ombrix {

namespace {
const QString kSweepStampKey = QStringLiteral("image_cache_sweep_last_ms");

// Callers drop this task, so a run goes on by itself and its result is ignored.
platform::Task<void> runMaintenanceOnPause(ImageCacheMaintenance* self) {
  platform::Task<bool> run = self->runIfDue();
  co_await run;
}
}  // namespace

ImageCacheMaintenance& ImageCacheMaintenance::instance() {
  static ImageCacheMaintenance* m = new ImageCacheMaintenance();
  return *m;
}

ImageCacheMaintenance::ImageCacheMaintenance(platform::Preferences* prefs, QObject* parent)
    : QObject(parent), _prefs(prefs), _hiddenTimer([this] { runWhileAway(); }),
      _keys({QStringLiteral("tovraMoviePosters"), QStringLiteral("tovraSeriesPosters"), QStringLiteral("tovraLogoCache")}) {}

platform::Preferences& ImageCacheMaintenance::prefs() const { return _prefs ? *_prefs : platform::Preferences::instance(); }

void ImageCacheMaintenance::scheduleAfterStartup(platform::LifecycleTracker& lifecycle) {
  if (_registered) return;
  _registered = true;
  _lifecycle = &lifecycle;
  connect(&lifecycle, &platform::LifecycleTracker::stateChanged, this, [this](platform::AppLifecycleState s) { onLifecycle(s); });
  platform::Timer::singleShot(kStartupDelayMs, this, [this] {
    if (_lifecycle && _lifecycle->state() != platform::AppLifecycleState::Detached) runMaintenanceOnPause(this);
  });
}

void ImageCacheMaintenance::runWhileAway() {
  if (!_lifecycle) return;
  const platform::AppLifecycleState s = _lifecycle->state();
  if (s == platform::AppLifecycleState::Hidden || s == platform::AppLifecycleState::Paused) runMaintenanceOnPause(this);
}

void ImageCacheMaintenance::onLifecycle(platform::AppLifecycleState state) {
  // What goes to the background may never come back: the caches' records are written now,
  // on a pool thread (the quit's flush still writes what that could not).
  if (state == platform::AppLifecycleState::Hidden || state == platform::AppLifecycleState::Paused)
    images::ImageDiskCache::saveAllInBackground();
  // A repeated Hidden leaves a running countdown alone, so the minute counts from the first one.
  if (state == platform::AppLifecycleState::Hidden) {
    // The desktop's background: a window that stays hidden or minimised for a while.
    if (!_hiddenTimer.isActive()) _hiddenTimer.start(kHiddenDelayMs);
    return;
  }
  // Paused does not stop the countdown, and runWhileAway() accepts either state; any other state
  // ends it.
  if (state != platform::AppLifecycleState::Paused) {
    _hiddenTimer.stop();
    return;
  }
  // Without a living tracker there is no state to ask again a turn later, so the run starts at
  // once.
  if (!_lifecycle) {
    runMaintenanceOnPause(this);
    return;
  }
  // A window closing walks through "paused" on its way to "detached" in one go: sweep only
  // when the app is still paused a turn later, so quitting never starts a sweep it can't finish.
  QTimer::singleShot(0, this, [this] {
    if (_lifecycle && _lifecycle->state() == platform::AppLifecycleState::Paused) runMaintenanceOnPause(this);
  });
}

// Due with no stamp, after a full day, or when the stamp lies in the future, as after the clock
// was set back: with last 5000, now 4000 is due and now 6000 is not.
bool ImageCacheMaintenance::isDue(qint64 nowMs, std::optional<qint64> lastMs) {
  return !(lastMs && nowMs >= *lastMs && nowMs - *lastMs < kIntervalMs);
}

void ImageCacheMaintenance::stop() {
  _stopped = true;
  _cancel.cancel();
  if (const std::shared_ptr<AsyncEvent> pauseEnd = _pauseEnd.lock()) pauseEnd->set();
}

// The timer and stop() share one event, and whichever sets it first ends the wait; _pauseEnd is
// weak, so it does not keep a finished one alive.
platform::Task<void> ImageCacheMaintenance::pause() {
  const auto done = std::make_shared<AsyncEvent>();
  _pauseEnd = done;
  platform::Timer::singleShot(_pauseMs, this, [done] { done->set(); });
  AsyncEvent::Awaiter waiter = done->wait();
  co_await waiter;
}

platform::Task<bool> ImageCacheMaintenance::runIfDue() {
  if (_running || _stopped) co_return false;
  _running = true;
  const std::shared_ptr<void> guard = _runGuard ? _runGuard() : nullptr;
  try {
    if (!isDue(platform::Clock::nowMs(), prefs().getInt(kSweepStampKey))) {
      _running = false;
      co_return false;
    }
    bool orphansLeft = false;
    for (const QString& key : _keys) {
      if (_stopped) break;
      platform::Task<SweepReport> sweep = sweepImageCache(key, kSweepDayMs, _maxDeletes, _cancel);
      const SweepReport r = co_await sweep;
      // 20000 deleted of 25000 orphans leaves 5000, so the stamp stays old and the next trigger
      // sweeps again. An aborted sweep does not hold the stamp back.
      if (r.abort == SweepAbort::none && r.deleted < r.orphans) orphansLeft = true;
      if (_stopped) break;
      platform::Task<void> rest = pause();
      co_await rest;
    }
    if (!orphansLeft && !_stopped) prefs().setInt(kSweepStampKey, platform::Clock::nowMs());
  } catch (const std::exception& e) {
    platform::logLine("ImageCacheMaintenance", QStringLiteral("sweep skipped: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Debug);
    _running = false;
    co_return false;
  }
  _running = false;
  co_return true;
}

}  // namespace ombrix
