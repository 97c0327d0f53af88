/*
 * Builds the list of channels that have an archive, loads the programmes of the opened one and
 * turns both into values for the view. refresh() takes a snapshot of the source, _syncIndex starts
 * an index build if an input changed, and _adoptIndex installs the result and rebuilds the rail.
 * Opening a channel runs _loadProgrammes, which fills the days and the pane; _activateProg then
 * hands the chosen programme to the playback. Index builds, programme loads and searches each have
 * a generation counter, and raising it makes work still under way drop its result. dispose()
 * raises all three and runs once, from the route or the destructor.
 */
#include "screens/catchup/catchup_screen.h"

#include "main/app_services.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "providers/app_provider.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catchup/catchup_repository.h"
#include "services/device/app_clock.h"
#include "services/playlists/playlist_service.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/after_frame.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/return_key_guard.h"
#include "ui/kit/tv_remote_keys.h"
#include "ui/kit/tv_route_back_handler.h"
#include "utils/text_sanitizer.h"
#include "widgets/guide/live_channels_state.h"
#include "widgets/guide/owned_screen_route.h"

#include <QDateTime>

namespace ombrix {

// This and the two name functions below index a table by the enum's number, so a table must keep
// the order and length of its enum.
QString catchupZoneName(CatchupZone zone) {
  static const char* names[] = {"header", "search", "rail", "channels", "days", "progs", "gate"};
  return QString::fromLatin1(names[int(zone)]);
}
QString catchupGateName(CatchupGate gate) {
  static const char* names[] = {"restoring", "indexing", "needsLive", "noChannels", "ready"};
  return QString::fromLatin1(names[int(gate)]);
}
QString catchupPaneName(CatchupPaneKind kind) {
  static const char* names[] = {"idle", "loading", "ready", "empty", "error"};
  return QString::fromLatin1(names[int(kind)]);
}

// ---- source ---------------------------------------------------------------------------------

std::unique_ptr<CatchupSource> CatchupSource::forApp(AppServices& app) {
  // The hooks hold the services weakly, so after those are destroyed they report no list, no
  // restoring and no login.
  QPointer<AppServices> services(&app);
  Hooks hooks;
  hooks.liveChannels = [services]() -> ChannelListPtr {
    if (!services) return nullptr;
    const PlaylistDataPtr data = services->provider().playlistData();
    if (!data) return nullptr;
    // Points at the live list inside the playlist data but shares ownership of the whole, so
    // nothing is copied and the data stays alive while the list is in use. The same playlist gives
    // the same pointer, which _syncIndex relies on to notice a change.
    return ChannelListPtr(data, &data->liveTv);
  };
  hooks.providerRestoring = [services] {
    if (!services) return false;
    AppProvider& p = services->provider();
    // Either the provider link is being restored, or a playlist is loading and there is none to
    // show yet.
    return widgets::liveChannelsRestoring({p.providerState() == AppProvider::ProviderLinkState::restoring,
                                           p.playlistLoading() && !p.playlistData()});
  };
  hooks.auth = [services]() -> std::optional<AuthStatus> {
    if (!services) return std::nullopt;
    return services->provider().auth();
  };
  hooks.playlistAccount = [] { return PlaylistService::instance().account(); };
  auto source = std::make_unique<CatchupSource>(std::move(hooks));
  QObject::connect(&app.provider(), &AppProvider::changed, source.get(), &CatchupSource::changed);
  QObject::connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::changed, source.get(),
                   &CatchupSource::changed);
  return source;
}

ChannelListPtr CatchupSource::liveChannels() const {
  ChannelListPtr list = _hooks.liveChannels ? _hooks.liveChannels() : nullptr;
  // Callers use the list without a null test, so a missing one becomes an empty list.
  return list ? list : std::make_shared<const ChannelList>();
}

// The provider's login comes first, the playlist account second, and a blank status last. The
// result can still be empty, which _loadProgrammes shows as an error.
std::optional<CatchupCreds> CatchupSource::credsFor(const Channel& channel) const {
  std::optional<AuthStatus> status = auth();
  if (!status && _hooks.playlistAccount) status = _hooks.playlistAccount();
  return catchupCredsFor(status.value_or(AuthStatus()), channel);
}

platform::Task<CatchupArchivePtr> CatchupSource::loadArchive(QString fingerprint, std::function<bool()> isCancelled) {
  auto loading = CatchupAvailability::instance().loadArchive(std::move(fingerprint), std::move(isCancelled));
  CatchupArchivePtr archive = co_await loading;
  co_return archive;
}

qint64 CatchupSource::nowMs() { return platform::Clock::nowMs(); }

// ---- state ----------------------------------------------------------------------------------

namespace {
qint64 wallSec() { return CatchupSource::nowMs() / 1000; }
QString catchupTwo(int n) { return n > 9 ? QString::number(n) : QStringLiteral("0") + QString::number(n); }
QString catchupHm(qint64 sec) {
  const QTime t = QDateTime::fromSecsSinceEpoch(sec).time();
  return catchupTwo(t.hour()) + QLatin1Char(':') + catchupTwo(t.minute());
}
QString catchupInitial(const QString& name) {
  const QString t = name.trimmed();
  return t.isEmpty() ? QStringLiteral("?") : t.left(1).toUpper();
}
}  // namespace

CatchupScreenState::CatchupScreenState(CatchupSource& source, CatchupScreenDeps deps, AppLocalizations strings,
                                       QObject* parent)
    : ui::ViewModel(QStringLiteral("catchup-root"), parent, /*isScope=*/true),
      _src(source),
      _deps(std::move(deps)),
      _l10n(std::move(strings)),
      _railCommit([this] {
        // The delay can end after the screen was disposed, so the commit checks that first.
        if (shown()) _commitRail();
      }),
      _debounce([this] { _runQuery(); }) {
  _nowSec = wallSec();
  _playback = std::make_unique<CatchupPlayback>(_deps.engine);
  _playback->credsFor = [this](const Channel& c) { return _src.credsFor(c); };
  _playback->onMessage = [this](CatchupMessage m) { showMessage(m); };
  _playback->onRedraw = [this] { emit paneChanged(); };
  // Closing the player leaves focus elsewhere; it is taken back here unless the user is typing.
  _playback->onPlayerClosed = [this] {
    if (shown() && _deps.frames) kit::tvReclaimFocusUnlessTyping(*_deps.frames, this, focusNode());
  };
  _playback->closeShiftEditor = [this] {
    _shiftEdit = false;
    emit headerChanged();
  };
  _playback->guardOpen = [focus = QPointer<ui::FocusManager>(_deps.focus)](std::function<platform::Task<bool>()> open,
                                                                          std::function<void()> onStillDown) {
    return kit::awaitSwallowingReturnTail<bool>(focus, std::move(open), std::move(onStillDown));
  };
  connect(_playback.get(), &CatchupPlayback::shiftChanged, this, &CatchupScreenState::headerChanged);

  _strip = std::make_unique<ChannelSearchStrip>(
      QStringLiteral("catchup-search"), _l10n._s(QStringLiteral("masterSearchMinChars")),
      _l10n._s(QStringLiteral("pressOkToType")), [this] { _clearSearch(); },
      kit::DialogHost{_deps.navigator, _deps.focus, _deps.frames, _deps.metrics}, focusNode());
  kit::TvSearchFieldModel* field = &_strip->field();
  connect(field, &kit::TvSearchFieldModel::changed, this, &CatchupScreenState::_onSearchChanged);
  // Submitting passes true, which is what lets _runQuery move focus into the results.
  connect(field, &kit::TvSearchFieldModel::submittedText, this, [this] { _runQuery(true); });
  connect(field, &kit::TvSearchFieldModel::exited, this, &CatchupScreenState::_onSearchExit);
  connect(field, &kit::TvSearchFieldModel::editingChanged, this, &CatchupScreenState::_onFieldEditing);
  connect(field, &kit::TvSearchFieldModel::stateChanged, this, &CatchupScreenState::searchChanged);

  connect(&_src, &CatchupSource::changed, this, [this] {
    if (shown()) refresh();
  });
  connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, &CatchupScreenState::_onGuardChanged);
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
  _followClock(true);
  // Has to stay last: the sync it runs writes preferences into _playback and may read the text
  // from _strip, so both must exist.
  refresh();
}

CatchupScreenState::~CatchupScreenState() { dispose(); }

QUrl CatchupScreenState::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/catchup/qml/CatchupScreen.qml")); }

// Does nothing without a navigator and a focus manager. The route is owned by the navigator after
// the push, so _route must be tested before use.
void CatchupScreenState::open() {
  if (!_deps.navigator || !_deps.focus) return;
  auto route = widgets::makeScreenRoute(QStringLiteral("CatchupScreen"), viewUrl(), this, /*tovra=*/false);
  _route = route.get();
  _backHandler = std::make_unique<kit::TvRouteBackHandler>(*route, *_deps.focus);
  // Back asks this guard first. While something on the screen can still be undone, stepBack undoes
  // one level and the pop is refused.
  route->setPopGuard([this] {
    if (canPop()) return true;
    stepBack();
    return false;
  });
  focusNode().setParent(&route->focusScope());
  connect(route.get(), &ui::Route::currentChanged, this, [this] {
    // An inactive route has been closed, so the screen shuts down; an active one that is merely
    // covered just stops its clock.
    if (_route && !_route->isActive()) dispose();
    // The minute clock runs only while the screen is on top (not under the player).
    else if (_route) _followClock(_route->isCurrent());
  });
  _deps.navigator->push(std::move(route));
  requestFocus();
  afterFrame([this] { requestFocus(); });
}

// Runs fn after the next frame unless the screen was disposed by then, so callers need no such
// check of their own. They must still test whether their data is current.
void CatchupScreenState::afterFrame(std::function<void()> fn) {
  ui::runAfterNextFrame(_deps.frames, this, [this, fn = std::move(fn)] {
    if (shown()) fn();
  });
}

void CatchupScreenState::dispose() {
  // Both the route's change handler and the destructor come here, so a second call must do
  // nothing.
  if (_disposed) return;
  _disposed = true;
  // The route may outlive the screen (tests own screens): its guard must not call back into it.
  if (_route) _route->setPopGuard({});
  if (_playback) {
    _playback->shown = false;
    _playback->close();
  }
  // Each raised counter makes one kind of coroutine see itself as outdated when it resumes.
  ++_indexGeneration;
  _corpus.cancel();
  ++_queryGeneration;
  ++_loadGeneration;
  _debounce.stop();
  _railCommit.stop();
  disconnect(&ParentalGuard::instance(), nullptr, this, nullptr);
  disconnect(&_src, nullptr, this, nullptr);
  // The clock listener captures this, so it must be removed before the object goes away.
  _followClock(false);
  CatchupRepository::instance().cancelInFlight();
  if (_strip) _strip->endEditing();
}

// Takes one snapshot of list, restoring state and login, so the index and the views work from the
// same values. Called after source, guard and layout changes and at the end of an index build.
void CatchupScreenState::refresh() {
  if (!shown()) return;
  _live = _src.liveChannels();
  _providerRestoring = _src.providerRestoring();
  _auth = _src.auth();
  _fingerprint = _auth ? CatchupAvailability::instance().fingerprintOf(&*_auth) : std::nullopt;
  _compact = _width < kWideThreshold;
  _syncIndex();
  // Several refreshes within one frame share a single zone check, which runs when the new state
  // has settled.
  if (!_postBuild) {
    _postBuild = true;
    afterFrame([this] {
      _postBuild = false;
      _clampZone();
    });
  }
  emit structureChanged();
  emit paneChanged();
  emit headerChanged();
}

CatchupGate CatchupScreenState::_gate() const {
  // An index already held keeps the screen usable while a newer one is being built. The later
  // cases therefore apply when there is none, or when it has no channels.
  if (_index && !_index->channels->isEmpty()) return CatchupGate::ready;
  if (_live->isEmpty()) return _providerRestoring ? CatchupGate::restoring : CatchupGate::needsLive;
  if (!_index) return CatchupGate::indexing;
  return CatchupGate::noChannels;
}

// Starts a new index build when the list, the guard's revision or the account changed since the
// last sync.
void CatchupScreenState::_syncIndex() {
  const int counter = ParentalGuard::instance().revision();
  const QString account = _fingerprint.value_or(QString());
  // _prefsAccount starts unset, which differs from an empty account, so preferences are loaded on
  // the first sync even without a login.
  if (!_prefsAccount || *_prefsAccount != account) _loadPrefsFor(account);
  // Also ends the cycle in which _runIndexBuild calls refresh() and refresh() calls this again:
  // with the same inputs nothing is started.
  if (_synced && _syncedList.lock() == _live && counter == _syncedRevision && _fingerprint == _syncedFingerprint) return;
  _synced = true;
  _syncedList = _live;
  _syncedRevision = counter;
  _syncedFingerprint = _fingerprint;
  if (_live->isEmpty()) {
    // Stops a build for the earlier list from installing its result over the cleared index.
    ++_indexGeneration;
    _index.reset();
    _settleSearchWithoutIndex();
    return;
  }
  const int generation = ++_indexGeneration;
  // Waiting a frame lets the indexing state be drawn first. If another sync comes before that
  // frame, the generation no longer matches and just the later build runs.
  afterFrame([this, generation] {
    if (generation == _indexGeneration) _runIndexBuild(generation);
  });
}

// Builds or fetches the index for the inputs of one sync. They are copied to locals first, because
// the members can change during the waits and the finished index must be stored under what it was
// built from.
platform::Task<void> CatchupScreenState::_runIndexBuild(int generation) {
  QPointer<CatchupScreenState> self(this);
  const auto cancelled = [self, generation] { return !self || !self->shown() || self->_indexGeneration != generation; };
  ChannelListPtr channels = _live;
  const std::optional<QString> fingerprint = _fingerprint;
  ParentalGuard& guard = ParentalGuard::instance();
  const int counter = guard.revision();
  // Read before the first wait, so store() gets the cache generation the build began with, not the
  // one in force when it ended.
  const int cacheGeneration = CatchupIndexCache::instance().generation();
  CatchupIndexPtr index;
  CatchupArchivePtr archive;
  bool failed = false;
  try {
    if (fingerprint) {
      auto loading = _src.loadArchive(*fingerprint, cancelled);
      archive = co_await loading;
    }
    // Each wait can outlast the screen or this build, so cancelled() is asked again before any
    // member is used.
    if (cancelled()) co_return;
    index = CatchupIndexCache::instance().lookup(channels, archive, counter);
    if (!index) {
      auto building = buildCatchupIndex(*channels, archive, cancelled, &guard);
      index = co_await building;
      if (index) CatchupIndexCache::instance().store(channels, archive, counter, index, cacheGeneration);
    }
  } catch (const std::exception& e) {
    platform::logLine("CATCHUP", QStringLiteral("index build failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    failed = true;
  }
  if (cancelled()) co_return;
  if (failed || !index) {
    // A failed build installs an empty index instead of none, so the gate says there are no
    // channels and does not show indexing for ever.
    auto empty = std::make_shared<CatchupIndex>();
    empty->guide = GuideIndex::empty();
    empty->channels = std::make_shared<const ChannelList>();
    empty->archive = std::make_shared<const CatchupArchive>(QString(), QList<QPair<QString, int>>());
    _adoptIndex(empty);
  } else {
    _adoptIndex(index);
    // An account is marked as having no archive only when the empty result proves it: the build
    // succeeded, the guard is not restricting channels, and the archive is not absent because
    // reading it failed.
    if (index->channels->isEmpty() && fingerprint && !guard.restricting() &&
        !(!archive && CatchupAvailability::instance().archiveReadFailed(*fingerprint))) {
      CatchupAvailability::instance().markEmpty(*fingerprint);
    }
  }
  refresh();
}

// Replaces the index and what was derived from it. The order counts: categories and search state
// first, then the rail that reads them, then the opened channel and the zone.
void CatchupScreenState::_adoptIndex(CatchupIndexPtr index) {
  // A waiting commit refers to a position in the old rail and could select a different category in
  // the new one.
  _railCommit.stop();
  _index = index;
  _cats.clear();
  _catMap.clear();
  const GuideIndexPtr view = index->guide->orderedFor(ContentOrderPref::current());
  for (const GuideCatPtr& c : view->categories()) {
    if (c->count() <= 0) continue;
    _cats.append(c);
    _catMap.insert(c->key(), c);
  }
  // The search data was built from the old channels. Dropping it and raising the query generation
  // keeps old hits from arriving after the change.
  _corpus.reset();
  ++_queryGeneration;
  _resetSearchForNewIndex();
  _rebuildRail();
  if (_opened) {
    bool found = false;
    for (const Channel& c : *index->channels) found = found || c.id() == _opened->id();
    // The opened channel is looked up by id. If the new index lacks it, its load is cancelled and
    // its programmes are closed, so no pane stays open for a channel that is not listed.
    if (!found) {
      CatchupRepository::instance().cancelInFlight();
      _closeProgrammes();
    }
  }
  if (!index->channels->isEmpty()) {
    if (_zone == CatchupZone::gate) setZone(CatchupZone::rail);
    // A query was waiting for search data, so the build starts now that there are channels to
    // search.
    if (_corpus.pending()) _ensureCorpus();
  } else {
    _settleSearchWithoutIndex();
    setZone(CatchupZone::gate);
  }
  emit structureChanged();
}

// Shows the loading pane at once and starts the load without waiting for it. Starting it raises
// the load generation, so a load for a previously opened channel is dropped.
void CatchupScreenState::_openChannel(const Channel& channel) {
  _endEditing();
  _opened = channel;
  _searchReturn = CatchupZone::channels;
  if (_compact) _paneOpen = true;
  // Set directly, not through setZone, so that signals go out after the whole state is consistent.
  // The strip must then be told here that it lost focus.
  _zone = CatchupZone::progs;
  _strip->setZoneFocused(false);
  _pane = {CatchupPaneKind::loading, false};
  _days.clear();
  _dayIndex = 0;
  _progCursor = 0;
  emit cursorChanged();
  emit structureChanged();
  emit paneChanged();
  emit headerChanged();
  _loadProgrammes(channel);
}

// Returns the programme side to its idle state and drops a load in progress. The zone becomes
// channels even if that list is empty; both callers run refresh() afterwards, whose zone check
// corrects it.
void CatchupScreenState::_closeProgrammes() {
  ++_loadGeneration;
  _opened.reset();
  _days.clear();
  _listing.reset();
  _pane = {CatchupPaneKind::idle, false};
  _paneOpen = false;
  if (_zone == CatchupZone::days || _zone == CatchupZone::progs) _zone = CatchupZone::channels;
  emit cursorChanged();
  emit structureChanged();
  emit paneChanged();
  emit headerChanged();
}

// Takes the channel by value, because the coroutine runs on after the caller's object may be gone.
// The pane ends up as ready, empty or error unless a newer load has taken over.
platform::Task<void> CatchupScreenState::_loadProgrammes(Channel channel) {
  const int g = ++_loadGeneration;
  QPointer<CatchupScreenState> self(this);
  const auto stale = [self, g] { return !self || !self->shown() || self->_loadGeneration != g; };
  const std::optional<CatchupCreds> creds = _src.credsFor(channel);
  if (!creds) {
    _pane = {CatchupPaneKind::error, false};
    emit paneChanged();
    co_return;
  }
  const QString account = _fingerprint.value_or(QString());
  // At least one day is assumed, even where neither the index nor the channel names an archive
  // length.
  const int archiveDays = std::max(1, _index ? _index->daysFor(channel) : channel.catchupDays());
  // The panel offset: a stored one younger than 12 h, else measured beside the load.
  const CatchupPrefs& prefs = _playback->prefs;
  const qint64 now = wallSec();
  // A stored time later than now means the clock was set back, and such an offset is not reused.
  // With 12 hours of reuse, one stored at 10:00 serves until just before 22:00.
  const bool fresh = prefs.storedOffsetSec && prefs.storedOffsetAtSec && prefs.zoneKnown &&
                     now >= *prefs.storedOffsetAtSec && now - *prefs.storedOffsetAtSec < CatchupRepository::kOffsetReuseSec;
  if (fresh) {
    _playback->panelOffset = prefs.storedOffsetSec;
    _playback->panelZone = prefs.storedZone;
    _playback->measurement = {};
  } else if (!_playback->panelOffset) {
    // Not awaited, so the listing does not wait for the measurement. It is skipped when an offset
    // is already in use.
    measureOffset(*creds, account);
  }
  CatchupListing listing;
  try {
    auto loading = CatchupRepository::instance().load(channel, *creds, stale, archiveDays, account);
    listing = co_await loading;
  } catch (const CatchupException& e) {
    // Must come before any member is touched: the screen may be gone, or another channel's load
    // may own the pane.
    if (stale()) co_return;
    // A fetch cancelled from outside while still current (a cache reset) shows the error
    // body with Retry rather than an endless loading state.
    _pane = {CatchupPaneKind::error, e.kind() == CatchupErrorKind::auth};
    emit paneChanged();
    co_return;
  } catch (const std::exception&) {
    if (stale()) co_return;
    _pane = {CatchupPaneKind::error, false};
    emit paneChanged();
    co_return;
  }
  if (stale()) co_return;
  _listing = listing;
  _archiveDays = archiveDays;
  if (listing.failed) {
    _days.clear();
    _pane = {CatchupPaneKind::error, false};
    emit paneChanged();
    co_return;
  }
  const qint64 nowSec = wallSec();
  _days = listing.items.isEmpty() ? QList<CatchupDay>() : groupDays(listing.items, archiveDays, nowSec);
  if (_days.isEmpty()) {
    _pane = {CatchupPaneKind::empty, false};
    emit paneChanged();
    co_return;
  }
  // Watchable means it started within the archive and not in the future. With 3 archive days the
  // start must lie between now - 259200 seconds and now.
  const auto watchable = [&](const CatchupProgramme& p) {
    return p.startSec >= nowSec - qint64(archiveDays) * 86400 && p.startSec <= nowSec;
  };
  // Opens on day 0 if it has something watchable, else on the first later day that does. If days 0
  // and 1 have nothing and day 2 has, the result is 2; if none has, it stays 0.
  int day = 0;
  bool todayHas = false;
  for (const CatchupProgramme& p : _days[0].programmes) todayHas = todayHas || watchable(p);
  if (!todayHas) {
    for (int i = 1; i < _days.size(); ++i) {
      bool has = false;
      for (const CatchupProgramme& p : _days[i].programmes) has = has || watchable(p);
      if (has) {
        day = i;
        break;
      }
    }
  }
  _dayIndex = day;
  _progCursor = initialProgIndex(_days[day], archiveDays, nowSec);
  _pane = {CatchupPaneKind::ready, false};
  _dayOffset = 0;
  _progOffset = 0;
  emit cursorChanged();
  emit paneChanged();
  emit headerChanged();
  afterFrame([this, g] {
    // afterFrame checks just that the screen is shown; another channel may have been opened since,
    // and its offsets must not be moved by this load.
    if (_loadGeneration != g) return;
    reveal(_dayOffset, _dayIndex, 120, _dayV, int(_days.size()));
    reveal(_progOffset, _progCursor, 64, _progV, int(_currentItems().size()));
    emit scrollChanged();
  });
}

// Measures the panel's time offset beside the load and remembers it for the account it was started
// for.
platform::Task<void> CatchupScreenState::measureOffset(CatchupCreds creds, QString account) {
  QPointer<CatchupScreenState> self(this);
  // The old offset is dropped first, so it is not used during the measurement. If that fails it
  // stays unset, and the next load without a fresh stored value measures again.
  _playback->panelOffset.reset();
  auto measuring = CatchupRepository::instance().panelOffset(creds, _playback->prefs, account);
  std::optional<qint64> offset;
  try {
    offset = co_await measuring;
  } catch (...) {
  }
  // A login change during the wait makes the result belong to another account, so it is discarded.
  if (!self || !shown() || _prefsAccount != account || !offset) co_return;
  _playback->panelOffset = offset;
  _playback->panelZone = CatchupRepository::instance().measuredZone(account);
  CatchupPrefs p = _playback->prefs;
  p.storedOffsetSec = offset;
  // This time and zoneKnown are what the freshness test in _loadProgrammes reads, so they are set
  // together with the offset.
  p.storedOffsetAtSec = wallSec();
  p.storedZone = _playback->panelZone;
  p.zoneKnown = true;
  _playback->prefs = p;
}

void CatchupScreenState::_retry() {
  if (!_opened) return;
  _pane = {CatchupPaneKind::loading, false};
  emit paneChanged();
  _loadProgrammes(*_opened);
}

// Replaces the playback's account data in one go: offset, measurement, preferences and the record
// of missing channels. Keeping one of them would apply one account's values to another.
void CatchupScreenState::_loadPrefsFor(const QString& account) {
  _prefsAccount = account;
  _playback->panelOffset.reset();
  _playback->measurement = {};
  CatchupRepository& repo = CatchupRepository::instance();
  _playback->prefs = repo.loadPrefs(account);
  _playback->negative = CatchupNegativeCache::decode(repo.loadNegative(account), wallSec());
  _playback->fingerprint = account;
  emit headerChanged();
}

// When the guard restricts, content on show that it now hides is removed at once, without waiting
// for the new index.
void CatchupScreenState::_onGuardChanged() {
  if (!shown()) return;
  ParentalGuard& guard = ParentalGuard::instance();
  if (guard.restricting()) {
    if (_opened && guard.isHidden(*_opened)) {
      CatchupRepository::instance().cancelInFlight();
      _closeProgrammes();
    }
    bool hidden = false;
    for (const Channel& c : _hits) hidden = hidden || guard.isHidden(c);
    if (hidden) {
      // One hidden hit drops the whole result list. The query is marked as waiting, so the search
      // data is rebuilt from the new index.
      _resetSearchForNewIndex();
      _rebuildRail(/*selectAll=*/true);
    }
  }
  // Needed for unlocking as well as locking: the guard's revision is one of the inputs _syncIndex
  // compares, so the index is rebuilt.
  refresh();
}

// May be called repeatedly with the same value: a listener id of 0 means none is registered, so
// there is at most one. After dispose() none can be added.
void CatchupScreenState::_followClock(bool visible) {
  if (visible && !_clockListener && !_disposed) {
    _clockListener = AppClock::instance().addListener([this] { _onClock(); });
    // Brings the time up to date straight away, since it stood still while the screen was covered.
    _onClock();
  } else if (!visible && _clockListener) {
    AppClock::instance().removeListener(_clockListener);
    _clockListener = 0;
  }
}

void CatchupScreenState::_onClock() {
  if (!shown()) return;
  const qint64 now = wallSec();
  // _nowSec is the common time for row states, progress and day labels, so an unchanged second
  // needs no redraw.
  if (now == _nowSec) return;
  _nowSec = now;
  emit paneChanged();
}

void CatchupScreenState::showMessage(CatchupMessage message) {
  QString key;
  switch (message) {
    case CatchupMessage::notAired: key = QStringLiteral("catchupNotAired"); break;
    case CatchupMessage::outsideArchive: key = QStringLiteral("catchupOutsideArchive"); break;
    case CatchupMessage::playFailed: key = QStringLiteral("catchupPlayFailed"); break;
    case CatchupMessage::streamUnavailable: key = QStringLiteral("streamUnavailable"); break;
  }
  const QString text = _l10n._s(key);
  kit::showTovraSnack(text);
  emit snack(text);
}

// Passes the current login, listing and archive length to the playback before each request,
// because they may have changed since the last one.
void CatchupScreenState::_activateProg(int i) {
  const QList<CatchupProgramme> items = _currentItems();
  if (!_opened || i < 0 || i >= items.size()) return;
  CatchupPlayback& p = *_playback;
  p.fingerprint = _fingerprint.value_or(QString());
  p.listing = _listing;
  p.archiveDays = _archiveDays;
  p.shown = shown();
  p.requestPlay(*_opened, items[i]);
}

// ---- data accessors and the views' values ---------------------------------------------------

void CatchupScreenState::_rebuildRail(bool selectAll, bool selectSearch) {
  // Taken before _rail is replaced. The entry is remembered by kind and key, as its position may
  // differ in the new rail.
  std::optional<RailItem> previous;
  if (_committed >= 0 && _committed < _rail.size()) previous = _rail[_committed];
  // The search entry exists only while there are hits, and then it is in front, which moves the
  // full list from position 0 to 1.
  const bool searchShown = _searchKind == CatchupSearchKind::results && !_hits.isEmpty();
  QList<RailItem> items;
  if (searchShown) {
    items.append({CatchupRailKind::search,
                  _l10n._fill(QStringLiteral("catchupSearchResults"), {{QStringLiteral("n"), QString::number(_hitCount)}}),
                  _hitCount, QString()});
  }
  items.append({CatchupRailKind::all, _l10n._s(QStringLiteral("catchupAllChannels")),
                _index ? int(_index->channels->size()) : 0, QString()});
  for (const GuideCatPtr& c : _cats) {
    const QString label = c->key() == QLatin1String("Uncategorized") ? _l10n._s(QStringLiteral("uncategorized")) : c->label();
    items.append({CatchupRailKind::cat, label, c->count(), c->key()});
  }
  const int all = searchShown ? 1 : 0;
  int c = all;
  // Selection order: the search entry if asked for, else the previous entry if it still exists,
  // else the full list. A category at position 3 is found again at 4 when the search entry is
  // added.
  if (selectSearch && searchShown) {
    c = 0;
  } else if (!selectAll && previous) {
    for (int i = 0; i < items.size(); ++i) {
      if (items[i].kind == previous->kind && items[i].key == previous->key) {
        c = i;
        break;
      }
    }
  }
  // The same entry at a new position counts as changed too, so the channel cursor and scroll
  // position go back to the top then.
  const bool changed = !(c == _committed && previous && items[c].kind == previous->kind && items[c].key == previous->key);
  _rail = items;
  _committed = c;
  // An explicit selection takes the highlight with it; otherwise the user's highlight stays where
  // it is, limited to the new length.
  if (selectSearch || selectAll) _railCursor = c;
  else _railCursor = std::clamp(_railCursor, 0, int(_rail.size()) - 1);
  if (changed) {
    _channelCursor = 0;
    _channelOffset = 0;
    emit scrollChanged();
  }
  emit structureChanged();
  emit cursorChanged();
}

// Counts the channels of the committed rail entry, which can differ from the highlighted one until
// the commit. Zero also covers a missing index and a category the index no longer has.
int CatchupScreenState::_chCount() const {
  if (!_index || _committed < 0 || _committed >= _rail.size()) return 0;
  const RailItem& item = _rail[_committed];
  switch (item.kind) {
    case CatchupRailKind::search: return int(_hits.size());
    case CatchupRailKind::all: return int(_index->channels->size());
    case CatchupRailKind::cat: {
      const GuideCatPtr cat = _catMap.value(item.key);
      return cat ? cat->count() : 0;
    }
  }
  return 0;
}

// Does no range check: i must be at least 0 and below _chCount(), which also ensures that the
// index, the rail entry and the category exist.
Channel CatchupScreenState::_chAt(int i) const {
  const RailItem& item = _rail[_committed];
  switch (item.kind) {
    case CatchupRailKind::search: return _hits.at(i);
    case CatchupRailKind::all: return _index->channels->at(i);
    case CatchupRailKind::cat: return _catMap.value(item.key)->rows().at(i)->channel;
  }
  return _index->channels->at(i);
}

QList<CatchupProgramme> CatchupScreenState::_currentItems() const {
  if (_days.isEmpty()) return {};
  // The day index is limited here, so one left from a longer list of days still gives a valid day.
  return _days[std::clamp(_dayIndex, 0, int(_days.size()) - 1)].programmes;
}

bool CatchupScreenState::_channelMissing(const Channel& channel) const {
  return _playback->negative.channelMissing(channel.id(), wallSec());
}

// The search entry carries its number inside its label, so the separate count is switched off for
// it.
QVariantList CatchupScreenState::railItems() const {
  QVariantList out;
  for (const RailItem& r : _rail) {
    out.append(QVariantMap{{QStringLiteral("label"), r.label},
                           {QStringLiteral("count"), r.count},
                           {QStringLiteral("showCount"), r.kind != CatchupRailKind::search}});
  }
  return out;
}

QVariantList CatchupScreenState::channelItems() const {
  QVariantList out;
  const int n = _chCount();
  // The category is filled in for search results, where channels of different categories are
  // mixed; other lists leave it blank.
  const bool search = _committed < _rail.size() && _rail[_committed].kind == CatchupRailKind::search;
  for (int i = 0; i < n; ++i) {
    const Channel c = _chAt(i);
    const QString name = TextSanitizer::clean(c.name());
    // The index's archive length goes first, and the channel's own value serves when there is no
    // index.
    const int days = _index ? _index->daysFor(c) : c.catchupDays();
    QString category;
    if (search) {
      const QString key = guideCategoryKey(c);
      category = key == QLatin1String("Uncategorized") ? _l10n._s(QStringLiteral("uncategorized")) : TextSanitizer::clean(key);
    }
    out.append(QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("initial"), catchupInitial(name)},
        {QStringLiteral("logo"), c.logoUrl().value_or(QString())},
        {QStringLiteral("category"), category},
        {QStringLiteral("badge"), days > 0 ? _l10n._fill(QStringLiteral("catchupDaysBadge"), {{QStringLiteral("n"), QString::number(days)}}) : QString()},
        {QStringLiteral("opened"), _opened && _opened->id() == c.id()}});
  }
  return out;
}

QVariantMap CatchupScreenState::pane() const {
  QVariantMap m;
  m[QStringLiteral("kind")] = catchupPaneName(_pane.kind);
  if (_opened) {
    // Before a first listing has set _archiveDays, the length from the index is used. The texts
    // below differ for none, one and several days.
    const int d = _archiveDays >= 1 ? _archiveDays : (_index ? _index->daysFor(*_opened) : 0);
    m[QStringLiteral("name")] = TextSanitizer::clean(_opened->name());
    m[QStringLiteral("initial")] = catchupInitial(TextSanitizer::clean(_opened->name()));
    m[QStringLiteral("logo")] = _opened->logoUrl().value_or(QString());
    m[QStringLiteral("archive")] =
        d <= 0 ? QString()
        : d == 1 ? _l10n._s(QStringLiteral("catchupArchiveDayOne"))
                 : _l10n._fill(QStringLiteral("catchupArchiveDays"), {{QStringLiteral("n"), QString::number(d)}});
    m[QStringLiteral("limited")] = _listing && _listing->limited && _pane.kind == CatchupPaneKind::ready
                                       ? _l10n._s(QStringLiteral("catchupLimited"))
                                       : QString();
  }
  m[QStringLiteral("pick")] = _l10n._s(QStringLiteral("catchupPickChannel"));
  m[QStringLiteral("loading")] = _l10n._s(QStringLiteral("catchupLoading"));
  m[QStringLiteral("empty")] = _l10n._s(QStringLiteral("catchupEmpty"));
  m[QStringLiteral("error")] = _pane.authFailure ? _l10n._s(QStringLiteral("errInvalidCredentials"))
                                                 : _l10n._s(QStringLiteral("catchupError"));
  m[QStringLiteral("retry")] = _l10n._s(QStringLiteral("retry"));
  return m;
}

QVariantList CatchupScreenState::dayItems() const {
  QVariantList out;
  const QDate today = QDateTime::fromSecsSinceEpoch(_nowSec).date();
  for (const CatchupDay& d : _days) {
    // Counts days between local midnights by rounding hours, because a day with a clock change has
    // 23 or 25. Yesterday at -23 hours gives 23 / 24 = 0.96, rounded to 1. A future day gives a
    // negative number and is shown by its date.
    const qint64 hours = QDateTime(today, QTime(0, 0)).secsTo(QDateTime(d.date.date(), QTime(0, 0))) / 3600;
    const int n = int(std::lround(double(-hours) / 24.0));
    const QString label = n == 0   ? _l10n._s(QStringLiteral("guideToday"))
                          : n == 1 ? _l10n._s(QStringLiteral("catchupYesterday"))
                                   : _l10n.locale().toString(d.date.date(), QStringLiteral("ddd, d MMM"));
    out.append(QVariantMap{{QStringLiteral("label"), label}});
  }
  return out;
}

QVariantList CatchupScreenState::programmeItems() const {
  QVariantList out;
  const QList<CatchupProgramme> items = _currentItems();
  const bool missing = _opened && _channelMissing(*_opened);
  for (const CatchupProgramme& p : items) {
    CatchupRowState state = catchupRowState(p, _nowSec, _archiveDays);
    // A channel recorded as missing shows its playable programmes as outside the archive; the
    // states for running and coming ones are kept.
    if (state == CatchupRowState::playable && missing) state = CatchupRowState::outside;
    static const char* names[] = {"notYet", "now", "outside", "playable"};
    // A programme that does not end after it starts gets 0, which also avoids dividing by zero.
    // The lower limit of 0.02 keeps a sliver visible: 900 seconds into 3600 gives 0.25, the first
    // second 0.02.
    const double progress =
        p.stopSec > p.startSec ? std::clamp(double(_nowSec - p.startSec) / double(p.stopSec - p.startSec), 0.02, 1.0) : 0;
    out.append(QVariantMap{
        {QStringLiteral("time"), catchupHm(p.startSec) + QStringLiteral(" – ") + catchupHm(p.stopSec)},
        {QStringLiteral("title"), !p.title.isEmpty() ? p.title : (_opened ? TextSanitizer::clean(_opened->name()) : QString())},
        {QStringLiteral("description"), p.description.value_or(QString())},
        {QStringLiteral("state"), QString::fromLatin1(names[int(state)])},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("nowBadge"), _l10n._s(QStringLiteral("guideNow"))}});
  }
  return out;
}

QVariantMap CatchupScreenState::header() const {
  // The plus sign is added for positive hours; zero and negative values are printed as they are,
  // so 2, 0 and -1 read "+2", "0" and "-1".
  const int h = _playback->shiftHours();
  return QVariantMap{
      {QStringLiteral("title"), _l10n._s(QStringLiteral("catchupTitle"))},
      {QStringLiteral("detail"), _opened ? TextSanitizer::clean(_opened->name()) : QString()},
      {QStringLiteral("shiftShown"), _ready()},
      {QStringLiteral("shiftLabel"), _l10n._s(QStringLiteral("timeShift"))},
      {QStringLiteral("shiftValue"),
       _l10n._fill(QStringLiteral("catchupShiftValue"),
                   {{QStringLiteral("h"), h >= 1 ? QStringLiteral("+") + QString::number(h) : QString::number(h)}})},
      {QStringLiteral("editing"), _shiftEdit},
      {QStringLiteral("gateText"), _gate() == CatchupGate::needsLive    ? _l10n._s(QStringLiteral("catchupNeedsLive"))
                                   : _gate() == CatchupGate::noChannels ? _l10n._s(QStringLiteral("catchupNoChannels"))
                                                                        : _l10n._s(QStringLiteral("catchupLoading"))},
      {QStringLiteral("gateIcon"), _gate() == CatchupGate::needsLive    ? QStringLiteral("live_tv")
                                   : _gate() == CatchupGate::noChannels ? QStringLiteral("event_busy")
                                                                        : QString()}};
}

QVariantMap CatchupScreenState::offsets() const {
  return QVariantMap{{QStringLiteral("rail"), _railOffset},   {QStringLiteral("chips"), _chipOffset},
                     {QStringLiteral("channels"), _channelOffset}, {QStringLiteral("days"), _dayOffset},
                     {QStringLiteral("progs"), _progOffset}};
}

// Hidden and results have no banner, so they give an empty text.
QString CatchupScreenState::bannerText() const {
  switch (_searchKind) {
    case CatchupSearchKind::tooShort: return _l10n._s(QStringLiteral("masterSearchMinChars"));
    case CatchupSearchKind::preparing: return _l10n._s(QStringLiteral("masterSearchPreparing"));
    case CatchupSearchKind::empty: return _l10n._s(QStringLiteral("noResults"));
    default: return {};
  }
}

}  // namespace ombrix
