// Playlist management as the running program offers it to the settings screens: add, rename,
// delete against the demo backend (the repository follows every reply, a deleted playlist's
// history goes, deleting the active playlist moves to the next one), failures as localised
// messages and snacks, and the management web page.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "l10n/app_localizations.h"
#include "platform/json.h"
#include "main/playlists_manage_state.h"
#include "providers/app_provider.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_service.h"
#include "ui/kit/app_snackbar.h"

namespace ombrix::lifecycle_test {
namespace {

// Drives PlaylistsManageState against a demo server and checks what each call leaves behind in the
// repository, the watch history, the snack messenger and the section loader. A call is a coroutine
// that QCoro::waitFor runs to its result; effects that may come later, such as a history clean-up
// or a catalogue switch, are polled with spinUntil. The repository, storage, snacks and loader are
// process-wide singletons, so the fixture points them at its own store and server before a test,
// and the tests compare snack serials with an earlier reading instead of fixed numbers.
AppLocalizations manageEnglish() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

class PlaylistsManageStateTest : public ::testing::Test {
protected:
  // The environment is set before state() builds the object under test. The repository outlives a
  // single test, so it is restored from this test's own store, and the storage scope goes back to
  // the empty one.
  void SetUp() override {
    platform::Preferences::setInstanceForTests(prefs);
    SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
    qputenv("OMBRIX_API_BASE", QByteArray::fromStdString(demo.apiBase()));
    qputenv("OMBRIX_API_KEY", QByteArray::fromStdString(demo.apiKey()));
    qputenv("OMBRIX_WEB_BASE", "https://web.example");
    auto& repo = PlaylistsRepository::instance();
    repo.restore(prefs.get());
    StorageService::instance().setScope(QString());
  }
  // Runs before the members are destroyed. The global preferences pointer is cleared here, but
  // prefs still holds the store while provider and _state go away.
  void TearDown() override {
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
    qunsetenv("OMBRIX_WEB_BASE");
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // Builds the object on the first call, which is after SetUp has set the environment. A later
  // call returns the same object and ignores its openUrl, so a test that needs its own opener must
  // pass it first or build its own instance.
  PlaylistsManageState& state(AppPlaylistsHost::OpenUrl openUrl = {}) {
    if (!_state) {
      _state = std::make_unique<PlaylistsManageState>(
          provider, [] { return QStringLiteral("OB:11:22:33:44:55"); }, manageEnglish, std::move(openUrl));
    }
    return *_state;
  }

  // Declared first and therefore destroyed last, so the server is still there while provider and
  // _state shut down.
  test::DemoServer demo;
  // Installed before the application state exists: it keeps the store it finds at construction.
  std::shared_ptr<platform::MemoryPreferences> prefs = [] {
    auto p = std::make_shared<platform::MemoryPreferences>();
    platform::Preferences::setInstanceForTests(p);
    return p;
  }();
  // Members are initialised in declaration order: moving this above prefs would construct it
  // before the test's store is installed.
  AppProvider provider;
  std::unique_ptr<PlaylistsManageState> _state;
};

TEST_F(PlaylistsManageStateTest, AddRenameDeleteFollowTheBackend) {
  auto& repo = PlaylistsRepository::instance();
  auto& manage = state();
  // Connected before the first call, so the signal of the add is counted. Its arguments are the
  // action's name and whether it succeeded.
  QSignalSpy finished(&manage, &PlaylistsManageState::finished);

  const PlaylistsResult added = QCoro::waitFor(manage.add(" Third ", PlaylistType::m3u,
                                                          QString::fromStdString(demo.baseUrl() + "/playlist.m3u"),
                                                          {}, {}, {}));
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(added));
  const QString third = std::get<PlaylistsOk>(added).playlist->id;
  ASSERT_TRUE(repo.snapshot());
  // The demo's two playlists plus the new one; after the delete further down the count is back to
  // 2.
  EXPECT_EQ(repo.count(), 3);
  EXPECT_EQ(repo.snapshot()->byId(third)->name, "Third");
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toString(), "add");
  EXPECT_TRUE(finished.at(0).at(1).toBool());

  EXPECT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.rename(third, "  Sport  "))));
  EXPECT_EQ(repo.snapshot()->byId(third)->name, "Sport");

  // History kept under the deleted playlist's scope goes with it; other scopes stay.
  auto& storage = StorageService::instance();
  // Read while the repository still lists the playlist, because the scope is needed again after
  // the delete. An empty one would be the same as the neutral scope set between the steps, and the
  // checks below would prove nothing.
  const QString thirdScope = repo.scopeSuffixFor(third);
  ASSERT_FALSE(thirdScope.isEmpty());
  storage.setScope(thirdScope);
  // The same movie id is stored under two scopes with different positions, 60000 here and 70000
  // for the M3U playlist. A clean-up that went by id alone, or wiped all scopes, would fail the
  // 70000 check at the end.
  QCoro::waitFor(storage.setVodPosition("movie-1", 60000, true));
  storage.setScope(repo.scopeSuffixFor(QString("demo-m3u")));
  QCoro::waitFor(storage.setVodPosition("movie-1", 70000, true));
  storage.setScope(QString());

  EXPECT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.remove(third))));
  EXPECT_EQ(repo.count(), 2);
  EXPECT_FALSE(repo.snapshot()->byId(third));
  // The history may still be there when the delete has answered. Each poll enters the deleted
  // scope and leaves it again, so work that runs between polls sees the neutral scope. A timeout
  // is not checked here; the expectation after it reports it.
  spinUntil([&] {
    storage.setScope(thirdScope);
    const bool gone = !storage.getVodPosition("movie-1");
    storage.setScope(QString());
    return gone;
  });
  storage.setScope(thirdScope);
  EXPECT_FALSE(storage.getVodPosition("movie-1"));
  storage.setScope(repo.scopeSuffixFor(QString("demo-m3u")));
  EXPECT_EQ(storage.getVodPosition("movie-1"), 70000);
  storage.setScope(QString());
}

// A management reply goes through the application state: a parked catalogue of a playlist
// the device no longer has is dropped, one of a playlist it still has stays.
TEST_F(PlaylistsManageStateTest, AReplyDropsTheParkedCatalogueOfAGonePlaylist) {
  auto& manage = state();
  const QString slot = platform::AppDirs::noBackup() + QStringLiteral("/stash/slot");
  // Replaces the slot with a single marker file naming the owner. The file is closed when the
  // lambda ends, so its text is on disk before the next call looks at it. A failed ASSERT in here
  // leaves the lambda, not the test.
  const auto park = [&](const std::string& owner) {
    QDir(slot).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(slot));
    QFile marker(slot + QStringLiteral("/stash.json"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(QByteArray::fromStdString(platform::OJson({{"v", 1}, {"owner", owner}, {"catalogMs", 1}}).dump()));
  };
  // This first reply also gives the repository the snapshot that the next line reads without a
  // check.
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.rename("demo-m3u", "Kept"))));
  const QString keptOwner = PlaylistsRepository::instance().snapshot()->byId(QString("demo-m3u"))->identityKey();
  park(keptOwner.toStdString());
  // The owner was read before this rename, so the slot stays only if the playlist's identity key
  // does not change with its name.
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.rename("demo-m3u", "Kept again"))));
  EXPECT_TRUE(QFileInfo::exists(slot + QStringLiteral("/stash.json")));
  park("gone-playlist");
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.rename("demo-m3u", "Kept"))));
  EXPECT_FALSE(QFileInfo::exists(slot));
}

TEST_F(PlaylistsManageStateTest, FailuresBecomeLocalisedMessagesAndSnacks) {
  auto& manage = state();
  auto& snack = kit::SnackMessenger::instance();
  struct Case {
    const char* name;
    // Holds the call instead of a started task, so that it begins inside the loop, after the snack
    // serial has been read.
    std::function<QCoro::Task<PlaylistsResult>()> run;
    QString message;
    QStringList fields;
  };
  const std::vector<Case> cases = {
      {"missing link", [&] { return manage.add("x", PlaylistType::m3u, "", {}, {}, {}); },
       manageEnglish().playlistErrCheckFields(), {"url"}},
      {"unknown playlist", [&] { return manage.rename("nope", "y"); }, manageEnglish().playlistErrNotFound(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int serial = snack.serial();
    const PlaylistsResult r = QCoro::waitFor(c.run());
    EXPECT_TRUE(std::holds_alternative<PlaylistsErr>(r));
    EXPECT_EQ(manage.lastError(), c.message);
    EXPECT_EQ(manage.errorFields(), c.fields);
    // Exactly one snack for a failure: a serial of 4 before the call must be 5 after it.
    EXPECT_EQ(snack.serial(), serial + 1);
    EXPECT_EQ(snack.message(), c.message);
    EXPECT_EQ(snack.icon(), "error_outline");
  }
  // A success clears the form's error.
  EXPECT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.setDefault("demo-m3u"))));
  EXPECT_TRUE(manage.lastError().isEmpty());
  EXPECT_TRUE(manage.errorFields().isEmpty());
  EXPECT_EQ(PlaylistsRepository::instance().snapshot()->defaultPlaylistId, QString("demo-m3u"));

  // A second press while a call runs is refused quietly. (On a 2-core CI run the first call was
  // once seen finished before this line; the refusal is checked only while it is in flight.)
  QCoro::Task<PlaylistsResult> first = manage.setDefault("demo-xtream");
  // A QCoro task starts at once and runs up to its first suspension, so the first call can already
  // be in flight here without having been awaited.
  if (manage.busy()) {
    const int serial = snack.serial();
    const PlaylistsResult second = QCoro::waitFor(manage.setDefault("demo-m3u"));
    ASSERT_TRUE(std::holds_alternative<PlaylistsErr>(second));
    EXPECT_EQ(std::get<PlaylistsErr>(second).kind, PlaylistsError::busy);
    EXPECT_EQ(snack.serial(), serial);
  }
  // Awaited whether or not the refusal was checked, so the request does not run on into the end of
  // the test.
  const PlaylistsResult firstResult = QCoro::waitFor(std::move(first));
  EXPECT_TRUE(std::holds_alternative<PlaylistsOk>(firstResult))
      << (std::holds_alternative<PlaylistsErr>(firstResult)
              ? playlistsErrorName(std::get<PlaylistsErr>(firstResult).kind).toStdString()
              : std::string());
}

TEST_F(PlaylistsManageStateTest, DeletingTheActivePlaylistLoadsTheNextOne) {
  auto& repo = PlaylistsRepository::instance();
  auto& manage = state();
  // The device knows the demo's two playlists and plays the M3U one.
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.setDefault("demo-xtream"))));
  // The active playlist is deliberately not the default one, which was just set to demo-xtream.
  // The delete therefore has to move the active playlist by itself.
  repo.setActive(QString("demo-m3u"));

  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.remove("demo-m3u"))));
  // The delete can answer before the next catalogue is loaded, so this waits until the switch is
  // over, the catalogue belongs to the new active playlist and live has data. It is an ASSERT
  // because the lines below dereference repo.active().
  ASSERT_TRUE(spinUntil([&] {
    return !provider.playlistSwitching() && repo.active() && repo.catalogOwner() == repo.active()->identityKey() &&
           CatalogSectionLoader::instance().statusOf(CatalogSection::live).hasData;
  }));
  EXPECT_EQ(repo.activeId(), QString("demo-xtream"));
  EXPECT_EQ(repo.catalogOwner(), repo.active()->identityKey());
  EXPECT_TRUE(CatalogSectionLoader::instance().statusOf(CatalogSection::live).hasData);

  // The last one goes: no active playlist and no catalogue.
  ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(QCoro::waitFor(manage.remove("demo-xtream"))));
  EXPECT_TRUE(spinUntil([&] { return !repo.activeId() && !CatalogSectionLoader::instance().statusOf(CatalogSection::live).hasData; }));
  EXPECT_FALSE(repo.catalogOwner());
}

TEST_F(PlaylistsManageStateTest, OpenWebShowsWhyItFailedWhileTheScreenIsShown) {
  struct Case {
    const char* name;
    bool launches;
    bool raises;
    bool screenShown;
    QString snack;  // empty: none
  };
  const std::vector<Case> cases = {
      {"launched", true, false, true, {}},
      {"no browser", false, false, true, manageEnglish().couldNotOpenBrowser()},
      {"launch raised", false, true, true, manageEnglish().couldNotOpenPlaylist()},
      {"screen hidden", false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList opened;
    // Each case builds its own instance, since the opener differs and state() would keep the first
    // one. It is declared after opened, which its opener refers to, and so is destroyed before it.
    PlaylistsManageState manage(provider, [] { return QStringLiteral("OB:1"); }, manageEnglish,
                                [&](const QString& url) {
                                  opened.append(url);
                                  // An opener that throws and one that returns false are told
                                  // apart: the first gives the playlist message, the second the
                                  // browser message.
                                  if (c.raises) throw std::runtime_error("no handler");
                                  return c.launches;
                                });
    QObject screen;
    // A plain object with a dynamic "visible" property is enough to act as the screen.
    screen.setProperty("visible", c.screenShown);
    auto& snack = kit::SnackMessenger::instance();
    const int serial = snack.serial();
    QCoro::waitFor(manage.openWebFor(&screen));
    // The page is asked for once in all four cases, also when the screen is hidden; hiding it
    // silences only the message.
    EXPECT_EQ(opened, QStringList{"https://web.example/manage-playlist"});
    if (c.snack.isEmpty()) {
      EXPECT_EQ(snack.serial(), serial);
    } else {
      EXPECT_EQ(snack.serial(), serial + 1);
      EXPECT_EQ(snack.message(), c.snack);
      EXPECT_EQ(snack.icon(), "error_outline");
    }
  }
  // Without a web base there is no page to open.
  qunsetenv("OMBRIX_WEB_BASE");
  bool asked = false;
  // Built after the variable is removed. The opener would report success, so asked staying false
  // shows that it was not called.
  PlaylistsManageState manage(provider, [] { return QStringLiteral("OB:1"); }, manageEnglish, [&](const QString&) {
    asked = true;
    return true;
  });
  QCoro::waitFor(manage.openWebFor(nullptr));
  EXPECT_FALSE(asked);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), manageEnglish().couldNotOpenPlaylist());
}

}  // namespace
}  // namespace ombrix::lifecycle_test
