#include "screens/guide/epg_guide_screen.h"

#include "platform/async_event.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/after_frame.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tv_remote_keys.h"
#include "ui/kit/tv_route_back_handler.h"
#include "utils/device_performance.h"
#include "utils/text_sanitizer.h"
#include "widgets/guide/owned_screen_route.h"

#include <QElapsedTimer>

namespace ombrix {

using namespace guide_nav;

QString guideGateName(GuideGate gate) {
  switch (gate) {
    case GuideGate::connecting: return QStringLiteral("connecting");
    case GuideGate::expired: return QStringLiteral("expired");
    case GuideGate::failed: return QStringLiteral("failed");
    case GuideGate::indexing: return QStringLiteral("indexing");
    case GuideGate::needsLive: return QStringLiteral("needsLive");
    case GuideGate::noData: return QStringLiteral("noData");
    case GuideGate::preparing: return QStringLiteral("preparing");
    case GuideGate::ready: return QStringLiteral("ready");
  }
  return {};
}

QString guideZoneName(GuideZone zone) {
  switch (zone) {
    case GuideZone::header: return QStringLiteral("header");
    case GuideZone::rail: return QStringLiteral("rail");
    case GuideZone::grid: return QStringLiteral("grid");
    case GuideZone::gate: return QStringLiteral("gate");
    case GuideZone::search: return QStringLiteral("search");
    case GuideZone::results: return QStringLiteral("results");
  }
  return {};
}

namespace {
QString categoryText(const AppLocalizations& l, const GuideCat& cat) {
  return cat.isUncategorized() ? l._s(QStringLiteral("uncategorized")) : cat.label();
}
QString initialOf(const QString& name) {
  const QString t = name.trimmed();
  return t.isEmpty() ? QStringLiteral("?") : t.left(1).toUpper();
}
}  // namespace

EpgGuideScreenState::EpgGuideScreenState(GuideSource& source, EpgGuideDeps deps, AppLocalizations strings,
                                         QObject* parent)
    : ui::ViewModel(QStringLiteral("epg-guide-root"), parent, /*isScope=*/true),
      _src(source),
      _deps(deps),
      _l10n(std::move(strings)),
      _tick([this] {
        _tickNow();
        _tick.start(kTickMs);
      }),
      _commit([this] {
        if (shown() && _zone == GuideZone::rail) _commitCat();
      }),
      _flash([this] {
        if (!shown()) return;
        _flashRow = -1;
        emit cursorChanged();
      }),
      _debounce([this] { _runQuery(); }),
      _soon([this] {
        if (!shown()) return;
        _soonName.reset();
        emit searchChanged();
      }) {
  _now = platform::Clock::nowMs();
  _viewStart = guideClampViewStart(guideFloor30(_now), _now);
  _anchor = _now;

  _strip = std::make_unique<ChannelSearchStrip>(
      QStringLiteral("epg-guide-search"), _l10n._s(QStringLiteral("guideSearchHint")),
      _l10n._s(QStringLiteral("pressOkToType")), [this] { _clearSearch(); },
      kit::DialogHost{deps.navigator, deps.focus, deps.frames, deps.metrics}, focusNode());
  kit::TvSearchFieldModel* field = &_strip->field();
  connect(field, &kit::TvSearchFieldModel::changed, this, &EpgGuideScreenState::_onSearchChanged);
  connect(field, &kit::TvSearchFieldModel::submittedText, this, [this] { _onSearchSubmitted(); });
  connect(field, &kit::TvSearchFieldModel::exited, this, &EpgGuideScreenState::_onSearchExit);
  connect(field, &kit::TvSearchFieldModel::editingChanged, this, &EpgGuideScreenState::_onFieldEditing);
  connect(field, &kit::TvSearchFieldModel::stateChanged, this, &EpgGuideScreenState::searchChanged);

  connect(&_src, &GuideSource::epgChanged, this, &EpgGuideScreenState::_onEpg);
  connect(&_src, &GuideSource::sourceChanged, this, [this] {
    if (shown()) refresh();
  });
  connect(&_src, &GuideSource::progressChanged, this, [this] {
    if (!shown()) return;
    emit headerChanged();
    emit bodyChanged();
  });
  connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, &EpgGuideScreenState::_onGuardChanged);
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
  _tick.start(kTickMs);
  refresh();
}

EpgGuideScreenState::~EpgGuideScreenState() { dispose(); }

QUrl EpgGuideScreenState::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/guide/qml/EpgGuideScreen.qml")); }

void EpgGuideScreenState::open() {
  if (!_deps.navigator || !_deps.focus) return;
  auto route = widgets::makeScreenRoute(QStringLiteral("EpgGuideScreen"), viewUrl(), this, /*tovra=*/true);
  _route = route.get();
  _backHandler = std::make_unique<kit::TvRouteBackHandler>(*route, *_deps.focus);
  // Back first ends the search (editing, then the panel) before it may leave the screen.
  route->setPopGuard([this] { return !backFromSearch(); });
  focusNode().setParent(&route->focusScope());
  connect(route.get(), &ui::Route::currentChanged, this, [this] {
    if (_route && !_route->isActive()) dispose();
  });
  _deps.navigator->push(std::move(route));
  requestFocus();
  QPointer<EpgGuideScreenState> self(this);
  const auto start = [self] {
    if (!self || !self->shown()) return;
    self->requestFocus();
    self->_ensureEpgLoaded();
  };
  if (_deps.frames) {
    _deps.frames->whenFirstFrameRendered([self, start] {
      if (!self || !self->_deps.frames) return;
      self->_deps.frames->addPostFrameCallback([start](qint64) { start(); });
      self->_deps.frames->scheduleFrame();
    });
  } else {
    start();
  }
}

void EpgGuideScreenState::afterFrame(std::function<void()> fn) {
  ui::runAfterNextFrame(_deps.frames, this, [this, fn = std::move(fn)] {
    if (shown()) fn();
  });
}

void EpgGuideScreenState::dispose() {
  if (_disposed) return;
  _disposed = true;
  // The route may outlive the screen (tests own screens): its guard must not call back into it.
  if (_route) _route->setPopGuard({});
  ++_indexGeneration;
  _corpus.cancel();
  ++_queryGeneration;
  _debounce.stop();
  _soon.stop();
  _commit.stop();
  _tick.stop();
  _flash.stop();
  disconnect(&_src, nullptr, this, nullptr);
  disconnect(&ParentalGuard::instance(), nullptr, this, nullptr);
  // Leaving the screen cancels a running update.
  _cancelRunningUpdate();
  if (_strip) _strip->endEditing();
}

// ---- build: start checks, index sync ------------------------------------------------------

void EpgGuideScreenState::refresh() {
  if (!shown()) return;
  _live = _src.liveChannels();
  _providerRestoring = _src.providerRestoring();
  _url = _src.deriveEpgUrl();
  if (_noUrl && !_src.epgHasData() && !_src.epgLoading()) {
    const std::optional<QString>& url = _url;
    if (url && !url->isEmpty()) {
      _noUrl = false;
      afterFrame([this] { _ensureEpgLoaded(); });
    }
  }
  if (_awaitingLive && !_live->isEmpty()) {
    _awaitingLive = false;
    afterFrame([this] { _ensureEpgLoaded(); });
  }
  _syncIndex();
  if (_zone == GuideZone::gate && _ready()) setZone(GuideZone::rail);
  emit structureChanged();
  emit bodyChanged();
  emit headerChanged();
}

bool EpgGuideScreenState::_ready() const { return _index && !_index->categories().isEmpty(); }

bool EpgGuideScreenState::_expired() {
  const std::optional<GuideCacheInfo> info = _src.cacheInfo();
  return info && !info->coversNow;
}

bool EpgGuideScreenState::_needsLive() const {
  return _requested && !_noUrl && !_updating && _live->isEmpty() && !_providerRestoring;
}

GuideGate EpgGuideScreenState::_gate() const {
  auto* self = const_cast<EpgGuideScreenState*>(this);
  if (_ready()) return GuideGate::ready;
  if (_noUrl) return _providerRestoring ? GuideGate::connecting : GuideGate::noData;
  if (_needsLive()) return GuideGate::needsLive;
  const bool expired = self->_expired();
  if (_src.epgHasData() && !expired) return _index ? GuideGate::noData : GuideGate::indexing;
  if (_updating) return GuideGate::preparing;
  if (expired) return GuideGate::expired;
  if (_updateFailed) return GuideGate::failed;
  if (!_src.epgLoading() && !_busy && _requested && !_awaitingLive) return GuideGate::failed;
  return GuideGate::preparing;
}

bool EpgGuideScreenState::_updChipShown() const {
  return _url && !_url->isEmpty() && !_needsLive();
}

void EpgGuideScreenState::_syncIndex() {
  if (!_src.epgHasData() || _src.epgLoading()) return;
  if (!_index && _expired()) return;
  const int v = _src.epgDataVersion();
  if (v == _indexedVersion && _live == _indexedList) return;
  _indexedVersion = v;
  _indexedList = _live;
  if (!_index && !_buildPending && !ParentalGuard::instance().restricting()) {
    // Reopening with unchanged data adopts the cached index without a frame of indexing.
    if (GuideIndexPtr cached = _src.cachedIndex(_live, v)) {
      _adoptIndex(cached, _live);
      return;
    }
  }
  const int generation = ++_indexGeneration;
  _buildPending = true;
  afterFrame([this, generation, v] {
    if (generation == _indexGeneration) _runIndexBuild(generation, v);
  });
}

platform::Task<void> EpgGuideScreenState::_runIndexBuild(int generation, int version) {
  QPointer<EpgGuideScreenState> self(this);
  _indexProgress = 0;
  emit bodyChanged();
  const auto stale = [self, generation] { return !self || !self->shown() || self->_indexGeneration != generation; };
  GuideIndexPtr index;
  ChannelListPtr list;
  try {
    auto filtering = _visibleChannelsSliced(generation);
    list = co_await filtering;
    if (stale() || !list) co_return;
    if (!_index) index = _src.cachedIndex(list, version);
    if (!index) {
    auto building = _src.buildIndex(
        list, stale,
        [self, generation](double p) {
          if (!self || !self->shown() || self->_indexGeneration != generation) return;
          self->_indexProgress = p;
          emit self->bodyChanged();
        },
        version);
    index = co_await building;
    }
  } catch (const std::exception& e) {
    platform::logLine("GUIDE", QStringLiteral("index build failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    index = GuideIndex::empty();
    if (!list) list = std::make_shared<const ChannelList>();
  }
  if (stale()) co_return;
  _buildPending = false;
  _adoptIndex(index ? index : GuideIndex::empty(), list);
  refresh();
}

platform::Task<ChannelListPtr> EpgGuideScreenState::_visibleChannelsSliced(int generation) {
  ParentalGuard& guard = ParentalGuard::instance();
  ChannelListPtr live = _live;
  if (!guard.restricting()) co_return live;
  if (_visMemo.list.lock() == live && _visMemo.revision == guard.revision() && _visMemo.length == live->size()) {
    ChannelListPtr memo = _visMemo.filtered;
    co_return memo;
  }
  QPointer<EpgGuideScreenState> self(this);
  auto out = std::make_shared<ChannelList>();
  QElapsedTimer slice;
  slice.start();
  for (qsizetype i = 0; i < live->size(); ++i) {
    const Channel& c = live->at(i);
    if (!guard.isBlocked(c.groupTitle(), c.name())) out->append(c);
    if (i % 256 == 255 && slice.elapsed() >= 6) {
      auto pause = yieldToLoop();
      co_await pause;
      if (!self || !self->shown() || self->_indexGeneration != generation) co_return ChannelListPtr();
      slice.restart();
    }
  }
  ChannelListPtr result = out;
  _visMemo = {live, guard.revision(), live->size(), result};
  co_return result;
}

void EpgGuideScreenState::_adoptIndex(GuideIndexPtr index, ChannelListPtr list) {
  _commit.stop();
  _onIndexAdopted(index, list);
  GuideIndexPtr view = index->orderedFor(ContentOrderPref::current());
  bool emptyCats = false;
  for (const GuideCatPtr& c : view->categories()) emptyCats = emptyCats || c->count() == 0;
  if (emptyCats) {
    QList<GuideCatPtr> kept;
    for (const GuideCatPtr& c : view->categories()) {
      if (c->count() > 0) kept.append(c);
    }
    view = std::make_shared<const GuideIndex>(kept);
  }
  std::optional<QString> previousKey;
  if (_index && _currentCategory >= 0 && _currentCategory < _index->categories().size()) {
    previousKey = _index->categories()[_currentCategory]->key();
  }
  std::optional<QString> previousId;
  if (_cursor.row >= 0 && _cursor.row < _rows.size()) previousId = _rows[_cursor.row]->channel.id();
  _index = view;
  _rowMemory.clear();
  if (view->categories().isEmpty()) {
    _rows.clear();
    _currentCategory = 0;
    _railCursor = 0;
    _cursor = {0, -1};
    if (_zone == GuideZone::grid || _zone == GuideZone::rail) _zone = GuideZone::gate;
    emit cursorChanged();
    emit structureChanged();
    return;
  }
  const int cats = int(view->categories().size());
  int cat = 0;
  if (previousKey) {
    cat = view->indexOfKey(*previousKey);
    if (cat < 0) cat = std::clamp(_currentCategory, 0, cats - 1);
  }
  const QList<GuideRowPtr>& rows = view->categories()[cat]->rows();
  int row = 0;
  if (previousId) {
    row = -1;
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i]->channel.id() == *previousId) {
        row = i;
        break;
      }
    }
    if (row < 0) row = std::clamp(_cursor.row, 0, int(rows.size()) - 1);
  }
  _currentCategory = cat;
  _railCursor = cat;
  _rows = rows;
  _cursor = {row, _progAt(rows[row]->entries, _anchorInView())};
  if (_zone == GuideZone::gate) _zone = GuideZone::rail;
  if (_returnZone == GuideZone::gate) _returnZone = GuideZone::rail;
  emit cursorChanged();
  emit structureChanged();
  afterFrame([this] {
    _revealRow(_cursor.row);
    _revealRail(_railCursor);
  });
}

// ---- load and update ------------------------------------------------------------------------

void EpgGuideScreenState::_ensureEpgLoaded() { runEnsure(); }

platform::Task<void> EpgGuideScreenState::runEnsure() {
  if (_busy || _updating || !shown()) co_return;
  const std::optional<QString> url = _src.deriveEpgUrl();
  if (!url || url->isEmpty()) {
    _noUrl = true;
  } else if (_live->isEmpty()) {
    _requested = true;
    _noUrl = false;
    _awaitingLive = true;
  } else if (!_src.epgHasData()) {
    _requested = true;
    _busy = true;
    _noUrl = false;
    refresh();
    QPointer<EpgGuideScreenState> self(this);
    bool ok = false;
    try {
      auto restoring = _src.restoreCache(*url);
      ok = co_await restoring;
    } catch (const std::exception&) {
      ok = false;
    }
    if (!self) co_return;
    _busy = false;
    if (!shown()) co_return;
    if (!ok && !_src.epgHasData()) {
      _startUpdate();
      co_return;
    }
  } else {
    _requested = true;
    _noUrl = false;
  }
  refresh();
}

void EpgGuideScreenState::_startUpdate() { runUpdate(); }

platform::Task<void> EpgGuideScreenState::runUpdate() {
  if (_busy || _updating || !shown()) co_return;
  const std::optional<QString> url = _src.deriveEpgUrl();
  if (!url || url->isEmpty()) {
    _noUrl = true;
    refresh();
    co_return;
  }
  if (_live->isEmpty()) {
    _requested = true;
    _awaitingLive = true;
    _noUrl = false;
    refresh();
    co_return;
  }
  _requested = true;
  _updating = true;
  _busy = true;
  _noUrl = false;
  _updateFailed = false;
  _firstLoad = !_src.epgHasData() && !_src.cacheInfo();
  _stagedSinceMs = platform::Clock::monotonicMs();
  refresh();
  QPointer<EpgGuideScreenState> self(this);
  GuideUpdateResult result = GuideUpdateResult::failed;
  try {
    auto updating = _src.update(*url, *_live);
    result = co_await updating;
  } catch (const std::exception&) {
    result = GuideUpdateResult::failed;
  }
  if (!self) co_return;
  _busy = false;
  _updating = false;
  if (!shown()) co_return;
  if (result == GuideUpdateResult::ok) {
    showSnack(QStringLiteral("guideUpdateDone"), 2000, QStringLiteral("check_circle"));
  } else if (!_src.epgHasData()) {
    _updateFailed = true;
  } else if (result != GuideUpdateResult::cancelled) {
    showSnack(_ready() ? QStringLiteral("guideUpdateFailed") : QStringLiteral("guideUnavailable"), 3000,
              QStringLiteral("cloud_off"));
  }
  refresh();
}

void EpgGuideScreenState::showSnack(const QString& key, int ms, const QString& icon) {
  const QString text = _l10n._s(key);
  kit::showTovraSnack(text, std::nullopt, ms, icon);
  emit snack(text);
}

void EpgGuideScreenState::_cancelRunningUpdate() {
  if (!_updating && !_src.isUpdating()) return;
  try {
    _src.cancelUpdate();
  } catch (...) {
  }
}

void EpgGuideScreenState::_tickNow() {
  if (!shown()) return;
  _now = platform::Clock::nowMs();
  const qint64 clamped = guideClampViewStart(_viewStart, _now);
  if (clamped != _viewStart) _viewStart = clamped;
  emit windowChanged();
  emit headerChanged();
}

void EpgGuideScreenState::_onEpg() {
  if (shown()) refresh();
}

void EpgGuideScreenState::_onGuardChanged() {
  if (!shown()) return;
  _indexedVersion = -1;
  _indexedList.reset();
  refresh();
}

platform::Task<void> EpgGuideScreenState::_playChannel(Channel channel) {
  if (_opening) co_return;
  QPointer<EpgGuideScreenState> self(this);
  auto allowed = ParentalGuard::instance().ensureAllowed(self.data(), channel.groupTitle(), channel.name());
  const bool ok = co_await allowed;
  if (!ok || !self || !shown()) co_return;
  if (!XtreamClient::isValidStreamUrl(channel.streamUrl())) {
    showSnack(QStringLiteral("streamUnavailable"), 2000, QStringLiteral("link_off"));
    co_return;
  }
  _cancelRunningUpdate();
  _opening = true;
  struct Reset {
    QPointer<EpgGuideScreenState> s;
    ~Reset() {
      if (s) s->_opening = false;
    }
  } reset{self};
  auto opening = _src.openPlayer(channel);
  co_await opening;
  if (!self || !shown()) co_return;
  _tickNow();
  if (_deps.frames) kit::tvReclaimFocusUnlessTyping(*_deps.frames, this, focusNode());
}

// ---- what the view reads ------------------------------------------------------------------

QVariantList EpgGuideScreenState::categoryItems() const {
  QVariantList out;
  if (!_index) return out;
  for (const GuideCatPtr& c : _index->categories()) {
    out.append(QVariantMap{{QStringLiteral("label"), categoryText(_l10n, *c)}, {QStringLiteral("count"), c->count()}});
  }
  return out;
}

QString EpgGuideScreenState::categoryLabel() const {
  if (!_index || _currentCategory >= _index->categories().size()) return {};
  return categoryText(_l10n, *_index->categories()[_currentCategory]);
}

QVariantList EpgGuideScreenState::rowItems() const {
  QVariantList out;
  out.reserve(_rows.size());
  for (const GuideRowPtr& r : _rows) {
    out.append(QVariantMap{{QStringLiteral("name"), r->name()},
                           {QStringLiteral("initial"), initialOf(r->name())},
                           {QStringLiteral("logo"), r->channel.logoUrl().value_or(QString())}});
  }
  return out;
}

QVariantList EpgGuideScreenState::cellsFor(int row, double, double, int focusedProg) const {
  QVariantList out;
  if (row < 0 || row >= _rows.size()) return out;
  const QList<EpgEntry>& sched = _rows[row]->entries;
  const double k = programmeAreaWidth() / double(_span);
  for (const PaintedCell& c : paintRow(sched, _viewStart, _viewStart + _span)) {
    const EpgEntry& p = sched[c.index];
    const bool live = p.startMs() <= _now && _now < p.stopMs();
    const double width = std::max(14.0, double(c.right - c.left) * k - 2);
    out.append(QVariantMap{{QStringLiteral("index"), c.index},
                           {QStringLiteral("x"), double(c.left - _viewStart) * k},
                           {QStringLiteral("w"), width},
                           {QStringLiteral("title"), p.title},
                           {QStringLiteral("time"), guideHm(p.startMs())},
                           {QStringLiteral("live"), live},
                           {QStringLiteral("past"), _now >= p.stopMs()},
                           {QStringLiteral("progress"), live ? guideElapsedFraction(p, _now) : 0.0},
                           {QStringLiteral("focused"), c.index == focusedProg}});
  }
  return out;
}

QVariantList EpgGuideScreenState::axisTicks() const {
  QVariantList out;
  const double k = programmeAreaWidth() / double(_span);
  const QLocale locale = _l10n.locale();
  // Every tick has the room of one half hour to its right, the last one up to the axis' end.
  const double room = double(kHalfHourMs) * k;
  for (qint64 o = 0; o < _span; o += kHalfHourMs) {
    const qint64 t = _viewStart + o;
    const QString time = guideHm(t);
    QString dayText;
    if (o == 0 || time == QLatin1String("00:00")) {
      const int day = guideDayOffset(t, _now);
      dayText = day == 0   ? _l10n._s(QStringLiteral("guideToday"))
                : day == 1 ? _l10n._s(QStringLiteral("guideTomorrow"))
                           : mediumDate(locale, QDateTime::fromMSecsSinceEpoch(t).date());
    }
    const QString label = dayText.isEmpty() ? time : dayText + QStringLiteral("  ") + time;
    out.append(QVariantMap{{QStringLiteral("x"), double(o) * k},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("day"), dayText},
                           {QStringLiteral("time"), time},
                           {QStringLiteral("room"), room}});
  }
  return out;
}

double EpgGuideScreenState::nowLineX() const {
  if (_now < _viewStart || _now >= _viewStart + _span) return -1;
  return kChannelColumn + double(_now - _viewStart) * programmeAreaWidth() / double(_span);
}

QVariantMap EpgGuideScreenState::gateBody() const {
  auto* self = const_cast<EpgGuideScreenState*>(this);
  const GuideGate g = _gate();
  QVariantMap m;
  m[QStringLiteral("gate")] = guideGateName(g);
  const bool staged = g == GuideGate::preparing && _updating;
  m[QStringLiteral("staged")] = staged;
  if (staged) {
    const std::optional<GuideUpdateProgress> p = self->_src.updateProgress();
    LoadingData d;
    if (p) d = {guideStageName(p->stage), p->received, p->total, p->fraction};
    m[QStringLiteral("stage")] = d.stage;
    m[QStringLiteral("steps")] = QStringList{QStringLiteral("checking"), QStringLiteral("downloading"),
                                             QStringLiteral("preparing"), QStringLiteral("saving")};
    m[QStringLiteral("line")] = guideUpdateLine(_l10n, d);
    const qint64 elapsed = (platform::Clock::monotonicMs() - _stagedSinceMs) / 1000;
    m[QStringLiteral("hint")] = guideUpdateHint(_l10n, d, elapsed).value_or(QString());
    m[QStringLiteral("fraction")] = d.total > 0 ? double(d.received) / double(d.total) : d.fraction.value_or(-1);
    QStringList extra;
    if (_firstLoad) extra << _l10n._s(QStringLiteral("guideFirstLoadHint"));
    extra << _l10n._s(QStringLiteral("guideCancelHint"));
    m[QStringLiteral("extra")] = extra;
    return m;
  }
  QString message;
  QString icon;
  QString button;
  bool ring = false;
  switch (g) {
    case GuideGate::connecting:
    case GuideGate::preparing:
      ring = true;
      message = _l10n._s(QStringLiteral("guidePreparing"));
      break;
    case GuideGate::indexing:
      ring = true;
      message = _l10n._s(QStringLiteral("guidePreparing"));
      if (_indexProgress > 0 && _indexProgress < 1) {
        message += QStringLiteral("  %1%").arg(roundPct(_indexProgress));
      }
      break;
    case GuideGate::noData:
      icon = QStringLiteral("event_busy");
      message = _l10n._s(QStringLiteral("guideNoData"));
      if (_noUrl) button = _l10n._s(QStringLiteral("retry"));
      break;
    case GuideGate::failed:
      icon = QStringLiteral("cloud_off");
      message = _l10n._s(QStringLiteral("guideUnavailable"));
      button = _l10n._s(QStringLiteral("retry"));
      break;
    case GuideGate::expired: {
      icon = QStringLiteral("sync");
      message = _l10n._s(QStringLiteral("guideExpired"));
      button = _l10n._s(QStringLiteral("guideUpdateAction"));
      const std::optional<GuideCacheInfo> info = self->_src.cacheInfo();
      if (info && info->downloadBytes > 0) {
        m[QStringLiteral("sizeHint")] =
            _l10n._fill(QStringLiteral("guideUpdateSizeHint"), {{QStringLiteral("mb"), mebibytes(info->downloadBytes)}});
      }
      break;
    }
    case GuideGate::needsLive:
      icon = QStringLiteral("live_tv");
      message = _l10n._s(QStringLiteral("guideNeedsLive"));
      break;
    case GuideGate::ready:
      break;
  }
  m[QStringLiteral("ring")] = ring;
  m[QStringLiteral("icon")] = icon;
  m[QStringLiteral("message")] = message;
  m[QStringLiteral("button")] = button;
  return m;
}

QVariantMap EpgGuideScreenState::header() const {
  auto* self = const_cast<EpgGuideScreenState*>(this);
  QVariantMap m;
  m[QStringLiteral("title")] = _l10n._s(QStringLiteral("tvGuide"));
  m[QStringLiteral("now")] = _l10n._s(QStringLiteral("guideNow"));
  m[QStringLiteral("categories")] = _l10n._s(QStringLiteral("categories"));
  m[QStringLiteral("emptyRow")] = _l10n._s(QStringLiteral("programInfoUnavailable"));
  m[QStringLiteral("lowTier")] = DevicePerformance::tier() == DeviceTier::low;
  const bool chip = _updChipShown();
  m[QStringLiteral("chipShown")] = chip;
  const bool running = _updating || self->_src.isUpdating();
  m[QStringLiteral("updating")] = running;
  if (running) {
    const std::optional<GuideUpdateProgress> p = self->_src.updateProgress();
    std::optional<LoadingData> d;
    if (p) d = LoadingData{guideStageName(p->stage), p->received, p->total, p->fraction};
    const std::optional<int> pct = guideUpdatePct(d);
    m[QStringLiteral("chipLabel")] =
        pct ? _l10n._fill(QStringLiteral("guideUpdatingPct"), {{QStringLiteral("pct"), QString::number(*pct)}})
            : _l10n._s(QStringLiteral("guideUpdating"));
  } else {
    m[QStringLiteral("chipLabel")] = _l10n._s(QStringLiteral("guideUpdateAction"));
  }
  if (const std::optional<GuideCacheInfo> info = self->_src.cacheInfo()) {
    const qint64 fetched = info->fetchedAt.toMSecsSinceEpoch();
    m[QStringLiteral("caption")] = guideUpdatedCaption(_l10n, _l10n.locale(), fetched, _now);
    m[QStringLiteral("stale")] = guideCacheStale(fetched, _now);
  } else {
    m[QStringLiteral("caption")] = QString();
    m[QStringLiteral("stale")] = false;
  }
  return m;
}

QVariantMap EpgGuideScreenState::detail() const {
  QVariantMap m;
  if (!_index || _rows.isEmpty() || _cursor.row < 0 || _cursor.row >= _rows.size()) return m;
  const GuideRow& row = *_rows[_cursor.row];
  const EpgEntry* p = _cursor.prog >= 0 && _cursor.prog < row.entries.size() ? &row.entries[_cursor.prog] : nullptr;
  const bool live = p && p->startMs() <= _now && _now < p->stopMs();
  m[QStringLiteral("title")] = p ? p->title : row.name();
  m[QStringLiteral("time")] = p ? p->timeRange() : QString();
  m[QStringLiteral("channel")] = row.name() + QStringLiteral("  ·  ") + categoryLabel();
  m[QStringLiteral("live")] = live;
  m[QStringLiteral("liveBadge")] = _l10n._s(QStringLiteral("liveBadge"));
  m[QStringLiteral("progress")] = live ? guideElapsedFraction(*p, _now) : 0.0;
  const bool described = p && p->description && !p->description->isEmpty();
  m[QStringLiteral("description")] =
      described ? *p->description : _l10n._s(QStringLiteral("programInfoUnavailable"));
  m[QStringLiteral("dim")] = !described;
  return m;
}

}  // namespace ombrix
