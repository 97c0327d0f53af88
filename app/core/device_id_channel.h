#pragma once
// The application's side of the host's stable device identifier. Never holds up start-up
// and never fails: every problem is an absent identifier and the caller falls back.
#include "channels/binary_messenger.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ombrix {

struct StableDeviceId {
  QString id;
  QString source;  // "hardware", "registry", or "unknown" when the host sent no text
};

class DeviceIdChannel {
public:
  static constexpr int kTimeoutMs = 3000;

  explicit DeviceIdChannel(channels::BinaryMessenger* messenger, int timeoutMs = kTimeoutMs);

  // nullopt on time-out, "not implemented", a missing host side or a reply of the wrong kind.
  QCoro::Task<std::optional<StableDeviceId>> getStableDeviceId() const;

  // The reply rule on its own, for callers that already hold a reply.
  static std::optional<StableDeviceId> fromReply(const QVariant& reply);

private:
  channels::BinaryMessenger* _messenger;
  int _timeoutMs;
};

}  // namespace ombrix
