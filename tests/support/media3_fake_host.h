#pragma once
// A scriptable native-player side for the bridge tests: it answers the media3 method channel
// with configurable replies (after a delay on the platform timer, so a FakeClock drives it),
// sends event maps when a method is called or whenever the test says, and records every call.
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <memory>

#include "channels/binary_messenger.h"
#include "channels/channel_names.h"
#include "channels/event_channel.h"
#include "channels/standard_codec.h"
#include "platform/timer.h"

namespace ombrix::testing {

class FakeMedia3Host : public QObject {
public:
  struct Reply {
    channels::MethodResult result = channels::MethodResult::success();
    int delayMs = 0;
  };

  explicit FakeMedia3Host(channels::BinaryMessenger& messenger, bool streams = true) : _messenger(&messenger) {
    _messenger->setMessageHandler(QString::fromLatin1(channels::kMedia3Channel),
                                  [this](const QByteArray& message, channels::BinaryReply reply) {
                                    onCall(message, std::move(reply));
                                  });
    if (!streams) return;
    const channels::EventChannel events(QString::fromLatin1(channels::kMedia3EventChannel), _messenger);
    events.setStreamHandler({[this](std::shared_ptr<channels::EventChannel::Sink> sink) {
                               _sink = std::move(sink);
                               ++listens;
                               return QString();
                             },
                             [this] { _sink.reset(); }});
  }
  ~FakeMedia3Host() override {
    _messenger->setMessageHandler(QString::fromLatin1(channels::kMedia3Channel), {});
    _messenger->setMessageHandler(QString::fromLatin1(channels::kMedia3EventChannel), {});
  }

  void reply(const QString& method, channels::MethodResult result, int delayMs = 0) {
    _replies.insert(method, {std::move(result), delayMs});
  }
  // Event maps sent, in order, as soon as the method is called (before its reply).
  void script(const QString& method, QList<QVariantMap> events) { _scripts.insert(method, std::move(events)); }

  bool listening() const { return bool(_sink); }
  void send(const QVariant& value) {
    if (_sink) _sink->success(value);
  }
  void sendError(const QString& code) {
    if (_sink) _sink->error(code, QStringLiteral("stream trouble"));
  }
  void hello(int sessionId = 0) {
    send(QVariantMap{{QStringLiteral("type"), QStringLiteral("hello")}, {QStringLiteral("sessionId"), sessionId},
                     {QStringLiteral("version"), 2}});
  }

  QList<channels::MethodCall> calls;
  int listens = 0;

  QVariantMap lastArgs(const QString& method) const {
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
      if (it->method == method) return it->arguments.toMap();
    return {};
  }
  int count(const QString& method) const {
    int n = 0;
    for (const auto& c : calls) n += c.method == method ? 1 : 0;
    return n;
  }

private:
  void onCall(const QByteArray& message, channels::BinaryReply reply) {
    const auto call = channels::StandardMethodCodec::decodeMethodCall(message);
    if (!call) {
      reply(QByteArray());
      return;
    }
    calls.append(*call);
    for (const QVariantMap& e : _scripts.value(call->method)) send(e);
    const Reply r = _replies.value(call->method, Reply{});
    const QByteArray bytes = channels::StandardMethodCodec::encodeResult(r.result);
    if (r.delayMs <= 0) {
      reply(bytes);
      return;
    }
    platform::Timer::singleShot(r.delayMs, this, [reply, bytes] { reply(bytes); });
  }

  channels::BinaryMessenger* _messenger;
  std::shared_ptr<channels::EventChannel::Sink> _sink;
  QHash<QString, Reply> _replies;
  QHash<QString, QList<QVariantMap>> _scripts;
};

// Runs the event loop until pred holds (at most turns rounds); the result of pred.
template <class Pred>
bool spinUntil(Pred pred, int turns = 200) {
  for (int i = 0; i < turns && !pred(); ++i) QCoreApplication::processEvents();
  return pred();
}

}  // namespace ombrix::testing
