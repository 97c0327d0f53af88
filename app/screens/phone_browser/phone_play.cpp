/*
 * Takes a tapped item through a fixed chain of awaited steps that ends in the player or the series
 * screen. A refusal, a vanished page or an unusable address ends the chain early with its own
 * outcome. The chains reach the app only through the ports, which appPorts() binds to the real
 * services, and an unset port is passed over.
 */
#include "screens/phone_browser/phone_play.h"

#include <QPointer>

#include "l10n/app_localizations.h"
#include "main/app_services.h"
#include "player/live_engine_router.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "providers/app_provider.h"
#include "screens/browser/series_detail_screen.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"

namespace ombrix {

// The arguments are taken by value, so they live in the coroutine frame and the caller's objects
// may go away during the waits.
platform::Task<PhonePlayOutcome> PhonePlay::play(PhonePlayPorts ports, Channel item, QList<Channel> zapList,
                                                 int zapIndex) {
  bool allowed = true;
  if (ports.ensureAllowed) {
    auto asking = ports.ensureAllowed(item.groupTitle(), item.name());
    allowed = co_await asking;
  }
  if (!allowed) co_return PhonePlayOutcome::refused;
  // The page can disappear while the guard's prompt is open. This comes before the address check,
  // so a vanished page gets no message either.
  if (ports.shown && !ports.shown()) co_return PhonePlayOutcome::gone;
  const QString url = item.streamUrl();
  if (url.isEmpty() || !XtreamClient::isValidStreamUrl(url)) {
    if (ports.snack) ports.snack(QStringLiteral("streamUnavailable"), QStringLiteral("link_off"), 2000);
    co_return PhonePlayOutcome::invalidUrl;
  }
  if (item.type() == u"movie" && ports.adoptByIdentity) {
    auto adopting = ports.adoptByIdentity(item);
    co_await adopting;
    // Adopting the history suspends again, so the earlier page check no longer holds.
    if (ports.shown && !ports.shown()) co_return PhonePlayOutcome::gone;
  }
  if (ports.openPlayer) {
    auto opening = ports.openPlayer(std::move(item), std::move(zapList), zapIndex);
    co_await opening;
  }
  // Reached once the openPlayer task has completed, so "played" marks the end of playback rather
  // than its start.
  co_return PhonePlayOutcome::played;
}

platform::Task<PhonePlayOutcome> PhonePlay::openSeries(PhonePlayPorts ports, Channel item) {
  bool allowed = true;
  if (ports.ensureAllowed) {
    auto asking = ports.ensureAllowed(item.groupTitle(), item.name());
    allowed = co_await asking;
  }
  if (!allowed) co_return PhonePlayOutcome::refused;
  if (ports.shown && !ports.shown()) co_return PhonePlayOutcome::gone;
  if (ports.openSeries) {
    auto opening = ports.openSeries(std::move(item));
    co_await opening;
  }
  co_return PhonePlayOutcome::series;
}

PhonePlayPorts PhonePlay::appPorts(ui::UiEngine& engine, AppServices* app, QObject* view) {
  PhonePlayPorts ports;
  // Both pointers turn null when their object is destroyed, which lets the ports outlive page and
  // services. The engine is held as a plain pointer and must outlive the ports.
  const QPointer<QObject> page(view);
  const QPointer<AppServices> services(app);
  ui::UiEngine* e = &engine;
  ports.ensureAllowed = [page](std::optional<QString> category, QString name) -> platform::Task<bool> {
    auto asking = ParentalGuard::instance().ensureAllowed(page, std::move(category), std::move(name));
    const bool ok = co_await asking;
    co_return ok;
  };
  ports.shown = [page] { return !page.isNull(); };
  ports.snack = [services](const QString& key, const QString& icon, int ms) {
    // Looked up for each message, so the text follows the provider's current strings; English
    // stands in once the services are gone.
    const AppLocalizations strings =
        services ? services->provider().strings() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
    kit::showTovraSnack(strings._s(key), std::nullopt, ms, icon);
  };
  ports.adoptByIdentity = [](Channel movie) -> platform::Task<void> {
    auto adopting = StorageService::instance().adoptByIdentity(std::move(movie));
    co_await adopting;
  };
  player::PlayerScreen::Options options;
  // Read once while the ports are built and used for each launch through them; without a player
  // entry the default options stand.
  if (app && app->playerEntry()) options = app->playerEntry()->options();
  auto openStandard = player::PlayerScreen::opener(&engine.navigator(), options);
  ports.openPlayer = [page, openStandard](Channel item, QList<Channel> zapList, int zapIndex) -> platform::Task<void> {
    auto opening = player::LiveEngineRouter::open(page.data(), std::move(item), openStandard, zapIndex, std::move(zapList));
    co_await opening;
  };
  ports.openSeries = [e, services](Channel series) -> platform::Task<void> {
    auto opening = SeriesDetailScreen::openFor(*e, services.data(), std::move(series));
    co_await opening;
  };
  return ports;
}

}  // namespace ombrix
