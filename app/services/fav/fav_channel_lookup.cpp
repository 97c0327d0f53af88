/*
 * Turns stream URLs back into channels by asking one source after another and passing on only the
 * URLs not found yet. Both resolve functions run favResolveOver, which scans the loaded lists and
 * then reaches the database and the prepared store through FavCatalogView, while
 * lookupFavoriteKeys handles slices, budget and order. An error in one of those two stores leaves
 * its URLs unresolved and the lookup carries on. The other functions decide whether a favourite
 * can and should be matched by title, and whether its reference has changed.
 */
#include "services/fav/fav_channel_lookup.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "services/catalog/catalog_database.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/fav_match_result.h"
#include "services/fav/fav_ref.h"
#include "services/prepared/prepared_catalog_service.h"
#include "platform/shared_result.h"

namespace ombrix {

using platform::Task;

// Defined here because the header only forward-declares SqliteMasterSearchBackend, and the
// unique_ptr members need the complete type to destroy it.
FavCatalogView::FavCatalogView() = default;
FavCatalogView::~FavCatalogView() = default;

// The section loader decides which sections the prepared store serves; without one, the
// catalogue database answers.
bool FavCatalogView::usePreparedFor(const QString&) const { return false; }

platform::Task<std::optional<MasterSearchPage>> FavCatalogView::searchSection(QString section, QString query,
                                                                              bool prepared, int limit, int offset,
                                                                              qint64 revision) {
  if (prepared) {
    PreparedSearchOptions options;
    options.lane = PreparedCatalogService::kFavMatchLane;
    options.maxHits = 80;
    options.waitForBackfill = false;
    auto task = PreparedCatalogService::instance().searchSection(section, query, limit, offset, revision, options);
    std::optional<MasterSearchPage> page = co_await task;
    co_return page;
  }
  // The backend is created on the first search of its section and kept for later ones. This is a
  // reference to a member, so the view has to outlive the coroutine.
  std::unique_ptr<SqliteMasterSearchBackend>& backend = section == QLatin1String("series") ? _series : _movies;
  if (!backend) backend = std::make_unique<SqliteMasterSearchBackend>(section);
  auto task = backend->search(query, limit, offset);
  std::optional<MasterSearchPage> page = co_await task;
  co_return page;
}

platform::Task<ChannelList> FavCatalogView::channelsByStreamUrls(QStringList urls) {
  auto task = CatalogDatabase::instance().channelsByStreamUrls(std::move(urls));
  ChannelList found = co_await task;
  co_return found;
}

platform::Task<QList<PreparedRecord>> FavCatalogView::preparedRecords(QString section, QStringList urls) {
  auto task = PreparedCatalogService::instance().recordsByStreamUrls(std::move(section), std::move(urls));
  QList<PreparedRecord> found = co_await task;
  co_return found;
}

// Looks up keys, with the newest at the end of the list. With preferNewest all keys may be tried
// from the end and the hits are then sorted and cut; otherwise only the first budget keys are
// asked for and the hits are returned as fetched. Keys a b c d with budget 2 and hits for a, b and
// d give b, d.
template <class T>
Task<QList<T>> FavChannelLookup::lookupFavoriteKeys(QStringList keys, int budget, bool chunked, bool preferNewest,
                                                    std::function<QString(const T&)> keyOf,
                                                    std::function<Task<QList<T>>(QStringList)> fetch) {
  if (budget < 1 || keys.isEmpty()) co_return QList<T>();
  QStringList work;
  if (preferNewest) {
    for (auto it = keys.crbegin(); it != keys.crend(); ++it) work << *it;
  } else {
    work = keys.mid(0, budget);
  }
  QList<T> results;
  if (chunked) {
    // Slices are awaited one at a time, so a filled budget saves the remaining queries. The last
    // slice may overshoot it.
    for (int i = 0; i < work.size() && results.size() < budget; i += kDbSlice) {
      auto slice = fetch(work.mid(i, kDbSlice));
      const QList<T> part = co_await slice;
      results << part;
    }
  } else {
    auto all = fetch(work);
    results = co_await all;
  }
  if (!preferNewest) co_return results;
  QHash<QString, int> position;
  // For a repeated key the later position replaces the earlier one, so it ranks by its newest
  // place.
  for (int i = 0; i < keys.size(); ++i) position.insert(keys[i], i);
  // fetch may return hits in another order than the keys, so the newest are sorted to the front
  // before the cut. A result whose key was not asked for gets -1 and is the first to go.
  std::stable_sort(results.begin(), results.end(), [&](const T& a, const T& b) {
    return position.value(keyOf(a), -1) > position.value(keyOf(b), -1);
  });
  if (results.size() > budget) results.resize(budget);
  // Puts the surviving hits back into the order of keys.
  std::reverse(results.begin(), results.end());
  co_return results;
}

// The template body lives in this source file, so other files can link only the types instantiated
// here; another T needs its own line.
template Task<QList<Channel>> FavChannelLookup::lookupFavoriteKeys<Channel>(
    QStringList, int, bool, bool, std::function<QString(const Channel&)>,
    std::function<Task<QList<Channel>>(QStringList)>);
template Task<QList<PreparedRecord>> FavChannelLookup::lookupFavoriteKeys<PreparedRecord>(
    QStringList, int, bool, bool, std::function<QString(const PreparedRecord&)>,
    std::function<Task<QList<PreparedRecord>>(QStringList)>);

Channel FavChannelLookup::channelOf(const PreparedRecord& r) {
  ChannelFields f;
  f.id = r.id;
  f.name = r.name;
  f.streamUrl = r.url;
  f.logoUrl = r.logo;
  f.groupTitle = r.category;
  f.type = r.type;
  f.catchupDays = 0;
  return Channel(std::move(f));
}

namespace {

Task<ChannelList> favLookupDb(std::shared_ptr<FavCatalogView> view, QStringList keys, int budget, bool newest) {
  // The lambda holds the view by shared_ptr, which keeps it alive while a fetch is suspended.
  std::function<Task<ChannelList>(QStringList)> fetch = [view](QStringList slice) {
    return view->channelsByStreamUrls(std::move(slice));
  };
  std::function<QString(const Channel&)> keyOf = [](const Channel& c) { return c.streamUrl(); };
  auto task = FavChannelLookup::lookupFavoriteKeys<Channel>(std::move(keys), budget, true, newest, keyOf, fetch);
  ChannelList found = co_await task;
  co_return found;
}

Task<QList<PreparedRecord>> favLookupPrepared(std::shared_ptr<FavCatalogView> view, QString section,
                                              QStringList keys, int budget, bool newest) {
  std::function<Task<QList<PreparedRecord>>(QStringList)> fetch = [view, section](QStringList urls) {
    return view->preparedRecords(section, std::move(urls));
  };
  std::function<QString(const PreparedRecord&)> keyOf = [](const PreparedRecord& r) { return r.url; };
  // Passes false for chunked: the prepared store gets all keys in one request, while the database
  // is asked in slices.
  auto task = FavChannelLookup::lookupFavoriteKeys<PreparedRecord>(std::move(keys), budget, false, newest, keyOf, fetch);
  QList<PreparedRecord> found = co_await task;
  co_return found;
}

// The three steps over wanted URLs; stops when limit is reached or nothing remains (when
// stopWhenDone).
Task<ChannelList> favResolveOver(std::shared_ptr<FavCatalogView> view, QStringList wanted, int limit,
                                 bool preferNewest, bool stopWhenDone) {
  ChannelList out;
  QSet<QString> found;
  // Used by take to refuse channels that nobody asked for, whatever a source returns.
  const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());
  auto remaining = [&] {
    QStringList r;
    for (const QString& u : wanted)
      if (!found.contains(u)) r << u;
    return r;
  };
  // The only way into out, so limit, wanted URLs and one channel per URL are enforced here for
  // every source. The first source to deliver a URL wins, and a favourite listed twice still gives
  // one channel.
  auto take = [&](const Channel& c) {
    const QString url = c.streamUrl();
    if (out.size() >= limit || found.contains(url) || !wantedSet.contains(url)) return;
    found.insert(url);
    out << c;
  };
  for (const ChannelList& list : {view->liveChannels(), view->radioChannels()}) {
    for (const Channel& c : list) {
      if (out.size() >= limit) break;
      take(c);
    }
  }
  if (out.size() < limit) {
    const QStringList rest = remaining();
    if (!rest.isEmpty()) {
      try {
        auto shared = SharedResult<ChannelList>::start(favLookupDb(view, rest, limit - int(out.size()), preferNewest));
        // Past the time limit db is empty, which counts as no hits: the same URLs then go on to
        // the prepared store.
        auto waiting = shared.getWithin(FavChannelLookup::kDbLimitMs);
        const std::optional<ChannelList> db = co_await waiting;
        if (db)
          for (const Channel& c : *db) take(c);
      } catch (...) {
      }
    }
  }
  for (const QString& section : {QStringLiteral("movies"), QStringLiteral("series")}) {
    if (out.size() >= limit) break;
    // Computed anew for each section, so a URL found among the movies is not asked for again among
    // the series.
    const QStringList rest = remaining();
    if (rest.isEmpty() && stopWhenDone) break;
    if (rest.isEmpty()) continue;
    try {
      auto task = favLookupPrepared(view, section, rest, limit - int(out.size()), preferNewest);
      const QList<PreparedRecord> records = co_await task;
      for (const PreparedRecord& r : records) take(FavChannelLookup::channelOf(r));
    } catch (...) {
    }
  }
  co_return out;
}

}  // namespace

Task<ChannelList> FavChannelLookup::resolveFavoriteChannels(std::shared_ptr<FavCatalogView> view,
                                                            QStringList favorites, int limit) {
  if (favorites.isEmpty() || limit < 1 || !view) co_return ChannelList();
  // From a limit of 200 the newest favourites are preferred; below that, the store lookups take
  // the remaining URLs from the front of the list.
  auto task = favResolveOver(view, favorites, limit, limit > 199, false);
  ChannelList out = co_await task;
  co_return out;
}

Task<ChannelList> FavChannelLookup::resolveChannelsByUrls(std::shared_ptr<FavCatalogView> view, QStringList urls,
                                                          int limit) {
  if (urls.isEmpty() || limit < 1 || !view) co_return ChannelList();
  // Removes duplicates but keeps the first-seen order, since the store lookups rank URLs by
  // position and repeats would blur it.
  QStringList unique;
  QSet<QString> seen;
  for (const QString& u : urls)
    if (!seen.contains(u)) {
      seen.insert(u);
      unique << u;
    }
  // favResolveOver only catches errors of the store lookups; this also covers the rest of it, and
  // the caller gets an empty list.
  try {
    auto task = favResolveOver(view, unique, limit, true, true);
    ChannelList out = co_await task;
    co_return out;
  } catch (...) {
    co_return ChannelList();
  }
}

// Any kind other than "movie" or "series" is treated as live, which needs a loaded playlist with
// at least one live or radio channel.
bool FavChannelLookup::kindLoaded(const FavCatalogView& view, const QString& kind) {
  if (kind == QLatin1String("movie")) return view.movieCount() > 0;
  if (kind == QLatin1String("series")) return view.seriesCount() > 0;
  return view.playlistLoaded() && (!view.liveChannels().isEmpty() || !view.radioChannels().isEmpty());
}

// Decided by the line state of the URL: ownOther is never matched, ownActive and dead always are,
// and the two undecided states depend on the link store.
bool FavChannelLookup::favEligible(const QString& url, const QList<SyncLine>& lines,
                                   const std::optional<SyncLine>& active, FavLinkStore* store) {
  switch (FavMatch::lineState(url, lines, active)) {
    case FavLine::ownOther:
      return false;
    case FavLine::ownActive:
    case FavLine::dead:
      return true;
    case FavLine::opaque:
    case FavLine::unknown:
      // Without a store nothing counts as local, so the favourite is eligible.
      return !(store && store->isLocal(url));
  }
  return true;
}

// Covers name, category, year, tvg and logo, so a change in another field does not show. An absent
// year hashes as -1 and an absent logo key as an empty string; the logo enters by its key, not its
// full address.
size_t FavChannelLookup::favSig(const FavRef& ref) {
  return qHashMulti(0, ref.name, ref.category, ref.year.value_or(-1), ref.tvg, FavMatch::logoKey(ref.logo).value_or(QString()));
}

}  // namespace ombrix
