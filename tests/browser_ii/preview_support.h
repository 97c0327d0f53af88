#pragma once
// What the program's preview part runs on in the browser tests, set up for a test and put back
// at its end: a fresh engine gate whose lock is free, fake engines, the motion setting, and
// (unless told otherwise) a device above the low tier, where the preview plays and the guide
// loads.
#include <utility>

#include "player/player_test_support.h"
#include "screens/browser/preview_panel.h"
#include "ui/kit/motion_policy.h"
#include "utils/device_performance.h"

namespace ombrix::browser_ii {

class PreviewScope {
public:
  struct Options {
    bool reduceMotion = true;
    bool aboveLowTier = true;
    // Makes each engine; empty: a plain FakeEngine.
    BrowserPreviewPart::EngineFactory factory;
  };
  PreviewScope() : PreviewScope(Options{}) {}
  explicit PreviewScope(Options options) : _options(std::move(options)) {
    _reduced = kit::UiEnvironment::instance().reduceMotion();
    kit::UiEnvironment::instance().setReduceMotion(_options.reduceMotion);
    if (_options.aboveLowTier) {
      DevicePerformance::resetForTests();
      DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", 8192}});
    }
    playertest::resetGate();
    player::PlayerEngineGate::setLockProbeForTests(playertest::freeLockProbe);
    if (_options.factory) BrowserPreviewPart::engineFactoryForTests() = _options.factory;
    else BrowserPreviewPart::engineFactoryForTests() = [](QObject* parent) { return new playertest::FakeEngine(parent); };
  }
  ~PreviewScope() {
    if (_options.aboveLowTier) DevicePerformance::resetForTests();
    BrowserPreviewPart::engineFactoryForTests() = nullptr;
    playertest::resetGate();
    kit::UiEnvironment::instance().setReduceMotion(_reduced);
  }
  PreviewScope(const PreviewScope&) = delete;
  PreviewScope& operator=(const PreviewScope&) = delete;

private:
  Options _options;
  bool _reduced = false;
};

}  // namespace ombrix::browser_ii
