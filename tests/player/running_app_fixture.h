#pragma once
// Tests that play on the running application (offscreen) with real libmpv: the demo provider
// serves the 12 s test media, the program's preferences are in memory, the engine gate starts
// fresh, and every engine is disposed of before the next test.
#include "player/player_screen.h"
#include "player_test_support.h"
#include "support/demo_server.h"

namespace ombrix::playertest {

class RunningAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(prefs);
    ASSERT_FALSE(readMedia("test_media.ts").empty());
  }
  void TearDown() override {
    waitUntil([] { return player::PlayerEngineGate::pendingDisposals() == 0; });
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // An item of the demo provider at `path` ("/movie/demo/demo/7.mp4"); without one, no link.
  Channel demoItem(const QString& type, const QString& path, const QString& id) const {
    ChannelFields f;
    f.id = id;
    f.name = QStringLiteral("Demo %1").arg(id);
    f.type = type;
    f.streamUrl = path.isEmpty() ? QString() : QString::fromStdString(demo.baseUrl()) + path;
    return Channel(f);
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  test::DemoServer demo{longMediaDir().toStdString()};
};

// The standard player on top of the navigator, if it is there.
inline player::PlayerScreen* shownPlayer(ui::UiEngine& engine) {
  auto* route = engine.navigator().currentRoute();
  return route ? qobject_cast<player::PlayerScreen*>(route->viewModel()) : nullptr;
}

}  // namespace ombrix::playertest
