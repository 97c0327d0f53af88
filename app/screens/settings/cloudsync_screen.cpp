/*
 * Builds the device-sync settings page from the sync service's status and a device list cached in
 * the page. rebuild() turns both into rows, and the row callbacks start flows that ask the user,
 * call the service and then rebuild or show a snack. The flows hold the page through a QPointer
 * and test it after waiting, because the page can be destroyed while a dialog or request is
 * pending. _busy admits one dialog at a time, and _loading guards loadDevices(). init() has to run
 * first: until it sets _ready, rebuild() adds no rows.
 */
#include "screens/settings/cloudsync_screen.h"

#include <QGuiApplication>

#include "platform/clock.h"
#include "screens/playlists/screen_route.h"
#include "screens/settings/settings_flows.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/sync_choice_dialog.h"
#include "services/device/device_info_report.h"
#include "services/device/mac_service.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tovra_text_prompt.h"
#include "utils/device_performance.h"

namespace ombrix::screens {

using kit::SettingsTileConfig;
using kit::TovraTone;

namespace {

enum class DeviceAct { rename, unlink, leave };

// Subtitle and note are in the map even when empty, so each card carries the same keys.
QVariantMap infoCard(const QString& key, const QString& icon, TovraTone tone, const QString& title,
                     const QString& subtitle = {}, const QString& note = {}) {
  return {{QStringLiteral("kind"), QStringLiteral("card")}, {QStringLiteral("key"), key},
          {QStringLiteral("icon"), icon},                   {QStringLiteral("tone"), kit::tovraToneName(tone)},
          {QStringLiteral("title"), title},                 {QStringLiteral("subtitle"), subtitle},
          {QStringLiteral("note"), note}};
}

// Default for the mac dependency. A failed read ends as no value instead of an exception, and
// initFlow then leaves _own as it was.
platform::Task<std::optional<QString>> readMac() {
  std::optional<QString> mac;
  try {
    platform::Task<QString> reading = MacService::instance().getMacAddress();
    mac = co_await reading;
  } catch (...) {
  }
  co_return mac;
}

}  // namespace

CloudSyncScreen::CloudSyncScreen(CloudSyncScreenDeps deps, QObject* parent)
    : ui::ViewModel(QStringLiteral("cloudsync"), parent, /*isScope=*/true),
      _deps(std::move(deps)),
      _back(std::make_unique<kit::TovraBackChipModel>()) {
  // Both callbacks get a fallback here, so the rest of the page can call them without testing for
  // an empty function.
  if (!_deps.strings) _deps.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  if (!_deps.mac) _deps.mac = readMac;
  _rows = std::make_unique<widgets::SettingsRows>(focusNode());
  _back->attachTo(focusNode());
  connect(_back.get(), &kit::TvFocusable::focusedChanged, this, &CloudSyncScreen::focusIdChanged);
  connect(_rows.get(), &widgets::SettingsRows::focusChanged, this, &CloudSyncScreen::focusIdChanged);
  // The route must be current, so a press that arrives while a dialog lies on top does not pop
  // that dialog. Without a route or navigator the chip does nothing.
  connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] {
    if (_route && _route->isCurrent() && _route->navigator()) _route->navigator()->maybePop();
  });
  connect(&service(), &CloudSyncService::statusChanged, this, [this] { onStatus(); });
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
}

CloudSyncScreen::~CloudSyncScreen() = default;

QUrl CloudSyncScreen::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/CloudSyncScreen.qml")); }

// An injected service wins over the shared instance. Flows receive the result as a pointer, so
// they can reach the service without going through a page that may be gone.
CloudSyncService& CloudSyncScreen::service() const {
  return _deps.service ? *_deps.service : CloudSyncService::instance();
}

// Pushes the page in a route that owns it; the returned pointer is borrowed and dies with the
// route. Returns null when the navigator or the focus tree is missing. The host is copied before
// deps is moved into the page, and init() comes after the push because it rebuilds the rows and
// moves the focus.
CloudSyncScreen* CloudSyncScreen::open(CloudSyncScreenDeps deps) {
  if (!deps.dialogs.navigator || !deps.dialogs.focus) return nullptr;
  const kit::DialogHost host = deps.dialogs;
  auto owned = std::make_unique<CloudSyncScreen>(std::move(deps));
  CloudSyncScreen* screen = owned.get();
  // From here on, onStatus() and snack() act only while the page is shown.
  screen->_standalone = false;
  const auto focusBack = [screen] { screen->_back->requestFocus(); };
  screen->_backHandler = pushSettingsPage(host,
                                          std::make_unique<OwningPageRoute>(QStringLiteral("cloud_sync"), viewUrl(),
                                                                            std::move(owned), kit::PageTransition::none, 0, 0),
                                          *screen, screen->focusNode(), screen->_route, focusBack, focusBack);
  screen->init();
  return screen;
}

// Only a change between compact and wide rebuilds the rows, so resizing within one of the two
// costs nothing. A width of zero or less, or exactly kCompactTileWidth, counts as wide.
void CloudSyncScreen::setPageWidth(double width) {
  const bool compact = width > 0 && width < kit::kCompactTileWidth;
  if (compact == _compact) return;
  _compact = compact;
  rebuild();
}

QVariantMap CloudSyncScreen::texts() const {
  const AppLocalizations s = strings();
  return {{QStringLiteral("title"), s.cloudSyncTitle()}, {QStringLiteral("back"), s.settingsBack()}};
}

// The back chip is asked first; with no focus on the chip or a row, the result is whatever the
// rows report for none.
QString CloudSyncScreen::focusId() const {
  if (_back->focused()) return QStringLiteral("back");
  return _rows->focusedKey();
}

void CloudSyncScreen::init() {
  platform::Task<void> running = initFlow(QPointer<CloudSyncScreen>(this), &service(), _deps.mac);
  Q_UNUSED(running)
}

// The service and the mac reader are parameters because the page may vanish during the first wait,
// and the second step still needs them. A failure in either step is swallowed: the page then opens
// with the status the service has and, if need be, without its own id.
platform::Task<void> CloudSyncScreen::initFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service,
                                               std::function<platform::Task<std::optional<QString>>()> mac) {
  try {
    platform::Task<void> ready = service->ensureReady();
    co_await ready;
  } catch (...) {
  }
  std::optional<QString> id;
  try {
    platform::Task<std::optional<QString>> reading = mac();
    id = co_await reading;
  } catch (...) {
  }
  if (!self) co_return;
  self->_ready = true;
  const QString alnum = id ? alnumId(*id) : QString();
  if (!alnum.isEmpty()) self->_own = alnum;
  // The rows have to exist before one can take the focus. The key chosen next must belong to the
  // branch that rebuild() just took, paired or unpaired.
  self->rebuild();
  // The first action takes the focus when the page opens.
  self->_rows->focus(service->isPaired() ? QStringLiteral("cloudsync-sync-now") : QStringLiteral("cloudsync-show-code"));
  emit self->changed();
  if (service->isPaired()) self->loadDevices();
}

// Losing the pairing clears the list, the error and the loading flag, so a later pairing starts
// with a fresh load. While paired, a missing list is fetched whenever no load is running; since a
// failed load leaves the list missing, the next status change tries again.
void CloudSyncScreen::onStatus() {
  if (!_standalone && !shown()) return;
  if (!service().isPaired()) {
    _devices.reset();
    _error.reset();
    _loading = false;
  } else if (_ready && !_devices && !_loading) {
    loadDevices();
  }
  if (_ready) rebuild();
}

// A call during a running load is dropped. The old list is not cleared here, so a reload keeps its
// rows on screen; callers that want the waiting caption reset _devices first, as pairFlow does.
void CloudSyncScreen::loadDevices() {
  if (_loading) return;
  _loading = true;
  _error.reset();
  rebuild();
  platform::Task<void> running = loadFlow(QPointer<CloudSyncScreen>(this), &service());
  Q_UNUSED(running)
}

platform::Task<void> CloudSyncScreen::loadFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service) {
  std::optional<QList<SyncDevice>> list;
  // Stays in place for a failure that is not a CloudSyncApiException, so such a failure is stored
  // under this kind.
  CloudSyncErrorKind kind = CloudSyncErrorKind::cancelled;
  try {
    platform::Task<QList<SyncDevice>> loading = service->loadDevices();
    list = co_await loading;
  } catch (const CloudSyncApiException& e) {
    kind = e.kind();
  } catch (...) {
  }
  if (!self) co_return;
  self->_loading = false;
  // On failure the previous list is kept. rebuild() shows _error only when there is no list, so a
  // failed reload leaves the known devices visible.
  if (list) self->_devices = std::move(list);
  else self->_error = kind;
  self->rebuild();
}

// Declares the whole row set anew between begin() and end(). There are three cases: not ready
// gives no rows, paired gives the status card, actions and devices, and unpaired gives the
// introduction and the two pairing actions. Call it after any change to the state it reads.
void CloudSyncScreen::rebuild() {
  const AppLocalizations s = strings();
  const CloudSyncStatus status = service().status();
  const qint64 now = platform::Clock::nowMs();
  const bool tv = _deps.tv.value_or(DevicePerformance::isTv());
  widgets::SettingsRows& r = *_rows;
  r.begin();
  const bool compact = _compact;
  const auto tileConfig = [tv, compact](const QString& title, const QString& icon, TovraTone tone) {
    SettingsTileConfig c;
    c.title = title;
    c.icon = icon;
    c.tone = tone;
    c.tall = tv;
    c.compact = compact;
    return c;
  };
  if (_ready && service().isPaired()) {
    // These values serve the phases the switch does not name; offline and paused replace the icon
    // but keep the warning tone.
    TovraTone tone = TovraTone::warn;
    QString icon = QStringLiteral("link_off");
    switch (status.phase) {
      case CloudSyncPhase::idle: tone = TovraTone::success; icon = QStringLiteral("cloud_done"); break;
      case CloudSyncPhase::syncing: tone = TovraTone::brand; icon = QStringLiteral("cloud_sync"); break;
      case CloudSyncPhase::offline: icon = QStringLiteral("cloud_off"); break;
      case CloudSyncPhase::paused: icon = QStringLiteral("pause_circle"); break;
      default: break;
    }
    // The loaded list is preferred over the count in the status. One device gives the singular
    // text, three give the counted text, and zero leaves the subtitle empty.
    const int count = _devices ? int(_devices->size()) : status.deviceCount;
    const QString subtitle = count == 1 ? s.cloudSyncDeviceOne() : count > 1 ? s.cloudSyncDevicesCount(count) : QString();
    QString note;
    if (status.lastError && status.phase != CloudSyncPhase::notPaired) note = cloudSyncErrorText(s, *status.lastError);
    QVariantMap card = infoCard(QStringLiteral("cloudsync-status"), icon, tone, cloudSyncStatusText(s, status, now),
                                subtitle, note);
    card.insert(QStringLiteral("titleKey"), QStringLiteral("cloudsync-status-title"));
    card.insert(QStringLiteral("subtitleKey"), QStringLiteral("cloudsync-devices-count"));
    card.insert(QStringLiteral("noteKey"), QStringLiteral("cloudsync-error"));
    r.item(card);

    SettingsTileConfig sync = tileConfig(s.cloudSyncSyncNow(), QStringLiteral("sync"), TovraTone::brand);
    // syncNow() has no guard of its own; disabling the tile during this phase is the page's only
    // measure against a second start.
    if (status.phase == CloudSyncPhase::syncing) {
      sync.disabled = true;
      sync.disabledValue = s.cloudSyncStatusSyncing();
    }
    r.tile(QStringLiteral("cloudsync-sync-now"), sync, [this] { syncNow(); });
    r.tile(QStringLiteral("cloudsync-add-device"), tileConfig(s.cloudSyncAddDevice(), QStringLiteral("add_link"), TovraTone::brand),
           [this] { openQuickPair(true); });
    r.header(s.cloudSyncDevices());
    // The order of the tests matters: an error counts only without a list, no list and no error
    // means the load is still pending, and an empty list is a finished load with nothing in it.
    if (!_devices && _error) {
      r.item(infoCard(QStringLiteral("cloudsync-error"), QStringLiteral("cloud_off"), TovraTone::warn,
                      cloudSyncErrorText(s, *_error)));
      r.tile(QStringLiteral("cloudsync-retry"), tileConfig(s.retry(), QStringLiteral("refresh"), TovraTone::brand),
             [this] { loadDevices(); });
    } else if (!_devices) {
      r.item({{QStringLiteral("kind"), QStringLiteral("caption")}, {QStringLiteral("title"), s.cloudSyncStatusSyncing()}});
    } else if (_devices->isEmpty()) {
      r.item({{QStringLiteral("kind"), QStringLiteral("caption")},
              {QStringLiteral("key"), QStringLiteral("cloudsync-empty")},
              {QStringLiteral("title"), s.cloudSyncNothingHere()}});
    } else {
      for (const SyncDevice& d : *_devices) {
        const bool own = isOwnSyncDevice(_own, d);
        // This device is shown as what it is, whatever the group recorded for it (older
        // versions registered a Linux PC as "windows"; now it sends no platform).
        SyncDevice shown = d;
        if (own) shown.platform = DeviceInfoFacts::hostSystem();
        SettingsTileConfig c = tileConfig(syncDeviceName(s, shown), syncDeviceIcon(shown.platform), TovraTone::info);
        c.subtitle = syncDeviceSubtitle(s, shown, now);
        if (own) {
          c.value = s.cloudSyncThisDevice();
          c.valueTone = TovraTone::success;
          c.liveDot = true;
        }
        // The callback keeps its own copy because _devices can be replaced while the row exists.
        // It copies the recorded device, not the one whose platform was changed for display.
        const SyncDevice copy = d;
        r.tile(deviceKey(d.id), c, [this, copy] { openDevice(copy); });
      }
    }
    r.gap(22);
    SettingsTileConfig leave = tileConfig(s.cloudSyncLeave(), QStringLiteral("link_off"), TovraTone::danger);
    leave.destructive = true;
    r.tile(QStringLiteral("cloudsync-leave"), leave, [this] { confirmLeave(); });
  } else if (_ready) {
    // Being unpaired is not enough for the banner; the phase must say so too. In another phase the
    // page starts with the introduction.
    if (status.phase == CloudSyncPhase::notPaired) {
      r.item(infoCard(QStringLiteral("cloudsync-banner"), QStringLiteral("link_off"), TovraTone::warn, s.cloudSyncNotPaired()));
    }
    r.item(infoCard(QStringLiteral("cloudsync-intro"), QStringLiteral("cloud_sync"), TovraTone::brand, s.cloudSyncTitle(),
                    s.cloudSyncIntro()));
    r.tile(QStringLiteral("cloudsync-show-code"), tileConfig(s.quickPairShowCode(), QStringLiteral("qr_code"), TovraTone::brand),
           [this] { openQuickPair(true); });
    r.tile(QStringLiteral("cloudsync-enter-code"),
           tileConfig(s.quickPairEnterCode(), QStringLiteral("keyboard"), TovraTone::brand), [this] { openQuickPair(false); });
    r.item(infoCard(QStringLiteral("cloudsync-privacy"), QStringLiteral("lock"), TovraTone::info, s.quickPairTitle(),
                    s.quickPairPrivacy()));
  }
  r.end();
  emit changed();
}

// Puts the focus on the back chip if nothing on the page has it, for example after a dialog
// closed. The check waits for the next frame, or for the event loop without a frame scheduler, so
// that focus changes already under way count. It does nothing while another route is on top, and
// the QPointer covers a page destroyed before the callback runs.
void CloudSyncScreen::ensureFocus() {
  const QPointer<CloudSyncScreen> self(this);
  const auto run = [self] {
    if (!self) return;
    if (self->_route && !self->_route->isCurrent()) return;
    if (self->_back->focused() || !self->_rows->focusedKey().isEmpty()) return;
    self->_back->requestFocus();
  };
  if (_deps.dialogs.frames) {
    _deps.dialogs.frames->addPostFrameCallback([run](qint64) { run(); });
    _deps.dialogs.frames->scheduleFrame();
  } else {
    QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
  }
}

void CloudSyncScreen::snack(const QString& text, const QString& icon) {
  if (!_standalone && !shown()) return;
  kit::showTovraSnack(text, std::nullopt, kit::SnackMessenger::kDefaultDurationMs, icon);
}

// Rethrows the stored exception to learn its type: a CloudSyncApiException gets the text of its
// kind, anything else the generic one. The pointer must not be null, which is why callers test
// outcome.error first.
void CloudSyncScreen::snackError(std::exception_ptr error) {
  const AppLocalizations s = strings();
  QString text = s.csErrGeneric();
  try {
    std::rethrow_exception(error);
  } catch (const CloudSyncApiException& e) {
    text = cloudSyncErrorText(s, e.kind());
  } catch (...) {
  }
  snack(text, QStringLiteral("error_outline"));
}

// _busy is taken before the flow starts and given back in pairFlow once the pairing screen is
// done. adjustPairing runs last, so it can override any dependency filled in above.
void CloudSyncScreen::openQuickPair(bool showCode) {
  if (_busy) return;
  _busy = true;
  QuickPairDeps deps;
  deps.service = &service();
  deps.strings = _deps.strings;
  deps.dialogs = _deps.dialogs;
  deps.tv = _deps.tv;
  if (_deps.adjustPairing) _deps.adjustPairing(deps);
  platform::Task<void> running = pairFlow(QPointer<CloudSyncScreen>(this), std::move(deps), showCode);
  Q_UNUSED(running)
}

platform::Task<void> CloudSyncScreen::pairFlow(QPointer<CloudSyncScreen> self, QuickPairDeps deps, bool showCode) {
  const auto alive = [self] { return !self.isNull(); };
  try {
    platform::Task<bool> pairing = QuickPairScreen::showQuickPair(std::move(deps), showCode, alive);
    co_await pairing;
  } catch (...) {
  }
  if (!self) co_return;
  self->_busy = false;
  // The pairing result is not used; the service is asked instead. A page that was already paired
  // therefore reloads even when the user backed out. Resetting the list makes rebuild() show the
  // waiting caption, and a load that is already running is left to finish.
  if (self->service().isPaired() && !self->_loading) {
    self->_devices.reset();
    self->loadDevices();
  }
  self->ensureFocus();
}

void CloudSyncScreen::openDevice(const SyncDevice& device) {
  if (_busy) return;
  _busy = true;
  platform::Task<void> running = deviceFlow(QPointer<CloudSyncScreen>(this), device, isOwnSyncDevice(_own, device));
  Q_UNUSED(running)
}

platform::Task<void> CloudSyncScreen::deviceFlow(QPointer<CloudSyncScreen> self, SyncDevice device, bool own) {
  const AppLocalizations s = self->strings();
  SyncChoiceOptions o;
  o.icon = QStringLiteral("devices");
  o.title = syncDeviceName(s, device);
  // This device can only leave the group and another one can only be unlinked. Cancel carries an
  // invalid QVariant, which the isValid() test below turns into an exit without action.
  o.choices = {
      SyncChoice{QVariant(int(DeviceAct::rename)), QStringLiteral("edit"), s.actionRename(), std::nullopt,
                 QStringLiteral("cloudsync-dev-rename")},
      own ? SyncChoice{QVariant(int(DeviceAct::leave)), QStringLiteral("link_off"), s.cloudSyncLeave(),
                       QColor::fromRgba(kDangerRed), QStringLiteral("cloudsync-dev-leave")}
          : SyncChoice{QVariant(int(DeviceAct::unlink)), QStringLiteral("link_off"), s.cloudSyncUnlink(),
                       QColor::fromRgba(kDangerRed), QStringLiteral("cloudsync-dev-unlink")},
      SyncChoice{QVariant(), QStringLiteral("close"), s.cancel(), std::nullopt, QStringLiteral("cloudsync-dev-cancel")},
  };
  // Counted from zero: 0 is rename, 1 is leave or unlink, 2 is cancel. Starting on cancel means a
  // hasty confirm press changes nothing.
  o.initialIndex = 2;
  platform::Task<QVariant> asking = SyncChoiceDialog::show(self->_deps.dialogs, std::move(o));
  const QVariant picked = co_await asking;
  if (!self) co_return;
  // Must be released before the switch, because confirmLeave() returns at once while _busy is set.
  // unlinkFlow and renameFlow do not take the flag themselves, so their cases set it again.
  self->_busy = false;
  if (!picked.isValid()) {
    self->ensureFocus();
    co_return;
  }
  switch (DeviceAct(picked.toInt())) {
    case DeviceAct::leave: self->confirmLeave(); break;
    case DeviceAct::unlink: {
      self->_busy = true;
      platform::Task<void> unlinking = unlinkFlow(self, &self->service(), device);
      Q_UNUSED(unlinking)
      break;
    }
    case DeviceAct::rename: {
      self->_busy = true;
      platform::Task<void> renaming = renameFlow(self, &self->service(), device);
      Q_UNUSED(renaming)
      break;
    }
  }
}

void CloudSyncScreen::confirmLeave() {
  if (_busy) return;
  _busy = true;
  platform::Task<void> running = leaveFlow(QPointer<CloudSyncScreen>(this), &service());
  Q_UNUSED(running)
}

// Shared course of leaving and unlinking: ask, run the action, then call done. The caller has
// already set _busy; it is released as soon as the answer is in, so the request itself does not
// block other dialogs. The action is created only after a yes, and done runs only when it
// succeeded and the page still exists. A failure ends in a snack, without done.
platform::Task<void> CloudSyncScreen::confirmedFlow(QPointer<CloudSyncScreen> self, kit::ConfirmOptions options,
                                                    std::function<platform::Task<void>()> action,
                                                    std::function<void(CloudSyncScreen&)> done) {
  platform::Task<bool> asking = askSettingsConfirm(self->_deps.dialogs, std::move(options));
  const bool yes = co_await asking;
  if (!self) co_return;
  self->_busy = false;
  if (!yes) {
    self->ensureFocus();
    co_return;
  }
  platform::Task<SettingsActionOutcome> acting = settingsCaught(action());
  const SettingsActionOutcome outcome = co_await acting;
  if (!self) co_return;
  if (outcome.error) {
    self->snackError(outcome.error);
    co_return;
  }
  done(*self);
  self->ensureFocus();
}

// Not a coroutine itself: it prepares the texts at once and hands back the task of confirmedFlow.
// The action captures the service and not the page, as the page may be gone by then. Nothing is
// rebuilt here; the rows change through onStatus() when the service reports its new status.
platform::Task<void> CloudSyncScreen::leaveFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service) {
  const AppLocalizations s = self->strings();
  return confirmedFlow(
      self,
      settingsConfirm(s, s.cloudSyncLeaveTitle(), s.cloudSyncLeaveBody(), s.cloudSyncLeave(), QStringLiteral("link_off"),
                      TovraTone::danger),
      [service] { return service->leaveGroup(); },
      [](CloudSyncScreen& page) { page.snack(page.strings().cloudSyncLeft(), QStringLiteral("link_off")); });
}

platform::Task<void> CloudSyncScreen::unlinkFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service,
                                                 SyncDevice device) {
  const AppLocalizations s = self->strings();
  const QString id = device.id;
  return confirmedFlow(
      self,
      settingsConfirm(s, s.cloudSyncUnlinkTitle(syncDeviceName(s, device)), s.cloudSyncUnlinkBody(), s.cloudSyncUnlink(),
                      QStringLiteral("link_off"), TovraTone::danger),
      [service, id] { return service->unlinkDevice(id); },
      [service](CloudSyncScreen& page) {
        // Takes the list the service holds after the unlink instead of requesting it again, and
        // rebuilds before the snack so the rows match the message.
        page._devices = service->devices();
        page.rebuild();
        page.snack(page.strings().cloudSyncUnlinked(), QStringLiteral("link_off"));
      });
}

platform::Task<void> CloudSyncScreen::renameFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service,
                                                 SyncDevice device) {
  const AppLocalizations s = self->strings();
  kit::TextPromptOptions o;
  o.title = s.cloudSyncRenameTitle();
  o.hint = s.cloudSyncRenameHint();
  o.initialText = device.name;
  o.maxLength = 120;
  platform::Task<std::optional<QString>> asking = kit::TovraTextPromptDialog::show(self->_deps.dialogs, o, s);
  const std::optional<QString> answer = co_await asking;
  if (!self) co_return;
  // Released before the rename request, so a slow answer does not keep other dialogs closed.
  self->_busy = false;
  // A dismissed prompt and a blank answer both end up empty and send nothing. Trimming comes
  // before the comparison, so for a device named "TV" the answer " TV " counts as unchanged.
  const QString name = answer.value_or(QString()).trimmed();
  if (!name.isEmpty() && name != device.name) {
    platform::Task<SettingsActionOutcome> renaming = settingsCaught(service->renameDevice(device.id, name));
    const SettingsActionOutcome outcome = co_await renaming;
    if (!self) co_return;
    if (outcome.error) {
      self->snackError(outcome.error);
      co_return;
    }
    self->snack(self->strings().cloudSyncRenamed(), QStringLiteral("check"));
    // Asks the service directly, past loadDevices(), so neither _loading nor _error changes. If
    // this request fails, the rename still stands and the rows keep the old list until a later
    // load.
    std::optional<QList<SyncDevice>> list;
    try {
      platform::Task<QList<SyncDevice>> loading = service->loadDevices();
      list = co_await loading;
    } catch (...) {
    }
    if (!self) co_return;
    if (list) self->_devices = std::move(list);
    self->rebuild();
  }
  self->ensureFocus();
}

// Does not take _busy, so the device and pairing dialogs stay available during a sync.
void CloudSyncScreen::syncNow() {
  platform::Task<void> running = syncFlow(QPointer<CloudSyncScreen>(this), &service());
  Q_UNUSED(running)
}

platform::Task<void> CloudSyncScreen::syncFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service) {
  platform::Task<SettingsActionOutcome> syncing = settingsCaught(service->syncNow());
  const SettingsActionOutcome outcome = co_await syncing;
  if (!self) co_return;
  if (outcome.error) {
    self->snackError(outcome.error);
    co_return;
  }
  // An empty list from the service is not taken over; the devices already on the page stay instead
  // of giving way to the empty caption.
  if (!service->devices().isEmpty()) {
    self->_devices = service->devices();
    self->rebuild();
  }
}

// Also installed as the focus node's key handler in the constructor, so arrow movement between the
// back chip and the rows has one implementation.
ui::KeyResult CloudSyncScreen::handleKey(const ui::KeyEvent& event) { return settingsPageArrows(event, *_back, *_rows); }

}  // namespace ombrix::screens
