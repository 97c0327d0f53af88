/*
 * Turns a failed catalogue load into a short code and a flag telling whether another try makes
 * sense, and holds the latest code for messages and an optional hook. An exception pointer is
 * checked for an HTTP error first, then by exception type, and the wording of its message decides
 * last. The retry template in the header classifies and records each failed attempt and clears the
 * code on success. The last code and the hook are shared behind one mutex.
 */
#include "services/catalog/load_failure.h"

#include <QRegularExpression>

#include <mutex>
#include <new>
#include <nlohmann/json.hpp>

#include "platform/async.h"

namespace ombrix {

namespace {

// Guards both slots below. All three are function-local statics, built on first use, so a call
// during static initialisation finds them ready.
std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}
std::optional<QString>& lastCodeSlot() {
  static std::optional<QString> code;
  return code;
}
std::function<void(const QString&)>& noteHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

CatalogFailure failure(const char* code, bool retryable) { return CatalogFailure{QString::fromLatin1(code), retryable}; }

// The search is case-sensitive and classifyText() passes lower-cased text, so a needle with a
// capital letter would never match.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* n : needles) {
    if (text.contains(QLatin1String(n))) return true;
  }
  return false;
}

}  // namespace

CatalogFailure CatalogLoadDiagnostics::forStatus(int status) {
  if (status == 401 || status == 403) return failure("T:auth", false);
  if (status < 100 || status > 599) return failure("T:x", false);
  // These statuses may pass by themselves: 503 gives "T:h503" with a retry, 404 gives "T:h404"
  // without one.
  const bool retryable = status == 408 || status == 429 || (status >= 500 && status <= 599);
  return CatalogFailure{QStringLiteral("T:h%1").arg(status), retryable};
}

CatalogFailure CatalogLoadDiagnostics::classify(const platform::HttpError& error) {
  using K = platform::HttpError::Kind;
  switch (error.kind) {
    case K::HttpStatus:
      // A status error without a usable status reads as -1.
      return forStatus(error.httpStatus > 0 ? error.httpStatus : -1);
    case K::Cancelled:
      return failure("T:x", false);
    case K::Io:
      // The local body file or sink failed (disk full, unwritable path): not the network,
      // so the failure is read by its text like any other error and not retried.
      return classifyText(error.message);
    case K::Redirect:
    case K::Other:
      // Transfer-level failures without a more precise kind count as connection failures.
      return failure("T:cn", true);
    default:
      // Time-out, connect, protocol, DNS, TLS and too-large: the client's own table.
      return CatalogFailure{error.failureCode(), error.isRetryable()};
  }
}

CatalogFailure CatalogLoadDiagnostics::classifyText(const QString& raw) {
  const QString text = raw.toLower();
  // The first match wins, so the order counts: "HTTP 503: timed out" ends as "T:h503" and never
  // reaches the time-out words.
  if (containsAny(text, {"out of memory", "outofmemory", "cannot allocate", "too large"})) return failure("T:oom", false);
  if (containsAny(text, {"invalid xtream credentials", "account expired or banned"})) return failure("T:auth", false);
  static const QRegularExpression httpStatus(QStringLiteral("http (\\d{3})\\b"));
  const QRegularExpressionMatch m = httpStatus.match(text);
  if (m.hasMatch()) {
    bool ok = false;
    const int status = m.captured(1).toInt(&ok);
    return forStatus(ok ? status : -1);
  }
  if (containsAny(text, {"returned 0", "returned no live channels", "0 usable records"})) return failure("T:em", false);
  if (containsAny(text, {"not valid json", "holds no channel list", "formatexception"})) return failure("T:ps", false);
  if (containsAny(text, {"timeout", "timed out"})) return failure("T:to", true);
  if (containsAny(text, {"failed host lookup"})) return failure("T:dns", true);
  if (containsAny(text, {"handshake", "tlsexception"})) return failure("T:tls", false);
  if (containsAny(text, {"socketexception", "connection closed", "connection reset", "connection refused", "reply cut short"})) {
    return failure("T:cn", true);
  }
  return failure("T:x", false);
}

CatalogFailure CatalogLoadDiagnostics::classify(const std::exception& error) {
  try {
    if (auto* http = dynamic_cast<const HttpRequestError*>(&error)) return classify(http->error());
    // The types are tested before the text because their what() wording need not hold any phrase
    // classifyText() looks for, and they would then end as "T:x".
    if (dynamic_cast<const std::bad_alloc*>(&error)) return failure("T:oom", false);
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error)) return failure("T:ps", false);
    if (dynamic_cast<const platform::CancelledError*>(&error)) return failure("T:x", false);
    return classifyText(QString::fromUtf8(error.what()));
  } catch (...) {
    return failure("T:x", false);
  }
}

CatalogFailure CatalogLoadDiagnostics::classify(std::exception_ptr error) {
  if (!error) return failure("T:x", false);
  if (const std::optional<platform::HttpError> http = platform::thrownHttpError(error)) return classify(*http);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Selects the std::exception overload, which looks at the dynamic type; a thrown object of any
    // other kind ends as "T:x" below.
    return classify(e);
  } catch (...) {
    return failure("T:x", false);
  }
}

void CatalogLoadDiagnostics::record(const QString& code) {
  std::function<void(const QString&)> hook;
  {
    std::lock_guard lock(stateMutex());
    lastCodeSlot() = code;
    // The hook is copied here and called after the lock is released: the mutex is not recursive,
    // so a hook calling lastCode() under it would deadlock.
    hook = noteHook();
  }
  if (!hook) return;
  try {
    hook(code);
  } catch (...) {
  }
}

std::optional<QString> CatalogLoadDiagnostics::lastCode() {
  std::lock_guard lock(stateMutex());
  return lastCodeSlot();
}

void CatalogLoadDiagnostics::clearLastCode() {
  std::lock_guard lock(stateMutex());
  lastCodeSlot().reset();
}

QString CatalogLoadDiagnostics::withCode(const QString& message) {
  const std::optional<QString> code = lastCode();
  if (!code || code->isEmpty()) return message;
  return message + QStringLiteral(" (") + *code + QLatin1Char(')');
}

void CatalogLoadDiagnostics::setNoteCatalogHook(std::function<void(const QString&)> hook) {
  std::lock_guard lock(stateMutex());
  // A record() already past its lock still calls the hook it copied, so the old one may run once
  // more after this returns.
  noteHook() = std::move(hook);
}

}  // namespace ombrix
