#pragma once
// Left and right in reading order: in a right-to-left layout Arrow Left moves towards the
// end of a row. Up, down and every other key are unchanged.
#include "ui/engine/key_event.h"

#include <optional>

namespace ombrix::kit {

enum class DpadSide { start, end };

struct DpadHorizontal {
  static ui::LogicalKey toLogical(ui::LogicalKey key, Qt::LayoutDirection direction);
  static std::optional<DpadSide> sideOf(ui::LogicalKey key, Qt::LayoutDirection direction);
  // -1 towards the start of the row, +1 towards its end, 0 for any other key.
  static int step(ui::LogicalKey key, Qt::LayoutDirection direction);
  static bool isHorizontal(ui::LogicalKey key);
};

}  // namespace ombrix::kit
