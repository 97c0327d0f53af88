// The composition root's start-up sync: device identifier, device call, playlists applied.
#include "main/app_services.h"

#include "channels/channel_names.h"
#include "channels/standard_codec.h"
#include "main/app_main.h"
#include "services/device/mac_service.h"

#include "models/playlist_data.h"
#include "platform/app_dirs.h"
#include "platform/json.h"
#include "providers/app_provider.h"
#include "screens/guide/guide_source.h"
#include "support/demo_server.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "services/catalog/cache_reset_service.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/epg/epg_service.h"
#include "services/epg/xmltv_scanner.h"
#include "services/playlists/playlists_repository.h"
#include "support/loopback_server.h"
#include "ui/engine/ui_engine.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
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
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active",
      "playlist":{"type":"m3u","url":"http://127.0.0.1:9/b.m3u"},"playlists":[
      {"id":"a","name":"First","type":"m3u","url":"http://127.0.0.1:9/a.m3u","sort_order":1},
      {"id":"b","name":"Second","type":"m3u","url":"http://127.0.0.1:9/b.m3u","sort_order":0,"is_default":true}]})"));
  qputenv("OMBRIX_API_BASE", backend.url("/functions/v1").c_str());
  qputenv("OMBRIX_API_KEY", "test-key");
  // A guide write killed in an earlier run left its temporary: the start removes it, though
  // these playlists have no guide to restore.
  QDir().mkpath(platform::AppDirs::noBackup());
  const QString killedWrite = QDir(platform::AppDirs::noBackup()).filePath("epg_v7_0123456789ab.kez.tmp");
  {
    QFile f(killedWrite);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1024, 'x'));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
  }

  ui::UiEngine engine({});
  AppServices services(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&services)));
  QElapsedTimer sweepWait;
  sweepWait.start();
  while (QFile::exists(killedWrite) && sweepWait.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(QFile::exists(killedWrite));
  EXPECT_TRUE(services.answered());
  EXPECT_TRUE(services.macAddress().startsWith("OB:"));
  EXPECT_EQ(services.playlistName(), "Second");
  EXPECT_EQ(backend.lastRequest().header("apikey"), "test-key");

  // The next start within a day reuses the stored result: no device call at start.
  const size_t calls = backend.requestCount("/functions/v1/auth-mac");
  {
    AppServices again(engine, *prefs);
    ASSERT_TRUE(QCoro::waitFor(sync(&again)));
    EXPECT_TRUE(again.answered());
    EXPECT_EQ(again.playlistName(), "Second");
    EXPECT_EQ(backend.requestCount("/functions/v1/auth-mac"), calls);
  }

  // A backend that fails once the stored result is old leaves the restored playlists in place.
  prefs->setInt("tovra_auth_checked_at_ms", 1);
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"error":"down"})", 503));
  AppServices third(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&third)));
  EXPECT_EQ(backend.requestCount("/functions/v1/auth-mac"), calls + 1);
  EXPECT_TRUE(third.answered());  // the stored result stands
  EXPECT_EQ(third.playlistName(), "Second");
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

// Waits (running the loop) until pred holds; false after 60 s.
bool waitFor(const std::function<bool()>& pred) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// An M3U playlist that names its own guide (url-tvg): the guide the guide screen stored under
// that address is found again at the next start, before the provider answers, under the
// address every screen uses.
TEST_F(AppServicesTest, AnM3uPlaylistsOwnGuideIsRestoredAtStartUnderTheAddressTheScreensUse) {
  QCoro::waitFor(EpgService::instance().clearAll());
  // The demo provider's channels and guide, in a playlist file of its own.
  auto demo = std::make_unique<test::DemoServer>();
  LoopbackServer backend;
  backend.on("/list.m3u", CannedReply::text(demo->catalog().m3u()));
  const std::string link = backend.url("/list.m3u");
  backend.on("/functions/v1/auth-mac",
             CannedReply::text(R"({"status":"active","playlist":{"type":"m3u","url":")" + link +
                               R"("},"playlists":[{"id":"m","name":"Own guide","type":"m3u","url":")" + link +
                               R"(","is_default":true}]})"));
  qputenv("OMBRIX_API_BASE", backend.url("/functions/v1").c_str());
  qputenv("OMBRIX_API_KEY", "test-key");
  const QString ownGuide = QString::fromStdString(demo->baseUrl()) + QStringLiteral("/epg.xml.gz");

  ui::UiEngine engine({});
  {
    AppServices first(engine, *prefs);
    ASSERT_TRUE(QCoro::waitFor(sync(&first)));
    ASSERT_EQ(first.playlistName(), "Own guide");
    // The live list and the playlist's guide link, loaded and kept on the device.
    ASSERT_TRUE(waitFor([&] {
      const PlaylistDataPtr data = first.provider().playlistData();
      return data && !data->liveTv.isEmpty();
    })) << CatalogSectionLoader::instance().lastError().value_or(QString()).toStdString();
    ASSERT_TRUE(waitFor([] {
      const platform::OJson kept = QCoro::waitFor(CatalogDatabase::instance().readMetadata());
      return !platform::jsonText(kept, "epgUrl").isEmpty();
    }));
    EXPECT_EQ(first.guideUrl(), ownGuide);
    const std::unique_ptr<LiveGuideSource> guideScreen = LiveGuideSource::forApp(first);
    EXPECT_EQ(guideScreen->deriveEpgUrl(), ownGuide);
    // The guide screen's download, stored under the address it asked for.
    EpgService earlier(EpgServiceOptions{platform::AppDirs::noBackup(), nullptr});
    ASSERT_EQ(QCoro::waitFor(earlier.update(ownGuide, first.provider().playlistData()->liveTv)), EpgUpdateResult::ok);
    ASSERT_TRUE(QFile::exists(EpgService::instance().cacheFilePath(EpgService::providerKey(ownGuide))));
  }

  // The next start: the provider is gone and the backend fails; the stored guide is all there is.
  demo.reset();
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"error":"down"})", 503));
  prefs->setInt("tovra_auth_checked_at_ms", 1);
  ASSERT_FALSE(EpgService::instance().hasData());
  AppServices next(engine, *prefs);
  ASSERT_TRUE(QCoro::waitFor(sync(&next)));
  EXPECT_TRUE(EpgService::instance().hasData());
  EXPECT_EQ(next.guideUrl(), ownGuide);
  QCoro::waitFor(EpgService::instance().clearAll());
}

// The program ends (its loop stops and its engine, with the services and the messenger, goes
// away) while the start-up waits for the host's device id: either the host never answered,
// or it answered and the resume is still queued. Draining afterwards lets every start-up
// frame end without touching the deleted services; nothing is left alive at exit.
TEST_F(AppServicesTest, QuitWhileTheDeviceIdIsPendingFreesTheStartupFrames) {
  const QString hostId = QStringLiteral("{00112233-4455-4677-8899-AABBCCDDEEFF}");
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered, resume queued" : "never answered");
    MacService::instance().forgetForTests();
    // The host's 3 s could pass on a busy machine before the quit: this quit is while it waits.
    MacService::instance().setHostTimeoutForTests(600'000);
    const std::shared_ptr<void> restoreTimeout(nullptr, [](void*) {
      MacService::instance().setHostTimeoutForTests(DeviceIdChannel::kTimeoutMs);
    });
    prefs->remove(QString::fromLatin1(MacService::kPrefKey));
    auto engine = std::make_unique<ui::UiEngine>(QStringList{});
    channels::BinaryReply heldReply;
    bool asked = false;
    engine->messenger().setMessageHandler(
        QString::fromLatin1(channels::kDeviceChannel), [&](const QByteArray& message, channels::BinaryReply reply) {
          const auto call = channels::StandardMethodCodec::decodeMethodCall(message);
          if (call && call->method == QLatin1String("getStableDeviceId")) {
            asked = true;
            heldReply = std::move(reply);
            return;
          }
          reply(channels::StandardMethodCodec::encodeResult(channels::MethodResult::notImplemented()));
        });
    ASSERT_TRUE(engine->createView({640, 400}));
    ASSERT_TRUE(QCoro::waitFor(appMain(*engine))) << engine->errors().join('\n').toStdString();
    while (!asked) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_GT(liveStartupTasks(), 0);

    if (answered) {
      const QVariantMap id{{QStringLiteral("id"), hostId}, {QStringLiteral("source"), QStringLiteral("hardware")}};
      heldReply(channels::StandardMethodCodec::encodeResult(channels::MethodResult::success(id)));
      // Delivers the answer (queued on the messenger) but not the resume it queues in turn.
      QCoreApplication::sendPostedEvents(&engine->messenger(), QEvent::MetaCall);
    }
    heldReply = {};
    engine.reset();
    EXPECT_GT(liveStartupTasks(), 0) << "nothing ran the queued resume yet";

    EXPECT_TRUE(finishStartupWork());
    EXPECT_EQ(liveStartupTasks(), 0);
    const std::optional<QString> stored = prefs->getString(QString::fromLatin1(MacService::kPrefKey));
    if (answered) {
      // The host's answer still makes the identifier of this device.
      EXPECT_EQ(stored, MacService::macFromDeviceId(MacService::platformSeedPrefix() + hostId));
    } else {
      // A host that went away is no reason to make up (and keep) a random identifier.
      EXPECT_FALSE(stored);
    }
  }
}

// The settings' "clear cache" runs the staged reset over the process-wide stores.
TEST_F(AppServicesTest, ClearingTheCatalogueEmptiesTheRealStoresAndSweepsLeftovers) {
  ui::UiEngine engine({});
  AppServices services(engine, *prefs);
  auto& db = CatalogDatabase::instance();
  QCoro::waitFor(db.replaceSection(QStringLiteral("live"),
                                   ChannelList{Channel(ChannelFields{"1", "News", "http://p.example/live/1.ts"})}));
  const QString temp = platform::AppDirs::temporary();
  QDir().mkpath(temp);
  const QString oldRaw = temp + "/tvr_xc_live_raw_1.json.part";
  const QString freshRaw = temp + "/tvr_xc_live_raw_2.json.part";
  for (const QString& path : {oldRaw, freshRaw}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[");
  }
  {
    QFile f(oldRaw);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-601), QFileDevice::FileModificationTime));
  }
  QSignalSpy cleared(&services, &AppServices::catalogCleared);

  const CatalogClearResult result = QCoro::waitFor(services.runCatalogClear());
  EXPECT_TRUE(result.ok()) << result.toString().toStdString();
  EXPECT_TRUE(QCoro::waitFor(db.readSection(QStringLiteral("live"))).isEmpty());
  EXPECT_FALSE(QFile::exists(oldRaw));
  EXPECT_TRUE(QFile::exists(freshRaw));
  EXPECT_TRUE(CatalogClearLatch::instance().cleared()) << "nothing reloads by itself";
  ASSERT_EQ(cleared.size(), 1);
  EXPECT_TRUE(cleared.first().at(0).toBool());
  QCoro::waitFor(CatalogClearLatch::instance().clear());
  QFile::remove(freshRaw);
}

}  // namespace
}  // namespace ombrix
