/*
 * Asks the host for its device identifier with one method call and reduces an unsuccessful result
 * or an unusable reply to nullopt.
 */
#include "core/device_id_channel.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"

namespace ombrix {

DeviceIdChannel::DeviceIdChannel(channels::BinaryMessenger* messenger, int timeoutMs)
    : _messenger(messenger), _timeoutMs(timeoutMs) {}

std::optional<StableDeviceId> DeviceIdChannel::fromReply(const QVariant& reply) {
  if (reply.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = reply.toMap();
  const QVariant id = map.value(QStringLiteral("id"));
  // Tests the type instead of converting, since a number such as 42 would otherwise turn into text
  // and pass as an identifier.
  if (id.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = id.toString();
  if (text.isEmpty()) return std::nullopt;
  const QVariant source = map.value(QStringLiteral("source"));
  // The source is optional: a reply with only the id "abc" gives "abc" and "unknown".
  return StableDeviceId{text, source.typeId() == QMetaType::QString ? source.toString() : QStringLiteral("unknown")};
}

QCoro::Task<std::optional<StableDeviceId>> DeviceIdChannel::getStableDeviceId() const {
  // Lives in the coroutine frame, so it outlasts the awaited call.
  const channels::MethodChannel channel(QString::fromLatin1(channels::kDeviceChannel), _messenger);
  const QString method = QStringLiteral("getStableDeviceId");
  const QVariant noArguments;
  const channels::MethodResult result = co_await channel.invoke(method, noArguments, _timeoutMs);
  if (!result.isSuccess()) co_return std::nullopt;
  co_return fromReply(result.value);
}

}  // namespace ombrix
