/*
 * Ties the browser's focused item to one preview engine, shared by the panel's card and the live
 * fullscreen view. A focus change stops a stream that no longer fits and starts a dwell timer;
 * when that fires, the item is judged again and then opened. Engine, view, guide and zone changes
 * come out as the changed signal, on which QML reads the properties again. Keys and taps lead to
 * the play hooks or to the fullscreen view, which takes the keys over while its overlay is up.
 * Lifecycle and parental lock changes stop playback and start it again through these same paths.
 */
#include "screens/browser/preview_panel.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>

#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_picker_dialog.h"
#include "screens/browser/browser_screen.h"
#include "screens/browser/live_fullscreen.h"
#include "screens/browser/preview_engine.h"
#include "services/epg/epg_service.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/app_restart.h"
#include "utils/device_performance.h"
#include "utils/text_sanitizer.h"
#include "widgets/browser/browser_row_models.h"

namespace ombrix {

namespace {

// The quality picker of the fullscreen view: the four values with their hints, the stored
// one checked, the first row focused.
platform::Task<std::optional<QString>> pickFsQuality(QPointer<BrowserScreenState> state, QString current) {
  // The state is read before the dialog is awaited. Afterwards the coroutine touches just its own
  // lists, so the browser may go away while the picker is open.
  if (!state || !state->deps().navigator) co_return std::nullopt;
  const AppLocalizations& t = state->strings();
  // Values and labels pair up by index, and the dialog's row number indexes the values: row 2
  // shows qualityMedium and returns "medium". A change to one list needs the same change in the
  // other.
  const QStringList values = {QStringLiteral("auto"), QStringLiteral("high"), QStringLiteral("medium"),
                              QStringLiteral("low")};
  const QStringList labels = {QStringLiteral("qualityAuto"), QStringLiteral("qualityHigh"),
                              QStringLiteral("qualityMedium"), QStringLiteral("qualityLow")};
  QList<player::PickerRow> rows;
  for (int i = 0; i < values.size(); ++i) {
    player::PickerRow r;
    r.section = QStringLiteral("quality");
    r.label = t._s(labels[i]);
    r.hint = t._s(labels[i] + QStringLiteral("Hint"));
    r.type = QStringLiteral("quality");
    r.id = values[i];
    r.selected = values[i] == current;
    rows.push_back(r);
  }
  auto showing = player::PlayerPickerDialog::show(state->deps().navigator, t._s(QStringLiteral("qualityTitle")), rows, 0);
  const int chosen = co_await showing;
  // An index outside 0 to 3 ends as no choice instead of reading past the list.
  if (chosen < 0 || chosen >= values.size()) co_return std::nullopt;
  co_return values[chosen];
}

}  // namespace

// For 1280 × 720 the result is 0.4 × 1280 = 512; for 1920 × 1080 the 768 is cut to 560. With a
// shorter side of 500, a width of 800 gives 370, and a width of 700 gives 270, raised to 340.
double previewPanelWidth(double width, double shorterSide) {
  if (shorterSide >= 600) return std::clamp(0.4 * width, 380.0, 560.0);
  return std::clamp(width - 430, 340.0, 520.0);
}

BrowserPreviewPart::EngineFactory& BrowserPreviewPart::engineFactoryForTests() {
  // Each part copies this value in its constructor, so a factory set later reaches just the parts
  // made after it.
  static EngineFactory factory;
  return factory;
}

BrowserPreviewPart::BrowserPreviewPart(BrowserScreenState& state)
    : _state(&state), _dwell([this] { startPanelPreview(); }) {
  // The card and the fullscreen view draw the engine's picture with the player's video item.
  if (qmlTypeId("Ombrix.Player", 1, 0, "MpvVideoItem") < 0) player::registerPlayerQmlTypes();

  // The callbacks test _fs because the engine exists before the view is made and, in the
  // destructor, after it is gone.
  PreviewEngineHost host;
  host.shown = [this] { return !_disposed && _state && _state->shown(); };
  host.fullscreen = [this] { return _fs && _fs->shown(); };
  host.muted = [this] { return _fs && _fs->shown() ? _fs->muted() : _muted; };
  host.channelForUrl = [this](const QString& url) { return channelForUrl(url); };
  host.bufferingStarted = [this] {
    if (_fs) _fs->bufferingStarted();
  };
  host.bufferingEnded = [this] {
    if (_fs) _fs->bufferingEnded();
  };
  host.openSettled = [this] {
    if (_fs) _fs->openSettled();
  };
  host.retryFailed = [this] {
    if (_fs) _fs->retryFailed();
  };
  host.wedged = [this] {
    if (_fs) _fs->engineWedged();
  };
  host.qualityPref = [] { return StorageService::instance().getQualityPref(); };
  host.engineFactory = engineFactoryForTests();
  _engine = std::make_unique<BrowserPreviewEngine>(std::move(host));

  LiveFullscreen::Ports ports;
  ports.panelMuted = [this] { return _muted; };
  ports.previewEnabled = [] { return previewEnabled(); };
  ports.blocked = [this](const Channel& c) { return _state && _state->playHooks().isChBlocked(c); };
  ports.storedQuality = [] { return StorageService::instance().getQualityPref(); };
  ports.storeQuality = [](const QString& value) { StorageService::instance().setQualityPref(value); };
  // The picker gets a weak pointer instead of this, since its coroutine stays suspended for as
  // long as the dialog is open.
  QPointer<BrowserScreenState> statePtr(&state);
  ports.pickQuality = [statePtr](QString current) { return pickFsQuality(statePtr, std::move(current)); };
  ports.closeApp = [] { closeAppNow(); };
  _fs = std::make_unique<LiveFullscreen>(state, *_engine, std::move(ports));

  // The view's cards are synced before changed goes out, so bindings that read again on the signal
  // find them up to date.
  connect(_engine.get(), &BrowserPreviewEngine::changed, this, [this] {
    if (_disposed) return;
    _fs->syncCards();
    emit changed();
  });
  connect(_fs.get(), &LiveFullscreen::changed, this, &BrowserPreviewPart::changed);
  // The guide block follows the guide's change counter by itself.
  connect(&EpgService::instance(), &EpgService::changed, this, &BrowserPreviewPart::changed);
  connect(&state, &BrowserScreenState::zoneChanged, this, &BrowserPreviewPart::changed);
  connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, [this] { onGuardChanged(); });
  followLifecycle(state.deps().lifecycle);
}

// The engine's signal is cut first because its handler uses _fs. The view goes before the engine,
// as it was built with a reference to it.
BrowserPreviewPart::~BrowserPreviewPart() {
  _disposed = true;
  _dwell.stop();
  followLifecycle(nullptr);
  disconnect(_engine.get(), nullptr, this, nullptr);
  _fs.reset();
  _engine.reset();
}

// A second call does nothing. The view and the engine are shut down but their objects stay until
// the destructor, because getters such as overlayUp() and showsVideo() use both pointers without a
// null test.
void BrowserPreviewPart::dispose() {
  if (_disposed) return;
  _disposed = true;
  _dwell.stop();
  disconnect(&EpgService::instance(), nullptr, this, nullptr);
  disconnect(&ParentalGuard::instance(), nullptr, this, nullptr);
  followLifecycle(nullptr);
  _fs->dispose();
  // Cancels the lock watch and hands the engine to the gate's disposal chain.
  _engine->dismissWedge();
  _engine->teardown();
}

bool& BrowserPreviewPart::hostPlaysPanelVideo() {
  static bool plays = false;
  return plays;
}

bool BrowserPreviewPart::previewEnabled() { return hostPlaysPanelVideo() && DevicePerformance::tier() != DeviceTier::low; }

double BrowserPreviewPart::panelWidth(double width, double height) const {
  return previewPanelWidth(width, std::min(width, height));
}

QObject* BrowserPreviewPart::engineObject() const {
  // The card gives the picture up while the fullscreen view draws it.
  return _fs->shown() ? nullptr : _engine->engine();
}

bool BrowserPreviewPart::showsVideo() const {
  if (_fs->shown() || _engine->wedged() || !_engine->hasVideo()) return false;
  const std::optional<Channel> c = item();
  // Between two items the engine can still hold the former address, so it must match the focused
  // item. The empty test keeps an item without an address from matching an engine that has nothing
  // open.
  return c && !_engine->currentUrl().isEmpty() && _engine->currentUrl() == c->streamUrl();
}

QObject* BrowserPreviewPart::fullscreenObject() const { return _fs.get(); }
bool BrowserPreviewPart::overlayUp() const { return _fs->overlayUp(); }
QUrl BrowserPreviewPart::overlayView() const {
  return QUrl(QStringLiteral("qrc:/screens/browser/qml/LiveFullscreenView.qml"));
}

// An address is matched against the focused item first, then against the view's channel, which can
// be a different one. Other addresses give nullopt, even if the browser lists them.
std::optional<Channel> BrowserPreviewPart::channelForUrl(const QString& url) const {
  if (url.isEmpty()) return std::nullopt;
  if (const std::optional<Channel> c = item(); c && c->streamUrl() == url) return c;
  if (const std::optional<Channel> c = _fs ? _fs->channel() : std::nullopt; c && c->streamUrl() == url) return c;
  return std::nullopt;
}

// Asked when the dwell timer is set and again when it fires, so it should stay free of side
// effects. The _state test has to come first, as later ones read through it.
bool BrowserPreviewPart::panelPreviewWanted(const Channel& c) const {
  if (!_state || _disposed || _away || !_state->shown() || _state->_section != ContentSection::live) return false;
  if (!previewEnabled() || _engine->wedged()) return false;
  if (!XtreamClient::isValidStreamUrl(c.streamUrl())) return false;
  if (BigSessionPolicy::looksUhd(c.name(), c.groupTitle())) return false;
  return !_state->playHooks().isChBlocked(c);
}

// Each call starts the dwell time from zero: three moves 200 ms apart lead to one open, 700 ms
// after the last. A wanted item that is already playing is left alone, so a repeated call does not
// interrupt it.
void BrowserPreviewPart::schedulePanelPreview() {
  if (_disposed || !_state || _fs->overlayUp()) return;
  _dwell.stop();
  const std::optional<Channel> c = item();
  const QString url = c ? c->streamUrl() : QString();
  const bool wanted = c && panelPreviewWanted(*c);
  // Another item's sound and picture stop at once; the new one starts once the focus rests.
  if (!_engine->currentUrl().isEmpty() && (!wanted || _engine->currentUrl() != url))
    BrowserScreenState::background(_engine->stopPreview());
  // This holds whether or not the stop begun above has cleared the engine's address yet, since the
  // former address differs from url anyway.
  if (wanted && _engine->currentUrl() != url) _dwell.start(kDwellMs);
}

// Focus, section or lock can change during the dwell time, so the item is fetched and judged anew
// instead of being carried over from the timer's start.
void BrowserPreviewPart::startPanelPreview() {
  if (_disposed || !_state || _fs->overlayUp()) return;
  const std::optional<Channel> c = item();
  if (!c || !panelPreviewWanted(*c) || _engine->currentUrl() == c->streamUrl()) return;
  BrowserScreenState::background(_engine->openPreview(c->streamUrl()));
}

// A new lock ends the playing item, in the view too. After an unlock just the last step matters:
// the focused item may now be wanted and gets its dwell time.
void BrowserPreviewPart::onGuardChanged() {
  if (_disposed || !_state || !_state->shown()) return;
  const std::optional<Channel> playing = channelForUrl(_engine->currentUrl());
  if (playing && _state->playHooks().isChBlocked(*playing)) {
    if (_fs->shown()) _fs->exit();
    BrowserScreenState::background(_engine->stopPreview());
  }
  schedulePanelPreview();
}

// Also serves to detach, with nullptr. The old observer must be removed because its callback
// captures this; -1 means none is registered, while 0 counts as a real id.
void BrowserPreviewPart::followLifecycle(ui::LifecycleTracker* lifecycle) {
  if (_lifecycle && _lifecycleObserver >= 0) _lifecycle->removeObserver(_lifecycleObserver);
  _lifecycleObserver = -1;
  _lifecycle = lifecycle;
  _away = false;
  if (!lifecycle || _disposed) return;
  _lifecycleObserver = lifecycle->addObserver([this](ui::AppLifecycleState s) { onLifecycle(s); });
  const ui::AppLifecycleState now = lifecycle->state();
  // Read at once, so that a part made while the window is hidden starts as away and opens nothing
  // until Resumed.
  _away = now == ui::AppLifecycleState::Paused || now == ui::AppLifecycleState::Hidden;
}

// _away is set by the first away state and cleared by Resumed alone. In the run Hidden, Inactive,
// Resumed, the middle step changes nothing and the preview returns at the last.
void BrowserPreviewPart::onLifecycle(ui::AppLifecycleState s) {
  if (_disposed || !_state) return;
  // A window that only lost the keyboard (inactive) keeps playing.
  const bool away = s == ui::AppLifecycleState::Paused || s == ui::AppLifecycleState::Hidden ||
                    s == ui::AppLifecycleState::Detached;
  if (away == _away && s != ui::AppLifecycleState::Resumed) return;
  if (away) {
    if (_away) return;
    // Set before the stop, so panelPreviewWanted() already refuses while the view and the engine
    // wind down.
    _away = true;
    _fs->suspend();
    pause();
    emit changed();
    return;
  }
  if (s != ui::AppLifecycleState::Resumed || !_away) return;
  _away = false;
  // The flag is cleared even if the browser is not shown, but nothing is opened for it then.
  if (!_state->shown()) return;
  if (_fs->shown()) {
    // The view stayed up: its item plays again, unless it became locked meanwhile.
    const std::optional<Channel> c = _fs->channel();
    // Going away stopped the stream, so the view has to enter its channel again; leaving it up
    // would not bring the picture back.
    if (c && !_state->playHooks().isChBlocked(*c)) _fs->enter(*c);
    else _fs->exit();
  } else {
    schedulePanelPreview();
  }
  emit changed();
}

// The stop raises the engine's generation, so an open still under way ends without effect. Neither
// call is waited for; an engine that has no address still gets both.
void BrowserPreviewPart::pause() {
  _dwell.stop();
  if (_engine->currentUrl().isEmpty() && !_engine->engine()) return;
  BrowserScreenState::background(_engine->stopPreview());
  _engine->pause();
}

// The form for callers that must wait for the stop. The part can be destroyed during the await, so
// _engine is touched only if self is still set.
platform::Task<void> BrowserPreviewPart::stopPreview() {
  QPointer<BrowserPreviewPart> self(this);
  _dwell.stop();
  auto stopping = _engine->stopPreview();
  co_await stopping;
  if (self) _engine->pause();
}

// Unlike panelPreviewWanted(), this does not ask about UHD or a wedged engine, so a UHD item that
// stays a still card can open here. With previewEnabled() false, items go to the play hooks.
void BrowserPreviewPart::enterLiveFullscreen(Channel item) {
  if (!_state || _disposed || item.isNull()) return;
  const bool viewable = _state->_section == ContentSection::live && previewEnabled() &&
                        XtreamClient::isValidStreamUrl(item.streamUrl()) && !_state->playHooks().isChBlocked(item);
  if (!viewable) {
    // A locked item asks for the PIN on the way to the standard player.
    _state->playHooks().onChannelActivate(item);
    return;
  }
  // A pending dwell is dropped, so the view alone decides what the engine opens next.
  _dwell.stop();
  _fs->enter(item);
}

QUrl BrowserPreviewPart::panelView() const { return QUrl(QStringLiteral("qrc:/screens/browser/qml/BrowserPreviewPanel.qml")); }

// Fetched from the state on each call and not kept, so the card follows the browser's focus;
// nullopt once the state is gone.
std::optional<Channel> BrowserPreviewPart::item() const {
  if (!_state) return std::nullopt;
  return const_cast<BrowserScreenState*>(_state.data())->_focusedChannel();
}

bool BrowserPreviewPart::focused() const { return _state && _state->_zone == BrowserZone::preview; }
int BrowserPreviewPart::action() const { return _state ? _state->_previewAction : 0; }
bool BrowserPreviewPart::hasItem() const { return item().has_value(); }
bool BrowserPreviewPart::radio() const { return _state && _state->_section == ContentSection::radios; }

// An empty map means no item. Keys without data are left out: with no current entry but a next
// one, the mode is "guide", nextTitle is set and nowTitle is missing.
QVariantMap BrowserPreviewPart::guide() const {
  QVariantMap g;
  const std::optional<Channel> c = item();
  if (!c) return g;
  const auto entries = EpgService::instance().entriesFor(c->tvgId().value_or(QString()), TextSanitizer::clean(c->name()));
  const QString programme = c->tvgProgram().value_or(QString()).trimmed();
  const auto& now = entries[0];
  const auto& next = entries[1];
  if (!now && !next && programme.isEmpty()) {
    g[QStringLiteral("mode")] = QStringLiteral("info");
    return g;
  }
  g[QStringLiteral("mode")] = QStringLiteral("guide");
  // The item's own programme text gives way to a current guide entry, so the two do not compete in
  // the card.
  g[QStringLiteral("programme")] = now ? QString() : programme;
  if (now) {
    g[QStringLiteral("nowTitle")] = now->title;
    g[QStringLiteral("nowTime")] = now->timeRange();
    g[QStringLiteral("nowDescription")] = now->description.value_or(QString()).trimmed();
  }
  if (next) {
    g[QStringLiteral("nextTitle")] = next->title;
    g[QStringLiteral("nextTime")] = next->timeRange();
  }
  return g;
}

QVariantMap BrowserPreviewPart::texts() const {
  QVariantMap t;
  if (!_state) return t;
  // The localisation key doubles as the map key, so QML looks a text up under the same name.
  for (const char* key : {"liveBadge", "watchNow", "channelInfo", "programInfoUnavailable", "guideNow", "upNext"})
    t[QString::fromLatin1(key)] = _state->strings()._s(QString::fromLatin1(key));
  return t;
}

void BrowserPreviewPart::onFocusedChannelChanged() {
  emit changed();
  // OK may start it next: the player's library loads meanwhile.
  if (_state && !_disposed && _state->_section == ContentSection::live && item()) player::MpvEngine::loadLibraryAhead();
  schedulePanelPreview();
}

// A counter instead of a flag, so a second reveal in a row is still a change of value for QML.
void BrowserPreviewPart::revealPreviewActions() {
  ++_reveal;
  emit revealRequested();
}

// While the view is up just the flag flips; host.muted hands the new value out once the view is
// gone.
void BrowserPreviewPart::toggleMute() {
  _muted = !_muted;
  // The fullscreen view keeps its own sound.
  if (!_fs->shown()) _engine->setVolume(_muted ? 0 : 100);
  emit changed();
}

void BrowserPreviewPart::tapPicture() {
  if (!_state) return;
  // The action is reset before the zone, so listeners to the zone change already read Watch now.
  _state->_previewAction = 0;
  _state->_setZone(BrowserZone::preview);
  revealPreviewActions();
  emit changed();
}

void BrowserPreviewPart::doubleTapPicture() {
  if (const std::optional<Channel> c = item()) enterLiveFullscreen(*c);
}

void BrowserPreviewPart::tapWatch() {
  if (!_state) return;
  if (const std::optional<Channel> c = item()) _state->playHooks().onChannelActivate(*c);
}

void BrowserPreviewPart::tapFavorite() {
  if (!_state) return;
  const std::optional<Channel> c = item();
  if (!c || !_state->ports().toggleFavorite) return;
  _state->ports().toggleFavorite(*c);
  // The port does the toggling, so the rows and the listeners to the focused item have to be told
  // here.
  _state->itemModel().refreshFlags();
  emit _state->focusedChanged();
}

// The actions are 0 Watch now, 1 favourite, 2 sound. Arrows replace _watchOk, so a press begun
// before a move does not play on release. Left goes from 2 to 1 to 0 and then to the channel list.
// A repeated OK ends in its own branch, so holding it does not toggle favourite or sound over and
// over.
ui::KeyResult BrowserPreviewPart::previewKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  if (!_state) return ui::KeyResult::Handled;
  if (_fs->overlayUp()) return _fs->key(key, event);
  const bool any = hasItem();
  if (key == ui::keys::ArrowRight) {
    _watchOk = LibraryOkGesture();
    if (any && _state->_previewAction < 2) ++_state->_previewAction;
    revealPreviewActions();
    emit changed();
  } else if (key == ui::keys::ArrowLeft) {
    _watchOk = LibraryOkGesture();
    if (_state->_previewAction == 0) _state->_setZone(BrowserZone::ch);
    else --_state->_previewAction;
    emit changed();
  } else if (key == ui::keys::ArrowUp || key == ui::keys::ArrowDown) {
    _watchOk = LibraryOkGesture();
    _state->_setZone(BrowserZone::ch);
    emit changed();
    // Up and Down leave the panel and the same press is passed on to the list's handler, so the
    // user need not press twice.
    return _state->_chKey(key, event);
  } else if (event.isRepeat() && kit::tvIsActivateKey(event)) {
    // A held OK on Watch now: the live fullscreen view.
    if (any && _state->_previewAction == 0 && _watchOk.repeat() == LibraryOkAction::openMenu)
      if (const std::optional<Channel> c = item()) enterLiveFullscreen(*c);
  } else if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
    // The press is taken but starts no gesture, so its release plays nothing.
    if (!any) return ui::KeyResult::Handled;
    if (_state->_previewAction == 1) tapFavorite();
    else if (_state->_previewAction == 2) toggleMute();
    else _watchOk.down();  // plays on release
  }
  return ui::KeyResult::Handled;
}

bool BrowserPreviewPart::previewKeyUp(const ui::KeyEvent& event) {
  if (!_state) return false;
  if (_fs->overlayUp()) return true;
  if (!kit::tvIsActivateKey(event) || !_watchOk.pressed) return false;
  // up() runs before the action is tested, so the gesture is closed whichever action is selected.
  if (_watchOk.up() == LibraryOkAction::activate && _state->_previewAction == 0) tapWatch();
  return true;
}

namespace {
// The constant exists to run this lambda during static initialisation, which registers the
// factory. It needs this object file to be linked in.
const bool kBrowserPreviewInstalled = [] {
  BrowserHookFactories::preview() = [](BrowserScreenState& s) -> std::unique_ptr<BrowserPreviewHooks> {
    return std::make_unique<BrowserPreviewPart>(s);
  };
  return true;
}();
}  // namespace

}  // namespace ombrix
