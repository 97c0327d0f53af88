#pragma once
// What the native controllers share inside this folder: the serial queue of native steps,
// native calls with a time bound, the error token of a failed call, the quiet release of a
// session nobody keeps, the device's low-tier test and the controllers' clock.
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "media3/media3_bridge.h"
#include "media3/media3_done.h"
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

// The short token of a failed call: the native code for a platform or VOD error, else a
// cleaned name of the error's kind (at most 24 characters); empty when none can be made.
QString errorToken(std::exception_ptr error);

// Releases a session nobody keeps; the result and any error are ignored.
void disposeQuietly(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId);
// Releases the session a timed-out create still yields, when it does.
void disposeLate(QPointer<MethodChannelMedia3Bridge> bridge, SharedResult<Media3Created> pending);
// Releases a session with the 6 s bound and marks done afterwards, whatever happened.
void disposeThenMark(QPointer<MethodChannelMedia3Bridge> bridge, int sessionId, int boundMs, Media3Done done);

// Runs the work and marks done when it ends, whatever happened.
void markWhenDone(platform::Task<void> work, Media3Done done);

}  // namespace ombrix::media3ctl
