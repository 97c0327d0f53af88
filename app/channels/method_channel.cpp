#include "channels/method_channel.h"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace ombrix::channels {
namespace {

// One pending call: the first of reply, time-out and the messenger's end wins.
struct PendingCall {
  std::function<void(MethodResult)> done;
  QMetaObject::Connection messengerGone;
  bool finished = false;
  void finish(MethodResult r) {
    if (finished) return;
    finished = true;
    QObject::disconnect(messengerGone);
    auto cb = std::move(done);
    if (cb) cb(std::move(r));
  }
};

// Runs fn on a later turn of the application's event loop, never inside the caller's stack.
void post(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

struct ResultSlot {
  std::optional<MethodResult> result;
  std::coroutine_handle<> waiter;
};

// Not an aggregate on purpose: GCC 12 destroys aggregate temporaries in a co_await expression
// twice; the awaiter is a named local besides (which GCC copies, so it stays copyable).
class ResultAwaiter {
public:
  explicit ResultAwaiter(std::shared_ptr<ResultSlot> slot) : _slot(std::move(slot)) {}

  bool await_ready() const noexcept { return _slot->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { _slot->waiter = h; }
  MethodResult await_resume() { return std::move(*_slot->result); }

private:
  std::shared_ptr<ResultSlot> _slot;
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
    post([pending] { pending->finish(MethodResult::notImplemented()); });
    return;
  }
  // A messenger that goes away takes its unanswered calls and its timers with it; the caller
  // still gets an answer, on a later turn of the loop and not inside the messenger's teardown.
  pending->messengerGone = QObject::connect(_messenger.data(), &QObject::destroyed, QCoreApplication::instance(),
                                            [pending] {
                                              post([pending] {
                                                pending->finish(MethodResult::error(
                                                    QStringLiteral("channel_closed"),
                                                    QStringLiteral("the messenger went away before answering")));
                                              });
                                            });
  if (timeoutMs > 0) {
    QTimer::singleShot(timeoutMs, _messenger.data(), [pending, timeoutMs] {
      pending->finish(MethodResult::error(QStringLiteral("timeout"),
                                          QStringLiteral("no reply within %1 ms").arg(timeoutMs)));
    });
  }
  _messenger->send(_name, StandardMethodCodec::encodeMethodCall({method, arguments}),
                   [pending](const QByteArray& reply) { pending->finish(StandardMethodCodec::decodeResult(reply)); });
}

QCoro::Task<MethodResult> MethodChannel::invoke(QString method, QVariant arguments, int timeoutMs) const {
  auto slot = std::make_shared<ResultSlot>();
  // The answer arrives inside the messenger's delivery; resuming there would let the caller's
  // continuation destroy the messenger under its own feet, so the resume takes a turn of the
  // application's loop of its own.
  invokeMethod(method, arguments, [slot](MethodResult r) {
    slot->result = std::move(r);
    if (!slot->waiter) return;
    post([slot] {
      if (auto h = std::exchange(slot->waiter, {})) h.resume();
    });
  }, timeoutMs);
  // A named awaiter: GCC 12 releases the slot of a temporary awaiter in `co_return co_await`
  // once too often, and the reply callback then frees it a second time.
  ResultAwaiter awaiter(slot);
  MethodResult result = co_await awaiter;
  co_return result;
}

}  // namespace ombrix::channels
