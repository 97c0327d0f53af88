/*
 * Supplies the guide screen with channels, guide data, indexes, playback and channel search.
 * Channels, the guide address and the player come through hooks, which forApp binds to the running
 * app, while guide data comes from an EpgService whose signals are passed on as epgChanged or
 * progressChanged. Indexes are cached per service under the channel list and data version, so a
 * build is skipped when a match exists. Searching takes two steps: a corpus is built from channels
 * and flags, then queries run against it.
 */
#include "screens/guide/guide_source.h"

#include "main/app_services.h"
#include "player/player_entry.h"
#include "providers/app_provider.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/epg/epg_service.h"
#include "services/storage/content_order_pref.h"
#include "platform/async_event.h"
#include "utils/text_sanitizer.h"
#include "widgets/guide/channel_search_corpus.h"
#include "widgets/guide/live_channels_state.h"

#include <QPointer>

namespace ombrix {

// These names are compared as text by guideUpdateLine, guideUpdateHint and guideUpdatePct, so a
// change here has to be made there too. The last return covers a value outside the enum.
QString guideStageName(GuideUpdateStage stage) {
  switch (stage) {
    case GuideUpdateStage::checking: return QStringLiteral("checking");
    case GuideUpdateStage::downloading: return QStringLiteral("downloading");
    case GuideUpdateStage::preparing: return QStringLiteral("preparing");
    case GuideUpdateStage::saving: return QStringLiteral("saving");
  }
  return QStringLiteral("checking");
}

namespace {
// One index cache per guide service: the program's follows the process-wide service.
GuideIndexCache& cacheFor(EpgService* service) {
  if (service == &EpgService::instance()) return GuideIndexCache::instance();
  static QHash<EpgService*, GuideIndexCache*> caches;
  auto it = caches.find(service);
  if (it == caches.end()) {
    auto* cache = new GuideIndexCache(service, service);
    // Drops the entry with its service; otherwise a new service created at the same address would
    // be handed the old one's cache.
    QObject::connect(service, &QObject::destroyed, [service] { caches.remove(service); });
    it = caches.insert(service, cache);
  }
  return **it;
}
}  // namespace

// A null service selects the process-wide one. A service passed in is used later without a null
// test, so it has to outlive this source.
LiveGuideSource::LiveGuideSource(LiveGuideHooks hooks, EpgService* service, QObject* parent)
    : GuideSource(parent), _hooks(std::move(hooks)), _service(service ? service : &EpgService::instance()) {
  connect(_service, &EpgService::changed, this, &GuideSource::epgChanged);
  connect(_service, &EpgService::cleared, this, &GuideSource::epgChanged);
  connect(_service, &EpgService::restoringChanged, this, &GuideSource::epgChanged);
  connect(_service, &EpgService::updatingChanged, this, &GuideSource::progressChanged);
  connect(_service, &EpgService::progressChanged, this, &GuideSource::progressChanged);
}

std::unique_ptr<LiveGuideSource> LiveGuideSource::forApp(AppServices& app) {
  // The hooks hold a guarded pointer, so a source that outlives the app services gets empty
  // answers instead of reaching into a destroyed object.
  QPointer<AppServices> services(&app);
  LiveGuideHooks hooks;
  hooks.liveChannels = [services]() -> ChannelListPtr {
    if (!services) return std::make_shared<const ChannelList>();
    // The list returned below shares ownership of this data, so the catalogue stays alive while an
    // index build or the screen still uses it.
    const PlaylistDataPtr data = services->provider().playlistData();
    if (!data) return std::make_shared<const ChannelList>();
    // Aliases the catalogue's own list: the index cache recognises it by identity.
    ChannelListPtr list(data, &data->liveTv);
    // The preference is read on each call, so a change takes effect with the next list requested.
    return ContentOrderPref::hideArabic() ? ArabicContent::filterChannels(list) : list;
  };
  hooks.providerRestoring = [services] {
    if (!services) return false;
    AppProvider& p = services->provider();
    // Loading counts as restoring only while there is no playlist yet; a reload over existing data
    // does not.
    return widgets::liveChannelsRestoring({p.providerState() == AppProvider::ProviderLinkState::restoring,
                                           p.playlistLoading() && !p.playlistData()});
  };
  hooks.deriveEpgUrl = [services]() -> std::optional<QString> {
    if (!services) return std::nullopt;
    std::optional<QString> url = services->guideUrl();
    // Tells the service which provider to expect before the caller acts on the address. It can
    // address the process-wide service directly because the source made below is given no other.
    if (url && !url->isEmpty()) EpgService::instance().expectProvider(*url);
    return url;
  };
  hooks.openPlayer = [services](Channel channel) -> platform::Task<void> {
    // Without app services or a player entry the task simply finishes, and the caller sees no
    // error.
    if (!services || !services->playerEntry()) co_return;
    auto playing = services->playerEntry()->play(std::move(channel));
    co_await playing;
  };
  auto source = std::make_unique<LiveGuideSource>(std::move(hooks));
  QObject::connect(&app.provider(), &AppProvider::changed, source.get(), &GuideSource::sourceChanged);
  QObject::connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::changed, source.get(),
                   &GuideSource::sourceChanged);
  return source;
}

// Turns a missing hook or a null list into an empty list, so callers can use the result without a
// null test.
ChannelListPtr LiveGuideSource::liveChannels() {
  ChannelListPtr list = _hooks.liveChannels ? _hooks.liveChannels() : nullptr;
  return list ? list : std::make_shared<const ChannelList>();
}
bool LiveGuideSource::providerRestoring() { return _hooks.providerRestoring && _hooks.providerRestoring(); }
std::optional<QString> LiveGuideSource::deriveEpgUrl() {
  return _hooks.deriveEpgUrl ? _hooks.deriveEpgUrl() : std::nullopt;
}
bool LiveGuideSource::epgHasData() { return _service->hasData(); }
bool LiveGuideSource::epgLoading() { return _service->isRestoring(); }
int LiveGuideSource::epgDataVersion() { return _service->dataVersion(); }

// Returns a cached index if this list and version have one, otherwise builds it row by row from
// the service's schedules. The version is the caller's, fixed at the start, so an index finished
// after newer data arrived is still stored under the old version.
platform::Task<GuideIndexPtr> LiveGuideSource::buildIndex(ChannelListPtr channels, std::function<bool()> isCancelled,
                                                          std::function<void(double)> onProgress, int dataVersion) {
  GuideIndexCache& cache = cacheFor(_service);
  if (GuideIndexPtr cached = cache.lookup(channels, dataVersion)) co_return cached;
  // The service may be destroyed while the build is suspended; the remaining rows then come back
  // empty.
  QPointer<EpgService> service(_service);
  GuideRowsOf rowsOf = [service](const Channel& c) -> QList<EpgEntry> {
    if (!service) return {};
    return service->resolveSchedule(c.tvgId().value_or(QString()), TextSanitizer::clean(c.name()));
  };
  // The build works on the list behind channels, which this coroutine's own pointer keeps alive
  // until it ends.
  auto building = buildGuideIndex(*channels, rowsOf, isCancelled, onProgress);
  GuideIndexPtr index = co_await building;
  // A build that yields no index is not stored. The cache is looked up again because the earlier
  // reference may not have survived the wait.
  if (index && service) cacheFor(service).store(channels, dataVersion, index);
  co_return index;
}

// Only looks in the cache and never starts a build, so the answer is immediate.
GuideIndexPtr LiveGuideSource::cachedIndex(const ChannelListPtr& channels, int dataVersion) {
  return cacheFor(_service).lookup(channels, dataVersion);
}

platform::Task<void> LiveGuideSource::openPlayer(Channel channel) {
  if (!_hooks.openPlayer) co_return;
  auto opening = _hooks.openPlayer(std::move(channel));
  co_await opening;
}

platform::Task<bool> LiveGuideSource::restoreCache(QString url) {
  auto restoring = _service->restoreFromCache(std::move(url));
  const bool ok = co_await restoring;
  co_return ok;
}

platform::Task<GuideUpdateResult> LiveGuideSource::update(QString url, QList<Channel> channels) {
  auto updating = _service->update(std::move(url), std::move(channels));
  const EpgUpdateResult r = co_await updating;
  switch (r) {
    case EpgUpdateResult::ok: co_return GuideUpdateResult::ok;
    case EpgUpdateResult::cancelled: co_return GuideUpdateResult::cancelled;
    case EpgUpdateResult::empty: co_return GuideUpdateResult::empty;
    // Leaves the switch, so a failure and any value not listed share the return below.
    case EpgUpdateResult::failed: break;
  }
  co_return GuideUpdateResult::failed;
}

void LiveGuideSource::cancelUpdate() { _service->cancelUpdate(); }
bool LiveGuideSource::isUpdating() { return _service->isUpdating(); }

std::optional<GuideUpdateProgress> LiveGuideSource::updateProgress() {
  const std::optional<EpgJobProgress>& p = _service->updateProgress();
  if (!p) return std::nullopt;
  // The stage is converted by number, so both enums must keep their stages in the same order.
  return GuideUpdateProgress{GuideUpdateStage(int(p->stage)), p->received, p->total, p->fraction};
}

std::optional<GuideCacheInfo> LiveGuideSource::cacheInfo() {
  const std::optional<EpgCacheInfo> info = _service->cacheInfo();
  if (!info) return std::nullopt;
  return GuideCacheInfo{info->fetchedAt, info->coversNow, info->downloadBytes};
}

// The flags match the channels by position, so both must come from the same list.
platform::Task<GuideSearchCorpusPtr> LiveGuideSource::buildSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                                        std::function<bool()> isCancelled) {
  auto building = widgets::buildChannelSearchCorpus(std::move(channels), std::move(dataFlags), std::move(isCancelled));
  GuideSearchCorpusPtr corpus = co_await building;
  co_return corpus;
}

// An empty optional means the search gave no answer, which differs from a result with no hits:
// _runQuery ignores the first and shows the empty text for the second.
platform::Task<std::optional<GuideSearchResult>> LiveGuideSource::searchChannels(GuideSearchCorpusPtr corpus,
                                                                                 QString query,
                                                                                 std::function<bool()> isCancelled) {
  auto searching = widgets::searchChannelCorpus(std::move(corpus), std::move(query), std::move(isCancelled));
  std::optional<GuideSearchResult> result = co_await searching;
  co_return result;
}

}  // namespace ombrix
