#pragma once
// When the phone browser replaces the TV browser, and how its landscape layout is arranged.
// Pure rules over logical window sizes and the system's safe-area insets.
#include <QMarginsF>
#include <QSizeF>

#include <optional>

#include "screens/browser/browser_nav.h"
#include "widgets/home/home_v2_config.h"

namespace ombrix {

// The screen edge that carries the section rail.
enum class NotchRailSide { left, right };

struct PhoneBrowser {
  // Never for radios; else exactly when the home layout for the window is the phone layout.
  static bool enabledFor(QSizeF size, ContentSection section);
  // The same for a home layout already decided (a setting may force it).
  static bool enabledForLayout(HomeV2Layout layout, ContentSection section);
  // Landscape and at least 640 wide: the left category panel instead of the chip row.
  static bool leftNavFor(QSizeF size);
  // 0.28 × width, clamped to 220..320.
  static double leftNavPanelWidth(double width);
  // Insets: left, top, right, bottom. The start edge when its inset is at least 40, else the
  // other edge when its inset is, else none; only in the panel layout and 300 or more high.
  static std::optional<NotchRailSide> notchRailFor(QSizeF size, QMarginsF insets, bool rtl);
};

}  // namespace ombrix
