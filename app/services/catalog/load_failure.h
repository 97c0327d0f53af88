#pragma once
// Catalogue load failures reduced to short codes ("T:to", "T:cn", "T:dns", "T:tls",
// "T:auth", "T:em", "T:ps", "T:oom", "T:h<status>", "T:x", and "T:pc" recorded by the
// per-category fallback), the last recorded code for diagnostics and messages, and the
// three-try retry of provider requests (waits of 1.5 s and 4 s through the platform timer).
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "platform/async.h"
#include "platform/http_client.h"

namespace ombrix {

struct CatalogFailure {
  QString code;
  bool retryable = false;
  bool operator==(const CatalogFailure&) const = default;
};

// A failed HTTP request thrown as an exception (the client's own error type).
using HttpRequestError = platform::HttpRequestError;

class CatalogLoadDiagnostics {
public:
  // Never fails: a failure while classifying gives "T:x".
  static CatalogFailure classify(std::exception_ptr error);
  static CatalogFailure classify(const std::exception& error);
  static CatalogFailure classify(const platform::HttpError& error);
  static CatalogFailure classifyText(const QString& text);
  static CatalogFailure forStatus(int status);

  // Remembers the code and passes it to the catalog diagnostics hook (errors swallowed).
  static void record(const QString& code);
  static std::optional<QString> lastCode();
  static void clearLastCode();
  // "message (T:xx)" when a code is recorded, else the message unchanged.
  static QString withCode(const QString& message);

  // Where recorded codes go besides lastCode (the device diagnostics line); null for none.
  static void setNoteCatalogHook(std::function<void(const QString&)> hook);
};

class CatalogLoadRetry {
public:
  static constexpr int kAttempts = 3;
  static constexpr int kFirstWaitMs = 1500;
  static constexpr int kSecondWaitMs = 4000;

  // Runs the action; a retryable failure is tried again after 1.5 s and 4 s. Fails with the
  // very error of the last attempt. Success clears the last recorded code.
  template <class T>
  static platform::Task<T> run(std::function<platform::Task<T>()> action);
};

template <class T>
platform::Task<T> CatalogLoadRetry::run(std::function<platform::Task<T>()> action) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await action();
        CatalogLoadDiagnostics::clearLastCode();
        co_return;
      } else {
        T value = co_await action();
        CatalogLoadDiagnostics::clearLastCode();
        co_return value;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    const CatalogFailure f = CatalogLoadDiagnostics::classify(failure);
    CatalogLoadDiagnostics::record(f.code);
    if (!f.retryable || attempt >= kAttempts) std::rethrow_exception(failure);
    co_await platform::sleepMs(attempt == 1 ? kFirstWaitMs : kSecondWaitMs);
  }
}

}  // namespace ombrix
