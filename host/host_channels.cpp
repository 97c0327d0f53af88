/*
 * Connects the device and window channels to the functions that answer them. The constructor
 * registers one handler per channel with the messenger; a call then reaches handleDeviceCall or
 * handleWindowCall, which compare the method name and answer notImplemented for a name they do not
 * know. The MethodChannel objects are local to the constructor, while the registrations last until
 * the destructor clears them.
 */
#include "host_channels.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "device_facts.h"
#include "media3/no_native_media3.h"
#include "window_fullscreen.h"

namespace ombrix::host {

using channels::MethodCall;
using channels::MethodResult;

DeviceFactsProvider platformDeviceFacts() {
  return {[] { return deviceProfileMap(); }, [] { return stableDeviceIdMap(); }};
}

MethodResult handleDeviceCall(const MethodCall& call, const DeviceFactsProvider& facts) {
  if (call.method == QLatin1String("getDeviceProfile")) return MethodResult::success(facts.profile());
  if (call.method == QLatin1String("getStableDeviceId")) return MethodResult::success(facts.stableId());
  if (call.method == QLatin1String("hasFirebaseConfig")) return MethodResult::success(false);
  return MethodResult::notImplemented();  // "getDisplayInfo", "setTestFlags" and the rest
}

MethodResult handleWindowCall(const MethodCall& call, WindowFullScreen& fullScreen) {
  if (call.method == QLatin1String("toggleFullScreen")) return MethodResult::success(fullScreen.toggle());
  if (call.method == QLatin1String("isFullScreen")) return MethodResult::success(fullScreen.isFullScreen());
  return MethodResult::notImplemented();
}

HostChannels::HostChannels(channels::BinaryMessenger& messenger, QWindow* window, DeviceFactsProvider facts)
    : _messenger(messenger),
      _fullScreen(std::make_unique<WindowFullScreen>(window)),
      _media3(std::make_unique<NoNativeMedia3>(messenger)) {
  channels::MethodChannel device(QString::fromLatin1(channels::kDeviceChannel), &messenger);
  device.setMethodCallHandler([facts = std::move(facts)](const MethodCall& call) { return handleDeviceCall(call, facts); });
  channels::MethodChannel windowChannel(QString::fromLatin1(channels::kWindowChannel), &messenger);
  // The handler keeps a plain pointer; _fullScreen owns the object, which lives until the
  // destructor's body has finished.
  WindowFullScreen* fs = _fullScreen.get();
  windowChannel.setMethodCallHandler([fs](const MethodCall& call) { return handleWindowCall(call, *fs); });
}

// Clearing the handlers here, before the members go, keeps a later call from using the destroyed
// fullscreen object. The messenger is held by reference and must outlive this one.
HostChannels::~HostChannels() {
  _messenger.setMessageHandler(QString::fromLatin1(channels::kDeviceChannel), {});
  _messenger.setMessageHandler(QString::fromLatin1(channels::kWindowChannel), {});
}

}  // namespace ombrix::host
