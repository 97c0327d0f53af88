/*
 * Turns Arrow Left and Arrow Right into movement along a row that follows the layout direction.
 * toLogical swaps the two keys in a right-to-left layout, sideOf maps the result to a side, and
 * step turns that side into a number.
 */
#include "ui/kit/dpad_direction.h"

namespace ombrix::kit {

ui::LogicalKey DpadHorizontal::toLogical(ui::LogicalKey key, Qt::LayoutDirection direction) {
  if (direction != Qt::RightToLeft) return key;
  if (key == ui::keys::ArrowLeft) return ui::keys::ArrowRight;
  if (key == ui::keys::ArrowRight) return ui::keys::ArrowLeft;
  return key;
}

std::optional<DpadSide> DpadHorizontal::sideOf(ui::LogicalKey key, Qt::LayoutDirection direction) {
  const ui::LogicalKey logical = toLogical(key, direction);
  if (logical == ui::keys::ArrowLeft) return DpadSide::start;
  if (logical == ui::keys::ArrowRight) return DpadSide::end;
  return std::nullopt;
}

int DpadHorizontal::step(ui::LogicalKey key, Qt::LayoutDirection direction) {
  const auto side = sideOf(key, direction);
  if (!side) return 0;
  return *side == DpadSide::start ? -1 : 1;
}

// Takes no direction, since swapping the two arrows does not change whether a key is one of them.
bool DpadHorizontal::isHorizontal(ui::LogicalKey key) {
  return key == ui::keys::ArrowLeft || key == ui::keys::ArrowRight;
}

}  // namespace ombrix::kit
