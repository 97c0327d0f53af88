#pragma once
// Sweeps the three image caches of orphan files when the application goes to the
// background, at most once a day ("image_cache_sweep_last_ms" holds the end of the last run
// that left no orphan behind). Desktops never report "paused", so there a window hidden or
// minimised for a minute counts as going to the background, and a start-up run follows
// 30 s after start when one is due. UI thread.
#include "platform/async.h"
#include "platform/async_event.h"
#include "platform/timer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ombrix {
namespace platform {
class LifecycleTracker;
enum class AppLifecycleState;
class Preferences;
}

class ImageCacheMaintenance : public QObject {
public:
  static constexpr qint64 kIntervalMs = 86400000;
  static constexpr int kHiddenDelayMs = 60000;
  static constexpr int kStartupDelayMs = 30000;
  static ImageCacheMaintenance& instance();
  explicit ImageCacheMaintenance(platform::Preferences* prefs = nullptr, QObject* parent = nullptr);

  // Listens to the lifecycle from now on and arms the start-up run; later calls do nothing.
  void scheduleAfterStartup(platform::LifecycleTracker& lifecycle);
  void onLifecycle(platform::AppLifecycleState state);
  platform::Task<bool> runIfDue();
  // The application's exit: a run stops after the file it is on and takes no pause, so its
  // frame ends in the exit's last loop turns; no run starts any more.
  void stop();
  bool stopped() const { return _stopped; }
  // Made when a run starts, dropped when it ends (the application's exit waits for it).
  void setRunGuard(std::function<std::shared_ptr<void>()> guard) { _runGuard = std::move(guard); }
  static bool isDue(qint64 nowMs, std::optional<qint64> lastMs);
  bool running() const { return _running; }

  // Tests: the caches swept and the pause between them.
  void setKeysForTests(QStringList keys, int pauseMs, int maxDeletes = 20000) {
    _keys = std::move(keys);
    _pauseMs = pauseMs;
    _maxDeletes = maxDeletes;
  }

private:
  platform::Preferences& prefs() const;
  void runWhileAway();
  platform::Task<void> pause();
  platform::Preferences* _prefs;
  platform::Timer _hiddenTimer;
  QStringList _keys;
  int _pauseMs = 1000;
  int _maxDeletes = 20000;
  bool _running = false;
  bool _registered = false;
  bool _stopped = false;
  platform::CancelToken _cancel;
  std::weak_ptr<AsyncEvent> _pauseEnd;  // the pause in progress
  std::function<std::shared_ptr<void>()> _runGuard;
  QPointer<platform::LifecycleTracker> _lifecycle;
};

}  // namespace ombrix
