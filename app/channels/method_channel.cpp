#include "channels/method_channel.h"

#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>

namespace ombrix::channels {
namespace {

// One pending call: the first of reply and time-out wins.
struct PendingCall {
  std::function<void(MethodResult)> done;
  bool finished = false;
  void finish(MethodResult r) {
    if (finished) return;
    finished = true;
    auto cb = std::move(done);
    if (cb) cb(std::move(r));
  }
};

struct ResultSlot {
  std::optional<MethodResult> result;
  std::coroutine_handle<> waiter;
};

struct ResultAwaiter {
  std::shared_ptr<ResultSlot> slot;
  bool await_ready() const noexcept { return slot->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
  MethodResult await_resume() { return std::move(*slot->result); }
};

}  // namespace

MethodChannel::MethodChannel(QString name, BinaryMessenger* messenger)
    : _name(std::move(name)), _messenger(messenger) {}

void MethodChannel::setMethodCallHandler(Handler handler) {
  if (!_messenger) return;
  if (!handler) {
    _messenger->setMessageHandler(_name, {});
    return;
  }
  _messenger->setMessageHandler(_name, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
    const auto call = StandardMethodCodec::decodeMethodCall(message);
    if (!call) {
      // Handlers never answer with an error; a call that can't be read is one we don't know.
      reply(StandardMethodCodec::encodeResult(MethodResult::notImplemented()));
      return;
    }
    reply(StandardMethodCodec::encodeResult(handler(*call)));
  });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 std::function<void(MethodResult)> done, int timeoutMs) const {
  auto pending = std::make_shared<PendingCall>();
  pending->done = std::move(done);
  if (!_messenger) {
    QTimer::singleShot(0, [pending] { pending->finish(MethodResult::notImplemented()); });
    return;
  }
  if (timeoutMs > 0) {
    // No context object: the time-out must fire even if the messenger goes away first.
    QTimer::singleShot(timeoutMs, [pending, timeoutMs] {
      pending->finish(MethodResult::error(QStringLiteral("timeout"),
                                          QStringLiteral("no reply within %1 ms").arg(timeoutMs)));
    });
  }
  _messenger->send(_name, StandardMethodCodec::encodeMethodCall({method, arguments}),
                   [pending](const QByteArray& reply) { pending->finish(StandardMethodCodec::decodeResult(reply)); });
}

QCoro::Task<MethodResult> MethodChannel::invoke(QString method, QVariant arguments, int timeoutMs) const {
  auto slot = std::make_shared<ResultSlot>();
  invokeMethod(method, arguments, [slot](MethodResult r) {
    slot->result = std::move(r);
    if (auto h = std::exchange(slot->waiter, {})) h.resume();
  }, timeoutMs);
  // A named awaiter: GCC 12 releases the slot of a temporary awaiter in `co_return co_await`
  // once too often, and the reply callback then frees it a second time.
  ResultAwaiter awaiter{slot};
  MethodResult result = co_await awaiter;
  co_return result;
}

}  // namespace ombrix::channels
