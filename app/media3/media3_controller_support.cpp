/*
 * Runs native session calls under a time bound and turns their endings into plain values or a
 * completion. Void calls pass through boundedCall, which relies on the engine gate, while create
 * goes through a SharedResult so that a session arriving after the bound can still be disposed.
 * Several plain functions drop the task of a helper coroutine, so a Media3Done, where there is
 * one, is the caller's only signal of the end.
 */
#include "media3/media3_controller_support.h"

#include <typeinfo>

#include "media3/media3_events.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "player/engine_executor.h"
#include "player/player_engine_gate.h"
#include "utils/device_performance.h"
#include "utils/player_diag.h"

namespace ombrix::media3ctl {

qint64 nowMs() { return platform::Clock::monotonicMs(); }

// An exception from tier() leaves the tier at mid, so memory decides. With tier mid, 2048 MB gives
// true and 3072 gives false; 0 counts as unknown and gives false.
bool deviceLowTier() {
  DeviceTier tier = DeviceTier::mid;
  try {
    tier = DevicePerformance::tier();
  } catch (...) {
  }
  const int mem = DevicePerformance::totalMemMb();
  return tier == DeviceTier::low || (mem > 0 && mem < 3072);
}

bool gateWedged() { return player::PlayerEngineGate::wedged(); }

namespace {
// The chain comes in by shared pointer so it outlives the queue while steps still wait. The guard
// lives to the end of the coroutine, so done is marked before the next step gets its turn.
platform::Task<void> runQueuedStep(std::shared_ptr<SerialChain> chain, SerialQueue::Step step, Media3Done done) {
  auto lock = chain->lock();
  SerialChain::Guard guard = co_await lock;
  try {
    auto task = step();
    co_await task;
  } catch (...) {
  }
  done.markDone();
}

platform::Task<void> disposeQuietlyTask(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId) {
  if (!bridge) co_return;
  try {
    auto call = bridge->dispose(sessionId);
    co_await call;
  } catch (...) {
  }
}

platform::Task<void> disposeLateTask(QPointer<MethodChannelMedia3Bridge> bridge, SharedResult<Media3Created> pending) {
  try {
    auto wait = pending.get();
    const Media3Created created = co_await wait;
    // A create that failed throws at the await above, so there is no session id and nothing is
    // disposed.
    disposeQuietly(bridge, created.sessionId);
  } catch (...) {
  }
}

platform::Task<void> disposeThenMarkTask(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId, int boundMs,
                                         Media3Done done) {
  if (bridge) {
    try {
      auto flight = SharedResult<Media3TeardownInfo>::start(bridge->dispose(sessionId));
      auto wait = flight.getWithin(boundMs);
      // Empty when boundMs passed first; that is logged, not thrown, and done is still marked
      // below.
      const std::optional<Media3TeardownInfo> info = co_await wait;
      if (!info)
        platform::logLine("Media3", QStringLiteral("dispose of session %1 timed out").arg(sessionId),
                          platform::LogLevel::Warning);
    } catch (const std::exception& e) {
      platform::logLine("Media3", QStringLiteral("dispose of session %1 failed: %2").arg(sessionId).arg(
                                      PlayerDiag::token(QString::fromUtf8(e.what()), 40)),
                        platform::LogLevel::Warning);
    } catch (...) {
    }
  }
  done.markDone();
}
platform::Task<void> markWhenDoneTask(platform::Task<void> work, Media3Done done) {
  try {
    co_await work;
  } catch (...) {
  }
  done.markDone();
}
}  // namespace

void markWhenDone(platform::Task<void> work, Media3Done done) { markWhenDoneTask(std::move(work), std::move(done)); }

Media3Done SerialQueue::enqueue(Step step) {
  Media3Done done;
  // Copies of done share one event, so the mark made by the coroutine completes the handle
  // returned here.
  runQueuedStep(_chain, std::move(step), done);
  return done;
}

platform::Task<void> boundedCall(platform::Task<void> call, int boundMs) {
  try {
    auto bounded = player::PlayerEngineGate::runBounded(std::move(call), boundMs);
    co_await bounded;
  } catch (const player::EngineTimeout&) {
    // Swapping the gate's exception lets callWithin tell a timeout from other errors without
    // knowing the gate; other exceptions pass through unchanged.
    throw BoundExceeded();
  }
}

// One handler at most runs, so at most one field of the outcome is set, and ok() holds when none
// is.
platform::Task<CallOutcome> callWithin(platform::Task<void> call, int boundMs) {
  CallOutcome out;
  try {
    auto bounded = boundedCall(std::move(call), boundMs);
    co_await bounded;
  } catch (const Media3Unavailable& e) {
    out.unavailableReason = e.reason();
  } catch (const BoundExceeded&) {
    out.timedOut = true;
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// The unavailableReason is not looked at here, so a caller has to handle that ending first. A null
// error gives an empty token and falls back to open-failed.
Media3Failure openFailure(const CallOutcome& outcome, int step) {
  if (outcome.timedOut)
    return {Media3ErrorCategory::timeout, 0, QStringLiteral("open-timeout"), std::nullopt,
            QStringLiteral("open-timeout"), step};
  const QString token = errorToken(outcome.error);
  return {Media3ErrorCategory::unknown, 0, token.isEmpty() ? QStringLiteral("open-failed") : token, std::nullopt,
          QStringLiteral("open-failed"), step};
}

platform::Task<CreateOutcome> createWithin(QPointer<MethodChannelMedia3Bridge> bridge, QVariantMap args, int boundMs) {
  CreateOutcome out;  // all empty without a bridge
  if (!bridge) co_return out;
  auto flight = SharedResult<Media3Created>::start(bridge->create(std::move(args)));
  std::exception_ptr error;
  try {
    auto wait = flight.getWithin(boundMs);
    out.created = co_await wait;
  } catch (const Media3Unavailable& e) {
    out.unavailableReason = e.reason();
  } catch (...) {
    error = std::current_exception();
  }
  // With errors handled first, no session and no reason can only mean that the bound passed. With
  // boundMs 6000, a session arriving at 7000 ms yields create-timeout here and is disposed later.
  if (error) {
    const QString token = errorToken(error);
    out.failure = Media3Failure{Media3ErrorCategory::unknown, 0, token.isEmpty() ? QStringLiteral("create-failed") : token,
                                std::nullopt, QStringLiteral("create-failed"), 0};
  } else if (!out.created && !out.unavailableReason) {
    // The native side may still answer; that session is released when it does.
    disposeLate(bridge, flight);
    out.failure = Media3Failure{Media3ErrorCategory::timeout, 0, QStringLiteral("create-timeout"), std::nullopt,
                                QStringLiteral("create-timeout"), 0};
  }
  co_return out;
}

platform::Task<void> stopQuietly(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId) {
  if (!bridge) co_return;
  try {
    auto bounded = boundedCall(bridge->stop(sessionId), kStopMs);
    co_await bounded;
  } catch (...) {
  }
}

Media3Done releaseSession(QPointer<MethodChannelMedia3Bridge> bridge, std::optional<int> sessionId) {
  Media3Done done;
  if (sessionId)
    disposeThenMark(std::move(bridge), *sessionId, kDisposeMs, done);
  else
    done.markDone();
  return done;
}

QString errorToken(std::exception_ptr error) {
  if (!error) return {};
  try {
    // Rethrowing is how the type behind an exception_ptr is found; the specific classes come
    // before std::exception so that their codes win over a type name.
    std::rethrow_exception(error);
  } catch (const Media3PlatformError& e) {
    return media3Token(e.code(), 24);
  } catch (const Media3VodException& e) {
    return media3Token(e.code(), 24);
  } catch (const std::exception& e) {
    const QString name = PlayerDiag::token(QString::fromLatin1(typeid(e).name()), 24);
    // A lone dash counts as no name, so callers use their own fallback, such as create-failed.
    return name == u"-" ? QString() : name;
  } catch (...) {
  }
  return {};
}

void disposeQuietly(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId) {
  disposeQuietlyTask(std::move(bridge), sessionId);
}

void disposeLate(QPointer<MethodChannelMedia3Bridge> bridge, SharedResult<Media3Created> pending) {
  disposeLateTask(std::move(bridge), std::move(pending));
}

void disposeThenMark(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId, int boundMs, Media3Done done) {
  disposeThenMarkTask(std::move(bridge), sessionId, boundMs, std::move(done));
}

}  // namespace ombrix::media3ctl
