/*
 * Carries out the steps that settings pages share: pushing a page with its Back handling, asking
 * before an action, awaiting that action and moving focus with the arrows. The confirmation
 * helpers form a chain: one builds the options, one may add the two lists, and one consumes them
 * and returns a plain bool. Failures of the dialog or the action come back as values, so a caller
 * can clear its own state without a try block. No state is kept here between calls.
 */
#include "screens/settings/settings_flows.h"

#include "screens/playlists/screen_route.h"
#include "ui/engine/navigator.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "widgets/settings/settings_rows.h"

namespace ombrix::screens {

std::unique_ptr<kit::TvRouteBackHandler> pushSettingsPage(const kit::DialogHost& host,
                                                          std::unique_ptr<OwningPageRoute> route, QObject& screen,
                                                          ui::FocusNode& node, QPointer<ui::Route>& routeOf,
                                                          const std::function<void()>& focus,
                                                          std::function<void()> keepFocus) {
  routeOf = route.get();
  route->setClosesToRoot(true);
  node.setParent(&route->focusScope());
  auto back = std::make_unique<kit::TvRouteBackHandler>(*route, *host.focus);
  // The move empties `route`, so everything that needs the route object has to come before it. The
  // push task is not awaited, so focus can be set while the page is open.
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  Q_UNUSED(pushed)
  focus();
  widgets::keepInitialFocus(host.frames, routeOf, &node, &screen, std::move(keepFocus));
  return back;
}

kit::ConfirmOptions settingsConfirm(const AppLocalizations& s, QString title, QString body, QString confirmLabel,
                                    QString icon, kit::TovraTone tone) {
  kit::ConfirmOptions o;
  o.title = std::move(title);
  o.body = std::move(body);
  o.confirmLabel = std::move(confirmLabel);
  o.cancelLabel = s.cancel();
  o.icon = std::move(icon);
  o.tone = tone;
  return o;
}

void listWhatGoesAndStays(kit::ConfirmOptions& options, const AppLocalizations& s, QStringList removes,
                          QStringList keeps) {
  options.removes = std::move(removes);
  options.keeps = std::move(keeps);
  options.removesHeader = s.confirmRemovesHeader();
  options.keepsHeader = s.confirmKeepsHeader();
}

platform::Task<bool> askSettingsConfirm(kit::DialogHost host, kit::ConfirmOptions options) {
  bool yes = false;
  try {
    platform::Task<bool> asking = kit::showTovraConfirm(host, std::move(options));
    yes = co_await asking;
  } catch (...) {
  }
  co_return yes;
}

platform::Task<SettingsActionOutcome> settingsCaught(platform::Task<void> action) {
  SettingsActionOutcome outcome;
  try {
    co_await action;
  } catch (...) {
    // The exception is kept alive for the caller, who can test or rethrow it; a null `error` means
    // the action succeeded.
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

ui::KeyResult settingsPageArrows(const ui::KeyEvent& event, kit::TovraBackChipModel& back, widgets::SettingsRows& rows) {
  if (event.isUp()) return ui::KeyResult::Ignored;
  if (event.logical == ui::keys::ArrowDown) {
    if (back.focused()) rows.focusFirst();
    else rows.move(1);
    // Down is consumed even when there is no further row, so it does not travel on to another
    // handler.
    return ui::KeyResult::Handled;
  }
  if (event.logical == ui::keys::ArrowUp) {
    // move(-1) returning false means there was no row to go up to, so the back chip takes the
    // focus.
    if (!rows.move(-1)) back.requestFocus();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

}  // namespace ombrix::screens
