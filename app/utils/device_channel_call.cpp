/*
 * Turns a callback-style channel call into an awaitable one: the reply is stored in shared state,
 * an event is set, and the waiting coroutine returns the result.
 */
#include "utils/device_channel_call.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "platform/async_event.h"

#include <memory>

namespace ombrix {
namespace {

// Shared by coroutine and callback, so it lives until both let go. Without a messenger the initial
// "not implemented" is the answer.
struct DeviceCallState {
  AsyncEvent done;
  channels::MethodResult result = channels::MethodResult::notImplemented();
};

}  // namespace

platform::Task<channels::MethodResult> callDeviceChannel(channels::BinaryMessenger* messenger, QString method,
                                                         int timeoutMs) {
  const auto state = std::make_shared<DeviceCallState>();
  if (messenger) {
    const channels::MethodChannel channel(QString::fromLatin1(channels::kDeviceChannel), messenger);
    channel.invokeMethod(method, {}, [state](channels::MethodResult r) {
      // Stored before the event is set, because the waiter reads it on waking.
      state->result = std::move(r);
      state->done.set();
    }, timeoutMs);
    co_await state->done.wait();
  }
  channels::MethodResult result = state->result;
  co_return result;
}

}  // namespace ombrix
