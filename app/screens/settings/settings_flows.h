#pragma once
// What the settings pages share around their dialogs and keys: how a page is pushed, how a
// confirmation is worded and asked, how the action it starts is awaited without its failure
// escaping, and the arrows that walk a page from its back chip through its rows.
#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "ui/engine/key_event.h"
#include "ui/kit/tovra_confirm_dialog.h"

#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

namespace ombrix::kit {
class TovraBackChipModel;
class TvRouteBackHandler;
}  // namespace ombrix::kit
namespace ombrix::ui {
class FocusNode;
class Route;
}  // namespace ombrix::ui
namespace ombrix::widgets {
class SettingsRows;
}

namespace ombrix::screens {

class OwningPageRoute;

// Pushes the page that owns `screen`: it closes to the root, the screen's node goes under its
// scope (`routeOf` names the route before that) and Back goes through the remote's handler,
// which is the screen's to keep. `focus` runs at once and `keepFocus` while the first frames
// might take the focus away again.
std::unique_ptr<kit::TvRouteBackHandler> pushSettingsPage(const kit::DialogHost& host,
                                                          std::unique_ptr<OwningPageRoute> route, QObject& screen,
                                                          ui::FocusNode& node, QPointer<ui::Route>& routeOf,
                                                          const std::function<void()>& focus,
                                                          std::function<void()> keepFocus);

// A confirmation whose Cancel is in the user's language.
kit::ConfirmOptions settingsConfirm(const AppLocalizations& s, QString title, QString body, QString confirmLabel,
                                    QString icon, kit::TovraTone tone);
// Adds the lists of what the action removes and what it keeps, under their headers.
void listWhatGoesAndStays(kit::ConfirmOptions& options, const AppLocalizations& s, QStringList removes,
                          QStringList keeps);

// Shows the dialog: true only when Confirm closed it. A dialog that cannot be shown is a No,
// so the page never stays marked busy behind it.
platform::Task<bool> askSettingsConfirm(kit::DialogHost host, kit::ConfirmOptions options);

// How an action ended: its failure, or none.
struct SettingsActionOutcome {
  std::exception_ptr error;
};
// Awaits an action; its failure is handed back instead of thrown.
platform::Task<SettingsActionOutcome> settingsCaught(platform::Task<void> action);

// Down from the back chip enters the rows, Up from the first row returns to it; other keys
// and key-ups are not the page's.
ui::KeyResult settingsPageArrows(const ui::KeyEvent& event, kit::TovraBackChipModel& back, widgets::SettingsRows& rows);

}  // namespace ombrix::screens
