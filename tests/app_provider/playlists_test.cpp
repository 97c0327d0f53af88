// The application state's playlists and catalogue: switching A → B → A against the demo
// provider (the parked catalogue comes back instead of a download), purge of a deleted
// playlist's history, the reset after the last delete, the language table, the account
// credentials and the live bootstrap rule.
#include <QDir>
#include <QFileInfo>

#include "app_provider/provider_support.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_stash.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/favorites_state.h"
#include "support/demo_server.h"
#include "support/full_disk.h"
#include "ui/engine/lifecycle.h"
#include "utils/user_error_map.h"

namespace ombrix::provider_test {
namespace {

using test::CannedReply;
using test::LoopbackServer;

Channel playlistsLiveItem(const char* id) {
  const std::string url = std::string("http://127.0.0.1:9/live/u/p/") + id + ".ts";
  ChannelUtf8 f;
  f.id = id;
  f.name = "Channel";
  f.streamUrl = url;
  f.type = "live";
  return Channel::fromUtf8(f);
}

// The stream address of the first live channel shown ("" with none).
QString firstLiveUrl(AppProvider& provider) {
  // The pointer is copied once, so both checks and first() look at the same catalogue. An empty
  // result makes contains("/old/") plainly false, which lets the waits below poll this function
  // while no catalogue is loaded.
  const PlaylistDataPtr data = provider.playlistData();
  return data && !data->liveTv.isEmpty() ? data->liveTv.first().streamUrl() : QString();
}

class ProviderPlaylists : public ProviderFixture {};

TEST_F(ProviderPlaylists, SwitchesToAnotherPlaylistAndBackWithTheParkedCatalogue) {
  test::DemoServer demo;
  // The backend address is set before the provider exists, so that its first device call already
  // goes to the test server. The other tests in this file that use a server keep the same order.
  useBackend(demo.apiBase());
  AppProvider provider;
  ReasonLog log(provider);
  run(provider.init());
  run(provider.startupSync());
  auto& loader = CatalogSectionLoader::instance();
  auto& repo = PlaylistsRepository::instance();
  ASSERT_EQ(repo.activeId(), QString("demo-xtream"));
  // The live section can still be loading when startupSync has finished. The counts taken below
  // are compared after the return trip, so they must not move any more.
  ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && loader.liveCount() > 0; }));
  // Movies too, so that their return proves the parked copy came back.
  run(loader.ensureSectionLoaded(CatalogSection::movies));
  ASSERT_TRUE(loader.statusOf(CatalogSection::movies).hasData);
  // Live count and storage scope of the first playlist. Both must differ or be gone while the
  // second playlist is active, or come back exactly, so they are read before the first switch.
  const qint64 xtreamLive = loader.liveCount();
  const QString xtreamScope = StorageService::instance().scope();

  std::vector<QString> phases;
  QObject::connect(&provider, &AppProvider::changed, &provider, [&] {
    if (provider.switchProgress()) phases.push_back(provider.switchProgressText());
  });
  // The clear's end is told once: the old catalogue is gone from memory and the new one not
  // loaded yet (the screens let go of what they showed of it then).
  std::vector<size_t> clearedAfter;
  // Starts true and is and-ed on each signal, so a single bad emission turns it false for good. It
  // would also stay true with no signal at all, which is why the number of signals is asserted
  // first.
  bool emptyWhenCleared = true;
  QObject::connect(&provider, &AppProvider::catalogueCleared, &provider, [&] {
    // The size of the log at the signal is the index the next reason will get. If catalog_cleared
    // is entry 4, the size is 5: 5 > 4 shows the clear was already logged, and playlist_loaded may
    // sit at 5 at the earliest.
    clearedAfter.push_back(log.reasons.size());
    emptyWhenCleared = emptyWhenCleared && !provider.playlistData() && !PlaylistService::instance().cached();
  });
  EXPECT_EQ(get(provider.switchPlaylist("demo-m3u")), PlaylistSwitchResult::ok);
  ASSERT_EQ(clearedAfter.size(), 1u);
  EXPECT_TRUE(emptyWhenCleared);
  EXPECT_GT(int(clearedAfter[0]), log.indexOf("catalog_cleared"));
  EXPECT_LE(int(clearedAfter[0]), log.indexOf("playlist_loaded"));
  EXPECT_EQ(repo.activeId(), QString("demo-m3u"));
  ASSERT_TRUE(provider.auth());
  EXPECT_FALSE(provider.auth()->isXtream());
  // Watch history and the other stored lists are kept by scope. If it stayed the same after the
  // switch, the second playlist would show and change the first one's lists.
  EXPECT_NE(StorageService::instance().scope(), xtreamScope);
  EXPECT_TRUE(loader.statusOf(CatalogSection::live).hasData);
  EXPECT_TRUE(provider.playlistData());
  EXPECT_TRUE(log.has("playlist_switched"));
  // The identity moves before the content: whoever hears playlist_loaded can rely on the active id
  // and the account already being the new ones.
  EXPECT_LT(log.indexOf("playlist_switched"), log.indexOf("playlist_loaded"));
  ASSERT_TRUE(repo.notice());
  EXPECT_EQ(repo.notice()->kind, PlaylistNoticeKind::switched);
  EXPECT_EQ(repo.notice()->name, QString("Demo M3U"));
  EXPECT_FALSE(provider.switchProgress());  // none after a successful load
  EXPECT_FALSE(phases.empty());
  // The first playlist's catalogue waits here on disk while the second is on screen. The switch
  // back below depends on this file.
  EXPECT_TRUE(QFileInfo::exists(platform::AppDirs::noBackup() + "/stash/slot/catalog.db"));
  // The stored result is the switched playlist's, without a renewed check stamp.
  const auto stored = platform::parseJson(prefs->getString(AppProvider::kPersistedAuthKey).value_or(QString()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(AuthStatus::fromCacheJson(*stored)->playlistType, QString("m3u"));
  // The result is not asserted. The wait only lets sections still loading for the second playlist
  // settle before the next switch starts.
  waitFor([&] { return !loader.runningSection(); });

  EXPECT_EQ(get(provider.switchPlaylist("demo-xtream")), PlaylistSwitchResult::ok);
  // The same count could also come from a new download, so it proves little alone. Movies are
  // loaded on request in this test, and nothing requests them after the switch back, so their data
  // must be the parked copy.
  EXPECT_EQ(loader.liveCount(), xtreamLive);
  EXPECT_TRUE(loader.statusOf(CatalogSection::movies).hasData);  // restored, never loaded again
  EXPECT_EQ(StorageService::instance().scope(), xtreamScope);
  EXPECT_TRUE(provider.auth()->isXtream());
  // The one slot has changed hands: its old content went back on screen and the catalogue just
  // left took its place, so the marker names the second playlist of the list.
  EXPECT_EQ(CatalogStash::readMarker(platform::AppDirs::noBackup() + "/stash/slot")->owner, repo.snapshot()->playlists[1].identityKey());
  waitFor([&] { return !loader.runningSection(); });
  EXPECT_EQ(get(provider.switchPlaylist("demo-xtream")), PlaylistSwitchResult::already);
  EXPECT_EQ(get(provider.switchPlaylist("missing")), PlaylistSwitchResult::notFound);
}

TEST_F(ProviderPlaylists, PurgeRemovesTheScopeAndTheLastDeleteResetsEverything) {
  LoopbackServer backend;
  // Two playlists, with p1 both the default and the address of the top-level playlist, so p1
  // becomes active. The addresses point at a loopback port where the test serves nothing: what
  // follows rests on the list and the scopes, not on a loaded catalogue.
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active",
      "playlist":{"type":"m3u","url":"http://127.0.0.1:9/one.m3u"},"playlists":[
      {"id":"p1","name":"One","type":"m3u","url":"http://127.0.0.1:9/one.m3u","is_default":true},
      {"id":"p2","name":"Two","type":"m3u","url":"http://127.0.0.1:9/two.m3u"}]})"));
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  auto& repo = PlaylistsRepository::instance();
  auto& storage = StorageService::instance();
  ASSERT_EQ(repo.activeId(), QString("p1"));

  // A playlist with a scope of its own: its lists go.
  const QString scope = repo.scopeSuffixFor(QString("p2"));
  // An empty suffix would mean that p2 uses the unscoped lists. The purge would then take the path
  // tested further down, and this half would prove nothing.
  ASSERT_FALSE(scope.isEmpty());
  // The scope is set by hand, because p1 is the active playlist. The entry must land in p2's own
  // lists without a switch.
  storage.setScope(scope);
  run(storage.addRecentlyWatched(playlistsLiveItem("7")));
  ASSERT_EQ(storage.getRecentlyWatchedLive().size(), 1);
  run(provider.purgePlaylistScope("p2"));
  EXPECT_TRUE(storage.getRecentlyWatchedLive().isEmpty());
  // The owner of the unscoped lists has three states: not set, a playlist's id, and set but empty,
  // which means that nobody owns them. Purging a playlist with a scope of its own must not lead to
  // the third.
  EXPECT_FALSE(repo.legacyScopeOwner() && repo.legacyScopeOwner()->isEmpty());

  // The playlist that owns the unscoped lists: after its purge no playlist owns them.
  storage.setScope(QString());
  // The owner is written straight to the preferences, and the repository takes it up only through
  // restore. Without that call it would go on with the owner it read before, and p1 might have a
  // suffix.
  prefs->setString(playlists_keys::kLegacyScopeOwner, "p1");
  repo.restore(prefs);
  ASSERT_TRUE(repo.scopeSuffixFor(QString("p1")).isEmpty());
  run(provider.purgePlaylistScope("p1"));
  // The value must be present and empty. An absent value would say that ownership was never
  // settled, which is a different state from having no owner.
  ASSERT_TRUE(repo.legacyScopeOwner());
  EXPECT_TRUE(repo.legacyScopeOwner()->isEmpty());

  // After the last playlist went: no catalogue, no active playlist, a fresh device call.
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active","playlists":[]})"));
  ReasonLog log(provider);
  // The count is taken just before the reset, so the check for one more call holds however many
  // the start-up made. The empty list is already being served by then, since the reset's own
  // device call would otherwise bring the two playlists back.
  const size_t calls = backend.requestCount("/functions/v1/auth-mac");
  run(provider.afterLastPlaylistDeleted());
  EXPECT_TRUE(log.has("catalog_cleared"));
  EXPECT_FALSE(provider.playlistData());
  EXPECT_EQ(provider.liveState(), 0);
  EXPECT_EQ(repo.catalogOwner(), std::nullopt);
  EXPECT_TRUE(storage.scope().isEmpty());
  EXPECT_EQ(backend.requestCount("/functions/v1/auth-mac"), calls + 1);
  // The device itself is active, but the reply names no playlist, so the link state says there is
  // no usable provider.
  EXPECT_EQ(provider.providerState(), AppProvider::ProviderLinkState::invalid);
}

// The user's reload refreshes the live section in place; a resume without a catalogue runs
// the start-up sync again.
TEST_F(ProviderPlaylists, ReloadAndResume) {
  test::DemoServer demo;
  useBackend(demo.apiBase());
  AppProvider provider;
  run(provider.init());
  // Only init has run, not startupSync, so the provider has no catalogue when the resume arrives.
  // That is the condition under which a resume starts the sync.
  ReasonLog log(provider);
  provider.didChangeAppLifecycleState(ui::AppLifecycleState::Resumed);
  // Checked right after the event, with no wait between: the running flag has to be set before the
  // handler returns, or a second resume could start a second sync.
  EXPECT_TRUE(provider.startupSyncRunning());  // no catalogue yet: the sync starts
  ASSERT_TRUE(waitFor([&] { return !provider.startupSyncRunning(); }));
  auto& loader = CatalogSectionLoader::instance();
  // The end of the sync is not enough, because a section can go on loading after it. The next
  // resume must find a complete catalogue, or it would test the case above again.
  ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && provider.liveState() == 2 && provider.playlistData(); }));
  // With a catalogue shown and a fresh device call, a resume changes nothing.
  provider.didChangeAppLifecycleState(ui::AppLifecycleState::Resumed);
  EXPECT_FALSE(provider.startupSyncRunning());
  EXPECT_FALSE(provider.refreshScheduler().isArmed());

  // The start-up left the same reasons in the log. They are dropped so that the positions compared
  // below belong to the reload.
  log.reasons.clear();
  EXPECT_TRUE(get(provider.tryLoadPlaylist()));
  EXPECT_LT(log.indexOf("loading"), log.indexOf("sync_done"));
  EXPECT_FALSE(provider.playlistLoading());
  EXPECT_FALSE(provider.errorMessage());
  EXPECT_GT(provider.liveCount(), 0);
}

// A device call that reports the active playlist's address changed, or the playlist gone,
// reloads the live list from the new source instead of keeping the old one.
TEST_F(ProviderPlaylists, DeviceCallWithTheActivePlaylistEditedOrDeletedReloadsTheCatalogue) {
  // One row per way the active playlist can change under the device. Each has the second reply's
  // list and the id that must be active afterwards.
  struct Case {
    const char* name;
    const char* secondList;  // the playlists of the second device call; %1 = the new link
    const char* activeAfter;
  };
  // In the first row p1 stays and gets a new link. In the second p1 is missing from the list and
  // p2 is its only entry and default, so the active id has to move from p1 to p2.
  const Case cases[] = {
      {"edited", R"([{"id":"p1","name":"One","type":"m3u","url":"%1","is_default":true}])", "p1"},
      {"deleted", R"([{"id":"p2","name":"Two","type":"m3u","url":"%1","is_default":true}])", "p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp and TearDown are called once per row, inside the pair the test framework runs around
    // the whole body, so that a row does not build on what the one before it stored. The fixture
    // must therefore bear repeated calls.
    SetUp();
    LoopbackServer server;
    server.on("/old.m3u", CannedReply::text("#EXTM3U\n#EXTINF:-1,Old\nhttp://127.0.0.1:9/old/1.ts\n"));
    server.on("/new.m3u", CannedReply::text("#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/new/1.ts\n"));
    const auto deviceReply = [&](const QString& link, const QString& list) {
      // The inner arg puts the link into the list first. The outer call then fills both places in
      // one pass, so a percent sign followed by a digit in the inserted text is not taken for
      // another place to fill.
      return CannedReply::text(QStringLiteral(R"({"status":"active","playlist":{"type":"m3u","url":"%1"},"playlists":%2})")
                                   .arg(link, list.arg(link))
                                   .toStdString());
    };
    const QString oldLink = server.qurl("/old.m3u");
    const QString newLink = server.qurl("/new.m3u");
    server.on("/functions/v1/auth-mac",
              deviceReply(oldLink, R"([{"id":"p1","name":"One","type":"m3u","url":"%1","is_default":true}])"));
    useBackend(server.url("/functions/v1"), "test-key");
    AppProvider provider;
    run(provider.init());
    run(provider.startupSync());
    auto& loader = CatalogSectionLoader::instance();
    auto& repo = PlaylistsRepository::instance();
    const auto liveUrl = [&] { return firstLiveUrl(provider); };
    ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && liveUrl().contains("/old/"); }));

    server.on("/functions/v1/auth-mac", deviceReply(newLink, c.secondList));
    // The call is made by hand with the second reply in place. Getting the reply does not mean the
    // catalogue has been reloaded: that goes on afterwards, so the next step waits for the switch
    // to end and the new address to show.
    const AuthStatus reply = get(provider.authMacOnce(provider.macAddressText()));
    ASSERT_FALSE(reply.isUnknown());
    ASSERT_TRUE(waitFor([&] { return !provider.playlistSwitching() && liveUrl().contains("/new/"); }));
    EXPECT_EQ(repo.activeId(), QString(c.activeAfter));
    // In the edited row the id is p1 before and after, so the id alone cannot tell whether
    // anything was reloaded. The owner key and the cleared stale mark show that the catalogue on
    // screen belongs to the source now in use.
    EXPECT_EQ(repo.catalogOwner(), repo.active()->identityKey());
    EXPECT_FALSE(repo.catalogStale());
    ASSERT_TRUE(provider.auth());
    EXPECT_EQ(provider.auth()->playlistUrl, newLink);
    waitFor([&] { return !loader.runningSection(); });
    TearDown();
  }
}

// The backend moves the active playlist to a source that passes the 2 KiB probe and then
// fails: the catalogue the user had comes back (still marked as the old source's, so a later
// reload tries again), the failure is reported, and no reply ends with an empty catalogue.
TEST_F(ProviderPlaylists, AChangedAddressThatFailsToLoadKeepsTheCatalogue) {
  const std::string probeHead = "#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/new/1.ts\n";
  struct Case {
    const char* name;
    // A function and not a ready reply, so that each request gets one built for it.
    std::function<CannedReply()> load;  // every request but the probe's
    const char* reason = nullptr;       // the failure the user is told, when it is known
  };
  const Case cases[] = {
      {"503", [] { return CannedReply::text("busy", 503); }},
      {"html", [] { return CannedReply::text("<html><body>Sorry</body></html>"); }},
      {"cut mid-body", [probeHead] {
         CannedReply r = CannedReply::text(probeHead + std::string(4096, '#'));
         r.drop = true;
         // The list head is 8 + 15 + 28 = 51 bytes, so a cut at 100 comes after one whole channel
         // entry. A channel has arrived and could be parsed, yet the load must count as failed,
         // since the body ended early.
         r.dropAfterBytes = 100;
         return r;
       }},
      {"bare #EXTM3U", [] { return CannedReply::text("#EXTM3U\n"); }, "Playlist returned 0 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LoopbackServer server;
    server.on("/old.m3u", CannedReply::text("#EXTM3U\n#EXTINF:-1,Old\nhttp://127.0.0.1:9/old/1.ts\n"));
    server.on("/new.m3u", [&](const test::CapturedRequest& r) {
      // The Range header tells the probe from the download. The probe gets a good head and so lets
      // the switch begin; only the full request fails, at a point where the old catalogue has
      // already been moved aside.
      return r.hasHeader("Range") ? CannedReply::text(probeHead) : c.load();
    });
    // The backend's own way of fetching a list fails too. If it answered, a load could succeed by
    // that route and the failure under test would not occur.
    server.on("/functions/v1/fetch-m3u", CannedReply::text("no", 502));
    const auto deviceReply = [&](const QString& link) {
      return CannedReply::text(QStringLiteral(R"({"status":"active","playlist":{"type":"m3u","url":"%1"},)"
                                              R"("playlists":[{"id":"p1","name":"One","type":"m3u","url":"%1","is_default":true}]})")
                                   .arg(link)
                                   .toStdString());
    };
    server.on("/functions/v1/auth-mac", deviceReply(server.qurl("/old.m3u")));
    useBackend(server.url("/functions/v1"), "test-key");
    AppProvider provider;
    run(provider.init());
    run(provider.startupSync());
    auto& loader = CatalogSectionLoader::instance();
    auto& repo = PlaylistsRepository::instance();
    const auto liveUrl = [&] { return firstLiveUrl(provider); };
    ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && liveUrl().contains("/old/"); }));
    // Read before the address changes. After the failure the catalogue must still carry this key
    // and not the new source's.
    const QString oldOwner = repo.catalogOwner().value_or(QString());
    bool emptied = false;
    QObject::connect(&provider, &AppProvider::changed, &provider, [&] {
      // Checked on every change signal, because such a state may last only a moment and be gone
      // before the final checks. Once set, the flag stays set.
      if (provider.playlistSwitching() && !provider.playlistData() && !provider.isLoading() && !provider.errorMessage()) {
        emptied = true;  // what home would show as "No content loaded yet"
      }
    });

    server.on("/functions/v1/auth-mac", deviceReply(server.qurl("/new.m3u")));
    const AuthStatus reply = get(provider.authMacOnce(provider.macAddressText()));
    ASSERT_FALSE(reply.isUnknown());
    // The failure is set some time after the device reply, when the load has ended and the old
    // catalogue is back. The checks below are valid only from then on.
    ASSERT_TRUE(waitFor([&] { return provider.switchProgress() && provider.switchProgress()->failure; }));
    EXPECT_TRUE(provider.switchProgress()->kept);
    EXPECT_TRUE(liveUrl().contains("/old/"));
    EXPECT_GT(loader.liveCount(), 0);
    EXPECT_TRUE(loader.statusOf(CatalogSection::live).hasData);
    // The two go together. The owner still names the old source, and the stale mark says that this
    // is no longer the active one, so a later reload goes to the new address instead of taking the
    // catalogue as current.
    EXPECT_EQ(repo.catalogOwner(), oldOwner);
    EXPECT_TRUE(repo.catalogStale());
    EXPECT_TRUE(provider.errorMessage());
    EXPECT_FALSE(emptied);
    ASSERT_TRUE(repo.notice());
    EXPECT_EQ(repo.notice()->kind, PlaylistNoticeKind::changed);
    // The reason stays readable after the notice has gone.
    ASSERT_TRUE(provider.loadFailure());
    EXPECT_EQ(provider.loadFailure(), provider.errorMessage());
    // Only the list without channels has a fixed reason. For the other rows it is enough that some
    // reason is given. The text is compared after mapping, because the user gets it in the
    // provider's language and not as the raw English string.
    if (c.reason) {
      EXPECT_EQ(*provider.loadFailure(), user_error_map::userMessage(provider.strings(), QString(c.reason)));
    }

    // The source mends: a retry switches again and the new catalogue replaces the old one.
    server.on("/new.m3u", CannedReply::text(probeHead));
    EXPECT_EQ(get(provider.retryPlaylistLoad()), PlaylistSwitchResult::ok);
    EXPECT_FALSE(provider.loadFailure());
    EXPECT_TRUE(liveUrl().contains("/new/"));
    EXPECT_EQ(repo.catalogOwner(), repo.active()->identityKey());
    EXPECT_FALSE(repo.catalogStale());
    waitFor([&] { return !loader.runningSection(); });
    TearDown();
  }
}

// A switch that leaves no catalogue shows its progress and then its failure on home, never
// the empty-catalogue hint.
TEST_F(ProviderPlaylists, ASwitchWithoutACatalogueToKeepShowsProgressAndTheFailure) {
  LoopbackServer server;
  const std::string head = "#EXTM3U\n#EXTINF:-1,Two\nhttp://127.0.0.1:9/two/1.ts\n";
  server.on("/one.m3u", CannedReply::text("#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:9/one/1.ts\n"));
  // The second playlist passes the probe and then fails, so the switch gets under way and the
  // first catalogue is off the screen when the error comes.
  server.on("/two.m3u", [head](const test::CapturedRequest& r) {
    return r.hasHeader("Range") ? CannedReply::text(head) : CannedReply::text("busy", 503);
  });
  server.on("/functions/v1/fetch-m3u", CannedReply::text("no", 502));
  server.on("/functions/v1/auth-mac",
            CannedReply::text(QStringLiteral(R"({"status":"active","playlist":{"type":"m3u","url":"%1"},"playlists":[)"
                                             R"({"id":"p1","name":"One","type":"m3u","url":"%1","is_default":true},)"
                                             R"({"id":"p2","name":"Two","type":"m3u","url":"%2"}]})")
                                  .arg(server.qurl("/one.m3u"), server.qurl("/two.m3u"))
                                  .toStdString()));
  useBackend(server.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && provider.playlistData(); }));
  bool loadingShown = false;
  bool hintShown = false;
  QObject::connect(&provider, &AppProvider::changed, &provider, [&] {
    // Only moments within the switch and without a catalogue count. Before and after it, or with
    // channels on screen, home has no need of progress text or a hint.
    if (!provider.playlistSwitching() || provider.playlistData()) return;
    if (provider.isLoading() && !provider.loadingStatus().isEmpty()) loadingShown = true;
    // No catalogue, no loading and no error is the state in which home falls back to its empty
    // hint. A single such signal is enough to fail the test, however short the state.
    if (!provider.isLoading() && !provider.errorMessage()) hintShown = true;
  });
  EXPECT_EQ(get(provider.switchPlaylist("p2")), PlaylistSwitchResult::loadFailed);
  EXPECT_TRUE(loadingShown);
  EXPECT_FALSE(hintShown);
  EXPECT_FALSE(provider.isLoading());
  EXPECT_TRUE(provider.errorMessage());
  ASSERT_TRUE(provider.switchProgress());
  // Unlike a failed reload of an edited playlist, a failed switch to another playlist does not put
  // the old catalogue back: it belongs to p1, and p2 is the one the user chose.
  EXPECT_FALSE(provider.switchProgress()->kept);
  waitFor([&] { return !loader.runningSection(); });
}

// The active provider line is the account in use: a device call that names the playlist but
// sends no list of playlists still gives favourites and sync their line.
TEST_F(ProviderPlaylists, TheActiveLineComesFromTheDeviceResultWithoutAPlaylistsList) {
  LoopbackServer backend;
  backend.on("/functions/v1/auth-mac", CannedReply::text(R"({"status":"active",
      "playlist":{"type":"xtream","xtream":{"url":"http://127.0.0.1:9","username":"ann","password":"pw"}}})"));
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  ASSERT_TRUE(provider.auth() && provider.auth()->isXtream());
  // A precondition for the check below: with no active playlist in the repository, the line can
  // come only from the device result.
  ASSERT_FALSE(PlaylistsRepository::instance().active());
  const std::optional<SyncLine> active = provider.favorites()->activeLine();
  ASSERT_TRUE(active);
  EXPECT_EQ(provider.favorites()->lines().size(), 1);
  // The expected line is built from the same address and account as the reply, so the comparison
  // covers all three parts and not just that a line exists.
  EXPECT_EQ(*active, *SyncLine::tryCreate("http://127.0.0.1:9", QString("ann"), QString("pw")));
  waitFor([] { return !CatalogSectionLoader::instance().runningSection(); });
}

TEST(ProviderLocale, SavedAndSystemLanguagesTable) {
  struct Case {
    const char* saved;  // nullptr: nothing stored
    const char* system;
    const char* expected;
  };
  // A saved code wins over the system's: "no" gives nb on an English system. A saved code that is
  // not supported falls through to the system, so xx with fi_FI gives fi. With neither supported,
  // as for xx with ja_JP, the result is en.
  const Case cases[] = {
      {"no", "en_US", "nb"},  {"de", "fr_FR", "de"},  {"xx", "fi_FI", "fi"}, {"xx", "ja_JP", "en"},
      {nullptr, "nb_NO", "nb"}, {nullptr, "no_NO", "nb"}, {nullptr, "ar_EG", "ar"}, {"", "sv_SE", "sv"},
  };
  auto& prefs = sharedPrefs();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saved ? c.saved : "(none)") + " / " + c.system);
    // These tests have no fixture of their own to reset the shared preferences. Without the clear,
    // a row with nothing stored would read the language saved by the row before it.
    prefs.clear();
    if (c.saved) prefs.setString(AppLocalizations::kLocalePreferenceKey, QString::fromLatin1(c.saved));
    // The lambda holds its own copy of the name, so the hook does not depend on the loop variable.
    // It is static and applies to every provider, so it has to be reset after the loop or later
    // tests would run with the last row's language.
    AppProvider::systemLocaleName = [system = QString::fromLatin1(c.system)] { return system; };
    AppProvider provider;
    provider.loadSavedLocale();
    EXPECT_EQ(provider.localeCode(), QString::fromLatin1(c.expected));
  }
  AppProvider::systemLocaleName = nullptr;

  AppProvider provider;
  ReasonLog log(provider);
  provider.setLocale("no");
  EXPECT_EQ(provider.currentLocale(), QString("nb"));
  // The normalised code is stored, not the one passed in, so the next start reads nb directly and
  // agrees with the language on screen now.
  EXPECT_EQ(prefs.getString(AppLocalizations::kLocalePreferenceKey), QString("nb"));
  EXPECT_TRUE(log.has("locale"));
  // Both separators are accepted, the underscore and the hyphen. The older code iw is turned into
  // he, so iw_IL gives he and en-GB gives en.
  EXPECT_EQ(AppProvider::currentLanguageCode("iw_IL"), QString("he"));
  EXPECT_EQ(AppProvider::currentLanguageCode("en-GB"), QString("en"));
}

// A language the store refuses (a full disk) is not switched to: the page and the next start
// agree on the stored one.
TEST(ProviderLocale, ALanguageTheFullDiskRefusedIsNotTaken) {
  test::FullDisk disk(512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
  // Called for its effect alone, before the store on the small disk takes the place of the
  // process-wide instance. The shared store is put back at the end, because later tests use it.
  sharedPrefsPtr();
  auto store = std::make_shared<platform::SqlitePreferences>(disk.path() + "/prefs.db");
  ASSERT_TRUE(store->isOpen());
  platform::Preferences::setInstanceForTests(store);
  {
    // The provider lives in an inner block, so it is gone before the preferences instance is
    // changed back and never works with two stores.
    AppProvider provider;
    provider.setLocale("de");
    ASSERT_EQ(provider.currentLocale(), QString("de"));
    // The first language must have reached the disk before it is filled. A write still pending
    // would be refused as well, and the last check would then find no stored language to compare.
    ASSERT_TRUE(store->waitUntilDurable(60'000));
    ASSERT_TRUE(disk.fill());
    // Created after the switch to German, so the log can hold only what the refused switch
    // reports.
    ReasonLog log(provider);
    provider.setLocale("fr");
    EXPECT_EQ(provider.currentLocale(), QString("de"));
    EXPECT_FALSE(log.has("locale"));
    disk.unfill();
  }
  platform::Preferences::setInstanceForTests(sharedPrefsPtr());
  // Read from the store itself, which the local pointer keeps alive after the instance was changed
  // back. It must agree with the language the provider kept.
  EXPECT_EQ(store->getString(AppLocalizations::kLocalePreferenceKey), QString("de"));
}

TEST(ProviderAccount, CredentialsFromTheDeviceResult) {
  struct Case {
    const char* name;
    std::optional<QString> xtreamUrl, user, pass, playlistUrl;
    std::optional<AppProvider::Creds> expected;
  };
  // Account fields are used as they are. From a link, the port stays when it is not the scheme's
  // default: 8080 is kept, while 443 on https and 80 on http are dropped. A link without a
  // password, or text that is no link, gives no credentials rather than half of them.
  const Case cases[] = {
      {"xtream fields", "http://tv.example:8080", "u", "p", std::nullopt,
       AppProvider::Creds{"http://tv.example:8080", "u", "p"}},
      {"link on 8080", std::nullopt, std::nullopt, std::nullopt,
       "http://tv.example:8080/get.php?username=u&password=p&type=m3u",
       AppProvider::Creds{"http://tv.example:8080", "u", "p"}},
      {"link on 443", std::nullopt, std::nullopt, std::nullopt, "https://tv.example:443/get.php?username=u&password=p",
       AppProvider::Creds{"https://tv.example", "u", "p"}},
      {"link on 80", std::nullopt, std::nullopt, std::nullopt, "http://tv.example:80/get.php?username=u&password=p",
       AppProvider::Creds{"http://tv.example", "u", "p"}},
      {"link without password", std::nullopt, std::nullopt, std::nullopt, "http://tv.example/get.php?username=u",
       std::nullopt},
      {"not a link", std::nullopt, std::nullopt, std::nullopt, "not a url", std::nullopt},
  };
  sharedPrefs().clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthStatus auth;
    auth.status = QStringLiteral("active");
    // The type follows from the row, xtream when it has account fields and m3u otherwise, so the
    // stored result is one whose type and fields agree.
    auth.playlistType = c.xtreamUrl ? QStringLiteral("xtream") : QStringLiteral("m3u");
    auth.xtreamUrl = c.xtreamUrl;
    auth.xtreamUsername = c.user;
    auth.xtreamPassword = c.pass;
    auth.playlistUrl = c.playlistUrl;
    // The row goes in by the stored device result, which init reads back. No start-up sync runs
    // here, so the credentials do not depend on a reply from a backend.
    sharedPrefs().setString(AppProvider::kPersistedAuthKey, QString::fromStdString(auth.toCacheJson().dump()));
    AppProvider provider;
    run(provider.init());
    EXPECT_EQ(provider.creds(), c.expected);
  }
}

// catalog.db is recreated (a damaged file deleted) while the prepared store keeps movies: the
// next start loads the live list again instead of leaving it empty.
TEST_F(ProviderPlaylists, ARecreatedCatalogueDatabaseReloadsTheLiveListBesideStoredMovies) {
  test::DemoServer demo;
  useBackend(demo.apiBase());
  auto& loader = CatalogSectionLoader::instance();
  {
    AppProvider provider;
    run(provider.init());
    run(provider.startupSync());
    ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && loader.liveCount() > 0; }));
    run(loader.ensureSectionLoaded(CatalogSection::movies));
    ASSERT_GT(loader.moviesCount(), 0);
    // The save of the live list may still be running after the load has ended. If it finished
    // after the reset below, it could fill the fresh database again and the loss would not be
    // tested.
    waitFor([&] { return !loader.runningSection() && !loader.liveSaving(); });
  }
  run(CatalogDatabase::instance().hardReset());
  // The loader keeps its counts in memory, so it has to read the stores again to notice the reset.
  // The two checks below confirm the uneven state the test needs: no live channels, but movies
  // still there.
  run(loader.refreshStatuses());
  ASSERT_EQ(loader.liveCount(), 0);
  ASSERT_GT(loader.moviesCount(), 0);

  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  // Stored movies must not make the start-up believe that the catalogue is complete. The rule
  // behind it is checked row by row in LiveBootstrapStepTable.
  EXPECT_TRUE(waitFor([&] { return !loader.runningSection() && loader.liveCount() > 0; }));
  EXPECT_TRUE(loader.statusOf(CatalogSection::live).hasData);
}

// The switch's load limit stops the download it guards, for a switch to another playlist
// and for the reload of an edited one: a new source that drips its reply forever has its
// transfer closed (and no second try started), its temporary file removed, and the catalogue
// from before the switch stays parked (the edited playlist's is back on screen).
TEST_F(ProviderPlaylists, ALoadPastTheSwitchLimitClosesItsDownloadAndKeepsTheCatalogue) {
  const std::string head = "#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/new/1.ts\n";
  struct Source {
    const char* name;
    const char* entry;  // the new source as playlist "p1"; %1 = the server
    std::function<void(LoopbackServer&)> serve;
    // Picks out the full download among all requests, so that the number of tries can be counted
    // without the probe or the account calls.
    std::function<bool(const test::CapturedRequest&)> isTransfer;
  };
  // A reply that sends its start and then the same piece again every 20 ms without end. Data keeps
  // coming, so a timeout on silence has no reason to fire, and only the limit on the whole load
  // can stop it.
  const auto drip = [](std::string start, std::string again) {
    CannedReply r = CannedReply::text(std::move(start));
    r.endlessTail = std::move(again);
    r.chunkDelayMs = 20;
    return r;
  };
  const Source sources[] = {
      {"m3u", R"({"id":"p1","name":"One","type":"m3u","url":"%1/new.m3u","is_default":true})",
       [&](LoopbackServer& server) {
         server.on("/new.m3u", [&](const test::CapturedRequest& r) {
           return r.hasHeader("Range") ? CannedReply::text(head) : drip(head, "#EXTINF:-1,Again\nhttp://h/a.ts\n");
         });
       },
       [](const test::CapturedRequest& r) { return r.path == "/new.m3u" && !r.hasHeader("Range"); }},
      {"xtream",
       R"({"id":"p1","name":"One","type":"xtream","url":"%1/new","is_default":true,)"
       R"("xtream":{"url":"%1/new","username":"u","password":"p"}})",
       [&](LoopbackServer& server) {
         // The account check and the categories answer normally, so the load gets as far as the
         // list of streams. That reply opens an array and never closes it, so it is never
         // complete.
         server.on("/new/player_api.php",
                   CannedReply::text(R"({"user_info":{"auth":1,"status":"Active","exp_date":null},"server_info":{}})"));
         server.on("/new/player_api.php", CannedReply::text(R"([{"category_id":"1","category_name":"News"}])"),
                   {{"action", "get_live_categories"}});
         server.on("/new/player_api.php", drip("[", R"({"stream_id":1,"name":"A","category_id":"1"},)"),
                   {{"action", "get_live_streams"}});
       },
       [](const test::CapturedRequest& r) { return r.param("action") == "get_live_streams"; }},
  };
  const QString oldEntry = R"({"id":"p1","name":"One","type":"m3u","url":"%1/old.m3u","is_default":true})";
  const auto downloads = [] {
    // Lists the temporary files of both kinds of download, hidden ones too. The directory may hold
    // some from before, so the test compares two listings and does not expect an empty one.
    return QDir(platform::AppDirs::temporary()).entryList({"tvr_xc_*", "m3u_*"}, QDir::Files | QDir::Hidden);
  };
  for (const Source& c : sources) {
    // Two sources times two ways of getting there make four runs. When edited, p1 itself gets the
    // new source; otherwise p1 stays as it is and the user switches to p2.
    for (const bool edited : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (edited ? " edited" : " switch"));
      SetUp();
      LoopbackServer server;
      server.on("/old.m3u", CannedReply::text("#EXTM3U\n#EXTINF:-1,Old\nhttp://127.0.0.1:9/old/1.ts\n"));
      server.on("/functions/v1/fetch-m3u", CannedReply::text("no", 502));
      c.serve(server);
      const QString base = server.qurl("");
      const QString newEntry = QString(c.entry).arg(base);
      // The second playlist is the new source's entry with another id and without the default
      // mark, so both ways load exactly the same source.
      const QString otherEntry =
          QString(newEntry).replace(R"("id":"p1")", R"("id":"p2")").replace(R"("is_default":true)", R"("is_default":false)");
      const auto deviceReply = [](const QString& active, const QString& list) {
        return CannedReply::text(
            QStringLiteral(R"({"status":"active","playlist":%1,"playlists":[%2]})").arg(active, list).toStdString());
      };
      const QString old = oldEntry.arg(base);
      // In the edited run the list has p1 alone, because its new address comes with the next
      // device reply. In the switch run p2 has to be known from the start, or switchPlaylist would
      // not find it.
      server.on("/functions/v1/auth-mac", deviceReply(old, edited ? old : old + "," + otherEntry));
      useBackend(server.url("/functions/v1"), "test-key");
      AppProvider provider;
      provider.setSwitchLoadLimitForTests(1500);
      run(provider.init());
      run(provider.startupSync());
      auto& loader = CatalogSectionLoader::instance();
      auto& repo = PlaylistsRepository::instance();
      const auto liveUrl = [&] { return firstLiveUrl(provider); };
      ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && liveUrl().contains("/old/"); }));
      const QString oldOwner = repo.catalogOwner().value_or(QString());
      const QStringList leftBefore = downloads();

      if (edited) {
        server.on("/functions/v1/auth-mac", deviceReply(newEntry, newEntry));
        const AuthStatus reply = get(provider.authMacOnce(provider.macAddressText()));
        ASSERT_FALSE(reply.isUnknown());
        // The edited playlist is reloaded behind the device call, so its failure has to be waited
        // for. A switch by the user returns its result directly.
        ASSERT_TRUE(waitFor([&] { return provider.switchProgress() && provider.switchProgress()->failure; }));
      } else {
        EXPECT_EQ(get(provider.switchPlaylist("p2")), PlaylistSwitchResult::loadFailed);
      }
      ASSERT_TRUE(provider.switchProgress() && provider.switchProgress()->failure);
      EXPECT_EQ(*provider.switchProgress()->failure, PlaylistSwitchResult::loadFailed);
      // The same rule as in the tests above: a failed reload of the same playlist puts its
      // catalogue back, a failed switch to another leaves it parked.
      EXPECT_EQ(provider.switchProgress()->kept, edited);
      // An endless reply left open would never end on its own.
      EXPECT_TRUE(waitFor([&] { return server.abandonedReplies() >= 1; }, 1000));
      EXPECT_TRUE(waitFor([&] { return !loader.runningSection() && !loader.liveSaving(); }, 1000));
      const auto requests = server.requests();
      // One transfer and no more: an attempt stopped by the limit must not be followed by a second
      // try, which would drip just as long.
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(), c.isTransfer), 1);
      EXPECT_EQ(downloads().join(' ').toStdString(), leftBefore.join(' ').toStdString());
      if (edited) {
        EXPECT_TRUE(liveUrl().contains("/old/"));
        EXPECT_TRUE(loader.statusOf(CatalogSection::live).hasData);
      } else {
        // Nothing is on screen after the failed switch, so the old catalogue exists only in the
        // slot. Its marker must still name the first playlist, or a switch back could not claim
        // it.
        const std::optional<CatalogStash::Marker> parked =
            CatalogStash::readMarker(platform::AppDirs::noBackup() + "/stash/slot");
        ASSERT_TRUE(parked);
        EXPECT_EQ(parked->owner, oldOwner);
      }
      TearDown();
    }
  }
}

TEST(ProviderCatalog, LiveBootstrapStepTable) {
  using Step = AppProvider::LiveBootstrapStep;
  struct Case {
    bool busy, hasData;
    qint64 live, movies, series;
    bool cleared;
    Step expected;
  };
  // A load starts at once when nothing is held and nothing is running, and waits for idle when a
  // section is busy. A catalogue cleared on purpose, live data already held or a live count above
  // zero, here 3, each rule it out. Movies or series do not.
  const Case cases[] = {
      {false, false, 0, 0, 0, false, Step::startNow}, {true, false, 0, 0, 0, false, Step::armOnIdle},
      {false, false, 0, 0, 0, true, Step::none},      {false, true, 0, 0, 0, false, Step::none},
      {false, false, 3, 0, 0, false, Step::none},
      // Movies or series without a live list (a recreated catalog.db beside the prepared store).
      {true, false, 0, 1, 0, false, Step::armOnIdle}, {false, false, 0, 0, 2, false, Step::startNow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppProvider::liveBootstrapStep(c.busy, c.hasData, c.live, c.movies, c.series, c.cleared), c.expected);
  }
}


// A quit while the active playlist's changed address is still loading (an M3U or an Xtream
// panel that drips its reply, an M3U that stalls): the catalogue it replaced stays parked on
// disk, marked for that playlist, and the next start puts it back, live channels or movies
// alone. A next start after the new source had loaded keeps the new catalogue.
TEST_F(ProviderPlaylists, AQuitWhileAChangedAddressLoadsKeepsTheCatalogueForTheNextStart) {
  const std::string head = "#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/new/1.ts\n";
  const auto drip = [](std::string start, std::string again) {
    CannedReply r = CannedReply::text(std::move(start));
    r.endlessTail = std::move(again);
    r.chunkDelayMs = 20;
    return r;
  };
  const std::string oldLive = "#EXTM3U\n#EXTINF:-1,Old\nhttp://127.0.0.1:9/old/1.ts\n";
  const std::string oldMovies = "#EXTM3U\n#EXTINF:-1 group-title=\"VOD\",Old Film\nhttp://127.0.0.1:9/old/film.mp4\n";
  const QString m3uEntry = R"({"id":"p1","name":"One","type":"m3u","url":"%1/new.m3u","is_default":true})";
  const QString xtreamEntry = R"({"id":"p1","name":"One","type":"xtream","url":"%1/new","is_default":true,)"
                              R"("xtream":{"url":"%1/new","username":"u","password":"p"}})";
  // How the new address answers the full download: data without end, a start followed by silence,
  // or a complete list. The first two leave the load unfinished at the quit.
  enum class NewSource { drip, stall, loads };
  struct Case {
    const char* name;
    std::string oldBody;
    QString newEntry;
    NewSource source;
    bool oldBackAtNextStart;  // the backend gives the old address back
  };
  const Case cases[] = {
      {"m3u drip", oldLive, m3uEntry, NewSource::drip, false},
      {"m3u stall, old address back", oldLive, m3uEntry, NewSource::stall, true},
      {"xtream drip", oldLive, xtreamEntry, NewSource::drip, false},
      {"movies only", oldMovies, m3uEntry, NewSource::drip, false},
      {"new source loaded", oldLive, m3uEntry, NewSource::loads, false},
  };
  const QString slot = platform::AppDirs::noBackup() + "/stash/slot";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LoopbackServer server;
    server.on("/old.m3u", CannedReply::text(c.oldBody));
    server.on("/functions/v1/fetch-m3u", CannedReply::text("no", 502));
    server.on("/new.m3u", [&](const test::CapturedRequest& r) {
      // The probe succeeds in every row, so the changed address is always taken up and the old
      // catalogue parked. The rows differ only in what the download does after that.
      if (r.hasHeader("Range") || c.source == NewSource::loads) return CannedReply::text(head);
      if (c.source == NewSource::drip) return drip(head, "#EXTINF:-1,Again\nhttp://h/a.ts\n");
      // The body is the head plus 65,536 more bytes, and the stall comes right after the head. One
      // whole channel has arrived while the rest is held back, so the load can neither finish nor
      // fail by itself.
      CannedReply stalled = CannedReply::text(head + std::string(1 << 16, '#'));
      stalled.stall = true;
      stalled.stallAfterBytes = head.size();
      return stalled;
    });
    server.on("/new/player_api.php",
              CannedReply::text(R"({"user_info":{"auth":1,"status":"Active","exp_date":null},"server_info":{}})"));
    server.on("/new/player_api.php", CannedReply::text(R"([{"category_id":"1","category_name":"News"}])"),
              {{"action", "get_live_categories"}});
    server.on("/new/player_api.php", drip("[", R"({"stream_id":1,"name":"A","category_id":"1"},)"),
              {{"action", "get_live_streams"}});
    const QString base = server.qurl("");
    const QString oldEntry = QString(R"({"id":"p1","name":"One","type":"m3u","url":"%1/old.m3u","is_default":true})").arg(base);
    const QString newEntry = c.newEntry.arg(base);
    const auto deviceReply = [](const QString& entry) {
      return CannedReply::text(
          QStringLiteral(R"({"status":"active","playlist":%1,"playlists":[%1]})").arg(entry).toStdString());
    };
    server.on("/functions/v1/auth-mac", deviceReply(oldEntry));
    useBackend(server.url("/functions/v1"), "test-key");
    auto& loader = CatalogSectionLoader::instance();
    auto& repo = PlaylistsRepository::instance();
    // Live and movies are added up, so the row with only a film passes as well. The save must be
    // over too, since the next start can rely only on what reached the disk.
    const auto hasOldCatalogue = [&] {
      return loader.liveCount() + loader.moviesCount() > 0 && !loader.runningSection() && !loader.liveSaving();
    };
    QString oldOwner;
    {
      auto provider = std::make_unique<AppProvider>();
      run(provider->init());
      run(provider->startupSync());
      ASSERT_TRUE(waitFor(hasOldCatalogue));
      oldOwner = repo.catalogOwner().value_or(QString());

      server.on("/functions/v1/auth-mac", deviceReply(newEntry));
      const AuthStatus reply = get(provider->authMacOnce(provider->macAddressText()));
      ASSERT_FALSE(reply.isUnknown());
      if (c.source == NewSource::loads) {
        ASSERT_TRUE(waitFor([&] { return !provider->playlistSwitching() && firstLiveUrl(*provider).contains("/new/"); }));
        EXPECT_FALSE(QFileInfo::exists(slot));  // nothing is waiting for the new source any more
      } else {
        // The new source's reply is on its way: the old catalogue is parked for p1.
        ASSERT_TRUE(waitFor([&] {
          // Both conditions are needed for the quit to fall into the middle of the transfer: the
          // switch has reached its loading phase and a section is really running.
          return provider->switchProgress() && provider->switchProgress()->phase == PlaylistSwitchPhase::loading &&
                 loader.runningSection();
        }));
        const std::optional<CatalogStash::Marker> parked = CatalogStash::readMarker(slot);
        ASSERT_TRUE(parked);
        EXPECT_EQ(parked->owner, oldOwner);
        // The marker holds two things. The owner says which source the catalogue came from, and
        // keptFor says which playlist it is to be put back for. They differ in kind because p1 now
        // has another address than the one its parked catalogue was loaded from.
        EXPECT_EQ(parked->keptFor, QString("p1"));
      }
    }  // the quit: the provider goes, its load is cancelled
    ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && !loader.liveSaving(); }));
    // Only after the cancelled load has ended. Released earlier, the held reply could go on and
    // deliver the new source to a load that is meant to be cut off.
    server.releaseStalls();

    // The next start: nothing of the first run is in memory, only what it stored.
    PlaylistService::instance().resetForCatalogClear();
    // The loader, the playlist service and the repository are shared instances that outlive the
    // provider, so destroying it does not empty them. They are reset by hand, and the repository
    // then reads its state from the preferences again.
    loader.resetToVirgin();
    repo.restore(prefs);
    if (c.oldBackAtNextStart) server.on("/functions/v1/auth-mac", deviceReply(oldEntry));
    AppProvider provider;
    // Only init runs before the checks, so the catalogue must come back from disk, before the
    // start-up sync.
    run(provider.init());
    if (c.source == NewSource::loads) {
      EXPECT_TRUE(firstLiveUrl(provider).contains("/new/"));
      EXPECT_EQ(repo.catalogOwner(), repo.active()->identityKey());
      waitFor([&] { return !loader.runningSection(); });
      TearDown();
      continue;
    }
    // Putting the catalogue back empties the slot. If it stayed, a later start could bring the
    // same old copy back over a newer catalogue.
    EXPECT_FALSE(QFileInfo::exists(slot));
    EXPECT_GT(loader.liveCount() + loader.moviesCount(), 0);
    if (c.oldBody == oldLive) EXPECT_TRUE(firstLiveUrl(provider).contains("/old/"));
    else EXPECT_GT(loader.moviesCount(), 0);
    EXPECT_EQ(repo.catalogOwner(), oldOwner);
    // Being restored does not make it current: it still belongs to the old address, and the mark
    // makes sure that the new one is tried again.
    EXPECT_TRUE(repo.catalogStale());
    if (c.oldBackAtNextStart) {
      // The device call brings the old address: the catalogue on screen is its own again.
      run(provider.startupSync());
      const AuthStatus reply = get(provider.authMacOnce(provider.macAddressText()));
      ASSERT_FALSE(reply.isUnknown());
      EXPECT_FALSE(repo.catalogStale());
      // The address matches the catalogue's owner again, so the mark goes without a switch or a
      // new download, and the old channels stay on screen.
      EXPECT_FALSE(provider.playlistSwitching());
      EXPECT_TRUE(firstLiveUrl(provider).contains("/old/"));
    }
    waitFor([&] { return !loader.runningSection(); });
    TearDown();
  }
}

// A reload whose source fails leaves the catalogue on screen and its reason readable (the
// settings row shows it) until a reload succeeds.
TEST_F(ProviderPlaylists, AFailedReloadKeepsItsReasonUntilOneSucceeds) {
  LoopbackServer server;
  const std::string good = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:9/one/1.ts\n";
  server.on("/one.m3u", CannedReply::text(good));
  server.on("/functions/v1/fetch-m3u", CannedReply::text("no", 502));
  server.on("/functions/v1/auth-mac",
            CannedReply::text(QStringLiteral(R"({"status":"active","playlist":{"type":"m3u","url":"%1"},"playlists":[)"
                                             R"({"id":"p1","name":"One","type":"m3u","url":"%1","is_default":true}]})")
                                  .arg(server.qurl("/one.m3u"))
                                  .toStdString()));
  useBackend(server.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && firstLiveUrl(provider).contains("/one/"); }));
  EXPECT_FALSE(provider.loadFailure());

  struct Case {
    const char* name;
    CannedReply reply;
    const char* reason;
  };
  const Case cases[] = {
      {"bare #EXTM3U", CannedReply::text("#EXTM3U\n"), "Playlist returned 0 channels"},
      {"503", CannedReply::text("busy", 503), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/one.m3u", c.reply);
    // True although the source failed: the call reports that there is a catalogue to show, and the
    // old one is still there. The failure can be seen only in loadFailure, which is why it is
    // checked separately.
    EXPECT_TRUE(get(provider.tryLoadPlaylist()));
    waitFor([&] { return !loader.runningSection(); });
    EXPECT_TRUE(firstLiveUrl(provider).contains("/one/"));
    ASSERT_TRUE(provider.loadFailure());
    if (c.reason) {
      EXPECT_EQ(*provider.loadFailure(), user_error_map::userMessage(provider.strings(), QString(c.reason)));
    }
    // The settings row reads the reason through the property system and not through the C++
    // getter, so both have to give the same text.
    EXPECT_EQ(provider.property("loadFailure").toString(), *provider.loadFailure());
  }
  server.on("/one.m3u", CannedReply::text(good));
  EXPECT_TRUE(get(provider.tryLoadPlaylist()));
  // A success must remove the reason, or the settings row would go on showing an old failure
  // beside a catalogue that has just been loaded.
  EXPECT_FALSE(provider.loadFailure());
  waitFor([&] { return !loader.runningSection(); });
}

}  // namespace
}  // namespace ombrix::provider_test
