#pragma once
// HTTP client over libcurl. perform() blocks and is meant for worker threads; send() runs it
// on the HTTP worker pool and resumes on the caller's thread. Error texts never carry a URL
// or credentials, so they can be logged and shown as they are.
#include "platform/async.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace ombrix::platform {

enum class HttpMethod { Get, Post, Head };

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Where a request's redirects may lead.
enum class RedirectScope {
  Any,         // any host (an https -> http hop is still refused)
  SameOrigin,  // only the request's own scheme, host and port
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  QString url;
  HttpHeaders headers;  // sent in this order; a caller's User-Agent replaces ours
  QByteArray body;      // POST body

  int connectTimeoutMs = 15000;  // name lookup, TCP connect and TLS handshake
  int sendTimeoutMs = 30000;     // no request bytes could be sent for this long
  int receiveTimeoutMs = 30000;  // no response bytes arrived for this long
  int totalTimeoutMs = 0;        // whole transfer; 0 = no limit
  // From the start of the request until the final response's head (after redirects) is
  // complete; 0 = no limit. Catches a server that drips its head slowly enough to stay under
  // the receive time-out. Exceeding it fails with Kind::Timeout, Phase::Receive.
  int headTimeoutMs = 0;
  // Low-speed limit, once the final response's body has begun: fewer than lowSpeedBytes body
  // bytes (as sent on the wire) within any lowSpeedWindowMs fails with Kind::Timeout,
  // Phase::Receive ("timed out: transfer too slow"). Catches a body dripped just fast enough to
  // stay under the receive time-out; a server that sends nothing at all is left to that
  // time-out. 0 in either = no limit. The total time-out passing while a body comes in fails
  // as too slow as well ("request timed out: transfer too slow").
  qint64 lowSpeedBytes = 0;
  int lowSpeedWindowMs = 0;

  // Sent exactly as given ("gzip", "gzip, deflate", ...); empty sends no Accept-Encoding.
  // gzip and deflate bodies are decoded either way unless decodeBody is false.
  QByteArray acceptEncoding;
  // False: body bytes reach the sink exactly as sent on the wire (the caller decodes).
  bool decodeBody = true;
  int maxRedirects = 5;  // 0 = don't follow; an https -> http hop is always refused
  // A hop outside the scope fails with Kind::Redirect after its connection is up but before
  // anything (headers, body) is sent to it. A request that carries a secret header
  // ("apikey", "Authorization", "Cookie", ...) or a POST body is always held to its origin,
  // whatever this says; callers with credentials in the URL itself (provider logins in the
  // query or path) set SameOrigin.
  RedirectScope redirectScope = RedirectScope::Any;
  QByteArray range;      // "bytes=a-b" (or "a-b"); empty = whole body
  bool insecureSkipVerify = false;

  // A final status >= 400 fails with HttpError::Kind::HttpStatus (the error keeps a capped
  // copy of the body and the headers). When false such replies come back as responses.
  bool failOnErrorStatus = true;

  // Body sink, first that applies: onChunk (streaming; return false to stop, which fails
  // with Cancelled), bodyFilePath (written to "<path>.part" and renamed over the path
  // only after the whole body arrived), else memory capped at maxBodyBytes (TooLarge).
  std::function<bool(QByteArrayView chunk)> onChunk;
  QString bodyFilePath;
  qint64 maxBodyBytes = 256LL * 1024 * 1024;

  // Called on the transfer's thread once the final response's head is in, before any body
  // byte; return false to stop (fails with Cancelled).
  std::function<bool(int status, const HttpHeaders& headers)> onResponse;

  // Called on the transfer's thread with body bytes received so far (as sent on the wire)
  // and the Content-Length, or -1 when unknown.
  std::function<void(qint64 received, qint64 expected)> onProgress;
};

// How long a request of outside input may take, by how much it may bring: once its body has
// begun, at least lowSpeedBytes in every lowSpeedWindowMs (a drip beats any receive time-out),
// its head within headTimeoutMs and the whole of it within totalTimeoutMs. The floors sit far
// under any working line, so only a provider that all but stopped trips them; the totals let a
// large list come in over a slow but steady line.
struct TransferBudget {
  qint64 lowSpeedBytes = 0;
  int lowSpeedWindowMs = 0;
  int headTimeoutMs = 0;
  int totalTimeoutMs = 0;

  // Puts the budget on a request; a head or total time-out the request already holds tighter
  // stays, and so does a low-speed limit it already holds.
  void applyTo(HttpRequest& request) const;

  // JSON documents and other replies of kilobytes to a few MiB: account info, categories,
  // details, catch-up listings, the backend's calls.
  static constexpr TransferBudget document() { return {1024, 10'000, 90'000, 90'000}; }
  // Pictures: posters, logos, branding images (a few MiB at most).
  static constexpr TransferBudget image() { return {4 * 1024, 15'000, 60'000, 120'000}; }
  // Whole lists of up to a GiB: a section's streams, an M3U playlist, a programme guide.
  static constexpr TransferBudget list() { return {16 * 1024, 30'000, 300'000, 30 * 60'000}; }
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response, in arrival order
  QByteArray body;      // empty for streamed sinks
  QString finalUrl;     // after redirects; may hold credentials: pass through redact() to log
  qint64 bytesReceived = 0;  // body bytes delivered to the sink (decoded)

  // First header of that name, case-insensitive; empty when absent.
  QByteArray header(QByteArrayView name) const;
  bool hasHeader(QByteArrayView name) const;
};

struct HttpError {
  enum class Kind { Dns, Connect, Tls, Timeout, Cancelled, HttpStatus, TooLarge, Io, Redirect, Protocol, Other };
  enum class Phase { None, Connect, Send, Receive, Total };

  Kind kind = Kind::Other;
  Phase phase = Phase::None;  // for Timeout
  int httpStatus = 0;         // for HttpStatus
  int curlCode = 0;           // native code when curl reported the failure
  QString message;            // short English text, redacted, without URL
  HttpResponse response;      // for HttpStatus: status, headers and up to 64 KiB of body

  // Catalog failure code: "T:to", "T:cn", "T:dns", "T:tls", "T:auth" (401/403), "T:oom",
  // "T:h<status>" or "T:x".
  QString failureCode() const;
  // Time-outs, connection and lookup failures, HTTP 408, 429 and 5xx.
  bool isRetryable() const;
};

// The client's error thrown as an exception, for code that reports failures by throwing;
// what() is the error's message.
class HttpRequestError : public std::runtime_error {
public:
  explicit HttpRequestError(HttpError error);
  const HttpError& error() const { return _error; }

private:
  HttpError _error;
};

// The client's error carried by a thrown object: an HttpError thrown as it is, or an
// HttpRequestError. None for any other object and for no error. Every classifier of thrown
// failures reads HTTP errors through this, so both thrown forms always classify alike.
std::optional<HttpError> thrownHttpError(const std::exception_ptr& error);

// Either a response or an error.
class HttpResult {
public:
  HttpResult() : _v(std::in_place_index<1>) {}
  HttpResult(HttpResponse r) : _v(std::move(r)) {}
  HttpResult(HttpError e) : _v(std::move(e)) {}

  bool ok() const { return _v.index() == 0; }
  explicit operator bool() const { return ok(); }
  const HttpResponse& value() const { return std::get<0>(_v); }
  HttpResponse& value() { return std::get<0>(_v); }
  const HttpError& error() const { return std::get<1>(_v); }
  const HttpResponse* operator->() const { return &value(); }

private:
  std::variant<HttpResponse, HttpError> _v;
};

class HttpClient {
public:
  // Runs the request on the calling thread. Cancelling the token aborts it promptly.
  static HttpResult perform(const HttpRequest& request, const CancelToken& cancel = CancelToken());

  // Runs perform() on the HTTP worker pool; the task resumes on the calling thread.
  // Callbacks of the request (onChunk, onProgress) run on the worker thread.
  static QCoro::Task<HttpResult> send(HttpRequest request, CancelToken cancel = CancelToken());

  // "OmbrixPlayer/<version>", used unless the request sets its own User-Agent.
  static QByteArray defaultUserAgent();

  // True for header names whose values are credentials ("apikey", "Authorization", ...).
  static bool isSecretHeader(QByteArrayView name);
  // The scope the request's redirects are actually held to (see redirectScope).
  static RedirectScope effectiveRedirectScope(const HttpRequest& request);
};

}  // namespace ombrix::platform
