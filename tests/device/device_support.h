#pragma once
// Shared set-up of the device tests: every test starts from a device without facts and a
// fixed view, with its own preferences.
#include "platform/preferences.h"
#include "services/device/device_profiles.h"
#include "utils/device_performance.h"
#include "utils/display_info.h"

#include <QVariantMap>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace ombrix::devtest {

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::Preferences::setInstanceForTests(prefs);
    DevicePerformance::resetForTests();
    DeviceProfiles::resetForTests();
    DisplayInfo::resetForTests();
    setView(1920, 1080, 1.0);
  }
  void TearDown() override {
    DevicePerformance::setViewProbe({});
    DevicePerformance::resetForTests();
    DeviceProfiles::resetForTests();
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // A first view of this physical size; width 0 means no view at all.
  void setView(double w, double h, double ratio) {
    if (w <= 0) {
      DevicePerformance::setViewProbe([] { return std::optional<ViewMetrics>(); });
      return;
    }
    DevicePerformance::setViewProbe([=] { return std::optional<ViewMetrics>(ViewMetrics{w, h, ratio}); });
  }

  // Facts as the host would send them; the tier is worked out afresh.
  void device(const QVariantMap& reply) {
    DevicePerformance::resetForTests();
    DevicePerformance::applyProfile(reply);
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
};

}  // namespace ombrix::devtest
