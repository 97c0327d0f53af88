/*
 * Plays an item and toggles a category's lock, both as coroutines that reach the outside through
 * callbacks. Each checks its conditions in a fixed order and ends with an outcome naming the step
 * that stopped it. The remaining functions build those callbacks for the running program: the
 * dialog host, the player opener and the lock ports, where appCategoryLockPorts extends what
 * categoryLockDialogs fills in.
 */
#include "screens/browser/browser_play.h"

#include <QPointer>

#include "main/app_services.h"
#include "player/live_engine_router.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "services/storage/parental_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/tovra_confirm_dialog.h"

namespace ombrix {

namespace {
// Passed to quietBack before a player or detail screen opens and again after it closes.
constexpr int kQuietAfterPlayMs = 1000;
}

// Rebuilds the item from a few fields, so whatever is not copied here falls back to the
// ChannelFields default. The type becomes "movie" whatever the source item said.
Channel browserMovieCopy(const Channel& item) {
  ChannelFields f;
  f.id = item.id();
  f.name = item.name();
  f.streamUrl = item.streamUrl();
  f.logoUrl = item.logoUrl();
  f.groupTitle = item.groupTitle();
  f.type = QStringLiteral("movie");
  f.catchupDays = 0;
  return Channel(f);
}

// The parameters are taken by value, so they live in the coroutine frame across each await;
// `shown` can therefore refer to `ports`, and the callbacks whose tasks are awaited stay alive.
// ensureAllowed is called without an emptiness test and must be set; the other ports may be left
// empty.
platform::Task<BrowserPlayOutcome> browserPlay(QString section, Channel item, BrowserPlayPorts ports) {
  auto shown = [&ports] { return !ports.shown || ports.shown(); };
  auto allowing = ports.ensureAllowed(item.groupTitle(), item.name());
  const bool allowed = co_await allowing;
  // Tested before shown(): a refusal is reported as refused even when the screen went away during
  // the prompt.
  if (!allowed) co_return BrowserPlayOutcome::refused;
  if (!shown()) co_return BrowserPlayOutcome::gone;
  // The preview is stopped before anything else opens, and the wait is followed by another shown()
  // test.
  if (ports.stopPreview) {
    auto stopping = ports.stopPreview();
    co_await stopping;
    if (!shown()) co_return BrowserPlayOutcome::gone;
  }
  if (section == u"series") {
    // Series open their detail screen; their address is never checked here.
    if (ports.quietBack) ports.quietBack(kQuietAfterPlayMs);
    if (ports.openSeries) {
      auto opening = ports.openSeries(item);
      co_await opening;
    }
    // Starts a fresh quiet period, since the one begun before opening may have run out while the
    // detail screen was up.
    if (shown() && ports.quietBack) ports.quietBack(kQuietAfterPlayMs);
    co_return BrowserPlayOutcome::series;
  }
  if (!XtreamClient::isValidStreamUrl(item.streamUrl())) {
    if (ports.snack) ports.snack(QStringLiteral("streamUnavailable"), QStringLiteral("link_off"));
    co_return BrowserPlayOutcome::invalidUrl;
  }
  // Live and radio items are played as they came; only movies swap in the reduced copy.
  Channel toPlay = item;
  if (section == u"movies") {
    toPlay = browserMovieCopy(item);
    // Adoption is awaited, so it has finished before the player opens.
    if (ports.adoptByIdentity) {
      auto adopting = ports.adoptByIdentity(toPlay);
      co_await adopting;
      if (!shown()) co_return BrowserPlayOutcome::gone;
    }
    // The native path ends here, before the warm-ups and openPlayer.
    if (ports.wantsNative && ports.wantsNative(toPlay)) co_return BrowserPlayOutcome::native;
  }
  if (ports.warmup) ports.warmup(toPlay.streamUrl());
  // Radios skip this step although they share the rest of the live path.
  if (section == u"live" && ports.warmNeighbours) ports.warmNeighbours();
  if (ports.quietBack) ports.quietBack(kQuietAfterPlayMs);
  if (ports.openPlayer) {
    auto playing = ports.openPlayer(toPlay);
    co_await playing;
  }
  // If the screen went away during playback the follow-up is skipped, but the outcome is still
  // played.
  if (shown()) {
    if (ports.afterPlayer) ports.afterPlayer();
    if (ports.quietBack) ports.quietBack(kQuietAfterPlayMs);
  }
  co_return BrowserPlayOutcome::played;
}

platform::Task<CategoryLockOutcome> toggleCategoryLock(QString category, CategoryLockPorts ports) {
  auto shown = [&ports] { return !ports.shown || ports.shown(); };
  QStringList locked = ports.lockedGroups ? ports.lockedGroups() : QStringList();
  // Fixes the direction for the whole run: the dialog's wording, the PIN step and the outcome
  // follow this value even if the stored list changes meanwhile.
  const bool isLocked = locked.contains(category);
  if (!shown()) co_return CategoryLockOutcome::gone;
  if (!ports.pinSet || !ports.pinSet()) {
    if (ports.snack) ports.snack(QStringLiteral("parentalOffSubtitle"), QStringLiteral("lock_outline"));
    co_return CategoryLockOutcome::noPin;
  }
  auto asking = ports.confirm(category, isLocked);
  const std::optional<bool> answer = co_await asking;
  // No answer, a declined dialog and a screen that has gone all count as dismissed.
  if (!answer || !*answer || !shown()) co_return CategoryLockOutcome::dismissed;
  if (isLocked) {
    // Taking a lock off always needs the PIN, also while the unlock window is open.
    auto verifying = ports.verifyPin();
    const bool ok = co_await verifying;
    if (!ok) co_return CategoryLockOutcome::refused;
    if (!shown()) co_return CategoryLockOutcome::gone;
    // Read again: the list may have changed while the pad was open.
    locked = ports.lockedGroups ? ports.lockedGroups() : QStringList();
    // Takes out each occurrence, so a duplicated name does not keep the category locked.
    locked.removeAll(category);
  } else {
    // Read again after the dialog and added only if absent. With A stored, locking B writes A and
    // B; unlocking A then leaves B.
    locked = ports.lockedGroups ? ports.lockedGroups() : locked;
    if (!locked.contains(category)) locked << category;
  }
  if (!ports.setLockedGroups(locked)) co_return CategoryLockOutcome::notSaved;
  co_return isLocked ? CategoryLockOutcome::unlocked : CategoryLockOutcome::locked;
}

kit::DialogHost browserDialogHost(ui::UiEngine& engine) {
  // The host holds pointers into the engine and owns nothing, so the engine must outlive it.
  return kit::DialogHost{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()};
}

std::function<platform::Task<void>(Channel)> browserPlayerOpener(ui::UiEngine& engine, AppServices* app,
                                                                 QObject* view) {
  player::PlayerScreen::Options options;
  // Read once, when the opener is made; without an app or player entry the default options apply.
  if (app && app->playerEntry()) options = app->playerEntry()->options();
  auto openStandard = player::PlayerScreen::opener(&engine.navigator(), options);
  // Turns null when the view is destroyed, so the router is never handed a dangling pointer.
  QPointer<QObject> guard(view);
  return [openStandard, guard](Channel item) -> platform::Task<void> {
    auto opened = player::LiveEngineRouter::open(guard.data(), std::move(item), openStandard);
    co_await opened;
  };
}

CategoryLockPorts categoryLockDialogs(kit::DialogHost host, ParentalService& service, AppLocalizations strings,
                                      QPointer<QObject> context) {
  // Kept as a plain pointer by the callbacks, so the service must outlive the ports.
  ParentalService* svc = &service;
  CategoryLockPorts ports;
  ports.lockedGroups = [svc] { return svc->lockedGroups(); };
  ports.setLockedGroups = [svc](const QStringList& names) { return svc->setLockedGroups(names); };
  ports.confirm = [host, strings](QString category, bool isLocked) -> platform::Task<std::optional<bool>> {
    kit::ConfirmOptions o;
    // "Uncategorized" is a fixed key and is translated for display; other category names are shown
    // as they are.
    o.title = category == u"Uncategorized" ? strings._s(QStringLiteral("uncategorized")) : category;
    o.confirmLabel = strings._s(isLocked ? QStringLiteral("unlockCategory") : QStringLiteral("lockCategory"));
    o.cancelLabel = strings._s(QStringLiteral("cancel"));
    o.icon = isLocked ? QStringLiteral("lock_open") : QStringLiteral("lock");
    o.destructive = false;
    auto showing = kit::showTovraConfirm(host, std::move(o));
    const bool confirmed = co_await showing;
    // The kit dialog answers with a plain bool, so this port never returns none; declining arrives
    // as false.
    co_return std::optional<bool>(confirmed);
  };
  ports.verifyPin = [host, svc, strings, context]() -> platform::Task<bool> {
    auto verifying = kit::PinPadModel::verify(host, *svc, strings, context, strings._s(QStringLiteral("adultContentLocked")));
    const bool ok = co_await verifying;
    co_return ok;
  };
  return ports;
}

CategoryLockPorts appCategoryLockPorts(ui::UiEngine& engine, ParentalService& service, AppLocalizations strings,
                                       QObject* view, std::function<bool()> shown) {
  ParentalService* svc = &service;
  CategoryLockPorts ports = categoryLockDialogs(browserDialogHost(engine), service, strings, QPointer<QObject>(view));
  // hasPin() is asked only when the cached answer says no.
  ports.pinSet = [svc] { return svc->pinSetCached() || svc->hasPin(); };
  ports.snack = [strings](const QString& key, const QString& icon) {
    kit::showTovraSnack(strings._s(key), std::nullopt, 2000, icon);
  };
  ports.shown = std::move(shown);
  return ports;
}

}  // namespace ombrix
