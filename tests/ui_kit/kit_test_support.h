#pragma once
// Shared by the interface-kit tests: the kit's process-wide settings set for one test and
// restored after it, and key-event helpers.
#include "ui/engine/key_event.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/theme.h"
#include "ui/kit/tv_remote_keys.h"

#include <gtest/gtest.h>

namespace ombrix::kit::testing {

// Device facts, reduce motion and branding for one test; the defaults again afterwards.
class KitScope {
public:
  KitScope() { reset(); }
  ~KitScope() { reset(); }

  void device(bool lowTier, bool calmUi) {
    UiEnvironment::instance().setDeviceFactsProvider([=] { return DeviceUiFacts{lowTier, calmUi}; });
  }
  void reduceMotion(bool on) { UiEnvironment::instance().setReduceMotion(on); }

private:
  static void reset() {
    UiEnvironment::instance().setDeviceFactsProvider(nullptr);
    UiEnvironment::instance().setReduceMotion(false);
    UiEnvironment::instance().setPlatformRemovesAnimations(false);
    ThemeController::instance().setBrandTheme(BrandTheme::builtIn());
    tvResetActivationMemoryForTests();
  }
};

inline ui::KeyEvent keyAt(ui::KeyKind kind, ui::LogicalKey logical, quint32 physical = ui::hid::None,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return ui::makeKeyEvent(kind, logical, physical, {}, modifiers);
}

}  // namespace ombrix::kit::testing
