/*
 * Builds the card for a playback failure and turns remote keys and taps into one of its callbacks.
 * forFailure picks the texts and the button order once; after that only the focus position
 * changes. handleKey moves the focus or, once the card is armed, passes the focused index to run,
 * while tap goes to run directly. Index 0 is the primary button in both orders, so start and
 * focusPrimary use it without searching.
 */
#include "widgets/native_player/media3_status_card.h"

#include "platform/clock.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix::nativeplayer {

bool isBackKey(const ui::KeyEvent& event) {
  return event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape || event.physical == ui::hid::Escape;
}

bool isArrowKey(const ui::KeyEvent& event) {
  switch (event.logical) {
    case ui::keys::ArrowLeft:
    case ui::keys::ArrowRight:
    case ui::keys::ArrowUp:
    case ui::keys::ArrowDown: return true;
    default: break;
  }
  // Reached when the logical key is no arrow, so a press that carries only its key code still
  // counts.
  return event.physical == ui::hid::ArrowLeft || event.physical == ui::hid::ArrowRight ||
         event.physical == ui::hid::ArrowUp || event.physical == ui::hid::ArrowDown;
}

std::unique_ptr<Media3StatusCard> Media3StatusCard::forFailure(const AppLocalizations& t, const Media3Failure& failure,
                                                               Options options) {
  std::unique_ptr<Media3StatusCard> card(new Media3StatusCard());
  const bool decoder = failure.category == Media3ErrorCategory::decoderInit ||
                       failure.category == Media3ErrorCategory::unsupported ||
                       failure.category == Media3ErrorCategory::decoding;
  if (options.vod) {
    card->_title = t._s(QStringLiteral("vodErrorTitle"));
    card->_body = t._s(decoder ? QStringLiteral("vodDecoderBody") : QStringLiteral("vodErrorBody"));
  } else {
    card->_title = t._s(QStringLiteral("media3ErrorTitle"));
    card->_body = t._s(decoder ? QStringLiteral("media3DecoderBody") : QStringLiteral("media3ErrorBody"));
  }
  card->_detail = detailLine(failure);
  // From here on the callback itself tells whether the standard player is offered: no offer clears
  // it, and an offer without a callback gives no button either, so that button never appears with
  // nothing to run.
  if (!options.offerStandard) options.onUseStandard = {};
  const bool standard = bool(options.onUseStandard);
  const QString retry = t._s(QStringLiteral("retry"));
  const QString back = t._s(QStringLiteral("settingsBack"));
  const QString compat = t._s(QStringLiteral("media3UseStandard"));
  if (standard && options.useStandardFirst) {
    card->_buttons = {{Role::standard, compat, QStringLiteral("media3-card-standard"), true},
                      {Role::retry, retry, QStringLiteral("media3-card-retry"), false},
                      {Role::back, back, QStringLiteral("media3-card-back"), false}};
  } else {
    card->_buttons.push_back({Role::retry, retry, QStringLiteral("media3-card-retry"), true});
    if (standard) card->_buttons.push_back({Role::standard, compat, QStringLiteral("media3-card-standard"), false});
    card->_buttons.push_back({Role::back, back, QStringLiteral("media3-card-back"), false});
  }
  card->_rtl = options.rightToLeft;
  card->_options = std::move(options);
  // The arming delay counts from here on a monotonic clock, so a change of the system time cannot
  // shorten or stretch it.
  card->_builtAt = platform::Clock::monotonicMs();
  return card;
}

// Code 7 at step 2 without an HTTP status ends in "7 http=na step=2".
QString Media3StatusCard::detailLine(const Media3Failure& failure) {
  return QStringLiteral("W:") + Media3ErrorCategoryWire::wire(failure.category) + u' ' + QString::number(failure.code) +
         QStringLiteral(" http=") + (failure.httpStatus ? QString::number(*failure.httpStatus) : QStringLiteral("na")) +
         QStringLiteral(" step=") + QString::number(failure.step);
}

QVariantList Media3StatusCard::buttonsVariant() const {
  QVariantList out;
  for (const Button& b : _buttons)
    out.append(QVariantMap{{QStringLiteral("label"), b.label},
                           {QStringLiteral("key"), b.key},
                           {QStringLiteral("highlighted"), b.highlighted}});
  return out;
}

bool Media3StatusCard::offersStandard() const {
  for (const Button& b : _buttons)
    if (b.role == Role::standard) return true;
  return false;
}

bool Media3StatusCard::armed() const { return platform::Clock::monotonicMs() - _builtAt >= kArmMs; }

void Media3StatusCard::start() {
  if (_focus < 0) setFocus(0);
}

void Media3StatusCard::focusPrimary() { setFocus(0); }

void Media3StatusCard::setFocus(int index) {
  if (index == _focus) return;
  _focus = index;
  emit focusChanged();
}

ui::KeyResult Media3StatusCard::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (isBackKey(event)) {
    if (event.isDown() && _options.onBack) {
      // Copied first because the action may lead to the card being destroyed, and _options with
      // it, while the function is still running.
      const Action back = _options.onBack;
      back();
    }
    return KeyResult::Handled;
  }
  if (isArrowKey(event)) {
    const auto key = event.logical;
    const bool left = key == ui::keys::ArrowLeft || event.physical == ui::hid::ArrowLeft;
    const bool right = key == ui::keys::ArrowRight || event.physical == ui::hid::ArrowRight;
    const bool up = key == ui::keys::ArrowUp || event.physical == ui::hid::ArrowUp;
    const bool down = key == ui::keys::ArrowDown || event.physical == ui::hid::ArrowDown;
    if (!event.isDown()) return KeyResult::Handled;
    const int n = int(_buttons.size());
    // With no focus yet, an arrow press only brings focus to the primary button, whatever its
    // direction.
    if (_focus < 0) {
      setFocus(0);
      return KeyResult::Handled;
    }
    int step = down ? 1 : up ? -1 : right ? 1 : -1;
    if ((left || right) && _rtl) step = -step;
    // Adding n before the second remainder keeps the index from going negative: with three
    // buttons, up from 0 gives (-1 % 3 + 3) % 3 = 2, the last one.
    setFocus(((_focus + step) % n + n) % n);
    return KeyResult::Handled;
  }
  // The focused button takes an armed activation.
  if (_focus >= 0 && event.isDown() && kit::tvIsActivateKey(event) && armed() && kit::tvRemoteActivateEvent(event)) {
    run(_focus);
    return KeyResult::Handled;
  }
  // An activation that comes before the card is armed, or with no button focused, ends here and
  // runs nothing.
  return KeyResult::Ignored;
}

void Media3StatusCard::tap(int index) { run(index); }

// An index outside the buttons is ignored, which matters for tap, as QML supplies that number. The
// action is a copy for the same reason as in handleKey, and an empty one does nothing.
void Media3StatusCard::run(int index) {
  if (index < 0 || index >= int(_buttons.size())) return;
  Action action;
  switch (_buttons[size_t(index)].role) {
    case Role::retry: action = _options.onRetry; break;
    case Role::standard: action = _options.onUseStandard; break;
    case Role::back: action = _options.onBack; break;
  }
  if (action) action();
}

}  // namespace ombrix::nativeplayer
