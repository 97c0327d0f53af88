/*
 * Drives the playlists page and its action sheet. Signals from the repository and the provider end
 * in refresh(), which updates the card models and then lets onProgress() move between the list,
 * the loading panel and the failure panel. Key presses and button signals start coroutines (sheet,
 * question, switch, retry) that call the host and hold the screen through a QPointer, tested again
 * after a wait before the screen is used. Focus nodes leave the focus tree before their models
 * die, because a focus change calls back into the screen at once.
 */
#include "screens/playlists/playlists_screen.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <algorithm>

#include "providers/app_provider.h"
#include "screens/playlists/screen_route.h"
#include "services/playlists/account/playlist_subscription.h"
#include "services/playlists/playlists_repository.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/user_error_map.h"
#include "widgets/playlists/playlists_style.h"

namespace ombrix::screens {

namespace {
constexpr QRgb kSnackRed = 0xFFFF3B3B;
const QString kDot = QStringLiteral(" \u00B7 ");

// Models the view may still be bound to go on a later turn; their focus nodes leave the tree now.
void retireRow(std::unique_ptr<widgets::PlaylistCardModel> row) {
  row->cardFocus().node().setParent(nullptr);
  row->moreFocus().node().setParent(nullptr);
  // Cuts the row's own signals, whose handlers carry a row number: a late press on a retired card
  // would otherwise act on whichever playlist now has that number.
  QObject::disconnect(row.get(), nullptr, nullptr, nullptr);
  // Ownership passes from the unique_ptr to the event loop, so the model is deleted once and not
  // while one of its own signals is still being delivered.
  row.release()->deleteLater();
}

void retireButton(std::unique_ptr<widgets::CinemaButtonModel> button) {
  button->focus().node().setParent(nullptr);
  QObject::disconnect(button.get(), nullptr, nullptr, nullptr);
  button.release()->deleteLater();
}

// The list is emptied before any button leaves the focus tree: the focus moving away is
// heard at once (the screen's focusId is read then), and must meet a whole list.
void retireButtons(std::vector<std::unique_ptr<widgets::CinemaButtonModel>>& buttons) {
  // A moved-from vector is valid but its content is unspecified, so the clear() that follows is
  // what guarantees the empty list.
  std::vector<std::unique_ptr<widgets::CinemaButtonModel>> old = std::move(buttons);
  buttons.clear();
  for (auto& b : old) retireButton(std::move(b));
}
}  // namespace

// The host must not be null: it is dereferenced here without a test, and open() turns such a call
// away before building the screen. The web card receives a raw pointer to _webFocus, so that focus
// has to be constructed first and outlive the card's use of it.
PlaylistsScreen::PlaylistsScreen(PlaylistsScreenDeps deps, QObject* parent)
    : ui::ViewModel(QStringLiteral("playlists-screen"), parent, /*isScope=*/true),
      _deps(std::move(deps)),
      _provider(_deps.provider),
      _back(std::make_unique<kit::TovraBackChipModel>()),
      _webFocus(std::make_unique<kit::RepeatInertFocus>()),
      _web(std::make_unique<kit::GlowFocusCardModel>(_webFocus.get())),
      _switchFocus(std::make_unique<kit::TvFocusable>(QStringLiteral("playlists-switch"))) {
  if (!_deps.account) {
    // The default account source captures a guarded provider pointer and not the screen, so it
    // yields nullopt once the provider is gone.
    const QPointer<AppProvider> provider = _provider;
    _deps.account = [provider]() -> std::optional<PlaylistSubscription> {
      return provider ? provider->playlistSub() : std::nullopt;
    };
  }
  _web->setEnsureVisible(true);
  _back->attachTo(focusNode());
  _webFocus->attachTo(focusNode());
  _switchFocus->attachTo(focusNode());
  watchFocus(*_back);
  watchFocus(*_webFocus);
  watchFocus(*_switchFocus);

  connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] {
    // Acts only while this route is on top, so a late press cannot pop a dialog that has opened
    // above the screen.
    if (_route && _route->isCurrent() && _route->navigator()) _route->navigator()->maybePop();
  });
  connect(_web.get(), &kit::GlowFocusCardModel::activated, this, [this] {
    const QPointer<PlaylistsScreen> self(this);
    // Letting the task go out of scope does not stop a QCoro coroutine. It may therefore ask
    // isShown after the screen has gone, which is why the lambda tests the guarded pointer first.
    QCoro::Task<void> opening = _deps.host->openWeb([self] { return self && self->_route && self->_route->isCurrent(); });
    Q_UNUSED(opening)
  });
  if (_provider) connect(_provider, &AppProvider::changed, this, &PlaylistsScreen::refresh);
  connect(&_deps.host->repo(), &PlaylistsRepository::changed, this, &PlaylistsScreen::onRepo);

  // A screen opened while a switch runs shows its progress at once.
  const std::optional<PlaylistSwitchProgress>& p = progress();
  // These flags record what was on show at the last look, for onProgress() to compare with. A
  // failure already present at opening thus does not count as new, and a running switch that ends
  // without one counts as completed.
  _progressSeen = p.has_value();
  _failureSeen = p && p->failure.has_value();
  rebuildRows();
  if (p) rebuildSwitchView();
  QCoro::Task<void> loadingMac = macFlow(QPointer<PlaylistsScreen>(this));
  Q_UNUSED(loadingMac)
}

PlaylistsScreen::~PlaylistsScreen() {
  // leave() has normally done this when the route was popped; this covers a screen destroyed
  // without having left.
  if (!_left) dismissFailedProgress();
  // Out of the focus tree while every member is whole: a focus held inside moves (and is
  // read) now, not from a member being destroyed.
  focusNode().setParent(nullptr);
  _panelButtons.clear();
  _rows.clear();
}

// Can be called repeatedly: _left lets only the first call act. Dropping the service signals keeps
// refresh() from rebuilding rows or moving the focus on a screen that is on its way out.
void PlaylistsScreen::leave() {
  if (_left) return;
  _left = true;
  if (_provider) disconnect(_provider, nullptr, this, nullptr);
  disconnect(&_deps.host->repo(), nullptr, this, nullptr);
  dismissFailedProgress();
}

void PlaylistsScreen::dismissFailedProgress() {
  // A failed switch does not stay pending once its screen is gone.
  if (!_provider || !_provider->switchProgress() || !_provider->switchProgress()->failure) return;
  // The dismissal is queued so that it does not run inside the destructor or the route signal that
  // asked for it. It captures the provider and not the screen, which may be deleted by then, and
  // tests the failure again because a new switch may have replaced it in the meantime.
  QPointer<AppProvider> provider = _provider;
  QMetaObject::invokeMethod(
      provider.data(),
      [provider] {
        if (provider && provider->switchProgress() && provider->switchProgress()->failure) provider->dismissPlaylistProgress();
      },
      Qt::QueuedConnection);
}

QUrl PlaylistsScreen::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/playlists/qml/PlaylistsScreen.qml")); }

// Returns null without a navigator, a host or a focus manager. The returned pointer does not own
// the screen: the route does, so it is good only as long as the route lives.
PlaylistsScreen* PlaylistsScreen::open(PlaylistsScreenDeps deps) {
  ui::Navigator* navigator = deps.dialogs.navigator;
  if (!navigator || !deps.host || !deps.dialogs.focus) return nullptr;
  // Taken before deps is moved into the screen, as the back handler below still needs it.
  ui::FocusManager& focus = *deps.dialogs.focus;
  auto owned = std::make_unique<PlaylistsScreen>(std::move(deps));
  PlaylistsScreen* screen = owned.get();
  auto route = OwningPageRoute::snap(QStringLiteral("playlists"), viewUrl(), std::move(owned));
  screen->_route = route.get();
  // Opened over the idle root view, a finished switch closes it as well.
  route->setClosesToRoot(true);
  // Refuses to leave while a switch is under way; with no switch, or once it has failed, the
  // screen may go. The bare pointer is enough because the route that holds the guard also owns the
  // screen.
  route->setPopGuard([screen] { return screen->popAllowed(); });
  // Has to come before the focus requests at the end, which need the screen's nodes inside the
  // route's scope.
  screen->focusNode().setParent(&route->focusScope());
  screen->_backHandler = std::make_unique<kit::TvRouteBackHandler>(*route, focus);
  // Once popped the screen stops following the services (its route goes a turn later).
  QObject::connect(route.get(), &ui::Route::currentChanged, screen, [screen] {
    if (screen->_route && !screen->_route->isActive()) screen->leave();
  });
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  Q_UNUSED(pushed)
  if (screen->switchShown()) {
    // The constructor's call ran before the focus node had a parent, so the panel's focus is asked
    // for again now that the route is pushed. Panel buttons already made are kept, as their keys
    // are unchanged.
    screen->rebuildSwitchView();
  } else {
    screen->focusInitial();
  }
  return screen;
}

QVariantMap PlaylistsScreen::metricsFor(double width, double height) const {
  return widgets::PlaylistsMetrics::of(QSizeF(width, height)).toVariantMap();
}

// ---- state ----------------------------------------------------------------------------------

const std::optional<PlaylistsSnapshot>& PlaylistsScreen::snapshot() const { return _deps.host->repo().snapshot(); }

// Until the first snapshot arrives 10 stands in, so texts that quote the limit always have a
// number.
int PlaylistsScreen::maxPlaylists() const { return snapshot() ? snapshot()->max : 10; }

// Returns a reference, so the case without a provider needs a static empty value to refer to; a
// local one would dangle.
const std::optional<PlaylistSwitchProgress>& PlaylistsScreen::progress() const {
  static const std::optional<PlaylistSwitchProgress> none;
  return _provider ? _provider->switchProgress() : none;
}

// Asks the host, whereas switchShown() looks at the progress value and so stays true while a
// failed switch is on display.
bool PlaylistsScreen::switchRunning() const { return _deps.host->switching(); }

bool PlaylistsScreen::switchShown() const { return progress().has_value(); }

bool PlaylistsScreen::failedShown() const { return progress() && progress()->failure.has_value(); }

bool PlaylistsScreen::popAllowed() const { return !progress() || progress()->failure.has_value(); }

// The position goes into the display name policy together with the entry. An entry that is not in
// the snapshot, or a missing snapshot, is named as if it stood first (position 0).
QString PlaylistsScreen::nameOfEntry(const PlaylistEntry& entry) const {
  int position = 0;
  if (snapshot()) {
    const auto& list = snapshot()->playlists;
    for (int i = 0; i < list.size(); ++i) {
      if (list.at(i).id == entry.id) {
        position = i;
        break;
      }
    }
  }
  return playlist_policy::playlistDisplayName(entry, position, _deps.strings().playlistDefault());
}

// Gives nullopt for a missing id, a missing snapshot or an id that is no longer listed, so callers
// can chain fallbacks with value_or.
std::optional<QString> PlaylistsScreen::nameOfId(const std::optional<QString>& id) const {
  if (!id || !snapshot()) return std::nullopt;
  const std::optional<PlaylistEntry> entry = snapshot()->byId(id);
  if (!entry) return std::nullopt;
  return nameOfEntry(*entry);
}

QVariantMap PlaylistsScreen::texts() const {
  const AppLocalizations s = _deps.strings();
  return {
      {QStringLiteral("title"), s.playlistsPageTitle()},
      {QStringLiteral("back"), s.settingsBack()},
      {QStringLiteral("webTitle"), s.settingsPlaylistWebTitle()},
      {QStringLiteral("webHint"), s.settingsPlaylistWebHint()},
      {QStringLiteral("defaultHint"), s.playlistDefaultHint()},
      {QStringLiteral("emptyTitle"), s.playlistEmptyTitle()},
  };
}

QString PlaylistsScreen::subtitle() const {
  const PlaylistsRepository& repo = _deps.host->repo();
  // No playlists means no subtitle at all, not a count of zero.
  if (repo.count() == 0) return {};
  const AppLocalizations s = _deps.strings();
  QString text = s.settingsPlaylistsCount(repo.count(), maxPlaylists());
  if (const std::optional<PlaylistEntry> active = repo.active()) {
    text += kDot + s.playlistInUseName(nameOfEntry(*active));
  }
  return text;
}

QString PlaylistsScreen::banner() const {
  if (!snapshot()) return {};
  // The lock is tested first, so a locked account that is also full shows only the lock banner.
  if (snapshot()->locked) return QStringLiteral("locked");
  const int count = _deps.host->repo().count();
  // With a maximum of 10, ten playlists give "limit" and nine give nothing. The test for count > 0
  // matters when the maximum is 0: 0 >= 0 would otherwise report a full list on an empty screen.
  if (count > 0 && count >= maxPlaylists()) return QStringLiteral("limit");
  return {};
}

QString PlaylistsScreen::bannerTitle() const {
  return banner() == QLatin1String("locked") ? _deps.strings().playlistManagedByReseller() : QString();
}

QString PlaylistsScreen::bannerText() const {
  const QString kind = banner();
  if (kind == QLatin1String("locked")) return _deps.strings().playlistManagedByResellerHint();
  if (kind == QLatin1String("limit")) return _deps.strings().playlistLimitReached(maxPlaylists());
  return {};
}

// Rows are also empty before the first snapshot; requiring one keeps the empty state from showing
// while the list is simply not known yet.
bool PlaylistsScreen::showEmpty() const { return _rows.empty() && snapshot().has_value(); }

QString PlaylistsScreen::emptyBody() const { return _deps.strings().playlistEmptyBody(maxPlaylists()); }

// The pointers stay owned by _rows. A caller has to read the list again after rowsChanged, since
// replaced rows are deleted on a later turn.
QList<QObject*> PlaylistsScreen::rowObjects() const {
  QList<QObject*> list;
  for (const auto& r : _rows) list << r.get();
  return list;
}

QList<QObject*> PlaylistsScreen::panelButtonObjects() const {
  QList<QObject*> list;
  for (const auto& b : _panelButtons) list << b.get();
  return list;
}

widgets::CinemaButtonModel* PlaylistsScreen::panelButton(const QString& key) const {
  for (const auto& b : _panelButtons) {
    if (b->key() == key) return b.get();
  }
  return nullptr;
}

QString PlaylistsScreen::failedMessage() const {
  const std::optional<PlaylistSwitchProgress>& p = progress();
  if (!p || !p->failure) return {};
  const AppLocalizations s = _deps.strings();
  // Takes the first name that can be found: the playlist before the switch, the active one, the
  // target, and last the default text.
  const QString name = nameOfId(p->previousId)
                           .value_or(nameOfId(_deps.host->repo().activeId()).value_or(nameOfId(p->targetId).value_or(s.playlistDefault())));
  // The player never left: what went wrong in its own words, then where it still is.
  const QString stillOn = s.playlistStillOn(nameOfId(_deps.host->repo().activeId()).value_or(name));
  const auto causeText = [&s](UserMsg cause) {
    // A full disk has its own text key here; other causes go through the shared error map.
    return s._s(cause == UserMsg::storageFull ? QStringLiteral("prefsDiskFull") : user_error_map::userMessageKey(cause));
  };
  switch (*p->failure) {
    case PlaylistSwitchResult::probeUnreachable:
      // A cause other than the network says more than the probe text, so it is shown followed by
      // where the player still is. For example storageFull gives the disk text, a space and the
      // "still on" sentence, while network or no cause falls through to the probe texts.
      if (p->cause && *p->cause != UserMsg::network) return causeText(*p->cause) + QLatin1Char(' ') + stillOn;
      // The invalid flag turns an unreachable result into the wording for a rejected one.
      return p->invalid ? s.playlistProbeRejected(name) : s.playlistProbeUnreachable(name);
    case PlaylistSwitchResult::probeRejected:
      // Same pattern as above, but here invalidCredentials is the cause that the rejected text
      // already covers.
      if (p->cause && *p->cause != UserMsg::invalidCredentials) return causeText(*p->cause) + QLatin1Char(' ') + stillOn;
      return s.playlistProbeRejected(name);
    case PlaylistSwitchResult::keepFailed:
      // With no recorded cause the generic message fills the first sentence, so the text never
      // starts with a gap.
      return causeText(p->cause.value_or(UserMsg::generic)) + QLatin1Char(' ') + stillOn;
    case PlaylistSwitchResult::clearFailed:
      return s.playlistSwitchClearFailed();
    default: {
      // What the provider did, when the load knows it.
      const QString failed = s.playlistSwitchLoadFailed();
      const QString cause = _provider ? _provider->loadFailure().value_or(QString()) : QString();
      // The cause is appended only when it adds something: an empty one, or one equal to the
      // general text, would leave a trailing space or say the same thing twice.
      return cause.isEmpty() || cause == failed ? failed : failed + QLatin1Char(' ') + cause;
    }
  }
}

// Row numbers count from zero, so the third card is "card:2" and its menu button "more:2". Panel
// buttons answer with their own key, and the result is empty when the focus is outside the
// screen's controls.
QString PlaylistsScreen::focusId() const {
  if (_back->focused()) return QStringLiteral("back");
  if (_webFocus->focused()) return QStringLiteral("web");
  if (_switchFocus->focused()) return QStringLiteral("switch");
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i]->cardFocus().focused()) return QStringLiteral("card:%1").arg(i);
    if (_rows[i]->moreFocus().focused()) return QStringLiteral("more:%1").arg(i);
  }
  for (const auto& b : _panelButtons) {
    if (b->focus().focused()) return b->key();
  }
  return {};
}

void PlaylistsScreen::watchFocus(kit::TvFocusable& focus) {
  connect(&focus, &kit::TvFocusable::focusedChanged, this, &PlaylistsScreen::focusIdChanged);
}

// Callers may capture a bare this: fn runs only if the guarded pointer still finds the screen when
// the callback comes.
void PlaylistsScreen::afterFrame(std::function<void()> fn) {
  const QPointer<PlaylistsScreen> self(this);
  auto run = [self, fn = std::move(fn)](qint64) {
    if (self) fn();
  };
  if (!_deps.dialogs.frames) {
    // Without a frame scheduler the next turn of the event loop stands in for the frame; the 0 is
    // a dummy time that the callback ignores.
    QMetaObject::invokeMethod(this, [run] { run(0); }, Qt::QueuedConnection);
    return;
  }
  _deps.dialogs.frames->addPostFrameCallback(std::move(run));
  // Asks for a frame explicitly, since an idle view may have none due and the callback would then
  // wait.
  _deps.dialogs.frames->scheduleFrame();
}

// ---- list -----------------------------------------------------------------------------------

void PlaylistsScreen::refresh() {
  // Rows come before the progress step, because onProgress() may hand the focus to a card and must
  // find the current ones.
  rebuildRows();
  onProgress();
  if (_loadingBody) _loadingBody->refreshTexts();
  emit changed();
}

// Builds the card data from the snapshot first and only then decides: the same ids in the same
// order update the models in place, any other change replaces the whole set. A new snapshot with
// no entries, or none at all, leaves the list empty.
void PlaylistsScreen::rebuildRows() {
  const AppLocalizations s = _deps.strings();
  const PlaylistsRepository& repo = _deps.host->repo();
  const QList<PlaylistEntry> list = snapshot() ? snapshot()->playlists : QList<PlaylistEntry>{};
  const std::optional<widgets::PlaylistStatusInfo> status = widgets::PlaylistStatusInfo::from(_deps.account(), s);
  std::vector<widgets::PlaylistCardData> data;
  data.reserve(size_t(list.size()));
  for (int i = 0; i < list.size(); ++i) {
    const PlaylistEntry& e = list.at(i);
    widgets::PlaylistCardData d;
    d.playlistId = e.id;
    d.name = playlist_policy::playlistDisplayName(e, i, s.playlistDefault());
    d.hostLabel = e.hostLabel();
    d.xtream = e.type == PlaylistType::xtream;
    d.isDefault = e.isDefault;
    d.inUse = repo.activeId() && *repo.activeId() == e.id;
    d.inUseLabel = s.playlistInUse();
    d.defaultLabel = s.orderDefault();
    d.moreLabel = s.playlistMore();
    // The account status describes the playlist in use, so other cards carry none.
    d.status = d.inUse ? status : std::nullopt;
    // Collects what a screen reader says for the card. An active default playlist named Home of
    // the Xtream type starts "Home, XTREAM" and goes on with the in-use and default labels, then
    // the status and its summary when present.
    QStringList spoken{d.name, d.xtream ? QStringLiteral("XTREAM") : QStringLiteral("M3U")};
    if (d.inUse) spoken << s.playlistInUse();
    if (d.isDefault) spoken << s.orderDefault();
    if (d.inUse && status) {
      if (status->status) spoken << *status->status;
      if (!status->summary.trimmed().isEmpty()) spoken << status->summary.trimmed();
    }
    d.semanticLabel = spoken.join(QStringLiteral(", "));
    data.push_back(std::move(d));
  }

  // Order counts as well as membership: going from ids a, b to b, a is a mismatch at the first row
  // and rebuilds both. The size test comes first, so the loop never indexes past the shorter list.
  bool sameIds = data.size() == _rows.size();
  for (size_t i = 0; sameIds && i < data.size(); ++i) sameIds = _rows[i]->playlistId() == data[i].playlistId;
  if (sameIds) {
    // Keeping the models keeps the focus and the view's bindings, so a status update does not
    // disturb someone moving through the list.
    for (size_t i = 0; i < data.size(); ++i) _rows[i]->setData(std::move(data[i]));
    return;
  }
  // As with the buttons, _rows is emptied first: detaching a focused card triggers a read of
  // focusId(), which walks this list.
  std::vector<std::unique_ptr<widgets::PlaylistCardModel>> old = std::move(_rows);
  _rows.clear();
  for (auto& row : old) retireRow(std::move(row));
  for (size_t i = 0; i < data.size(); ++i) {
    auto row = std::make_unique<widgets::PlaylistCardModel>(std::move(data[i]));
    // The handlers capture the number by value. It stays right because a change of order or length
    // makes new rows instead of reusing these.
    const int index = int(i);
    row->cardFocus().attachTo(focusNode());
    row->moreFocus().attachTo(focusNode());
    watchFocus(row->cardFocus());
    watchFocus(row->moreFocus());
    connect(row.get(), &widgets::PlaylistCardModel::pressed, this, [this, index] { onCardPressed(index); });
    connect(row.get(), &widgets::PlaylistCardModel::moreRequested, this, [this, index] {
      // Remembered so that ensureFocus() can return to this row if the focus is lost.
      _focusedIndex = index;
      QCoro::Task<void> sheet = openSheetForRow(index);
      Q_UNUSED(sheet)
    });
    _rows.push_back(std::move(row));
  }
  // Sent once the list is complete, since listeners may read it during the signal. The focus id is
  // announced too because a replaced card takes its focus with it; putting the focus back is left
  // to the callers.
  emit rowsChanged();
  emit focusIdChanged();
}

// Prefers the card in use, then the first card, then the back button. It does nothing while a
// switch is on display, as that panel holds the focus itself.
void PlaylistsScreen::focusInitial() {
  _autofocusPending = false;
  if (switchShown()) return;
  for (const auto& r : _rows) {
    if (r->inUse()) {
      r->cardFocus().requestFocus();
      return;
    }
  }
  if (!_rows.empty()) _rows.front()->cardFocus().requestFocus();
  else _back->requestFocus();
}

void PlaylistsScreen::onRepo() {
  refresh();
  // A rebuild may have dropped the focused card, so the focus is checked again after the frame,
  // when the new rows are in place.
  afterFrame([this] { ensureFocus(); });
}

// Repairs a lost focus without stealing one: it stands back while a switch is shown or another
// route is on top.
void PlaylistsScreen::ensureFocus() {
  if (switchShown() || !_route || !_route->isCurrent() || !_deps.dialogs.focus) return;
  const ui::FocusNode* primary = _deps.dialogs.focus->primaryFocus();
  // Focus on a scope means that no actual control has it; only then, or with no focus at all, is a
  // card chosen.
  if (primary && !primary->isScope()) return;
  if (_rows.empty()) {
    _back->requestFocus();
    return;
  }
  // The remembered row may no longer exist: index 4 with three rows left becomes 2. The empty list
  // has to be handled before this, because std::clamp needs a lower bound that is not above the
  // upper one, and here the upper would be -1.
  const int index = std::clamp(_focusedIndex, 0, int(_rows.size()) - 1);
  _rows[size_t(index)]->cardFocus().requestFocus();
}

// Covers only the list's controls. The loading panel's focus and the failure buttons give nullopt,
// which handleKey() takes as not its concern.
std::optional<PlZone> PlaylistsScreen::zoneOfFocus() const {
  if (_back->focused()) return PlZone::of(PlZoneKind::back);
  if (_webFocus->focused()) return PlZone::of(PlZoneKind::web);
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i]->cardFocus().focused()) return PlZone::of(PlZoneKind::card, int(i));
    if (_rows[i]->moreFocus().focused()) return PlZone::of(PlZoneKind::more, int(i));
  }
  return std::nullopt;
}

kit::TvFocusable* PlaylistsScreen::focusOfZone(const PlZone& zone) const {
  const bool rowKind = zone.kind == PlZoneKind::card || zone.kind == PlZoneKind::more;
  // The index is tested before the switch because the row cases below use it to index _rows
  // directly.
  if (rowKind && (zone.index < 0 || zone.index >= int(_rows.size()))) return nullptr;
  switch (zone.kind) {
    case PlZoneKind::back:
      return _back.get();
    case PlZoneKind::web:
      return _webFocus.get();
    case PlZoneKind::card:
      return &_rows[size_t(zone.index)]->cardFocus();
    case PlZoneKind::more:
      return &_rows[size_t(zone.index)]->moreFocus();
    default:
      return nullptr;
  }
}

ui::KeyResult PlaylistsScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (event.isUp()) return KeyResult::Ignored;
  // The failed panel's buttons stand in a column: Up and Down walk it.
  if (failedShown() && !_panelButtons.empty() &&
      (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown)) {
    // Starts from the first button when none is focused, so Down then goes to the second and Up
    // stays on the first.
    int at = 0;
    for (size_t i = 0; i < _panelButtons.size(); ++i) {
      if (_panelButtons[i]->focus().focused()) at = int(i);
    }
    // The ends do not wrap: with three buttons, Down on index 2 gives clamp(3, 0, 2) = 2. The key
    // still counts as handled, so the focus cannot slip out to the list.
    const int next = std::clamp(at + (event.logical == ui::keys::ArrowDown ? 1 : -1), 0, int(_panelButtons.size()) - 1);
    _panelButtons[size_t(next)]->focus().requestFocus();
    return KeyResult::Handled;
  }
  // Behind a switch panel the list must not react; other keys are passed on unhandled.
  if (switchShown()) return KeyResult::Ignored;
  const std::optional<PlZone> zone = zoneOfFocus();
  if (!zone) return KeyResult::Ignored;
  const bool rowZone = zone->kind == PlZoneKind::card || zone->kind == PlZoneKind::more;
  // Only the first press opens the sheet. Repeats from holding the key down are no longer isDown,
  // so they cannot stack several sheets.
  if (kit::tvRemoteContextMenu(event.logical) && event.isDown() && rowZone) {
    _focusedIndex = zone->index;
    QCoro::Task<void> sheet = openSheetForRow(zone->index);
    Q_UNUSED(sheet)
    return KeyResult::Handled;
  }
  PlMove move;
  if (event.logical == ui::keys::ArrowUp) {
    move = PlMove::up;
  } else if (event.logical == ui::keys::ArrowDown) {
    move = PlMove::down;
  } else if (kit::DpadHorizontal::isHorizontal(event.logical)) {
    // The layout direction goes into the step, and moves are expressed as towards the start or the
    // end, so the zone rules need no separate right-to-left case.
    move = kit::DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection()) < 0 ? PlMove::toStart
                                                                                            : PlMove::toEnd;
  } else {
    return KeyResult::Ignored;
  }
  // The policy function picks the destination from the present zone, the move and the number of
  // rows; this method only carries it out.
  const PlZone target = playlist_policy::playlistsMove(*zone, move, _rows.empty(), false, int(_rows.size()));
  if (target.kind == PlZoneKind::card || target.kind == PlZoneKind::more) _focusedIndex = target.index;
  // A move that leads nowhere requests no focus but is still handled, which keeps the arrow from
  // reaching other handlers.
  if (!(target == *zone)) {
    if (kit::TvFocusable* focus = focusOfZone(target)) focus->requestFocus();
  }
  return KeyResult::Handled;
}

// A card in use leads to the action sheet, any other card straight to the switch question. The row
// is checked against the snapshot, not the card models, because the entry is read from there.
void PlaylistsScreen::onCardPressed(int row) {
  _focusedIndex = row;
  if (!snapshot() || row < 0 || row >= snapshot()->playlists.size()) return;
  // A copy on purpose: the coroutines started below outlast this call, and the snapshot may be
  // replaced while a dialog is open.
  const PlaylistEntry entry = snapshot()->playlists.at(row);
  const bool inUse = _deps.host->repo().activeId() == entry.id;
  if (inUse) {
    QCoro::Task<void> sheet = openSheet(entry, row);
    Q_UNUSED(sheet)
  } else {
    QCoro::Task<void> asking = confirmSwitch(entry);
    Q_UNUSED(asking)
  }
}

void PlaylistsScreen::snackError(PlaylistsError error) {
  kit::showTovraSnack(playlist_policy::playlistErrorText(_deps.strings(), error, maxPlaylists()), QColor::fromRgba(kSnackRed),
                      kit::SnackMessenger::kDefaultDurationMs, QStringLiteral("error_outline"));
}

// ---- switching ------------------------------------------------------------------------------

void PlaylistsScreen::onProgress() {
  // Compares the present progress with the flags from the previous call, so it can run on any
  // refresh and still act only on a change.
  const std::optional<PlaylistSwitchProgress>& p = progress();
  if (!p) {
    // Progress that disappears means success only if its last state was not a failure. Running,
    // failed, dismissed returns to the list; running, failed, running again, gone counts as
    // completed, because the retry cleared _failureSeen.
    const bool completed = _progressSeen && !_failureSeen;
    _progressSeen = false;
    _failureSeen = false;
    // The usual way out: without a switch panel there is nothing to take down, and an ordinary
    // refresh must not move the focus.
    if (!_switchViewShown) return;
    _switchViewShown = false;
    // Deleted on a later turn because the view may still be bound to it; release() leaves the
    // member null at once.
    if (_loadingBody) _loadingBody.release()->deleteLater();
    retireButtons(_panelButtons);
    if (completed) {
      // A finished switch shows the first screen with the new playlist.
      popToFirstRoute();
      return;
    }
    // Back to the list: the in-use card takes the focus again.
    focusInitial();
    return;
  }
  _progressSeen = true;
  const bool failure = p->failure.has_value();
  // Only the change into failure counts, so later refreshes do not keep pulling the focus back to
  // Retry from another button.
  const bool newFailure = failure && !_failureSeen;
  _failureSeen = failure;
  rebuildSwitchView();
  if (newFailure) {
    afterFrame([this] {
      // Looks the button up after the frame instead of capturing it, since the panel may have been
      // rebuilt or closed by then.
      if (widgets::CinemaButtonModel* retry = panelButton(QStringLiteral("playlists-panel-retry"))) retry->focus().requestFocus();
    });
  }
}

void PlaylistsScreen::rebuildSwitchView() {
  const std::optional<PlaylistSwitchProgress>& p = progress();
  if (!p) return;
  const bool wasShown = _switchViewShown;
  _switchViewShown = true;
  const AppLocalizations s = _deps.strings();
  if (!p->failure) {
    // A retry comes here with the failure panel still up, so its buttons have to go before the
    // loading body takes over.
    retireButtons(_panelButtons);
    const LoadingPanelData data{p->stage, p->received, p->total, p->fraction};
    SectionLoadingBodyModel::Config config;
    config.title = s.liveTv();
    // Before the loading phase the line names the playlist being switched to. The builder holds
    // that name by value and takes the strings as an argument, so it does not depend on the
    // screen.
    if (p->phase != PlaylistSwitchPhase::loading) {
      const QString target = nameOfId(p->targetId).value_or(s.playlistDefault());
      config.lineBuilder = [target](const AppLocalizations& strings, const LoadingPanelData&) {
        return strings.playlistSwitchingTitle(target);
      };
    }
    config.extraLines = QStringList{s.playlistSwitchWait()};
    // One body model serves the whole switch and only its data changes, so the view does not have
    // to bind anew at each progress step.
    if (_loadingBody) {
      _loadingBody->setConfig(std::move(config));
      _loadingBody->setData(data);
    } else {
      _loadingBody = std::make_unique<SectionLoadingBodyModel>(_deps.strings, std::move(config), data);
    }
    // Keeps the focus on the panel, so that keys do not work on a card of the list while the
    // switch runs.
    if (!_switchFocus->focused()) _switchFocus->requestFocus();
    if (!wasShown) emit changed();
    return;
  }
  if (_loadingBody) _loadingBody.release()->deleteLater();
  // This order is also the order of the column that Up and Down walk, and Retry has to stay first
  // because the focus request at the end goes to the front button.
  QStringList keys{QStringLiteral("playlists-panel-retry")};
  const std::optional<QString> previousName = nameOfId(p->previousId);
  // "Back to" only once the switch has left that playlist: a check or a set-aside that failed
  // left the player where it was.
  if (previousName && _deps.host->repo().activeId() != p->previousId) keys << QStringLiteral("playlists-panel-backto");
  keys << QStringLiteral("playlists-panel-close");
  QStringList have;
  for (const auto& b : _panelButtons) have << b->key();
  // The buttons are made again only when the set of keys changes; otherwise a refresh would take
  // the focus from the one the user is on.
  if (have != keys) {
    retireButtons(_panelButtons);
    const QPointer<PlaylistsScreen> self(this);
    for (const QString& key : keys) {
      auto button = std::make_unique<widgets::CinemaButtonModel>(key, QString(), QString(), QStringLiteral("raised"));
      button->focus().attachTo(focusNode());
      watchFocus(button->focus());
      if (key == QLatin1String("playlists-panel-retry")) {
        button->setPrimary(true);
        button->setTone(QStringLiteral("accent"));
        connect(button.get(), &widgets::CinemaButtonModel::triggered, this, [self] {
          // The state is read at the press, not when the button was made, as the failure may have
          // been dismissed or replaced since.
          if (!self || !self->progress() || !self->progress()->failure) return;
          // The progress is passed by value, so retryFlow() keeps the failure it was asked about
          // even though the retry itself changes the live one.
          QCoro::Task<void> retrying = retryFlow(self, *self->progress());
          Q_UNUSED(retrying)
        });
      } else if (key == QLatin1String("playlists-panel-backto")) {
        connect(button.get(), &widgets::CinemaButtonModel::triggered, this, [self] {
          if (!self || !self->progress() || !self->progress()->previousId) return;
          QCoro::Task<void> switching = switchFlow(self, *self->progress()->previousId, false);
          Q_UNUSED(switching)
        });
      } else {
        connect(button.get(), &widgets::CinemaButtonModel::triggered, this, [self] {
          // Only asks the host to drop the failure. The panel comes down when the progress is
          // empty and onProgress() runs.
          if (self) self->_deps.host->dismissProgress();
        });
      }
      _panelButtons.push_back(std::move(button));
    }
    emit focusIdChanged();
  }
  // Labels are set on each pass, for kept buttons too, so a changed language or playlist name
  // reaches them.
  for (const auto& b : _panelButtons) {
    if (b->key() == QLatin1String("playlists-panel-retry")) b->setLabel(s.retry());
    else if (b->key() == QLatin1String("playlists-panel-backto")) b->setLabel(s.playlistBackTo(previousName.value_or(QString())));
    else b->setLabel(s.actionDone());
  }
  // Buttons made anew lost the focus; Retry takes it.
  if (_deps.dialogs.focus) {
    const ui::FocusNode* primary = _deps.dialogs.focus->primaryFocus();
    // Takes the focus only when no control holds it or the loading panel still does. A focus on
    // Close, or in a dialog above, is left alone.
    if (!primary || primary->isScope() || _switchFocus->focused()) _panelButtons.front()->focus().requestFocus();
  }
}

void PlaylistsScreen::popToFirstRoute() {
  // A screen that has no route falls back to the navigator it was given.
  ui::Navigator* navigator = _route ? _route->navigator() : _deps.dialogs.navigator;
  if (!navigator) return;
  // Popping may delete the route and this screen with it, so what follows relies on the local
  // navigator and this guarded copy, not on members.
  const QPointer<ui::Route> mine = _route;
  while (navigator->depth() > 1) navigator->pop();
  // The loop stops at one route: from depth 3 it pops twice. If the route left is this very
  // screen, opened over the idle root view, it is popped as well; any other first route stays.
  if (mine && navigator->currentRoute() == mine && mine->closesToRoot()) navigator->pop();
}

platform::Task<void> PlaylistsScreen::confirmSwitch(PlaylistEntry entry) {
  return confirmSwitchFlow(QPointer<PlaylistsScreen>(this), std::move(entry), false);
}

platform::Task<void> PlaylistsScreen::confirmReload(PlaylistEntry entry) {
  return confirmSwitchFlow(QPointer<PlaylistsScreen>(this), std::move(entry), true);
}

platform::Task<void> PlaylistsScreen::doSwitch(QString id, bool reload) {
  return switchFlow(QPointer<PlaylistsScreen>(this), std::move(id), reload);
}

// Static, with its arguments by value, so that they live in the coroutine's frame. A member
// coroutine would keep a bare this that could go stale while the dialog waits.
platform::Task<void> PlaylistsScreen::confirmSwitchFlow(QPointer<PlaylistsScreen> self, PlaylistEntry entry, bool reload) {
  if (!self) co_return;
  if (!reload && self->switchRunning()) co_return;
  const AppLocalizations s = self->_deps.strings();
  kit::ConfirmOptions options;
  options.cancelLabel = s.cancel();
  options.tone = kit::TovraTone::brand;
  options.destructive = false;
  if (reload) {
    options.title = s.playlistReloadTitle();
    options.body = s.playlistReloadBody();
    options.confirmLabel = s.playlistReloadConfirm();
    options.icon = QStringLiteral("refresh");
  } else {
    options.title = s.playlistSwitchTitle();
    options.body = s.playlistSwitchBody(self->nameOfEntry(entry));
    options.confirmLabel = s.playlistSwitchConfirm();
    options.icon = QStringLiteral("swap_horiz");
  }
  QCoro::Task<bool> asked = kit::showTovraConfirm(self->_deps.dialogs, std::move(options));
  const bool confirmed = co_await asked;
  // The screen may have been closed while the question was open; then even a yes starts nothing.
  if (!self || !confirmed) co_return;
  QCoro::Task<void> switching = switchFlow(self, entry.id, reload);
  co_await switching;
}

// The host is called without a further look at the screen, so a request already made runs on if
// the screen closes; only the message afterwards needs it.
platform::Task<void> PlaylistsScreen::switchFlow(QPointer<PlaylistsScreen> self, QString id, bool reload) {
  if (!self) co_return;
  PlaylistsHost* host = self->_deps.host;
  PlaylistSwitchResult result = PlaylistSwitchResult::ok;
  try {
    QCoro::Task<PlaylistSwitchResult> request = host->switchTo(id, reload);
    result = co_await request;
  } catch (...) {
    co_return;  // a request that throws is dropped without a message
  }
  if (!self) co_return;
  // An unknown id is the one result reported from here. Failures recorded in the progress reach
  // the user through the failure panel instead.
  if (result == PlaylistSwitchResult::notFound) self->snackError(PlaylistsError::playlistNotFound);
}

platform::Task<void> PlaylistsScreen::retryFlow(QPointer<PlaylistsScreen> self, PlaylistSwitchProgress shown) {
  if (!self) co_return;
  PlaylistsHost* host = self->_deps.host;
  // A failed load is repeated as a load, without going through the switch again; other failures
  // happened earlier and need a full switch.
  if (shown.failure == PlaylistSwitchResult::loadFailed) {
    PlaylistSwitchResult result = PlaylistSwitchResult::ok;
    try {
      QCoro::Task<PlaylistSwitchResult> retry = host->retryLoad();
      result = co_await retry;
    } catch (...) {
      co_return;
    }
    if (!self) co_return;
    // The service no longer remembers the failed load: reload the target whole.
    if (result == PlaylistSwitchResult::notFound) {
      QCoro::Task<void> switching = switchFlow(self, shown.targetId, true);
      co_await switching;
    }
    co_return;
  }
  // If the target is already active, a plain switch to it would be no change, so it is asked for
  // as a reload. With target B, active B gives true and active A gives false.
  const bool reload = host->repo().activeId() == shown.targetId;
  QCoro::Task<void> switching = switchFlow(self, shown.targetId, reload);
  co_await switching;
}

// Fills in the device identifier once the host has it. An error, a missing value or one of blanks
// only leaves _mac as it was and sends no signal.
platform::Task<void> PlaylistsScreen::macFlow(QPointer<PlaylistsScreen> self) {
  if (!self) co_return;
  PlaylistsHost* host = self->_deps.host;
  std::optional<QString> mac;
  try {
    QCoro::Task<std::optional<QString>> asking = host->mac();
    mac = co_await asking;
  } catch (...) {
    co_return;
  }
  if (!self || !mac || mac->trimmed().isEmpty()) co_return;
  self->_mac = mac->trimmed();
  emit self->changed();
}

// ---- action sheet ---------------------------------------------------------------------------

platform::Task<void> PlaylistsScreen::openSheetForRow(int row) {
  // The null screen makes sheetFlow() return at once, so a bad row still gives the caller a valid,
  // finished task.
  if (!snapshot() || row < 0 || row >= snapshot()->playlists.size()) return sheetFlow({}, {}, row);
  return openSheet(snapshot()->playlists.at(row), row);
}

platform::Task<void> PlaylistsScreen::openSheet(PlaylistEntry entry, int row) {
  return sheetFlow(QPointer<PlaylistsScreen>(this), std::move(entry), row);
}

// The row number is not used; the entry alone decides. An empty id, or a switch already running,
// ends the flow before a sheet appears.
platform::Task<void> PlaylistsScreen::sheetFlow(QPointer<PlaylistsScreen> self, PlaylistEntry entry, int) {
  if (!self || entry.id.isEmpty()) co_return;
  if (self->switchRunning()) co_return;
  const bool inUse = self->_deps.host->repo().activeId() == entry.id;
  // The sheet has a single action: reload for the playlist in use, switch for any other.
  const QList<PlaylistActionSheet::Act> acts{inUse ? PlaylistActionSheet::Act::reload : PlaylistActionSheet::Act::switchTo};
  QCoro::Task<std::optional<PlaylistActionSheet::Act>> shown =
      PlaylistActionSheet::show(self->_deps.dialogs, self->nameOfEntry(entry), acts, self->_deps.strings());
  const std::optional<PlaylistActionSheet::Act> act = co_await shown;
  if (!self || !act) co_return;
  QCoro::Task<void> flow = confirmSwitchFlow(self, entry, *act == PlaylistActionSheet::Act::reload);
  co_await flow;
}

// These names do double duty: they end the row keys and they are the route's result, which show()
// compares to find the action again. Two actions must therefore never share a name.
QString PlaylistActionSheet::actName(Act act) {
  return act == Act::reload ? QStringLiteral("reload") : QStringLiteral("switchTo");
}

PlaylistActionSheet::PlaylistActionSheet(QString name, const QList<Act>& actions, const AppLocalizations& strings)
    : ui::ViewModel(QStringLiteral("playlist-sheet"), nullptr, /*isScope=*/true), _name(std::move(name)), _acts(actions) {
  for (const Act act : actions) {
    const bool reload = act == Act::reload;
    auto row = std::make_unique<widgets::CinemaButtonModel>(QStringLiteral("playlist-sheet-") + actName(act),
                                                            reload ? strings.playlistReload() : strings.playlistSwitchTo(),
                                                            reload ? QStringLiteral("refresh") : QStringLiteral("swap_horiz"));
    row->focus().attachTo(focusNode());
    connect(&row->focus(), &kit::TvFocusable::focusedChanged, this, &PlaylistActionSheet::focusIdChanged);
    // The name is captured by value, since act exists only for one turn of the loop.
    const QString value = actName(act);
    connect(row.get(), &widgets::CinemaButtonModel::triggered, this, [this, value] { close(value); });
    _rows.push_back(std::move(row));
  }
}

PlaylistActionSheet::~PlaylistActionSheet() {
  // Detached while the rows still exist, because a focus leaving the sheet triggers focusId(),
  // which walks them.
  focusNode().setParent(nullptr);
  _rows.clear();
}

QVariantMap PlaylistActionSheet::metricsFor(double width, double height) const {
  return widgets::PlaylistsMetrics::of(QSizeF(width, height)).toVariantMap();
}

QString PlaylistActionSheet::initial() const { return widgets::monogramInitialOf(_name).value_or(QString()); }

QList<QObject*> PlaylistActionSheet::rowObjects() const {
  QList<QObject*> list;
  for (const auto& r : _rows) list << r.get();
  return list;
}

QString PlaylistActionSheet::focusId() const {
  for (const auto& r : _rows) {
    if (r->focus().focused()) return r->key();
  }
  return {};
}

// Closes once: after a choice, a second press or Back finds _closed set. The test for the current
// route keeps the pop from hitting some other route that is on top.
void PlaylistActionSheet::close(const QVariant& result) {
  if (_closed) return;
  _closed = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(result);
}

ui::KeyResult PlaylistActionSheet::handleKey(const ui::KeyEvent& event) {
  if (kit::swallowBackKeyUp(event) == ui::KeyResult::Handled) return ui::KeyResult::Handled;
  if (kit::isBackKey(event)) {
    // Back closes with an empty result, which show() reads as no choice. Repeats are consumed
    // without acting, so holding the key does not go through to the screen below.
    if (event.isDown()) close({});
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

platform::Task<std::optional<PlaylistActionSheet::Act>> PlaylistActionSheet::show(kit::DialogHost host, QString name,
                                                                                  QList<Act> actions,
                                                                                  AppLocalizations strings,
                                                                                  PlaylistActionSheet** opened) {
  // With no actions there would be no row to focus below, so the sheet is not opened and the
  // answer is the same as a cancelled one.
  if (!host.navigator || actions.isEmpty()) co_return std::nullopt;
  auto model = std::make_unique<PlaylistActionSheet>(std::move(name), actions, strings);
  // Taken before the model is moved into the route, which owns it from then on; the pointer handed
  // out through opened lasts no longer than that.
  PlaylistActionSheet* sheet = model.get();
  if (opened) *opened = sheet;
  ui::FocusNode* node = &sheet->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(
      QStringLiteral("playlist-sheet"), QUrl(QStringLiteral("qrc:/screens/playlists/qml/PlaylistActionSheet.qml")),
      std::move(model), node, kit::kPromptBarrier);
  sheet->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // Comes after the push, when the sheet's nodes are part of the route. The sheet is not touched
  // after the wait, as its route may be gone by then.
  sheet->_rows.front()->focus().requestFocus();
  const QVariant result = co_await pushed;
  const QString chosen = result.toString();
  // The result is matched against the offered actions only. A dismissed sheet gives an empty
  // string, which equals no name and ends in nullopt.
  for (const Act act : actions) {
    if (actName(act) == chosen) co_return act;
  }
  co_return std::nullopt;
}

}  // namespace ombrix::screens
