// Single-request operations outside the catalog load: series and movie details over three
// endpoint scripts (memory-cached for 30 minutes), a live channel's catch-up listing with one
// retry and typed failures, and the panel clock.
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <chrono>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "services/backend/cache_service.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_http.h"

namespace ombrix {

using platform::CancelToken;
using platform::HttpClient;
using platform::HttpError;
using platform::HttpResult;
using platform::OJson;
using platform::Task;
using namespace std::chrono_literals;

namespace xtream_details {

// Counted in QString units of the decoded text: exactly 3,000,000 still parses, one more is
// badBody. Tripled, it gives the transfer's cap of 9,000,000 bytes.
inline constexpr qint64 kMaxListingChars = 3000000;
// Texts longer than this are parsed in a worker so the caller's loop is not held up; one of
// exactly 40,000 is still parsed inline.
inline constexpr qint64 kWorkerListingChars = 40000;
inline constexpr qint64 kMaxClockChars = 200000;

// A failure the listing fetch may try once more.
struct Retryable {
  // What the caller finally sees, wrapped in a CatchupException, when no further try is made.
  CatchupErrorKind kind;
};

}  // namespace xtream_details

// Asks the scripts in turn and takes the first 200 reply with a body. That reply ends the search
// even if it does not decode, because decodeJson's result is returned as it is. Gives nullopt when
// no script answered. The parameters are taken by value so they outlive the suspensions of the
// coroutine.
Task<std::optional<OJson>> XtreamClient::apiCallWithFallback(QString baseUrl, QString username, QString password,
                                                             QString action, xtream_url::QueryParams params) {
  const QString base = xtream_url::serverBase(baseUrl);
  for (const char* script : {"player_api.php", "panel_api.php", "api.php"}) {
    xtream_url::QueryParams query{{QStringLiteral("username"), username},
                                  {QStringLiteral("password"), password},
                                  {QStringLiteral("action"), action}};
    query += params;
    platform::HttpRequest request = xtream_http::get(xtream_url::scriptUrl(base, QLatin1String(script), query));
    // The assignment replaces the request's whole header list, so a header needed here has to be
    // named here.
    request.headers = {{"User-Agent", "okhttp/4.9.0"}, {"Accept", "application/json"}, {"Connection", "keep-alive"}};
    request.receiveTimeoutMs = 20000;
    request.sendTimeoutMs = 10000;
    Task<HttpResult> send = HttpClient::send(std::move(request));
    const HttpResult result = co_await send;
    if (!result.ok()) {
      platform::logLine("Xtream",
                        QStringLiteral("Endpoint %1/%2 failed: %3")
                            .arg(base, QLatin1String(script), result.error().message),
                        platform::LogLevel::Debug);
      continue;
    }
    // Another status, 204 or 404 for instance, or an empty 200 moves on to the next script without
    // a log line.
    if (result.value().status == 200 && !result.value().body.isEmpty()) {
      co_return decodeJson(xtream_http::bodyText(result.value()));
    }
  }
  co_return std::nullopt;
}

// Looks in the memory cache first, then checks the id, then goes to the network. Only an object
// reply is cached, so a failure or an array costs a new request on the next call. Exceptions are
// logged and become nullopt.
Task<std::optional<OJson>> XtreamClient::getSeriesInfo(QString baseUrl, QString username, QString password,
                                                       QString seriesId) {
  const QString key = QStringLiteral("series_info_") + seriesId + QLatin1Char('_') + baseUrl;
  CacheService& cache = CacheService::instance();
  if (auto hit = cache.getMemory<OJson>(key)) co_return hit;
  if (!xtream_url::isDigits(seriesId)) co_return std::nullopt;
  try {
    Task<std::optional<OJson>> call = apiCallWithFallback(baseUrl, username, password, QStringLiteral("get_series_info"),
                                                          {{QStringLiteral("series_id"), seriesId}});
    std::optional<OJson> reply = co_await call;
    if (reply && reply->is_object()) {
      cache.setMemory<OJson>(key, *reply, 1800s);
      co_return reply;
    }
  } catch (const std::exception& e) {
    platform::logLine("Xtream", QStringLiteral("getSeriesInfo error: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Debug);
  }
  co_return std::nullopt;
}

// Follows the same steps as getSeriesInfo with a stricter test of the reply and no log line on an
// exception.
Task<std::optional<OJson>> XtreamClient::getVodDetails(QString baseUrl, QString username, QString password,
                                                       QString vodId) {
  const QString key = QStringLiteral("vod_info_") + vodId + QLatin1Char('_') + baseUrl;
  CacheService& cache = CacheService::instance();
  if (auto hit = cache.getMemory<OJson>(key)) co_return hit;
  if (!xtream_url::isDigits(vodId)) co_return std::nullopt;
  try {
    Task<std::optional<OJson>> call = apiCallWithFallback(baseUrl, username, password, QStringLiteral("get_vod_info"),
                                                          {{QStringLiteral("vod_id"), vodId}});
    std::optional<OJson> reply = co_await call;
    // An object with neither key, such as {}, counts as no details and is not cached, so the next
    // call asks again.
    if (reply && reply->is_object() && (reply->contains("info") || reply->contains("movie_data"))) {
      cache.setMemory<OJson>(key, *reply, 1800s);
      co_return reply;
    }
  } catch (...) {
  }
  co_return std::nullopt;
}

// Hands out a reference to one process-wide function, so assigning to it changes the pause for
// later retries. bounded(201) yields 0 to 200, which makes the default pause 300 to 500 ms.
std::function<int()>& XtreamClient::listingRetryDelay() {
  static std::function<int()> delay = [] { return 300 + int(QRandomGenerator::global()->bounded(201)); };
  return delay;
}

namespace {

// One try of the listing request: the programmes, or a Retryable, or a final CatchupException.
Task<QList<CatchupProgramme>> listingTry(QString url, CancelToken cancel, int archiveDays, qint64 nowSec,
                                         std::function<void(qint64)> onParsed, platform::TransferBudget budget) {
  namespace xd = xtream_details;
  platform::HttpRequest request = xtream_http::get(url, budget);
  request.connectTimeoutMs = 10000;
  request.receiveTimeoutMs = 15000;
  request.sendTimeoutMs = 8000;
  // More bytes than three per character of the text limit cannot be within it.
  request.maxBodyBytes = 3 * xd::kMaxListingChars;
  Task<HttpResult> send = HttpClient::send(std::move(request), cancel);
  const HttpResult result = co_await send;
  if (!result.ok()) {
    const HttpError& e = result.error();
    // A cancelled request is final: as a Retryable it could lead to a second request nobody waits
    // for.
    if (e.kind == HttpError::Kind::Cancelled) throw CatchupException(CatchupErrorKind::network);
    if (e.kind == HttpError::Kind::TooLarge) throw CatchupException(CatchupErrorKind::badBody);
    if (e.kind == HttpError::Kind::Timeout) throw xd::Retryable{CatchupErrorKind::timeout};
    throw xd::Retryable{CatchupErrorKind::network};
  }
  // A missing status becomes -1, which falls through to the final server error below.
  const int status = result.value().status > 0 ? result.value().status : -1;
  if (status == 401 || status == 403) throw CatchupException(CatchupErrorKind::auth);
  // Too many requests and 5xx may pass, so they are worth a second try; a 404 or an unfollowed 302
  // reaches the next line and is final.
  if (status == 429 || (status >= 500 && status <= 599)) throw xd::Retryable{CatchupErrorKind::server};
  if (status < 200 || status > 299) throw CatchupException(CatchupErrorKind::server);

  CatchupParseRequest parse;
  parse.body = xtream_http::bodyText(result.value());
  parse.nowSec = nowSec;
  parse.archiveDays = archiveDays;
  // The byte cap alone does not keep the text limit: 5,000,000 bytes of ASCII download fine but
  // are 5,000,000 characters, so the decoded length is tested too.
  if (parse.body.size() > xd::kMaxListingChars) throw CatchupException(CatchupErrorKind::badBody);

  const qint64 started = platform::Clock::monotonicMs();
  std::optional<QList<CatchupProgramme>> programmes;
  try {
    if (parse.body.size() > xd::kWorkerListingChars) {
      Task<std::optional<QList<CatchupProgramme>>> decode =
          platform::runInWorker(&catchup_listing::decodeAndParseListings, std::move(parse));
      programmes = co_await decode;
    } else {
      programmes = catchup_listing::decodeAndParseListings(parse);
    }
  } catch (...) {
    // A parser that throws is treated like one that returns nothing: both end as badBody, which is
    // not retried.
    programmes.reset();
  }
  if (!programmes) throw CatchupException(CatchupErrorKind::badBody);
  // Called only after a successful parse, with the elapsed milliseconds including any wait for the
  // worker. An exception from it is dropped, so it cannot spoil a good listing.
  if (onParsed) {
    try {
      onParsed(platform::Clock::monotonicMs() - started);
    } catch (...) {
    }
  }
  co_return *programmes;
}

}  // namespace

// Makes at most two tries through listingTry, and lets failures out only as CatchupException. An
// id that is not all digits is refused as badBody before any request.
Task<QList<CatchupProgramme>> XtreamClient::fetchChannelListings(QString streamId, CancelToken cancel, int archiveDays,
                                                                 qint64 nowSec, std::function<void(qint64)> onParsed) {
  namespace xd = xtream_details;
  if (!xtream_url::isDigits(streamId)) throw CatchupException(CatchupErrorKind::badBody);
  const QString url = actionUrl(QStringLiteral("get_simple_data_table"), {{QStringLiteral("stream_id"), streamId}});
  for (int attempt = 1;; ++attempt) {
    // Carried out of the handler because C++ does not allow co_await inside a catch block, and the
    // pause before the retry needs one.
    std::optional<CatchupErrorKind> retryKind;
    try {
      Task<QList<CatchupProgramme>> task = listingTry(url, cancel, archiveDays, nowSec, onParsed, _budgets.reply);
      QList<CatchupProgramme> programmes = co_await task;
      co_return programmes;
    } catch (const xd::Retryable& r) {
      retryKind = r.kind;
    } catch (const CatchupException&) {
      // Keeps the kind listingTry chose; without this handler the catch-all below would turn auth
      // or badBody into network.
      throw;
    } catch (...) {
      throw CatchupException(CatchupErrorKind::network);
    }
    // The latest failure decides the kind: a timeout followed by a 503 is reported as server. A
    // cancel seen here skips the pause and reports the failure just met.
    if (attempt >= 2 || cancel.isCancelled()) throw CatchupException(*retryKind);
    Task<void> pause = platform::sleepMs(listingRetryDelay()());
    co_await pause;
    // The sleep is not given the token, so a cancel during the pause is noticed once it ends,
    // before another request is sent.
    if (cancel.isCancelled()) throw CatchupException(CatchupErrorKind::network);
  }
}

// Transport errors, statuses outside 2xx, empty or oversized bodies, bad JSON and exceptions all
// come back as nullopt, so callers need no handler around the await.
Task<std::optional<ServerClock>> XtreamClient::fetchServerClock() {
  namespace xd = xtream_details;
  try {
    platform::HttpRequest request = xtream_http::get(actionUrl(QStringLiteral("get_account_info")), _budgets.reply);
    request.connectTimeoutMs = 8000;
    request.receiveTimeoutMs = 8000;
    request.sendTimeoutMs = 8000;
    request.totalTimeoutMs = 8000;
    request.maxBodyBytes = 3 * xd::kMaxClockChars;
    Task<HttpResult> send = HttpClient::send(std::move(request));
    const HttpResult result = co_await send;
    if (!result.ok()) co_return std::nullopt;
    if (result.value().status < 200 || result.value().status > 299) co_return std::nullopt;
    const QString body = xtream_http::bodyText(result.value());
    // The decoded text serves only for this length test; the JSON is parsed from the raw bytes
    // below.
    if (body.isEmpty() || body.size() > xd::kMaxClockChars) co_return std::nullopt;
    const auto json = platform::parseJson(result.value().body);
    if (!json) co_return std::nullopt;
    co_return catchup_listing::parseServerClock(*json);
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace ombrix
