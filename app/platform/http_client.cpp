/*
 * Performs one HTTP request per call on libcurl, blocking the calling thread; send() makes that
 * awaitable by running perform() on a private thread pool. perform() sets up the handles and then
 * drives curl in short slices, while the callbacks onPrereq, onHeader, onWrite and onXferInfo
 * update one Transfer on the same thread. A callback or the loop ends the transfer early by
 * recording a failure there. Body bytes go to a chunk receiver, to a .part file that is renamed at
 * the end, or to memory.
 */
#include "platform/http_client.h"

#include "platform/inflate.h"
#include "platform/log.h"

#include <QFile>
#include <QUrl>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <tuple>

namespace ombrix::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr qsizetype kErrorBodyCap = 64 * 1024;
// Upper bound of one wait for socket activity, so time-outs are noticed promptly.
constexpr int kPollSliceMs = 25;

void initCurlOnce() {
  // perform() can start on several pool threads at once, and curl_global_init is not thread-safe
  // in every libcurl build.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Detaches an easy handle from its multi handle before either is freed.
struct MultiAttachment {
  // perform() declares this after both smart pointers, so destruction runs in reverse: detach
  // first, then free the multi handle, then the easy one.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~MultiAttachment() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
  }
};

HttpError makeError(HttpError::Kind kind, const QString& text, int curlCode = 0) {
  HttpError e;
  e.kind = kind;
  e.curlCode = curlCode;
  e.message = redact(text);
  return e;
}

HttpError timeoutError(HttpError::Phase phase) {
  // Indexed by the phase's numeric value, so the order must follow the Phase enumerators, and a
  // new phase needs its own text.
  static const char* const texts[] = {"timed out", "connect timed out", "send timed out", "receive timed out",
                                      "request timed out"};
  HttpError e = makeError(HttpError::Kind::Timeout, QString::fromLatin1(texts[int(phase)]));
  e.phase = phase;
  return e;
}

// Per-transfer state shared with curl's callbacks (all on the transfer's thread).
struct Transfer {
  const HttpRequest* request = nullptr;
  const CancelToken* cancel = nullptr;
  CURL* easy = nullptr;

  std::optional<HttpError> failure;  // set by a callback that aborts the transfer

  // Current response (reset on every status line, so redirects and 1xx leave nothing).
  int status = 0;
  HttpHeaders headers;
  bool responseStarted = false;
  bool following = false;  // the current 3xx response is a hop curl will follow
  bool headDone = false;   // the final response's head is complete

  // Activity tracking for the send and receive time-outs.
  SteadyClock::time_point start;
  bool connected = false;
  SteadyClock::time_point lastActivity;
  curl_off_t ulNow = 0;
  curl_off_t ulTotal = 0;
  curl_off_t dlNow = -1;
  // The low-speed window: its start and the body bytes received by then.
  std::optional<SteadyClock::time_point> speedWindowStart;
  curl_off_t speedWindowBytes = 0;
  bool sawHttps = false;
  int hops = 0;
  // Set when hops must stay on the request's origin: lower-case scheme, host and port.
  std::optional<std::tuple<QString, QString, int>> origin;

  // Bodies a server compressed although we asked for no encoding (curl only decodes what
  // it advertised).
  std::unique_ptr<StreamInflater> inflater;
  bool encodingChecked = false;

  // Sinks.
  QByteArray body;
  QByteArray errorBody;
  QFile* file = nullptr;
  qint64 delivered = 0;

  void touch() { lastActivity = SteadyClock::now(); }
  // The final response's body has begun to arrive.
  bool bodyBegun() const { return headDone && !following && dlNow > 0; }
  bool errorStatus() const { return request->failOnErrorStatus && status >= 400; }
  // The first failure is kept: whatever the abort causes further on cannot hide the original
  // reason.
  void fail(HttpError e) {
    if (!failure) failure = std::move(e);
  }
  // True (and failed) when the head time-out ran out before the final head was in.
  bool headOverdue() {
    // Measured from the start of the whole transfer, so connecting and redirect hops use up the
    // same allowance: with 10000 ms and two hops of 4000 ms each, the last one has 2000 ms left.
    // Zero or less turns the limit off.
    if (headDone || request->headTimeoutMs <= 0) return false;
    if (SteadyClock::now() - start < std::chrono::milliseconds(request->headTimeoutMs)) return false;
    HttpError e = timeoutError(HttpError::Phase::Receive);
    e.message = QStringLiteral("response head timed out");
    fail(std::move(e));
    return true;
  }
};

QByteArray trimmedLine(const char* data, size_t len) {
  QByteArray line(data, qsizetype(len));
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  t->touch();
  if (t->headOverdue()) return 0;
  const QByteArray line = trimmedLine(data, total);
  if (line.startsWith("HTTP/")) {
    t->headers.clear();
    t->inflater.reset();
    t->encodingChecked = false;
    t->responseStarted = true;
    t->following = false;
    const QList<QByteArray> parts = line.split(' ');
    t->status = parts.size() > 1 ? parts[1].toInt() : 0;
  } else if (line.isEmpty()) {
    // End of one response's headers. A redirect curl will follow opens a new hop, whose
    // connect is governed by the connect time-out, not the receive time-out.
    const bool redirect = t->status >= 300 && t->status < 400 && t->request->maxRedirects > 0;
    // A 3xx without a Location header gives curl nowhere to go, so it counts as the final response
    // and its body is delivered.
    if (redirect) {
      for (const auto& h : std::as_const(t->headers)) {
        if (h.first.compare("location", Qt::CaseInsensitive) == 0) t->following = true;
      }
    }
    // For a 103, then a 302 with Location, then a 200, only the 200 sets headDone and reaches
    // onResponse. The receiver sees the complete headers before any body byte, so it can refuse
    // the reply unread.
    if (t->status >= 200 && !t->following) t->headDone = true;
    if (t->request->onResponse && t->status >= 200 && !t->following &&
        !t->request->onResponse(t->status, t->headers)) {
      t->fail(makeError(HttpError::Kind::Cancelled, QStringLiteral("stopped by the receiver")));
      return 0;
    }
  } else if ((line.startsWith(' ') || line.startsWith('\t')) && !t->headers.isEmpty()) {
    t->headers.last().second += ' ' + line.trimmed();  // folded continuation line
  } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
    t->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // Any count other than total makes curl abort the transfer, which is how the returns of 0 above
  // take effect.
  return total;
}

// Hands decoded body bytes to the request's sink; false aborts the transfer.
bool deliver(Transfer* t, const char* data, size_t size) {
  // An error reply bypasses the receiver, the file and maxBodyBytes. Its first 64 KiB are kept and
  // the rest is read and thrown away, so the transfer still ends normally: with 65000 bytes held,
  // a 16384-byte chunk adds 536. These bytes are not counted in delivered.
  if (t->errorStatus()) {
    const qsizetype room = kErrorBodyCap - t->errorBody.size();
    if (room > 0) t->errorBody.append(data, qMin<qsizetype>(room, qsizetype(size)));
    return true;
  }
  const HttpRequest& r = *t->request;
  if (r.onChunk) {
    if (!r.onChunk(QByteArrayView(data, qsizetype(size)))) {
      t->fail(makeError(HttpError::Kind::Cancelled, QStringLiteral("stopped by the receiver")));
      return false;
    }
  } else if (t->file) {
    if (t->file->write(data, qint64(size)) != qint64(size)) {
      t->fail(makeError(HttpError::Kind::Io, QStringLiteral("cannot write the body file")));
      return false;
    }
  } else {
    // Tested before appending, so a body of exactly maxBodyBytes fits and one byte more fails.
    // Decoded bytes are counted, so a small compressed reply cannot swell past the limit in
    // memory.
    if (t->body.size() + qint64(size) > r.maxBodyBytes) {
      t->fail(makeError(HttpError::Kind::TooLarge, QStringLiteral("reply too large")));
      return false;
    }
    t->body.append(data, qsizetype(size));
  }
  t->delivered += qint64(size);
  return true;
}

void failCorrupt(Transfer* t) {
  // deliver() may have recorded its own failure, such as TooLarge, from inside the inflater; that
  // one stays and is not reported as corruption.
  if (!t->failure) {
    t->fail(makeError(HttpError::Kind::Protocol, QStringLiteral("bad response from server (corrupt compressed body)")));
  }
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  t->touch();
  if (t->cancel->isCancelled()) {
    t->fail(makeError(HttpError::Kind::Cancelled, QStringLiteral("cancelled")));
    return 0;
  }
  if (!t->encodingChecked) {
    // Decided once per response, on its first body bytes, when the headers are in; onHeader clears
    // the flag at the next status line.
    t->encodingChecked = true;
    // With acceptEncoding set curl decodes the body itself, and with decodeBody off the bytes are
    // wanted raw, so inflating here would be wrong in both cases.
    if (t->request->acceptEncoding.isEmpty() && t->request->decodeBody) {
      QByteArray encoding;
      for (const auto& h : std::as_const(t->headers)) {
        if (h.first.compare("content-encoding", Qt::CaseInsensitive) == 0) encoding = h.second.trimmed().toLower();
      }
      if (encoding == "gzip" || encoding == "x-gzip") {
        t->inflater = std::make_unique<StreamInflater>(StreamInflater::Mode::Sniff);
      } else if (encoding == "deflate") {
        t->inflater = std::make_unique<StreamInflater>(StreamInflater::Mode::Deflate);
      }
    }
  }
  if (t->inflater) {
    const InflateResult r = t->inflater->feed(data, total, [t](const char* d, size_t n) { return deliver(t, d, n); });
    if (!r.ok()) {
      failCorrupt(t);
      return 0;
    }
    return total;
  }
  return deliver(t, data, total) ? total : 0;
}

int onXferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* t = static_cast<Transfer*>(user);
  // Only upload progress counts as activity here; onHeader and onWrite note received bytes.
  if (ulNow > t->ulNow) t->touch();
  t->ulNow = ulNow;
  t->ulTotal = ulTotal;
  if (dlNow != t->dlNow) {
    t->dlNow = dlNow;
    if (t->request->onProgress && dlNow > 0 && !t->errorStatus() && !t->following) {
      t->request->onProgress(qint64(dlNow), dlTotal > 0 ? qint64(dlTotal) : -1);
    }
  }
  if (t->cancel->isCancelled()) {
    t->fail(makeError(HttpError::Kind::Cancelled, QStringLiteral("cancelled")));
  }
  t->headOverdue();
  return t->failure ? 1 : 0;
}

// Scheme, host and port of a URL, lower-case, the port filled in from the scheme.
std::optional<std::tuple<QString, QString, int>> originOf(const QString& url) {
  const QUrl u(url);
  if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
  const QString scheme = u.scheme().toLower();
  // Filling in the default port makes an https URL with port 443 and one without a port compare
  // equal. Other schemes without a port get -1.
  const int port = u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
  return std::make_tuple(scheme, u.host(QUrl::FullyEncoded).toLower(), port);
}

// Runs after each hop's connection is up and before its request goes out: the place to
// refuse a hop from https down to plain http, or off the request's origin, before anything
// is sent over it.
int onPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  // Each hop starts afresh: clearing following puts the send and receive time-outs back in force,
  // clearing responseStarted lets an unfinished upload count as sending again, and touch() gives
  // the hop a full allowance.
  t->responseStarted = false;
  t->following = false;
  t->touch();
  ++t->hops;
  const char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  const bool https = url && qstrnicmp(url, "https:", 6) == 0;
  if (https) {
    // Stays set for the whole transfer, so http may move up to https, but a later step back to
    // http is refused even when the request began on http.
    t->sawHttps = true;
  } else if (t->sawHttps) {
    t->fail(makeError(HttpError::Kind::Redirect, QStringLiteral("refused redirect from https to http")));
    return CURL_PREREQFUNC_ABORT;
  }
  if (t->origin && t->hops > 1) {
    const auto hop = originOf(url ? QString::fromUtf8(url) : QString());
    if (!hop || *hop != *t->origin) {
      t->fail(makeError(HttpError::Kind::Redirect, QStringLiteral("refused redirect to another host")));
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

// Used only when neither a callback nor the loop recorded a failure. Many codes share a kind
// because isRetryable() and failureCode() work from the kind, not from curl's code.
HttpError errorFromCurl(CURLcode code, const Transfer& t) {
  using K = HttpError::Kind;
  const QString detail = QString::fromLatin1(curl_easy_strerror(code));
  auto err = [&](K kind, const char* text) {
    return makeError(kind, QString::fromLatin1(text) + QStringLiteral(" (") + detail + ')', int(code));
  };
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return err(K::Dns, "failed host lookup");
    case CURLE_COULDNT_CONNECT:
      return err(K::Connect, "connection refused");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return err(K::Connect, "connection reset");
    case CURLE_GOT_NOTHING:
      return err(K::Connect, "connection closed");
    // Still a lost connection to retry, but the provider did answer.
    case CURLE_PARTIAL_FILE:
      return err(K::Connect, "reply cut short");
    case CURLE_OPERATION_TIMEDOUT: {
      // We only hand curl the connect time-out; the other phases are timed here.
      HttpError e = timeoutError(HttpError::Phase::Connect);
      e.curlCode = int(code);
      return e;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return err(K::Tls, "TLS handshake failed");
    case CURLE_PEER_FAILED_VERIFICATION:
      return err(K::Tls, "TLS handshake failed: certificate not trusted");
    case CURLE_TOO_MANY_REDIRECTS:
      return err(K::Redirect, "too many redirects");
    case CURLE_UNSUPPORTED_PROTOCOL:
      // hops counts connections that were ready for a request, so above 0 the bad scheme came from
      // a redirect, not from the caller's URL.
      return t.hops > 0 ? err(K::Redirect, "refused redirect to a disallowed scheme")
                        : err(K::Other, "unsupported URL scheme");
    case CURLE_URL_MALFORMAT:
      return err(K::Other, "malformed URL");
    case CURLE_OUT_OF_MEMORY:
      return err(K::TooLarge, "out of memory");
    case CURLE_FILESIZE_EXCEEDED:
      return err(K::TooLarge, "reply too large");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
      return err(K::Protocol, "bad response from server");
    case CURLE_ABORTED_BY_CALLBACK:
      return err(K::Cancelled, "cancelled");
    case CURLE_WRITE_ERROR:
      return err(K::Io, "cannot store the body");
    default:
      return err(K::Other, "request failed");
  }
}

std::filesystem::path fsPath(const QString& s) { return std::filesystem::path(s.toStdU16String()); }

QThreadPool* httpPool() {
  // Blocking transfers get their own pool so that they never starve CPU work on the global
  // one. Deliberately leaked: joining at exit could wait for a slow transfer.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // At most eight transfers run at once; further ones queue, and their time-outs start only
    // after a thread takes them.
    p->setMaxThreadCount(8);
    return p;
  }();
  return pool;
}

}  // namespace

void TransferBudget::applyTo(HttpRequest& request) const {
  // A budget can only tighten a time-out, and 0 or less means no limit on either side: held 0 with
  // budget 5000 gives 5000, held 3000 stays 3000, held 8000 drops to 5000, and budget 0 leaves
  // held alone.
  const auto tighter = [](int held, int budget) { return budget > 0 && (held <= 0 || budget < held) ? budget : held; };
  request.headTimeoutMs = tighter(request.headTimeoutMs, headTimeoutMs);
  request.totalTimeoutMs = tighter(request.totalTimeoutMs, totalTimeoutMs);
  // Bytes and window work only as a pair, so both are replaced if either is unset. A complete pair
  // held by the request stays, even if it is looser.
  if (request.lowSpeedBytes <= 0 || request.lowSpeedWindowMs <= 0) {
    request.lowSpeedBytes = lowSpeedBytes;
    request.lowSpeedWindowMs = lowSpeedWindowMs;
  }
}

// The first match wins when a header repeats. An absent header and one with an empty value both
// give an empty array; hasHeader() tells them apart.
QByteArray HttpResponse::header(QByteArrayView name) const {
  for (const auto& h : headers) {
    if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0) return h.second;
  }
  return {};
}

bool HttpResponse::hasHeader(QByteArrayView name) const {
  for (const auto& h : headers) {
    if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString HttpError::failureCode() const {
  switch (kind) {
    case Kind::Timeout:
      return QStringLiteral("T:to");
    case Kind::Connect:
    case Kind::Protocol:
      return QStringLiteral("T:cn");
    case Kind::Dns:
      return QStringLiteral("T:dns");
    case Kind::Tls:
      return QStringLiteral("T:tls");
    case Kind::TooLarge:
      return QStringLiteral("T:oom");
    case Kind::HttpStatus:
      // These two statuses share one code; others carry their number, as in T:h404, and numbers
      // outside 100 to 599 fall back to T:x.
      if (httpStatus == 401 || httpStatus == 403) return QStringLiteral("T:auth");
      if (httpStatus < 100 || httpStatus > 599) return QStringLiteral("T:x");
      return QStringLiteral("T:h%1").arg(httpStatus);
    case Kind::Cancelled:
    case Kind::Io:
    case Kind::Redirect:
    case Kind::Other:
      break;
  }
  return QStringLiteral("T:x");
}

// The base class is initialised first, so message is read before error is moved into _error.
HttpRequestError::HttpRequestError(HttpError error)
    : std::runtime_error(error.message.toStdString()), _error(std::move(error)) {}

std::optional<HttpError> thrownHttpError(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  // An exception_ptr can only be inspected by rethrowing it. The bare HttpError and its wrapper
  // are both recognised; anything else is swallowed here and gives nullopt.
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return e;
  } catch (const HttpRequestError& e) {
    return e.error();
  } catch (...) {
  }
  return std::nullopt;
}

// True for failures that may pass on their own. TLS failures, refused redirects, oversized
// replies, local file errors and cancellation are left out, since the same request would probably
// end the same way or is no longer wanted.
bool HttpError::isRetryable() const {
  switch (kind) {
    case Kind::Timeout:
    case Kind::Connect:
    case Kind::Protocol:
    case Kind::Dns:
      return true;
    case Kind::HttpStatus:
      return httpStatus == 408 || httpStatus == 429 || (httpStatus >= 500 && httpStatus <= 599);
    default:
      return false;
  }
}

QByteArray HttpClient::defaultUserAgent() { return QByteArrayLiteral("OmbrixPlayer/" OMBRIX_APP_VERSION); }

// Compares whole names, ignoring case and surrounding blanks: "X-Api-Key " matches, "x-api-key-id"
// does not. effectiveRedirectScope() relies on this list, so a new credential header has to be
// added here to keep its requests on their origin.
bool HttpClient::isSecretHeader(QByteArrayView name) {
  static constexpr const char* kSecret[] = {"apikey",        "api-key",     "x-api-key", "authorization",
                                            "proxy-authorization", "cookie", "x-auth-token", "x-access-token"};
  for (const char* secret : kSecret) {
    if (name.trimmed().compare(QByteArrayView(secret), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// May narrow the scope a request asks for but never widens it. Custom headers and a re-sent POST
// body could otherwise go along to whatever host a redirect names.
RedirectScope HttpClient::effectiveRedirectScope(const HttpRequest& request) {
  if (request.redirectScope == RedirectScope::SameOrigin) return RedirectScope::SameOrigin;
  if (request.method == HttpMethod::Post && !request.body.isEmpty()) return RedirectScope::SameOrigin;
  for (const auto& header : request.headers) {
    if (isSecretHeader(header.first)) return RedirectScope::SameOrigin;
  }
  return RedirectScope::Any;
}

// Blocks until the transfer ends. curl holds plain pointers to the Transfer, the header list and
// the POST body, so whatever it refers to must be declared before attachment and thus outlive the
// detach.
HttpResult HttpClient::perform(const HttpRequest& request, const CancelToken& cancel) {
  using K = HttpError::Kind;
  initCurlOnce();
  if (cancel.isCancelled()) return makeError(K::Cancelled, QStringLiteral("cancelled"));

  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return makeError(K::TooLarge, QStringLiteral("out of memory"));
  CURL* h = easy.get();

  Transfer t;
  t.request = &request;
  t.cancel = &cancel;
  t.easy = h;
  if (effectiveRedirectScope(request) == RedirectScope::SameOrigin && request.maxRedirects > 0) {
    // The fallback below has an empty host and port -2, which originOf() never returns, so every
    // redirect is refused. The first request still goes out, because onPrereq compares origins
    // only from the second hop on.
    t.origin = originOf(request.url);
    // Without a readable origin no hop can be proven to stay on it.
    if (!t.origin) t.origin = std::make_tuple(QString(), QString(), -2);
  }

  const QByteArray url = request.url.toUtf8();
  const bool httpsStart = url.startsWith("https:") || url.startsWith("HTTPS:");
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https request may not leave https at all. One that starts on http may move up, and onPrereq
  // then stops it from coming back down.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, httpsStart ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(qMax(0, request.maxRedirects)));
  // curl reads 0 as its own default of 300 seconds, so zero and negative values become 1 ms
  // instead.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, request.connectTimeoutMs)));

  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Head:
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // The size is given explicitly because the body may hold zero bytes. curl does not copy the
      // body, so it must stay unchanged until the transfer is over.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
      break;
  }

  bool hasUserAgent = false;
  bool hasExpect = false;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (name.compare("user-agent", Qt::CaseInsensitive) == 0) hasUserAgent = true;
    if (name.compare("expect", Qt::CaseInsensitive) == 0) hasExpect = true;
    // "Name;" is curl's way to send a header with an empty value.
    const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
    list = curl_slist_append(list, line.constData());
  }
  // Large POST bodies would otherwise wait a second for a "100 Continue" many servers never send.
  if (request.method == HttpMethod::Post && !hasExpect) list = curl_slist_append(list, "Expect:");
  SlistPtr headerList(list);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  const QByteArray userAgent = defaultUserAgent();
  if (!hasUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.constData());

  // curl sends this value verbatim and decodes the encodings it knows.
  if (!request.acceptEncoding.isEmpty()) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding.constData());
  }
  if (!request.decodeBody) curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  QByteArray range = request.range.trimmed();
  // curl adds the unit itself: "bytes=0-99" is passed on as "0-99".
  if (range.startsWith("bytes=")) range = range.mid(6);
  if (!range.isEmpty()) curl_easy_setopt(h, CURLOPT_RANGE, range.constData());

  if (request.insecureSkipVerify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onXferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

  std::unique_ptr<QFile> file;
  // Written beside the target, so the final rename stays in one folder and a half-written body
  // does not appear under the real name.
  const QString partPath = request.bodyFilePath + QStringLiteral(".part");
  if (!request.onChunk && !request.bodyFilePath.isEmpty()) {
    file = std::make_unique<QFile>(partPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return makeError(K::Io, QStringLiteral("cannot open the body file"));
    }
    t.file = file.get();
  }
  auto dropPart = [&] {
    if (file) {
      file->close();
      QFile::remove(partPath);
    }
  };

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    dropPart();
    return makeError(K::Other, QStringLiteral("request failed"));
  }
  MultiAttachment attachment{multi.get(), h};
  // Wakes the wait below at once when the token is cancelled from another thread.
  CURLM* multiRaw = multi.get();
  // Declared after the handles, so it is destroyed before the multi handle its callback uses.
  const CancelToken::Registration wake = cancel.onCancel([multiRaw] { curl_multi_wakeup(multiRaw); });

  const auto start = SteadyClock::now();
  t.start = start;
  t.lastActivity = start;
  std::optional<CURLcode> done;
  // Each round lets curl do what it can without blocking, then checks the limits, then sleeps
  // until a socket is ready, the token wakes it or the slice ends. Completion is looked at before
  // the limits, so a reply that has just finished is not failed for being late.
  while (!t.failure) {
    int running = 0;
    if (curl_multi_perform(multiRaw, &running) != CURLM_OK) {
      t.fail(makeError(K::Other, QStringLiteral("request failed")));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiRaw, &queued)) {
      if (msg->msg == CURLMSG_DONE) done = msg->data.result;
    }
    if (done || running == 0 || t.failure) break;

    const auto now = SteadyClock::now();
    if (cancel.isCancelled()) {
      t.fail(makeError(K::Cancelled, QStringLiteral("cancelled")));
      break;
    }
    auto remaining = std::chrono::milliseconds(kPollSliceMs);
    if (request.totalTimeoutMs > 0) {
      const auto left = std::chrono::milliseconds(request.totalTimeoutMs) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      if (left.count() <= 0) {
        HttpError e = timeoutError(HttpError::Phase::Total);
        // The provider answered, but its reply did not come in time.
        if (t.bodyBegun()) e.message = QStringLiteral("request timed out: transfer too slow");
        t.fail(std::move(e));
        break;
      }
      // With 10 ms of the total left the wait is 10 ms, not the full 25, so the deadline is
      // noticed on time.
      remaining = std::min(remaining, left);
    }
    // Also checked here: curl calls back only on activity, and a silent server makes none.
    if (t.headOverdue()) break;
    // Before the first connection, and while curl moves to the next hop, silence is covered by
    // curl's connect time-out instead.
    if (t.connected && !t.following) {
      // Sending ends when the whole body is out or the server begins to answer, whichever comes
      // first; from then on silence is charged to the receive limit.
      const bool sending = !t.responseStarted && t.ulTotal > 0 && t.ulNow < t.ulTotal;
      const int limitMs = sending ? request.sendTimeoutMs : request.receiveTimeoutMs;
      if (limitMs > 0 && now - t.lastActivity >= std::chrono::milliseconds(limitMs)) {
        t.fail(timeoutError(sending ? HttpError::Phase::Send : HttpError::Phase::Receive));
        break;
      }
    }
    if (request.lowSpeedBytes > 0 && request.lowSpeedWindowMs > 0 && t.bodyBegun()) {
      const curl_off_t got = std::max<curl_off_t>(t.dlNow, 0);
      const auto window = std::chrono::milliseconds(request.lowSpeedWindowMs);
      // The window opens once body bytes have arrived, and each full window is judged on its own.
      // With 50000 bytes per 10000 ms, going from 120000 to 160000 gains 40000 and fails; reaching
      // 175000 passes and starts the next window there.
      if (!t.speedWindowStart) {
        t.speedWindowStart = now;
        t.speedWindowBytes = got;
      } else if (now - *t.speedWindowStart >= window) {
        if (got - t.speedWindowBytes < request.lowSpeedBytes) {
          HttpError e = timeoutError(HttpError::Phase::Receive);
          e.message = QStringLiteral("timed out: transfer too slow");
          t.fail(std::move(e));
          break;
        }
        t.speedWindowStart = now;
        t.speedWindowBytes = got;
      }
    }
    curl_multi_poll(multiRaw, nullptr, 0, int(qMax<qint64>(1, remaining.count())), nullptr);
  }

  // A failure already recorded is kept, because curl reports such an abort only as a general
  // callback or write error.
  if (!t.failure && done && *done != CURLE_OK) t.fail(errorFromCurl(*done, t));
  if (!t.failure && t.inflater) {
    // finish() gets the same sink and may still deliver bytes, so it must run before the body,
    // file and byte count are read.
    const InflateResult r = t.inflater->finish([&t](const char* d, size_t n) { return deliver(&t, d, n); });
    if (!r.ok()) failCorrupt(&t);
  }
  if (!t.failure && !done) t.fail(makeError(K::Other, QStringLiteral("request failed")));
  if (t.failure) {
    dropPart();
    return std::move(*t.failure);
  }

  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = int(status);
  response.headers = std::move(t.headers);
  const char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.finalUrl = effective ? QString::fromUtf8(effective) : request.url;
  response.bytesReceived = t.delivered;

  if (request.onProgress && !t.errorStatus()) {
    curl_off_t size = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Brings the receiver up to the final count if curl's last callback came before the last
    // bytes; an equal count is not repeated.
    if (size != t.dlNow) request.onProgress(qint64(size), length > 0 ? qint64(length) : -1);
  }

  // The response still reaches the caller: its headers and the capped body travel inside the
  // error.
  if (t.errorStatus()) {
    dropPart();
    HttpError e = makeError(K::HttpStatus, QStringLiteral("HTTP %1").arg(response.status));
    e.httpStatus = response.status;
    response.body = std::move(t.errorBody);
    e.response = std::move(response);
    return e;
  }

  if (file) {
    // QFile buffers writes, so a full disk may show only at this flush; its result decides whether
    // the file is published.
    const bool flushed = file->flush();
    file->close();
    // An abandoned request must not publish its file.
    if (cancel.isCancelled()) {
      QFile::remove(partPath);
      return makeError(K::Cancelled, QStringLiteral("cancelled"));
    }
    std::error_code ec;
    if (flushed) std::filesystem::rename(fsPath(partPath), fsPath(request.bodyFilePath), ec);
    if (!flushed || ec) {
      QFile::remove(partPath);
      return makeError(K::Io, QStringLiteral("cannot write the body file"));
    }
  } else if (!request.onChunk) {
    response.body = std::move(t.body);
  }
  return response;
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request, CancelToken cancel) {
  // The lambda owns the request and a copy of the token, so the worker depends on nothing in this
  // coroutine's frame. A failed transfer comes back as an HttpError value in the result, not as an
  // exception.
  QFuture<HttpResult> future =
      QtConcurrent::run(httpPool(), [request = std::move(request), cancel] { return perform(request, cancel); });
  co_return co_await future;
}

}  // namespace ombrix::platform
