/*
 * Carries a stream of values over two message channels: control calls travel on the channel's own
 * name, values on that name with "#sink" added. A "listen" call makes setStreamHandler's handler
 * pass onListen a Sink, and what the Sink posts goes through the messenger to the handler that
 * listen installed. Stream events reuse the method-result envelope, so its three kinds stand for
 * value, error and end. The handlers are kept by the messenger and own their state, so an
 * EventChannel may be destroyed while its stream runs.
 */
#include "channels/event_channel.h"

#include "channels/method_channel.h"

namespace ombrix::channels {

EventChannel::EventChannel(QString name, BinaryMessenger* messenger) : _name(std::move(name)), _messenger(messenger) {}

QString EventChannel::sinkName(const QString& name) { return name + QStringLiteral("#sink"); }

void EventChannel::listen(Listener listener) const {
  if (!_messenger) {
    if (listener.onSubscribed) listener.onSubscribed(false);
    return;
  }
  auto shared = std::make_shared<Listener>(std::move(listener));
  _messenger->setMessageHandler(sinkName(_name), [shared](const QByteArray& message, BinaryReply reply) {
    // Sink::post ignores this reply; answering first completes the send whatever the listener does
    // next.
    reply(QByteArray());
    // A malformed envelope decodes to an Error, so it reaches onError as "decode_error".
    const MethodResult r = StandardMethodCodec::decodeResult(message);
    switch (r.kind) {
      case MethodResult::Kind::Success:
        if (shared->onEvent) shared->onEvent(r.value);
        break;
      case MethodResult::Kind::Error:
        if (shared->onError) shared->onError(r.errorCode, r.errorMessage);
        break;
      case MethodResult::Kind::NotImplemented:
        // The sink handler stays installed after the end, until cancel or another listen.
        if (shared->onEnd) shared->onEnd();
        break;
    }
  });
  const MethodChannel control(_name, _messenger.data());
  control.invokeMethod(QStringLiteral("listen"), {}, [shared](MethodResult r) {
    if (shared->onSubscribed) shared->onSubscribed(r.isSuccess());
  });
}

void EventChannel::cancel() const {
  if (!_messenger) return;
  // With the sink gone first, values still queued in a LocalMessenger no longer reach the
  // listener.
  _messenger->setMessageHandler(sinkName(_name), {});
  const MethodChannel control(_name, _messenger.data());
  control.invokeMethod(QStringLiteral("cancel"), {}, [](MethodResult) {});
}

EventChannel::Sink::Sink(QString sinkName, QPointer<BinaryMessenger> messenger)
    : _sinkName(std::move(sinkName)), _messenger(std::move(messenger)) {}

void EventChannel::Sink::post(const QByteArray& envelope) const {
  if (_messenger) _messenger->send(_sinkName, envelope, [](const QByteArray&) {});
}

void EventChannel::Sink::success(const QVariant& value) const {
  post(StandardMethodCodec::encodeResult(MethodResult::success(value)));
}

void EventChannel::Sink::error(const QString& code, const QString& message) const {
  post(StandardMethodCodec::encodeResult(MethodResult::error(code, message)));
}

void EventChannel::Sink::endOfStream() const { post(StandardMethodCodec::encodeResult(MethodResult::notImplemented())); }

void EventChannel::setStreamHandler(StreamHandler handler) const {
  if (!_messenger) return;
  if (!handler.onListen) {
    _messenger->setMessageHandler(_name, {});
    return;
  }
  const QString sink = sinkName(_name);
  // The handler is stored inside the messenger, so it holds a weak pointer; a Sink kept past the
  // messenger's end posts nothing.
  QPointer<BinaryMessenger> messenger = _messenger;
  MethodChannel control(_name, _messenger.data());
  control.setMethodCallHandler([handler = std::move(handler), sink, messenger](const MethodCall& call) {
    if (call.method == QLatin1String("listen")) {
      const QString error = handler.onListen(std::make_shared<Sink>(sink, messenger));
      return error.isEmpty() ? MethodResult::success() : MethodResult::error(error);
    }
    if (call.method == QLatin1String("cancel")) {
      if (handler.onCancel) handler.onCancel();
      return MethodResult::success();
    }
    return MethodResult::notImplemented();
  });
}

}  // namespace ombrix::channels
