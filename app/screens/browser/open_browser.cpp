/*
 * Joins the browser screen to the running program. The app's provider, player entry and guide
 * service are packed into a table of callbacks, the screen state is built over that table, and
 * opening it creates the route that then owns it. The callbacks hold the app services weakly and
 * look them up at call time, so the screen may outlive them and still get an empty, false or no-op
 * answer from the ports that need them. Provider signals reach the state through connections that
 * end with it.
 */
#include "screens/browser/open_browser.h"

#include "main/app_services.h"
#include "player/player_entry.h"
#include "providers/app_provider.h"
#include "screens/browser/browser_screen.h"
#include "services/branding/branding_service.h"
#include "services/epg/epg_service.h"
#include "services/storage/content_order_pref.h"
#include "utils/arabic_content.h"
#include "ui/engine/ui_engine.h"
#include "widgets/guide/owned_screen_route.h"

#include <QPointer>

namespace ombrix::screens {

namespace {

BrowserPorts browserPortsFor(AppServices* app) {
  BrowserPorts ports;
  ports.app = app;
  ports.storeName = [] { return BrandingService::instance().storeName(); };
  // Without app services only the store name port is filled; the other callbacks keep their
  // defaults.
  if (!app) return ports;
  ports.appStatus = app->statusObject();
  QPointer<AppServices> services(app);
  ports.playlistData = [services]() -> PlaylistDataPtr {
    return services ? services->provider().playlistData() : nullptr;
  };
  ports.isFavorite = [services](const Channel& item) {
    return services && services->provider().isFavorite(item.streamUrl());
  };
  ports.toggleFavorite = [services](const Channel& item) {
    if (services) services->provider().toggleFavorite(item);
  };
  // Captures live in the lambda object, not in the coroutine frame, so services is read only
  // before the await.
  ports.openPlayer = [services](Channel item) -> platform::Task<void> {
    if (!services || !services->playerEntry()) co_return;
    auto playing = services->playerEntry()->play(std::move(item));
    co_await playing;
  };
  ports.deriveEpgUrl = [services]() -> std::optional<QString> {
    if (!services) return std::nullopt;
    return services->guideUrl();
  };
  ports.fetchGuide = [services](QString url) -> platform::Task<bool> {
    // This outer lambda is no coroutine itself, so the expected address is set during the call,
    // ahead of the fetch.
    EpgService::instance().expectProvider(url);
    // The live list the guide screen matches the guide to, read when the fetch starts.
    auto channels = [services]() -> QList<Channel> {
      const PlaylistDataPtr data = services ? services->provider().playlistData() : nullptr;
      if (!data) return {};
      return ContentOrderPref::hideArabic() ? ArabicContent::filterChannels(data->liveTv) : data->liveTv;
    };
    // The coroutine captures nothing: its arguments are kept in its frame, while captures would
    // die with this temporary lambda at the first suspension.
    return [](QString u, std::function<QList<Channel>()> live) -> platform::Task<bool> {
      auto loading = EpgService::instance().restoreOrFetch(u, std::move(live));
      const bool loaded = co_await loading;
      co_return loaded;
    }(url, std::move(channels));
  };
  ports.guideUpdating = [] { return EpgService::instance().isUpdating(); };
  // The connection lasts as long as context, so the callback runs after each update that ends, not
  // just the next one.
  ports.onGuideUpdateEnd = [](QObject* context, std::function<void()> then) {
    // Queued: the update still publishes its result after it says it ended.
    QObject::connect(
        &EpgService::instance(), &EpgService::updatingChanged, context,
        [then](bool updating) {
          if (!updating) then();
        },
        Qt::QueuedConnection);
  };
  ports.restoreGuide = [](QString url) {
    EpgService::instance().expectProvider(url);
    BrowserScreenState::background([](QString u) -> platform::Task<void> {
      auto restoring = EpgService::instance().restoreFromCache(u);
      co_await restoring;
    }(url));
  };
  return ports;
}

}  // namespace

void openBrowserScreen(const ScreenContext& context) {
  if (!context.engine) return;
  ui::UiEngine& engine = *context.engine;
  // A missing or unknown name gives no section, and the state then starts on live.
  const std::optional<ContentSection> section =
      contentSectionFromName(context.args.value(QStringLiteral("section")).toString());
  const bool focusSearch = context.args.value(QStringLiteral("focusSearch")).toBool();
  const AppLocalizations strings =
      context.app ? context.app->provider().strings() : AppLocalizations(QLocale(QLocale::English));
  auto state = std::make_unique<BrowserScreenState>(
      section.value_or(ContentSection::live), focusSearch, browserPortsFor(context.app),
      BrowserDeps{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics(), &engine.lifecycle()}, strings);
  if (context.app) {
    QObject::connect(&context.app->provider(), &AppProvider::changed, state.get(),
                     &BrowserScreenState::onAppStateChanged);
    QPointer<BrowserScreenState> screen(state.get());
    QObject::connect(&context.app->provider(), &AppProvider::notified, state.get(), [screen](const QString& reason) {
      if (screen && reason == QLatin1String("favorites")) screen->onFavoritesChanged();
    });
  }
  state->open();
  // The route is read only after open(). Until adopt() the unique_ptr still owns the state, so the
  // early return destroys it.
  auto* route = dynamic_cast<widgets::OwnedScreenRoute*>(state->route());
  if (!route) return;
  route->adopt(std::move(state));
}

}  // namespace ombrix::screens
