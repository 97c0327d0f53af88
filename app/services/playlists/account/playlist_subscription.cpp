/*
 * Asks a provider's player API about a playlist account and turns the JSON answer into expiry,
 * connection and ban facts. Separate login fields, a playlist URL or the auth status are first
 * reduced to one server form and a cache key. A check is then answered from the cache, from the
 * memory of a recent failure or by a running request, and otherwise starts a new one. That request
 * tries several addresses in turn under one overall deadline, and its outcome updates the cache or
 * the failure memo before waiting callers resume. The coroutines share the state through a
 * shared_ptr, so they do not depend on the service object staying alive.
 */
#include "services/playlists/account/playlist_subscription.h"

#include <QUrl>
#include <QUrlQuery>
#include <list>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"
#include "services/playlists/playlist_service.h"

namespace ombrix {

namespace {

// The account's server as scheme://host[:port]; none when unusable.
std::optional<std::pair<QString, QString>> subServerAndHostPort(const QUrl& url) {
  // Path, query and user info of the URL are dropped. The first part of the result is the request
  // base, the second goes into the cache key.
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  QString host = url.host().toLower();
  if (host.isEmpty()) return std::nullopt;
  // QUrl returns an IPv6 host without brackets. They are put back so that its colons cannot be
  // mixed up with the one before the port.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const int port = url.port(0);
  const QString portPart = port == 0 || port == 80 || port == 443 ? QString() : QStringLiteral(":%1").arg(port);
  return std::make_pair(scheme + QStringLiteral("://") + host + portPart, host + portPart);
}

std::optional<QUrl> subParseServer(const QString& text) {
  QString s = text.trimmed();
  if (s.isEmpty()) return std::nullopt;
  // Without a scheme, "host:8080" could be read as a scheme named host, so http is put in front
  // before parsing.
  if (!s.contains(QLatin1String("://"))) s = QStringLiteral("http://") + s;
  QUrl url(s, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// Both login parts must be non-blank. Host "tv" on port 8080 with user "user1" gives the key
// "tv:8080|user1".
std::optional<SubAccount> subBuild(const QUrl& url, const QString& user, const QString& pass) {
  const QString u = user.trimmed();
  const QString p = pass.trimmed();
  if (u.isEmpty() || p.isEmpty()) return std::nullopt;
  const auto server = subServerAndHostPort(url);
  if (!server) return std::nullopt;
  return SubAccount{server->first, u, p, server->second + QLatin1Char('|') + u};
}

// Accepts a whole number in several JSON forms: 5, 5.0 and " 5 " all give 5. A missing key, null,
// 5.5 or "abc" gives none.
std::optional<qint64> subIntOf(const platform::OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_number_unsigned()) return qint64(it->get<quint64>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d == double(qint64(d))) return qint64(d);
    return std::nullopt;
  }
  if (it->is_string()) {
    bool ok = false;
    const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

// Null counts as absent. A value that is not a string comes back as its JSON text, so the number 2
// becomes "2" and can be parsed like a string.
QString subTextOf(const platform::OJson& obj, const char* key, bool* present) {
  const auto it = obj.find(key);
  *present = it != obj.end() && !it->is_null();
  if (!*present) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(platform::dumpJson(*it));
}

}  // namespace

// ---- account ---------------------------------------------------------------------------------

std::optional<SubAccount> SubAccount::tryCreate(const QString& server, const QString& username, const QString& password) {
  try {
    const std::optional<QUrl> url = subParseServer(server);
    if (!url) return std::nullopt;
    return subBuild(*url, username, password);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SubAccount> SubAccount::fromPlaylistUrl(const QString& text) {
  try {
    const std::optional<QUrl> url = subParseServer(text);
    if (!url) return std::nullopt;
    const QUrlQuery query(*url);
    // Percent escapes are decoded here because subFetchWithFallback encodes the login again;
    // escaped text would be encoded twice.
    return subBuild(*url, query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded),
                    query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SubAccount> SubAccount::fromAuth(const std::optional<AuthStatus>& auth) {
  try {
    if (!auth || !auth->hasPlaylist()) return std::nullopt;
    // Credentials the playlist service can extract come first. Otherwise the login is looked for
    // in the query of the playlist URL.
    if (const auto creds = PlaylistService::xtreamCredsFor(*auth)) {
      return tryCreate(creds->baseUrl, creds->username, creds->password);
    }
    return fromPlaylistUrl(auth->playlistUrl.value_or(QString()));
  } catch (...) {
    return std::nullopt;
  }
}

// ---- answer ----------------------------------------------------------------------------------

QString PlaylistSubscription::formattedExpDate() const {
  // The date is taken as stored, with no time zone conversion, because parse has already chosen
  // the zone. Day 5 of month 3 starts as "05/03/".
  if (!expiresAt) return QStringLiteral("—");
  const QDate d = expiresAt->date();
  return QStringLiteral("%1/%2/%3")
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.year(), 4, 10, QLatin1Char('0'));
}

SubscriptionFacts PlaylistSubscription::facts() const {
  SubscriptionFacts f;
  f.status = status;
  // Without an expiry the field keeps its default, so the dash from formattedExpDate is not passed
  // on.
  if (expiresAt) f.formattedExpDate = formattedExpDate();
  if (activeConnections) f.activeConnections = int(*activeConnections);
  if (maxConnections) f.maxConnections = int(*maxConnections);
  f.secondsLeft = secondsLeft;
  f.isExpired = isExpired;
  f.isBanned = isBanned;
  return f;
}

std::optional<PlaylistSubscription> PlaylistSubscription::parse(const platform::OJson& answer, qint64 deviceNowSec) {
  try {
    if (!answer.is_object()) return std::nullopt;
    // A named object, not a temporary, since user and server may refer to it until the end of the
    // function.
    const platform::OJson empty = platform::OJson::object();
    const auto ui = answer.find("user_info");
    const auto si = answer.find("server_info");
    // A missing section is read as empty, but one of the wrong type makes the whole answer
    // unusable.
    if (ui != answer.end() && !ui->is_object()) return std::nullopt;
    if (si != answer.end() && !si->is_object()) return std::nullopt;
    const platform::OJson& user = ui != answer.end() ? *ui : empty;
    const platform::OJson& server = si != answer.end() ? *si : empty;

    PlaylistSubscription s;
    bool present = false;
    const QString status = subTextOf(user, "status", &present);
    s.status = present ? status : QStringLiteral("Unknown");
    s.isBanned = s.status.toLower() == QLatin1String("banned");
    const bool saysExpired = s.status.toLower() == QLatin1String("expired");

    // The server's time replaces the device's when given, so a wrong device clock does not distort
    // the time left.
    qint64 now = deviceNowSec;
    if (const auto serverNow = subIntOf(server, "timestamp_now")) {
      now = *serverNow;
      s.hasServerClock = true;
    }
    // The server's distance from UTC in seconds, found by reading its wall clock as if it were
    // UTC. If now is 12:00:00 UTC and time_now says 14:00:00 on the same day, the offset is 7200.
    qint64 offset = 0;
    bool timeNowGiven = false;
    const auto tn = server.find("time_now");
    if (tn != server.end() && tn->is_string() && !tn->get<std::string>().empty()) {
      timeNowGiven = true;
      QString text = QString::fromStdString(tn->get<std::string>());
      const int blank = text.indexOf(QLatin1Char(' '));
      // The ISO form wants a T between date and time.
      if (blank >= 0) text[blank] = QLatin1Char('T');
      QDateTime local = QDateTime::fromString(text, Qt::ISODate);
      if (local.isValid()) {
        const QDateTime asUtc(local.date(), local.time(), Qt::UTC);
        offset = asUtc.toSecsSinceEpoch() - now;
        // More than 18 hours is not taken as a zone offset, and the expiry then stays in plain
        // UTC.
        if (std::llabs(offset) > 64800) offset = 0;
      }
    }
    // A missing, unreadable or zero exp_date means no expiry: expiresAt and secondsLeft stay
    // empty.
    const qint64 exp = subIntOf(user, "exp_date").value_or(0);
    if (exp > 0) {
      s.secondsLeft = exp - now;
      // With time_now given, this holds the server's wall time labelled as UTC, so its date is the
      // provider's local one: 23:00 UTC with offset 7200 shows the next day. It is meant for
      // display; secondsLeft is computed from the unshifted values.
      s.expiresAt = timeNowGiven ? QDateTime::fromSecsSinceEpoch(exp + offset, Qt::UTC)
                                 : QDateTime::fromSecsSinceEpoch(exp, Qt::LocalTime);
    }
    // Unreadable text gives none rather than 0, so an unknown count is not shown as a real one.
    auto connections = [&user](const char* key) -> std::optional<qint64> {
      bool has = false;
      const QString text = subTextOf(user, key, &has);
      if (!has) return std::nullopt;
      bool ok = false;
      const qint64 v = text.trimmed().toLongLong(&ok);
      return ok ? std::optional<qint64>(v) : std::nullopt;
    };
    s.activeConnections = connections("active_cons");
    s.maxConnections = connections("max_connections");
    // With now at 1000, an expiry of 999 is expired and 1000 is not yet. The lower bound keeps
    // accounts without an expiry out, and the status text alone is enough.
    s.isExpired = (exp >= 1 && exp < now) || saysExpired;
    return s;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- service ---------------------------------------------------------------------------------

namespace {

struct SubFlight {
  // Not part of the key, so check compares it before joining; a caller with another password gets
  // its own request.
  QString password;
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  SubResult result;
};

}  // namespace

// Times in cache and memo come from clock, and check measures ages with the same clock, so the two
// stay comparable.
struct PlaylistSubscriptionService::State {
  std::function<qint64()> clock;
  int deadlineMs = kDeadlineMs;
  // Most recently used last.
  std::list<std::pair<QString, std::pair<PlaylistSubscription, qint64>>> cache;
  // Newest last.
  std::list<std::pair<QString, qint64>> memo;
  QHash<QString, std::shared_ptr<SubFlight>> inFlight;

  void rememberFailure(const QString& key, qint64 t) {
    // Removing first keeps one entry per key and moves a repeated failure to the newest end, away
    // from eviction.
    memo.remove_if([&key](const auto& e) { return e.first == key; });
    memo.emplace_back(key, t);
    while (memo.size() > size_t(kMemoKeys)) memo.pop_front();
  }
  void remember(const QString& key, const PlaylistSubscription& s, qint64 t) {
    cache.remove_if([&key](const auto& e) { return e.first == key; });
    cache.emplace_back(key, std::make_pair(s, t));
    while (cache.size() > size_t(kCacheKeys)) cache.pop_front();
    // A success wipes the earlier failure, so lastCheckFailed turns false for this key.
    memo.remove_if([&key](const auto& e) { return e.first == key; });
  }
};

namespace {

// Shared between the fetch and the check waiting for it, because the check may give up while the
// fetch is still running.
struct SubFetchSlot {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  std::optional<platform::OJson> body;
  int tries = 0;
  platform::CancelToken cancel;
};

QStringList subBasesOf(const QString& server) {
  QStringList bases{server};
  // An http server may be upgraded to https; an https server is never tried over http.
  if (server.startsWith(QLatin1String("http://"))) bases.append(QStringLiteral("https://") + server.mid(7));
  return bases;
}

platform::Task<void> subFetchWithFallback(SubAccount account, std::shared_ptr<SubFetchSlot> slot) {
  // A real plus is already "%2B" at this point, so writing blanks as "+" stays unambiguous: "a
  // b+c" becomes "a+b%2Bc".
  const QByteArray u = QUrl::toPercentEncoding(account.username).replace("%20", "+");
  const QByteArray p = QUrl::toPercentEncoding(account.password).replace("%20", "+");
  const QStringList scripts{QStringLiteral("/player_api.php"), QStringLiteral("/panel_api.php"), QStringLiteral("/api.php")};
  for (const QString& base : subBasesOf(account.server)) {
    for (const QString& script : scripts) {
      // The deadline in subRunCheck cancels through this token; looking at it before each try
      // stops the remaining addresses from being asked.
      if (slot->cancel.isCancelled()) {
        slot->done->set();
        co_return;
      }
      // Counts requests started: at most 6 for an http server and 3 for an https one.
      ++slot->tries;
      platform::HttpRequest request;
      request.url = base + script + QStringLiteral("?username=") + QString::fromLatin1(u) + QStringLiteral("&password=") +
                    QString::fromLatin1(p);
      request.headers = {{"User-Agent", "okhttp/4.9.0"}, {"Accept", "application/json"}, {"Connection", "keep-alive"}};
      request.connectTimeoutMs = 6000;
      request.sendTimeoutMs = 8000;
      request.receiveTimeoutMs = 12000;
      request.failOnErrorStatus = false;
      request.maxBodyBytes = 4 * 1024 * 1024;
      platform::TransferBudget::document().applyTo(request);
      request.redirectScope = platform::RedirectScope::SameOrigin;
      platform::Task<platform::HttpResult> send = platform::HttpClient::send(request, slot->cancel);
      const platform::HttpResult result = co_await send;
      // An error, another status, an empty body or anything but a non-empty JSON object moves on
      // to the next address instead of ending the check.
      if (!result.ok() || result->status != 200) continue;
      const QByteArray text = result->body.trimmed();
      if (text.isEmpty()) continue;
      std::optional<platform::OJson> doc = platform::parseJson(text);
      if (!doc || !doc->is_object() || doc->empty()) continue;
      slot->body = std::move(doc);
      slot->done->set();
      co_return;
    }
  }
  slot->done->set();
}

platform::Task<void> subRunCheck(std::shared_ptr<PlaylistSubscriptionService::State> state, SubAccount account,
                                 std::shared_ptr<SubFlight> flight) {
  SubResult result;
  try {
    auto slot = std::make_shared<SubFetchSlot>();
    subFetchWithFallback(account, slot);
    AsyncEventPtr fetched = slot->done;
    // One limit for all tries together, since six requests with their own timeouts could take far
    // longer.
    co_await waitAtMost(fetched, state->deadlineMs);
    if (!slot->done->isSet()) slot->cancel.cancel();
    std::optional<PlaylistSubscription> sub;
    if (slot->done->isSet() && slot->body) sub = PlaylistSubscription::parse(*slot->body, platform::Clock::nowMs() / 1000);
    // Read after the fetch, so the freshness period starts with the answer and not with the
    // request.
    const qint64 t = state->clock();
    result.tries = slot->tries;
    if (sub) {
      state->remember(account.key, *sub, t);
      result.subscription = sub;
      result.source = SubSource::network;
    } else {
      state->rememberFailure(account.key, t);
      result.source = SubSource::failed;
    }
  } catch (...) {
    // Falls through to the lines below, so the flight ends and its waiters resume even after an
    // exception.
    result = SubResult{};
  }
  // A check with another password may have replaced this entry, so only the own flight is removed.
  // This happens before the event is set, so a resumed caller cannot join a finished flight.
  if (state->inFlight.value(account.key) == flight) state->inFlight.remove(account.key);
  flight->result = result;
  flight->done->set();
}

platform::Task<SubResult> subAwaitFlight(std::shared_ptr<SubFlight> flight, bool joined) {
  AsyncEventPtr done = flight->done;
  co_await done->wait();
  SubResult out = flight->result;
  // A joined caller gets the same subscription, or none if the check failed, but reports no tries
  // because it sent nothing itself.
  if (joined) {
    out.source = SubSource::joined;
    out.tries = 0;
    out.ageMs = 0;
  }
  co_return out;
}

platform::Task<SubResult> subAnswer(SubResult result) { co_return result; }

}  // namespace

PlaylistSubscriptionService& PlaylistSubscriptionService::instance() {
  static PlaylistSubscriptionService* service = new PlaylistSubscriptionService();
  return *service;
}

PlaylistSubscriptionService::PlaylistSubscriptionService(std::function<qint64()> clock, int deadlineMs)
    : _state(std::make_shared<State>()) {
  _state->clock = clock ? std::move(clock) : [] { return platform::Clock::monotonicMs(); };
  _state->deadlineMs = deadlineMs;
}

PlaylistSubscriptionService::~PlaylistSubscriptionService() = default;

// Running checks are not cancelled and still record their outcome when they end.
void PlaylistSubscriptionService::invalidate() {
  _state->cache.clear();
  _state->memo.clear();
}

// Age does not matter here: a failure older than the backoff still counts until a success,
// invalidate or eviction removes it.
bool PlaylistSubscriptionService::lastCheckFailed(const QString& key) const {
  for (const auto& e : _state->memo) {
    if (e.first == key) return true;
  }
  return false;
}

platform::Task<SubResult> PlaylistSubscriptionService::check(SubAccount account, bool force) {
  try {
    const QString key = account.key;
    const qint64 t = _state->clock();
    if (!force) {
      for (auto it = _state->cache.begin(); it != _state->cache.end(); ++it) {
        if (it->first != key) continue;
        const qint64 age = t - it->second.second;
        // An entry aged 479999 ms is used, one of 480000 ms is not. A negative age, possible with
        // a supplied clock that steps back, counts as stale.
        if (age >= 0 && age < kFreshMs) {
          SubResult r;
          r.subscription = it->second.first;
          r.source = SubSource::cache;
          r.ageMs = age;
          // Moves the entry to the recently used end without changing its time, so frequent use
          // does not prolong its freshness.
          _state->cache.splice(_state->cache.end(), _state->cache, it);
          return subAnswer(r);
        }
        break;
      }
      for (const auto& e : _state->memo) {
        if (e.first != key) continue;
        const qint64 age = t - e.second;
        if (age >= 0 && age < kBackoffMs) {
          SubResult r;
          r.source = SubSource::backoff;
          r.ageMs = age;
          return subAnswer(r);
        }
      }
    }
    if (const auto running = _state->inFlight.value(key); running && running->password == account.password) {
      return subAwaitFlight(running, true);
    }
    auto flight = std::make_shared<SubFlight>();
    flight->password = account.password;
    // Registered before the check starts, so that the check finds its own entry and removes it
    // when it ends.
    _state->inFlight.insert(key, flight);
    subRunCheck(_state, account, flight);
    return subAwaitFlight(flight, false);
  } catch (...) {
    return subAnswer(SubResult{});
  }
}

}  // namespace ombrix
