#pragma once
// What the native controllers share inside this folder: the serial queue of native steps,
// native calls with a time bound and the sorting of how they ended (the create and open of a
// session, the stop), the error token of a failed call, the release of a session (quiet, late,
// or bounded with a completion), the device's low-tier test and the controllers' clock.
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "media3/media3_bridge.h"
#include "media3/media3_done.h"
#include "media3/media3_live_records.h"
#include "platform/serial_chain.h"
#include "platform/shared_result.h"

namespace ombrix::media3ctl {

// Bounds of the native calls.
inline constexpr int kCreateMs = 6000;
inline constexpr int kOpenMs = 6000;
inline constexpr int kStopMs = 4000;
inline constexpr int kVolumeMs = 2000;
inline constexpr int kDisposeMs = 6000;

// Monotonic milliseconds; only differences are used.
qint64 nowMs();

// Low tier, or the device's total memory known and below 3072 MB.
bool deviceLowTier();

// The standard engine gate's wedge flag.
bool gateWedged();

// One native step after another; a step's failure is swallowed.
class SerialQueue {
public:
  using Step = std::function<platform::Task<void>()>;
  Media3Done enqueue(Step step);

private:
  std::shared_ptr<SerialChain> _chain = std::make_shared<SerialChain>();
};

// Thrown when a bounded native call did not answer in time.
class BoundExceeded : public std::runtime_error {
public:
  BoundExceeded() : std::runtime_error("bound exceeded") {}
};

// Runs a void native call with a bound (BoundExceeded after boundMs).
platform::Task<void> boundedCall(platform::Task<void> call, int boundMs);

// How a bounded native call ended.
struct CallOutcome {
  std::optional<QString> unavailableReason;  // the native player is missing
  bool timedOut = false;
  std::exception_ptr error;
  bool ok() const { return !unavailableReason && !timedOut && !error; }
};

// Runs a void native call within boundMs and sorts its ending; never throws.
platform::Task<CallOutcome> callWithin(platform::Task<void> call, int boundMs);

// The terminal failure of an open that timed out or failed ("open-timeout", "open-failed") at
// ladder step `step`.
Media3Failure openFailure(const CallOutcome& outcome, int step);

// How a bounded create ended: a session, a missing native player, or a terminal failure
// ("create-failed", "create-timeout"). A session the native side yields after the bound is
// released when it arrives.
struct CreateOutcome {
  std::optional<Media3Created> created;
  std::optional<QString> unavailableReason;
  std::optional<Media3Failure> failure;
};
platform::Task<CreateOutcome> createWithin(QPointer<MethodChannelMedia3Bridge> bridge, QVariantMap args, int boundMs);

// Stops playback of a session within the 4 s bound; failures are ignored.
platform::Task<void> stopQuietly(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId);

// The short token of a failed call: the native code for a platform or VOD error, else a
// cleaned name of the error's kind (at most 24 characters); empty when none can be made.
QString errorToken(std::exception_ptr error);

// Releases a session nobody keeps; the result and any error are ignored.
void disposeQuietly(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId);
// Releases the session a timed-out create still yields, when it does.
void disposeLate(QPointer<MethodChannelMedia3Bridge> bridge, SharedResult<Media3Created> pending);
// Releases a session with the 6 s bound and marks done afterwards, whatever happened.
void disposeThenMark(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId, int boundMs, Media3Done done);

// Releases the session a controller let go of (none: nothing to release) with the 6 s bound;
// the completion is marked once it is gone or the bound passed.
Media3Done releaseSession(QPointer<MethodChannelMedia3Bridge> bridge, std::optional<int> sessionId);

// Runs the work and marks done when it ends, whatever happened.
void markWhenDone(platform::Task<void> work, Media3Done done);

}  // namespace ombrix::media3ctl
