/*
 * Holds the browser screen's state and decides what it shows. Changes in the playlist, loader,
 * parental guard or section lead to build(), usually with _dirty set first; it picks the layout or
 * a placeholder, starts the needed recompute, and _afterBuild then updates the models and signals
 * the view. Live TV and radios read lists held in memory, while movies and series read a window of
 * database rows. Delayed and asynchronous work tests shown(), a QPointer or a counter such as
 * _dbGen before touching state, because the screen or section may have changed.
 */
#include "screens/browser/browser_screen.h"

#include "screens/browser/detached_step.h"
#include "ui/engine/after_frame.h"
#include "platform/clock.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/load_failure.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tv_key_release.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/arabic_content.h"
#include "utils/device_performance.h"
#include "utils/text_sanitizer.h"
#include "utils/user_error_map.h"
#include "widgets/browser/browser_cells.h"
#include "widgets/browser/browser_row_models.h"
#include "widgets/guide/owned_screen_route.h"
#include "widgets/loading/section_loading_panel.h"

namespace ombrix {

namespace {

// Background work the exit drain waits for; its failure is only logged.
platform::Task<void> browserBackground(platform::Task<void> work) {
  return detachedScreenStep(std::move(work), "Browser", QStringLiteral("background step"));
}

// The untranslated category name. Lists and selection use it as a key; it is translated only where
// a title or label is shown.
const QString& browserUncategorized() {
  static const QString name = QStringLiteral("Uncategorized");
  return name;
}

}  // namespace

// The order matters: text models, search fields, list models and panel come first, then the parts,
// which receive *this, and build() last, because it dereferences the fields, both models and the
// panel.
BrowserScreenState::BrowserScreenState(ContentSection section, bool focusSearch, BrowserPorts ports, BrowserDeps deps,
                                       AppLocalizations strings, QObject* parent)
    : ui::ViewModel(QStringLiteral("browser-root"), parent, /*isScope=*/true),
      _ports(std::move(ports)),
      _deps(deps),
      _l10n(std::move(strings)),
      _focusSearch(focusSearch),
      _recomputeDebounce([this] {
        if (shown()) _kickDbRecompute();
      }),
      _catStepTimer([this] {
        // The zone may have changed since the timer started, and a step is committed only while
        // the category list still has it.
        if (shown() && _zone == BrowserZone::cat) _commitCatStep();
      }),
      _jumpTimer([this] { _landJump(); }),
      _retryTimer([this] {
        // A retry belongs to the generation that started it. If a section switch or dispose() has
        // raised _dbGen since, it is dropped.
        if (!shown() || _retryGen != _dbGen) return;
        _dirty = true;
        build();
      }) {
  _section = section;

  // Search fields: the screen's only focusable children.
  const kit::DialogHost host{deps.navigator, deps.focus, deps.frames, deps.metrics};
  // The field models are built on references to these text models, which therefore have to exist
  // first.
  _catSearchText = std::make_unique<ui::TextFieldModel>(QStringLiteral("browser-cat-search"));
  _chSearchText = std::make_unique<ui::TextFieldModel>(QStringLiteral("browser-ch-search"));
  kit::TvSearchFieldConfig catConfig;
  catConfig.hint = _l10n._s(QStringLiteral("searchCategoriesHint"));
  catConfig.editHint = _l10n._s(QStringLiteral("pressOkToType"));
  catConfig.maxLength = 100;
  catConfig.refocusWhileTyping = true;
  catConfig.onClear = [this] {
    _catSearchText->setText(QString());
    _catQuery.clear();
    _applyCatFilter();
    build();
  };
  _catSearchField = std::make_unique<kit::TvSearchFieldModel>(*_catSearchText, catConfig, host);
  // Copies the length limit and edit hint. The hint, refocus flag and onClear must be replaced, or
  // clearing the channel field would clear the category filter.
  kit::TvSearchFieldConfig chConfig = catConfig;
  chConfig.refocusWhileTyping = false;
  chConfig.hint = _channelSearchHint();
  chConfig.onClear = [this] {
    if (_search) _search->onChannelQueryCleared();
    _liveQuery.clear();
    _dirty = true;
    build();
  };
  _chSearchField = std::make_unique<kit::TvSearchFieldModel>(*_chSearchText, chConfig, host);
  for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()})
    field->focusNode().setParent(&focusNode());
  connect(_catSearchField.get(), &kit::TvSearchFieldModel::changed, this, &BrowserScreenState::_onCatSearchChanged);
  connect(_catSearchField.get(), &kit::TvSearchFieldModel::submittedText, this, [this] {
    _catSearchField->endEdit();
    requestFocus();
  });
  connect(_catSearchField.get(), &kit::TvSearchFieldModel::exited, this,
          [this](kit::TvSearchExit exit) { _onSearchExit(BrowserNode::catSearch, exit); });
  connect(_chSearchField.get(), &kit::TvSearchFieldModel::changed, this, &BrowserScreenState::_onChSearchChanged);
  connect(_chSearchField.get(), &kit::TvSearchFieldModel::submittedText, this, [this] {
    // The search part hears of the submit before editing ends and the focus moves.
    if (_search) _search->onChannelQuerySubmitted();
    _chSearchField->endEdit();
    requestFocus();
    if (_zone != BrowserZone::ch) {
      _setZone(BrowserZone::ch);
      build();
    }
  });
  connect(_chSearchField.get(), &kit::TvSearchFieldModel::exited, this,
          [this](kit::TvSearchExit exit) { _onSearchExit(BrowserNode::chSearch, exit); });
  // listFocus() depends on both the zone and the fields' focus, so changes in either are forwarded
  // to the same signal.
  connect(this, &BrowserScreenState::zoneChanged, this, &BrowserScreenState::listFocusChanged);
  for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()})
    connect(field, &ui::ViewModel::focusChanged, this, &BrowserScreenState::listFocusChanged);
  // Focus listeners: a field that takes the focus moves the zone with it.
  connect(_catSearchField.get(), &ui::ViewModel::focusChanged, this, [this] {
    if (shown() && _catSearchField->hasFocus() && _zone != BrowserZone::cat) _setZone(BrowserZone::cat);
  });
  connect(_chSearchField.get(), &ui::ViewModel::focusChanged, this, [this] {
    if (!shown() || !_chSearchField->hasFocus()) return;
    if (_zone != BrowserZone::ch) _setZone(BrowserZone::ch);
    if (_search) _search->onChannelSearchFocus();
  });

  // Lists behind the panels.
  BrowserCategoryModel::Source catSource;
  catSource.label = [this](const QString& name) {
    return name == browserUncategorized() ? _l10n._s(QStringLiteral("uncategorized")) : name;
  };
  catSource.selected = [this](int i, const QString& name) {
    // Movies and series mark the selection by name, live and radios by index in the category list.
    return _isVodSection() ? (_selectedCat && *_selectedCat == name) : i == _catIndex;
  };
  catSource.locked = [this](const QString& name) { return _play && _play->isCatBlocked(name); };
  _catModel = std::make_unique<BrowserCategoryModel>(catSource);
  BrowserItemModel::Source itemSource;
  // The model asks for its rows through these callbacks, so for movies and series reading a row
  // outside the loaded window makes _chAt request a new one.
  itemSource.count = [this] { return _chCount(); };
  itemSource.at = [this](int i) { return _chAt(i); };
  itemSource.locked = [this](const Channel& c) { return _play && _play->isChBlocked(c); };
  itemSource.favorite = [this](const Channel& c) { return _ports.isFavorite && _ports.isFavorite(c); };
  itemSource.logo = [](const Channel& c) { return browserLogoSource(c); };
  itemSource.poster = [](const Channel& c) { return browserPosterSource(c); };
  _itemModel = std::make_unique<BrowserItemModel>(itemSource);

  _panel = std::make_unique<SectionLoadingPanelModel>([this] { return _l10n; },
                                                      [this](std::function<void()> fn) { afterFrame(std::move(fn)); });
  _panel->focusNode().setParent(&focusNode());
  _panel->onBack = [this] { _handleNavigateBack(); };

  // The section loader's and the parental guard's changes rebuild what is shown; the content
  // order in use is read now.
  _loaderConn = connect(&loader(), &CatalogSectionLoader::changed, this, &BrowserScreenState::_onSectionLoaderChanged);
  _sortMode = ContentOrderPref::current();
  _guardConn = connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, [this] {
    if (!shown()) return;
    _dirty = true;
    build();
    _catModel->refreshFlags();
    _itemModel->refreshFlags();
  });
  // The names backfill waits while the loader works on that section.
  {
    // The test captures the loader weakly and not this screen, so it stays callable after either
    // is gone and then answers false for a missing loader.
    QPointer<CatalogSectionLoader> l(&loader());
    prepared().setSectionBusyTest([l](const QString& section) {
      if (!l) return false;
      const std::optional<CatalogSection> running = l->runningSection();
      return running && ombrix::sectionName(*running) == section;
    });
  }

  // The parts: play, search, preview.
  auto& playFactory = BrowserHookFactories::play();
  // A registered factory wins; an empty slot falls back to the default hooks. The search and
  // preview parts are chosen the same way.
  _play = playFactory ? playFactory(*this) : makeDefaultBrowserPlayHooks(*this);
  auto& searchFactory = BrowserHookFactories::search();
  _search = searchFactory ? searchFactory(*this) : makeDefaultBrowserSearchHooks(*this);
  auto& previewFactory = BrowserHookFactories::preview();
  _preview = previewFactory ? previewFactory(*this) : makeDefaultBrowserPreviewHooks(*this);
  if (QObject* panel = _preview->panelObject()) {
    // The panel is known only as a QObject. The string-based connect needs the signal to exist, so
    // its meta-object is asked first.
    if (panel->metaObject()->indexOfSignal("changed()") >= 0) {
      connect(panel, SIGNAL(changed()), this, SIGNAL(previewGuideChanged()));
      connect(panel, SIGNAL(changed()), this, SIGNAL(previewFocusChanged()));
    }
  }
  // The zone, the focused item and its heart.
  connect(this, &BrowserScreenState::focusedChanged, this, &BrowserScreenState::previewFocusChanged);
  if (_ports.onGuideUpdateEnd) _ports.onGuideUpdateEnd(this, [this] { _guideUpdateEnded(); });

  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return _onKey(e); });
  build();
}

BrowserScreenState::~BrowserScreenState() {
  // dispose() runs while the parts still exist so they can shut down. They are then released
  // explicitly, before the models and fields they may reach through this state.
  dispose();
  _preview.reset();
  _search.reset();
  _play.reset();
}

QUrl BrowserScreenState::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/browser/qml/BrowserScreen.qml")); }

CatalogSectionLoader& BrowserScreenState::loader() const {
  // An injected loader takes precedence over the shared instance; prepared() and database() follow
  // the same rule.
  return _ports.loader ? *_ports.loader : CatalogSectionLoader::instance();
}
PreparedCatalogService& BrowserScreenState::prepared() const {
  return _ports.prepared ? *_ports.prepared : PreparedCatalogService::instance();
}
CatalogDatabase& BrowserScreenState::database() const {
  return _ports.database ? *_ports.database : CatalogDatabase::instance();
}

// Needs both a navigator and a focus manager; without either it does nothing. The work that can
// wait is collected in `start` and run after the first frame.
void BrowserScreenState::open() {
  if (!_deps.navigator || !_deps.focus) return;
  auto route = widgets::makeScreenRoute(QStringLiteral("BrowserScreen"), viewUrl(), this, /*tovra=*/true);
  // Taken before the route is moved into the navigator.
  _route = route.get();
  // Back never pops by itself: the browser decides (search fields, master results, repeats).
  route->setPopGuard([this] {
    if (shown()) _handleNavigateBack();
    return false;
  });
  focusNode().setParent(&route->focusScope());
  connect(route.get(), &ui::Route::currentChanged, this, [this] {
    // currentChanged alone does not mean the end: the screen is disposed of only when the route is
    // no longer active.
    if (_route && !_route->isActive()) dispose();
  });
  _deps.navigator->show(std::move(route));
  requestFocus();
  QPointer<BrowserScreenState> self(this);
  // After the first frame: the focus claimed again, the channel search focused when asked for,
  // the live list requested and the guide restored.
  const auto start = [self] {
    if (!self || !self->shown()) return;
    self->requestFocus();
    // The opener may take its focus back at the end of this frame (home does after a tap):
    // the screen claims it once more after the next one.
    if (self->_deps.frames) kit::tvReclaimFocusUnlessTyping(*self->_deps.frames, self.data(), self->focusNode());
    // With a frame scheduler and focus manager the move to the search field waits until the
    // activation keys are up; otherwise it happens at once.
    if (self->_focusSearch && self->_deps.frames && self->_deps.focus) {
      kit::tvRunWhenActivationKeysUp(
          *self->_deps.frames, *self->_deps.focus,
          [self] {
            if (self && self->shown()) self->_goToNode(BrowserNode::chSearch);
          },
          [self] { return self && self->shown(); });
    } else if (self->_focusSearch) {
      self->_goToNode(BrowserNode::chSearch);
    }
    self->_maybeRequestLive();
    // Low-tier devices skip restoring the guide, as do setups without both ports or with no guide
    // address.
    if (DevicePerformance::tier() != DeviceTier::low && self->_ports.deriveEpgUrl && self->_ports.restoreGuide) {
      const std::optional<QString> url = self->_ports.deriveEpgUrl();
      if (url && !url->isEmpty()) self->_ports.restoreGuide(*url);
    }
  };
  if (_deps.frames) {
    // Waits twice: for the first rendered frame, then for the end of one more. That second frame
    // is scheduled explicitly, as an idle screen might not draw another.
    _deps.frames->whenFirstFrameRendered([self, start] {
      if (!self || !self->_deps.frames) return;
      self->_deps.frames->addPostFrameCallback([start](qint64) { start(); });
      self->_deps.frames->scheduleFrame();
    });
  } else {
    start();
  }
}

void BrowserScreenState::background(platform::Task<void> work) { browserBackground(std::move(work)); }

void BrowserScreenState::afterFrame(std::function<void()> fn) {
  ui::runAfterNextFrame(_deps.frames, this, [this, fn = std::move(fn)] {
    // The callback is dropped, not postponed, when the screen is no longer shown by then.
    if (shown()) fn();
  });
}

void BrowserScreenState::dispose() {
  // Both the route's end and the destructor call this, so a second call must do nothing.
  if (_disposed) return;
  _disposed = true;
  // The guard captures this screen, so it is removed before the route can call it again.
  if (_route) _route->setPopGuard({});
  disconnect(_loaderConn);
  _recomputeDebounce.stop();
  _catStepTimer.stop();
  disconnect(_guardConn);
  _jumpTimer.stop();
  _retryTimer.stop();
  // Makes work started under the old number stale, as the retry timer's test shows.
  ++_dbGen;
  if (_search) _search->dispose();
  if (_preview) _preview->dispose();
  for (kit::TvSearchFieldModel* field : {_catSearchField.get(), _chSearchField.get()})
    if (field && field->editing()) field->endEdit();
}

void BrowserScreenState::snack(const QString& key, const QString& icon, int ms) {
  kit::showTovraSnack(_l10n._s(key), std::nullopt, ms, icon);
  emit snackShown(key);
}

// Differs from contentSectionName for live: "liveTv" is also the key its title is translated from.
QString BrowserScreenState::_sectionName(ContentSection section) {
  switch (section) {
    case ContentSection::live: return QStringLiteral("liveTv");
    case ContentSection::movies: return QStringLiteral("movies");
    case ContentSection::series: return QStringLiteral("series");
    case ContentSection::radios: return QStringLiteral("radios");
  }
  return QStringLiteral("liveTv");
}

QString BrowserScreenState::_channelSearchHint() const {
  switch (_section) {
    case ContentSection::movies: return _l10n._s(QStringLiteral("searchMoviesHint"));
    case ContentSection::series: return _l10n._s(QStringLiteral("searchSeriesHint"));
    case ContentSection::live:
    case ContentSection::radios: break;
  }
  return _l10n._s(QStringLiteral("searchChannelsHint"));
}

QString BrowserScreenState::_loaderSectionTitle(CatalogSection section) const {
  switch (section) {
    case CatalogSection::live: return _l10n._s(QStringLiteral("liveTv"));
    case CatalogSection::movies: return _l10n._s(QStringLiteral("movies"));
    case CatalogSection::series: return _l10n._s(QStringLiteral("series"));
  }
  return {};
}

// ---- sources ------------------------------------------------------------------------------

ChannelListPtr BrowserScreenState::_srcRaw() const {
  // One shared empty list, so callers can dereference the result without a null test.
  static const ChannelListPtr kEmpty = std::make_shared<const ChannelList>();
  const PlaylistDataPtr d = data();
  if (!d) return kEmpty;
  switch (_section) {
    // Points at a list inside the playlist object while sharing ownership of the whole object:
    // nothing is copied, and the list stays valid as long as this pointer is held.
    case ContentSection::live: return ChannelListPtr(d, &d->liveTv);
    case ContentSection::movies: return ChannelListPtr(d, &d->movies);
    case ContentSection::series: return ChannelListPtr(d, &d->series);
    case ContentSection::radios: return ChannelListPtr(d, &d->radios);
  }
  return kEmpty;
}

ChannelListPtr BrowserScreenState::_srcAll() const {
  const ChannelListPtr raw = _srcRaw();
  // Without the filter the same pointer is passed on, so no new list is made.
  return ContentOrderPref::hideArabic() ? ArabicContent::filterChannels(raw) : raw;
}

int BrowserScreenState::_chCount() const {
  // For movies and series this is the row count of the whole category, not of the loaded window.
  return _isVodSection() ? _dbCount : int(_channels ? _channels->size() : 0);
}

// Gives a null Channel for an index out of range or a row not loaded yet. With a window starting
// at 200 and holding 100 rows, index 250 returns its entry 50, while index 300 requests another
// window and returns null for now.
Channel BrowserScreenState::_chAt(int i) {
  if (!_isVodSection()) {
    if (_channels && i >= 0 && i < _channels->size()) return _channels->at(i);
    return {};
  }
  if (i < 0 || i >= _dbCount) return {};
  // A newly selected category shows placeholders until its recompute, never the old rows.
  if (_selectedCat != _dbCat) return {};
  if (i >= _windowStart && i < _windowStart + _window.size()) return _window.at(i - _windowStart);
  _requestDbWindow(i);
  return {};
}

std::optional<Channel> BrowserScreenState::_focusedChannel() {
  const int n = _chCount();
  if (n < 1) return std::nullopt;
  // The cursor may lie beyond a list that has shrunk. For movies and series this read can also
  // request a window, unlike the one in _emitFocused.
  const Channel c = _chAt(std::clamp(_chCursor, 0, n - 1));
  if (c.isNull()) return std::nullopt;
  return c;
}

// ---- the build ----------------------------------------------------------------------------

void BrowserScreenState::onAppStateChanged() {
  if (!shown()) return;
  const PlaylistDataPtr d = data();
  // Compares object identity: a build follows only when the playlist is a different object from
  // the last one seen. _dataSeenSet covers the case where nothing has been seen yet.
  if (!_dataSeenSet || d.get() != _dataSeen.get()) build();
}

void BrowserScreenState::onFavoritesChanged() {
  if (!shown()) return;
  // A changed heart needs new flags and a fresh focused item, not a rebuild.
  _itemModel->refreshFlags();
  _emitFocused();
}

LivePanelKind BrowserScreenState::_livePanelKind() const {
  // Tests the unfiltered list, so one emptied by the content filter does not bring up a loading
  // panel. Rows already present win over any load in progress.
  if (!_srcRaw()->isEmpty()) return LivePanelKind::none;
  const SectionStatus st = loader().statusOf(CatalogSection::live);
  if (st.loading) return LivePanelKind::preparing;
  // Live's own loading was handled above, so a job found here is reported as busy.
  if (loader().runningSection()) return LivePanelKind::busy;
  if (st.stage == QLatin1String("error")) return LivePanelKind::failed;
  // "Checking" needs a request made by this screen and no sign yet of a result; data, a past sync
  // or a reported empty list ends it.
  if (!_requested.contains(int(CatalogSection::live)) || st.hasData || st.lastSyncMs || loader().liveReportedEmpty())
    return LivePanelKind::none;
  return LivePanelKind::checking;
}

void BrowserScreenState::_showScaffold(BrowserView view, std::optional<SectionStatus> status,
                                       std::optional<CatalogSection> running) {
  // Sets the view first and the map last. Layout and panel leave the map empty, and preparing
  // fills the panel model instead.
  _view = view;
  QVariantMap m;
  const CatalogSection own = _loaderSection();
  switch (view) {
    case BrowserView::layout: break;
    case BrowserView::loading: m[QStringLiteral("text")] = _l10n._s(QStringLiteral("loadingEllipsis")); break;
    case BrowserView::emptyLibrary: {
      const SectionStatus st = loader().statusOf(own);
      const bool error = st.stage == QLatin1String("error");
      m[QStringLiteral("icon")] = error ? QStringLiteral("cloud_off") : QStringLiteral("video_library");
      m[QStringLiteral("title")] = sectionTitle();
      m[QStringLiteral("body")] =
          error ? CatalogLoadDiagnostics::withCode(
                      _l10n._s(user_error_map::sectionFailureKey(st.failure, own == CatalogSection::live)))
                : _l10n._s(QStringLiteral("emptySectionBody"));
      m[QStringLiteral("hint")] = error ? QString() : _l10n._s(QStringLiteral("emptyLibraryHint"));
      // The first button retries or refreshes and the second goes back; the first has the focus
      // because build() resets the index to 0 on a change of view.
      m[QStringLiteral("buttons")] = QStringList{_l10n._s(error ? QStringLiteral("retry") : QStringLiteral("refresh")),
                                                 _l10n._s(QStringLiteral("settingsBack"))};
      break;
    }
    case BrowserView::busy: {
      // The nested call sets _view and _scaffold itself, so the map prepared here is dropped.
      if (running && *running == own) {
        // The running job is this screen's own: its progress.
        return _showScaffold(BrowserView::preparing, loader().statusOf(own));
      }
      const QString text = _l10n._s(QStringLiteral("loadBusyOther"))
                               .replace(QStringLiteral("{running}"), running ? _loaderSectionTitle(*running) : QString())
                               .replace(QStringLiteral("{name}"), sectionTitle());
      m[QStringLiteral("icon")] = QStringLiteral("hourglass_empty");
      m[QStringLiteral("lines")] = text.split(QLatin1Char('\n'));
      m[QStringLiteral("buttons")] = QStringList{_l10n._s(QStringLiteral("settingsBack"))};
      break;
    }
    case BrowserView::preparing: {
      // The caller's status is used when given, so the panel matches the one its decision was
      // based on.
      const SectionStatus st = status.value_or(loader().statusOf(own));
      _panel->update(sectionTitle(), LoadingPanelData{st.stage, st.received, st.total, st.fraction}, false);
      break;
    }
    case BrowserView::panel: break;  // filled by the caller
  }
  _scaffold = m;
}

// Brings the screen in line with the current data, section and loader state. It can be called at
// any time: a call arriving during a build only asks for another pass, and after dispose() it does
// nothing.
void BrowserScreenState::build() {
  if (_disposed) return;
  if (_building) {
    _buildAgain = true;
    return;
  }
  _building = true;
  // Kept across the passes, so the focus moves once for the net change and not for a view replaced
  // in between.
  const BrowserView before = _view;
  do {
    _buildAgain = false;
    // A new playlist data object: what was built from the old one is built again.
    const PlaylistDataPtr d = data();
    if (!_dataSeenSet || d.get() != _dataSeen.get()) {
      _dataSeen = d;
      _dataSeenSet = true;
      _dirty = true;
      // Lets a big new list queue its own deferred pass even if the one for the old list has not
      // run.
      _deferredPending = false;
      _catOrder.reset();
      if (d) {
        const std::shared_ptr<BrowserIndexCache> memo = BrowserIndexCache::acquire(d);
        for (const char* name : {"live", "movies", "series", "radios"})
          memo->section(QString::fromLatin1(name)).categories.reset();
      }
    }
    _view = BrowserView::layout;
    _scaffold.clear();
    if (_isVodSection()) {
      // Movies and series: categories and rows come from the database; a placeholder shows
      // until they are read.
      if (_dirty) {
        _dirty = false;
        // When categories have already been read, _ready is left as it is, so the current rows can
        // stay up during the recompute; otherwise a placeholder shows.
        if (!_dbCats) _ready = false;
        if (!_isPreparedSection()) {
          _kickDbRecompute();
        } else if (_ready) {
          // Only a prepared section that already shows something is debounced; a first read starts
          // at once.
          _recomputeDebounce.start(kRecomputeDebounceMs);
        } else {
          _kickDbRecompute();
        }
      }
      const SectionStatus st = loader().statusOf(_loaderSection());
      if (!_ready) {
        // Order of precedence: this section's load, then another running job, then data still
        // being read, and last the empty library.
        if (st.loading) _showScaffold(BrowserView::preparing, st);
        else if (const auto running = loader().runningSection()) _showScaffold(BrowserView::busy, std::nullopt, running);
        else if (st.hasData) _showScaffold(BrowserView::loading);
        else _showScaffold(BrowserView::emptyLibrary);
      } else if (_dbCount == 0 && !_dbBusy && !_catBlocked) {
        // Reached only with no rows, no database work running and no locked category, so a locked
        // one keeps the layout and body() reports it as locked.
        _showScaffold(st.loading ? BrowserView::preparing : BrowserView::emptyLibrary, st);
      }
    } else {
      // Live TV and radios: the in-memory list (a big one is worked out after a frame), or a panel
      // while there is none.
      const ChannelListPtr src = _srcAll();
      const bool big = src->size() >= kBigList;
      const LivePanelKind kind = _livePanelKind();
      switch (kind) {
        case LivePanelKind::none: break;
        case LivePanelKind::preparing: _showScaffold(BrowserView::preparing, loader().statusOf(CatalogSection::live)); break;
        case LivePanelKind::busy: _showScaffold(BrowserView::busy, std::nullopt, loader().runningSection()); break;
        case LivePanelKind::failed:
          _view = BrowserView::panel;
          _panel->update(sectionTitle(),
                         LoadingPanelData::failedPlaceholder(user_error_map::sectionFailureKey(
                             loader().statusOf(CatalogSection::live).failure, /*live=*/true)),
                         true, [this] { _retrySection(); });
          break;
        case LivePanelKind::checking:
          _view = BrowserView::panel;
          _panel->update(sectionTitle(), LoadingPanelData{QStringLiteral("checking"), 0, -1, std::nullopt}, false);
          break;
      }
      // While a panel is up _dirty is left set, so the recompute takes place once the list has
      // arrived.
      if (kind == LivePanelKind::none) {
        if (_dirty) {
          bool warm = false;
          if (big && d) {
            BrowserSectionIndex& entry = BrowserIndexCache::acquire(d)->section(sectionName());
            // Warm means the cached categories exist and were made with the current filter text,
            // so even a big list is worked out at once.
            warm = entry.categories.has_value() && entry.lastFilter == _catQuery;
          }
          if (!big || warm) {
            _recomputeDataNow();
          } else if (!_deferredPending) {
            // Keeps repeated builds before the next frame from queueing the work twice. The
            // callback clears the flag, recomputes and builds again, which replaces the loading
            // view.
            _deferredPending = true;
            _ready = false;
            afterFrame([this] {
              _deferredPending = false;
              _recomputeDataNow();
              build();
            });
          }
        }
        // An empty list gives the empty-library view for live only; radios without stations keep
        // the layout.
        if (!_ready && big) _showScaffold(BrowserView::loading);
        else if (_ready && _srcRaw()->isEmpty() && _section == ContentSection::live)
          _showScaffold(BrowserView::emptyLibrary);
      }
    }
  } while (_buildAgain && !_disposed);
  _building = false;
  // A pass can end with the screen disposed of; the focus and the signals are then left alone.
  if (_disposed) return;
  if (before != _view) {
    _scaffoldFocus = 0;
    emit scaffoldFocusChanged();
    if (_view == BrowserView::preparing || _view == BrowserView::panel) {
      _panel->takeInitialFocus();
    } else {
      // The panel is gone: its buttons give up the focus, and the root scope forgets them, so
      // that OK does not reach a hidden Back button.
      if (_panel->focusNode().hasFocus()) _panel->focusNode().unfocus();
      // A user who is in a search field keeps the focus there.
      if (!_catSearchField->hasFocus() && !_chSearchField->hasFocus()) requestFocus();
    }
  }
  _afterBuild();
}

void BrowserScreenState::_afterBuild() {
  // The models are updated before the signals, so whoever reacts to a signal reads the new rows
  // and cursor.
  _syncModels();
  emit structureChanged();
  emit zoneChanged();
  emit cursorChanged();
  _emitFocused();
}

void BrowserScreenState::_syncModels() {
  _catModel->setNames(_cats);
  _catModel->setCursor(_catCursor);
  // The item list is rebuilt when its contents changed, not on every build.
  QString key = sectionName() + QLatin1Char('|') + QString::number(_dbGen);
  bool reload = false;
  if (_isVodSection()) {
    // Adds category, row count and lock state. Generation 7 of an open category Action with 120
    // rows ends in "|7|Action|120|0"; locking it changes the last digit and reloads the model.
    key += QLatin1Char('|') + _dbCat.value_or(QString()) + QLatin1Char('|') + QString::number(_dbCount) +
           QLatin1Char('|') + QString::number(_catBlocked);
    reload = key != _modelKey;
  } else {
    // In-memory lists are compared by pointer, so a recompute that makes a new list reloads the
    // model.
    reload = _channels != _modelChannels || key != _modelKey;
  }
  if (reload || _itemModel->count() != _chCount()) {
    _modelKey = key;
    _modelChannels = _channels;
    _itemModel->reload();
  }
  // Set after a possible reload, so the cursor refers to the new rows.
  _itemModel->setCursor(_chCursor);
}

void BrowserScreenState::_emitFocused() {
  // Peeks at the loaded rows only: announcing the focus never asks for a window.
  std::optional<QString> url;
  const int n = _chCount();
  if (n > 0) {
    const int i = std::clamp(_chCursor, 0, n - 1);
    if (!_isVodSection()) {
      if (_channels && i < _channels->size()) url = _channels->at(i).streamUrl();
    } else if (_selectedCat == _dbCat && i >= _windowStart && i < _windowStart + _window.size()) {
      url = _window.at(i - _windowStart).streamUrl();
    }
  }
  emit focusedChanged();
  // focusedChanged goes out each time, but the preview is told only when the address differs, so a
  // rebuild on the same channel does not disturb it.
  if (url != _focusedUrl) {
    _focusedUrl = url;
    if (_preview) _preview->onFocusedChannelChanged();
  }
  // The preview shows an item: its now and next need the guide, whether or not the guide
  // screen was ever opened.
  if (url && !_isVodSection()) _guideForPreview();
}

void BrowserScreenState::_guideForPreview() {
  if (DevicePerformance::tier() == DeviceTier::low || !_ports.deriveEpgUrl || !_ports.fetchGuide) return;
  const std::optional<QString> url = _ports.deriveEpgUrl();
  // One ask per guide address: moving through channels of the same provider stops here.
  if (!url || url->isEmpty() || url == _previewGuideUrl) return;
  // Remembered before the request starts, so focus changes during the wait do not ask again.
  _previewGuideUrl = url;
  _previewGuideTurnedAway = false;
  browserBackground(_askGuideForPreview(*url));
}

platform::Task<void> BrowserScreenState::_askGuideForPreview(QString url) {
  const QPointer<BrowserScreenState> self(this);
  platform::Task<bool> asking = _ports.fetchGuide(url);
  const bool loaded = co_await asking;
  // An answer for an address that is no longer the current one is ignored.
  if (!self || loaded || _previewGuideUrl != url) co_return;
  // The guide service turns the ask away while it updates another provider's guide, and
  // nothing else would ask again for this one.
  if (_ports.guideUpdating && _ports.guideUpdating()) _previewGuideTurnedAway = true;
}

void BrowserScreenState::_guideUpdateEnded() {
  if (!_previewGuideTurnedAway) return;
  _previewGuideTurnedAway = false;
  // Forgotten so that the same address passes the repeat test in _guideForPreview and is asked for
  // again.
  _previewGuideUrl.reset();
  if (_focusedUrl && !_isVodSection()) _guideForPreview();
}

// ---- load requests ------------------------------------------------------------------------

void BrowserScreenState::_maybeRequestLive() {
  if (!shown() || _isVodSection()) return;
  const PlaylistDataPtr d = data();
  if (_section == ContentSection::radios) {
    // One load brings both lists, so live rows without any radios also count as loaded and no
    // request is made.
    if (d && (!d->radios.isEmpty() || !d->liveTv.isEmpty())) return;
  } else if (d && !d->liveTv.isEmpty()) {
    return;
  }
  const SectionStatus st = loader().statusOf(CatalogSection::live);
  // Nothing is queued behind a running job; _onSectionLoaderChanged comes back here after the
  // loader reports a change.
  if (st.loading || loader().runningSection()) return;
  if (_requested.contains(int(CatalogSection::live))) return;
  _askLoader(CatalogSection::live);
  build();
}

void BrowserScreenState::_askLoader(CatalogSection section) {
  _requested.insert(int(section));
  // Numbers the requests of a section. If request 2 starts while 1 is still waiting, the answer to
  // 1 finds ticket 2 and leaves the newer request's mark in place.
  const int ticket = ++_askTickets[int(section)];
  browserBackground(_awaitLoaderAnswer(section, ticket));
}

platform::Task<void> BrowserScreenState::_awaitLoaderAnswer(CatalogSection section, int ticket) {
  const QPointer<BrowserScreenState> self(this);
  const QPointer<CatalogSectionLoader> source(&loader());
  platform::Task<bool> asking = loader().askSection(section);
  const bool answered = co_await asking;
  // A reset or a playlist switch ended the request unanswered: the next need asks again.
  if (!self || !source || answered || _askTickets[int(section)] != ticket) co_return;
  _requested.remove(int(section));
  // The mark is removed even when the user has moved on, but only the section on screen is
  // rebuilt.
  if (!shown() || _loaderSection() != section) co_return;
  _dirty = true;
  build();
  if (!_isVodSection()) afterFrame([this] { _maybeRequestLive(); });
}

void BrowserScreenState::_retrySection() {
  if (!shown()) return;
  const CatalogSection section = _loaderSection();
  // The mark is taken off and the load forced, so the retry is not held back by the earlier
  // request.
  _requested.remove(int(section));
  browserBackground(loader().ensureSectionLoaded(section, /*forceRefresh=*/true));
  if (!shown()) return;
  _dirty = true;
  _ready = false;
  build();
}

void BrowserScreenState::_onSectionLoaderChanged() {
  if (!shown()) return;
  if (!_isVodSection()) {
    // With rows on screen, loader progress does not concern live and radios.
    if (!_srcRaw()->isEmpty()) return;
    build();
    afterFrame([this] { _maybeRequestLive(); });
    return;
  }
  const SectionStatus st = loader().statusOf(_loaderSection());
  // Received and total amounts are left out, so plain progress redraws the panel without setting
  // _dirty and reading the database again.
  const BrowserLoaderSig sig{st.hasData, st.count, st.loading, loader().runningSection().has_value(), loader().revision(),
                             st.stage};
  if (!_loaderSig || !(*_loaderSig == sig)) {
    _loaderSig = sig;
    _dirty = true;
  }
  build();
}

// ---- section switch -----------------------------------------------------------------------

void BrowserScreenState::_switchSection(ContentSection target) {
  // Choosing the current section again changes nothing, so its category, cursor and search text
  // survive.
  if (!shown() || target == _section) return;
  // Leaving Live TV stops the preview.
  if (_section == ContentSection::live && _preview) _preview->pause();
  // The new section starts on its first category with nothing chosen, loaded or searched.
  _section = target;
  _catIndex = 0;
  _selectedCat.reset();
  _catChosen = false;
  _catBlocked = false;
  _jumpPending = false;
  _catCursor = 0;
  _chCursor = 0;
  _zone = BrowserZone::cat;
  _catQuery.clear();
  _liveQuery.clear();
  if (_search) _search->resetLiveSearch();
  _liveResults.reset();
  _liveResultsCapped = false;
  _dirty = true;
  _catOrder.reset();
  _cats.clear();
  // A new empty list, not null; its different address also makes _syncModels reload the items.
  _channels = std::make_shared<const ChannelList>();
  // Makes pending retries of the old section stale and changes the model key.
  ++_dbGen;
  _recomputeDebounce.stop();
  _retryTimer.stop();
  _dbCats.reset();
  _dbCatsKey.reset();
  _pendingWindowAt.reset();
  _dbCat.reset();
  _prepCat.reset();
  _dbCount = 0;
  _window.clear();
  _windowStart = 0;
  _prepCatIndex = -1;
  // The busy flags belong to work of the old section; left set, they would describe loads the new
  // one never started.
  _windowBusy = false;
  _dbBusy = false;
  _loaderSig.reset();
  // Requests count per visit, so the new section may ask the loader again.
  _requested.clear();
  if (_isVodSection()) _ready = false;
  // The target's first-appearance categories are built again.
  if (const PlaylistDataPtr d = data()) BrowserIndexCache::acquire(d)->section(sectionName()).categories.reset();
  // The search fields and the master search are cleared.
  _catSearchText->setText(QString());
  _chSearchText->setText(QString());
  if (_search) _search->clearMaster();
  _masterFocusPart = 0;
  _masterCursor = 0;
  // The lists scroll back to their start.
  _catOffset = 0;
  _chOffset = 0;
  emit scrollChanged();
  // The channel field's hint names what it searches now.
  _chSearchField->setHint(_channelSearchHint());
  build();
  // Live TV and radios ask for the live list once the new section has been drawn.
  afterFrame([this] { _maybeRequestLive(); });
}

// ---- view properties ----------------------------------------------------------------------

QObject* BrowserScreenState::panelObject() const { return _panel.get(); }
QObject* BrowserScreenState::categoriesObject() const { return _catModel.get(); }
QObject* BrowserScreenState::itemsObject() const { return _itemModel.get(); }
QObject* BrowserScreenState::catSearchObject() const { return _catSearchField.get(); }
QObject* BrowserScreenState::chSearchObject() const { return _chSearchField.get(); }

QString BrowserScreenState::zoneChip() const {
  switch (_zone) {
    case BrowserZone::cat: return _l10n._s(QStringLiteral("categories"));
    case BrowserZone::ch: return _l10n._s(QStringLiteral("channels"));
    case BrowserZone::preview: return _l10n._s(QStringLiteral("preview"));
    case BrowserZone::top: return {};
  }
  return {};
}

QString BrowserScreenState::storeName() const { return _ports.storeName ? _ports.storeName() : QString(); }

// The first matching case gives the title: master search, then live search results, then the
// selected category. The count is that of the whole list, except in master search, which supplies
// its own text.
QVariantMap BrowserScreenState::header() const {
  QVariantMap m;
  QString title;
  QString count = QString::number(_chCount());
  auto categoryTitle = [this](const QString& name) {
    return TextSanitizer::clean(name == browserUncategorized() ? _l10n._s(QStringLiteral("uncategorized")) : name);
  };
  if (_masterActive()) {
    title = _l10n._s(QStringLiteral("masterSearchTitle"));
    count = _search->masterCountText();
  } else if (!_isVodSection() && _liveResults) {
    title = _l10n._s(QStringLiteral("catchupAllChannels"));
    // Marks a cut-off result list: 500 rows read "500+".
    if (_liveResultsCapped) count += QLatin1Char('+');
  } else if (_isVodSection()) {
    title = _selectedCat ? categoryTitle(*_selectedCat) : QString();
  } else if (!_cats.isEmpty()) {
    // Filtering can leave fewer categories than the old index assumes, so it is clamped.
    title = categoryTitle(_cats.at(std::clamp(_catIndex, 0, int(_cats.size()) - 1)));
  }
  m[QStringLiteral("title")] = title;
  m[QStringLiteral("count")] = count;
  return m;
}

QStringList BrowserScreenState::hints() const {
  QStringList out;
  // Spaces do not count: " a " is one character and brings the hint, while an empty query does
  // not.
  if (_liveQuery.trimmed().size() == 1) out << _l10n._s(QStringLiteral("masterSearchMinChars"));
  if (!_isVodSection() && _liveResults && _liveResultsCapped) out << _l10n._s(QStringLiteral("masterSearchCapped"));
  // The hint about holding OK needs a movie to hold it on, so locked, empty and master search
  // views leave it out.
  if (_section == ContentSection::movies && !_masterActive() && !_catBlocked && _chCount() > 0)
    out << _l10n._s(QStringLiteral("movieHoldHint"));
  return out;
}

QString BrowserScreenState::body() const {
  if (_masterActive()) return QStringLiteral("master");
  // Comes before the row count, so a locked category reads as locked whether or not rows are
  // loaded.
  if (_catBlocked) return QStringLiteral("locked");
  if (_chCount() > 0) return _isVodSection() ? QStringLiteral("grid") : QStringLiteral("list");
  return QStringLiteral("empty");
}

QVariantMap BrowserScreenState::catEmpty() const {
  QVariantMap m;
  m[QStringLiteral("text")] = _l10n._s(QStringLiteral("noResults"));
  // Master search is suggested only when a category filter has been typed.
  if (_isVodSection() && !_catQuery.trimmed().isEmpty())
    m[QStringLiteral("suggestion")] = _l10n._s(_section == ContentSection::series ? QStringLiteral("tryMasterSearchSeries")
                                                                                    : QStringLiteral("tryMasterSearchMovies"));
  m[QStringLiteral("emptyBody")] = _l10n._s(_isVodSection() ? QStringLiteral("noResults") : QStringLiteral("noChannels"));
  return m;
}

QString BrowserScreenState::listFocus() const {
  // While a search field has the focus neither list reports it, although the zone stays the same.
  if (_zone == BrowserZone::cat && !_catSearchField->hasFocus()) return QStringLiteral("cat");
  if (_zone == BrowserZone::ch && !_chSearchField->hasFocus()) return QStringLiteral("ch");
  return {};
}

QVariantMap BrowserScreenState::focusedItem() const {
  QVariantMap m;
  // _chAt is not const because it may request a window. The branch for movies and series reads the
  // loaded window directly, so evaluating this property never starts a database read.
  auto* self = const_cast<BrowserScreenState*>(this);
  const int n = _chCount();
  if (n < 1) return m;
  const int i = std::clamp(_chCursor, 0, n - 1);
  Channel c;
  if (_isVodSection()) {
    if (i >= _windowStart && i < _windowStart + _window.size()) c = _window.at(i - _windowStart);
  } else {
    c = self->_chAt(i);
  }
  if (c.isNull()) return m;
  m[QStringLiteral("name")] = TextSanitizer::clean(c.name());
  m[QStringLiteral("initial")] = browserInitialOf(c.name());
  m[QStringLiteral("logo")] = browserLogoSource(c);
  m[QStringLiteral("category")] = TextSanitizer::clean(browserCategoryOf(c));
  // Counted from 1 for display.
  m[QStringLiteral("number")] = i + 1;
  m[QStringLiteral("favorite")] = _ports.isFavorite && _ports.isFavorite(c);
  m[QStringLiteral("programme")] = c.tvgProgram().value_or(QString()).trimmed();
  m[QStringLiteral("badge")] = browserBadgeOf(c.name());
  return m;
}

QVariantMap BrowserScreenState::picker() const {
  QVariantMap m;
  m[QStringLiteral("open")] = _pickerOpen;
  m[QStringLiteral("cursor")] = _pickerCursor;
  // The enum's own order: live 0, movies 1, series 2, radios 3. The labels below must keep that
  // order to match this number and the cursor.
  m[QStringLiteral("current")] = int(_section);
  m[QStringLiteral("title")] = _l10n._s(QStringLiteral("contentLibrary"));
  m[QStringLiteral("subtitle")] = _l10n._s(QStringLiteral("chooseBrowse"));
  m[QStringLiteral("hint")] = _l10n._s(QStringLiteral("dpadLibraryHint"));
  m[QStringLiteral("labels")] = QStringList{_l10n._s(QStringLiteral("liveTv")), _l10n._s(QStringLiteral("movies")),
                                            _l10n._s(QStringLiteral("series")), _l10n._s(QStringLiteral("radios"))};
  return m;
}

QUrl BrowserScreenState::previewView() const { return _preview ? _preview->panelView() : QUrl(); }
QObject* BrowserScreenState::previewObject() const { return _preview ? _preview->panelObject() : nullptr; }
QUrl BrowserScreenState::masterView() const { return _search ? _search->masterView() : QUrl(); }
QObject* BrowserScreenState::masterObject() const { return _search ? _search->masterObject() : nullptr; }
QString BrowserScreenState::searchHit() const { return _search ? _search->masterHitName() : QString(); }
// Sums up the panel's guide in a word: "now" with a current title, "programme" for a guide without
// one, "none" in info mode, and "-" without a panel or for movies and series.
QString BrowserScreenState::previewGuide() const {
  QObject* panel = _preview ? _preview->panelObject() : nullptr;
  if (!panel || _isVodSection()) return QStringLiteral("-");
  // Read by property name, as the panel is known only as a QObject. A panel without the property
  // gives an empty map and so "-".
  const QVariantMap guide = panel->property("guide").toMap();
  const QString mode = guide.value(QStringLiteral("mode")).toString();
  if (mode == u"info") return QStringLiteral("none");
  if (mode != u"guide") return QStringLiteral("-");
  return guide.value(QStringLiteral("nowTitle")).toString().isEmpty() ? QStringLiteral("programme") : QStringLiteral("now");
}

QString BrowserScreenState::previewFocus() const {
  if (_zone != BrowserZone::preview) return QStringLiteral("-");
  // Action 0 is watch, 1 the favourite toggle, 2 the sound; the favourite's name depends on the
  // focused channel's present state.
  switch (_previewAction) {
    case 0: return QStringLiteral("watch");
    case 1: {
      const std::optional<Channel> c = const_cast<BrowserScreenState*>(this)->_focusedChannel();
      const bool favourite = c && _ports.isFavorite && _ports.isFavorite(*c);
      return favourite ? QStringLiteral("remove-favourite") : QStringLiteral("add-favourite");
    }
    case 2: return QStringLiteral("sound");
    default: return QStringLiteral("-");
  }
}

int BrowserScreenState::searchRowsDrawn() const { return _search ? _search->masterRowsDrawn() : 0; }

// ---- the view's reports -------------------------------------------------------------------

void BrowserScreenState::setChannelPanelWidth(double width) {
  const BrowserGridMetrics m = browserGridFor(width);
  // The view may report many widths while resizing; one that leaves columns and row height the
  // same emits nothing.
  if (m.columns == _gridCols && qFuzzyCompare(m.rowExtent, _gridRowExtent)) return;
  _gridCols = m.columns;
  _gridRowExtent = m.rowExtent;
  _gridCellWidth = m.cellWidth;
  emit gridChanged();
}

void BrowserScreenState::setViewports(double cat, double ch) {
  // A negative height leaves that list's viewport as it was.
  if (cat > 0) _catViewport = cat;
  if (ch > 0) _chViewport = ch;
}

}  // namespace ombrix
