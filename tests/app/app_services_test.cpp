// The composition root's start-up sync: device identifier, device call, playlists applied.
#include "main/app_services.h"

#include "platform/preferences.h"
#include "services/playlists_repository.h"
#include "support/loopback_server.h"
#include "ui/engine/ui_engine.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace ombrix {
namespace {

using test::CannedReply;
using test::LoopbackServer;

QCoro::Task<bool> sync(AppServices* services) {
  co_await services->startupSync();
  co_return true;
}

class AppServicesTest : public ::testing::Test {
protected:
  void SetUp() override { platform::Preferences::setInstanceForTests(prefs); }
  void TearDown() override {
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
    platform::Preferences::setInstanceForTests(nullptr);
  }
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
};

TEST_F(AppServicesTest, StartupSyncAppliesTheDevicePlaylistsAndKeepsThemWhenUnanswered) {
  LoopbackServer backend;
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active","playlists":[
      {"id":"a","name":"First","type":"m3u","url":"http://127.0.0.1:9/a.m3u","sort_order":1},
      {"id":"b","name":"Second","type":"m3u","url":"http://127.0.0.1:9/b.m3u","sort_order":0,"is_default":true}]})"));
  qputenv("OMBRIX_API_BASE", backend.url("/functions/v1").c_str());
  qputenv("OMBRIX_API_KEY", "test-key");

  ui::UiEngine engine({});
  AppServices services(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&services)));
  EXPECT_TRUE(services.answered());
  EXPECT_TRUE(services.macAddress().startsWith("OB:"));
  EXPECT_EQ(services.playlistName(), "Second");
  EXPECT_EQ(backend.lastRequest().header("apikey"), "test-key");

  // A backend that fails leaves the restored playlists in place.
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"error":"down"})", 503));
  AppServices again(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&again)));
  EXPECT_FALSE(again.answered());
  EXPECT_EQ(again.playlistName(), "Second");
}

}  // namespace
}  // namespace ombrix
