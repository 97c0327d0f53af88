// The composition root's start-up sync: device identifier, device call, playlists applied.
#include "main/app_services.h"

#include "channels/channel_names.h"
#include "main/app_main.h"
#include "services/mac_service.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "services/epg/epg_service.h"
#include "services/epg/xmltv_scanner.h"
#include "services/playlists_repository.h"
#include "support/loopback_server.h"
#include "ui/engine/ui_engine.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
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

// The guide stored for the active Xtream playlist is restored at start, before the backend answers.
TEST_F(AppServicesTest, StartupRestoresTheActivePlaylistsStoredGuide) {
  LoopbackServer backend;
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active","playlists":[
      {"id":"x","name":"Xtream","type":"xtream","xtream":{"url":"http://127.0.0.1:9","username":"u","password":"p"}}]})"));
  qputenv("OMBRIX_API_BASE", backend.url("/functions/v1").c_str());
  qputenv("OMBRIX_API_KEY", "test-key");

  ui::UiEngine engine({});
  {
    AppServices first(engine, *prefs);
    ASSERT_TRUE(QCoro::waitFor(sync(&first)));
    ASSERT_EQ(first.playlistName(), "Xtream");
  }
  const auto url = EpgService::deriveEpgUrl(std::nullopt, std::nullopt, QStringLiteral("http://127.0.0.1:9"),
                                            QStringLiteral("p"), QStringLiteral("u"));
  ASSERT_TRUE(url);

  // A guide file for that provider, as a refresh would have left it.
  const qint64 now = platform::Clock::nowMs();
  const QString start = QDateTime::fromMSecsSinceEpoch(now - 600'000, Qt::UTC).toString("yyyyMMddHHmmss") + " +0000";
  const QString stop = QDateTime::fromMSecsSinceEpoch(now + 3'000'000, Qt::UTC).toString("yyyyMMddHHmmss") + " +0000";
  const QByteArray xml = QStringLiteral(
      "<tv><channel id=\"one.tv\"><display-name>One</display-name></channel>"
      "<programme start=\"%1\" stop=\"%2\" channel=\"one.tv\"><title>News</title></programme></tv>")
                             .arg(start, stop).toUtf8();
  ScanOptions options;
  options.nowMs = now;
  options.source = EpgService::providerKey(*url);
  options.filter = ScanFilter(QStringList{QStringLiteral("one.tv")}, QStringList{});
  XmltvScanner scanner(options);
  scanner.add(xml);
  const ScanResult guide = scanner.finish(xml.size());
  ASSERT_GT(guide.programmes, 0);
  QDir().mkpath(platform::AppDirs::noBackup());
  QFile file(QDir(platform::AppDirs::noBackup()).filePath("epg_v7_" + EpgService::providerKey(*url) + ".kez"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(guide.bytes);
  file.close();

  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"error":"down"})", 503));
  EXPECT_FALSE(EpgService::instance().hasData());
  AppServices next(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&next)));
  EXPECT_TRUE(EpgService::instance().hasData());
}

// The engine (and with it the services and the messenger) goes away while the start-up waits
// for the host's device id: the call ends with the messenger, the start-up resumes and stops
// without touching the deleted services, and no time-out fires into anything afterwards.
TEST_F(AppServicesTest, EngineGoneDuringStartupEndsTheSyncQuietly) {
  MacService::instance().forgetForTests();
  auto engine = std::make_unique<ui::UiEngine>(QStringList{});
  bool asked = false;
  engine->messenger().setMessageHandler(QString::fromLatin1(channels::kDeviceChannel),
                                        [&asked](const QByteArray&, channels::BinaryReply) { asked = true; });
  ASSERT_TRUE(engine->createView({640, 400}));
  ASSERT_TRUE(QCoro::waitFor(appMain(*engine))) << engine->errors().join('\n').toStdString();
  while (!asked) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  engine.reset();
  // Joins the start-up's own computation, which finishes (with a random identifier) once the
  // call has ended, and resumes the start-up before it returns.
  const QString mac = QCoro::waitFor(MacService::instance().getMacAddress());
  EXPECT_TRUE(MacService::isValidMac(mac));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace ombrix
