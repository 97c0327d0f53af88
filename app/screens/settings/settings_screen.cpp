/*
 * Builds the settings page's rows from the application facts and the services, and runs the
 * actions behind them. Service signals, and flows that change something shown, lead to rebuild(),
 * which describes the whole list afresh and then emits changed(). Actions that wait for a dialog
 * or a service are coroutines holding a QPointer to the page; the page can be destroyed or popped
 * during a wait, so they check it again before touching it. The three confirmations share
 * _dialogOpen, which admits one question at a time. Ports are largely optional, and a missing one
 * turns its action or value into a no-op or a fallback.
 */
#include "screens/settings/settings_screen.h"

#include <QGuiApplication>

#include "screens/playlists/screen_route.h"
#include "screens/settings/settings_flows.h"
#include "screens/settings/settings_pickers.h"
#include "screens/settings/settings_rules.h"
#include "services/crash/crash_reporter.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/device_performance.h"
#include "utils/user_error_map.h"

namespace ombrix::screens {

using kit::SettingsTileConfig;
using kit::TovraTone;

// Decides whether a facts update causes a rebuild. A field added to SettingsFacts, or a
// subscription field the page starts to show, has to be compared here too, or a change in it alone
// won't reach the rows.
bool SettingsFacts::operator==(const SettingsFacts& o) const {
  const auto same = [](const std::optional<PlaylistSubscription>& a, const std::optional<PlaylistSubscription>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both sides are empty at this point, so they are equal; past it both hold a value and may be
    // dereferenced.
    if (!a) return true;
    return a->status == b->status && a->expiresAt == b->expiresAt && a->activeConnections == b->activeConnections &&
           a->maxConnections == b->maxConnections && a->secondsLeft == b->secondsLeft && a->isExpired == b->isExpired &&
           a->isBanned == b->isBanned;
  };
  return mac == o.mac && localeCode == o.localeCode && same(subscription, o.subscription) &&
         authHasPlaylist == o.authHasPlaylist && playlistLoading == o.playlistLoading && loadFailure == o.loadFailure;
}

// _tv reads the member _ports, because the parameter has already been moved from. This relies on
// _ports being declared before _tv in the class, since members are initialised in declaration
// order.
SettingsScreen::SettingsScreen(SettingsPorts ports, std::optional<QString> mac, QObject* parent)
    : ui::ViewModel(QStringLiteral("settings"), parent, /*isScope=*/true),
      _ports(std::move(ports)),
      _mac(std::move(mac)),
      _tv(_ports.tv.value_or(DevicePerformance::isTv())),
      _back(std::make_unique<kit::TovraBackChipModel>()) {
  if (!_ports.strings) _ports.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  // An empty address counts as none. Otherwise shownMac() would return the empty text instead of
  // falling back to the one in the facts.
  if (_mac && _mac->isEmpty()) _mac.reset();
  _rows = std::make_unique<widgets::SettingsRows>(focusNode());
  _back->attachTo(focusNode());
  // focusId() is worked out from the back chip and the rows together, so a focus change in either
  // raises the same signal.
  connect(_back.get(), &kit::TvFocusable::focusedChanged, this, &SettingsScreen::focusIdChanged);
  connect(_rows.get(), &widgets::SettingsRows::focusChanged, this, &SettingsScreen::focusIdChanged);
  connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] {
    // Pops only while this page's route is the current one, so a late press on the chip can't
    // close something else.
    if (_route && _route->isCurrent() && _route->navigator()) _route->navigator()->maybePop();
  });
  // The sort mode is kept as a copy, which orderFlow refreshes after a pick. The two Arabic
  // switches are instead read from the preference at each rebuild.
  _orderMode = ContentOrderPref::current();
  if (_ports.facts) _facts = _ports.facts();
  // The page follows the application state, the playlists, the sync status, the crash switch,
  // the parental PIN and the content order.
  if (_ports.watchFacts) {
    _ports.watchFacts(this, [this] {
      if (!_ports.facts) return;
      SettingsFacts next = _ports.facts();
      // Notifications that change nothing the page compares stop here, which saves rebuilding all
      // rows for them.
      if (next == _facts) return;
      _facts = std::move(next);
      rebuild();
    });
  }
  if (_ports.playlists) connect(_ports.playlists, &PlaylistsRepository::changed, this, [this] { rebuild(); });
  if (_ports.sync) connect(_ports.sync, &CloudSyncService::statusChanged, this, [this] { rebuild(); });
  if (_ports.crash) connect(_ports.crash, &CrashReporter::enabledChanged, this, [this] { rebuild(); });
  if (_ports.guard) connect(_ports.guard, &ParentalGuard::revisionChanged, this, [this] { rebuild(); });
  connect(&ContentOrderPref::instance(), &ContentOrderPref::seriesArabicFirstChanged, this, [this] { rebuild(); });
  connect(&ContentOrderPref::instance(), &ContentOrderPref::hideArabicChanged, this, [this] { rebuild(); });
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
  // No route exists yet, so whether shown() lets this first build through depends on _standalone,
  // which open() clears only after construction.
  rebuild();
  // The crash switch shows the stored choice (absent means on).
  if (_ports.crash) {
    // Nothing waits for the load. If it changes the switch, the enabledChanged connection made
    // above rebuilds the tile, so that connection has to come first.
    platform::Task<bool> loading = _ports.crash->loadSetting();
    Q_UNUSED(loading)
  }
}

SettingsScreen::~SettingsScreen() = default;

QUrl SettingsScreen::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/SettingsScreen.qml")); }

QStringList SettingsScreen::languageCodes() {
  // The order here is the order of the language chips, and the position is the index that
  // languageFlow receives for a pick.
  return {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ar"), QStringLiteral("fr"), QStringLiteral("it"),
          QStringLiteral("es"), QStringLiteral("sv"), QStringLiteral("da"), QStringLiteral("nb"), QStringLiteral("fi")};
}

SettingsScreen* SettingsScreen::open(SettingsPorts ports, std::optional<QString> mac) {
  // Without a navigator or a focus manager the page can't be pushed; the caller gets null and
  // nothing has been created.
  if (!ports.dialogs.navigator || !ports.dialogs.focus) return nullptr;
  // Copied before ports is moved into the screen, because the push below still needs it.
  const kit::DialogHost host = ports.dialogs;
  auto owned = std::make_unique<SettingsScreen>(std::move(ports), std::move(mac));
  // Ownership moves into the route below, so the pointer is taken first. The caller gets a
  // non-owning pointer that is valid only as long as the route keeps the page.
  SettingsScreen* screen = owned.get();
  screen->_standalone = false;
  screen->_backHandler = pushSettingsPage(
      host, OwningPageRoute::snap(QStringLiteral("settings"), viewUrl(), std::move(owned)), *screen,
      screen->focusNode(), screen->_route, [screen] { screen->_rows->focus(QStringLiteral("tile-mac")); },
      [screen] {
        // focus() reports whether the row took the focus; if it didn't, the back chip takes it so
        // that the page is not left without a focused item.
        if (!screen->_rows->focus(QStringLiteral("tile-mac"))) screen->_back->requestFocus();
      });
  return screen;
}

void SettingsScreen::setPageWidth(double width) {
  // A width of zero or less, as before the first layout, does not count as compact. Only crossing
  // the limit rebuilds; resizing on one side of it returns on the next line.
  const bool compact = width > 0 && width < kit::kCompactTileWidth;
  if (compact == _compact) return;
  _compact = compact;
  rebuild();
}

// A standalone screen counts as shown without a route. Otherwise the route must be active, and the
// flows use this to stop work for a page that has been left.
bool SettingsScreen::shown() const { return _standalone || (_route && _route->isActive()); }

void SettingsScreen::snack(const QString& text, const QString& icon, int ms) {
  // Flows can finish after the user has left the page; their notice is then dropped rather than
  // appearing over another one.
  if (!shown()) return;
  kit::showTovraSnack(text, std::nullopt, ms, icon);
}

// The address given at construction wins over the one in the facts.
QString SettingsScreen::shownMac() const { return _mac.value_or(_facts.mac); }

QVariantMap SettingsScreen::texts() const {
  const AppLocalizations s = strings();
  return {{QStringLiteral("title"), s.settingsTitle()}, {QStringLiteral("back"), s.settingsBack()}};
}

QString SettingsScreen::focusId() const {
  // The back chip is not one of the rows, so it is asked first.
  if (_back->focused()) return QStringLiteral("back");
  return _rows->focusedKey();
}

QString SettingsScreen::tileValue(const QString& key) const {
  kit::TovraSettingsTileModel* t = _rows->find(key);
  // A key without a tile gives an empty text, the same as a tile that shows none.
  return t ? t->shownValue() : QString();
}

void SettingsScreen::rebuild() {
  // A page on its way out (its route popped, the exit transition still running) no longer
  // follows the services.
  if (!shown()) return;
  const AppLocalizations s = strings();
  widgets::SettingsRows& r = *_rows;
  const bool compact = _compact;
  // Fills in what the tiles share and then lets `more` adjust it. `more` runs before this call
  // returns and so may capture locals by reference; the action is handed over for later and must
  // capture only what outlives rebuild(), which is why the actions capture just `this`.
  const auto tile = [&](const char* key, const QString& title, const QString& hint, const QString& icon, TovraTone tone,
                        std::function<void()> action, const std::function<void(SettingsTileConfig&)>& more = {}) {
    SettingsTileConfig c;
    c.title = title;
    c.subtitle = hint;
    c.icon = icon;
    c.tone = tone;
    c.tall = _tv;
    c.compact = compact;
    // Comes after the defaults so that it can replace them, as the refresh tile does with its
    // subtitle and tone after a failure.
    if (more) more(c);
    r.tile(QString::fromLatin1(key), c, std::move(action));
  };
  // Information rows have no action and travel as a map of named values; the tone goes across by
  // name.
  const auto info = [&](const char* key, const QString& title, const QString& hint, const QString& icon, TovraTone tone,
                        const QString& value, const QString& pill, bool dot, bool ltr) {
    r.item({{QStringLiteral("kind"), QStringLiteral("info")}, {QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("title"), title},               {QStringLiteral("subtitle"), hint},
            {QStringLiteral("icon"), icon},                 {QStringLiteral("tone"), kit::tovraToneName(tone)},
            {QStringLiteral("detail"), value},              {QStringLiteral("status"), pill},
            {QStringLiteral("dot"), dot},                   {QStringLiteral("ltr"), ltr}});
  };

  // Rows are described between begin() and end() in the order they appear. Their keys must stay
  // the same from one rebuild to the next, because focus and tileValue() find tiles by key.
  r.begin();
  r.header(s.settingsGroupAccount(), true);
  tile("tile-mac", s.settingsMacAddress(), s.settingsMacHint(), QStringLiteral("badge"), TovraTone::info,
       [this] { copyMac(); }, [&](SettingsTileConfig& c) {
         c.value = shownMac();
         c.alwaysPill = true;
         c.valueMonospace = true;
         // Keeps the address in its own reading order when the interface is in a right-to-left
         // language such as Arabic.
         c.valueLeftToRight = true;
         c.trailingIcon = QStringLiteral("content_copy");
       });
  tile("tile-refresh", s.refresh(), s.settingsRefreshHint(), QStringLiteral("sync"), TovraTone::brand,
       [this] { onRefreshPressed(); }, [&](SettingsTileConfig& c) {
         // While a refresh runs, the tile is disabled and shows the busy text, and an older
         // failure reason is held back until the run is over.
         c.disabled = _refreshing;
         c.disabledValue = s.refreshing();
         // The notice after a failed refresh is gone in seconds; the reason stays here.
         if (_facts.loadFailure && !_refreshing) {
           c.subtitle = *_facts.loadFailure;
           c.tone = TovraTone::danger;
         }
       });
  const SubscriptionRow sub = subscriptionRow(s, _facts.subscription);
  // The status dot is drawn only along with a pill, so a disabled or missing account shows
  // neither.
  info("row-subscription", s.settingsSubscription(), s.settingsSubscriptionHint(), QStringLiteral("workspace_premium"),
       sub.tone, sub.value, sub.pill.value_or(QString()), sub.pill.has_value(), false);
  // A build without the sync service is treated as unpaired, and the tile then reads as not
  // linked.
  const CloudSyncPhase phase = _ports.sync ? _ports.sync->status().phase : CloudSyncPhase::unpaired;
  tile("tile-cloudsync", s.cloudSyncTitle(), s.settingsCloudSyncHint(), QStringLiteral("cloud_sync"), TovraTone::brand,
       [this] {
         if (_ports.openScreen) _ports.openScreen(QStringLiteral("cloud_sync"), {});
       },
       [&](SettingsTileConfig& c) { c.value = cloudSyncTileValue(s, phase); });
  // Needs both a guard and a PIN, so the tile reads as off when there is no guard to ask.
  const bool pin = _ports.guard && _ports.guard->pinSet();
  tile("tile-parental", s.parentalTitle(), s.settingsParentalHint(), QStringLiteral("verified_user"), TovraTone::brand,
       [this] { showParentalSetup(); }, [&](SettingsTileConfig& c) {
         c.value = pin ? s.settingsValueOn() : s.settingsValueOff();
         c.valueTone = pin ? TovraTone::success : TovraTone::neutral;
         c.liveDot = pin;
       });

  r.header(s.playlistsTitle());
  tile("tile-playlists", s.playlistsTitle(), s.settingsPlaylistsHint(), QStringLiteral("playlist_play"), TovraTone::brand,
       [this] {
         if (_ports.openScreen) _ports.openScreen(QStringLiteral("playlists"), {});
       },
       [&](SettingsTileConfig& c) {
         // The repository gives the count and the name in use; without it only the sign-in state
         // can be shown.
         if (_ports.playlists) {
           c.value = playlistsTileValue(s, _ports.playlists->count(), _ports.playlists->snapshot(),
                                        _ports.playlists->active(), _facts.authHasPlaylist);
         } else {
           c.value = _facts.authHasPlaylist ? s.settingsValueLinked() : s.settingsValueNotLinked();
         }
       });
  tile("tile-playlist-web", s.settingsPlaylistWebTitle(), s.settingsPlaylistWebHint(), QStringLiteral("playlist_add"),
       TovraTone::brand, [this] { openManagePlaylist(); },
       [](SettingsTileConfig& c) { c.trailingIcon = QStringLiteral("open_in_new"); });

  r.header(s.settingsGroupContent());
  tile("tile-order", s.settingsOrderTitle(), s.settingsOrderHint(), QStringLiteral("sort_by_alpha"), TovraTone::brand,
       [this] { showOrderPicker(); }, [&](SettingsTileConfig& c) {
         // Mixes the page's copy of the mode with live switch values, so a flipped switch shows as
         // soon as rebuild() runs.
         c.value = orderLabel(s, _orderMode, ContentOrderPref::seriesArabicFirst(), ContentOrderPref::hideArabic());
       });
  tile("tile-language", s.language(), s.settingsLanguageHint(), QStringLiteral("translate"), TovraTone::brand,
       [this] { showLanguagePicker(); },
       [&](SettingsTileConfig& c) { c.value = AppLocalizations::nativeLanguageLabel(_facts.localeCode); });

  r.header(s.settingsGroupMaintenance());
  tile("tile-clear-cache", s.settingsClearCacheTitle(), s.settingsClearCacheHint(), QStringLiteral("cleaning_services"),
       TovraTone::warn, [this] { confirmClearCache(); }, [&](SettingsTileConfig& c) {
         c.disabled = _clearing;
         c.disabledValue = s.clearingCache();
       });
  tile("tile-connection-check", s.connCheckTitle(), s.settingsConnectionCheckHint(), QStringLiteral("wifi_find"),
       TovraTone::brand, [this] {
         if (_ports.openScreen) _ports.openScreen(QStringLiteral("connection_check"), {});
       });
  // Without a crash service the tile reads as on, in line with an absent stored choice meaning on.
  const bool crashOn = !_ports.crash || _ports.crash->enabled();
  tile("tile-crash-reports", s.crashReportsTitle(), s.crashReportsHint(), QStringLiteral("bug_report"), TovraTone::brand,
       [this] { toggleCrashReports(); }, [&](SettingsTileConfig& c) {
         c.value = crashOn ? s.crashReportsOn() : s.crashReportsOff();
         c.valueTone = crashOn ? TovraTone::success : TovraTone::neutral;
         c.liveDot = true;
       });
  tile("tile-clear-recent", s.settingsClearRecentTitle(), s.settingsClearRecentHint(), QStringLiteral("history_toggle_off"),
       TovraTone::danger, [this] { confirmClearRecent(); }, [](SettingsTileConfig& c) { c.destructive = true; });

  r.header(s.settingsGroupAbout());
  tile("tile-support", s.support(), s.settingsSupportHint(), QStringLiteral("support_agent"), TovraTone::brand, [this] {
    if (_ports.openScreen) _ports.openScreen(QStringLiteral("support"), {{QStringLiteral("macAddress"), shownMac()}});
  });
  info("row-version", s.settingsAppVersion(), s.settingsVersionHint(), QStringLiteral("info_outline"), TovraTone::info,
       QString(), _ports.versionLabel ? _ports.versionLabel() : QString(), false, true);
  r.gap(6);
  tile("tile-power", s.power(), s.settingsPowerHint(), QStringLiteral("power_settings_new"), TovraTone::danger,
       [this] { confirmExit(); }, [](SettingsTileConfig& c) { c.destructive = true; });
  r.end();
  // Emitted after end(), so whoever listens reads a finished list and not one half described.
  emit changed();
}

// ---- simple actions ------------------------------------------------------------------

void SettingsScreen::copyMac() {
  if (_ports.copyText) _ports.copyText(shownMac());
  snack(strings().macCopied(), QStringLiteral("content_copy"));
}

void SettingsScreen::openManagePlaylist() {
  if (!_ports.openManagePage) return;
  // The predicate given to the port may be asked long after this call, so it holds a QPointer and
  // answers false once the page is destroyed or no longer shown.
  const QPointer<SettingsScreen> self(this);
  platform::Task<void> opening = _ports.openManagePage([self] { return self && self->shown(); });
  Q_UNUSED(opening)
}

void SettingsScreen::toggleCrashReports() {
  if (!_ports.crash) return;
  // Stores the opposite of the current state and leaves the tile alone; the enabledChanged
  // connection redraws it.
  platform::Task<void> storing = _ports.crash->setUserEnabled(!_ports.crash->enabled());
  Q_UNUSED(storing)
}

// ---- refresh -------------------------------------------------------------------------

void SettingsScreen::onRefreshPressed() {
  if (_refreshing) return;
  // Asks the page's copy and the live facts, since the copy can lag behind. A load that is already
  // running gets a notice instead of a second load beside it.
  if (_facts.playlistLoading || (_ports.facts && _ports.facts().playlistLoading)) {
    snack(strings().refreshing(), QStringLiteral("sync"));
    return;
  }
  // Set before rebuild(), so the tile is drawn disabled, and before the flow starts, so another
  // press returns at the top.
  _refreshing = true;
  rebuild();
  platform::Task<void> running = refreshFlow(QPointer<SettingsScreen>(this));
  Q_UNUSED(running)
}

// Tells the outcome of a refresh by comparing the loader's facts from before and after, because
// the load call itself reports only whether a playlist is linked. Errors are kept until the watch
// is removed and the tile is usable again, and then thrown on.
platform::Task<void> SettingsScreen::refreshFlow(QPointer<SettingsScreen> self) {
  // This reference points into the page, so it is used only up to the first co_await; after that
  // the code goes through the checked self.
  SettingsPorts& p = self->_ports;
  const SettingsLoaderFacts before = p.loader ? p.loader() : SettingsLoaderFacts{};
  // Shared with the watcher's callback, so the flag stays valid for both whichever goes away
  // first.
  auto liveRan = std::make_shared<bool>(false);
  QMetaObject::Connection watch;
  if (p.watchLoader && p.loader) {
    std::function<SettingsLoaderFacts()> read = p.loader;
    watch = p.watchLoader(self, [read, liveRan] {
      // A live load can start and end between the two snapshots, so it is noted the moment it is
      // seen; reading the loader afterwards would miss it.
      if (read().liveLoading) *liveRan = true;
    });
  }
  std::exception_ptr error;
  bool linked = false;
  // The sign-in state is refreshed before the playlist load, and a failure there skips the load.
  try {
    if (p.refreshAuthStatus) {
      platform::Task<void> refreshing = p.refreshAuthStatus();
      co_await refreshing;
    }
    // The page may have been destroyed during the first wait, so the port is reached through self
    // again and only if the page still exists.
    if (self && self->_ports.tryLoadPlaylist) {
      platform::Task<bool> loading = self->_ports.tryLoadPlaylist();
      linked = co_await loading;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Done before the early return so the watch ends even when the page is gone. Disconnecting a
  // connection that was never made has no effect.
  QObject::disconnect(watch);
  if (!self) co_return;
  if (!error && self->shown()) {
    const AppLocalizations s = self->strings();
    const SettingsLoaderFacts after = self->_ports.loader ? self->_ports.loader() : SettingsLoaderFacts{};
    // The cases are tried in order. No linked playlist comes first; success needs a new revision,
    // no error and live data, so revision 4 turning into 5 with data is announced as refreshed and
    // marked as updated. An unchanged revision without an error shows nothing.
    if (!linked) {
      self->snack(s.noPlaylistLinkedRefresh(), QStringLiteral("info_outline"), kLongSnackMs);
    } else if (after.revision != before.revision && !after.lastError && after.liveHasData) {
      self->snack(s.snackRefreshed(), QStringLiteral("sync"));
      if (self->_ports.markUpdated) self->_ports.markUpdated();
    } else if (after.lastError) {
      // An error already present before the refresh is repeated only if a live load really ran;
      // otherwise the user would be told of an old failure as if it were new.
      if (*liveRan || after.lastError != before.lastError) {
        self->snack(user_error_map::userMessage(s, *after.lastError), QStringLiteral("error_outline"), kLongSnackMs);
      }
    }
  }
  // Reached on success and on failure alike, so the tile does not stay disabled after an
  // exception.
  self->_refreshing = false;
  self->rebuild();
  if (error) std::rethrow_exception(error);
}

// ---- pickers -------------------------------------------------------------------------

void SettingsScreen::showLanguagePicker() {
  platform::Task<void> running = languageFlow(QPointer<SettingsScreen>(this));
  Q_UNUSED(running)
}

platform::Task<void> SettingsScreen::languageFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  PickerOptions o;
  o.kind = QStringLiteral("chips");
  o.title = s.settingsChooseLanguage();
  o.icon = QStringLiteral("language");
  o.maxWidth = 460;
  const QStringList codes = languageCodes();
  for (int i = 0; i < codes.size(); ++i) {
    PickerItem item;
    item.key = QStringLiteral("lang-") + codes[i];
    item.label = AppLocalizations::nativeLanguageLabel(codes[i]);
    item.selected = codes[i] == self->_facts.localeCode;
    // The picker opens on the current language. If the locale is not in the list, the index stays
    // 0 and no chip is marked as selected.
    if (item.selected) o.initialIndex = i;
    o.items.push_back(item);
  }
  const auto pick = [self, codes](SettingsPicker& picker, int index) {
    const QPointer<SettingsPicker> dialog(&picker);
    // This lambda is a coroutine, so it captures nothing and takes all it needs as parameters.
    // Parameters are copied into the coroutine's frame, while captures would live in the lambda
    // object, which is gone once pick returns.
    auto apply = [](QPointer<SettingsScreen> screen, QPointer<SettingsPicker> d, QString code) -> platform::Task<void> {
      if (screen && screen->_ports.setLocale) {
        platform::Task<void> setting = screen->_ports.setLocale(code);
        co_await setting;
      }
      // The dialog closes only after the language has been set, and the user may have closed it
      // during that wait, hence the check.
      if (d) d->close();
    };
    // value() gives an empty string for an index outside the list, where operator[] would be
    // invalid.
    platform::Task<void> applying = apply(self, dialog, codes.value(index));
    Q_UNUSED(applying)
  };
  platform::Task<void> showing = SettingsPicker::show(self->_ports.dialogs, std::move(o), pick);
  co_await showing;
}

void SettingsScreen::showOrderPicker() {
  platform::Task<void> running = orderFlow(QPointer<SettingsScreen>(this));
  Q_UNUSED(running)
}

// Shows three sort orders followed by two switches in a single list. Picking an order closes the
// dialog; flipping a switch leaves it open.
platform::Task<void> SettingsScreen::orderFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  PickerOptions o;
  o.kind = QStringLiteral("rows");
  o.title = s.settingsOrderTitle();
  o.icon = QStringLiteral("sort");
  o.maxWidth = 420;
  o.titleLines = 2;
  const QList<std::tuple<ChannelSortMode, QString, QString, QString>> orders{
      {ChannelSortMode::providerDefault, QStringLiteral("order-default"), s.orderDefault(), s.orderDefaultHint()},
      {ChannelSortMode::az, QStringLiteral("order-az"), s.orderAz(), s.orderAzHint()},
      {ChannelSortMode::za, QStringLiteral("order-za"), s.orderZa(), s.orderZaHint()}};
  // A mode that is neither A to Z nor Z to A is shown as the provider's default, so one of the
  // three rows is always selected.
  const ChannelSortMode current = self->_orderMode == ChannelSortMode::az || self->_orderMode == ChannelSortMode::za
                                      ? self->_orderMode
                                      : ChannelSortMode::providerDefault;
  for (int i = 0; i < orders.size(); ++i) {
    const auto& [mode, key, label, hint] = orders[i];
    PickerItem item;
    item.key = key;
    item.label = label;
    item.hint = hint;
    item.selected = mode == current;
    if (item.selected) o.initialIndex = i;
    o.items.push_back(item);
  }
  // The switches must follow the orders directly and in this sequence: the pick handler takes
  // index 3, orders.size(), for Arabic first and the one after it for hiding Arabic.
  PickerItem arabicFirst;
  arabicFirst.key = QStringLiteral("order-arabic-first");
  arabicFirst.label = s.orderArabicFirst();
  arabicFirst.hint = s.orderArabicFirstHint();
  arabicFirst.isSwitch = true;
  arabicFirst.on = ContentOrderPref::seriesArabicFirst();
  o.items.push_back(arabicFirst);
  PickerItem hide;
  hide.key = QStringLiteral("order-hide-arabic");
  hide.label = s.hideArabicTitle();
  hide.hint = s.hideArabicHint();
  hide.isSwitch = true;
  hide.on = ContentOrderPref::hideArabic();
  o.items.push_back(hide);
  const auto pick = [self, orders](SettingsPicker& picker, int index) {
    if (index < orders.size()) {
      const ChannelSortMode mode = std::get<0>(orders[index]);
      // The preference is written first and then read back into the page's copy, so the tile shows
      // what the preference holds.
      ContentOrderPref::set(mode);
      if (self) {
        self->_orderMode = ContentOrderPref::current();
        self->rebuild();
      }
      picker.close();
      return;
    }
    // The switches flip at once and the dialog stays; the order tile follows behind it.
    if (index == orders.size()) {
      // The new state is read back from the preference for the switch, so the picker and the order
      // tile draw from the same value.
      ContentOrderPref::setSeriesArabicFirst(!ContentOrderPref::seriesArabicFirst());
      picker.setSwitch(index, ContentOrderPref::seriesArabicFirst());
    } else {
      ContentOrderPref::setHideArabic(!ContentOrderPref::hideArabic());
      picker.setSwitch(index, ContentOrderPref::hideArabic());
    }
    if (self) self->rebuild();
  };
  platform::Task<void> showing = SettingsPicker::show(self->_ports.dialogs, std::move(o), pick);
  co_await showing;
}

// ---- parental ------------------------------------------------------------------------

void SettingsScreen::showParentalSetup() {
  // The flow uses both pointers without further checks, so it must not start unless both are
  // present.
  if (!_ports.parental || !_ports.guard) return;
  platform::Task<void> running = parentalFlow(QPointer<SettingsScreen>(this));
  Q_UNUSED(running)
}

// With a PIN set, the user must enter it before the management rows appear; without one, the flow
// goes straight to choosing a new PIN.
platform::Task<void> SettingsScreen::parentalFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  ParentalService* service = self->_ports.parental;
  ParentalGuard* guard = self->_ports.guard;
  const kit::DialogHost host = self->_ports.dialogs;
  if (guard->pinSet()) {
    platform::Task<bool> verifying = kit::PinPadModel::verify(host, *service, s, QPointer<QObject>(self.data()),
                                                              s.pinEnterToContinue());
    const bool ok = co_await verifying;
    // Covers a wrong or cancelled entry as well as a page that was left while the pad was open.
    if (!ok || !self || !self->shown()) co_return;
    guard->markUnlocked();
    platform::Task<void> managing = parentalManageFlow(self);
    co_await managing;
    // The management dialog may have changed or removed the PIN, so the parental tile is drawn
    // again.
    if (self) self->rebuild();
    co_return;
  }
  platform::Task<bool> setting = newPinFlow(self);
  const bool stored = co_await setting;
  if (!stored || !self) co_return;
  self->snack(s.pinSetDone(), QStringLiteral("lock"));
  self->rebuild();
}

// Asks for a new PIN and stores it, for the first setup and for a change alike. Returns true only
// once the PIN is stored, so callers can tie their success notice to it.
platform::Task<bool> SettingsScreen::newPinFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  ParentalService* service = self->_ports.parental;
  ParentalGuard* guard = self->_ports.guard;
  const kit::DialogHost host = self->_ports.dialogs;
  platform::Task<std::optional<QString>> entering = kit::PinPadModel::enterNew(host, *service, s);
  const std::optional<QString> pin = co_await entering;
  // Closing the pad without a PIN, or leaving the page meanwhile, stores nothing.
  if (!pin || !self || !self->shown()) co_return false;
  bool stored = true;
  // Only the store's own refusal is handled here; any other exception passes on to the caller.
  try {
    platform::Task<void> storing = service->setPin(*pin);
    co_await storing;
  } catch (const ParentalStoreError&) {
    // Refused by the store, which tells the user; the PIN that was stored stays.
    stored = false;
  }
  if (!stored) {
    if (self) self->rebuild();
    co_return false;
  }
  // Not tied to the page, because the PIN is stored by now even if the page went away during the
  // wait. The guard pointer was taken at the start and has to outlive the flow.
  guard->markUnlocked();
  co_return true;
}

platform::Task<void> SettingsScreen::parentalManageFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  PickerOptions o;
  o.kind = QStringLiteral("rows");
  o.title = s.parentalTitle();
  o.icon = QStringLiteral("lock");
  o.maxWidth = 420;
  // The items are filled by position, so the four flags are selected, isSwitch, on and danger;
  // only the remove row sets the last one.
  PickerItem change{QStringLiteral("pin-change"), s.pinChange(), {}, QStringLiteral("edit"), false, false, false, false};
  PickerItem lock{QStringLiteral("pin-lock-now"), s.parentalLockNow(), {}, QStringLiteral("lock_clock"), false, false, false, false};
  PickerItem remove{QStringLiteral("pin-remove"), s.pinRemove(), {}, QStringLiteral("lock_open"), false, false, false, true};
  // The branches below go by this order: 0 changes the PIN, 1 locks and 2 removes it.
  o.items = {change, lock, remove};
  // Stays at -1 when the dialog is closed without a pick, and then none of the branches below
  // runs.
  auto chosen = std::make_shared<int>(-1);
  const auto pick = [chosen](SettingsPicker& picker, int index) {
    *chosen = index;
    // Closing ends the wait on show(), so the chosen action starts after the picker is gone and
    // its own dialog does not open on top of it.
    picker.close();
  };
  platform::Task<void> showing = SettingsPicker::show(self->_ports.dialogs, std::move(o), pick);
  co_await showing;
  if (!self || !self->shown()) co_return;
  ParentalService* service = self->_ports.parental;
  ParentalGuard* guard = self->_ports.guard;
  const kit::DialogHost host = self->_ports.dialogs;
  if (*chosen == 0) {
    platform::Task<bool> setting = newPinFlow(self);
    const bool stored = co_await setting;
    if (stored && self) self->snack(s.pinChanged(), QStringLiteral("lock"));
  } else if (*chosen == 1) {
    guard->lockNow();
  } else if (*chosen == 2) {
    platform::Task<bool> asking = askSettingsConfirm(
        host, settingsConfirm(s, s.pinRemove(), s.pinRemoveConfirm(), s.pinRemove(), QStringLiteral("lock_open"),
                              TovraTone::danger));
    const bool yes = co_await asking;
    if (!yes || !self || !self->shown()) co_return;
    bool removed = true;
    try {
      platform::Task<void> removing = service->removePin();
      co_await removing;
    } catch (const ParentalStoreError&) {
      removed = false;  // the store tells the user; the PIN stays set
    }
    if (!self) co_return;
    // Runs whether or not the removal worked, so the tile shows the guard's actual state; the
    // notice appears only after a success.
    self->rebuild();
    if (removed) self->snack(s.pinRemoved(), QStringLiteral("lock_open"));
  }
}

// ---- confirmations -------------------------------------------------------------------

void SettingsScreen::startQuestion(platform::Task<void> (*flow)(QPointer<SettingsScreen>)) {
  // A second press while a question is open does nothing. confirmed() clears the flag, so a flow
  // started from here has to go through it, or no further question could be opened.
  if (_dialogOpen) return;
  _dialogOpen = true;
  platform::Task<void> running = flow(QPointer<SettingsScreen>(this));
  Q_UNUSED(running)
}

platform::Task<bool> SettingsScreen::confirmed(QPointer<SettingsScreen> self, kit::ConfirmOptions options) {
  platform::Task<bool> asking = askSettingsConfirm(self->_ports.dialogs, std::move(options));
  const bool yes = co_await asking;
  if (!self) co_return false;
  // Cleared for either answer as soon as the question closes, so another can be asked while the
  // confirmed work is still running.
  self->_dialogOpen = false;
  co_return yes;
}

void SettingsScreen::confirmClearCache() {
  // A clear that is already running blocks the question, even though _dialogOpen was released when
  // its own question closed.
  if (!_clearing) startQuestion(&SettingsScreen::clearCacheFlow);
}

platform::Task<void> SettingsScreen::clearCacheFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  kit::ConfirmOptions o = settingsConfirm(s, s.confirmClearCacheTitle(), s.confirmClearCacheBody(),
                                          s.settingsClearCacheTitle(), QStringLiteral("cleaning_services"), TovraTone::warn);
  listWhatGoesAndStays(o, s, {s.confirmClearCacheRemove1(), s.confirmClearCacheRemove2(), s.confirmClearCacheRemove3()},
                       {s.confirmClearCacheKeep1(), s.confirmClearCacheKeep2(), s.confirmClearCacheKeep3()});
  platform::Task<bool> asking = confirmed(self, std::move(o));
  const bool yes = co_await asking;
  // Everything is checked again because the answer may have taken any length of time; the work
  // starts only for a page that still exists, is shown and is not already clearing.
  if (!yes || !self || !self->shown() || self->_clearing || !self->_ports.clearCache) co_return;
  self->_clearing = true;
  self->rebuild();
  // Filled only when the call returns normally. The saved error is therefore thrown on before
  // result is read further down.
  std::optional<CatalogClearResult> result;
  std::exception_ptr error;
  try {
    platform::Task<CatalogClearResult> clearing = self->_ports.clearCache();
    result = co_await clearing;
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (!self->shown()) co_return;
  self->_clearing = false;
  self->rebuild();
  if (error) std::rethrow_exception(error);
  // A clear can also finish without an exception and still report failure, so the outcome object
  // decides which notice is shown.
  if (result->ok()) self->snack(s.snackCacheCleared(), QStringLiteral("cleaning_services"));
  else self->snack(s.snackCacheClearFailed(), QStringLiteral("error_outline"));
}

void SettingsScreen::confirmClearRecent() { startQuestion(&SettingsScreen::clearRecentFlow); }

platform::Task<void> SettingsScreen::clearRecentFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  kit::ConfirmOptions o = settingsConfirm(s, s.confirmClearRecentTitle(), s.confirmClearRecentBody(),
                                          s.confirmClearAction(), QStringLiteral("history"), TovraTone::danger);
  QStringList removes{s.confirmClearRecentRemove1(), s.confirmClearRecentRemove2(), s.confirmClearRecentRemove3()};
  // The extra line is listed only for a paired device, where the question has to mention linked
  // data as well.
  if (self->_ports.sync && self->_ports.sync->isPaired()) removes << s.confirmClearRecentRemoveLinked();
  listWhatGoesAndStays(o, s, std::move(removes), {s.confirmClearRecentKeep1(), s.confirmClearRecentKeep2()});
  platform::Task<bool> asking = confirmed(self, std::move(o));
  const bool yes = co_await asking;
  if (!yes || !self || !self->shown() || !self->_ports.clearRecent) co_return;
  platform::Task<void> clearing = self->_ports.clearRecent();
  co_await clearing;
  // The port is called only after a yes; the notice waits for its completion, and snack() drops it
  // if the page has been left.
  if (self) self->snack(s.snackRecentCleared(), QStringLiteral("history"));
}

void SettingsScreen::confirmExit() { startQuestion(&SettingsScreen::exitFlow); }

platform::Task<void> SettingsScreen::exitFlow(QPointer<SettingsScreen> self) {
  const AppLocalizations s = self->strings();
  platform::Task<bool> asking = confirmed(self, settingsConfirm(s, s.exitTitle(), s.exitConfirm(), s.exit(),
                                                                QStringLiteral("power_settings_new"), TovraTone::danger));
  const bool yes = co_await asking;
  // A no, a destroyed page or a missing exit port ends the flow with nothing done; confirmed() has
  // already released the question flag by then.
  if (!yes || !self || !self->_ports.exitApp) co_return;
  platform::Task<void> exiting = self->_ports.exitApp();
  co_await exiting;
}

// ---- keys ----------------------------------------------------------------------------

ui::KeyResult SettingsScreen::handleKey(const ui::KeyEvent& event) {
  // Back or Escape while typing in a field: the field lets go and the page keeps the key.
  if (kit::isBackKey(event) && event.isDown() && _ports.dialogs.focus &&
      kit::tvPrimaryFocusInsideEditableText(*_ports.dialogs.focus)) {
    // Moving focus to the page's own node takes it out of the field. Returning Handled keeps the
    // same press from also closing the page, so leaving takes a second press.
    focusNode().requestFocus();
    return ui::KeyResult::Handled;
  }
  // Other keys are passed on with the back chip and the rows, the two places on this page that
  // focus can move between.
  return settingsPageArrows(event, *_back, *_rows);
}

}  // namespace ombrix::screens
