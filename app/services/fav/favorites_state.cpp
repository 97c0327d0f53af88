/*
 * Keeps the favourites as an ordered list with a set beside it for quick tests, and stores the
 * list as a JSON array of URLs. Changes are made in memory first and then saved; when the store
 * refuses, the stored list is read back, so callers must look at the result of the save. The
 * device's provider lines are worked out afresh from the playlists on each request, and the link,
 * identity and history decisions build on them. Cloud sync reaches all this through callbacks that
 * stay callable after the state is gone. The link store is optional and not owned, so it is tested
 * before use.
 */
#include "services/fav/favorites_state.h"

#include <QPointer>

#include "platform/json.h"
#include "platform/log.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/fav_match_result.h"
#include "services/storage/storage_service.h"

namespace ombrix {

using platform::Task;

FavoritesState::FavoritesState(platform::Preferences& prefs, FavLinkStore* links,
                               std::shared_ptr<FavCatalogView> catalog, FavPlaylistsSource playlists, QObject* parent)
    : QObject(parent), _prefs(prefs), _links(links), _catalog(std::move(catalog)), _playlists(std::move(playlists)) {
  // An empty view stands in for a missing catalogue, so the rest of the class can use _catalog
  // without a test.
  if (!_catalog) _catalog = std::make_shared<FavCatalogView>();
  if (_links) _links->setKeepSetSource([this] { return _set; });
  // The matchers get functions instead of values, so they see the lines as they are at the time of
  // a match, not as they were at construction.
  _matcher = std::make_unique<FavTitleMatcher>(_catalog, _links, [this] { return syncLines(); });
  _foreign = std::make_unique<FavForeignMatcher>(
      _catalog, [this] { return _links; }, [this] { return syncLines(); });
}

Task<ForeignMatch> FavoritesState::matchForeignTitles(QList<FavRef> refs, bool extend, QHash<QString, Channel> into,
                                                      int nameBudget) {
  auto task = _foreign->match(std::move(refs), extend, std::move(into), nameBudget);
  ForeignMatch out = co_await task;
  co_return out;
}

FavoritesState::~FavoritesState() {
  // The link store is not owned and can live longer than this object. The function it was given
  // captures this, so it must be taken back here.
  if (_links) _links->setKeepSetSource({});
}

// ---- the favourites set ----------------------------------------------------------------------

void FavoritesState::loadFavorites() {
  _favorites.clear();
  _set.clear();
  try {
    if (const auto text = _prefs.getString(QString::fromLatin1(kFavoritesKey))) {
      const auto doc = platform::parseJson(text->toUtf8());
      if (doc && doc->is_array()) {
        for (const auto& v : *doc) {
          // Entries that are not strings, blank URLs and repeats are skipped one by one, so one
          // bad entry does not cost the whole list.
          if (!v.is_string()) continue;
          const QString url = QString::fromStdString(v.get<std::string>());
          if (url.trimmed().isEmpty() || _set.contains(url)) continue;
          _set.insert(url);
          _favorites << url;
        }
      }
    }
  } catch (...) {
    // A list read only in part is dropped, so that the list and the set stay in step.
    _favorites.clear();
    _set.clear();
  }
  emit changed(QStringLiteral("favorites"));
}

// Writes what is in memory, so callers change _favorites and _set first. On failure both hold the
// stored list again and changed has already been sent by the reload.
bool FavoritesState::save() {
  platform::OJson arr = platform::OJson::array();
  for (const QString& url : _favorites) arr.push_back(url.toStdString());
  if (_prefs.setString(QString::fromLatin1(kFavoritesKey), QString::fromStdString(platform::dumpJson(arr)))) return true;
  // The store tells the user; what is shown goes back to what was stored.
  platform::logLine("favorites", QStringLiteral("saving the favourites failed; the stored list stands"),
                    platform::LogLevel::Warning);
  loadFavorites();
  return false;
}

// Replaces the whole list with the synced one. A list with the same URLs in another order still
// counts as a change, since the order is part of the comparison.
Task<bool> FavoritesState::applyRemoteFavorites(QStringList urls) {
  QStringList next;
  QSet<QString> seen;
  for (const QString& url : urls) {
    if (url.trimmed().isEmpty() || seen.contains(url)) continue;
    seen.insert(url);
    next << url;
  }
  // The newest entries are at the end, so the surplus is cut from the front: of 5003 URLs, mid(3)
  // drops the first three and keeps 5000.
  if (next.size() > kMaxFavorites) next = next.mid(next.size() - kMaxFavorites);
  if (next == _favorites) co_return false;
  _favorites = next;
  _set = QSet<QString>(next.cbegin(), next.cend());
  // No signal is needed on this path, because the reload inside save() has sent it.
  if (!save()) co_return false;
  emit changed(QStringLiteral("favorites"));
  co_return true;
}

Task<void> FavoritesState::toggleFavorite(Channel channel, std::optional<FavExtras> extras) {
  const QString url = channel.streamUrl();
  if (url.trimmed().isEmpty()) co_return;
  // The direction is fixed once, before anything changes. All later steps, the undo included, go
  // by this value and not by the set.
  const bool added = !_set.contains(url);
  if (added) {
    _favorites << url;
    _set.insert(url);
  } else {
    _favorites.removeAll(url);
    _set.remove(url);
  }
  // The identity, the sync sink, the local mark and the flush each have their own try block, so a
  // failure in one does not keep the others from running.
  try {
    if (_links) {
      if (added) {
        if (const auto id = FavIdent::fromChannel(channel, extras)) _links->noteIdent(url, *id);
      } else {
        _links->dropIdent(url);
      }
    }
  } catch (...) {
  }
  // Declared outside the block because the undo below must reach the same sink.
  std::shared_ptr<SyncSink> sink;
  try {
    // A sink source that was set is used even if it returns null; the storage service's slot
    // serves only when no source was set.
    sink = _sinkSource ? _sinkSource() : StorageService::syncSink();
    if (sink) sink->onFavorite(channel, added);
  } catch (...) {
    // Lost here, the change would be undone by the next full pull: cloud sync retries it.
    platform::logLine("favorites", QStringLiteral("the sync sink refused a favourite change; retrying later"),
                      platform::LogLevel::Warning);
    try {
      // The retry is used only when there was a sink that refused; if getting the sink failed,
      // there is none to retry.
      if (sink && _sinkRetry) _sinkRetry(channel, added);
    } catch (...) {
    }
  }
  try {
    if (_links) {
      if (added) {
        _links->markLocal(url);
      } else {
        _links->unmarkLocal(url);
      }
    }
  } catch (...) {
  }
  // The favourite's identity and local mark are written with it, just before it: left to
  // their timers, a process killed in between kept the favourite but lost its identity.
  try {
    if (_links) _links->flushPending();
  } catch (...) {
  }
  // By this point save() has already restored the list and the set and sent changed, so only the
  // side effects remain to be reversed.
  if (!save()) {
    // Not stored (a full disk): the heart shows what was stored, and the change is taken
    // back from the link store and the sync sink.
    try {
      if (_links) {
        if (added) {
          _links->dropIdent(url);
          _links->unmarkLocal(url);
        } else {
          // Undoing a removal builds the identity again from the channel and the extras, because
          // the stored one was dropped above.
          if (const auto id = FavIdent::fromChannel(channel, extras)) _links->noteIdent(url, *id);
          _links->markLocal(url);
        }
      }
      // The sink was told of the change before the save, so it now gets the opposite one.
      if (sink) sink->onFavorite(channel, !added);
    } catch (...) {
    }
    co_return;
  }
  emit changed(QStringLiteral("favorites"));
}

// ---- lines -----------------------------------------------------------------------------------

namespace {

// Finished tasks for the callbacks in fillHost. Those lambdas are not coroutines themselves: a
// lambda coroutine reads its captures from the closure object, which may be gone when it resumes.
Task<bool> favStateNoChange() { co_return false; }
Task<QList<Channel>> favStateNoChannels() { co_return QList<Channel>(); }
Task<QHash<QString, Channel>> favStateNoMatches() { co_return QHash<QString, Channel>(); }

// An Xtream entry gives its line from server and login, with url in place of an unset xtreamUrl;
// any other entry is read from its M3U URL. The result is empty when no line can be made.
std::optional<SyncLine> favLineOf(const PlaylistEntry& p) {
  if (p.type == PlaylistType::xtream) return SyncLine::tryCreate(p.xtreamUrl.value_or(p.url), p.username, p.password);
  return SyncLine::fromM3uUrl(p.url);
}

}  // namespace

// Returns the active line and the list of all lines, with the active one first and equal lines
// listed once. With A active and the playlists A and B this gives A and [A, B]. If a source
// throws, what was gathered so far is returned.
std::pair<std::optional<SyncLine>, QList<SyncLine>> FavoritesState::syncLines() const {
  std::optional<SyncLine> active;
  QList<SyncLine> all;
  try {
    if (_playlists.active) {
      if (const auto p = _playlists.active()) active = favLineOf(*p);
    }
    if (active) all << *active;
    if (_playlists.playlists) {
      for (const PlaylistEntry& p : _playlists.playlists()) {
        const auto line = favLineOf(p);
        if (line && !all.contains(*line)) all << *line;
      }
    }
  } catch (...) {
  }
  return {active, all};
}

// True only for a URL that belongs to one of this device's lines other than the active one. The
// active line is tested first, so a URL that fits both counts as active.
bool FavoritesState::isOwnOtherLine(const QString& url, const QList<SyncLine>& lines,
                                    const std::optional<SyncLine>& active) const {
  if (active && FavMatch::isOwnLine(url, {*active})) return false;
  QList<SyncLine> others;
  for (const SyncLine& l : lines)
    if (!active || !(l == *active)) others << l;
  return !others.isEmpty() && FavMatch::isOwnLine(url, others);
}

// ---- lookups ---------------------------------------------------------------------------------

Task<ChannelList> FavoritesState::resolveFavoriteChannels(int limit) {
  auto task = FavChannelLookup::resolveFavoriteChannels(_catalog, _favorites, limit);
  ChannelList out = co_await task;
  co_return out;
}

Task<ChannelList> FavoritesState::resolveChannelsByUrls(QStringList urls, int limit) {
  auto task = FavChannelLookup::resolveChannelsByUrls(_catalog, std::move(urls), limit);
  ChannelList out = co_await task;
  co_return out;
}

bool FavoritesState::kindLoaded(const QString& kind) const { return FavChannelLookup::kindLoaded(*_catalog, kind); }

// ---- cloud-sync callbacks --------------------------------------------------------------------

std::optional<QString> FavoritesState::favoriteLinker(const QString& url) const {
  if (!_links) return std::nullopt;
  const auto [active, all] = syncLines();
  // A favourite from another line of this device is a favourite in its own right there, so it is
  // not replaced by its link. With a single line the question does not arise.
  if (all.size() > 1 && isOwnOtherLine(url, all, active)) return std::nullopt;
  return _links->linkOf(url);
}

std::optional<QString> FavoritesState::syncLocalizer(const QString& url) const {
  try {
    const auto [active, all] = syncLines();
    // Without any line there is nothing to translate the URL to.
    if (all.isEmpty()) return std::nullopt;
    return SyncLocalize::localize(url, all, active);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FavLine> FavoritesState::lineStateOf(const QString& url) const {
  try {
    const auto [active, all] = syncLines();
    return FavMatch::lineState(url, all, active);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FavoriteInfo> FavoritesState::favoriteInfoOf(const QString& url) const {
  if (!_links) return std::nullopt;
  try {
    // The stored reference, or one rebuilt from the identity of a favourite added here.
    const auto meta = _links->refOf(url);
    if (!meta) return std::nullopt;
    FavoriteInfo info;
    info.name = meta->name;
    info.kind = meta->kind;
    info.logo = meta->logo;
    std::optional<TitleIdentity> identity = meta->identity();
    // The identity kept for the favourite is laid over the one from its reference, which serves
    // alone when nothing is stored.
    if (const auto stored = _links->identOf(url)) identity = stored->toIdentity(identity);
    info.identity = identity;
    return info;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<TitleIdentity> FavoritesState::identityOf(const Channel& channel) const {
  std::optional<TitleIdentity> base = TitleIdentityOf::fromChannel(channel);
  if (!_links) return base;
  try {
    // Only what is in memory: describing a channel never loads the identities.
    const auto stored = _links->identOfIfLoaded(channel.streamUrl());
    if (!stored) return base;
    const auto merged = stored->toIdentity(base);
    // If the stored identity yields nothing, the one read from the channel still stands.
    return merged ? merged : base;
  } catch (...) {
    return std::nullopt;
  }
}

QStringList FavoritesState::deletableSpellings(const QStringList& urls) const {
  try {
    const auto [active, all] = syncLines();
    QStringList out;
    for (const QString& url : urls)
      if (!_set.contains(url) && !isOwnOtherLine(url, all, active)) out << url;
    return out;
  } catch (...) {
    // Nothing may be deleted when the check itself failed.
    return {};
  }
}

void FavoritesState::noteFavorites(const QList<FavRef>& refs) const {
  if (!_links) return;
  try {
    _links->noteAll(refs);
  } catch (...) {
  }
}

QList<RemoteHistoryEntry> FavoritesState::ownProviderRows(const QList<RemoteHistoryEntry>& entries) const {
  try {
    const QList<SyncLine> all = lines();
    if (all.isEmpty()) return entries;
    QList<RemoteHistoryEntry> out;
    for (const RemoteHistoryEntry& e : entries) {
      // The row refused is a remote one without identity extras whose Xtream-shaped URL belongs to
      // none of the lines.
      if (e.identityExtras || e.local || !FavMatch::parse(e.streamUrl) || FavMatch::isOwnLine(e.streamUrl, all))
        out << e;
    }
    return out;
  } catch (...) {
    return entries;
  }
}

// Splits the synced rows into those this device accepts and the URLs of those it refuses, then
// hands both to the history store.
Task<bool> FavoritesState::applyRemoteHistory(QList<RemoteHistoryEntry> entries,
                                              std::function<bool(const QString&)> keepLocal, bool replace) {
  QList<RemoteHistoryEntry> own;
  QSet<QString> dropped;
  {
    const QList<RemoteHistoryEntry> kept = ownProviderRows(entries);
    // The filter keeps the entries in order: walk both lists side by side.
    int j = 0;
    // With entries [a, b, c] and kept [a, c], a matches and moves j to 1, b differs from c and is
    // noted as dropped, then c matches. The id is compared too, because rows can share a URL.
    for (const RemoteHistoryEntry& e : entries) {
      if (j < kept.size() && kept[j].streamUrl == e.streamUrl && kept[j].id == e.id) {
        own << kept[j++];
        continue;
      }
      dropped.insert(e.streamUrl);
    }
  }
  // A refused URL counts as one to keep: its row is missing from own, and in replace mode the
  // store could otherwise take it for deleted.
  auto keep = [keepLocal, dropped](const QString& url) { return (keepLocal && keepLocal(url)) || dropped.contains(url); };
  // A store given with the playlists goes before the process-wide one.
  StorageService& storage = _playlists.storage ? *_playlists.storage : StorageService::instance();
  auto task = storage.applyRemoteHistory(own, keep, replace);
  const bool changed = co_await task;
  co_return changed;
}

// The host may call these functions after this object is destroyed, so they capture a guarded
// pointer and fall back to an empty answer or do nothing.
void FavoritesState::fillHost(CloudSyncHost& host) {
  const QPointer<FavoritesState> self(this);
  host.favorites = [self] { return self ? self->favorites() : QStringList(); };
  host.applyRemoteFavorites = [self](QStringList urls) -> Task<bool> {
    if (!self) return favStateNoChange();
    return self->applyRemoteFavorites(std::move(urls));
  };
  host.applyRemoteHistory = [self](QList<RemoteHistoryEntry> entries, std::function<bool(const QString&)> keep,
                                   bool replace) -> Task<bool> {
    // Synced history does not depend on the favourites, so it is still applied without the state,
    // only unfiltered and in the process-wide store.
    if (!self) return StorageService::instance().applyRemoteHistory(std::move(entries), std::move(keep), replace);
    return self->applyRemoteHistory(std::move(entries), std::move(keep), replace);
  };
  host.resolveChannelsByUrls = [self](QStringList urls) -> Task<QList<Channel>> {
    if (!self) return favStateNoChannels();
    return self->resolveChannelsByUrls(std::move(urls));
  };
  host.syncLocalizer = [self](const QString& url) { return self ? self->syncLocalizer(url) : std::nullopt; };
  host.favoriteLinker = [self](const QString& url) { return self ? self->favoriteLinker(url) : std::nullopt; };
  host.noteFavorites = [self](const QList<FavRef>& refs) {
    if (self) self->noteFavorites(refs);
  };
  host.foreignsOf = [self](const QString& url) {
    // The linked URLs pass the same filter as deletableSpellings, so a URL that is a favourite
    // itself is not handed out as a mere spelling.
    return self && self->_links ? self->deletableSpellings(self->_links->foreignsOf(url)) : QStringList();
  };
  host.deletableSpellings = [self](const QStringList& urls) {
    return self ? self->deletableSpellings(urls) : QStringList();
  };
  host.link = [self](const QString& foreign, const QString& local) {
    if (self && self->_links) self->_links->link(foreign, local);
  };
  host.clearLinks = [self] {
    if (self && self->_links) self->_links->clear();
  };
  host.identityOf = [self](const Channel& c) {
    // Without the state the identity still comes from the channel alone.
    return self ? self->identityOf(c) : TitleIdentityOf::fromChannel(c);
  };
  host.lineStateOf = [self](const QString& url) { return self ? self->lineStateOf(url) : std::nullopt; };
  host.matchForeignTitles = [self](QList<FavRef> refs) -> Task<QHash<QString, Channel>> {
    if (!self) return favStateNoMatches();
    return self->_foreign->matchForeignTitles(std::move(refs));
  };
  host.favoriteInfoOf = [self](const QString& url) { return self ? self->favoriteInfoOf(url) : std::nullopt; };
}

}  // namespace ombrix
