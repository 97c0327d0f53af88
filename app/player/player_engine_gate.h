#pragma once
// Process-wide guard around libmpv engine instances: disposals run one after the other in a
// single chain (each bounded to 5 s), a screen waits for that chain and for the engine lock
// before it creates an engine (acquireEngineSlot), and one wedged flag says the engine is
// stuck (the lock stays held, or a disposal overran). Lock probes count time in fixed steps
// (each failed probe 1 s, each pause 0.5 s), so a busy machine does not stretch the limits.
// UI thread only; timers go through platform::Timer (a FakeClock drives them in tests).
#include <QObject>
#include <functional>
#include <memory>

#include "platform/async.h"

namespace ombrix {
class AsyncEvent;
}

namespace ombrix::player {

class LockWatch {
public:
  void cancel() { *_cancelled = true; }
  bool cancelled() const { return *_cancelled; }

private:
  friend class PlayerEngineGate;
  std::shared_ptr<bool> _cancelled = std::make_shared<bool>(false);
};

// Changes of the wedged flag, for views and screens.
class WedgedNotifier : public QObject {
  Q_OBJECT
public:
  static WedgedNotifier& instance();
signals:
  void changed(bool wedged);
};

class PlayerEngineGate {
public:
  using Disposal = std::function<platform::Task<void>()>;
  using LockProbe = std::function<platform::Task<bool>(int limitMs)>;

  static platform::Task<bool> acquireEngineSlot();
  static platform::Task<void> waitIdle();
  static platform::Task<bool> lockHeldFor(int limitMs);
  static platform::Task<bool> engineSlotFree();
  static LockWatch watchLockFree(std::function<void()> onFree);
  static void registerDisposal(Disposal dispose);
  static void reportWedge(const QString& reason);
  static bool wedged();
  static int pendingDisposals();
  static QString lastWedgeReason();

  // Runs the operation; with a bound it fails with EngineTimeout when the bound passes first
  // (the operation itself goes on).
  static platform::Task<void> runBounded(platform::Task<void> operation, int boundMs);

  // Tests: replace the engine-lock probe (the default posts a no-op to the engine thread and
  // waits up to the limit) and reset the process-wide state.
  static void setLockProbeForTests(LockProbe probe);
  static void resetForTests();
  static void clearWedgeForTests();

private:
  static platform::Task<bool> lockFreeWithin();
  static void clearWedge();
  static platform::Task<void> runDisposal(Disposal dispose, std::shared_ptr<ombrix::AsyncEvent> previous,
                                          std::shared_ptr<ombrix::AsyncEvent> done);
  static platform::Task<void> watchLoop(std::shared_ptr<bool> cancelled, std::function<void()> onFree);
};

// Same as PlayerEngineGate::runBounded, under the name screens use around single operations.
struct EngineOpTrace {
  static platform::Task<void> run(platform::Task<void> operation, int boundMs = 0) {
    return PlayerEngineGate::runBounded(std::move(operation), boundMs);
  }
};

}  // namespace ombrix::player
