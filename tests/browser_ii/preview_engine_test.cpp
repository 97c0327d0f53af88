// The browser's preview engine: real libmpv on the demo provider's live streams (HLS and the
// endless MPEG-TS), the recreate-once rule on dead and unparsable addresses, and, over a
// scripted engine on a fake clock, the generation and wedge rules.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "support/demo_server.h"
#include "player/mpv_engine.h"
#include "player/player_test_support.h"
#include "screens/browser/preview_engine.h"
#include "support/task_outcome.h"

namespace ombrix {
namespace {

using playertest::FakeEngine;
using playertest::waitUntil;

// The host of one test: the flags it reads and a count of what it was told.
struct HostRecord {
  bool shown = true;
  bool fullscreen = false;
  bool muted = true;
  int settled = 0;
  int retryFailed = 0;
  int wedged = 0;
  int bufferingStarted = 0;
  // Engines in the order they were made. QPointer turns null once an engine is deleted, so a test
  // can still look at an entry after its disposal.
  QList<QPointer<player::PlayerEngine>> made;
};

// The callbacks hold the record by reference and read its flags when called, so a test can change
// a flag in the middle of an open. The record must therefore outlive the preview; both fixtures
// declare it first, so it is destroyed after it.
PreviewEngineHost hostFor(HostRecord& r, std::function<player::PlayerEngine*(QObject*)> factory) {
  PreviewEngineHost h;
  h.shown = [&r] { return r.shown; };
  h.fullscreen = [&r] { return r.fullscreen; };
  h.muted = [&r] { return r.muted; };
  h.openSettled = [&r] { ++r.settled; };
  h.retryFailed = [&r] { ++r.retryFailed; };
  h.wedged = [&r] { ++r.wedged; };
  h.bufferingStarted = [&r] { ++r.bufferingStarted; };
  h.qualityPref = [] { return QStringLiteral("medium"); };
  // Wraps the test's factory so that every engine the preview asks for, replacements included, is
  // recorded before it is handed over.
  h.engineFactory = [&r, factory](QObject* parent) {
    player::PlayerEngine* e = factory(parent);
    r.made.append(e);
    return e;
  };
  return h;
}

// ---- real libmpv ------------------------------------------------------------------------------

class PreviewEngineMediaTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { demo = new test::DemoServer(playertest::testMediaDir().toStdString()); }
  static void TearDownTestSuite() {
    delete demo;
    demo = nullptr;
  }
  void SetUp() override {
    playertest::resetGate();
    ASSERT_FALSE(playertest::readMedia("test_media.ts").empty()) << "ffmpeg could not make the test media";
  }
  void TearDown() override {
    preview.reset();
    // The disposals the gate took over finish before the next test.
    EXPECT_TRUE(waitUntil([] { return player::PlayerEngineGate::pendingDisposals() == 0; }));
  }
  // Address of the catalog's first live channel under the demo account. The extension picks the
  // stream kind: ".m3u8" for HLS, ".ts" for the endless stream.
  QString liveUrl(const QString& extension) const {
    const auto& c = demo->catalog().config();
    return QString::fromStdString(demo->baseUrl() + "/live/" + c.user + "/" + c.pass + "/" +
                                  std::to_string(demo->catalog().live.front().id)) +
           extension;
  }
  void make() {
    preview = std::make_unique<BrowserPreviewEngine>(hostFor(record, [](QObject* parent) {
      return new player::MpvEngine(player::MpvEngine::Options{true, BrowserPreviewEngine::kBufferBytes}, parent);
    }));
  }
  // Blocks until the open has ended. An address that cannot play is not a failed outcome here: the
  // task still completes, and the record's counts tell success from failure.
  void open(const QString& url) {
    auto opening = preview->openPreview(url);
    const auto outcome = testing::waitOutcome(std::move(opening));
    EXPECT_FALSE(outcome.failed()) << outcome.error;
  }
  // The cast holds because make() builds only MpvEngine. It needs a live engine, so call it after
  // an open and before teardown().
  QString prop(const char* name) {
    auto* mpv = static_cast<player::MpvEngine*>(preview->engine());
    auto reading = mpv->propertyText(QString::fromLatin1(name));
    return QCoro::waitFor(std::move(reading));
  }

  static test::DemoServer* demo;
  HostRecord record;
  std::unique_ptr<BrowserPreviewEngine> preview;
};

test::DemoServer* PreviewEngineMediaTest::demo = nullptr;

TEST_F(PreviewEngineMediaTest, PlaysLiveHlsAndEndlessTsMutedInOneEngineAndStopsKeepingIt) {
  make();
  for (const char* extension : {".m3u8", ".ts"}) {
    SCOPED_TRACE(extension);
    const QString url = liveUrl(QString::fromLatin1(extension));
    open(url);
    EXPECT_FALSE(preview->opening());
    EXPECT_FALSE(preview->wedged());
    EXPECT_EQ(preview->currentUrl(), url);
    ASSERT_TRUE(waitUntil([&] { return preview->hasVideo(); }));
    // A position past 300,000 µs (0.3 s) shows that playback advances, not merely that a first
    // picture arrived.
    ASSERT_TRUE(waitUntil([&] { return preview->engine()->state().position > player::Micros(300'000); }));
    EXPECT_TRUE(preview->engine()->state().playing);
    EXPECT_EQ(preview->engine()->state().width, 320);
    ASSERT_TRUE(waitUntil([&] { return preview->engine()->state().volume == 0; }));

    auto stopping = preview->stopPreview();
    QCoro::waitFor(std::move(stopping));
    EXPECT_EQ(preview->currentUrl(), QString());
    ASSERT_NE(preview->engine(), nullptr);  // kept for the next open
    // Stopping unloads the stream but leaves the engine object, which is what lets the second
    // address reuse it.
    ASSERT_TRUE(waitUntil([&] { return !preview->engine()->state().hasMedia; }));
  }
  // One engine for both opens, with the preview's properties set once.
  EXPECT_EQ(preview->engineCount(), 1);
  // One settle for each of the two opens in the loop; the stops add none.
  EXPECT_EQ(record.settled, 2);
  EXPECT_EQ(preview->quality(), QStringLiteral("medium"));
  EXPECT_DOUBLE_EQ(prop("cache-secs").toDouble(), 10);
  EXPECT_DOUBLE_EQ(prop("demuxer-readahead-secs").toDouble(), 3);
  EXPECT_EQ(prop("hls-bitrate"), QStringLiteral("8000000"));
  EXPECT_EQ(prop("video-sync"), QStringLiteral("audio"));

  // Unmuted in the fullscreen view: the next open plays at full volume.
  record.muted = false;
  open(liveUrl(QStringLiteral(".m3u8")));
  ASSERT_TRUE(waitUntil([&] { return preview->engine()->state().volume == 100; }));

  // After teardown the preview no longer gives out the engine, so this pointer follows it. Either
  // end counts: deleted, or still present but disposed.
  QPointer<player::PlayerEngine> engine = preview->engine();
  preview->teardown();
  EXPECT_EQ(preview->engine(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return engine.isNull() || engine->disposed(); }));
}

TEST_F(PreviewEngineMediaTest, AFailedOpenRecreatesTheEngineOnceThenSkipsTheItem) {
  const QString dead = QString::fromStdString(demo->baseUrl() + "/live/nobody/nothing/1.m3u8");
  // The second address has an IPv6 bracket that is never closed, so it fails as a URL before any
  // server could answer.
  for (const QString& url : {dead, QStringLiteral("http://[::1/live/1.ts")}) {
    SCOPED_TRACE(url.toStdString());
    // Counts start from zero for each address, otherwise the second pass would see retryFailed at
    // 2.
    record = HostRecord{};
    make();
    open(url);
    EXPECT_EQ(preview->engineCount(), 2);  // the first engine and its one replacement
    EXPECT_EQ(record.retryFailed, 1);
    EXPECT_EQ(record.settled, 0);
    EXPECT_FALSE(preview->opening());
    EXPECT_FALSE(preview->wedged());
    preview.reset();
  }
}

// ---- generations and wedges over a scripted engine --------------------------------------------

class PreviewEngineRulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    playertest::resetGate();
    lock = std::make_shared<playertest::HeldLock>();
    lock->held = false;
    playertest::useLock(lock);
    preview = std::make_unique<BrowserPreviewEngine>(hostFor(record, [](QObject* parent) {
      return new FakeEngine(parent);
    }));
  }
  // The preview goes first, then ten seconds of fake time let the work it left behind run, and
  // only then is the gate reset.
  void TearDown() override {
    preview.reset();
    playertest::advanceBy(clock, 10000);
    playertest::resetGate();
  }
  // Without an index this is the newest engine: after two were made, fake() is entry 1 and fake(0)
  // the one it replaced. Null when none was made or that engine is already deleted.
  FakeEngine* fake(int i = -1) const {
    if (record.made.isEmpty()) return nullptr;
    return static_cast<FakeEngine*>(record.made.at(i < 0 ? record.made.size() - 1 : i).data());
  }
  // Starts an open without waiting, since its timers move only when the test advances the clock.
  // The outcome is shared so that the task can fill it in after this returns.
  std::shared_ptr<testing::TaskOutcome<void>> start(const QString& url) {
    auto out = std::make_shared<testing::TaskOutcome<void>>();
    testing::captureInto(preview->openPreview(url), out);
    return out;
  }

  // Declared first, so it is destroyed last and the preview never outlives the clock.
  platform::FakeClock clock;
  std::shared_ptr<playertest::HeldLock> lock;
  HostRecord record;
  std::unique_ptr<BrowserPreviewEngine> preview;
};

TEST_F(PreviewEngineRulesTest, OnlyTheLatestOfTwoQuickOpensReachesTheEngine) {
  lock->held = true;  // both wait in the lock check
  auto first = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  auto second = start(QStringLiteral("http://127.0.0.1:9/live/u/p/2.ts"));
  lock->held = false;
  playertest::advanceBy(clock, 25000);
  // The overtaken open must finish too, not hang; it just ends without touching the engine or
  // counting as settled.
  ASSERT_TRUE(first->finished && second->finished);
  ASSERT_EQ(record.made.size(), 1);
  EXPECT_EQ(fake()->opens(), QStringList{QStringLiteral("http://127.0.0.1:9/live/u/p/2.ts")});
  EXPECT_EQ(fake()->count(QStringLiteral("volume:")), 1);
  EXPECT_EQ(record.settled, 1);
  EXPECT_FALSE(preview->opening());
  // The 23 properties (and the decoder) once, in their order.
  QStringList props;
  // Calls are logged as "prop:name=value". Dropping five characters and cutting at "=" turns
  // "prop:cache=value" into "cache".
  for (const QString& c : fake()->calls)
    if (c.startsWith(u"prop:")) props << c.mid(5).section(u'=', 0, 0);
  ASSERT_GE(props.size(), 23);
  EXPECT_EQ(props.first(), QStringLiteral("cache"));
  EXPECT_EQ(props.at(22), QStringLiteral("hwdec-codecs"));
}

// The lock stays held throughout, so without the stop this open would end in a wedge, as the
// held-lock test shows.
TEST_F(PreviewEngineRulesTest, AStopDuringTheLockCheckEndsTheOpenWithoutAWedge) {
  lock->held = true;
  auto opening = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  auto stopping = preview->stopPreview();
  Q_UNUSED(stopping);
  playertest::advanceBy(clock, 21000);
  EXPECT_TRUE(opening->finished);
  EXPECT_FALSE(preview->wedged());
  EXPECT_EQ(record.wedged, 0);
  EXPECT_TRUE(record.made.isEmpty());
}

TEST_F(PreviewEngineRulesTest, AScreenGoneDuringTheLockCheckMakesNoEngine) {
  lock->held = true;
  auto opening = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  playertest::advanceBy(clock, 5000);
  // The screen goes before the lock comes free, so the check passes and the open must still notice
  // that nobody is looking.
  record.shown = false;
  lock->held = false;
  playertest::advanceBy(clock, 20000);
  EXPECT_TRUE(opening->finished);
  EXPECT_TRUE(record.made.isEmpty());
  EXPECT_FALSE(preview->opening());
}

TEST_F(PreviewEngineRulesTest, AHeldLockWedgesUntilTheWatchSeesItFreeOrANewOpenPasses) {
  lock->held = true;
  auto opening = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  // One second past the limit, so the check has surely given up.
  playertest::advanceBy(clock, BrowserPreviewEngine::kLockCheckMs + 1000);
  ASSERT_TRUE(opening->finished);
  EXPECT_TRUE(preview->wedged());
  EXPECT_EQ(preview->wedgeReason(), QStringLiteral("lock-held"));
  EXPECT_EQ(record.wedged, 1);
  EXPECT_FALSE(preview->opening());
  EXPECT_TRUE(record.made.isEmpty());
  // The lock comes free: the card goes by itself.
  lock->held = false;
  playertest::advanceBy(clock, 5000);
  EXPECT_FALSE(preview->wedged());

  // Wedged again; Back on the card clears it, and the next open with a free lock plays.
  lock->held = true;
  auto again = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  playertest::advanceBy(clock, BrowserPreviewEngine::kLockCheckMs + 1000);
  ASSERT_TRUE(preview->wedged());
  // The lock is still held here, so it is the dismissal that clears the wedge, not the watch.
  preview->dismissWedge();
  EXPECT_FALSE(preview->wedged());
  lock->held = false;
  auto third = start(QStringLiteral("http://127.0.0.1:9/live/u/p/2.ts"));
  playertest::advanceBy(clock, 2000);
  EXPECT_TRUE(third->finished);
  EXPECT_FALSE(preview->wedged());
  // Both wedged opens ended before making an engine, so the only one belongs to the third open.
  ASSERT_EQ(record.made.size(), 1);
  EXPECT_EQ(fake()->opens(), QStringList{QStringLiteral("http://127.0.0.1:9/live/u/p/2.ts")});
}

TEST_F(PreviewEngineRulesTest, AFailedOpenDisposesTheFirstEngineThroughTheGate) {
  // Every engine this factory makes refuses to open.
  preview = std::make_unique<BrowserPreviewEngine>(hostFor(record, [](QObject* parent) {
    auto* e = new FakeEngine(parent);
    // Set before the engine is handed over, so its very first open fails.
    e->openError = QStringLiteral("HTTP 404");
    return e;
  }));
  auto opening = start(QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts"));
  playertest::advanceBy(clock, 5000);
  ASSERT_TRUE(opening->finished);
  ASSERT_EQ(record.made.size(), 2);
  EXPECT_EQ(record.retryFailed, 1);
  // The first engine went to the gate's chain: stopped, then disposed.
  ASSERT_FALSE(record.made.at(0).isNull());
  EXPECT_TRUE(fake(0)->isDisposed);
  EXPECT_FALSE(fake(1)->isDisposed);  // the replacement stays for the next open
}

}  // namespace
}  // namespace ombrix
