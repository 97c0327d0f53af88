/*
 * Keeps the single snack message and the timer that ends it: show() replaces the state, emits
 * changed() once and starts the timer, and hide(), called directly or by the timer, clears only
 * the visible flag.
 */
#include "ui/kit/app_snackbar.h"

#include "ui/engine/journey_log.h"
#include "ui/kit/theme.h"

namespace ombrix::kit {

SnackMessenger& SnackMessenger::instance() {
  static SnackMessenger* messenger = new SnackMessenger();  // lives until exit
  return *messenger;
}

SnackMessenger::SnackMessenger() : _timer(std::make_unique<platform::Timer>([this] { hide(); })) {}

SnackMessenger::~SnackMessenger() = default;

void SnackMessenger::show(const QString& message, std::optional<QColor> accent, int durationMs, const QString& icon) {
  _timer->stop();
  _message = message;
  _accent = accent.value_or(ThemeController::instance().accent());
  _icon = icon;
  _visible = true;
  // Goes up even when the text repeats, so the same message still counts as new.
  ++_serial;
  if (ui::journeyLogEnabled()) ui::journey::snackShown(message);
  emit changed();
  _timer->start(std::max(0, durationMs));
}

void SnackMessenger::hide() {
  _timer->stop();
  if (!_visible) return;
  _visible = false;
  emit changed();
}

}  // namespace ombrix::kit
