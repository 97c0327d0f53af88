/*
 * Converts synced rows to and from their JSON wire form. On the way out, PushBatch::toJson asks
 * each row for its object, and the row's token may be packed into its logo URL. On the way in,
 * parsePullBody validates each element through readRow, skips bad ones, then sorts and caps the
 * lists, while an unusable document or server time fails the whole reply. The functions keep no
 * shared mutable state, so parsing can also run in a worker.
 */
#include "services/cloudsync/cloudsync_models.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "platform/worker.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/fav/identity_codec.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::OJson;
namespace lim = cloudsync_limits;

QString syncIso(qint64 utcMs) {
  // The pattern prints no zone, so the "Z" is added by hand; converting in UTC is what makes it
  // true. 0 gives "1970-01-01T00:00:00.000Z".
  return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         u'Z';
}

std::optional<qint64> parseSyncTime(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 64) return std::nullopt;
  const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!dt.isValid()) return std::nullopt;
  return dt.toMSecsSinceEpoch();
}

bool isValidStreamUrl(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() < 12 || t.contains(u' ')) return false;
  const QString lower = t.toLower();
  return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
         lower.startsWith(QLatin1String("rtmp://")) || lower.startsWith(QLatin1String("rtsp://"));
}

bool isSyncableUrl(const QString& text) {
  const QString t = text.trimmed();
  return !t.isEmpty() && t.size() <= lim::kMaxUrl && isValidStreamUrl(t);
}

std::optional<QString> syncLogoOf(const std::optional<QString>& logo) {
  // The length is measured before trimming, so surrounding blanks count towards the limit here,
  // unlike in isSyncableUrl.
  if (!logo || logo->size() > lim::kMaxUrl) return std::nullopt;
  const QString t = logo->trimmed();
  const QString lower = t.toLower();
  if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))) return std::nullopt;
  return t;
}

bool isSyncKind(const QString& kind) {
  return kind == QLatin1String("live") || kind == QLatin1String("movie") || kind == QLatin1String("series") ||
         kind == QLatin1String("radio");
}

namespace {

OJson logoWire(const std::optional<QString>& logo, const std::optional<QString>& token, bool carrier, int maxWire) {
  const std::optional<QString> out = carrier ? IdentityCodec::attach(logo, token, maxWire) : logo;
  // A missing logo is written as an explicit JSON null, so the member is present in each row.
  return out ? OJson(out->toStdString()) : OJson(nullptr);
}

bool rowCarries(const std::optional<QString>& logo, const std::optional<QString>& token, int cap) {
  if (!token) return false;
  // Attaches on trial and compares: an unchanged logo means the token would not travel within cap.
  return IdentityCodec::attach(logo, token, cap) != logo;
}

int carrierLength(const std::optional<QString>& logo, const std::optional<QString>& token, int cap) {
  if (!rowCarries(logo, token, cap)) return 0;
  const auto wire = IdentityCodec::attach(logo, token, cap);
  return wire ? int(wire->size()) : 0;
}

// The pointer refers into obj, so it must not outlive it; null means the key is absent.
const OJson* member(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<QString> textMember(const OJson& obj, const char* key) {
  const OJson* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get<std::string>());
}

// A missing or unreadable time becomes 0, which sorts the row as the oldest one.
qint64 timeMember(const OJson& obj, const char* key) {
  const auto t = textMember(obj, key);
  if (!t) return 0;
  return parseSyncTime(*t).value_or(0);
}

qint64 msMember(const OJson& obj, const char* key) {
  const OJson* v = member(obj, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  const double whole = std::trunc(d);
  // Values out of range become 0 and are not clamped, so a position above 48 hours restarts at 0.
  // The check comes before the cast because converting an out-of-range double to an integer is
  // undefined. 1500.9 gives 1500.
  if (whole < 0 || whole > double(lim::kMaxPositionMs)) return 0;
  return qint64(whole);
}

// The common part of a pulled favourite or history row.
struct PulledRow {
  QString url;
  QString kind;
  QString name;
  std::optional<QString> logo;
  std::optional<QString> token;
};

// Reads what favourites and history share. Only a missing or unusable URL rejects the row; a bad
// logo, kind or name is replaced or dropped.
std::optional<PulledRow> readRow(const OJson& el) {
  if (!el.is_object()) return std::nullopt;
  const auto url = textMember(el, "stream_url");
  if (!url || url->size() > lim::kMaxUrl || !isValidStreamUrl(*url)) return std::nullopt;
  PulledRow row;
  row.url = url->trimmed();
  if (const auto logo = textMember(el, "logo_url")) {
    const auto [base, token] = IdentityCodec::split(*logo);
    row.logo = syncLogoOf(base);
    // A token is taken from the logo text only if the logo left after the split is valid or there
    // is none; a rejected logo takes its token with it.
    if (row.logo || !base) row.token = token;
  }
  // "meta" is the second source, used only when the logo gave no token.
  if (!row.token) {
    const auto meta = textMember(el, "meta");
    if (meta && IdentityCodec::isToken(*meta)) row.token = meta;
  }
  const auto kind = textMember(el, "kind");
  // An unknown kind is inferred from the URL. Inference never answers "radio", so a radio row is
  // recognised only by its own kind.
  row.kind = kind && isSyncKind(*kind) ? *kind : SyncKey::inferKind(row.url);
  row.name = syncNameOf(member(el, "name"), row.url);
  return row;
}

QString idTail(const QString& url) {
  static const QRegularExpression re(QStringLiteral("/([^/.?#]+)(?:\\.[A-Za-z0-9]+)?(?:[?#].*)?$"));
  const auto m = re.match(url);
  return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

OJson SyncFavorite::toWire(bool carrier, int maxWire) const {
  OJson o = OJson::object();
  o["stream_url"] = streamUrl.toStdString();
  o["kind"] = kind.toStdString();
  o["name"] = name.toStdString();
  o["logo_url"] = logoWire(logoUrl, token, carrier, maxWire);
  o["added_at"] = syncIso(addedAtMs).toStdString();
  return o;
}

bool SyncFavorite::carries(int cap) const { return rowCarries(logoUrl, token, cap); }

OJson SyncHistory::toWire(bool carrier, int maxWire) const {
  OJson o = OJson::object();
  o["stream_url"] = streamUrl.toStdString();
  o["kind"] = kind.toStdString();
  o["name"] = name.toStdString();
  o["logo_url"] = logoWire(logoUrl, token, carrier, maxWire);
  o["position_ms"] = positionMs;
  o["duration_ms"] = durationMs;
  o["watched_at"] = syncIso(watchedAtMs).toStdString();
  return o;
}

bool SyncHistory::carries(int cap) const { return rowCarries(logoUrl, token, cap); }

OJson PushBatch::toJson(bool carrier, int maxWire) const {
  OJson o = OJson::object();
  auto texts = [](const QStringList& list) {
    OJson a = OJson::array();
    for (const QString& s : list) a.push_back(s.toStdString());
    return a;
  };
  if (!favoritesUpsert.isEmpty()) {
    OJson a = OJson::array();
    for (const auto& f : favoritesUpsert) a.push_back(f.toWire(carrier, maxWire));
    o["favorites_upsert"] = std::move(a);
  }
  if (!favoritesDelete.isEmpty()) o["favorites_delete"] = texts(favoritesDelete);
  if (!historyUpsert.isEmpty()) {
    OJson a = OJson::array();
    for (const auto& h : historyUpsert) a.push_back(h.toWire(carrier, maxWire));
    o["history_upsert"] = std::move(a);
  }
  if (!historyDelete.isEmpty()) o["history_delete"] = texts(historyDelete);
  return o;
}

bool PushBatch::carries(int cap) const {
  return std::any_of(favoritesUpsert.cbegin(), favoritesUpsert.cend(), [cap](const auto& f) { return f.carries(cap); }) ||
         std::any_of(historyUpsert.cbegin(), historyUpsert.cend(), [cap](const auto& h) { return h.carries(cap); });
}

int PushBatch::longestCarrierWire(int cap) const {
  int longest = 0;
  for (const auto& f : favoritesUpsert) longest = std::max(longest, carrierLength(f.logoUrl, f.token, cap));
  for (const auto& h : historyUpsert) longest = std::max(longest, carrierLength(h.logoUrl, h.token, cap));
  return longest;
}

QString syncNameOf(const OJson* value, const QString& streamUrl) {
  if (value && value->is_string()) {
    // Cleaning comes before the cut to 200 characters, and a name that cleans to nothing falls
    // through to the URL's id tail, for example "#42".
    const QString name = TextSanitizer::clean(QString::fromStdString(value->get<std::string>())).left(lim::kMaxName);
    if (!name.isEmpty()) return name;
  }
  const QString tail = idTail(streamUrl);
  return tail.isEmpty() ? QStringLiteral("?") : u'#' + tail;
}

bool syncNameIsFallback(const QString& name, const QString& streamUrl) {
  if (name == QLatin1String("?")) return true;
  if (!name.startsWith(u'#')) return false;
  // Rebuilds the placeholder and compares, so this must stay in step with syncNameOf. A real title
  // "#42" on a URL whose tail is 42 also counts as a placeholder.
  const QString tail = idTail(streamUrl);
  return !tail.isEmpty() && name == u'#' + tail;
}

QList<SyncDevice> parseDevices(const OJson& value) {
  QList<SyncDevice> out;
  if (!value.is_array()) return out;
  for (const OJson& el : value) {
    try {
      if (!el.is_object()) continue;
      const auto id = textMember(el, "id");
      // The id is the one required member; the others stay empty or none when they are missing.
      if (!id || id->isEmpty()) continue;
      SyncDevice d;
      d.id = *id;
      d.mac = textMember(el, "mac").value_or(QString());
      if (const auto name = textMember(el, "device_name")) d.name = TextSanitizer::clean(*name).left(lim::kMaxDeviceName);
      if (const auto platform = textMember(el, "platform")) d.platform = platform->toLower();
      if (const auto seen = textMember(el, "last_seen_at")) d.lastSeenAtMs = parseSyncTime(*seen);
      out << d;
    } catch (...) {
      // a bad element is skipped
    }
  }
  return out;
}

PullResult parsePullBody(const QByteArray& text) {
  try {
    const auto doc = platform::parseJson(text);
    if (!doc || !doc->is_object()) return PullResult::parseFailed();
    PullResult r;
    if (const OJson* favs = member(*doc, "favorites"); favs && favs->is_array()) {
      for (const OJson& el : *favs) {
        try {
          const auto row = readRow(el);
          if (!row) continue;
          // The initialiser is positional and must follow the member order of SyncFavorite.
          SyncFavorite f{row->url, row->kind, row->name, row->logo, timeMember(el, "added_at"), row->token};
          // Counted before the list is capped, and tokens from "meta" count too, so the number can
          // exceed the tokens left in the lists.
          if (f.token) ++r.carrierCount;
          r.favorites << std::move(f);
        } catch (...) {
        }
      }
    }
    // The sort is stable, so rows with equal times keep the order of the reply.
    std::stable_sort(r.favorites.begin(), r.favorites.end(),
                     [](const SyncFavorite& a, const SyncFavorite& b) { return a.addedAtMs < b.addedAtMs; });
    // With the oldest first, the surplus is cut from the front: of 5003 rows the first 3 go and
    // the newest 5000 stay.
    if (r.favorites.size() > lim::kMaxPulledFavorites)
      r.favorites = r.favorites.mid(r.favorites.size() - lim::kMaxPulledFavorites);

    if (const OJson* hist = member(*doc, "watch_history"); hist && hist->is_array()) {
      for (const OJson& el : *hist) {
        try {
          const auto row = readRow(el);
          // Live and radio rows are dropped before sorting, so they take no place under the
          // history cap.
          if (!row || row->kind == QLatin1String("live") || row->kind == QLatin1String("radio")) continue;
          // Position, duration and watch time are all qint64, so swapping them in this positional
          // list would still compile.
          SyncHistory h{row->url,  row->kind, row->name, row->logo, msMember(el, "position_ms"), msMember(el, "duration_ms"),
                        timeMember(el, "watched_at"), row->token};
          if (h.token) ++r.carrierCount;
          r.history << std::move(h);
        } catch (...) {
        }
      }
    }
    std::stable_sort(r.history.begin(), r.history.end(),
                     [](const SyncHistory& a, const SyncHistory& b) { return a.watchedAtMs > b.watchedAtMs; });
    // History runs newest first, so here the tail is cut, and the flag tells the caller that older
    // rows are absent.
    if (r.history.size() > lim::kMaxPulledHistory) {
      r.history = r.history.mid(0, lim::kMaxPulledHistory);
      r.historyTruncated = true;
    }

    const auto server = textMember(*doc, "server_time");
    const auto serverMs = server ? parseSyncTime(*server) : std::nullopt;
    // Without a readable server time the rows already parsed are discarded as well.
    if (!serverMs) return PullResult::parseFailed();
    r.serverTimeMs = *serverMs;
    if (const OJson* devices = member(*doc, "devices")) r.devices = parseDevices(*devices);
    // Set last, so a result that left earlier or through an exception has ok false.
    r.ok = true;
    return r;
  } catch (...) {
    return PullResult::parseFailed();
  }
}

platform::Task<PullResult> defaultPullParser(QByteArray text) {
  // The limit is in bytes, and a body of exactly 65,536 is still parsed inline. A longer one is
  // moved into the worker call, so text must not be used after it.
  if (text.size() > lim::kWorkerParseAbove) {
    PullResult r = co_await platform::runInWorker([](QByteArray& body) { return parsePullBody(body); }, std::move(text));
    co_return r;
  }
  co_return parsePullBody(text);
}

}  // namespace ombrix
