#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player/mpv_engine.h"
#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// The failure text of a task, empty on success (QCoro::waitFor does not return from a task
// that throws).
platform::Task<QString> engineTestFailure(platform::Task<void> task) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    co_return text.isEmpty() ? QStringLiteral("failed") : text;
  }
  co_return QString();
}

class MpvEngineTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { media = new MediaServer(); }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  void SetUp() override {
    resetGate();
    ASSERT_FALSE(readMedia("test_media.mkv").empty()) << "ffmpeg could not make the test media";
  }
  void TearDown() override {
    if (engine) {
      auto done = engine->dispose();
      QCoro::waitFor(std::move(done));
    }
    engine.reset();
  }

  void make() { engine = std::make_unique<MpvEngine>(MpvEngine::Options{true}); }

  // Opens and waits; returns the failure text, empty on success.
  QString openUrl(const QString& url, std::optional<Micros> start = std::nullopt) {
    {
      // Bounded like the screen bounds it: an open that never loads counts as failed.
      auto opening = PlayerEngineGate::runBounded(
          engine->open(url, start, {{QStringLiteral("User-Agent"), QStringLiteral("test")}}), 10000);
      return QCoro::waitFor(engineTestFailure(std::move(opening)));
    }
  }
  QString prop(const char* name) {
    auto text = engine->propertyText(QString::fromLatin1(name));
    return QCoro::waitFor(std::move(text));
  }

  static MediaServer* media;
  std::unique_ptr<MpvEngine> engine;
};

MediaServer* MpvEngineTest::media = nullptr;



int mpvTrackCount(const EngineState& s, const char* type) {
  int n = 0;
  for (const auto& t : s.tracks)
    if (t.type == QLatin1String(type)) ++n;
  return n;
}

}  // namespace

TEST_F(MpvEngineTest, PlaysEachContainerFromTheLoopbackServer) {
  for (const char* path : {"/media/test_media.mp4", "/media/test_media.ts", "/media/test_media.mkv"}) {
    SCOPED_TRACE(path);
    make();
    EXPECT_EQ(openUrl(media->url(path)), QString());
    ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(500'000); }));
    EXPECT_TRUE(engine->state().playing);
    EXPECT_EQ(engine->state().width, 320);
    EXPECT_EQ(mpvTrackCount(engine->state(), "audio"), 2);
    ASSERT_TRUE(waitUntil([&] { return engine->state().completed; }));
    EXPECT_GT(engine->state().duration, Micros(2'500'000));
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  }
}

TEST_F(MpvEngineTest, PicksTheSecondAudioLanguageAndTheSubtitleOnMkv) {
  make();
  ASSERT_EQ(openUrl(media->url("/media/test_media.mkv")), QString());
  ASSERT_TRUE(waitUntil([&] { return mpvTrackCount(engine->state(), "sub") == 1; }));
  QString deu;
  for (const auto& t : engine->state().tracks)
    if (t.type == u"audio" && t.lang == u"deu") deu = t.id;
  ASSERT_FALSE(deu.isEmpty());
  auto pickAudio = engine->selectTrack(QStringLiteral("audio"), deu);
  QCoro::waitFor(std::move(pickAudio));
  auto pickSub = engine->selectTrack(QStringLiteral("sub"), QStringLiteral("1"));
  QCoro::waitFor(std::move(pickSub));
  EXPECT_EQ(prop("current-tracks/audio/lang"), QStringLiteral("deu"));
  EXPECT_EQ(prop("sid"), QStringLiteral("1"));
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& t : engine->state().tracks)
      if (t.type == u"audio" && t.id == deu) return t.selected;
    return false;
  }));
}

TEST_F(MpvEngineTest, OpensAtAStartPosition) {
  make();
  ASSERT_EQ(openUrl(media->url("/media/test_media.mp4"), Micros(2'000'000)), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0); }));
  EXPECT_GE(engine->state().position, Micros(1'900'000));
}

TEST_F(MpvEngineTest, LockedDownToNetworkProtocols) {
  make();
  const QString local = testMediaDir() + "/test_media.ts";
  EXPECT_NE(openUrl(QStringLiteral("file://") + local), QString());
  EXPECT_NE(openUrl(local), QString());
  EXPECT_NE(openUrl(QStringLiteral("data:video/mp2t;base64,AAAA")), QString());
  // A playlist on an allowed server that points at a local file does not play it.
  test::CannedReply hls;
  hls.contentType = "application/vnd.apple.mpegurl";
  hls.body = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:3.0,\nfile://" + local.toStdString() + "\n#EXT-X-ENDLIST\n";
  media->server.on("/media/local.m3u8", hls);
  const QString failure = openUrl(media->url("/media/local.m3u8"));
  if (failure.isEmpty()) {
    // Loaded as a playlist, but the segment itself must never be read.
    waitUntil([&] { return engine->state().completed || engine->state().position > Micros(500'000); }, 8000);
    EXPECT_EQ(engine->state().width, 0);
    EXPECT_LE(engine->state().position, Micros(0));
  }
  // The whitelist survives a later write of the lavf options.
  auto write = engine->setProperty(QStringLiteral("demuxer-lavf-o"), QStringLiteral("fflags=+discardcorrupt"));
  QCoro::waitFor(std::move(write));
  EXPECT_TRUE(prop("demuxer-lavf-o").contains(QStringLiteral("protocol_whitelist")));
  EXPECT_EQ(prop("ytdl"), QStringLiteral("no"));
  EXPECT_EQ(prop("load-scripts"), QStringLiteral("no"));
}

TEST_F(MpvEngineTest, FailedOpenReportsTheEngineReason) {
  make();
  EXPECT_NE(openUrl(media->url("/media/missing.mp4")), QString());
  EXPECT_EQ(openUrl(media->url("/media/test_media.mp4")), QString());  // and the engine still plays
}

TEST_F(MpvEngineTest, CreateAndDisposeCyclesLeaveNoThreadsBehind) {
  make();
  auto first = engine->dispose();
  QCoro::waitFor(std::move(first));
  engine.reset();
  waitUntil([] { return EngineExecutor::backlog() == 0; });
  const int before = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
  for (int i = 0; i < 10; ++i) {
    make();
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  }
  waitUntil([] { return EngineExecutor::backlog() == 0; });
  const int after = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
  EXPECT_LE(after, before + 2);
}
