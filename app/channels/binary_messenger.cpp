#include "channels/binary_messenger.h"

#include <QPointer>
#include <memory>

namespace ombrix::channels {

void LocalMessenger::send(const QString& channel, const QByteArray& message, BinaryReply reply) {
  QPointer<LocalMessenger> self(this);
  QMetaObject::invokeMethod(this, [self, channel, message, reply = std::move(reply)]() mutable {
    if (!self) return;
    // Replies are posted too, so a handler that answers at once still completes the
    // caller on a later turn; a second answer from a faulty handler is dropped.
    auto answered = std::make_shared<bool>(false);
    BinaryReply deliver = [self, answered, reply](const QByteArray& bytes) {
      if (*answered || !reply) return;
      *answered = true;
      if (!self) return;
      QMetaObject::invokeMethod(self.data(), [reply, bytes] { reply(bytes); }, Qt::QueuedConnection);
    };
    const auto it = self->_handlers.constFind(channel);
    if (it == self->_handlers.cend() || !*it) {
      deliver(QByteArray());
      return;
    }
    const BinaryHandler handler = *it;  // a copy: the handler may replace itself
    handler(message, deliver);
  }, Qt::QueuedConnection);
}

void LocalMessenger::setMessageHandler(const QString& channel, BinaryHandler handler) {
  if (handler) {
    _handlers.insert(channel, std::move(handler));
  } else {
    _handlers.remove(channel);
  }
}

bool LocalMessenger::hasHandler(const QString& channel) const { return _handlers.contains(channel); }

}  // namespace ombrix::channels
