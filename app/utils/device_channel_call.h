#pragma once
// One call on the host's device channel that resumes its caller through the event loop,
// never inside the channel's reply callback (whose completion may destroy it). Errors,
// "not implemented" and the time-out come back as results.
#include <QString>

#include "channels/standard_codec.h"
#include "platform/async.h"

namespace ombrix {

namespace channels {
class BinaryMessenger;
}

platform::Task<channels::MethodResult> callDeviceChannel(channels::BinaryMessenger* messenger, QString method,
                                                         int timeoutMs);

}  // namespace ombrix
