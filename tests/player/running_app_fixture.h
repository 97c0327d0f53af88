#pragma once
// Tests that play on the running application (offscreen) with real libmpv: the demo provider
// serves the 12 s test media, the program's preferences are in memory, the engine gate starts
// fresh, and every engine is disposed of before the next test.
#include "main/app_services.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "support/app_root.h"
#include "support/demo_server.h"
#include "ui/engine/ui_engine.h"

#include <optional>
#include <qcoro/qcorotask.h>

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

  // The running application with a view, its root shown and a first page on the navigator
  // (the player goes above a page, as it does in the app). Members go in reverse order.
  struct App {
    ui::UiEngine engine{{}};
    std::optional<AppServices> services;
    std::optional<QCoro::Task<QVariant>> base;
  };
  ::testing::AssertionResult start(App& app) {
    if (!app.engine.createView({1280, 720})) return ::testing::AssertionFailure() << "no view";
    app.services.emplace(app.engine, *prefs);
    ::testing::AssertionResult shown = test::showAppRoot(app.engine, *app.services);
    if (!shown) return shown;
    app.base.emplace(app.engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home"))));
    return ::testing::AssertionSuccess();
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
