/*
 * Turns a movie's stream URL into details from its provider. VodRef::parse splits the URL into
 * server, login and id, lookup() checks the cache and the recent misses before it asks the
 * provider under a time limit, and VodDetails::fromProviderInfo reads the reply through small
 * helpers that accept text, numbers or lists. Empty details count as a miss, so the cache holds
 * usable answers only. The cache and the miss times belong to the service object and are used
 * without locks, so calls must stay on one thread.
 */
#include "widgets/browser/movie_details.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <memory>

#include "platform/async_event.h"
#include "platform/async_wait.h"
#include "platform/clock.h"
#include "services/xtream/xtream_client.h"

namespace ombrix {

using platform::OJson;

namespace {

bool isHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Percent escapes as UTF-8; a plus stays a plus. A malformed escape or bytes that are not
// UTF-8 keep the raw text.
QString decodeSegment(const QString& raw) {
  // fromPercentEncoding reports no errors, so the escapes are checked beforehand. The length test
  // comes first and keeps the two look-aheads inside the string.
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'%') continue;
    if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) return raw;
    i += 2;
  }
  const QByteArray bytes = QByteArray::fromPercentEncoding(raw.toUtf8());
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder(bytes);
  // An escape such as "%FF" is well formed but is no UTF-8, so the segment stays as written.
  if (decoder.hasError()) return raw;
  return text;
}

// Groups: 1 server, 2 kind, 3 user, 4 password, 5 id. The anchors leave no room for a query, a
// fragment or further path segments.
const QRegularExpression& kindedPattern() {
  static const QRegularExpression re(
      QStringLiteral(R"(^(https?://[^/?#\s]+)/(live|movie|series)/([^/?#]+)/([^/?#]+)/(\d+)(?:\.[A-Za-z0-9]{1,6})?$)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Groups: 1 server, 2 user, 3 password, 4 id. One segment shorter than the form with a kind, so a
// URL fits one of the two at most.
const QRegularExpression& barePattern() {
  static const QRegularExpression re(
      QStringLiteral(R"(^(https?://[^/?#\s]+)/([^/?#]+)/([^/?#]+)/(\d+)(?:\.[A-Za-z0-9]{1,6})?$)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

bool isAsciiDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Gives an empty object when the key is missing or holds another type, so the field readers can
// search the result without checks of their own.
OJson mapOf(const OJson& reply, const char* key) {
  if (!reply.is_object()) return OJson::object();
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_object()) return OJson::object();
  return *it;
}

// The member, or none when missing or null.
const OJson* member(const OJson& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// Text comes back without quotes, and lists or objects as their JSON text.
QString textOf(const OJson& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return {};
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  if (v.is_number_unsigned()) return QString::number(v.get<quint64>());
  if (v.is_number_float()) return QString::number(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(platform::dumpJson(v));
}

// Joins a list, so ["A","B"] reads "A, B", and turns filler such as "N/A" or "-" into an empty
// string, which lets textField() go on to the next key.
QString cleanValue(const OJson* v) {
  if (!v || v->is_null()) return {};
  QString text;
  if (v->is_array()) {
    QStringList parts;
    for (const OJson& item : *v) parts << textOf(item);
    text = parts.join(QStringLiteral(", "));
  } else {
    text = textOf(*v);
  }
  text = text.trimmed();
  const QString lower = text.toLower();
  if (lower == u"n/a" || lower == u"null" || lower == u"none" || lower == u"-") return {};
  return text;
}

std::optional<double> numOf(const OJson* v) {
  if (!v || v->is_null()) return std::nullopt;
  QString text = textOf(*v).trimmed();
  // A decimal comma is accepted: "7,5" reads as 7.5. "1,234.5" would hold two points and gives
  // none.
  text.replace(u',', u'.');
  bool ok = false;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> numOfText(const QString& text) {
  const OJson v = text.toStdString();
  return numOf(&v);
}

QString textField(const OJson& info, const OJson& movieData, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const OJson* v = member(info, key);
    // movie_data is asked when info lacks the key or has null there. A filler value in info moves
    // on to the next key instead.
    if (!v) v = member(movieData, key);
    const QString cleaned = cleanValue(v);
    if (!cleaned.isEmpty()) return cleaned;
  }
  return {};
}

QString yearIn(const QString& text) {
  // The first match is taken, so both "1995-12-15" and "15.12.1995" give "1995".
  static const QRegularExpression re(QStringLiteral("(19|20)\\d{2}"));
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(0) : QString();
}

QString ratingOf(const OJson& info) {
  // Zero and values above the scale count as no rating and fall through to the five-point field,
  // which is doubled: 3.7 gives "7.4".
  if (auto r = numOf(member(info, "rating")); r && *r > 0 && *r <= 10) return QString::number(*r, 'f', 1);
  if (auto f = numOf(member(info, "rating_5based")); f && *f > 0 && *f <= 5) return QString::number(2 * *f, 'f', 1);
  return {};
}

QString runtimeOf(const OJson& info) {
  qint64 secs = 0;
  // Sources in order of trust: whole seconds, a clock text, a number of minutes inside the text,
  // then the separate minute fields.
  if (auto d = numOf(member(info, "duration_secs")); d && *d > 0) {
    secs = qint64(std::llround(*d));
  } else {
    const QString t = cleanValue(member(info, "duration"));
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const auto m = clock.match(t);
    if (m.hasMatch()) {
      const qint64 a = m.captured(1).toLongLong(), b = m.captured(2).toLongLong();
      // Two parts are minutes and seconds, three start with hours: "95:30" is 5730 s, "01:52:30"
      // is 6750 s.
      secs = m.captured(3).isEmpty() ? a * 60 + b : a * 3600 + b * 60 + m.captured(3).toLongLong();
    } else {
      static const QRegularExpression number(QStringLiteral("\\d+(?:[.,]\\d+)?"));
      const auto n = number.match(t);
      // "112 min" gives 112 minutes, 6720 s, shown as "1h 52m".
      std::optional<double> minutes = n.hasMatch() ? numOfText(n.captured(0)) : std::nullopt;
      if (!minutes) minutes = numOf(member(info, "runtime"));
      if (!minutes) minutes = numOf(member(info, "episode_run_time"));
      if (minutes && *minutes > 0) secs = qint64(std::llround(*minutes * 60));
    }
  }
  // Under a minute or over a day is taken as no runtime; this also catches the 0 left when nothing
  // could be read.
  if (secs < 60 || secs > 86400) return {};
  const qint64 h = secs / 3600, m = (secs % 3600) / 60;
  if (h == 0) return QString::number(m) + u'm';
  if (m == 0) return QString::number(h) + u'h';
  return QString::number(h) + QStringLiteral("h ") + QString::number(m) + u'm';
}

// The meeting point of a provider call and the lookup waiting for it. Both hold it through a
// shared_ptr, so it lives until the later of the two lets go.
struct FetchSlot {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  std::optional<OJson> reply;
  bool failed = false;
};

// The arguments are taken by value because the coroutine may still be suspended when the caller's
// variables are gone.
platform::Task<void> runFetch(VodDetailsService::Fetch fetch, VodRef ref, QString server,
                              std::shared_ptr<FetchSlot> slot) {
  try {
    auto call = fetch(server, ref.user, ref.password, ref.streamId);
    slot->reply = co_await call;
  } catch (...) {
    slot->failed = true;
  }
  // Set after success and failure alike; otherwise a failed call would keep lookup() waiting for
  // the whole limit.
  slot->done->set();
}

}  // namespace

std::optional<VodRef> VodRef::parse(const QString& text) {
  try {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const auto kinded = kindedPattern().match(t);
    if (kinded.hasMatch()) {
      // A live or series URL ends here and is not tried against the bare form.
      if (kinded.captured(2).toLower() != u"movie") return std::nullopt;
      return VodRef{kinded.captured(1), decodeSegment(kinded.captured(3)), decodeSegment(kinded.captured(4)),
                    kinded.captured(5)};
    }
    const auto bare = barePattern().match(t);
    if (bare.hasMatch()) {
      // "/movie/u1/77.mp4" lacks a segment for the first pattern and fits the bare one with
      // "movie" as the user, so kind words are refused here.
      const QString kind = bare.captured(2).toLower();
      if (kind == u"live" || kind == u"movie" || kind == u"series") return std::nullopt;
      if (!isAsciiDigits(bare.captured(4))) return std::nullopt;
      return VodRef{bare.captured(1), decodeSegment(bare.captured(2)), decodeSegment(bare.captured(3)),
                    bare.captured(4)};
    }
  } catch (...) {
  }
  return std::nullopt;
}

VodDetails VodDetails::fromProviderInfo(const std::optional<OJson>& reply) {
  if (!reply) return {};
  try {
    const OJson info = mapOf(*reply, "info");
    const OJson movieData = mapOf(*reply, "movie_data");
    VodDetails d;
    d.plot = textField(info, movieData, {"plot", "description"});
    d.genre = textField(info, movieData, {"genre"});
    d.cast = textField(info, movieData, {"cast", "actors"});
    d.director = textField(info, movieData, {"director"});
    // Whatever date format the provider uses, just the year is kept; text without one gives an
    // empty year.
    d.year = yearIn(textField(info, movieData, {"releasedate", "release_date", "releaseDate", "year"}));
    d.rating = ratingOf(info);
    d.runtime = runtimeOf(info);
    return d;
  } catch (...) {
    return {};
  }
}

QString vodYearFromTitle(const QString& title) {
  // The parentheses are required, so a film called "1917" does not get its name as its year.
  static const QRegularExpression re(QStringLiteral("\\(((?:19|20)\\d{2})\\)"));
  const auto m = re.match(title);
  return m.hasMatch() ? m.captured(1) : QString();
}

VodDetailsService& VodDetailsService::instance() {
  static VodDetailsService service;
  return service;
}

VodDetailsService::VodDetailsService()
    : _fetch([](QString server, QString user, QString password, QString id) {
        return XtreamClient::getVodDetails(std::move(server), std::move(user), std::move(password), std::move(id));
      }),
      _clock([] { return platform::Clock::nowMs(); }) {}

void VodDetailsService::clear() {
  // The order list and the cache must be emptied together, as cache entries hold iterators into
  // the list. Dropping the misses lets the next lookup ask at once.
  _order.clear();
  _cache.clear();
  _missedAt.clear();
}

// Puts the key at the end of _order, whether new or known, so the front is the entry unused for
// longest. Each cache entry keeps the iterator of its key, which std::list leaves valid while
// other keys come and go.
void VodDetailsService::remember(const QString& key, const VodDetails& details) {
  const std::string k = key.toStdString();
  if (auto it = _cache.find(k); it != _cache.end()) {
    // The list node goes first, since its iterator is stored in the entry erased next.
    _order.erase(it->second.second);
    _cache.erase(it);
  }
  _order.push_back(k);
  _cache.emplace(k, std::make_pair(details, std::prev(_order.end())));
  while (int(_order.size()) > kMaxEntries) {
    // front() supplies the key, so the cache entry is erased before the node is popped. With 64
    // entries held, a 65th removes one.
    _cache.erase(_order.front());
    _order.pop_front();
  }
}

platform::Task<std::optional<VodDetails>> VodDetailsService::lookup(Channel channel, std::optional<VodCreds> creds) {
  const std::optional<VodRef> ref = VodRef::parse(channel.streamUrl());
  if (!ref) co_return std::nullopt;
  // The key uses the server from the URL, even when the request goes to the configured address
  // below.
  const QString key = ref->server + u'|' + ref->streamId;
  const std::string k = key.toStdString();
  if (auto it = _cache.find(k); it != _cache.end()) {
    // A copy is needed, as remember() erases the entry this would otherwise refer to.
    const VodDetails hit = it->second.first;
    remember(key, hit);
    co_return hit;
  }
  // A miss noted at 10,000 ms answers none until 40,000 ms, when the provider is asked again.
  if (auto miss = _missedAt.find(k); miss != _missedAt.end() && _clock() - miss->second < kMissQuietMs)
    co_return std::nullopt;
  // The account's configured address wins over the one in the URL for the same login.
  QString server = ref->server;
  if (creds && !creds->base.isEmpty() && creds->user == ref->user && creds->password == ref->password)
    server = creds->base;
  auto slot = std::make_shared<FetchSlot>();
  auto fetching = runFetch(_fetch, *ref, server, slot);
  Q_UNUSED(fetching);
  auto waiting = waitAtMost(slot->done, kFetchLimitMs);
  // Other lookups may change the maps during this wait, so no iterator is kept across it and later
  // writes go by key.
  co_await waiting;
  if (!slot->done->isSet() || slot->failed) {
    // The quiet time starts when the failure is known, not when the request began.
    _missedAt[k] = _clock();
    co_return std::nullopt;
  }
  const VodDetails details = VodDetails::fromProviderInfo(slot->reply);
  if (details.isEmpty()) {
    _missedAt[k] = _clock();
    co_return std::nullopt;
  }
  _missedAt.erase(k);
  remember(key, details);
  co_return details;
}

}  // namespace ombrix
