/*
 * Two factories fill the same card with different texts and actions and stamp the moment it was
 * made; handleKey and the tap methods then run one of the two stored actions. Focus starts on the
 * primary button. Only activation by key waits for the arming delay, while Back and taps act at
 * once.
 */
#include "player/engine_status_card.h"

#include "platform/clock.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix::player {

std::unique_ptr<EngineStatusCard> EngineStatusCard::wedged(const AppLocalizations& texts, QString detail,
                                                           Action onBack, Action closeApp) {
  std::unique_ptr<EngineStatusCard> card(new EngineStatusCard());
  card->_form = QStringLiteral("wedged");
  card->_title = texts.engineStuckTitle();
  card->_body = texts.engineStuckBody();
  card->_primaryLabel = texts.engineStuckClose();
  card->_backLabel = texts.settingsBack();
  card->_detail = std::move(detail);
  card->_primary = std::move(closeApp);
  card->_back = std::move(onBack);
  card->_shownAt = platform::Clock::monotonicMs();
  return card;
}

std::unique_ptr<EngineStatusCard> EngineStatusCard::stalled(const AppLocalizations& texts, Action onBack,
                                                            Action onRetry) {
  std::unique_ptr<EngineStatusCard> card(new EngineStatusCard());
  card->_form = QStringLiteral("stalled");
  card->_title = texts.streamStalledTitle();
  card->_body = texts.streamStalledBody();
  card->_primaryLabel = texts.retry();
  card->_backLabel = texts.settingsBack();
  card->_primary = std::move(onRetry);
  card->_back = std::move(onBack);
  card->_shownAt = platform::Clock::monotonicMs();
  return card;
}

// A card shown at 1000 ms is armed from 1400 ms on; the monotonic clock keeps wall-clock changes
// out of it.
bool EngineStatusCard::armed() const { return platform::Clock::monotonicMs() - _shownAt >= kArmMs; }

void EngineStatusCard::tapPrimary() {
  // The copy keeps the callable alive while it runs, since the action may destroy this card and
  // _primary with it.
  if (Action action = _primary) action();
}

void EngineStatusCard::tapBack() {
  if (Action action = _back) action();
}

ui::KeyResult EngineStatusCard::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  const ui::LogicalKey key = event.logical;
  if (key == ui::keys::GoBack || key == ui::keys::Escape) {
    // Key-up is taken too but runs nothing, so no half of a Back press is passed on.
    if (event.isDown()) tapBack();
    return KeyResult::Handled;
  }
  if (key == ui::keys::ArrowLeft || key == ui::keys::ArrowRight || key == ui::keys::ArrowUp ||
      key == ui::keys::ArrowDown) {
    if (event.isDown()) {
      // With two buttons, every arrow is the same toggle.
      _focus = _focus == 0 ? 1 : 0;
      emit focusChanged();
    }
    return KeyResult::Handled;
  }
  // Before arming an activation passes on, so the OK that was held when the card came up
  // cannot close the app.
  if (event.isDown() && kit::tvRemoteActivateEvent(event) && armed()) {
    if (_focus == 0) tapPrimary();
    else tapBack();
    return KeyResult::Handled;
  }
  return KeyResult::Ignored;
}

}  // namespace ombrix::player
