// The playlist service over a real catalog.db and the demo provider: full M3U loads, the
// fallback to the stored catalogue, cancelled loads, a full disk, the start-up restore (with
// the older catalogue file) and the credentials of an account.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "platform/log.h"
#include "l10n/app_localizations.h"
#include "support/full_disk.h"
#include "support/loopback_server.h"
#include "utils/user_error_map.h"

namespace ombrix::lifecycle_test {
namespace {

using platform::OJson;

TEST(PlaylistServiceCreds, XtreamLoginOfAnAccount) {
  struct Case {
    const char* label;
    std::optional<QString> type, playlistUrl, server, user, pass;
    std::optional<XtreamCredentials> expected;
  };
  const XtreamCredentials own{"http://own.example:8080", "u", "p"};
  const XtreamCredentials fromLink{"http://link.example", "lu", "lp"};
  const std::vector<Case> cases = {
      {"own fields win over a get.php link", QString("xtream"), QString("http://link.example/get.php?username=lu&password=lp"),
       QString(" http://own.example:8080 "), QString("u"), QString("p "), own},
      {"blank password: the player_api.php link", QString("xtream"),
       QString("http://link.example/player_api.php?username=lu&password=lp"), QString("http://own.example:8080"),
       QString("u"), QString("  "), fromLink},
      {"plain M3U link: none", QString("m3u"), QString("http://link.example/list.m3u"), std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"nothing at all: none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    AuthStatus a;
    a.playlistType = c.type;
    a.playlistUrl = c.playlistUrl;
    a.xtreamUrl = c.server;
    a.xtreamUsername = c.user;
    a.xtreamPassword = c.pass;
    EXPECT_EQ(PlaylistService::xtreamCredsFor(a), c.expected) << c.label;
  }
}

class PlaylistServiceTest : public LifecycleFixture {};

TEST_F(PlaylistServiceTest, M3uLoadKeepsTheCatalogueWritesTheDatabaseAndThePreferences) {
  const AuthStatus auth = m3uAccount(demo);
  QSignalSpy revisions(playlists.get(), &PlaylistService::revisionChanged);
  const auto out = runCaptured(playlists->loadFromAuth(auth, {}));
  ASSERT_TRUE(out.value) << out.error;
  EXPECT_GT(out.value->liveCount(), 0);
  ASSERT_TRUE(playlists->cached());
  EXPECT_EQ(playlists->cached()->liveCount(), out.value->liveCount());
  EXPECT_EQ(revisions.count(), 1);
  EXPECT_EQ(rows("live"), out.value->liveCount());
  EXPECT_EQ(rows("movies"), out.value->movieCount());
  EXPECT_FALSE(playlists->lastError());
  // The preferences name the source but never the password.
  const auto config = prefs->getString("playlist_config");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->contains("playlist.m3u"));
  EXPECT_TRUE(prefs->getInt("playlist_cache_time"));
  EXPECT_TRUE(prefs->getString("playlist_meta")->contains("\"liveCount\""));

  // Shrinking drops movies and series (one revision); a second shrink changes nothing.
  playlists->shrinkCachedToLive();
  EXPECT_EQ(playlists->revision(), 2);
  EXPECT_TRUE(playlists->cached()->movies.isEmpty());
  EXPECT_EQ(playlists->cached()->liveCount(), out.value->liveCount());
  playlists->shrinkCachedToLive();
  EXPECT_EQ(playlists->revision(), 2);
}

// The loader frees the loaded catalogue on a worker. That only helps when nothing else still
// holds its lists once the load's caller runs on, which happens before QCoro frees the load's
// finished frames: a list kept there would be freed on the loop afterwards.
QCoro::Task<bool> loadAndCheckSoleOwner(PlaylistService* playlists, AuthStatus auth) {
  auto load = playlists->loadFromAuth(std::move(auth), {});
  PlaylistData loaded = co_await load;
  playlists->shrinkCachedToLive();
  co_return !loaded.movies.isEmpty() && loaded.movies.isDetached();
}

TEST_F(PlaylistServiceTest, LoadedCatalogueIsHeldOnlyByTheCaller) {
  const auto out = runCaptured(loadAndCheckSoleOwner(playlists.get(), m3uAccount(demo)));
  ASSERT_TRUE(out.value) << out.error;
  EXPECT_TRUE(*out.value);
}

TEST_F(PlaylistServiceTest, FailedLoadReportsTheFailureAndKeepsTheStoredCatalogueReadable) {
  ASSERT_TRUE(runCaptured(playlists->loadFromAuth(m3uAccount(demo), {})).value);
  const qint64 storedLive = rows("live");
  const auto out = runCaptured(playlists->loadFromAuth(m3uAccount(demo, "/missing.m3u"), {}));
  EXPECT_FALSE(out.value);
  EXPECT_FALSE(out.error.empty());
  ASSERT_TRUE(playlists->lastError());
  EXPECT_FALSE(playlists->lastError()->startsWith("Exception: "));
  // The older catalogue stays: live and radios in memory, every row in the database.
  ASSERT_TRUE(playlists->cached());
  EXPECT_EQ(playlists->cached()->liveCount(), storedLive);
  EXPECT_TRUE(playlists->cached()->movies.isEmpty());
  EXPECT_EQ(rows("live"), storedLive);
}

TEST_F(PlaylistServiceTest, CancelledLoadKeepsNothing) {
  // Finished before the cancel was seen, or stopped by it: either way nothing is kept.
  const auto out = runCaptured(playlists->loadFromAuth(m3uAccount(demo), [] { return true; }));
  EXPECT_TRUE(out.value || out.error == "cancelled") << out.error;
  EXPECT_FALSE(playlists->cached());
  EXPECT_EQ(rows("live"), 0);

  const auto failed = runCaptured(playlists->loadFromAuth(m3uAccount(demo, "/missing.m3u"), [] { return true; }));
  EXPECT_FALSE(failed.value);
  EXPECT_FALSE(playlists->cached());
  EXPECT_EQ(playlists->revision(), 0);
}

// A refresh from a source that had content and now sends a bare "#EXTM3U" fails; the
// catalogue stays in memory and in catalog.db.
TEST_F(PlaylistServiceTest, AnEmptyReplyFromASourceWithContentFailsAndKeepsTheCatalogue) {
  test::LoopbackServer source;
  std::string full = "#EXTM3U\n";
  for (int i = 0; i < 5; ++i) full += "#EXTINF:-1,Channel " + std::to_string(i) + "\nhttp://127.0.0.1:9/live/" + std::to_string(i) + ".ts\n";
  source.on("/list.m3u", test::CannedReply::text(full));
  AuthStatus auth;
  auth.status = AuthStatus::kAnswered;
  auth.playlistType = QStringLiteral("m3u");
  auth.playlistUrl = source.qurl("/list.m3u");
  ASSERT_TRUE(runCaptured(playlists->loadFromAuth(auth, {})).value);
  ASSERT_EQ(rows("live"), 5);

  for (const char* reply : {"#EXTM3U\n", "#EXTM3U\n#EXTINF:-1,No link\n"}) {
    SCOPED_TRACE(reply);
    source.on("/list.m3u", test::CannedReply::text(reply));
    const auto out = runCaptured(playlists->loadFromAuth(auth, {}));
    EXPECT_FALSE(out.value);
    EXPECT_EQ(QString::fromStdString(out.error), PlaylistService::kEmptyReplyText);
    ASSERT_TRUE(playlists->cached());
    EXPECT_EQ(playlists->cached()->liveCount(), 5);
    EXPECT_EQ(rows("live"), 5);
  }
}

// A job cancelled during a stalled download ends at once instead of at the transfer's own
// time-outs (the switch's limit and a cache reset rely on it).
TEST_F(PlaylistServiceTest, ACancelStopsTheDownloadItself) {
  test::LoopbackServer source;
  test::CannedReply stall = test::CannedReply::text("#EXTM3U\n" + std::string(8192, '#'));
  stall.stall = true;
  stall.stallAfterBytes = 100;
  source.on("/list.m3u", stall);
  AuthStatus auth;
  auth.status = AuthStatus::kAnswered;
  auth.playlistType = QStringLiteral("m3u");
  auth.playlistUrl = source.qurl("/list.m3u");
  const auto out = runCaptured(playlists->loadFromAuth(auth, [&] { return source.requestCount("/list.m3u") > 0; }));
  EXPECT_FALSE(out.value);
  EXPECT_EQ(out.error, "cancelled");
  EXPECT_EQ(source.requestCount("/list.m3u"), 1u);  // no other profile, no backend
  EXPECT_FALSE(playlists->cached());
  source.releaseStalls();
}

TEST_F(PlaylistServiceTest, UnsavableCatalogueFailsAndStaysInMemory) {
  // A database directory that cannot hold a file.
  QFile blocker(dir.path() + "/ro");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  CatalogDatabase broken(dir.path() + "/ro");
  PlaylistService::Deps deps;
  deps.database = &broken;
  deps.prefs = [this]() -> platform::Preferences& { return *prefs; };
  deps.invalidateCaches = [] { return noCaches(); };
  deps.documentsDir = dir.path();
  PlaylistService service(std::move(deps));
  const auto out = runCaptured(service.loadFromAuth(m3uAccount(demo), {}));
  EXPECT_FALSE(out.value);
  EXPECT_EQ(QString::fromStdString(out.error), PlaylistService::kSaveFailedText);
  ASSERT_TRUE(service.cached());
  EXPECT_GT(service.cached()->movieCount(), 0);
  EXPECT_FALSE(prefs->getInt("playlist_cache_time"));

  // A job cancelled while the first write failed (a cache reset clearing catalog.db) makes no
  // second attempt.
  static std::vector<QString> saveLog;
  saveLog.clear();
  platform::setLogSink([](platform::LogLevel, const QString& line) {
    if (line.contains("catalog DB write failed")) saveLog.push_back(line);
  });
  const auto cancelled = runCaptured(service.loadFromAuth(m3uAccount(demo), [&] { return !saveLog.empty(); }));
  platform::setLogSink(nullptr);
  EXPECT_FALSE(cancelled.value);
  ASSERT_EQ(saveLog.size(), 1u);
  EXPECT_TRUE(saveLog[0].contains("(attempt 1)"));
}

// A catalog.db on a full volume: the load names the full storage, keeps the catalogue in
// memory, and saves once there is room again.
TEST_F(PlaylistServiceTest, AFullDiskNamesTheFullStorage) {
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small volume";
  CatalogDatabase small(disk.path());
  ASSERT_TRUE(QCoro::waitFor(small.isEmpty()));  // made while there was room
  ASSERT_TRUE(disk.fill());
  PlaylistService::Deps deps;
  deps.database = &small;
  deps.prefs = [this]() -> platform::Preferences& { return *prefs; };
  deps.invalidateCaches = [] { return noCaches(); };
  deps.documentsDir = dir.path();
  PlaylistService service(std::move(deps));
  const auto out = runCaptured(service.loadFromAuth(m3uAccount(demo), {}));
  EXPECT_FALSE(out.value);
  const QString error = QString::fromStdString(out.error);
  EXPECT_EQ(error, PlaylistService::kStorageFullText);
  EXPECT_EQ(user_error_map::userMessage(AppLocalizations::forLanguageCode(QStringLiteral("en")), error),
            QStringLiteral("The device’s storage is full, so the channel list could not be saved. Free some space and try again."));
  ASSERT_TRUE(service.cached());
  EXPECT_GT(service.cached()->movieCount(), 0);

  disk.unfill();
  EXPECT_TRUE(runCaptured(service.loadFromAuth(m3uAccount(demo), {})).value);
  EXPECT_GT(QCoro::waitFor(small.sectionCount(QStringLiteral("movies"))), 0);
}

TEST_F(PlaylistServiceTest, RestoreReadsLiveAndRadiosOrNothing) {
  const AuthStatus auth = m3uAccount(demo);
  // Empty database, no older file: none, the account untouched.
  EXPECT_FALSE(QCoro::waitFor(playlists->restoreLiveFromDb(auth)));
  EXPECT_FALSE(playlists->account());

  ASSERT_TRUE(runCaptured(playlists->loadFromAuth(auth, {})).value);
  PlaylistService::Deps deps;
  deps.database = &db;
  deps.prefs = [this]() -> platform::Preferences& { return *prefs; };
  deps.documentsDir = dir.path();
  PlaylistService fresh(std::move(deps));
  const PlaylistDataPtr restored = QCoro::waitFor(fresh.restoreLiveFromDb(auth));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->liveCount(), rows("live"));
  EXPECT_TRUE(restored->movies.isEmpty());
  EXPECT_EQ(restored->name, "Playlist");
  EXPECT_TRUE(fresh.account());
  EXPECT_EQ(fresh.revision(), 1);
}

TEST_F(PlaylistServiceTest, OlderCatalogueFileMovesIntoTheDatabase) {
  QFile file(QDir(dir.path()).filePath("playlist_cache.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"liveTv":[{"id":"1","name":"News One","streamUrl":"http://x/1","groupTitle":"News"}],
                "movies":[{"id":"m2","name":"Zeta","streamUrl":"http://x/m2","type":"movie"},
                          {"id":"m1","name":"Alpha","streamUrl":"http://x/m1","type":"movie"}]})");
  file.close();
  const PlaylistDataPtr restored = QCoro::waitFor(playlists->restoreLiveFromDb(m3uAccount(demo)));
  ASSERT_TRUE(restored);
  ASSERT_EQ(restored->liveCount(), 1);
  EXPECT_EQ(restored->liveTv[0].type(), "live");  // absent type
  EXPECT_EQ(restored->liveTv[0].groupTitle(), "News");
  EXPECT_TRUE(restored->metadata.is_object());
  EXPECT_TRUE(restored->metadata.empty());
  ASSERT_EQ(restored->movieCount(), 2);
  EXPECT_EQ(restored->movies[0].name(), "Alpha");
  ASSERT_TRUE(playlists->legacyMigration());
  ASSERT_TRUE(spinUntil([&] { return playlists->legacyMigration()->isSet(); }));
  EXPECT_EQ(rows("live"), 1);
  EXPECT_FALSE(file.exists());
}

TEST_F(PlaylistServiceTest, AdoptingLiveKeepsRadiosAndResetClears) {
  playlists->adoptLiveSection(ChannelList{Channel(ChannelFields{"1", "One", "http://x/1"})}, OJson{{"source", "xtream"}});
  ASSERT_TRUE(playlists->cached());
  EXPECT_EQ(playlists->cached()->liveCount(), 1);
  EXPECT_EQ(playlists->cached()->metadata.value("source", ""), "xtream");
  playlists->resetForCatalogClear();
  EXPECT_FALSE(playlists->cached());
  EXPECT_EQ(playlists->revision(), 2);
  prefs->setString("playlist_cache", "old");
  prefs->setString("playlist_meta", "{}");
  QCoro::waitFor(playlists->removeCatalogCachePrefs());
  EXPECT_FALSE(prefs->contains("playlist_cache"));
  EXPECT_FALSE(prefs->contains("playlist_meta"));
}

}  // namespace
}  // namespace ombrix::lifecycle_test
