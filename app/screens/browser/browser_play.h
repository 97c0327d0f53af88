#pragma once
// The browser's one way to play an item and its category locks, as steps over ports so each
// refusal path can be driven without a screen. Play: the parental check, the preview stopped,
// series to their detail screen, the stream address checked, a movie adopting an identity-only
// continue-watching row, the warm-ups, then the standard player through the engine router.
// Locks: holding OK on a category locks it (no PIN) or unlocks it (always the PIN, even inside
// the unlock window). UI thread only; every step after an await checks that the screen is
// still shown.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "ui/kit/guarded_dialog_route.h"

namespace ombrix {

class AppServices;
class ParentalService;
namespace ui {
class UiEngine;
}

struct BrowserPlayPorts {
  // The parental check of the item (the guard's one prompt); true when allowed.
  std::function<platform::Task<bool>(std::optional<QString> category, QString name)> ensureAllowed;
  std::function<platform::Task<void>()> stopPreview;
  // Pushes the series detail screen and completes when it closed.
  std::function<platform::Task<void>(Channel series)> openSeries;
  std::function<void(const QString& key, const QString& icon)> snack;
  std::function<platform::Task<void>(Channel movie)> adoptByIdentity;
  // The native movie path (Android); never on this desktop.
  std::function<bool(const Channel& movie)> wantsNative;
  std::function<void(const QString& url)> warmup;
  std::function<void()> warmNeighbours;
  // Opens the standard player for the item (through the engine router) and completes when it
  // closed.
  std::function<platform::Task<void>(Channel item)> openPlayer;
  std::function<bool()> shown;
  // Back is ignored for this long from now.
  std::function<void(int ms)> quietBack;
  // After the player closed: zone ch, the list scrolled to its cursor, focus back.
  std::function<void()> afterPlayer;
};

enum class BrowserPlayOutcome { refused, gone, series, invalidUrl, native, played };

// section: "live", "radios", "movies" or "series".
platform::Task<BrowserPlayOutcome> browserPlay(QString section, Channel item, BrowserPlayPorts ports);

// The movie copy the movie path works with: id, name, URL, logo, category, type "movie".
Channel browserMovieCopy(const Channel& item);

struct CategoryLockPorts {
  std::function<QStringList()> lockedGroups;
  // False when the store refused the list (the store tells the user).
  std::function<bool(const QStringList&)> setLockedGroups;
  std::function<bool()> pinSet;
  // The lock dialog: true to confirm, false or none to leave.
  std::function<platform::Task<std::optional<bool>>(QString category, bool isLocked)> confirm;
  // Asks for the PIN whatever the unlock window says.
  std::function<platform::Task<bool>()> verifyPin;
  std::function<void(const QString& key, const QString& icon)> snack;
  std::function<bool()> shown;
};

// notSaved: the store refused the change; the category stays as it was.
enum class CategoryLockOutcome { noPin, dismissed, refused, locked, unlocked, notSaved, gone };

platform::Task<CategoryLockOutcome> toggleCategoryLock(QString category, CategoryLockPorts ports);

// The parts of the ports that every screen fills alike: the service's locked groups, the lock
// dialog and the PIN pad (gone with `context`). The caller adds pinSet, snack and shown.
CategoryLockPorts categoryLockDialogs(kit::DialogHost host, ParentalService& service, AppLocalizations strings,
                                      QPointer<QObject> context);

// ---- the running program's ports ---------------------------------------------------------

// The dialog host of the running program's root navigator.
kit::DialogHost browserDialogHost(ui::UiEngine& engine);
// The standard player through the engine router, with the program's player options.
std::function<platform::Task<void>(Channel)> browserPlayerOpener(ui::UiEngine& engine, AppServices* app,
                                                                 QObject* view);
// The lock ports over the parental service, the kit's confirm dialog and PIN pad.
CategoryLockPorts appCategoryLockPorts(ui::UiEngine& engine, ParentalService& service, AppLocalizations strings,
                                       QObject* view, std::function<bool()> shown);

}  // namespace ombrix
