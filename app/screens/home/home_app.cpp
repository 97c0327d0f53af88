// The home screen in the running program: its ports over the application state and the
// services, and its route at the bottom of the root navigator.
#include "screens/home/home_screen.h"

#include <QGuiApplication>
#include <QPointer>

#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "platform/async.h"
#include "providers/app_provider.h"
#include "screens/phone_browser/phone_browser_page.h"
#include "screens/screen_registry.h"
#include "services/branding/branding_service.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catchup/catchup_availability.h"
#include "services/cw/continue_player.h"
#include "services/playlists/account/playlist_subscription.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "player/player_entry.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "utils/app_restart.h"
#include "widgets/home/brand_images.h"
#include "widgets/home/home_hero_art.h"
#include "widgets/home/home_startup.h"
#include "platform/settings.h"
#include "utils/device_performance.h"
#include "ui/engine/navigator.h"

#include <QDateTime>

namespace ombrix {

namespace {

// Builds a fresh snapshot by value from the provider and the service singletons. HomeScreen::open
// connects their change signals to refreshFacts, so a fact read from a new source here also needs
// its signal connected there, or the screen shows it late.
HomeFacts appFacts(AppServices& app) {
  AppProvider& p = app.provider();
  HomeFacts f;
  f.hasAuth = p.auth().has_value();
  // hasAuth is tested first because p.auth() may be empty, and reading isUnknown() through it
  // would then be undefined.
  f.authUnknown = f.hasAuth && p.auth()->isUnknown();
  f.activationInFlight = p.activationInFlight();
  f.isLoading = p.isLoading();
  f.isSyncing = p.playlistLoading();
  f.sectionJobRunning = p.sectionBusy();
  f.loadingStatus = p.loadingStatus();
  f.errorMessage = p.errorMessage();
  // An init that failed at start-up shows like a failed load, with Retry.
  if (!f.errorMessage && !p.initialized()) f.errorMessage = HomeStartup::initError();
  // Without a subscription f.account keeps its empty default, which the layouts test before they
  // read the expiry.
  if (const auto sub = p.playlistSub()) f.account = sub->facts();
  f.liveState = p.liveState();
  f.moviesState = p.moviesState();
  f.seriesState = p.seriesState();
  f.liveCount = p.liveCount();
  f.moviesCount = p.moviesCount();
  f.seriesCount = p.seriesCount();
  f.sectionsRevision = p.sectionsRevision();
  f.providerInvalid = p.providerState() == AppProvider::ProviderLinkState::invalid;
  const CatalogSectionLoader& loader = CatalogSectionLoader::instance();
  // A section counts as synced once it has a last sync time, whatever its item count is. The
  // classic cards pass this on beside the count.
  f.moviesSynced = loader.statusOf(CatalogSection::movies).lastSyncMs.has_value();
  f.seriesSynced = loader.statusOf(CatalogSection::series).lastSyncMs.has_value();
  // The address points into the provider's own auth value, so it is good for this call only. With
  // no account the check gets a null pointer.
  f.showCatchup = CatchupAvailability::instance().visibleFor(p.auth() ? &*p.auth() : nullptr);
  const PlaylistsRepository& repo = PlaylistsRepository::instance();
  f.playlistCount = repo.count();
  f.chipName = HomeChip::nameFor(repo.snapshot(), repo.activeId(),
                                 app.l10n().localizations()._s(QStringLiteral("playlistDefault")));
  f.macAddress = p.macAddressText();
  const BrandingService& brand = BrandingService::instance();
  f.storeName = brand.storeName();
  f.logoUrl = brandImageUrl(brand.logoFile(), brand.brandingDir());
  return f;
}

}  // namespace

HomePorts HomeScreen::appPorts(AppServices& app, ui::UiEngine& engine) {
  // The closures below may run after the application services are gone, so each one that uses them
  // holds this QPointer and copes with null. The engine is held as a plain pointer and has to
  // outlive the ports.
  const QPointer<AppServices> a(&app);
  ui::UiEngine* e = &engine;
  HomePorts p;
  p.facts = [a] { return a ? appFacts(*a) : HomeFacts{}; };
  p.l10n = [a] { return a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  p.rtl = [a] { return a && a->l10n().isRtl(); };
  p.scope = [] { return StorageService::instance().scope(); };
  p.continueWatching = [] { return StorageService::instance().getContinueWatching(); };
  p.recentLive = [] { return StorageService::instance().getRecentlyWatchedLive(); };
  p.position = [](const QString& id) { return StorageService::instance().getVodPosition(id); };
  p.duration = [](const QString& id) { return StorageService::instance().getVodDuration(id); };
  p.removeFinished = [](const QString& id, const QString& scope) {
    auto removing = StorageService::instance().removeContinueWatchingIn(id, scope);  // goes on by itself
    Q_UNUSED(removing)
  };
  p.hidden = [](const Channel& c) { return ParentalGuard::instance().isHidden(c); };
  p.restricting = [] { return ParentalGuard::instance().restricting(); };
  p.canOpen = [](const QString& name) { return screens::canOpen(name); };
  p.open = [a, e](const QString& name, const QVariantMap& args) {
    screens::openScreen(name, screens::ScreenContext{e, a.data(), args});
  };
  p.openPhoneBrowser = [a, e](const QString& section, bool focusSearch) {
    // A section name that contentSectionFromName does not know opens the live section.
    return PhoneBrowserPage::push(*e, a.data(), contentSectionFromName(section).value_or(ContentSection::live),
                                  focusSearch);
  };
  p.play = [a](const Channel& item) {
    // All three are needed: the services themselves, the continue player and the player entry. If
    // one is missing, the press does nothing.
    if (!a || !a->continuePlayer() || !a->playerEntry()) return;
    // Stored continue-watching rows resolve on this catalogue first; live rows play as they are.
    if (StorageService::instance().getContinueEntry(item.id())) {
      a->playContinue(item.id());
    } else {
      auto playing = a->playerEntry()->playContinue(*a->continuePlayer(), item);  // goes on by itself
      Q_UNUSED(playing)
    }
  };
  p.playFirstLive = [a] {
    if (!a || !a->playerEntry()) return;
    auto playing = a->playerEntry()->playFirstLive();  // goes on by itself
    Q_UNUSED(playing)
  };
  // This is a coroutine, and a lambda's captures live in the lambda object, not in the coroutine
  // frame. The pointer is therefore copied to the local self before the first wait, and only self
  // is read after it.
  p.refresh = [a]() -> platform::Task<bool> {
    if (!a) co_return false;
    QPointer<AppServices> self = a;
    // Retry after a failed start comes through here: init runs again, and the stored start-up
    // error is cleared only after it has returned. appFacts shows that error just while the
    // provider is not initialized.
    if (!self->provider().initialized()) {
      auto init = self->provider().init();
      co_await init;
      if (!self) co_return false;
      HomeStartup::clearInitError();
    }
    // The account status is refreshed before the playlist load so that the load works with the
    // current account. The services can vanish during either wait, hence the test of self after
    // each. The result is that of tryLoadPlaylist alone.
    auto auth = self->provider().refreshAuthStatus();
    co_await auth;
    if (!self) co_return false;
    auto load = self->provider().tryLoadPlaylist();
    const bool linked = co_await load;
    co_return linked;
  };
  p.revalidateQuietly = [a] {
    if (!a) return;
    auto running = a->provider().revalidateActivationQuietly();  // goes on by itself
    Q_UNUSED(running)
  };
  p.snack = [](const QString& text) { kit::showTovraSnack(text); };
  p.confirmExit = [a, e]() -> platform::Task<bool> {
    // Falls back to English texts when the services are gone, so the exit question can still be
    // asked.
    const AppLocalizations l10n =
        a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    auto asking = kit::TovraConfirmDialog::show(kit::DialogHost{&e->navigator(), &e->focus(), &e->frames(), &e->metrics()},
                                                exitQuestion(l10n));
    const bool yes = co_await asking;
    co_return yes;
  };
  p.exitApp = [] { requestAppClose(); };
  p.layoutSetting = []() -> std::optional<HomeV2Layout> {
    // A TV is always the TV layout; elsewhere "home_layout" may force one for small
    // windows or testing ("tv", "phone", "classic"; anything else: by window size).
    if (DevicePerformance::isTv()) return HomeV2Layout::tv;
    // Trimmed and lower-cased first, so " TV " also forces the TV layout. An empty result from
    // this port means the window size decides.
    const QString v = platform::AppSettings::value(QStringLiteral("home_layout")).trimmed().toLower();
    if (v == QLatin1String("tv")) return HomeV2Layout::tv;
    if (v == QLatin1String("phone")) return HomeV2Layout::phone;
    if (v == QLatin1String("classic")) return HomeV2Layout::none;
    return std::nullopt;
  };
  p.lastUpdatedMs = []() -> std::optional<qint64> {
    const auto when = StorageService::instance().getLastUpdated();
    if (!when) return std::nullopt;
    return when->toMSecsSinceEpoch();
  };
  p.recordUpdated = [](qint64 ms) { StorageService::instance().setLastUpdated(QDateTime::fromMSecsSinceEpoch(ms)); };
  // The checks run from left to right: an empty navigator and a null route are ruled out before
  // the name is read. The name must stay the same as the one given to fadeSlideRoute in open().
  p.onTop = [e] { return e->navigator().depth() > 0 && e->navigator().currentRoute() &&
                         e->navigator().currentRoute()->name() == QLatin1String("home"); };
  return p;
}

kit::ConfirmOptions HomeScreen::exitQuestion(const AppLocalizations& l10n) {
  kit::ConfirmOptions o;
  o.title = l10n._s(QStringLiteral("exitTitle"));
  o.body = l10n._s(QStringLiteral("exitConfirm"));
  o.confirmLabel = l10n._s(QStringLiteral("exit"));
  o.cancelLabel = l10n._s(QStringLiteral("cancel"));
  o.icon = QStringLiteral("logout");
  // These three are set explicitly so the exit question does not depend on the dialog's default
  // options.
  o.destructive = false;
  o.focusConfirm = true;
  o.armDelay = false;
  return o;
}

// Builds the screen, hangs it on a route, connects the signals, and only then shows the route. The
// returned pointer is not the caller's to delete: the route owns the screen.
HomeScreen* HomeScreen::open(AppServices& app, ui::UiEngine& engine) {
  // Installed before the route exists, so the provider is registered by the time the view asks for
  // its first hero picture.
  HomeHeroImageProvider::install(engine.qmlEngine());
  auto* home = new HomeScreen(appPorts(app, engine), &engine.frames(), &engine.focus());
  auto route = kit::fadeSlideRoute(QStringLiteral("home"), QUrl(QString::fromLatin1(kViewUrl)), home);
  // As a child of the route the screen is deleted with it. The connections below use home as their
  // context object, so they end at the same moment.
  home->setParent(route.get());
  home->focusNode().setParent(&route->focusScope());
  const QPointer<HomeScreen> h(home);
  // Takes only GoBack and Escape; other keys return false and go on. The press, and its repeats
  // while held, call handleBack. The release is consumed without acting, so one Back does not act
  // twice.
  route->setBackHandler([h](const ui::KeyEvent& event) {
    if (!h || (event.logical != ui::keys::GoBack && event.logical != ui::keys::Escape)) return false;
    if (!event.isUp()) h->handleBack();
    return true;
  });
  // Home is never popped by the user's Back; it asks whether to exit instead.
  route->setPopGuard([] { return false; });
  // Kept because the unique_ptr is moved into the navigator further down. The lambdas that capture
  // raw are connected with home as context, and home is the route's child, so they cannot run on a
  // deleted route.
  ui::Route* raw = route.get();
  // The signal comes on losing the top as well as on gaining it, and only the gain is a return to
  // home.
  QObject::connect(raw, &ui::Route::currentChanged, home, [h, raw] {
    if (h && raw->isCurrent()) h->returnedFromScreen(true);
  });

  // The application state and the services it reads.
  const auto facts = [h] {
    if (h) h->refreshFacts();
  };
  QObject::connect(&app, &AppServices::changed, home, facts);
  QObject::connect(&app.l10n(), &LocalizationBridge::languageChanged, home, facts);
  QObject::connect(&PlaylistsRepository::instance(), &PlaylistsRepository::changed, home, facts);
  QObject::connect(&BrandingService::instance(), &BrandingService::changed, home, facts);
  QObject::connect(&CatchupAvailability::instance(), &CatchupAvailability::changed, home, facts);
  QObject::connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::changed, home, facts);
  // Storage changes alter the resume rows themselves. A parental change alters which channels are
  // hidden, so the same rows have to be built again.
  const auto resume = [h] {
    if (h) h->reloadResume();
  };
  QObject::connect(&StorageService::instance(), &StorageService::revisionChanged, home, resume);
  QObject::connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, home, resume);
  // A playlist notice is shown once, and only while home is on top.
  const QPointer<AppServices> a(&app);
  const auto notice = [a, raw] {
    PlaylistsRepository& repo = PlaylistsRepository::instance();
    // While home is covered the notice is left in the repository uncleared, so it is not used up
    // unseen.
    if (!a || !repo.notice() || !raw->isCurrent()) return;
    // Copied before clearNotice, since the repository's own notice is gone after that call while
    // the kind and name are still needed below.
    const PlaylistNotice n = *repo.notice();
    repo.clearNotice();
    const AppLocalizations l10n = a->l10n().localizations();
    const QString key = n.kind == PlaylistNoticeKind::switched ? QStringLiteral("playlistSwitched")
                                                               : QStringLiteral("playlistChangedNotice");
    kit::showTovraSnack(l10n._fill(key, {{QStringLiteral("name"), n.name}}));
  };
  QObject::connect(&PlaylistsRepository::instance(), &PlaylistsRepository::noticeChanged, home, notice);

  // The bottom route stays until exit: nothing waits for its pop.
  engine.navigator().show(std::move(route));
  // Focus is asked for after show, when the route's focus scope that holds this node is in the
  // navigator. The facts are then read once by hand, because the signals connected above only
  // report later changes.
  home->requestFocus();
  home->refreshFacts();
  return home;
}

}  // namespace ombrix
