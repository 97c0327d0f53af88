/*
 * Keeps pending favourite and history changes in an ordered map until a push confirms them, and
 * turns them into JSON text and back. A change enters through put, which numbers it and replaces
 * an older one under the same key. The push side copies a bounded part with takeSnapshotOps,
 * shapes it with batchFor and hands the same snapshot to ack afterwards; the queue itself stays
 * untouched in between. Stored text comes back through decode and fromJson, which check each
 * operation and run it through put again.
 */
#include "services/cloudsync/cloudsync_queue.h"

#include "services/cloudsync/cloudsync_key.h"
#include "services/fav/identity_codec.h"

namespace ombrix {

using platform::OJson;
namespace lim = cloudsync_limits;

SyncOp SyncOp::favUpsert(SyncFavorite f) {
  SyncOp op;
  op.type = Type::favUpsert;
  op.fav = std::move(f);
  return op;
}

SyncOp SyncOp::favDelete(QString url, const QStringList& aliases) {
  SyncOp op;
  op.type = Type::favDelete;
  op.url = std::move(url);
  for (const QString& a : aliases)
    if (!op.aliases.contains(a)) op.aliases << a;
  return op;
}

SyncOp SyncOp::histUpsert(SyncHistory h) {
  SyncOp op;
  op.type = Type::histUpsert;
  op.hist = std::move(h);
  return op;
}

SyncOp SyncOp::histDelete(QString url) {
  SyncOp op;
  op.type = Type::histDelete;
  op.url = std::move(url);
  return op;
}

QString SyncOp::streamUrl() const {
  switch (type) {
    case Type::favUpsert: return fav.streamUrl;
    case Type::histUpsert: return hist.streamUrl;
    default: return url;
  }
}

// An upsert and a delete of the same favourite share one key, so the later one replaces the
// earlier. The prefix keeps a favourite and a history row with the same URL apart.
QString SyncOp::key() const { return (isFavorite() ? QStringLiteral("f:") : QStringLiteral("h:")) + streamUrl(); }

OJson SyncOp::toJson() const {
  OJson o = OJson::object();
  switch (type) {
    case Type::favUpsert: {
      o["t"] = "fu";
      const OJson wire = fav.toWire(false);
      // The wire fields lie flat beside "t", where opFromJson looks for them. The token goes
      // separately under "idn", which logoIdn reads back.
      for (auto it = wire.begin(); it != wire.end(); ++it) o[it.key()] = it.value();
      if (fav.token) o["idn"] = fav.token->toStdString();
      break;
    }
    case Type::favDelete: {
      o["t"] = "fd";
      o["stream_url"] = url.toStdString();
      if (!aliases.isEmpty()) {
        OJson a = OJson::array();
        for (const QString& s : aliases) a.push_back(s.toStdString());
        o["aliases"] = std::move(a);
      }
      break;
    }
    case Type::histUpsert: {
      o["t"] = "hu";
      const OJson wire = hist.toWire(false);
      for (auto it = wire.begin(); it != wire.end(); ++it) o[it.key()] = it.value();
      if (hist.token) o["idn"] = hist.token->toStdString();
      break;
    }
    case Type::histDelete:
      o["t"] = "hd";
      o["stream_url"] = url.toStdString();
      break;
  }
  return o;
}

// ---- queue --------------------------------------------------------------------------------

void SyncQueue::put(SyncOp op) {
  // A fresh number on every put, even for an unchanged URL, lets ack tell a replaced operation
  // from the one that was sent.
  op.seq = ++_seq;
  // Taken before the move, because the key is built from strings inside op.
  const QString key = op.key();
  _ops.putNewest(key, std::move(op));
  enforceMax();
}

void SyncQueue::enforceMax() {
  auto dropOldest = [this](SyncOp::Type type) {
    bool removed = false;
    // The removed flag lets the predicate match once, so a call drops at most one entry: the first
    // of that type in queue order.
    _ops.removeIf([&](const auto& e) { return !removed && e.second.type == type && (removed = true); },
                  [&] { return !removed; });
    return removed;
  };
  // The newest operation is not exempt: with 500 deletes queued, a new history upsert makes 501
  // and is itself dropped. With 501 deletes neither call finds anything, and the break leaves the
  // queue above kMax rather than looping forever.
  while (_ops.size() > kMax) {
    if (dropOldest(SyncOp::Type::histUpsert)) continue;
    if (dropOldest(SyncOp::Type::favUpsert)) continue;
    break;
  }
}

QList<SyncOp> SyncQueue::ops() const {
  QList<SyncOp> out;
  out.reserve(_ops.size());
  for (const auto& e : _ops) out << e.second;
  return out;
}

QList<SyncOp> SyncQueue::takeSnapshotOps(std::optional<int> maxOps) const {
  QList<SyncOp> out;
  // Indexed by the numeric value of SyncOp::Type, so a new type needs a larger array.
  int perClass[4] = {0, 0, 0, 0};
  for (const auto& e : _ops) {
    if (maxOps && out.size() >= *maxOps) break;
    int& n = perClass[int(e.second.type)];
    // Skips instead of stopping, so a full class does not block the others behind it: 150
    // favourite upserts followed by 20 history deletes give 100 + 20 = 120 operations.
    if (n >= kPerClassInSnapshot) continue;
    ++n;
    out << e.second;
  }
  return out;
}

PushBatch SyncQueue::batchFor(const QList<SyncOp>& snapshot) {
  PushBatch b;
  for (const SyncOp& op : snapshot) {
    switch (op.type) {
      case SyncOp::Type::favUpsert: b.favoritesUpsert << op.fav; break;
      case SyncOp::Type::favDelete:
        b.favoritesDelete << op.url;
        // Aliases go out as deletes of their own, so this list can hold more URLs than the
        // snapshot has operations.
        b.favoritesDelete << op.aliases;
        break;
      case SyncOp::Type::histUpsert: b.historyUpsert << op.hist; break;
      case SyncOp::Type::histDelete: b.historyDelete << op.url; break;
    }
  }
  return b;
}

void SyncQueue::ack(const QList<SyncOp>& snapshot) {
  for (const SyncOp& op : snapshot) {
    const QString key = op.key();
    const SyncOp* queued = _ops.find(key);
    // If operation 7 was sent and the same row changed meanwhile, the queue holds number 8 under
    // that key; the numbers differ, and the newer change stays for the next push.
    if (queued && queued->seq == op.seq) _ops.remove(key);
  }
}

QStringList SyncQueue::pendingUpsertUrls() const {
  QStringList out;
  for (const auto& e : _ops)
    if (e.second.type == SyncOp::Type::favUpsert) out << e.second.fav.streamUrl;
  return out;
}

QSet<QString> SyncQueue::pendingDeleteUrls() const {
  QSet<QString> out;
  for (const auto& e : _ops) {
    if (e.second.type != SyncOp::Type::favDelete) continue;
    out.insert(e.second.url);
    for (const QString& a : e.second.aliases) out.insert(a);
  }
  return out;
}

bool SyncQueue::hasPendingFor(const QString& url) const {
  // Looks at the operations' own URLs; an alias of a queued favourite delete does not count.
  return _ops.contains(QStringLiteral("f:") + url) || _ops.contains(QStringLiteral("h:") + url);
}

OJson SyncQueue::toJson() const {
  OJson ops = OJson::array();
  // The sequence number is not written; fromJson hands out new ones in array order.
  for (const auto& e : _ops) ops.push_back(e.second.toJson());
  OJson o = OJson::object();
  o["v"] = 1;
  o["ops"] = std::move(ops);
  return o;
}

QString SyncQueue::encode() const { return QString::fromStdString(platform::dumpJson(toJson())); }

namespace {

std::optional<QString> textOf(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> nonEmpty(const OJson& obj, const char* key) {
  auto t = textOf(obj, key);
  if (!t || t->isEmpty()) return std::nullopt;
  return t;
}

qint64 storedMs(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  const double d = it->get<double>();
  // Written as a negated comparison so that NaN fails too. The upper bound keeps the cast to
  // qint64 in range: 1500.7 becomes 1500, while -5 becomes 0.
  if (!(d >= 0) || d > 9.0e15) return 0;
  return qint64(d);
}

qint64 storedTime(const OJson& obj, const char* key) {
  const auto t = textOf(obj, key);
  return t ? parseSyncTime(*t).value_or(0) : 0;
}

// Logo and token of a stored operation: a carrier left in the logo is taken apart; "idn"
// wins over a carried token.
std::pair<std::optional<QString>, std::optional<QString>> logoIdn(const OJson& obj) {
  std::optional<QString> logo = nonEmpty(obj, "logo_url");
  std::optional<QString> token;
  if (logo) {
    const auto [base, found] = IdentityCodec::split(*logo);
    // Compared with the trimmed logo, so blanks around a plain address do not count as a carrier.
    // A base that differs replaces the logo even when no token was found.
    if (found || base != std::optional<QString>(logo->trimmed())) {
      logo = base && !base->isEmpty() ? base : std::nullopt;
      token = found;
    }
  }
  // An "idn" that is not a valid token leaves the carried one in place.
  if (const auto idn = textOf(obj, "idn"); idn && IdentityCodec::isToken(*idn)) token = idn;
  return {logo, token};
}

QString kindOf(const OJson& obj, const QString& url) {
  const auto kind = textOf(obj, "kind");
  return kind && isSyncKind(*kind) ? *kind : SyncKey::inferKind(url);
}

std::optional<SyncOp> opFromJson(const OJson& el) {
  if (!el.is_object()) return std::nullopt;
  const auto url = nonEmpty(el, "stream_url");
  if (!url || url->size() > lim::kMaxUrl) return std::nullopt;
  const auto t = textOf(el, "t");
  if (!t) return std::nullopt;
  if (*t == QLatin1String("fu")) {
    const auto [logo, token] = logoIdn(el);
    SyncFavorite f{*url, kindOf(el, *url), nonEmpty(el, "name").value_or(QStringLiteral("Favorite")), logo,
                   storedTime(el, "added_at"), token};
    return SyncOp::favUpsert(std::move(f));
  }
  if (*t == QLatin1String("fd")) {
    QStringList aliases;
    if (const auto it = el.find("aliases"); it != el.end() && it->is_array()) {
      for (const OJson& a : *it) {
        if (!a.is_string()) continue;
        const QString s = QString::fromStdString(a.get<std::string>());
        // A bad alias is skipped by itself; the delete and its other aliases survive.
        if (!s.isEmpty() && s.size() <= lim::kMaxUrl) aliases << s;
      }
    }
    return SyncOp::favDelete(*url, aliases);
  }
  if (*t == QLatin1String("hu")) {
    const auto [logo, token] = logoIdn(el);
    SyncHistory h{*url,   kindOf(el, *url), nonEmpty(el, "name").value_or(QStringLiteral("?")), logo,
                  storedMs(el, "position_ms"), storedMs(el, "duration_ms"), storedTime(el, "watched_at"), token};
    return SyncOp::histUpsert(std::move(h));
  }
  if (*t == QLatin1String("hd")) return SyncOp::histDelete(*url);
  return std::nullopt;
}

}  // namespace

SyncQueue SyncQueue::fromJson(const OJson& value) {
  SyncQueue q;
  if (!value.is_object()) return q;
  const auto it = value.find("ops");
  if (it == value.end() || !it->is_array()) return q;
  for (const OJson& el : *it) {
    try {
      // Going through put applies the usual rules to stored data: a later entry with the same key
      // replaces the earlier one, and the size limit holds.
      if (auto op = opFromJson(el)) q.put(std::move(*op));
    } catch (...) {
      // one unreadable operation is dropped
    }
  }
  return q;
}

SyncQueue SyncQueue::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  const auto doc = platform::parseJson(*text);
  if (!doc) return {};
  return fromJson(*doc);
}

}  // namespace ombrix
