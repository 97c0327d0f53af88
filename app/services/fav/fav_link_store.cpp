/*
 * Keeps four stores in the preferences: links from foreign to local URLs, references, a set of
 * local URLs and title identities. Each is read on first use and then served from memory, with the
 * oldest entries dropped past a limit. Changes are gathered and written together, identities after
 * a delay and the other three through a zero-delay timer. Identity changes made before the load
 * wait in _pendingIdent and are replayed over the loaded data. flushPending writes what is waiting
 * at once, and the destructor calls it.
 */
#include "services/fav/fav_link_store.h"

#include "platform/json.h"
#include "platform/log.h"
#include "services/cloudsync/cloudsync_key.h"
#include "models/channel.h"
#include "services/fav/identity_codec.h"

namespace ombrix {

using platform::OJson;

namespace {

// Absent and empty text both give none, and the loaders then start with an empty store.
std::optional<OJson> readJson(const platform::Preferences& prefs, const char* key) {
  const auto text = prefs.getString(QString::fromLatin1(key));
  if (!text || text->isEmpty()) return std::nullopt;
  return platform::parseJson(*text);
}

// Any JSON value as text: strings as they are, other values in their JSON form.
QString anyText(const OJson& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(platform::dumpJson(v));
}

}  // namespace

std::unique_ptr<FavLinkStore> FavLinkStore::load(platform::Preferences& prefs) {
  return std::unique_ptr<FavLinkStore>(new FavLinkStore(prefs));
}

FavLinkStore::FavLinkStore(platform::Preferences& prefs)
    : _prefs(prefs), _identTimer([this] { runIdentSave(); }), _guard(std::make_unique<QObject>()) {}

// Waiting changes are written here, so the preferences must still exist when the store is
// destroyed.
FavLinkStore::~FavLinkStore() { flushPending(); }

// ---- loading

void FavLinkStore::ensureLinks() {
  if (_linksLoaded) return;
  // Set before reading, so a damaged document is not parsed again on each call; the store goes on
  // empty.
  _linksLoaded = true;
  try {
    const auto doc = readJson(_prefs, fav_keys::kLinks);
    if (!doc || !doc->is_object()) return;
    for (const auto& [k, v] : doc->items())
      if (v.is_string()) _links.putNewest(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
  } catch (...) {
    _links.clear();
  }
}

void FavLinkStore::ensureMeta() {
  if (_metaLoaded) return;
  _metaLoaded = true;
  try {
    const auto doc = readJson(_prefs, fav_keys::kMeta);
    if (!doc || !doc->is_object()) return;
    for (const auto& [k, v] : doc->items()) {
      // An entry is [kind, name, logo or null, token]; kind and name are required, the rest may be
      // absent.
      if (!v.is_array() || v.size() < 2) continue;
      FavRef r;
      r.url = QString::fromStdString(k);
      r.kind = anyText(v[0]);
      r.name = anyText(v[1]);
      if (v.size() >= 3 && !v[2].is_null()) r.logo = anyText(v[2]);
      if (v.size() >= 4 && v[3].is_string()) {
        const QString token = QString::fromStdString(v[3].get<std::string>());
        if (IdentityCodec::isToken(token)) r.token = token;
      }
      _meta.putNewest(r.url, r);
    }
  } catch (...) {
    _meta.clear();
  }
}

void FavLinkStore::ensureLocal() {
  if (_localLoaded) return;
  _localLoaded = true;
  try {
    const auto doc = readJson(_prefs, fav_keys::kLocal);
    if (!doc || !doc->is_array()) return;
    for (const auto& v : *doc)
      if (v.is_string()) _local.putNewest(QString::fromStdString(v.get<std::string>()), true);
  } catch (...) {
    _local.clear();
  }
}

void FavLinkStore::ensureIdent() {
  if (_identLoaded) return;
  _identLoaded = true;
  try {
    const auto doc = readJson(_prefs, fav_keys::kIdent);
    if (doc && doc->is_object()) {
      for (const auto& [k, v] : doc->items()) {
        if (k.empty()) continue;
        if (const auto id = FavIdent::fromTuple(v)) _ident.putNewest(QString::fromStdString(k), *id);
      }
    }
  } catch (...) {
    _ident.clear();
  }
  // Replayed after the stored entries, also when reading them failed, so the newer changes win. An
  // empty optional stands for a dropped URL and removes the stored record.
  for (const auto& [url, pending] : _pendingIdent) {
    if (pending) applyIdent(url, *pending);
    else _ident.remove(url);
  }
  _pendingIdent.clear();
}

// ---- saving

void FavLinkStore::writeKey(const char* key, const std::optional<std::string>& json) {
  const QString k = QString::fromLatin1(key);
  // A removal counts as success; a failed write is logged and the value stays in memory.
  const bool ok = json ? _prefs.setString(k, QString::fromStdString(*json)) : (_prefs.remove(k), true);
  if (!ok) platform::logLine("favorites", QStringLiteral("write of %1 failed").arg(k));
}

void FavLinkStore::writeLinks() {
  // An empty store removes its key instead of writing an empty object; the loader ends up empty
  // either way.
  if (_links.isEmpty()) return writeKey(fav_keys::kLinks, std::nullopt);
  OJson obj = OJson::object();
  for (const auto& [foreign, local] : _links) obj[foreign.toStdString()] = local.toStdString();
  writeKey(fav_keys::kLinks, platform::dumpJson(obj));
}

void FavLinkStore::writeMeta() {
  if (_meta.isEmpty()) return writeKey(fav_keys::kMeta, std::nullopt);
  OJson obj = OJson::object();
  for (const auto& [url, r] : _meta) {
    // A missing logo is written as null so that the token stays at index 3, where ensureMeta looks
    // for it.
    OJson a = OJson::array({r.kind.toStdString(), r.name.toStdString(), r.logo ? OJson(r.logo->toStdString()) : OJson()});
    if (r.token) a.push_back(r.token->toStdString());
    obj[url.toStdString()] = std::move(a);
  }
  writeKey(fav_keys::kMeta, platform::dumpJson(obj));
}

void FavLinkStore::writeLocal() {
  if (_local.isEmpty()) return writeKey(fav_keys::kLocal, std::nullopt);
  OJson arr = OJson::array();
  for (const auto& entry : _local) arr.push_back(entry.first.toStdString());
  writeKey(fav_keys::kLocal, platform::dumpJson(arr));
}

void FavLinkStore::saveLinks() {
  if (_linksSaveQueued) return;
  _linksSaveQueued = true;
  // The callback writes the state at the time it runs, so changes made after queuing are included
  // in the same write.
  platform::Timer::singleShot(0, _guard.get(), [this] {
    if (!_linksSaveQueued) return;  // flushed meanwhile
    _linksSaveQueued = false;
    writeLinks();
  });
}

void FavLinkStore::saveMeta() {
  if (_metaSaveQueued) return;
  _metaSaveQueued = true;
  platform::Timer::singleShot(0, _guard.get(), [this] {
    if (!_metaSaveQueued) return;
    _metaSaveQueued = false;
    writeMeta();
  });
}

void FavLinkStore::saveLocal() {
  if (_localSaveQueued) return;
  _localSaveQueued = true;
  platform::Timer::singleShot(0, _guard.get(), [this] {
    if (!_localSaveQueued) return;
    _localSaveQueued = false;
    writeLocal();
  });
}

void FavLinkStore::scheduleIdentSave() {
  _identDirty = true;
  // A running timer is not restarted, so steady changes cannot push the write back: it is due
  // kIdentWriteDelayMs after the first one.
  if (!_identTimer.isActive()) _identTimer.start(fav_keys::kIdentWriteDelayMs);
}

void FavLinkStore::runIdentSave() {
  _identTimer.stop();
  if (!_identDirty) return;
  _identDirty = false;
  try {
    // Without the load _ident would be empty here and the stored identities would be removed.
    ensureIdent();
    if (_ident.isEmpty()) return writeKey(fav_keys::kIdent, std::nullopt);
    OJson obj = OJson::object();
    for (const auto& [url, id] : _ident) obj[url.toStdString()] = id.toTuple();
    writeKey(fav_keys::kIdent, platform::dumpJson(obj));
  } catch (...) {
  }
}

void FavLinkStore::flushIdent() { runIdentSave(); }

void FavLinkStore::flushPending() {
  // Clearing the flag first makes the queued timer callback do nothing when it fires.
  if (_linksSaveQueued) {
    _linksSaveQueued = false;
    writeLinks();
  }
  if (_metaSaveQueued) {
    _metaSaveQueued = false;
    writeMeta();
  }
  if (_localSaveQueued) {
    _localSaveQueued = false;
    writeLocal();
  }
  flushIdent();
}

// ---- links and references

void FavLinkStore::link(const QString& foreignUrl, const QString& localUrl) {
  if (foreignUrl.isEmpty() || localUrl.isEmpty() || foreignUrl == localUrl) return;
  ensureLinks();
  // An unchanged link is not moved to newest and causes no write, so matching can call this again
  // for the same pair.
  if (const QString* current = _links.find(foreignUrl); current && *current == localUrl) return;
  ensureMeta();
  _links.putNewest(foreignUrl, localUrl);
  if (const FavRef* ref = _meta.find(foreignUrl)) {
    // Copied because copyMeta inserts into _meta, which ref points into.
    const FavRef copy = *ref;
    copyMeta(copy, localUrl);
    saveMeta();
  }
  while (_links.size() > fav_keys::kMaxLinks) _links.removeOldest();
  saveLinks();
}

void FavLinkStore::unlink(const QString& foreignUrl) {
  ensureLinks();
  if (_links.remove(foreignUrl)) saveLinks();
}

std::optional<QString> FavLinkStore::linkOf(const QString& url) {
  ensureLinks();
  const QString* v = _links.find(url);
  return v ? std::optional<QString>(*v) : std::nullopt;
}

bool FavLinkStore::copyMeta(const FavRef& ref, const QString& localUrl) {
  if (const FavRef* stored = _meta.find(localUrl); stored && stored->sameStored(ref)) return false;
  FavRef copy;
  copy.url = localUrl;
  copy.kind = ref.kind;
  copy.name = ref.name;
  copy.logo = ref.logo;
  copy.token = ref.token;
  _meta.putNewest(localUrl, copy);
  return true;
}

void FavLinkStore::noteAll(const QList<FavRef>& refs) {
  ensureMeta();
  ensureLinks();
  // The order is compared because it decides which entries are dropped first, and it is saved too.
  // With A, B, C stored and no links, noting B and C unchanged gives A, B, C again and no write;
  // noting A gives B, C, A and a write.
  QStringList orderBefore;
  orderBefore.reserve(_meta.size());
  for (const auto& entry : _meta) orderBefore << entry.first;

  bool changed = false;
  for (const FavRef& r : refs) {
    if (r.url.isEmpty()) continue;
    const FavRef* stored = _meta.find(r.url);
    if (!stored || !stored->sameStored(r)) changed = true;
    _meta.putNewest(r.url, r);
    // A changed copy counts too, or it would not be written until the next change.
    if (const QString* local = _links.find(r.url); local && copyMeta(r, *local)) changed = true;
  }
  while (_meta.size() > fav_keys::kMaxMeta) {
    _meta.removeOldest();
    changed = true;
  }
  if (!changed) {
    QStringList orderAfter;
    orderAfter.reserve(_meta.size());
    for (const auto& entry : _meta) orderAfter << entry.first;
    if (orderAfter == orderBefore) return;
  }
  saveMeta();
}

std::optional<FavRef> FavLinkStore::metaOf(const QString& url) {
  ensureMeta();
  const FavRef* r = _meta.find(url);
  return r ? std::optional<FavRef>(*r) : std::nullopt;
}

std::optional<FavRef> FavLinkStore::refOf(const QString& url) {
  const auto ident = identOf(url);
  const auto meta = metaOf(url);
  if (!ident && !meta) return std::nullopt;
  if (!ident) return FavIdent::withIdentity(*meta);
  // The identity wins and the reference fills its gaps; the token comes from the reference, since
  // an identity holds none.
  FavIdent id = *ident;
  if (meta) id = id.mergeWire(*meta);
  FavRef out = id.toRef(url);
  if (meta && meta->token) out.token = meta->token;
  return out;
}

// Two sources: links that point to localUrl, then references whose signature equals its own. seen
// keeps a URL found by both from appearing twice.
QStringList FavLinkStore::foreignsOf(const QString& localUrl) {
  ensureLinks();
  ensureMeta();
  QStringList out;
  QSet<QString> seen;
  for (const auto& [foreign, local] : _links) {
    if (local == localUrl && !seen.contains(foreign)) {
      seen.insert(foreign);
      out << foreign;
    }
  }
  // If a signature fails, the URLs found through links are still returned.
  try {
    const QString sig = SyncKey::signature(localUrl);
    for (const auto& entry : _meta) {
      const QString& url = entry.first;
      if (url == localUrl || seen.contains(url)) continue;
      if (SyncKey::signature(url) == sig) {
        seen.insert(url);
        out << url;
      }
    }
  } catch (...) {
  }
  return out;
}

void FavLinkStore::clear() {
  _links.clear();
  _meta.clear();
  // Marked as loaded, so the next read stays with the empty maps. With the queued flags cleared
  // below, a waiting callback writes nothing. Identities and the local set are not touched.
  _linksLoaded = true;
  _metaLoaded = true;
  _linksSaveQueued = false;
  _metaSaveQueued = false;
  _prefs.remove(QString::fromLatin1(fav_keys::kLinks));
  _prefs.remove(QString::fromLatin1(fav_keys::kMeta));
}

// ---- local set

void FavLinkStore::markLocal(const QString& url) {
  if (url.isEmpty()) return;
  ensureLocal();
  if (_local.contains(url)) return;
  _local.putNewest(url, true);
  while (_local.size() > fav_keys::kMaxLocal) _local.removeOldest();
  saveLocal();
}

void FavLinkStore::unmarkLocal(const QString& url) {
  ensureLocal();
  if (_local.remove(url)) saveLocal();
}

bool FavLinkStore::isLocal(const QString& url) {
  ensureLocal();
  return _local.contains(url);
}

// ---- identities

void FavLinkStore::noteIdent(const QString& url, const FavIdent& ident) {
  if (url.isEmpty()) return;
  // Before the load the change waits, so noting a favourite does not force the stored document to
  // be read.
  if (_identLoaded) applyIdent(url, ident);
  else _pendingIdent.putNewest(url, ident);
  scheduleIdentSave();
}

void FavLinkStore::dropIdent(const QString& url) {
  if (url.isEmpty()) return;
  if (_identLoaded) {
    if (!_ident.remove(url)) return;
  } else {
    // Whether a record is stored is not known yet, so the drop is noted and carried out by
    // ensureIdent.
    _pendingIdent.putNewest(url, std::nullopt);
  }
  scheduleIdentSave();
}

void FavLinkStore::applyIdent(const QString& url, const FavIdent& ident) {
  const FavIdent* stored = _ident.find(url);
  // Non-empty new fields win and flags add up: a stored 2 with a new 1 becomes 3.
  const FavIdent merged = stored ? stored->updatedWith(ident) : ident;
  _ident.putNewest(url, merged);
  if (_ident.size() > fav_keys::kMaxIdent) evictIdent();
}

// URLs outside the keep set go first, and no more of them than needed to get back to the limit. If
// that is not enough, or there is no set or it throws, the oldest go.
void FavLinkStore::evictIdent() {
  std::optional<QSet<QString>> keep;
  if (_keepSet) {
    try {
      keep = _keepSet();
    } catch (...) {
      keep.reset();
    }
  }
  if (keep) {
    _ident.removeIf([&keep](const auto& entry) { return !keep->contains(entry.first); },
                    [this] { return _ident.size() > fav_keys::kMaxIdent; });
  }
  while (_ident.size() > fav_keys::kMaxIdent) _ident.removeOldest();
}

std::optional<FavIdent> FavLinkStore::identOf(const QString& url) {
  // A waiting change answers without a load; a waiting drop answers none.
  if (const auto* pending = _pendingIdent.find(url)) return *pending;
  ensureIdent();
  const FavIdent* id = _ident.find(url);
  return id ? std::optional<FavIdent>(*id) : std::nullopt;
}

std::optional<FavIdent> FavLinkStore::identOfIfLoaded(const QString& url) const {
  if (const auto* pending = _pendingIdent.find(url)) return *pending;
  // None here can also mean that nothing has been loaded yet; unlike identOf, this does not load.
  if (!_identLoaded) return std::nullopt;
  const FavIdent* id = _ident.find(url);
  return id ? std::optional<FavIdent>(*id) : std::nullopt;
}

// ---- links and identities of adopted favourites

QHash<QString, QSet<QString>> FavLinkStore::foreignsOfAll(const QSet<QString>& localUrls) {
  QHash<QString, QSet<QString>> out;
  if (localUrls.isEmpty()) return out;
  // Each asked URL gets an entry, so one without foreign URLs maps to an empty set.
  for (const QString& u : localUrls) out.insert(u, {});
  try {
    ensureLinks();
    for (const auto& [foreign, local] : _links)
      if (localUrls.contains(local)) out[local].insert(foreign);
  } catch (...) {
  }
  try {
    ensureMeta();
    // Grouping by signature first lets _meta be walked once, however many local URLs were asked
    // for. Two of them may share a signature, hence a list.
    QHash<QString, QStringList> bySig;
    for (const QString& u : localUrls) bySig[SyncKey::signature(u)] << u;
    for (const auto& entry : _meta) {
      const auto it = bySig.constFind(SyncKey::signature(entry.first));
      if (it == bySig.constEnd()) continue;
      for (const QString& local : *it)
        if (local != entry.first) out[local].insert(entry.first);
    }
  } catch (...) {
  }
  return out;
}

void FavLinkStore::repoint(const QString& from, const QString& to) {
  if (from.isEmpty() || to.isEmpty() || from == to) return;
  ensureLinks();
  bool changed = false;
  for (auto& entry : _links) {
    if (entry.second == from) {
      // Changed in place, so the link keeps its age.
      entry.second = to;
      changed = true;
    }
  }
  if (changed) saveLinks();
}

// Moves what is known of foreign onto local. Values are taken in this order: local's own record,
// the foreign record or, without one, the reference, then the catalogue row.
void FavLinkStore::moveIdent(const QString& foreign, const QString& local, const Channel& channel,
                             const std::optional<FavRef>& reference) {
  if (foreign.isEmpty() || local.isEmpty() || foreign == local) return;
  ensureIdent();
  std::optional<FavIdent> moved;
  if (const FavIdent* f = _ident.find(foreign)) {
    // Copied before the removal, after which f must not be used.
    moved = *f;
    _ident.remove(foreign);
  } else if (reference) {
    moved = FavIdent::fromRef(*reference);
  }
  std::optional<FavIdent> result;
  bool tookLocal = false;
  if (const FavIdent* l = _ident.find(local)) {
    result = l->fillGapsFrom(moved ? *moved : *l);
    _ident.remove(local);
    tookLocal = true;
  } else {
    result = moved;
  }
  if (result) result = result->fillFromRow(channel);
  else result = FavIdent::fromChannel(channel, std::nullopt, 0);
  if (!result) {
    if (moved || tookLocal) scheduleIdentSave();
    return;
  }
  // The moved bit is added last: local flags 1 and foreign flags 2 give 3, and with 4 the result
  // is 7.
  applyIdent(local, result->withFlags());
  scheduleIdentSave();
}

int FavLinkStore::pruneIdent(const QSet<QString>& favorites) {
  ensureIdent();
  int removed = 0;
  // The second function lets the pass run to the end, where evictIdent stops it at the limit.
  _ident.removeIf(
      [&](const auto& entry) {
        if (favorites.contains(entry.first)) return false;
        ++removed;
        return true;
      },
      [] { return true; });
  if (removed > 0) scheduleIdentSave();
  return removed;
}

int FavLinkStore::noteIdentFrom(const QList<Channel>& channels, const QSet<QString>& favorites) {
  ensureIdent();
  int added = 0;
  for (const Channel& c : channels) {
    // At most 300 new records a call; known URLs are passed over, so a later call goes on with the
    // rest.
    if (added >= 300) break;
    const QString url = c.streamUrl();
    if (!favorites.contains(url) || _ident.contains(url)) continue;
    if (const auto id = FavIdent::fromChannel(c, std::nullopt, fav_flags::kFromCatalog)) {
      applyIdent(url, *id);
      ++added;
    }
  }
  if (added > 0) scheduleIdentSave();
  return added;
}

bool FavLinkStore::enrichIdent(const QString& url, const FavExtras& extras) {
  const auto current = identOf(url);
  if (!current) return false;
  FavIdent next = *current;
  bool applied = false;
  // Fills a gap and no more: a known year or tmdb is not replaced by the extras.
  if (extras.year && *extras.year >= 1900 && *extras.year <= 2100 && !next.year) {
    next.year = extras.year;
    applied = true;
  }
  if (next.tmdb.isEmpty()) {
    const QString tmdb = FavIdent::cleanTmdb(extras.tmdb);
    if (!tmdb.isEmpty()) {
      next.tmdb = tmdb;
      applied = true;
    }
  }
  if (!applied) return false;
  // The load must come before the put, or the stored record would later be laid over this one.
  ensureIdent();
  _ident.putNewest(url, next);
  scheduleIdentSave();
  return true;
}

}  // namespace ombrix
