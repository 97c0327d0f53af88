/*
 * Fetches account data, category lists and stream lists from an Xtream server and turns them into
 * channels, either for one section or for a whole playlist. A load first runs the account check
 * and the category requests side by side, waits for all of them, rethrows the earliest failure and
 * only then builds sections. Category lists come from memory, then disk, then the network, and a
 * cached answer starts a detached refresh for later calls. The load coroutines use the client
 * through a raw pointer, so it must outlive them; the refresh works on copies and shared state.
 */
#include "services/xtream/xtream_client.h"

#include <QSet>

#include <chrono>

#include "platform/log.h"
#include "services/backend/cache_service.h"
#include "services/catalog/load_failure.h"
#include "platform/worker.h"
#include "services/xtream/xtream_http.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::CancelToken;
using platform::HttpClient;
using platform::HttpResult;
using platform::OJson;
using platform::Task;
using namespace std::chrono_literals;

// The text is redacted before the base class stores it, so what() can only return the redacted
// form.
XtreamError::XtreamError(const QString& message) : std::runtime_error(platform::redact(message).toStdString()) {}

// ---- wire basics ----

namespace xtream_http {

platform::HttpRequest get(const QString& url, const platform::TransferBudget& budget) {
  platform::HttpRequest r;
  r.method = platform::HttpMethod::Get;
  r.url = url;
  r.headers = {{"User-Agent", "okhttp/4.9.0"}, {"Accept", "application/json, */*"}};
  r.acceptEncoding = "gzip";
  r.connectTimeoutMs = kConnectMs;
  r.sendTimeoutMs = kSendMs;
  r.receiveTimeoutMs = kReceiveMs;
  // Error statuses arrive as normal responses. Each caller therefore has to check the status
  // itself before it uses the body.
  r.failOnErrorStatus = false;
  r.maxBodyBytes = kSmallReplyCap;
  // Applied after the defaults above, so that the limits of the budget can override them.
  budget.applyTo(r);
  return r;
}

QString bodyText(const platform::HttpResponse& response) { return QString::fromUtf8(response.body); }

void throwHttp(const platform::HttpError& error) { throw platform::HttpRequestError(error); }

}  // namespace xtream_http

namespace {

const QString kLive = QStringLiteral("live");

// A listener that throws must not abort the load, so its exception ends here.
void emitXtreamStage(const XtreamStageFn& onStage, const QString& stage) {
  if (!onStage) return;
  try {
    onStage(stage);
  } catch (...) {
  }
}

// Once the task has ended, either value or error is set. failedAt stays 0 on success, which is how
// the failure picker tells the two apart.
template <class T>
struct XtOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  int failedAt = 0;  // order in which the failures happened (1 = first)
};

// Runs a task to its end and keeps its value or failure, so parallel tasks can all be awaited
// and the first failure picked afterwards.
template <class T>
Task<void> captureXtOutcome(Task<T> task, std::shared_ptr<XtOutcome<T>> out, std::shared_ptr<int> failures) {
  try {
    T value = co_await task;
    out->value.emplace(std::move(value));
  } catch (...) {
    out->error = std::current_exception();
    // The counter is shared by all tasks of one load and is a plain int, so those tasks have to
    // finish on the same thread.
    out->failedAt = ++*failures;
  }
}

// Picks by time of failure, not by argument order: if the account check failed second (2) and the
// categories first (1), the categories error is thrown. Returning normally means that every task
// succeeded and its value may be dereferenced.
void rethrowFirstXtFailure(std::initializer_list<std::pair<int, std::exception_ptr>> failures) {
  std::exception_ptr first;
  int at = 0;
  for (const auto& [order, error] : failures) {
    if (error && (at == 0 || order < at)) {
      first = error;
      at = order;
    }
  }
  if (first) std::rethrow_exception(first);
}

// The "categories" stage is reported only after the account check has passed, though the category
// request may already be running or done by then. Parameters are taken by value because the
// coroutine outlives the call expression.
Task<OJson> accountCheckThenStage(XtreamClient* client, bool withRetry, XtreamStageFn onStage, CancelToken cancel) {
  OJson info;
  if (withRetry) {
    Task<OJson> task = CatalogLoadRetry::run<OJson>([client, cancel] { return client->getAccountInfo(cancel); });
    info = co_await task;
  } else {
    Task<OJson> task = client->getAccountInfo(cancel);
    info = co_await task;
  }
  emitXtreamStage(onStage, QStringLiteral("categories"));
  co_return info;
}

Task<OJson> categoriesMaybeRetried(XtreamClient* client, QString action, bool strict, bool withRetry,
                                   CancelToken cancel) {
  if (withRetry) {
    // A retry calls the lambda again, so it captures copies that stay intact after the first
    // attempt.
    Task<OJson> task = CatalogLoadRetry::run<OJson>(
        [client, action, strict, cancel] { return client->fetchActionCachedJson(action, strict, cancel); });
    OJson decoded = co_await task;
    co_return decoded;
  }
  Task<OJson> task = client->fetchActionCachedJson(action, strict, cancel);
  OJson decoded = co_await task;
  co_return decoded;
}

XtreamPrelude preludeFrom(OJson accountInfo, const OJson& categories) {
  XtreamPrelude p;
  p.accountInfo = std::move(accountInfo);
  XtreamClient::parseCategories(categories, p.categoriesById, p.orderedCategoryIds);
  return p;
}

// Group titles of items, "Uncategorized" for none, in first-appearance order.
QString groupOfXtItem(const Channel& c) {
  const QString g = c.groupTitle().value_or(QString()).trimmed();
  return g.isEmpty() ? QStringLiteral("Uncategorized") : g;
}

// Sorts the items into groups by title in one pass, then walks the categories in server order and
// attaches the matching group. Walking the hash itself would lose that order.
OJson structuredCategories(const XtreamPrelude& prelude, const ChannelList& items) {
  QHash<QString, OJson> groups;
  for (const Channel& c : items) {
    OJson& list = groups[groupOfXtItem(c)];
    if (list.is_null()) list = OJson::array();
    list.push_back(OJson{{"id", c.id().toStdString()}, {"name", c.name().toStdString()}});
  }
  OJson out = OJson::array();
  for (const QString& id : prelude.orderedCategoryIds) {
    const auto name = prelude.categoriesById.constFind(id);
    const QString title = name != prelude.categoriesById.constEnd() ? *name : QStringLiteral("Uncategorized");
    // Groups are looked up by the cleaned title, while the entry written below keeps the title as
    // the server sent it.
    const auto group = groups.constFind(TextSanitizer::clean(title));
    OJson entry = OJson::object();
    entry["category_id"] = id.toStdString();
    entry["category_name"] = title.toStdString();
    // A category without items stays in the result with an empty array.
    entry["items"] = group != groups.constEnd() ? *group : OJson::array();
    out.push_back(std::move(entry));
  }
  const auto uncategorized = groups.constFind(QStringLiteral("Uncategorized"));
  // Items without a group title form one extra entry at the end, which is left out when there are
  // none.
  if (uncategorized != groups.constEnd()) {
    out.push_back(OJson{{"category_id", "uncategorized"}, {"category_name", "Uncategorized"}, {"items", *uncategorized}});
  }
  return out;
}

// Holds everything by value, so the worker needs neither the client nor the locals of the
// coroutine that started it.
struct XtAssembleArgs {
  ChannelList live, movies, series;
  XtreamPrelude vodPrelude, seriesPrelude;
  OJson metadata;
};

PlaylistData assembleXtreamPlaylist(XtAssembleArgs& a) {
  PlaylistData data;
  data.name = QStringLiteral("Xtream");
  data.liveTv = a.live;
  data.movies = a.movies;
  data.series = a.series;
  for (const ChannelList* list : {&a.live, &a.movies, &a.series}) {
    for (const Channel& c : *list) data.categories.append(groupOfXtItem(c), c);
  }
  // Moves the metadata out of the arguments, so one set of arguments serves a single call.
  data.metadata = std::move(a.metadata);
  data.metadata["recategorized"] = true;
  data.metadata["vodCategories"] = structuredCategories(a.vodPrelude, a.movies);
  data.metadata["seriesCategories"] = structuredCategories(a.seriesPrelude, a.series);
  return data;
}

}  // namespace

// ---- the client ----

struct XtreamClient::Shared {
  // The detached refresh owns a shared_ptr to this set, so it can still clear its key after the
  // client is gone.
  QSet<QString> running;  // cache keys whose background refresh runs
};

XtreamClient::XtreamClient(QString baseUrl, QString username, QString password)
    : _baseUrl(std::move(baseUrl)),
      _username(std::move(username)),
      _password(std::move(password)),
      _shared(std::make_shared<Shared>()) {}

XtreamClient::~XtreamClient() = default;

QString XtreamClient::actionUrl(const QString& action, const xtream_url::QueryParams& extra) const {
  return xtream_url::actionUrl(base(), _username, _password, action, extra);
}

// Does not report bad input: blank text gives {}, and text that isn't JSON, such as "<html>",
// gives {"raw":"<html>"}. Callers must look for the fields they need instead of relying on a
// failure.
OJson XtreamClient::decodeJson(const QString& body) {
  const QString text = body.trimmed();
  if (text.isEmpty()) return OJson::object();
  if (auto value = platform::parseJson(text.toUtf8())) return std::move(*value);
  OJson raw = OJson::object();
  raw["raw"] = text.toStdString();
  return raw;
}

Task<OJson> XtreamClient::getAccountInfo(CancelToken cancel) {
  const platform::HttpRequest request = xtream_http::get(actionUrl(QStringLiteral("get_account_info")), _budgets.reply);
  Task<HttpResult> send = HttpClient::send(request, cancel);
  const HttpResult result = co_await send;
  if (!result.ok()) xtream_http::throwHttp(result.error());
  // A missing status becomes -1, which passes the status checks below and leaves the decision to
  // the body.
  const int status = result.value().status > 0 ? result.value().status : -1;
  if (status == 401 || status == 403) throw XtreamError(QStringLiteral("Invalid Xtream credentials"));
  // Only 429 and 5xx count as server trouble here. Another status, such as 404, goes on to the
  // body.
  if (status == 429 || status >= 500) throw XtreamError(QStringLiteral("HTTP %1 for get_account_info").arg(status));
  const OJson decoded = decodeJson(xtream_http::bodyText(result.value()));
  // An array or bare value is refused as bad credentials. Non-JSON text gets past this test, since
  // decodeJson wraps it in an object.
  if (!decoded.is_object()) throw XtreamError(QStringLiteral("Invalid Xtream credentials"));
  const auto it = decoded.find("user_info");
  // Without a user_info object the result is an empty object, whose status matches none of the
  // refused ones, so the check passes.
  OJson info = it != decoded.end() && it->is_object() ? *it : OJson::object();
  const QString accountStatus = platform::jsonText(info, "status").toLower();
  if (accountStatus == QLatin1String("banned") || accountStatus == QLatin1String("expired") ||
      accountStatus == QLatin1String("disabled")) {
    throw XtreamError(QStringLiteral("Account expired or banned"));
  }
  co_return info;
}

// Server, user and action together keep accounts apart. The password is not part of the key, so
// entries are still found after it changes. Reading, refreshing and invalidating must all build
// the key here.
QString XtreamClient::cacheKey(const QString& action) const {
  return QStringLiteral("xtream_") + base() + QLatin1Char('_') + _username + QLatin1Char('_') + action +
         QStringLiteral("_{}");
}

namespace {

// The parsed value is thrown away because the cache stores the raw text, which is decoded again on
// each read.
bool isCacheableXtReply(int status, const QString& body) {
  if (!CacheService::isCacheableStatus(status)) return false;
  const QString text = body.trimmed();
  // An HTML page or other non-JSON text never replaces a good list.
  return !text.isEmpty() && platform::parseJson(text.toUtf8()).has_value();
}

}  // namespace

Task<XtreamClient::RawBody> XtreamClient::fetchRawBody(QString action, bool strictStatus, CancelToken cancel) {
  const platform::HttpRequest request = xtream_http::get(actionUrl(action), _budgets.reply);
  Task<HttpResult> send = HttpClient::send(request, cancel);
  const HttpResult result = co_await send;
  if (!result.ok()) xtream_http::throwHttp(result.error());
  const int status = result.value().status > 0 ? result.value().status : -1;
  if (status == 401 || status == 403) throw XtreamError(QStringLiteral("Invalid Xtream credentials"));
  // prelude asks for the strict form, so a 500 fails the section. fetchPlaylist does not, and
  // there the body of such a reply is decoded like any other.
  if (strictStatus && (status == 429 || status >= 500)) {
    throw XtreamError(QStringLiteral("HTTP %1 for category list").arg(status));
  }
  RawBody out;
  out.body = xtream_http::bodyText(result.value());
  // The body is returned either way; the flag only decides whether the caller may store it.
  out.cacheable = isCacheableXtReply(status, out.body);
  co_return out;
}

// Started without being awaited, so it uses no member of the client and takes all it needs by
// value.
Task<void> XtreamClient::refreshInBackground(std::shared_ptr<Shared> shared, QString key, QString url,
                                             platform::TransferBudget budget) {
  // No suspension lies between this test and the insert, so two calls for the same key can't both
  // get through.
  if (shared->running.contains(key)) co_return;
  shared->running.insert(key);
  co_await platform::sleepMs(0);  // a later turn of the event loop
  try {
    const platform::HttpRequest request = xtream_http::get(url, budget);
    // No cancel token is passed: cancelling the load that triggered the refresh does not stop it.
    Task<HttpResult> send = HttpClient::send(request);
    const HttpResult result = co_await send;
    if (result.ok()) {
      const QString body = xtream_http::bodyText(result.value());
      if (isCacheableXtReply(result.value().status, body)) {
        // The cache is touched only after the new body has passed the check, so a failed refresh
        // leaves the old list in use.
        CacheService::instance().setMemory<QString>(key, body, 3600s);
        Task<void> write = CacheService::instance().setDisk(key, body);
        co_await write;
      }
    }
  } catch (...) {
  }
  // Has to be reached after success and failure alike, which is why the block above swallows
  // exceptions. A key left in the set would block later refreshes of that list.
  shared->running.remove(key);
}

Task<OJson> XtreamClient::fetchActionCachedJson(QString action, bool strictStatus, CancelToken cancel) {
  const QString key = cacheKey(action);
  CacheService& cache = CacheService::instance();
  std::optional<QString> text = cache.getMemory<QString>(key);
  // An empty cached text counts as a miss, here and for the disk read below.
  if (text && text->isEmpty()) text.reset();
  if (!text) {
    Task<std::optional<QString>> read = cache.getDisk(key);
    text = co_await read;
    if (text && text->isEmpty()) text.reset();
    // A disk hit is copied to memory for an hour (3600 s), so the next call can skip the disk.
    if (text) cache.setMemory<QString>(key, *text, 3600s);
  }
  if (text) {
    // The cached list is returned without waiting, even if it is old; the refresh only helps later
    // calls. strictStatus and cancel have no effect on this path.
    refreshInBackground(_shared, key, actionUrl(action), _budgets.reply);
    co_return decodeJson(*text);
  }
  Task<RawBody> fetch = fetchRawBody(action, strictStatus, cancel);
  const RawBody raw = co_await fetch;
  // A reply that fails the cache check is still decoded and returned for this one call.
  if (raw.cacheable) {
    cache.setMemory<QString>(key, raw.body, 3600s);
    Task<void> write = cache.setDisk(key, raw.body);
    co_await write;
  }
  co_return decodeJson(raw.body);
}

// Adds to the containers it is given and doesn't clear them, so callers pass empty ones for a
// fresh result.
void XtreamClient::parseCategories(const OJson& decoded, QHash<QString, QString>& categoriesById,
                                   QStringList& orderedIds) {
  for (const OJson* element : extractChannelsFrom(decoded)) {
    if (!element->is_object()) continue;
    QString id = platform::jsonText(*element, "category_id");
    // "id" is used only when "category_id" is absent or null. A blank "category_id" does not fall
    // back, and the row is skipped below. The name follows the same rule.
    if (!element->contains("category_id") || (*element)["category_id"].is_null()) {
      id = platform::jsonText(*element, "id");
    }
    QString name = platform::jsonText(*element, "category_name");
    if (!element->contains("category_name") || (*element)["category_name"].is_null()) {
      name = platform::jsonText(*element, "name");
    }
    id = id.trimmed();
    name = name.trimmed();
    if (id.isEmpty() || name.isEmpty()) continue;
    // A repeated id keeps its first place but takes the last name: (5, News) followed by (5,
    // World) gives the order [5] with the name World.
    if (!categoriesById.contains(id)) orderedIds.append(id);
    categoriesById.insert(id, name);
  }
}

// ---- sections ----

XtreamSectionActions XtreamClient::actionsFor(const QString& section) {
  if (section == QLatin1String("movies")) {
    return {QStringLiteral("get_vod_categories"), QStringLiteral("get_vod_streams"), QStringLiteral("movie")};
  }
  if (section == QLatin1String("series")) {
    return {QStringLiteral("get_series_categories"), QStringLiteral("get_series"), QStringLiteral("series")};
  }
  // Any other section name, not just "live", ends up here and is treated as live.
  return {QStringLiteral("get_live_categories"), QStringLiteral("get_live_streams"), kLive};
}

QString XtreamClient::streamsActionFor(const QString& section) { return actionsFor(section).streamsAction; }

Task<XtreamPrelude> XtreamClient::prelude(XtreamSectionActions actions, bool withRetry, XtreamStageFn onStage,
                                          CancelToken cancel) {
  auto failures = std::make_shared<int>(0);
  auto account = std::make_shared<XtOutcome<OJson>>();
  auto categories = std::make_shared<XtOutcome<OJson>>();
  // Both tasks are created before either is awaited, so the account check and the category list
  // can overlap.
  Task<void> a = captureXtOutcome(accountCheckThenStage(this, withRetry, onStage, cancel), account, failures);
  Task<void> c = captureXtOutcome(categoriesMaybeRetried(this, actions.categoriesAction, true, withRetry, cancel),
                                  categories, failures);
  co_await a;
  // Awaited even if the account check failed, so that no task is left running with a pointer to
  // this client once the error leaves.
  co_await c;
  rethrowFirstXtFailure({{account->failedAt, account->error}, {categories->failedAt, categories->error}});
  co_return preludeFrom(std::move(*account->value), *categories->value);
}

Task<XtreamPrelude> XtreamClient::fetchSectionPrelude(QString section, CancelToken cancel) {
  Task<XtreamPrelude> task = prelude(actionsFor(section), true, {}, cancel);
  XtreamPrelude p = co_await task;
  co_return p;
}

// Expects the user_info object that getAccountInfo returns, not the whole reply. Callers add the
// flags that depend on the kind of load.
OJson XtreamClient::sectionMetadata(const OJson& accountInfo) const {
  OJson m = OJson::object();
  m["source"] = "xtream";
  m["provider"] = base().toStdString();
  m["accountStatus"] = platform::jsonText(accountInfo, "status").toStdString();
  m["expiryDate"] = platform::jsonText(accountInfo, "exp_date").toStdString();
  m["isLightweight"] = false;
  return m;
}

Task<XtreamSectionResult> XtreamClient::fetchSection(QString section, XtreamBytesFn onBytes, XtreamStageFn onStage,
                                                     CancelToken cancel) {
  const XtreamSectionActions actions = actionsFor(section);
  // Listeners get "checking" first and "categories" once the account is accepted; the same
  // callback then goes on to the section build.
  emitXtreamStage(onStage, QStringLiteral("checking"));
  Task<XtreamPrelude> preludeTask = prelude(actions, true, onStage, cancel);
  const XtreamPrelude p = co_await preludeTask;
  Task<ChannelList> build = fetchAndBuildSection(actions, p, {}, onStage, onBytes, cancel);
  XtreamSectionResult result;
  result.channels = co_await build;
  result.metadata = sectionMetadata(p.accountInfo);
  if (actions.kind == kLive) result.metadata["liveOnly"] = true;
  result.metadata["recategorized"] = true;
  co_return result;
}

void XtreamClient::invalidateSectionCache(const QString& section) {
  const XtreamSectionActions actions = actionsFor(section);
  // Both lists are dropped together, so the next load does not pair new streams with old
  // categories.
  CacheService::instance().invalidate(cacheKey(actions.streamsAction));
  CacheService::instance().invalidate(cacheKey(actions.categoriesAction));
}

Task<PlaylistData> XtreamClient::fetchPlaylist(CancelToken cancel) {
  auto failures = std::make_shared<int>(0);
  auto account = std::make_shared<XtOutcome<OJson>>();
  auto liveCats = std::make_shared<XtOutcome<OJson>>();
  auto vodCats = std::make_shared<XtOutcome<OJson>>();
  auto seriesCats = std::make_shared<XtOutcome<OJson>>();
  const XtreamSectionActions liveA = actionsFor(kLive), vodA = actionsFor(QStringLiteral("movies")),
                             seriesA = actionsFor(QStringLiteral("series"));
  Task<void> a = captureXtOutcome(getAccountInfo(cancel), account, failures);
  // These category requests run without the retry wrapper and without the strict status check that
  // a single section load uses.
  Task<void> l = captureXtOutcome(fetchActionCachedJson(liveA.categoriesAction, false, cancel), liveCats, failures);
  Task<void> v = captureXtOutcome(fetchActionCachedJson(vodA.categoriesAction, false, cancel), vodCats, failures);
  Task<void> s = captureXtOutcome(fetchActionCachedJson(seriesA.categoriesAction, false, cancel), seriesCats, failures);
  co_await a;
  co_await l;
  co_await v;
  co_await s;
  // Must come before the values are used: a failed task leaves its value empty, and dereferencing
  // that is undefined.
  rethrowFirstXtFailure({{account->failedAt, account->error},
                         {liveCats->failedAt, liveCats->error},
                         {vodCats->failedAt, vodCats->error},
                         {seriesCats->failedAt, seriesCats->error}});

  const XtreamPrelude livePrelude = preludeFrom(*account->value, *liveCats->value);
  const XtreamPrelude vodPrelude = preludeFrom(*account->value, *vodCats->value);
  const XtreamPrelude seriesPrelude = preludeFrom(*account->value, *seriesCats->value);

  // One preview slot per section. The lambdas refer to this local, which lives in the coroutine
  // frame while each build is awaited.
  QStringList previews(3);
  Task<ChannelList> liveTask = fetchAndBuildSection(
      liveA, livePrelude, [&previews](const QString& p) { previews[0] = p; }, {}, {}, cancel);
  // Each section is awaited before the next one is created, so the three stream lists are not
  // built at the same time.
  const ChannelList live = co_await liveTask;
  Task<ChannelList> vodTask = fetchAndBuildSection(
      vodA, vodPrelude, [&previews](const QString& p) { previews[1] = p; }, {}, {}, cancel);
  const ChannelList movies = co_await vodTask;
  Task<ChannelList> seriesTask = fetchAndBuildSection(
      seriesA, seriesPrelude, [&previews](const QString& p) { previews[2] = p; }, {}, {}, cancel);
  const ChannelList series = co_await seriesTask;

  // A single empty section is normal; only a playlist with nothing in all three counts as a
  // failure.
  if (live.isEmpty() && movies.isEmpty() && series.isEmpty()) {
    // A reply may echo the login ("user_info" of an account answer); it goes into an error text.
    static const QRegularExpression login(QStringLiteral(R"re("(username|password)"\s*:\s*"[^"]*"?)re"));
    QString joined = previews.join(QStringLiteral(" | "));
    // Turns "password":"abc" into "password":"***". The closing quote is optional in the pattern,
    // so a value cut off at the end of a preview is masked too.
    joined.replace(login, QStringLiteral("\"\\1\":\"***\""));
    // The limit covers the three joined previews together and is applied to the masked text.
    joined.truncate(300);
    // The two-argument arg() fills both places in one pass, so a "%2" that happens to be in the
    // server text is not taken for a placeholder.
    throw XtreamError(QStringLiteral("Xtream connected but returned 0 channels. Provider: %1. Response preview: %2")
                          .arg(base(), joined));
  }

  // Grouping a few hundred thousand items is worker work too.
  XtAssembleArgs args{live, movies, series, vodPrelude, seriesPrelude, sectionMetadata(*account->value)};
  // The arguments are moved into the worker call; args must not be read after this line.
  Task<PlaylistData> assemble = platform::runInWorker(&assembleXtreamPlaylist, std::move(args));
  PlaylistData data = co_await assemble;
  co_return data;
}

// ---- stream URLs ----

QString XtreamClient::buildStreamUrl(const QString& base, const QString& username, const QString& password,
                                     const QString& id, const QString& kind, const std::optional<QString>& extension) {
  // An id with anything but digits gives an empty URL, which callers have to treat as "no stream".
  if (!xtream_url::isDigits(id)) return {};
  const QString b = xtream_url::serverBase(base);
  QString segment;
  QString file;
  if (kind == QLatin1String("movie") || kind == QLatin1String("episode") || kind == QLatin1String("series")) {
    // Episodes and series share the "series" path. Movie 42 with extension "mkv" becomes
    // movie/<user>/<password>/42.mkv below the server base.
    segment = kind == QLatin1String("movie") ? QStringLiteral("movie") : QStringLiteral("series");
    // A missing or rejected extension falls back to mp4, so server text reaches the path only
    // after the extension check.
    const QString ext = extension && xtream_url::isSafeExtension(*extension) ? *extension : QStringLiteral("mp4");
    file = id + QLatin1Char('.') + ext;
  } else {
    // Every other kind is built as a live stream: id 42 gives the file 42.ts, and a passed
    // extension is ignored.
    segment = QStringLiteral("live");
    file = id + QStringLiteral(".ts");
  }
  return xtream_url::pathUrl(b, {segment, username, password, file});
}

bool XtreamClient::isValidStreamUrl(const QString& url) {
  qsizetype start = 0, end = url.size();
  while (start < end && url[start].isSpace()) ++start;
  while (end > start && url[end - 1].isSpace()) --end;
  // A view on the trimmed range, so nothing is copied; it is valid only as long as url is.
  const QStringView t = QStringView(url).mid(start, end - start);
  if (t.size() < 12) return false;
  bool scheme = false;
  // The player's engine also opens the TLS forms of RTMP and RTSP, SRT and MMS.
  for (QLatin1String prefix :
       {QLatin1String("http://"), QLatin1String("https://"), QLatin1String("rtmp://"), QLatin1String("rtmps://"),
        QLatin1String("rtsp://"), QLatin1String("rtsps://"), QLatin1String("srt://"), QLatin1String("mms://"),
        QLatin1String("mmsh://")}) {
    if (t.startsWith(prefix, Qt::CaseInsensitive)) {
      scheme = true;
      break;
    }
  }
  return scheme && !t.contains(QLatin1Char(' '));
}

}  // namespace ombrix
