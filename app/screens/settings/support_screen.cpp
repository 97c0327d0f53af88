/*
 * Builds a small page around one contact card and steers the remote's focus between the card's two
 * buttons. open() checks the host, hands the screen to a page route and pushes it; the route then
 * owns the screen, and the back handler returned by the push is kept on it. The constructor hooks
 * up only the buttons that the card has, and focusInitial() and handleKey() apply the same test,
 * so the page also works with one button or none.
 */
#include "screens/settings/support_screen.h"

#include "screens/playlists/screen_route.h"
#include "screens/settings/settings_flows.h"
#include "widgets/settings/settings_rows.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix::screens {

SupportScreen::SupportScreen(SupportDeps deps, QObject* parent)
    : ui::ViewModel(QStringLiteral("support"), parent, /*isScope=*/true),
      _deps(std::move(deps)),
      _back(std::make_unique<kit::TovraBackChipModel>()) {
  // Must come before the card is built: the next line calls strings(), and calling an empty
  // std::function throws. The English fallback also serves texts() later.
  if (!_deps.strings) _deps.strings = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  _card = std::make_unique<widgets::ProviderContactCardModel>(_deps.seller, _deps.strings(), _deps.launcher);
  // The header's back button is left out of the remote's order; the card's buttons are it.
  if (_card->hasPhone()) _card->whatsAppFocus().attachTo(focusNode());
  if (_card->hasTelegram()) _card->telegramFocus().attachTo(focusNode());
  connect(&_card->whatsAppFocus(), &kit::TvFocusable::focusedChanged, this, &SupportScreen::focusIdChanged);
  connect(&_card->telegramFocus(), &kit::TvFocusable::focusedChanged, this, &SupportScreen::focusIdChanged);
  // _route is a QPointer that is still empty here, so it is tested at each press. The isCurrent()
  // test keeps a late press from popping a page that lies on top of this one.
  connect(_back.get(), &kit::TovraBackChipModel::activated, this, [this] {
    if (_route && _route->isCurrent() && _route->navigator()) _route->navigator()->maybePop();
  });
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
}

SupportScreen::~SupportScreen() = default;

QUrl SupportScreen::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/SupportScreen.qml")); }

// Returns null, with nothing pushed, when the host lacks a navigator or a focus manager. Otherwise
// the result is a borrowed pointer, good only while the route lives.
SupportScreen* SupportScreen::open(SupportDeps deps) {
  if (!deps.dialogs.navigator || !deps.dialogs.focus) return nullptr;
  // Copied first because deps is moved into the screen on the next line.
  const kit::DialogHost host = deps.dialogs;
  auto owned = std::make_unique<SupportScreen>(std::move(deps));
  SupportScreen* screen = owned.get();
  const auto focusInitial = [screen] { screen->focusInitial(); };
  screen->_backHandler =
      pushSettingsPage(host, OwningPageRoute::snap(QStringLiteral("support"), viewUrl(), std::move(owned)), *screen,
                       screen->focusNode(), screen->_route, focusInitial, focusInitial);
  return screen;
}

// With neither button the page's own node takes the focus, so key presses still reach handleKey().
void SupportScreen::focusInitial() {
  if (_card->hasPhone()) _card->whatsAppFocus().requestFocus();
  else if (_card->hasTelegram()) _card->telegramFocus().requestFocus();
  else focusNode().requestFocus();
}

QVariantMap SupportScreen::texts() const {
  const AppLocalizations s = _deps.strings();
  return {{QStringLiteral("title"), s.supportTitle()},
          {QStringLiteral("macLabel"), s.macLabel()},
          {QStringLiteral("back"), s.settingsBack()}};
}

QString SupportScreen::focusId() const {
  if (_card->whatsAppFocus().focused()) return QStringLiteral("whatsapp");
  if (_card->telegramFocus().focused()) return QStringLiteral("telegram");
  return {};
}

ui::KeyResult SupportScreen::handleKey(const ui::KeyEvent& event) {
  // While a text field has the focus, Back only leaves the field and is consumed here, so that
  // press does not close the page.
  if (kit::isBackKey(event) && event.isDown() && _deps.dialogs.focus &&
      kit::tvPrimaryFocusInsideEditableText(*_deps.dialogs.focus)) {
    focusNode().requestFocus();
    return ui::KeyResult::Handled;
  }
  if (event.isUp()) return ui::KeyResult::Ignored;
  // The arrows name a fixed target instead of stepping: Down on the Telegram button stays there,
  // with no wrap. With a single button they are left unhandled.
  const bool both = _card->hasPhone() && _card->hasTelegram();
  if (both && event.logical == ui::keys::ArrowDown) {
    _card->telegramFocus().requestFocus();
    return ui::KeyResult::Handled;
  }
  if (both && event.logical == ui::keys::ArrowUp) {
    _card->whatsAppFocus().requestFocus();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

}  // namespace ombrix::screens
