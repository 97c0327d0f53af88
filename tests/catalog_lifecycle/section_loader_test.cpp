// The section loader's jobs against the demo provider, a real catalog.db and a real prepared
// store: each path, the stages it publishes, cancelling, the reset gate, requests while a job
// runs, the stale-job race and a damaged prepared store prepared again.
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "platform/fake_clock.h"
#include "support/full_disk.h"
#include "utils/user_error_map.h"

namespace ombrix::lifecycle_test {
namespace {

class SectionLoaderTest : public LifecycleFixture {
protected:
  // Every stage the live status passed through, in order, repeats folded.
  QStringList watchStages(CatalogSection section) {
    QObject::connect(loader.get(), &CatalogSectionLoader::changed, loader.get(), [this, section] {
      const QString stage = loader->statusOf(section).stage;
      if (stages.isEmpty() || stages.last() != stage) stages.append(stage);
    });
    return stages;
  }
  QStringList stages;
};

QCoro::Task<CatalogBackend::Section> emptySection() { co_return CatalogBackend::Section{}; }
QCoro::Task<bool> failingWrite() {
  throw std::runtime_error("disk full");
  co_return false;
}
QCoro::Task<qint64> zeroCount() { co_return 0; }
QCoro::Task<std::optional<qint64>> noSync() { co_return std::nullopt; }
QCoro::Task<std::optional<PreparedMeta>> noMeta() { co_return std::nullopt; }

TEST_F(SectionLoaderTest, XtreamLiveIsDownloadedAdoptedAndStored) {
  attach(xtreamAccount(demo));
  makeLoader();
  watchStages(CatalogSection::live);
  load(CatalogSection::live);
  EXPECT_FALSE(loader->lastError()) << loader->lastError()->toStdString();
  const SectionStatus live = loader->statusOf(CatalogSection::live);
  EXPECT_TRUE(live.hasData);
  EXPECT_GT(live.count, 0);
  EXPECT_EQ(live.stage, "idle");
  EXPECT_FALSE(live.loading);
  EXPECT_TRUE(live.lastSyncMs);
  EXPECT_EQ(rows("live"), live.count);
  EXPECT_EQ(loader->revision(), 1);
  ASSERT_TRUE(playlists->cached());
  EXPECT_EQ(playlists->cached()->liveCount(), live.count);
  EXPECT_TRUE(stages.contains("checking"));
  EXPECT_TRUE(stages.contains("saving"));
  EXPECT_EQ(stages.last(), "idle");
  EXPECT_FALSE(QCoro::waitFor(db.readMetadata()).empty());

  // Loaded already: no job, no notification.
  const int before = notifications;
  load(CatalogSection::live);
  EXPECT_EQ(loader->revision(), 1);
  spinUntil([] { return false; }, 20);
  EXPECT_EQ(notifications, before);
  // A forced refresh runs again.
  load(CatalogSection::live, true);
  EXPECT_EQ(loader->revision(), 2);
}

// Live's catalog.db copy is written after its job: live is usable, shows "saving", and the
// next job runs meanwhile; the write's end brings live to "idle" with the stored count.
AsyncEventPtr g_loaderTestLiveWriteGate;
QCoro::Task<bool> gatedLiveWrite(CatalogDatabase* db, QString section, ChannelList items) {
  AsyncEventPtr gate = g_loaderTestLiveWriteGate;
  co_await gate->wait();
  QCoro::Task<bool> writing = db->replaceSectionIfChanged(std::move(section), std::move(items));
  const bool written = co_await writing;
  co_return written;
}

TEST_F(SectionLoaderTest, LiveIsStoredWhileTheNextJobRuns) {
  attach(xtreamAccount(demo));
  g_loaderTestLiveWriteGate = std::make_shared<AsyncEvent>();
  backend.dbReplaceIfChanged = [this](QString section, ChannelList items) {
    return gatedLiveWrite(&db, std::move(section), std::move(items));
  };
  makeLoader();
  watchStages(CatalogSection::live);
  QCoro::waitFor(loader->ensureSectionLoaded(CatalogSection::live));
  SectionStatus live = loader->statusOf(CatalogSection::live);
  const qint64 adopted = playlists->cached()->liveCount();
  EXPECT_TRUE(live.hasData);
  EXPECT_EQ(live.count, adopted);
  EXPECT_EQ(live.stage, "saving");
  EXPECT_TRUE(live.loading);
  EXPECT_TRUE(loader->liveSaving());
  EXPECT_FALSE(loader->runningSection());
  EXPECT_EQ(loader->revision(), 1);
  EXPECT_EQ(rows("live"), 0);

  // The movies are prepared meanwhile; their job's end leaves live's status alone.
  QCoro::waitFor(loader->ensureSectionLoaded(CatalogSection::movies));
  EXPECT_FALSE(loader->lastError());
  EXPECT_TRUE(loader->statusOf(CatalogSection::movies).hasData);
  EXPECT_EQ(loader->revision(), 2);
  live = loader->statusOf(CatalogSection::live);
  EXPECT_EQ(live.stage, "saving");
  EXPECT_EQ(live.count, adopted);
  EXPECT_TRUE(loader->liveSaving());

  g_loaderTestLiveWriteGate->set();
  QCoro::waitFor(loader->waitForLiveSaved());
  live = loader->statusOf(CatalogSection::live);
  EXPECT_FALSE(loader->liveSaving());
  EXPECT_EQ(live.stage, "idle");
  EXPECT_FALSE(live.loading);
  EXPECT_EQ(live.count, adopted);
  EXPECT_EQ(rows("live"), adopted);
  EXPECT_FALSE(QCoro::waitFor(db.readMetadata()).empty());
  EXPECT_EQ(stages.last(), "idle");
  EXPECT_EQ(stages.count("idle"), 1) << stages.join(' ').toStdString();
  EXPECT_LT(stages.indexOf("preparing"), stages.indexOf("saving"));

  // A cancel during the write: every section idle at once; the cancel ends after the write
  // (what follows it, a reset's clear or a switch's file move, comes after the rows), and the
  // write's end changes no status.
  g_loaderTestLiveWriteGate = std::make_shared<AsyncEvent>();
  QCoro::waitFor(loader->ensureSectionLoaded(CatalogSection::live, true));
  ASSERT_TRUE(loader->liveSaving());
  QCoro::Task<void> cancel = loader->cancelAll();
  EXPECT_EQ(loader->statusOf(CatalogSection::live).stage, "idle");
  EXPECT_TRUE(loader->isCancelling());
  spinUntil([] { return false; }, 20);
  EXPECT_FALSE(cancel.isReady());
  const int before = notifications;
  g_loaderTestLiveWriteGate->set();
  QCoro::waitFor(std::move(cancel));
  EXPECT_FALSE(loader->liveSaving());
  EXPECT_EQ(loader->statusOf(CatalogSection::live).stage, "idle");
  EXPECT_FALSE(loader->statusOf(CatalogSection::live).loading);
  EXPECT_EQ(notifications, before);
}

TEST_F(SectionLoaderTest, XtreamMoviesArePreparedAndLeaveNoDatabaseRows) {
  attach(xtreamAccount(demo));
  QCoro::waitFor(db.replaceSection("movies", ChannelList{Channel(ChannelFields{"1", "Old", "http://x/1"})}));
  makeLoader();
  EXPECT_TRUE(loader->usePreparedFor(CatalogSection::movies));
  watchStages(CatalogSection::movies);
  load(CatalogSection::movies);
  ASSERT_FALSE(loader->lastError()) << loader->lastError()->toStdString();
  const SectionStatus movies = loader->statusOf(CatalogSection::movies);
  EXPECT_EQ(movies.count, qint64(demo.catalog().movies.size()));
  EXPECT_TRUE(movies.hasData);
  EXPECT_TRUE(movies.lastSyncMs);
  EXPECT_EQ(rows("movies"), 0);
  EXPECT_TRUE(stages.contains("downloading"));
  EXPECT_TRUE(stages.contains("preparing"));
  EXPECT_EQ(stages.last(), "idle");
  EXPECT_EQ(loader->revision(), 1);
  EXPECT_TRUE(latch.isLoaded() || !latch.cleared());
}

TEST_F(SectionLoaderTest, M3uAccountLoadsEverySectionAtOnce) {
  attach(m3uAccount(demo));
  makeLoader();
  EXPECT_FALSE(loader->usePreparedFor(CatalogSection::movies));
  load(CatalogSection::movies);
  ASSERT_FALSE(loader->lastError()) << loader->lastError()->toStdString();
  EXPECT_GT(loader->liveCount(), 0);
  EXPECT_GT(loader->moviesCount(), 0);
  EXPECT_EQ(loader->moviesCount(), rows("movies"));
  EXPECT_EQ(loader->revision(), 1);
  // Memory keeps live and radios only.
  ASSERT_TRUE(playlists->cached());
  EXPECT_TRUE(playlists->cached()->movies.isEmpty());
  for (CatalogSection s : kCatalogSections) EXPECT_FALSE(loader->statusOf(s).loading);
}

TEST_F(SectionLoaderTest, FailedM3uLoadIsAFailureWithoutARevision) {
  attach(m3uAccount(demo));
  makeLoader();
  load(CatalogSection::live);
  ASSERT_EQ(loader->revision(), 1);
  attach(m3uAccount(demo, "/missing.m3u"));
  load(CatalogSection::live, true);
  EXPECT_TRUE(loader->lastError());
  EXPECT_EQ(loader->statusOf(CatalogSection::live).stage, "error");
  EXPECT_EQ(loader->revision(), 1);
  // The older catalogue stays readable.
  EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);
  EXPECT_GT(rows("live"), 0);
}

TEST_F(SectionLoaderTest, NoAccountIsAClearError) {
  makeLoader();
  int asked = 0;
  loader->authCallback = [&asked]() -> QCoro::Task<void> {
    ++asked;
    return noCaches();
  };
  load(CatalogSection::live);
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(loader->lastError());
  EXPECT_EQ(*loader->lastError(), CatalogSectionLoader::kNoAccountText);
  EXPECT_EQ(loader->statusOf(CatalogSection::live).stage, "error");
  // With no account attached the movies come from the prepared store.
  EXPECT_TRUE(loader->usePreparedFor(CatalogSection::movies));
  EXPECT_FALSE(loader->usePreparedFor(CatalogSection::live));
}

// Requests while a job runs are served, never dropped: one for another section runs after the
// job, one for the running section joins it; each says it was answered. A cancel ends a
// waiting or joined request with its job, and such a request says it was not answered.
TEST_F(SectionLoaderTest, RequestsWhileAJobRunsAreServedAfterIt) {
  attach(xtreamAccount(demo));
  makeLoader();
  QCoro::Task<bool> live = loader->askSection(CatalogSection::live);
  ASSERT_EQ(loader->runningSection(), CatalogSection::live);
  const int before = notifications;
  QCoro::Task<bool> movies = loader->askSection(CatalogSection::movies);
  QCoro::Task<bool> again = loader->askSection(CatalogSection::live);
  EXPECT_FALSE(movies.isReady());
  EXPECT_FALSE(again.isReady());
  EXPECT_TRUE(QCoro::waitFor(std::move(again)));
  EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);
  EXPECT_TRUE(QCoro::waitFor(std::move(movies)));
  EXPECT_TRUE(QCoro::waitFor(std::move(live)));
  EXPECT_GT(notifications, before);
  EXPECT_FALSE(loader->lastError());
  EXPECT_TRUE(loader->statusOf(CatalogSection::movies).hasData);
  EXPECT_EQ(loader->revision(), 2);  // live once, then the movies
  EXPECT_TRUE(QCoro::waitFor(loader->askSection(CatalogSection::movies)));  // holds data

  QCoro::Task<bool> refresh = loader->askSection(CatalogSection::live, true);
  QCoro::Task<bool> joined = loader->askSection(CatalogSection::live, true);
  QCoro::Task<bool> series = loader->askSection(CatalogSection::series);
  QCoro::waitFor(loader->cancelAll());
  EXPECT_FALSE(QCoro::waitFor(std::move(series)));
  EXPECT_FALSE(QCoro::waitFor(std::move(joined)));
  EXPECT_FALSE(QCoro::waitFor(std::move(refresh)));
  EXPECT_FALSE(loader->runningSection());
  EXPECT_FALSE(loader->statusOf(CatalogSection::series).hasData);
  EXPECT_EQ(loader->revision(), 2);

  // A job that fails has answered: its error is the answer.
  attach(xtreamAccount(demo, "demo", "wrong"));
  EXPECT_TRUE(QCoro::waitFor(loader->askSection(CatalogSection::series)));
  EXPECT_TRUE(loader->lastError());
}

TEST_F(SectionLoaderTest, CancelledLiveJobAdoptsNothing) {
  attach(xtreamAccount(demo));
  makeLoader();
  QCoro::Task<void> live = loader->ensureSectionLoaded(CatalogSection::live);
  QCoro::waitFor(loader->cancelAll());
  for (CatalogSection s : kCatalogSections) EXPECT_EQ(loader->statusOf(s).stage, "idle");
  QCoro::waitFor(std::move(live));
  EXPECT_FALSE(loader->runningSection());
  EXPECT_EQ(loader->revision(), 0);
  EXPECT_FALSE(loader->lastError());
  EXPECT_FALSE(playlists->cached());
  EXPECT_EQ(rows("live"), 0);
}

TEST_F(SectionLoaderTest, CancelledPreparationDeletesItsOwnFiles) {
  attach(xtreamAccount(demo));
  makeLoader();
  QCoro::Task<void> movies = loader->ensureSectionLoaded(CatalogSection::movies);
  QCoro::waitFor(loader->cancelAll());
  QCoro::waitFor(std::move(movies));
  EXPECT_EQ(loader->revision(), 0);
  EXPECT_FALSE(loader->lastError());
  EXPECT_FALSE(QCoro::waitFor(prepared.metaOf("movies")));
}

// A stale M3U job that ends after a reset handed the database to a new owner never clears it.
AsyncEventPtr g_loaderTestM3uGate;
QCoro::Task<void> gatedM3uLoad(AuthStatus, CatalogBackend::CancelTest) {
  AsyncEventPtr gate = g_loaderTestM3uGate;
  co_await gate->wait();
}

TEST_F(SectionLoaderTest, StaleJobAfterAResetLeavesTheNewOwnersCatalogue) {
  platform::FakeClock clock;
  attach(m3uAccount(demo));
  g_loaderTestM3uGate = std::make_shared<AsyncEvent>();
  backend.loadM3u = gatedM3uLoad;
  makeLoader();
  QCoro::Task<void> job = loader->ensureSectionLoaded(CatalogSection::live);
  loader->beginReset();
  QCoro::Task<void> cancel = loader->cancelAll();
  clock.advance(CatalogSectionLoader::kCancelWaitMs);  // the job does not end within 3 s
  ASSERT_TRUE(spinUntil([&] { return cancel.isReady(); }));
  EXPECT_TRUE(loader->isCancelling());
  QCoro::waitFor(db.clear());
  const ChannelList owned{Channel(ChannelFields{"n1", "New owner", "http://new/1"})};
  QCoro::waitFor(db.replaceSection("live", owned));
  loader->endReset();
  g_loaderTestM3uGate->set();
  QCoro::waitFor(std::move(job));
  EXPECT_EQ(rows("live"), 1);
  EXPECT_EQ(loader->revision(), 0);
  EXPECT_FALSE(loader->lastError());
  // Without a reset in between, a cancelled job discards what it wrote.
  g_loaderTestM3uGate = std::make_shared<AsyncEvent>();
  QCoro::Task<void> second = loader->ensureSectionLoaded(CatalogSection::live, true);
  QCoro::Task<void> cancelSecond = loader->cancelAll();
  g_loaderTestM3uGate->set();
  QCoro::waitFor(std::move(second));
  ASSERT_TRUE(spinUntil([&] { return cancelSecond.isReady(); }));
  EXPECT_EQ(rows("live"), 0);
}

TEST_F(SectionLoaderTest, EmptyFirstLiveReplyCountsAsLoaded) {
  attach(xtreamAccount(demo));
  backend.fetchSection = [](XtreamCredentials, QString, bool, CatalogBackend::Progress,
                            CatalogBackend::StageFn, platform::CancelToken) -> QCoro::Task<CatalogBackend::Section> {
    return emptySection();
  };
  makeLoader();
  load(CatalogSection::live);
  EXPECT_TRUE(loader->liveReportedEmpty());
  EXPECT_FALSE(loader->statusOf(CatalogSection::live).hasData);
  EXPECT_EQ(loader->revision(), 1);
  // With channels stored, an empty reply is a failure and the stored list stays.
  QCoro::waitFor(db.replaceSection("live", ChannelList{Channel(ChannelFields{"1", "One", "http://x/1"})}));
  QCoro::waitFor(loader->refreshStatuses());
  load(CatalogSection::live, true);
  ASSERT_TRUE(loader->lastError());
  EXPECT_EQ(*loader->lastError(), CatalogSectionLoader::kNoLiveText);
  EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);
  EXPECT_EQ(loader->revision(), 1);
}

TEST_F(SectionLoaderTest, FailedLivePersistKeepsTheAdoptedList) {
  attach(xtreamAccount(demo));
  backend.dbReplaceIfChanged = [](QString, ChannelList) -> QCoro::Task<bool> { return failingWrite(); };
  makeLoader();
  load(CatalogSection::live);
  EXPECT_FALSE(loader->lastError());
  const SectionStatus live = loader->statusOf(CatalogSection::live);
  EXPECT_TRUE(live.hasData);
  EXPECT_EQ(live.count, playlists->cached()->liveCount());
  EXPECT_EQ(rows("live"), 0);
  EXPECT_EQ(loader->revision(), 1);
}

QCoro::Task<CatalogBackend::Section> oneChannelSection() {
  CatalogBackend::Section s;
  s.channels.append(Channel(ChannelFields{"1", "One", "http://x/1"}));
  co_return s;
}

TEST_F(SectionLoaderTest, RequestsWaitForTheResetGateAtMost90Seconds) {
  platform::FakeClock clock;
  attach(xtreamAccount(demo));
  backend.fetchSection = [](XtreamCredentials, QString, bool, CatalogBackend::Progress,
                            CatalogBackend::StageFn, platform::CancelToken) -> QCoro::Task<CatalogBackend::Section> {
    return oneChannelSection();
  };
  makeLoader();
  loader->beginReset();
  int before = notifications;
  QCoro::Task<void> first = loader->ensureSectionLoaded(CatalogSection::live);
  EXPECT_FALSE(loader->runningSection());
  spinUntil([&] { return notifications > before; });
  EXPECT_GT(notifications, before);  // a live request tells listeners it waits
  loader->endReset();
  ASSERT_TRUE(spinUntil([&] { return first.isReady(); }));
  EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);
  // A gate that is never opened lets the request go on after 90 s.
  loader->beginReset();
  const int revision = loader->revision();
  QCoro::Task<void> second = loader->ensureSectionLoaded(CatalogSection::live, true);
  clock.advance(CatalogSectionLoader::kGateWaitMs - 1);
  spinUntil([] { return false; }, 20);
  EXPECT_FALSE(second.isReady());
  clock.advance(1);
  ASSERT_TRUE(spinUntil([&] { return second.isReady(); }));
  EXPECT_EQ(loader->revision(), revision + 1);
  // While the gate is present a success does not release the clear latch.
  QCoro::waitFor(latch.set());
  QCoro::Task<void> third = loader->ensureSectionLoaded(CatalogSection::live, true);
  clock.advance(CatalogSectionLoader::kGateWaitMs);
  ASSERT_TRUE(spinUntil([&] { return third.isReady(); }));
  EXPECT_EQ(loader->revision(), revision + 2);
  EXPECT_TRUE(latch.cleared());
  loader->endReset();
  QCoro::waitFor(loader->ensureSectionLoaded(CatalogSection::live, true));
  EXPECT_FALSE(latch.cleared());
}

TEST_F(SectionLoaderTest, ResetToVirginAndVerifyCleared) {
  attach(xtreamAccount(demo));
  makeLoader();
  load(CatalogSection::live);
  const int revision = loader->revision();
  loader->resetToVirgin();
  EXPECT_EQ(loader->revision(), revision + 1);
  EXPECT_EQ(loader->statusOf(CatalogSection::live), SectionStatus());
  // Rows left behind: not cleared, and listeners hear of the refreshed status.
  const int before = notifications;
  EXPECT_FALSE(QCoro::waitFor(loader->verifyCleared()));
  EXPECT_GT(notifications, before);
  QCoro::waitFor(db.clear());
  EXPECT_TRUE(QCoro::waitFor(loader->verifyCleared()));
}

// A fetch that reports bytes at chosen clock times, letting the loop run between reports.
qint64 g_loaderTestNow = 0;
int g_loaderTestNotes = 0;
std::vector<int> g_loaderTestNotesAfterStep;

QCoro::Task<CatalogBackend::Section> steppedLiveFetch(XtreamCredentials, QString, bool,
                                                      CatalogBackend::Progress progress, CatalogBackend::StageFn stage,
                                                      platform::CancelToken) {
  const std::vector<std::pair<qint64, qint64>> steps = {{1000, -1}, {1100, 10}, {1250, 20}, {1300, 30}, {1460, 40}};
  for (const auto& [at, bytes] : steps) {
    g_loaderTestNow = at;
    if (bytes < 0) {
      stage(QStringLiteral("downloading"));
    } else {
      progress(bytes, 100);
    }
    co_await yieldToLoop();
    co_await yieldToLoop();
    g_loaderTestNotesAfterStep.push_back(g_loaderTestNotes);
  }
  co_return CatalogBackend::Section{};
}

TEST(SectionLoaderProgress, StageChangesNotifyAtOnceProgressAtMostEvery200Ms) {
  g_loaderTestNow = 0;
  g_loaderTestNotes = 0;
  g_loaderTestNotesAfterStep.clear();
  AuthStatus auth;
  auth.playlistType = QStringLiteral("xtream");
  auth.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
  auth.xtreamUsername = QStringLiteral("u");
  auth.xtreamPassword = QStringLiteral("p");
  CatalogBackend backend;
  backend.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
  backend.fetchSection = steppedLiveFetch;
  backend.dbSectionCount = [](QString) -> QCoro::Task<qint64> { return zeroCount(); };
  backend.dbLastSyncMs = [](QString) -> QCoro::Task<std::optional<qint64>> { return noSync(); };
  backend.preparedMetaOf = [](QString) -> QCoro::Task<std::optional<PreparedMeta>> { return noMeta(); };
  CatalogSectionLoader loader(backend, [] { return g_loaderTestNow; });
  QObject::connect(&loader, &CatalogSectionLoader::changed, &loader, [] { ++g_loaderTestNotes; });
  SectionStatus last;
  QObject::connect(&loader, &CatalogSectionLoader::changed, &loader,
                   [&] { last = loader.statusOf(CatalogSection::live); });
  QCoro::waitFor(loader.ensureSectionLoaded(CatalogSection::live));
  const auto& n = g_loaderTestNotesAfterStep;
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[1], n[0]);      // 100 ms later, same stage: no notification
  EXPECT_EQ(n[2], n[1] + 1);  // 250 ms after the last one
  EXPECT_EQ(n[3], n[2]);      // 50 ms later
  EXPECT_EQ(n[4], n[3] + 1);  // 210 ms later
  EXPECT_TRUE(loader.liveReportedEmpty());
}

}  // namespace
}  // namespace ombrix::lifecycle_test

namespace ombrix::lifecycle_test {
namespace {

// Cuts the section's provider-order file in half: the meta still reads, the store does not.
void damageProviderOrder(const PreparedCatalogService& prepared, const QString& section) {
  QFile prov(preparedFilePath(prepared.dirPath(), section, QStringLiteral("prov")));
  ASSERT_TRUE(prov.exists()) << section.toStdString();
  ASSERT_TRUE(prov.resize(prov.size() / 2));
}

// A store found damaged when a reader opens it is deleted and its section prepared again at
// once, showing the section's loading state meanwhile; a store that such a repair wrote and
// that is found damaged again waits for a load the user asks for.
TEST_F(SectionLoaderTest, ADamagedStoreIsPreparedAgainAtOnce) {
  attach(xtreamAccount(demo));
  makeLoader();
  for (const CatalogSection section : {CatalogSection::movies, CatalogSection::series}) {
    const QString name = sectionName(section);
    SCOPED_TRACE(name.toStdString());
    load(section);
    const SectionStatus before = loader->statusOf(section);
    ASSERT_TRUE(before.hasData);
    const int revision = loader->revision();
    damageProviderOrder(prepared, name);

    EXPECT_FALSE(QCoro::waitFor(prepared.reader(name, revision)));
    EXPECT_FALSE(QCoro::waitFor(prepared.metaOf(name)));
    // Like a first preparation: no titles, loading.
    EXPECT_EQ(loader->runningSection(), section);
    EXPECT_TRUE(loader->statusOf(section).loading);
    EXPECT_FALSE(loader->statusOf(section).hasData);
    EXPECT_EQ(loader->statusOf(section).count, 0);
    // The job's end raises the revision.
    ASSERT_TRUE(spinUntil([&] { return loader->revision() > revision; }));
    EXPECT_FALSE(loader->runningSection());
    EXPECT_FALSE(loader->lastError());
    EXPECT_TRUE(loader->statusOf(section).hasData);
    EXPECT_FALSE(loader->statusOf(section).loading);
    EXPECT_EQ(loader->statusOf(section).count, before.count);
    EXPECT_EQ(loader->revision(), revision + 1);
    const auto reader = QCoro::waitFor(prepared.reader(name, loader->revision()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(qint64(reader->count()), before.count);
  }

  damageProviderOrder(prepared, QStringLiteral("movies"));
  EXPECT_FALSE(QCoro::waitFor(prepared.reader(QStringLiteral("movies"), loader->revision())));
  EXPECT_FALSE(loader->runningSection());
  EXPECT_FALSE(loader->statusOf(CatalogSection::movies).hasData);
  load(CatalogSection::movies, true);
  EXPECT_TRUE(loader->statusOf(CatalogSection::movies).hasData);
}

// A full disk while movies or series are prepared (the prepared store's volume is a small
// tmpfs, filled after the series were stored; the provider's reply goes to the temporary
// folder, which has room): the section fails with a text that names the full storage, the
// stored series stay, and a section loads once there is room again.
TEST_F(SectionLoaderTest, AFullDiskFailsAPreparationNamingTheFullStorage) {
  test::FullDisk disk(4 * 1024 * 1024, prepared.dirPath());
  if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small volume";
  attach(xtreamAccount(demo));
  makeLoader();
  load(CatalogSection::series);
  const SectionStatus stored = loader->statusOf(CatalogSection::series);
  ASSERT_TRUE(stored.hasData) << loader->lastError().value_or(QString()).toStdString();
  ASSERT_TRUE(disk.fill());

  struct Case {
    CatalogSection section;
    bool force;
    bool keepsData;
  };
  for (const Case c : {Case{CatalogSection::movies, false, false}, Case{CatalogSection::series, true, true}}) {
    SCOPED_TRACE(sectionName(c.section).toStdString());
    load(c.section, c.force);
    const SectionStatus st = loader->statusOf(c.section);
    EXPECT_EQ(st.stage, "error");
    EXPECT_EQ(user_error_map::classifyError(st.failure), UserMsg::storageFull) << st.failure.toStdString();
    EXPECT_EQ(loader->lastError(), st.failure);
    EXPECT_EQ(st.hasData, c.keepsData);
    if (c.keepsData) {
      EXPECT_EQ(st.count, stored.count);
    }
  }
  EXPECT_EQ(QCoro::waitFor(prepared.metaOf(QStringLiteral("series")))->count, stored.count);

  disk.unfill();
  load(CatalogSection::movies);
  const SectionStatus movies = loader->statusOf(CatalogSection::movies);
  EXPECT_FALSE(loader->lastError());
  EXPECT_EQ(movies.stage, "idle");
  EXPECT_TRUE(movies.failure.isEmpty());
  EXPECT_EQ(movies.count, qint64(demo.catalog().movies.size()));
  // The failure of the series went with the load that ended it.
  EXPECT_EQ(loader->statusOf(CatalogSection::series).stage, "idle");
  EXPECT_TRUE(loader->statusOf(CatalogSection::series).failure.isEmpty());
}

// A full disk while an M3U account's load writes its catalogue to catalog.db fails the asked
// section with the full storage named.
TEST_F(SectionLoaderTest, AFullDiskFailsAnM3uSectionNamingTheFullStorage) {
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
  QCoro::waitFor(service.attachAuth(m3uAccount(demo)));
  CatalogSectionLoader m3u(CatalogBackend::production(service, small, prepared, latch));
  QCoro::waitFor(m3u.ensureSectionLoaded(CatalogSection::movies));
  const SectionStatus st = m3u.statusOf(CatalogSection::movies);
  EXPECT_EQ(st.stage, "error");
  EXPECT_EQ(st.failure, PlaylistService::kStorageFullText);
  EXPECT_EQ(m3u.statusOf(CatalogSection::live).stage, "idle");
  EXPECT_TRUE(m3u.statusOf(CatalogSection::live).failure.isEmpty());
}

// Live's catalog.db copy refused by a full disk: the channels stay usable for now, and the
// loader tells it once, with a failure that reads as the full storage.
TEST_F(SectionLoaderTest, ALiveCopyAFullDiskRefusedIsTold) {
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small volume";
  CatalogDatabase small(disk.path());
  ASSERT_TRUE(QCoro::waitFor(small.isEmpty()));  // made while there was room
  ASSERT_TRUE(disk.fill());
  attach(xtreamAccount(demo));
  backend = CatalogBackend::production(*playlists, small, prepared, latch);
  makeLoader();
  QStringList told;
  QObject::connect(loader.get(), &CatalogSectionLoader::liveNotSaved, loader.get(),
                   [&](const QString& failure) { told << failure; });
  load(CatalogSection::live);
  EXPECT_FALSE(loader->lastError());
  EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(user_error_map::classifyError(told.first()), UserMsg::storageFull) << told.first().toStdString();
  loader.reset();  // before the database it wrote to
}

using PrepareFn = decltype(CatalogBackend::prepare);
AsyncEventPtr g_loaderTestMoviesGate;
QCoro::Task<PreparedMeta> moviesHeldPrepare(PrepareFn real, XtreamCredentials creds, bool force,
                                            CatalogBackend::FractionFn onFraction, CatalogBackend::PrepStageFn onStage,
                                            QString dir, QString section, PreparedWriteLease lease) {
  if (section == QLatin1String("movies")) {
    AsyncEventPtr gate = g_loaderTestMoviesGate;
    co_await gate->wait();
  }
  QCoro::Task<PreparedMeta> preparing = real(creds, force, onFraction, onStage, dir, section, lease);
  PreparedMeta meta = co_await preparing;
  co_return meta;
}

// Found damaged while another section loads: the repair starts when that job ends.
TEST_F(SectionLoaderTest, ARepairWaitsForTheRunningJob) {
  attach(xtreamAccount(demo));
  g_loaderTestMoviesGate = std::make_shared<AsyncEvent>();
  backend.prepare = [real = backend.prepare](XtreamCredentials creds, bool force, CatalogBackend::FractionFn onFraction,
                                             CatalogBackend::PrepStageFn onStage, QString dir, QString section,
                                             PreparedWriteLease lease) {
    return moviesHeldPrepare(real, std::move(creds), force, std::move(onFraction), std::move(onStage), std::move(dir),
                             std::move(section), std::move(lease));
  };
  makeLoader();
  load(CatalogSection::series);
  const qint64 series = loader->statusOf(CatalogSection::series).count;
  ASSERT_GT(series, 0);
  QCoro::Task<void> movies = loader->ensureSectionLoaded(CatalogSection::movies);
  ASSERT_EQ(loader->runningSection(), CatalogSection::movies);

  damageProviderOrder(prepared, QStringLiteral("series"));
  EXPECT_FALSE(QCoro::waitFor(prepared.reader(QStringLiteral("series"), loader->revision())));
  EXPECT_EQ(loader->runningSection(), CatalogSection::movies);
  EXPECT_FALSE(loader->statusOf(CatalogSection::series).hasData);

  g_loaderTestMoviesGate->set();
  QCoro::waitFor(std::move(movies));
  EXPECT_TRUE(loader->statusOf(CatalogSection::movies).hasData);
  const int revision = loader->revision();
  ASSERT_TRUE(spinUntil([&] { return loader->revision() > revision; }));
  EXPECT_TRUE(loader->statusOf(CatalogSection::series).hasData);
  EXPECT_EQ(loader->statusOf(CatalogSection::series).count, series);
  EXPECT_FALSE(loader->lastError());
}

using FetchFn = decltype(CatalogBackend::fetchSection);
AsyncEventPtr g_loaderTestLiveGate;
QCoro::Task<CatalogBackend::Section> liveHeldFetch(FetchFn real, XtreamCredentials creds, QString section, bool force,
                                                   CatalogBackend::Progress progress, CatalogBackend::StageFn stage,
                                                   platform::CancelToken cancel) {
  if (section == QLatin1String("live")) {
    AsyncEventPtr gate = g_loaderTestLiveGate;
    co_await gate->wait();
  }
  QCoro::Task<CatalogBackend::Section> fetching = real(creds, section, force, progress, stage, cancel);
  CatalogBackend::Section got = co_await fetching;
  co_return got;
}

// The playlist's address changed since the last run while its movie store is found damaged:
// the switch to the new address cancels everything, clears the catalogue behind its reset and
// loads Live TV; the repair the damage asked for, waiting behind a job or running, is made
// after that, and the movies come back without the section being entered again.
TEST_F(SectionLoaderTest, ARepairOwedWhenTheAddressChangesIsMadeAfterTheReset) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "the repair runs" : "the repair waits behind Live TV");
    test::DemoServer moved;
    attach(xtreamAccount(demo));
    g_loaderTestLiveGate = std::make_shared<AsyncEvent>();
    g_loaderTestLiveGate->set();
    backend = CatalogBackend::production(*playlists, db, prepared, latch);
    backend.fetchSection = [real = backend.fetchSection](XtreamCredentials creds, QString section, bool force,
                                                         CatalogBackend::Progress progress,
                                                         CatalogBackend::StageFn stage, platform::CancelToken cancel) {
      return liveHeldFetch(real, std::move(creds), std::move(section), force, std::move(progress), std::move(stage),
                           std::move(cancel));
    };
    makeLoader();
    load(CatalogSection::live);
    load(CatalogSection::movies);
    const qint64 movies = loader->statusOf(CatalogSection::movies).count;
    ASSERT_GT(movies, 0);

    QCoro::Task<void> live;
    if (!running) {
      g_loaderTestLiveGate = std::make_shared<AsyncEvent>();
      live = loader->ensureSectionLoaded(CatalogSection::live, true);
      ASSERT_EQ(loader->runningSection(), CatalogSection::live);
    }
    damageProviderOrder(prepared, QStringLiteral("movies"));
    EXPECT_FALSE(QCoro::waitFor(prepared.reader(QStringLiteral("movies"), loader->revision())));
    EXPECT_EQ(loader->runningSection(), running ? CatalogSection::movies : CatalogSection::live);

    // The switch: cancel, the reset's clear, the new address, its Live TV.
    loader->beginReset();
    QCoro::Task<void> cancel = loader->cancelAll();
    g_loaderTestLiveGate->set();
    QCoro::waitFor(std::move(cancel));
    if (!running) QCoro::waitFor(std::move(live));
    ASSERT_TRUE(spinUntil([&] { return !loader->runningSection(); }));
    for (const char* section : {"movies", "series"}) QCoro::waitFor(prepared.deleteSection(QString::fromLatin1(section)));
    loader->resetToVirgin();
    loader->endReset();
    attach(xtreamAccount(moved));
    load(CatalogSection::live, true);
    EXPECT_TRUE(loader->statusOf(CatalogSection::live).hasData);

    ASSERT_TRUE(spinUntil([&] { return loader->statusOf(CatalogSection::movies).hasData; }));
    ASSERT_TRUE(spinUntil([&] { return !loader->runningSection(); }));
    EXPECT_EQ(loader->statusOf(CatalogSection::movies).count, movies);
    EXPECT_FALSE(loader->lastError());
    const auto reader = QCoro::waitFor(prepared.reader(QStringLiteral("movies"), loader->revision()));
    ASSERT_TRUE(reader);
    EXPECT_EQ(qint64(reader->count()), movies);
    loader.reset();
  }
}

}  // namespace
}  // namespace ombrix::lifecycle_test
