/*
 * Asks a yes/no question as a coroutine: show() builds the model, gives it to a route, pushes that
 * route and awaits the value it is popped with. A button's activation goes through press(), which
 * drops it until the dialog is armed, and then to close(); Back goes to close() directly. close()
 * acts once and pops the route with the answer. Text scrolling runs beside this, on heights
 * reported through setScrollExtent().
 */
#include "ui/kit/tovra_confirm_dialog.h"

#include "ui/kit/dpad_direction.h"

#include <QGuiApplication>

namespace ombrix::kit {

TovraConfirmDialog::TovraConfirmDialog(ConfirmOptions options)
    : ui::ViewModel(QStringLiteral("tovra-confirm"), nullptr, /*isScope=*/true),
      _o(std::move(options)),
      _armTimer(std::make_unique<platform::Timer>([this] {
        _armed = true;
        emit armedChanged();
      })),
      _cancelFocus(std::make_unique<RepeatInertFocus>()),
      _confirmFocus(std::make_unique<RepeatInertFocus>()),
      _cancel(std::make_unique<GlowFocusCardModel>(_cancelFocus.get())),
      _confirm(std::make_unique<GlowFocusCardModel>(_confirmFocus.get())) {
  _cancelFocus->attachTo(focusNode());
  _confirmFocus->attachTo(focusNode());
  connect(_cancel.get(), &GlowFocusCardModel::activated, this, [this] { press(false); });
  connect(_confirm.get(), &GlowFocusCardModel::activated, this, [this] { press(true); });
  connect(_cancelFocus.get(), &TvFocusable::focusedChanged, this, &TovraConfirmDialog::focusIdChanged);
  connect(_confirmFocus.get(), &TvFocusable::focusedChanged, this, &TovraConfirmDialog::focusIdChanged);
  if (_o.armDelay) {
    _armTimer->start(kArmMs);
  } else {
    // No signal is needed here, as nothing can be connected to the object during its construction.
    _armed = true;
  }
}

// Members are destroyed in reverse order of declaration, so the cards go before the focus objects
// they hold raw pointers to.
TovraConfirmDialog::~TovraConfirmDialog() = default;

QString TovraConfirmDialog::focusId() const {
  if (_cancelFocus->focused()) return QStringLiteral("cancel");
  if (_confirmFocus->focused()) return QStringLiteral("confirm");
  return {};
}

// Destructive wins over the tone, and the accent is then not used.
QColor TovraConfirmDialog::confirmColour(const QColor& brandAccent) const {
  return QColor::fromRgba(_o.destructive ? kConfirmDanger : tovraToneColour(_o.tone, brandAccent.rgba()));
}

// The offset is clamped again because the range may have shrunk: with content 500 and viewport
// 300, an offset of 180 fits, but a viewport of 400 leaves a range of 100 and pulls it to 100. The
// signal goes out even if the offset stays, since scrollable depends on the heights and shares it.
void TovraConfirmDialog::setScrollExtent(double contentHeight, double viewportHeight) {
  _contentHeight = std::max(0.0, contentHeight);
  _viewportHeight = std::max(0.0, viewportHeight);
  const double clamped = std::clamp(_scrollY, 0.0, maxScroll());
  _scrollY = clamped;
  emit scrollChanged();
}

void TovraConfirmDialog::scrollTo(double y) {
  const double clamped = std::clamp(y, 0.0, maxScroll());
  if (clamped == _scrollY) return;
  _scrollY = clamped;
  emit scrollChanged();
}

void TovraConfirmDialog::press(bool confirm) {
  if (_armed) close(confirm);
}

// The flag is set before the pop, so a second press or a Back during it cannot pop again. Popping
// only while the dialog's own route is current keeps the answer from closing another route.
void TovraConfirmDialog::close(bool value) {
  if (_closed) return;
  _closed = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult TovraConfirmDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (isBackKey(event)) {
    // Back needs no arming, as it can only answer false.
    if (event.isDown()) close(false);
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    // Focus stays in the button row; text taller than the dialog moves instead.
    if (!event.isUp() && scrollable()) {
      // scrollTo() holds the range: at 180 of 200, Down asks for 236 and gets 200.
      scrollTo(_scrollY + (event.logical == ui::keys::ArrowDown ? kScrollStep : -kScrollStep));
    }
    return KeyResult::Handled;
  }
  // Left and right walk the button row (Cancel at its start, Confirm at its end).
  const int step = DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection());
  if (step == 0) return KeyResult::Ignored;
  // The sign picks the button directly, so a step past either end just asks for the same focus
  // again.
  if (!event.isUp()) (step > 0 ? _confirmFocus : _cancelFocus)->requestFocus();
  return KeyResult::Handled;
}

QCoro::Task<bool> TovraConfirmDialog::show(DialogHost host, ConfirmOptions options, TovraConfirmDialog** opened) {
  if (!host.navigator) co_return false;
  auto model = std::make_unique<TovraConfirmDialog>(std::move(options));
  TovraConfirmDialog* dialog = model.get();
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<GuardedDialogRoute>(QStringLiteral("tovra-confirm"),
                                                    QUrl(QStringLiteral("qrc:/ui/kit/qml/TovraConfirmDialog.qml")),
                                                    std::move(model), node, kPromptBarrier);
  // The route pointer must be stored before the push, which moves the route away.
  dialog->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  (dialog->_o.focusConfirm ? dialog->_confirmFocus : dialog->_cancelFocus)->requestFocus();
  // Focus is requested before this await, because what follows it runs only once the dialog is
  // closed. The dialog pointer is not used after it.
  const QVariant result = co_await pushed;
  // A pop without a value gives an invalid QVariant, which counts as false.
  co_return result.isValid() && result.toBool();
}

QCoro::Task<bool> showTovraConfirm(DialogHost host, ConfirmOptions options) {
  QCoro::Task<bool> shown = TovraConfirmDialog::show(host, std::move(options));
  const bool result = co_await shown;
  co_return result;
}

}  // namespace ombrix::kit
