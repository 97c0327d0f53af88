#pragma once
// The native channels the host answers: "app.ruzizudedor/window" (fullscreen),
// "app.ruzizudedor.tv/device_id" (device profile and stable identifier) and the native player's
// two channels, answered as a host without one. Handlers run on
// the UI thread, one call at a time, and never reply with an error.
#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

#include <QVariantMap>
#include <functional>
#include <memory>

class QWindow;

namespace ombrix {
class NoNativeMedia3;
}

namespace ombrix::host {

class WindowFullScreen;

struct DeviceFactsProvider {
  std::function<QVariantMap()> profile;
  std::function<QVariantMap()> stableId;
};
// The facts of the platform this program runs on.
DeviceFactsProvider platformDeviceFacts();

channels::MethodResult handleDeviceCall(const channels::MethodCall& call, const DeviceFactsProvider& facts);
channels::MethodResult handleWindowCall(const channels::MethodCall& call, WindowFullScreen& fullScreen);

class HostChannels {
public:
  HostChannels(channels::BinaryMessenger& messenger, QWindow* window, DeviceFactsProvider facts = platformDeviceFacts());
  ~HostChannels();
  HostChannels(const HostChannels&) = delete;
  HostChannels& operator=(const HostChannels&) = delete;

private:
  channels::BinaryMessenger& _messenger;
  std::unique_ptr<WindowFullScreen> _fullScreen;
  // This host has no native player: its channels answer as such.
  std::unique_ptr<NoNativeMedia3> _media3;
};

}  // namespace ombrix::host
