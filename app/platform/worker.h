#pragma once
// Background workers.
//
// runInWorker(fn, arg): runs fn on a thread-pool thread with its own copy of arg and hands
// a copy of the result back to the awaiting coroutine's thread; an exception thrown by fn
// is rethrown to the awaiter.
//
// ProgressPort<T>: one-way port from any thread to the thread that created it; messages are
// delivered in send order through the callback, and never after close() or destruction.
//
// LongWorker<Progress, Result>: a long-lived thread with progress, exit and error ports that
// can be cancelled (cooperatively) and abandoned (nothing it sends is delivered afterwards).
// Destroying a LongWorker abandons it and never waits for the thread.
//
// Ports deliver through the owner thread's event loop; create them on a thread that has one.
#include "platform/async.h"
#include "platform/log.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace ombrix::platform {

namespace detail {

template <class R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

// Thread-safe mailbox into one owner thread. post() may be called from any thread; the
// function runs on the owner thread only while the box is open. close() must run on the
// owner thread; once it returns nothing posted earlier or later runs.
class PortCore {
public:
  PortCore();
  ~PortCore();
  PortCore(const PortCore&) = delete;
  PortCore& operator=(const PortCore&) = delete;

  bool post(std::function<void()> fn);
  void close();
  bool isOpen() const { return _open.load(std::memory_order_acquire); }

private:
  mutable std::mutex _mutex;
  QObject* _context;  // lives on the owner thread; deleted by close()
  std::atomic<bool> _open{true};
};

}  // namespace detail

// Runs fn(arg) on a pool thread. fn gets an lvalue of the worker's own copy of arg.
template <class Fn, class Arg>
auto runInWorker(Fn fn, Arg arg) -> Task<std::decay_t<std::invoke_result_t<Fn&, Arg&>>> {
  using R = std::decay_t<std::invoke_result_t<Fn&, Arg&>>;
  auto job = [fn = std::move(fn), arg = std::move(arg)]() mutable {
    detail::Outcome<R> out;
    try {
      if constexpr (std::is_void_v<R>) {
        fn(arg);
      } else {
        out.value.emplace(fn(arg));
      }
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  };
  QFuture<detail::Outcome<R>> future = QtConcurrent::run(QThreadPool::globalInstance(), std::move(job));
  detail::Outcome<R> out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

// runInWorker without an argument.
template <class Fn>
auto runInWorker(Fn fn) -> Task<std::decay_t<std::invoke_result_t<Fn&>>> {
  return runInWorker([fn = std::move(fn)](int) mutable { return fn(); }, 0);
}

template <class T>
class ProgressPort {
public:
  // Sending end: cheap to copy, usable from any thread, harmless after the port closed.
  class Sender {
  public:
    Sender() = default;
    bool send(T value) const {
      if (!_core) return false;
      return _core->post([cb = _callback, value = std::move(value)]() mutable { (*cb)(std::move(value)); });
    }
    bool isOpen() const { return _core && _core->isOpen(); }

  private:
    friend class ProgressPort;
    std::shared_ptr<detail::PortCore> _core;
    std::shared_ptr<std::function<void(T)>> _callback;
  };

  // Create on the thread that should receive the messages.
  explicit ProgressPort(std::function<void(T)> onMessage)
      : _core(std::make_shared<detail::PortCore>()),
        _callback(std::make_shared<std::function<void(T)>>(std::move(onMessage))) {}
  ~ProgressPort() { _core->close(); }
  ProgressPort(const ProgressPort&) = delete;
  ProgressPort& operator=(const ProgressPort&) = delete;

  Sender sender() const {
    Sender s;
    s._core = _core;
    s._callback = _callback;
    return s;
  }
  void close() { _core->close(); }
  bool isOpen() const { return _core->isOpen(); }

private:
  std::shared_ptr<detail::PortCore> _core;
  std::shared_ptr<std::function<void(T)>> _callback;
};

// What a LongWorker's error port delivers. message is redacted (no credentials).
struct WorkerError {
  QString message;
  std::exception_ptr exception;
  bool cancelled = false;  // the body gave up because its token was cancelled
};

template <class Progress, class Result>
class LongWorker {
  using ExitFn = std::conditional_t<std::is_void_v<Result>, std::function<void()>, std::function<void(Result)>>;

public:
  struct Handlers {
    std::function<void(Progress)> onProgress;
    ExitFn onExit;                            // the body returned
    std::function<void(WorkerError)> onError;  // the body threw
  };

  // The body's view of its worker (worker thread only).
  class Context {
  public:
    const CancelToken& token() const { return _token; }
    bool isCancelled() const { return _token.isCancelled(); }
    void throwIfCancelled() const { _token.throwIfCancelled(); }
    // Delivered in order on the owner thread unless the worker was abandoned.
    void progress(Progress value) const { _progress.send(std::move(value)); }

  private:
    friend class LongWorker;
    CancelToken _token;
    typename ProgressPort<Progress>::Sender _progress;
  };

  using Body = std::function<Result(Context&)>;

  // Create on the owner thread (the one whose event loop receives the ports).
  explicit LongWorker(Handlers handlers)
      : _shared(std::make_shared<Shared>()), _progress(std::move(handlers.onProgress)) {
    _shared->handlers = std::move(handlers);
  }
  // Abandons a running body; never waits for its thread.
  ~LongWorker() { abandon(); }
  LongWorker(const LongWorker&) = delete;
  LongWorker& operator=(const LongWorker&) = delete;

  // Starts the body on a new thread; false if already started.
  bool start(Body body) {
    if (_started) return false;
    _started = true;
    _shared->running.store(true);
    Context ctx;
    ctx._token = _shared->token;
    ctx._progress = _progress.sender();
    std::thread([shared = _shared, ctx = std::move(ctx), body = std::move(body)]() mutable {
      run(shared, ctx, body);
    }).detach();
    return true;
  }

  // Cooperative: sets the token (the body polls it) and runs its on-cancel hooks.
  void cancel() { _shared->token.cancel(); }
  // Cancels and closes every port: after this returns nothing the body sends is delivered.
  void abandon() {
    _progress.close();
    _shared->core->close();
    _shared->token.cancel();
  }
  bool isAbandoned() const { return !_shared->core->isOpen(); }

  CancelToken token() const { return _shared->token; }
  bool isRunning() const { return _shared->running.load(); }

  // Blocks up to timeoutMs for the thread to end (tests, shutdown). True when it ended.
  bool waitFinished(int timeoutMs) {
    std::unique_lock lock(_shared->mutex);
    return _shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return !_shared->running.load(); });
  }

private:
  struct Shared {
    Handlers handlers;
    CancelToken token;
    std::shared_ptr<detail::PortCore> core = std::make_shared<detail::PortCore>();
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable cv;
  };

  static void run(const std::shared_ptr<Shared>& shared, Context& ctx, Body& body) {
    try {
      if constexpr (std::is_void_v<Result>) {
        body(ctx);
        shared->core->post([shared] {
          if (shared->handlers.onExit) shared->handlers.onExit();
        });
      } else {
        Result result = body(ctx);
        shared->core->post([shared, result = std::move(result)]() mutable {
          if (shared->handlers.onExit) shared->handlers.onExit(std::move(result));
        });
      }
    } catch (...) {
      WorkerError error;
      error.exception = std::current_exception();
      try {
        throw;
      } catch (const CancelledError&) {
        error.cancelled = true;
        error.message = QStringLiteral("cancelled");
      } catch (const std::exception& e) {
        error.message = redact(QString::fromUtf8(e.what()));
      } catch (...) {
        error.message = QStringLiteral("unknown error");
      }
      shared->core->post([shared, error]() {
        if (shared->handlers.onError) shared->handlers.onError(error);
      });
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->running.store(false);
    }
    shared->cv.notify_all();
  }

  std::shared_ptr<Shared> _shared;
  ProgressPort<Progress> _progress;
  bool _started = false;
};

}  // namespace ombrix::platform
