// My Library and continue watching in the running program: their ports over the application
// state, the favourites, storage, the parental guard, cloud sync and the players, and their
// registration under "library" and "continue".
#include <QPointer>

#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "platform/settings.h"
#include "player/player_entry.h"
#include "providers/app_provider.h"
#include "screens/library/library_routes.h"
#include "screens/screen_registry.h"
#include "services/branding/branding_service.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/cw/continue_player.h"
#include "services/fav/favorites_state.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/return_key_guard.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "utils/device_performance.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {

namespace {

// The host's plain pointers are passed on as they are, so the navigator, focus manager and frame
// scheduler must outlive any dialog the ports open.
kit::DialogHost libDialogHost(LibraryRouteHost host) {
  return kit::DialogHost{host.navigator, host.focus, host.frames, nullptr};
}

// Strings are looked up on each call, so a language change shows the next time the screen asks.
// The weak pointer lets the closure outlive the services; after that it answers in English.
std::function<AppLocalizations()> libStrings(AppServices& app) {
  const QPointer<AppServices> a(&app);
  return [a] { return a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en")); };
}

// The route is asked for at call time because the ports are built before the route exists. The pop
// goes ahead only while that route is on top and lets itself be popped; otherwise the navigator
// would take away whatever screen lies above it.
std::function<bool()> libCloser(LibraryRouteHost host, std::function<ui::Route*()> route) {
  const QPointer<ui::Navigator> nav(host.navigator);
  return [nav, route] {
    ui::Route* r = route ? route() : nullptr;
    if (!nav || !r || !r->isCurrent() || !r->popAllowed()) return false;
    return nav->pop();
  };
}

// Reads the pressed keys at the moment of the call, so the screens can tell whether the OK that
// opened them, or closed a dialog, is still down.
std::function<bool()> libActivationHeld(LibraryRouteHost host) {
  const QPointer<ui::FocusManager> focus(host.focus);
  return [focus] { return focus && kit::activationKeyIsDown(focus->pressedKeys()); };
}

void libSnack(const QString& text, const QString& icon, int ms) { kit::showTovraSnack(text, std::nullopt, ms, icon); }

// The user's text size ("text_scale", 0.5 to 3), as the phone browser reads it.
double libTextScale() {
  bool ok = false;
  const double scale = platform::AppSettings::value(QStringLiteral("text_scale")).toDouble(&ok);
  // A value outside the range is not clamped but dropped: 3.5 gives 1.0, not 3.0. A missing or
  // non-numeric entry leaves `ok` false and gives 1.0 too.
  return ok && scale >= 0.5 && scale <= 3.0 ? scale : 1.0;
}

}  // namespace

// Builds the closures LibraryScreen works through. They hold the services weakly and fall back to
// an empty answer once those are gone. The captures live in the closure and not in the coroutine
// frame, so the coroutine ports read `a` and `host` before their first wait and keep what they
// need later in locals.
LibraryPorts libraryAppPorts(AppServices& app, LibraryRouteHost host, std::function<ui::Route*()> route) {
  const QPointer<AppServices> a(&app);
  LibraryPorts p;
  p.appStatus = app.statusObject();
  p.l10n = libStrings(app);
  p.sectionTitle = [](const QString& section) { return BrandingService::instance().appBarTitleWithSection(section); };
  p.rtl = [a] { return a && a->l10n().isRtl(); };
  p.tvDevice = [] { return DevicePerformance::isTv(); };
  p.lowTier = [] { return DevicePerformance::tier() == DeviceTier::low; };
  p.textScale = libTextScale;
  p.favorites = [a] {
    FavoritesState* f = a ? a->provider().favorites() : nullptr;
    return f ? f->favorites() : QStringList();
  };
  p.hiddenDuplicates = [a] {
    FavoritesState* f = a ? a->provider().favorites() : nullptr;
    return f ? f->duplicatesCount() : 0;
  };
  p.resolve = [a](int limit, bool matchNames) -> platform::Task<LibraryFavorites> {
    QPointer<FavoritesState> f(a ? a->provider().favorites() : nullptr);
    // Without a favourites state this is an empty result, not a failure: only an exception makes
    // the caller report an error.
    if (!f) co_return LibraryFavorites{};
    auto resolving = f->resolveFavoritesForLibrary(limit, matchNames);
    LibraryFavorites out = co_await resolving;
    co_return out;
  };
  p.similarOfferFor = [a](const QString& url) -> std::optional<Channel> {
    FavoritesState* f = a ? a->provider().favorites() : nullptr;
    return f ? f->similarOfferFor(url) : std::nullopt;
  };
  p.rederiveSimilarOffer = [a](QString url) -> platform::Task<SimilarOfferState> {
    QPointer<FavoritesState> f(a ? a->provider().favorites() : nullptr);
    SimilarOfferState none;
    // With no favourites state the answer is "not known yet" instead of "no similar title", so the
    // screen shows its could-not-resolve message and leaves the entry's reason as it is.
    none.undecided = true;
    if (!f) co_return none;
    auto deriving = f->rederiveSimilarOffer(url);
    SimilarOfferState out = co_await deriving;
    co_return out;
  };
  p.adoptSimilar = [a](QString url, Channel offer) -> platform::Task<std::optional<Channel>> {
    QPointer<FavoritesState> f(a ? a->provider().favorites() : nullptr);
    // An empty answer means nothing was adopted; the screen then derives the offer once more
    // before it gives up.
    if (!f) co_return std::nullopt;
    auto adopting = f->adoptSimilarFavorite(url, offer);
    std::optional<Channel> out = co_await adopting;
    co_return out;
  };
  p.isFavorite = [a](const Channel& c) { return a && a->provider().isFavorite(c.streamUrl()); };
  p.toggleFavorite = [a](Channel c) -> platform::Task<void> {
    // The set changes at once; saving and telling cloud sync go on by themselves.
    if (a) a->provider().toggleFavorite(c);
    // Nothing is awaited here, so a caller can compare isFavorite before and after the call;
    // LibraryScreen::remove relies on that to word its message.
    co_return;
  };
  // The guard works on a shared constant list, so the channels are copied into one. A null answer
  // becomes an empty list: the screen then shows nothing instead of showing unfiltered titles.
  p.filterVisible = [](const QList<Channel>& list) {
    const ChannelListPtr in = std::make_shared<const ChannelList>(list);
    const ChannelListPtr out = ParentalGuard::instance().filterVisible(in);
    return out ? *out : QList<Channel>();
  };
  p.ensureAllowed = [a](std::optional<QString> category, QString name) {
    return ParentalGuard::instance().ensureAllowed(QPointer<QObject>(a.data()), std::move(category), std::move(name));
  };
  p.play = [a](Channel item) -> platform::Task<void> {
    // With no player entry the task ends at once without a message, and the screen is free for the
    // next OK.
    if (!a || !a->playerEntry()) co_return;
    auto playing = a->playerEntry()->play(item);
    co_await playing;
  };
  const QPointer<ui::UiEngine> engine(host.engine);
  // A channel without a logo or group passes an empty string, so the argument map has the same
  // five keys for each series. When neither screen can be opened the call does nothing.
  p.openSeries = [a, engine](Channel item) -> platform::Task<void> {
    // The series screen (it asks for the PIN itself); else the Series section of the browser.
    if (screens::canOpen(QStringLiteral("series"))) {
      screens::openScreen(QStringLiteral("series"),
                          screens::ScreenContext{engine.data(), a.data(),
                                                 {{QStringLiteral("seriesId"), item.id()},
                                                  {QStringLiteral("name"), item.name()},
                                                  {QStringLiteral("url"), item.streamUrl()},
                                                  {QStringLiteral("logo"), item.logoUrl().value_or(QString())},
                                                  {QStringLiteral("group"), item.groupTitle().value_or(QString())}}});
    } else if (screens::canOpen(QStringLiteral("browser"))) {
      screens::openScreen(QStringLiteral("browser"),
                          screens::ScreenContext{engine.data(), a.data(), {{QStringLiteral("section"), QStringLiteral("series")}}});
    }
    co_return;
  };
  p.options = [a, host](Channel item) -> platform::Task<std::optional<LibraryOption>> {
    const AppLocalizations l10n = a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    auto asking = showLibraryOptions(libDialogHost(host), item, LibraryOptionsConfig{}, l10n);
    std::optional<LibraryOption> out = co_await asking;
    co_return out;
  };
  // The labels, icon and tone are fixed for one question, whether to use a similar title, which is
  // what offerSimilar asks. Another use of this port would need its own wording.
  p.confirm = [a, host](QString title, QString body) -> platform::Task<bool> {
    const AppLocalizations l10n = a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    kit::ConfirmOptions o;
    o.title = title;
    o.body = body;
    o.confirmLabel = l10n._s(QStringLiteral("favSimilarUse"));
    o.cancelLabel = l10n._s(QStringLiteral("cancel"));
    o.icon = QStringLiteral("link");
    o.tone = kit::TovraTone::brand;
    o.destructive = false;
    auto asking = kit::showTovraConfirm(libDialogHost(host), o);
    const bool yes = co_await asking;
    co_return yes;
  };
  p.snack = libSnack;
  p.syncIfStale = [] {
    auto syncing = CloudSyncService::instance().syncIfStale(SyncReason::library);  // not awaited
    Q_UNUSED(syncing)
  };
  p.activationHeld = libActivationHeld(host);
  p.close = libCloser(host, std::move(route));
  return p;
}

// Storage and the parental guard are reached through their singletons, so those ports capture
// nothing; the ones that need the services hold them weakly.
CwPorts continueAppPorts(AppServices& app, LibraryRouteHost host, std::function<ui::Route*()> route) {
  const QPointer<AppServices> a(&app);
  CwPorts p;
  p.appStatus = app.statusObject();
  p.l10n = libStrings(app);
  p.rtl = [a] { return a && a->l10n().isRtl(); };
  p.tvDevice = [] { return DevicePerformance::isTv(); };
  p.textScale = libTextScale;
  p.scope = [] { return StorageService::instance().scope(); };
  p.continueWatching = [] { return StorageService::instance().getContinueWatching(); };
  p.recentLive = [] { return StorageService::instance().getRecentlyWatchedLive(); };
  p.position = [](const QString& id) { return StorageService::instance().getVodPosition(id); };
  p.duration = [](const QString& id) { return StorageService::instance().getVodDuration(id); };
  // The scope comes from the caller and is not read here, so the deletion stays in the list the
  // item was read from even if the active scope has changed since.
  p.removeFinished = [](const QString& id, const QString& scope) {
    auto removing = StorageService::instance().removeContinueWatchingIn(id, scope);  // not awaited
    Q_UNUSED(removing)
  };
  p.hidden = [](const Channel& c) { return ParentalGuard::instance().isHidden(c); };
  p.restricting = [] { return ParentalGuard::instance().restricting(); };
  // The storage task is handed back unawaited, so a failed deletion reaches the screen that awaits
  // it.
  p.removeContinue = [](Channel c) { return StorageService::instance().removeContinueWatching(c.id()); };
  p.removeRecentLive = [](Channel c) { return StorageService::instance().removeRecentlyWatchedLive(c.id()); };
  p.play = [a](Channel item) -> platform::Task<void> {
    // Both parts are needed: the continue player is handed to the entry, which does the playing.
    // If one is absent nothing starts.
    if (!a || !a->continuePlayer() || !a->playerEntry()) co_return;
    // Stored rows resolve on this catalogue first; live rows play as they are.
    auto playing = a->playerEntry()->playContinue(*a->continuePlayer(), item);
    co_await playing;
  };
  p.options = [a, host](Channel item) -> platform::Task<std::optional<LibraryOption>> {
    const AppLocalizations l10n = a ? a->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    LibraryOptionsConfig config;
    config.removeLabel = l10n._s(QStringLiteral("removeFromContinueWatching"));
    config.headerIcon = QStringLiteral("history");
    config.headerTone = kit::TovraTone::info;
    auto asking = showLibraryOptions(libDialogHost(host), item, config, l10n);
    std::optional<LibraryOption> out = co_await asking;
    co_return out;
  };
  p.snack = [](const QString& text, const QString& icon) {
    kit::showTovraSnack(text, std::nullopt, kit::SnackMessenger::kDefaultDurationMs, icon);
  };
  p.syncIfStale = [] {
    auto syncing = CloudSyncService::instance().syncIfStale(SyncReason::continueWatching);  // not awaited
    Q_UNUSED(syncing)
  };
  p.activationHeld = libActivationHeld(host);
  const auto closer = libCloser(host, std::move(route));
  // The port returns nothing, so the result of the pop is dropped; a close while another route is
  // on top passes silently.
  p.close = [closer] { closer(); };
  return p;
}

namespace screens {

namespace {

// Runs in two stages: the favourites are resolved while the asking screen stays up, then `place`
// builds and pushes the library. The app and engine are held weakly because either may go during
// the wait.
void openLibrary(const ScreenContext& c) {
  if (!c.app || !c.engine) return;
  const QPointer<AppServices> app(c.app);
  const QPointer<ui::UiEngine> engine(c.engine);
  LibraryOpening steps;
  steps.resolve = [app]() -> platform::Task<LibraryFavorites> {
    QPointer<FavoritesState> f(app ? app->provider().favorites() : nullptr);
    if (!f) co_return LibraryFavorites{};
    auto resolving = f->resolveFavoritesForLibrary(libraryFavoritesLimit(int(f->favorites().size())));
    LibraryFavorites out = co_await resolving;
    co_return out;
  };
  steps.failed = [app] {
    const AppLocalizations l10n =
        app ? app->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    libSnack(l10n._s(QStringLiteral("errGeneric")), QStringLiteral("error_outline"), kit::SnackMessenger::kDefaultDurationMs);
  };
  // `c` is only a reference and may be gone once the resolution waits, so its `place` function is
  // copied into the closure here.
  steps.place = [app, engine, place = c.place](QList<Channel> items) {
    if (!app || !engine) return;
    // A caller's own `place` decides when to run this, perhaps later, so the app and engine are
    // checked again and a null route means that nothing was pushed.
    const auto push = [app, engine, items]() -> ui::Route* {
      if (!app || !engine) return nullptr;
      const LibraryRouteHost host{&engine->navigator(), &engine->focus(), &engine->frames(), engine.data()};
      // The ports need the route, yet the route is made from the finished screen. This shared slot
      // closes the circle: it is empty while the screen is built, filled after the push, and turns
      // null again when the route is destroyed. Until it is filled, `close` does nothing.
      auto routeSlot = std::make_shared<QPointer<ui::Route>>();
      auto screen = std::make_unique<LibraryScreen>(
          libraryAppPorts(*app, host, [routeSlot] { return routeSlot->data(); }), items);
      // The pointer is taken before the screen is moved into the route. It also serves as the
      // context of both connections, so they end together with the screen.
      LibraryScreen* s = screen.get();
      const QPointer<LibraryScreen> self(s);
      QObject::connect(&app->provider(), &AppProvider::changed, s, [self] {
        if (self) self->onApp();
      });
      QObject::connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, s, [self] {
        if (self) self->onGuard();
      });
      *routeSlot = pushLibraryScreen(host, std::move(screen));
      return routeSlot->data();
    };
    if (place) {
      place(push);
    } else {
      push();
    }
  };
  auto opening = openLibraryWhenResolved(c.engine->navigator(), std::move(steps));  // goes on by itself
  Q_UNUSED(opening)
}

// Unlike the library there is nothing to resolve first, so the screen is pushed at once and reads
// its lists right after the push.
void openContinue(const ScreenContext& c) {
  if (!c.app || !c.engine) return;
  const LibraryRouteHost host{&c.engine->navigator(), &c.engine->focus(), &c.engine->frames(), c.engine};
  auto routeSlot = std::make_shared<QPointer<ui::Route>>();
  auto screen = std::make_unique<ContinueWatchingScreen>(
      continueAppPorts(*c.app, host, [routeSlot] { return routeSlot->data(); }));
  ContinueWatchingScreen* s = screen.get();
  const QPointer<ContinueWatchingScreen> self(s);
  const auto reload = [self] {
    if (self) self->reload();
  };
  // Connected before the push runs the first load, so a change signalled during that load still
  // asks for a reload. Storage and the guard may both signal for one event; reload() merges such
  // calls.
  QObject::connect(&StorageService::instance(), &StorageService::revisionChanged, s, reload);
  QObject::connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, s, reload);
  *routeSlot = pushContinueScreen(host, std::move(screen));
}

}  // namespace

// Must run before someone opens either screen by name, since canOpen and openScreen go by these
// registered strings.
void registerLibraryScreens() {
  registerScreen(QStringLiteral("library"), openLibrary);
  registerScreen(QStringLiteral("continue"), openContinue);
}

}  // namespace screens
}  // namespace ombrix
