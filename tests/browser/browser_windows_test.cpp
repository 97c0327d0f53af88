// Movie and series windows over a real prepared store: the window around the focus with its
// padding, requests that arrive while a read runs collapsing into the latest, a section
// switch dropping a read that is still on its way (and every switch starting its target
// afresh), and the chosen category kept across a recompute.
#include "browser_test_support.h"
#include "widgets/browser/browser_row_models.h"
#include "platform/async_event.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlist_source_error.h"
#include "support/full_disk.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;

class BrowserWindowsTest : public ::testing::Test {
protected:
  void openMovies(int perCategory, ContentSection section = ContentSection::movies) {
    rig.reset();
    rig = std::make_unique<ScreenRig>();
    browser_test::writeMovies(rig->store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, perCategory);
    browser_test::writeMovies(rig->store.path(), {QStringLiteral("Crime"), QStringLiteral("Comedy Series")}, 40,
                              QStringLiteral("series"));
    QCoro::waitFor(rig->loader->refreshStatuses());
    rig->open(section);
    ASSERT_TRUE(settled());
    // A recompute still due (the guard's first load, the loader's first notice) runs now.
    rig->h.advance(BrowserScreenState::kRecomputeDebounceMs + 10);
    ASSERT_TRUE(settled());
  }
  bool settled() {
    return pumpUntil([&] { return rig->screen->_ready && !rig->screen->_dbBusy && !rig->screen->_windowBusy; },
                     &rig->h);
  }
  std::unique_ptr<ScreenRig> rig;
};

TEST_F(BrowserWindowsTest, TheWindowFollowsTheFocusWithItsPadding) {
  openMovies(5000);
  BrowserScreenState& s = *rig->screen;
  // 300 rows from 120 before the focus (120 and 48 on a low-tier device).
  const int size = BrowserScreenState::dbWindowSize(), pad = BrowserScreenState::dbWindowPad();
  EXPECT_EQ(s.viewName(), "layout");
  EXPECT_EQ(s._dbCats, (QStringList{"Action", "Drama"}));
  EXPECT_EQ(s._selectedCat, QStringLiteral("Action"));
  EXPECT_EQ(s._dbCount, 5000);
  EXPECT_EQ(s._windowStart, 0);
  EXPECT_EQ(s._window.size(), size);

  // Position 1,000: a placeholder now, the window from 1,000 - pad after the read.
  EXPECT_TRUE(s._chAt(1000).isNull());
  ASSERT_TRUE(settled());
  EXPECT_EQ(s._windowStart, 1000 - pad);
  EXPECT_EQ(s._window.size(), size);
  const int end = 1000 - pad + size;  // first position past the window
  EXPECT_EQ(s._chAt(1000).name(), QStringLiteral("Title 0 01000"));
  EXPECT_EQ(s._chAt(end - 1).name(), QStringLiteral("Title 0 %1").arg(end - 1, 5, 10, QLatin1Char('0')));
  EXPECT_TRUE(s._chAt(end).isNull());
  ASSERT_TRUE(settled());
  EXPECT_EQ(s._windowStart, end - pad);
}

TEST_F(BrowserWindowsTest, RequestsDuringAReadCollapseIntoTheLatest) {
  openMovies(5000);
  BrowserScreenState& s = *rig->screen;
  // A read whose worker finished before it was awaited completes at once (a busy machine):
  // ask at positions far apart until one is still running.
  int reads = 0;
  for (int p = 500; p <= 2900; p += 400) {
    ASSERT_TRUE(settled());
    reads = s.windowReads();
    EXPECT_TRUE(s._chAt(p).isNull()) << p;
    if (s._windowBusy) break;
  }
  ASSERT_TRUE(s._windowBusy);
  EXPECT_TRUE(s._chAt(3500).isNull());
  EXPECT_TRUE(s._chAt(4500).isNull());
  EXPECT_EQ(s._pendingWindowAt, 4500);
  const int want = 4500 - BrowserScreenState::dbWindowPad();
  ASSERT_TRUE(pumpUntil([&] { return !s._pendingWindowAt && !s._windowBusy && s._windowStart == want; }, &rig->h));
  EXPECT_EQ(s.windowReads(), reads + 2);  // the running one, then only 4500
  EXPECT_EQ(s._chAt(4500).name(), QStringLiteral("Title 0 04500"));
}

TEST_F(BrowserWindowsTest, ASwitchDropsTheRowsOfAReadStillOnItsWay) {
  openMovies(5000);
  BrowserScreenState& s = *rig->screen;
  // As above: ask at positions far apart until a read is still running.
  for (int p = 500; p <= 2900; p += 400) {
    ASSERT_TRUE(settled());
    EXPECT_TRUE(s._chAt(p).isNull()) << p;
    if (s._windowBusy) break;
  }
  ASSERT_TRUE(s._windowBusy);
  s._switchSection(ContentSection::series);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.sectionName(), "series");
  EXPECT_EQ(s._dbCats, (QStringList{"Crime", "Comedy Series"}));  // the store's order (provider order)
  EXPECT_EQ(s._windowStart, 0);
  ASSERT_FALSE(s._window.isEmpty());
  EXPECT_EQ(s._window.first().type(), "series");
}

TEST_F(BrowserWindowsTest, AChosenCategoryStaysAcrossRecomputes) {
  openMovies(50);
  BrowserScreenState& s = *rig->screen;
  s.tapCategory(1);
  EXPECT_TRUE(s._chAt(0).isNull());  // the old category's rows are never shown for the new one
  rig->h.advance(BrowserScreenState::kRecomputeDebounceMs);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s._selectedCat, QStringLiteral("Drama"));
  EXPECT_EQ(s._dbCount, 50);
  EXPECT_EQ(s.zoneName(), "ch");
  EXPECT_EQ(s._chAt(0).name(), QStringLiteral("Title 1 00000"));
  s._dirty = true;
  s.build();
  rig->h.advance(BrowserScreenState::kRecomputeDebounceMs);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s._selectedCat, QStringLiteral("Drama"));
  // The grid model shows the rows of the window.
  BrowserItemModel& items = s.itemModel();
  EXPECT_EQ(items.count(), 50);
  EXPECT_EQ(items.data(items.index(0), BrowserItemModel::TitleRole).toString(), QStringLiteral("Title 1 00000"));
}

TEST_F(BrowserWindowsTest, EachSwitchStartsTheTargetAfreshAndItsSearchFieldNamesIt) {
  rig.reset();
  auto data = std::make_shared<PlaylistData>(*browser_test::liveData({{"News", 3}, {"Sports", 2}}));
  data->radios.append(browser_test::item(QStringLiteral("r1"), QStringLiteral("Radio One"), QStringLiteral("Talk"),
                                         QStringLiteral("radio")));
  rig = std::make_unique<ScreenRig>(data);
  browser_test::writeMovies(rig->store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, 30);
  browser_test::writeMovies(rig->store.path(), {QStringLiteral("Crime")}, 30, QStringLiteral("series"));
  QCoro::waitFor(rig->loader->refreshStatuses());
  rig->open(ContentSection::live);
  BrowserScreenState& s = *rig->screen;
  const AppLocalizations& t = s.strings();
  struct Step {
    ContentSection target;
    const char* hintKey;
    QStringList cats;
  };
  const Step steps[] = {
      {ContentSection::movies, "searchMoviesHint", {"Action", "Drama"}},
      {ContentSection::series, "searchSeriesHint", {"Crime"}},
      {ContentSection::radios, "searchChannelsHint", {"Talk"}},
      {ContentSection::movies, "searchMoviesHint", {"Action", "Drama"}},
      {ContentSection::live, "searchChannelsHint", {"News", "Sports"}},
  };
  EXPECT_EQ(s.chSearchField().shownHint(), t._s(QStringLiteral("searchChannelsHint")));
  for (const Step& step : steps) {
    const std::string label = contentSectionName(step.target).toStdString();
    // Leave the old section somewhere else: a filtered category list, a later row, the rows.
    s._setZone(BrowserZone::ch);
    s._setChCursor(1);
    s.catSearchText().setText(QStringLiteral("x"));
    s._catQuery = QStringLiteral("x");
    s._switchSection(step.target);
    ASSERT_TRUE(settled()) << label;
    rig->h.advance(BrowserScreenState::kRecomputeDebounceMs + 10);
    ASSERT_TRUE(settled()) << label;
    EXPECT_EQ(s.viewName(), "layout") << label;
    EXPECT_EQ(s.chSearchField().shownHint(), t._s(QString::fromLatin1(step.hintKey))) << label;
    EXPECT_EQ(s.zoneName(), "cat") << label;
    EXPECT_EQ(s._catCursor, 0) << label;
    EXPECT_EQ(s._chCursor, 0) << label;
    EXPECT_TRUE(s.catSearchText().text().isEmpty()) << label;
    EXPECT_EQ(s._cats, step.cats) << label;
  }
}

TEST_F(BrowserWindowsTest, AnEmptySectionShowsTheEmptyLibraryAndAsksTheLoaderOnce) {
  rig.reset();
  rig = std::make_unique<ScreenRig>();
  QCoro::waitFor(rig->loader->refreshStatuses());
  rig->open(ContentSection::movies);
  rig->frames();
  EXPECT_EQ(rig->screen->viewName(), "empty");
  EXPECT_TRUE(rig->screen->_requested.contains(int(CatalogSection::movies)));
  EXPECT_EQ(rig->screen->scaffold().value("buttons").toStringList().size(), 2);
}

// ---- a store found damaged ----

platform::Task<PreparedMeta> heldPrepare(AsyncEventPtr release, QString dir, QString section, QStringList categories) {
  auto released = release->wait();
  co_await released;
  co_return browser_test::writeMovies(dir, categories, 30, section);
}

platform::Task<CatalogBackend::Section> heldLiveFetch(AsyncEventPtr release) {
  auto released = release->wait();
  co_await released;
  co_return CatalogBackend::Section{};
}

// A store whose provider order was cut is found damaged as the section opens: the section is
// prepared again at once and shows that (or the job it waits behind), never an empty
// library, then its titles.
TEST(BrowserDamagedStore, TheSectionShowsItsPreparationThenItsTitles) {
  struct Case {
    ContentSection section;
    bool whileLiveLoads;
  };
  for (const Case c : {Case{ContentSection::movies, false}, Case{ContentSection::series, false},
                       Case{ContentSection::movies, true}}) {
    const QString name = c.section == ContentSection::movies ? QStringLiteral("movies") : QStringLiteral("series");
    SCOPED_TRACE(name.toStdString() + (c.whileLiveLoads ? " while live loads" : ""));
    ScreenRig rig;
    const QStringList cats{QStringLiteral("Action"), QStringLiteral("Drama")};
    const QString dir = rig.store.path();
    browser_test::writeMovies(dir, cats, 30, name);
    QFile prov(preparedFilePath(dir, name, QStringLiteral("prov")));
    ASSERT_TRUE(prov.resize(prov.size() / 2));

    auto preparing = std::make_shared<AsyncEvent>();
    auto liveRelease = std::make_shared<AsyncEvent>();
    auto prepares = std::make_shared<int>(0);
    PreparedCatalogService* prepared = rig.prepared.get();
    rig.loader = browser_test::makeLoader(dir, [=](CatalogBackend& b) {
      AuthStatus auth;
      auth.playlistType = QStringLiteral("xtream");
      auth.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
      auth.xtreamUsername = QStringLiteral("u");
      auth.xtreamPassword = QStringLiteral("p");
      b.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
      b.fetchSection = [liveRelease](XtreamCredentials, QString, bool, CatalogBackend::Progress, CatalogBackend::StageFn,
                                     platform::CancelToken) { return heldLiveFetch(liveRelease); };
      b.preparedDir = [dir] { return dir; };
      b.beginPreparation = [prepared](QString section) { return prepared->beginPreparation(section); };
      b.prepare = [=](XtreamCredentials, bool, CatalogBackend::FractionFn, CatalogBackend::PrepStageFn, QString d,
                      QString section, PreparedWriteLease) {
        ++*prepares;
        return heldPrepare(preparing, std::move(d), std::move(section), cats);
      };
      b.invalidatePrepared = [prepared](QString section) { return prepared->invalidate(std::move(section)); };
      b.dbReplace = [](QString, ChannelList) -> platform::Task<void> { co_return; };
      b.watchPreparedDamage = [prepared](std::function<void(QString)> listener) {
        prepared->setDamagedListener([listener](const QString& section) { listener(section); });
      };
    });
    QCoro::waitFor(rig.loader->refreshStatuses());
    const CatalogSection own = c.section == ContentSection::movies ? CatalogSection::movies : CatalogSection::series;
    ASSERT_TRUE(rig.loader->statusOf(own).hasData);
    QCoro::Task<void> live;
    if (c.whileLiveLoads) {
      live = rig.loader->ensureSectionLoaded(CatalogSection::live);
      ASSERT_EQ(rig.loader->runningSection(), CatalogSection::live);
    }

    rig.open(c.section);
    BrowserScreenState& s = *rig.screen;
    QStringList views{s.viewName()};
    QObject::connect(&s, &BrowserScreenState::structureChanged, &s, [&] {
      if (views.last() != s.viewName()) views.append(s.viewName());
    });
    if (c.whileLiveLoads) {
      // The open that found the damage has ended: the section waits behind Live TV.
      ASSERT_TRUE(pumpUntil([&] { return !rig.loader->statusOf(own).hasData && !s._dbBusy; }, &rig.h));
      EXPECT_EQ(s.viewName().toStdString(), "busy");
      EXPECT_FALSE(QFileInfo::exists(prov.fileName()));
      EXPECT_EQ(*prepares, 0);
      liveRelease->set();
    }
    ASSERT_TRUE(pumpUntil([&] { return *prepares == 1 && s.viewName() == "preparing"; }, &rig.h));
    EXPECT_FALSE(QFileInfo::exists(prov.fileName()));
    EXPECT_FALSE(rig.loader->statusOf(own).hasData);
    preparing->set();
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.viewName() == "layout" && s._ready && !s._dbBusy; },
                          &rig.h));
    EXPECT_EQ(*prepares, 1);
    EXPECT_EQ(s._dbCats, cats);
    EXPECT_EQ(s._dbCount, 30);
    EXPECT_FALSE(views.contains("empty")) << views.join(' ').toStdString();
  }
}

// ---- a load that failed ----

platform::Task<PreparedMeta> timedOutPreparation(QString, QString) {
  throw std::runtime_error("Playlist download timed out");
  co_return PreparedMeta{};
}

// A movies or series preparation stopped by a full disk (a real one: the store's volume is a
// filled tmpfs) names the full storage in the section's view; another failure still reads as
// the provider out of reach. Retry loads the section once there is room again.
TEST(BrowserLoadFailure, AFullDiskNamesTheFullStorage) {
  struct Case {
    ContentSection section;
    bool full;
    const char* key;
  };
  for (const Case c : {Case{ContentSection::movies, true, "prefsDiskFull"}, Case{ContentSection::series, true, "prefsDiskFull"},
                       Case{ContentSection::movies, false, "providerUnreachable"}}) {
    SCOPED_TRACE(contentSectionName(c.section).toStdString() + (c.full ? " full" : " timed out"));
    ScreenRig rig;
    const QString dir = rig.store.path();
    test::FullDisk disk(512 * 1024, dir);
    if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small volume";
    if (c.full) {
      ASSERT_TRUE(disk.fill());
    }
    rig.loader = browser_test::makeLoader(dir, [&](CatalogBackend& b) {
      browser_test::preparedAccount(b, dir, rig.prepared.get(),
                                    c.full ? browser_test::PrepareInto(browser_test::writtenTitles)
                                           : browser_test::PrepareInto(timedOutPreparation));
    });
    rig.open(c.section);
    BrowserScreenState& s = *rig.screen;
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.viewName() == "empty"; }, &rig.h));
    const QString body = s.scaffold().value("body").toString();
    EXPECT_TRUE(body.startsWith(s.strings()._s(QString::fromLatin1(c.key)))) << body.toStdString();
    EXPECT_EQ(s.scaffold().value("buttons").toStringList().value(0), s.strings()._s(QStringLiteral("retry")));
    if (!c.full) continue;
    disk.unfill();
    s._retrySection();
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.viewName() == "layout" && s._ready && !s._dbBusy; },
                          &rig.h));
    EXPECT_EQ(s._dbCount, 30);
  }
}

platform::Task<void> fullCatalogueWrite(AuthStatus, CatalogBackend::CancelTest) {
  throw PlaylistSourceError(PlaylistService::kStorageFullText);
  co_return;
}

// Live TV of an M3U account whose catalogue write found the disk full (the playlist service's
// failure; the write itself is tested on a real full disk with the service): the failed panel
// names the full storage.
TEST(BrowserLoadFailure, LiveNamesTheFullStorageInItsFailedPanel) {
  ScreenRig rig;
  rig.loader = browser_test::makeLoader(rig.store.path(), [](CatalogBackend& b) {
    AuthStatus auth;
    auth.playlistType = QStringLiteral("m3u");
    auth.playlistUrl = QStringLiteral("http://127.0.0.1:9/list.m3u");
    b.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
    b.loadM3u = fullCatalogueWrite;
  });
  rig.open(ContentSection::live);
  BrowserScreenState& s = *rig.screen;
  ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.panelModel().failed(); }, &rig.h));
  EXPECT_TRUE(s.panelModel().failureLine().startsWith(s.strings()._s(QStringLiteral("errStorageFull"))))
      << s.panelModel().failureLine().toStdString();
  EXPECT_TRUE(s.panelModel().canRetry());
}

}  // namespace
}  // namespace ombrix
