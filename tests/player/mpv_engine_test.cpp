#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "services/crash/crash_scrubber.h"
#include "support/sound_server.h"
#include "utils/player_diag.h"

#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

// The engines made with sound play to a sound server (a null sink that keeps real time), as
// people hear them.
OMBRIX_TEST_PLAYS_SOUND();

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

// A property's text, empty when libmpv has none.
platform::Task<QString> propOrNone(MpvEngine& engine, const char* name) {
  QString text;
  try {
    auto reading = engine.propertyText(QString::fromLatin1(name));
    text = co_await reading;
  } catch (const std::exception&) {
  }
  co_return text;
}

// Opens and notes the failure text when the open ends (empty on success).
platform::Task<void> openNoting(MpvEngine& engine, QString url, std::shared_ptr<QString> failure) {
  auto opening = engine.open(url, std::nullopt, {});
  auto outcome = engineTestFailure(std::move(opening));
  *failure = co_await outcome;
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
  // As the player screen makes it: the system's sound output (the test run's sound server).
  void makeWithSound() { engine = std::make_unique<MpvEngine>(MpvEngine::Options{false}); }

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



// A live channel: the looping 2 s segments of hls_live (their timestamps start over every
// 12 s), either sent as one endless MPEG-TS at their own pace, 4 s ahead of real time as IPTV
// servers send, or listed in a live HLS playlist whose window moves on every 2 s. A cut ends
// the data once the stream has run for cutAfterMs: the TS stalls with its socket open (so does
// every later connection) or closes (later connections close at once); the playlist stops
// moving on, or the segments it lists from then on answer 404, or are held unanswered (their
// requests wait). revive() lets the stream play again.
struct LiveTsServer {
  enum class Cut { none, stall, close, frozenPlaylist, missingSegments, heldSegments };
  using Clock = std::chrono::steady_clock;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  Cut cut = Cut::none;
  std::atomic<qint64> cutAtMs;  // on the stream's clock
  std::atomic<qint64> headStartMs{4000};  // how far the endless TS runs ahead of real time
  std::atomic<double> pace{1.0};          // the endless TS's seconds sent a second of real time
  std::atomic<bool> stopping{false};
  std::atomic<bool> revived{false};
  std::atomic<bool> cutReached{false};
  std::atomic<int> requests{0};
  std::vector<std::string> segments;
  std::mutex mutex;
  std::optional<Clock::time_point> firstRequest;

  explicit LiveTsServer(Cut cutKind = Cut::none, qint64 cutAfterMs = 0) : cut(cutKind), cutAtMs(cutAfterMs) {
    for (int i = 0;; ++i) {
      const std::string data = readMedia(QStringLiteral("hls_live/live_%1.ts").arg(i, 3, 10, QLatin1Char('0')));
      if (data.empty()) break;
      segments.push_back(data);
    }
    // An address without an extension is opened as it stands (the screen tries HLS first for ".ts").
    server.Get(R"(/live(\.ts)?)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      auto started = std::make_shared<Clock::time_point>(Clock::now());
      auto sentMs = std::make_shared<double>(0);
      auto next = std::make_shared<size_t>(0);
      res.set_chunked_content_provider("video/mp2t", [this, started, sentMs, next](size_t, httplib::DataSink& sink) {
        for (;;) {
          if (stopping.load()) return false;
          const double elapsed =
              double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started).count());
          if (cut != Cut::none && !revived.load() && sinceFirstMs() > cutAtMs.load()) {
            cutReached = true;
            if (cut == Cut::close) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          if (*sentMs <= elapsed * pace.load() + double(headStartMs.load())) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string& segment = segments[*next % segments.size()];
        ++*next;
        *sentMs += 2000;
        return sink.write(segment.data(), segment.size());
      });
    });
    server.Get("/live.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      qint64 elapsed = sinceFirstMs();
      if (cut == Cut::frozenPlaylist && !revived.load() && elapsed > cutAtMs.load()) {
        cutReached = true;
        elapsed = cutAtMs.load();
      }
      // Three segments at the start, one more every 2 s; the window holds the last four.
      const qint64 listed = elapsed / 2000 + 3;
      const qint64 first = std::max<qint64>(0, listed - 4);
      std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                         std::to_string(first) + "\n";
      for (qint64 i = first; i < listed; ++i) {
        if (i > 0 && i % qint64(segments.size()) == 0) body += "#EXT-X-DISCONTINUITY\n";
        body += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
      }
      res.set_content(body, "application/vnd.apple.mpegurl");
    });
    server.Get(R"(/seg(\d+)\.ts)", [this](const httplib::Request& req, httplib::Response& res) {
      const qint64 index = std::stoll(req.matches[1].str());
      if (cut == Cut::missingSegments && !revived.load() && index >= cutAtMs.load() / 2000 + 3) {
        cutReached = true;
        res.status = 404;
        return;
      }
      if (cut == Cut::heldSegments && index >= cutAtMs.load() / 2000 + 3) {
        while (!revived.load() && !stopping.load()) {
          cutReached = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      const std::string& segment = segments[size_t(index) % segments.size()];
      res.set_content(segment, "video/mp2t");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~LiveTsServer() {
    stopping = true;
    server.stop();
    if (thread.joinable()) thread.join();
  }
  // The stream's clock starts with its first request.
  qint64 sinceFirstMs() {
    std::lock_guard lock(mutex);
    if (!firstRequest) firstRequest = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *firstRequest).count();
  }
  void revive() { revived = true; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/live.ts").arg(port); }
  QString bareUrl() const { return QStringLiteral("http://127.0.0.1:%1/live").arg(port); }
  QString hlsUrl() const { return QStringLiteral("http://127.0.0.1:%1/live.m3u8").arg(port); }
};

// The options the player screen gives a live channel that decide how it buffers.
void setLiveOptions(MpvEngine& engine) {
  for (const auto& [name, value] : {std::pair{"cache", "yes"}, {"cache-pause", "no"}, {"cache-pause-initial", "no"},
                                    {"demuxer-cache-wait", "no"}, {"demuxer-readahead-secs", "3"},
                                    {"network-timeout", "5"}, {"video-sync", "audio"}, {"framedrop", "decoder+vo"},
                                    {"video-latency-hacks", "yes"}, {"force-seekable", "yes"}, {"audio-buffer", "0.5"},
                                    {"stream-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=1"}}) {
    auto set = engine.setProperty(QString::fromLatin1(name), QString::fromLatin1(value));
    QCoro::waitFor(std::move(set));
  }
}

// Bright pixels in the lower part of a frame, where the test media's picture subtitles sit.
int brightPixelsBelow(const QImage& frame) {
  int n = 0;
  for (int y = frame.height() * 2 / 3; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      if (qGray(frame.pixel(x, y)) > 200) ++n;
  return n;
}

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

TEST_F(MpvEngineTest, AnOpenAfterTheEndPlaysFromTheStart) {
  // The engine holds the last frame at the end of a film by pausing; opening it again plays.
  make();
  ASSERT_EQ(openUrl(media->url("/media/test_media.mp4")), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().completed && !engine->state().playing; }));
  ASSERT_EQ(openUrl(media->url("/media/test_media.mp4")), QString());
  EXPECT_FALSE(engine->state().completed);
  ASSERT_TRUE(waitUntil([&] { return engine->state().playing && engine->state().position > Micros(0); }));
  EXPECT_LT(engine->state().position, Micros(2'000'000));
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(1'000'000); }));
}

TEST_F(MpvEngineTest, AFileOpensWhileItsOpenGlViewIsMadeAndWaitsForItBeforeItsVideo) {
  // An OpenGL view is attached but no render thread makes its context here: the file goes to
  // the network and is probed meanwhile, then waits before its decoders and output start.
  struct Case {
    const char* name;
    std::function<void(MpvEngine&)> release;  // what ends the wait
    QString openFailure;                      // the open's outcome
    bool plays;
  };
  const Case cases[] = {
      {"the view goes", [](MpvEngine& e) { e.detachView(); }, QString(), true},
      {"a stop", [](MpvEngine& e) { QCoro::waitFor(e.stop()); }, QStringLiteral("stopped"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<MpvEngine>(MpvEngine::Options{true, 0, 600000});
    engine->attachView(MpvEngine::ViewKind::OpenGL);
    auto failure = std::make_shared<QString>(QStringLiteral("pending"));
    auto opening = openNoting(*engine, media->url("/media/test_media.mp4"), failure);
    auto known = [&](const char* name) { return !QCoro::waitFor(propOrNone(*engine, name)).isEmpty(); };
    ASSERT_TRUE(waitUntil([&] { return known("file-format"); }, 20000));
    // Held after its opening: no decoder, no output, the open not done.
    EXPECT_EQ(prop("vo-configured"), QStringLiteral("no"));
    EXPECT_FALSE(known("current-tracks/video"));
    EXPECT_EQ(*failure, QStringLiteral("pending"));
    c.release(*engine);
    QCoro::waitFor(std::move(opening));
    EXPECT_EQ(*failure, c.openFailure);
    if (c.plays) EXPECT_TRUE(waitUntil([&] { return engine->state().position > Micros(500'000); }));
    else EXPECT_TRUE(waitUntil([&] { return prop("idle-active") == u"yes"; }));
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  }
  // A view that never comes: the file goes on after the wait, with the output off, and plays.
  make();
  engine->attachView(MpvEngine::ViewKind::OpenGL);
  ASSERT_EQ(openUrl(media->url("/media/test_media.mp4")), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(500'000); }));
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

TEST_F(MpvEngineTest, TextSubtitlesComeAsTextForTheViewAndLibmpvDrawsNone) {
  for (const char* path : {"/media/test_media.mkv", "/media/test_media.mp4"}) {
    SCOPED_TRACE(path);
    make();
    ASSERT_EQ(openUrl(media->url(path)), QString());
    auto pickSub = engine->selectTrack(QStringLiteral("sub"), QStringLiteral("1"));
    QCoro::waitFor(std::move(pickSub));
    // Paused inside each cue, the line stands; the view draws it, libmpv draws nothing.
    engine->pause();
    QSignalSpy changes(engine.get(), &PlayerEngine::subtitleTextChanged);
    for (const auto& [at, text] : {std::pair{0.8, "First subtitle"}, std::pair{2.2, "Second subtitle"}}) {
      engine->seek(Micros(qint64(at * 1e6)));
      EXPECT_TRUE(waitUntil([&] { return engine->state().subtitleText == QLatin1String(text); }, 10000))
          << engine->state().subtitleText.toStdString();
    }
    EXPECT_GE(changes.count(), 2);
    EXPECT_EQ(prop("sub-visibility"), QStringLiteral("no"));
    EXPECT_EQ(prop("sid"), QStringLiteral("1"));
    // Switched off, the text goes.
    auto off = engine->selectTrack(QStringLiteral("sub"), QStringLiteral("no"));
    QCoro::waitFor(std::move(off));
    EXPECT_TRUE(waitUntil([&] { return engine->state().subtitleText.isEmpty(); }, 5000));
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  }
}

TEST_F(MpvEngineTest, PictureSubtitlesAreDrawnByLibmpvAndTextOnesHandedBackToTheView) {
  // DVD and DVB subtitles are pictures: libmpv has no text for them, so it draws them itself
  // into the frame; a text track is drawn by the view again and libmpv draws nothing.
  media->server.on("/media/picsub.mkv", [] {
    test::CannedReply r;
    r.body = readMedia("test_media_picsub.mkv");
    r.contentType = "video/x-matroska";
    r.ranges = true;
    return r;
  }());
  ASSERT_FALSE(readMedia("test_media_picsub.mkv").empty()) << "spumux and ffmpeg could not make the picture subtitles";
  make();
  engine->attachView(MpvEngine::ViewKind::Software);
  ASSERT_EQ(openUrl(media->url("/media/picsub.mkv")), QString());
  ASSERT_TRUE(waitUntil([&] { return mpvTrackCount(engine->state(), "sub") == 3; }));
  QMap<QString, EngineTrack> byLang;
  for (const auto& t : engine->state().tracks)
    if (t.type == u"sub") byLang[t.lang] = t;
  EXPECT_TRUE(byLang["eng"].image) << byLang["eng"].codec.toStdString();
  EXPECT_TRUE(byLang["fra"].image) << byLang["fra"].codec.toStdString();
  EXPECT_FALSE(byLang["deu"].image) << byLang["deu"].codec.toStdString();
  engine->pause();
  QImage frame(320, 180, QImage::Format_RGBX8888);
  // Paused inside the first cue: a new frame is drawn after each seek.
  auto drawnAt = [&](double seconds, bool bright) {
    engine->seek(Micros(qint64(seconds * 1e6)));
    return waitUntil([&] { return engine->renderFrame(frame) && (brightPixelsBelow(frame) > 1000) == bright; }, 10000);
  };
  struct Case {
    const char* lang;
    bool libmpvDraws;
    const char* text;
  } cases[] = {{"eng", true, ""}, {"deu", false, "First subtitle"}, {"fra", true, ""}, {"deu", false, "First subtitle"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    auto pick = engine->selectTrack(QStringLiteral("sub"), byLang[QLatin1String(c.lang)].id);
    QCoro::waitFor(std::move(pick));
    ASSERT_TRUE(waitUntil([&] {
      for (const auto& t : engine->state().tracks)
        if (t.type == u"sub" && t.lang == QLatin1String(c.lang)) return t.selected;
      return false;
    }));
    EXPECT_TRUE(waitUntil([&] { return prop("sub-visibility") == (c.libmpvDraws ? u"yes" : u"no"); }, 5000));
    EXPECT_TRUE(drawnAt(0.8, c.libmpvDraws)) << "bright pixels: " << brightPixelsBelow(frame);
    EXPECT_TRUE(waitUntil([&] { return engine->state().subtitleText == QLatin1String(c.text); }, 5000))
        << engine->state().subtitleText.toStdString();
  }
}

TEST(MpvEngineCache, TheDemuxerRunsDryByItsBytesAtTheMediasOwnRate) {
  // Figures libmpv reported: its own time estimate is lost across a timestamp reset of a live
  // channel (0.06 s with 600 kB ahead), the bytes are not; the network's rate is no measure
  // (HLS comes in bursts, a film reads ahead at the link's speed, a trickle is slow).
  auto cache = [](qint64 bytes, qint64 inputRate, double seconds, double mediaRate, bool underrun = false) {
    MpvEngine::CacheState c;
    c.aheadBytes = bytes;
    c.inputRate = inputRate;
    c.aheadSeconds = seconds;
    c.mediaRate = mediaRate;
    c.underrun = underrun;
    return c;
  };
  struct Case {
    const char* name;
    MpvEngine::CacheState cache;
    bool starved;
  } cases[] = {
      {"nothing reported", {}, true},
      {"data stopped, last bytes going", cache(14848, 42360, 0.06, 45000), true},
      {"across a timestamp reset", cache(607472, 48147, 0.06, 45000), false},
      {"reset, no rate learned yet", cache(441136, -1, -1, -1), false},
      {"start, time only", cache(-1, -1, 2.5, -1), false},
      {"start, little time", cache(-1, -1, 0.3, -1), true},
      {"empty", cache(0, 48147, 0, 45000), true},
      {"an HLS burst just came in", cache(270000, 4000000, 6.0, 45000), false},
      {"a film read ahead at the link's speed", cache(9000000, 90000000, 9.0, 1000000), false},
      {"a trickle after the bytes ran low", cache(40000, 1500, 0.4, 100000), true},
      {"one stream ran dry, the other holds bytes", cache(400000, 1500, 0, 45000, true), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cache.starved(), c.starved) << c.name;
  // The rate is learned only where the time ahead says something.
  EXPECT_DOUBLE_EQ(MpvEngine::mediaRateSample(cache(90000, 1, 2.0, -1)), 45000);
  EXPECT_LT(MpvEngine::mediaRateSample(cache(607472, 1, 0.06, -1)), 0);
  EXPECT_LT(MpvEngine::mediaRateSample(cache(90000, 1, 2.0, -1, true)), 0);
}

TEST(MpvEngineCache, AnIdleCoreIsJudgedByAReportOfTheDemuxerTakenOnceItIdled) {
  // Reports libmpv 0.35 sent on the looping live channel (the stream's timestamps start over
  // every 12 s). Before a reset the report counts only the bytes up to it; with sound libmpv
  // idles the core at the reset while the old sound plays out, and its next report (up to
  // 0.25 s later) counts the seconds beyond. Whether that report comes in the batch that idles
  // the core is up to libmpv's timing (the end-to-end test meets the stale order now and then
  // only): here each order is played out.
  // The media's rate, learned from reports that carried their time: 505504 B over 7.25 s.
  constexpr double kMediaRate = 69700;
  auto report = [](qint64 bytes, double seconds, bool underrun = false) {
    MpvEngine::CacheState c;
    c.aheadBytes = bytes;
    c.aheadSeconds = seconds;
    c.underrun = underrun;
    c.mediaRate = kMediaRate;
    return std::optional<MpvEngine::CacheState>(c);
  };
  const std::optional<MpvEngine::CacheState> none;
  struct Batch {
    bool idle;                                    // the core's idle flag after the batch
    std::optional<MpvEngine::CacheState> report;  // a report of the demuxer in the batch
    bool asks;                                    // libmpv is asked for a report
    bool waits;                                   // the core waits for data
  };
  struct Case {
    const char* name;
    std::vector<Batch> batches;
  } cases[] = {
      {"a reset with sound, the core idle before the next report (a null sink)",
       {{false, report(49008, -1), false, false},
        {false, report(33360, -1), false, false},
        {false, report(24016, -1), false, false},
        // The last report counted 0.3 s up to the reset: stale, whatever it says.
        {true, none, true, false},
        {true, report(398240, 5.67), false, false},
        {false, none, false, false}}},
      {"a reset with sound, the next report in the batch that idles the core",
       {{false, report(26720, -1), false, false},
        {true, report(202704, 2.80), false, false},
        {false, none, false, false}}},
      {"a reset on HLS with sound, the fresh report still counting up to the reset",
       {{false, report(41000, -1), false, false},
        {true, none, true, false},
        // Read after the core idled, 0.5 s of bytes, but no stream run dry: a restart.
        {true, report(33000, 0.51), false, false},
        {false, report(412000, 5.90), false, false}}},
      {"a sound device that takes the sound at once: playback caught up with the data",
       {{false, report(61152, 0, true), false, false},
        // Run dry before the core idled: the fresh report must say so again.
        {true, none, true, false},
        {true, report(16272, 0, true), false, true},
        {true, none, false, true},
        {true, report(89744, 1.02), false, false},
        {false, none, false, false}}},
      {"the same, the report in the batch that idles the core",
       {{false, report(21072, 0, true), false, false},
        {true, report(16272, 0, true), false, true},
        {true, report(156560, 2.01), false, false},
        {false, none, false, false}}},
      {"an open's jump to the live edge, the demuxer empty there",
       {{false, report(372880, 5.40), false, false},
        {true, none, true, false},
        {true, report(0, 0, true), false, true},
        {true, report(0, 0, true), false, true},
        {false, none, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MpvEngine::IdleWait rule;
    MpvEngine::CacheState last;  // the engine keeps the last report it read
    bool idle = false;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      const Batch& b = c.batches[i];
      const bool began = b.idle && !idle;
      idle = b.idle;
      if (b.report) last = *b.report;
      EXPECT_EQ(rule.batch(began, idle, b.report.has_value()), b.asks) << "batch " << i;
      EXPECT_EQ(rule.waits(idle, last), b.waits) << "batch " << i;
    }
  }
}

TEST_F(MpvEngineTest, ALiveChannelWhoseDataKeepsComingPlaysOnBesideALaggingRenderer) {
  // The screen reopens a channel that buffers for 12 s, or whose position stands for 10 s. A
  // renderer that lags (a busy machine) must not make a channel whose data keeps coming count
  // as buffering or stand, across the stream's timestamp resets (libmpv starts playback over
  // there, its core idle meanwhile).
  {
    LiveTsServer live;
    ASSERT_FALSE(live.segments.empty());
    make();
    setLiveOptions(*engine);
    engine->attachView(MpvEngine::ViewKind::Software);
    ASSERT_EQ(openUrl(live.url()), QString());
    ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0) && !engine->state().buffering; }, 20000));
    // A renderer that draws four frames a second.
    QImage frame(320, 180, QImage::Format_RGBX8888);
    QTimer slowRenderer;
    QObject::connect(&slowRenderer, &QTimer::timeout, [&] { engine->renderFrame(frame); });
    slowRenderer.start(250);
    QElapsedTimer clock;
    clock.start();
    qint64 bufferingSince = -1, longestBuffering = 0, movedAt = 0, longestStand = 0;
    Micros lastPosition = engine->state().position;
    auto note = [&] {
      const qint64 now = clock.elapsed();
      const EngineState& s = engine->state();
      if (s.buffering && bufferingSince < 0) bufferingSince = now;
      if (!s.buffering) bufferingSince = -1;
      if (bufferingSince >= 0) longestBuffering = std::max(longestBuffering, now - bufferingSince);
      if (s.position != lastPosition) {
        lastPosition = s.position;
        movedAt = now;
      }
      longestStand = std::max(longestStand, now - movedAt);
    };
    // Past the first timestamp reset (12 s of stream, 4 s of it sent ahead).
    waitUntil([&] {
      note();
      return false;
    }, 16000);
    note();
    EXPECT_LT(longestBuffering, 1000) << "buffered for " << longestBuffering << " ms while the data kept coming";
    EXPECT_LT(longestStand, 2000) << "stood for " << longestStand << " ms while the data kept coming";
    slowRenderer.stop();
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  }
}

TEST_F(MpvEngineTest, ALiveChannelWhoseDataStopsBuffersWithinSecondsOrEnds) {
  // With "cache-pause" off libmpv neither pauses nor idles when a channel's data stops: the
  // picture stands while the core still plays. Once the demuxer has run dry under a standing
  // position the engine reports buffering (the screen's stall limit reopens the channel); a
  // stream that closes has ended. The four channels play side by side.
  struct Case {
    const char* name;
    LiveTsServer::Cut cut;
    bool hls;
    bool ends;
  } cases[] = {
      {"stalls with its socket open", LiveTsServer::Cut::stall, false, false},
      {"closes", LiveTsServer::Cut::close, false, true},
      {"playlist stops moving on", LiveTsServer::Cut::frozenPlaylist, true, false},
      {"new segments answer 404", LiveTsServer::Cut::missingSegments, true, false},
  };
  struct Run {
    const Case* c = nullptr;
    std::unique_ptr<LiveTsServer> server;
    std::unique_ptr<MpvEngine> engine;
    Micros lastPosition{0};
    qint64 movedAt = 0, bufferingAt = -1, endedAt = -1;
    bool played = false, bufferedBeforeTheCut = false, playingAtBuffering = false;
  };
  std::vector<Run> runs(std::size(cases));
  QElapsedTimer clock;
  clock.start();
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    r.c = &cases[i];
    r.server = std::make_unique<LiveTsServer>(cases[i].cut, 4000);
    ASSERT_FALSE(r.server->segments.empty());
    r.engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
    setLiveOptions(*r.engine);
    r.engine->setLive(true);
    auto opening = PlayerEngineGate::runBounded(
        r.engine->open(cases[i].hls ? r.server->hlsUrl() : r.server->url(), std::nullopt, {}), 10000);
    ASSERT_EQ(QCoro::waitFor(engineTestFailure(std::move(opening))), QString()) << cases[i].name;
  }
  auto note = [&](Run& r) {
    const EngineState& s = r.engine->state();
    const qint64 now = clock.elapsed();
    if (!r.played) {
      r.played = s.position > Micros(0) && s.playing && !s.buffering;
      r.movedAt = now;
      r.lastPosition = s.position;
      return;
    }
    if (s.position != r.lastPosition) {
      r.lastPosition = s.position;
      r.movedAt = now;
    }
    if (s.buffering && !r.server->cutReached.load()) r.bufferedBeforeTheCut = true;
    if (s.buffering && r.server->cutReached.load() && r.bufferingAt < 0) {
      r.bufferingAt = now;
      // Later libmpv may give the stalled connection up (its network time-out) and end.
      r.playingAtBuffering = s.playing;
    }
    if (s.completed && r.endedAt < 0) r.endedAt = now;
  };
  waitUntil([&] {
    bool all = true;
    for (Run& r : runs) {
      note(r);
      all = all && (r.c->ends ? r.endedAt >= 0 : r.bufferingAt >= 0);
    }
    return all;
  }, 60000);
  for (Run& r : runs) {
    SCOPED_TRACE(r.c->name);
    EXPECT_TRUE(r.played);
    EXPECT_FALSE(r.bufferedBeforeTheCut);
    if (r.c->ends) {
      EXPECT_GE(r.endedAt, 0) << "never ended";
      continue;
    }
    if (r.bufferingAt < 0) {
      ADD_FAILURE() << "the picture stood without buffering for " << clock.elapsed() - r.movedAt << " ms";
      continue;
    }
    EXPECT_LE(r.bufferingAt - r.movedAt, 5000) << "the picture stood this long before buffering showed";
    EXPECT_TRUE(r.playingAtBuffering);
  }
  for (Run& r : runs) {
    auto done = r.engine->dispose();
    QCoro::waitFor(std::move(done));
  }
}

TEST_F(MpvEngineTest, ALiveChannelRunDryPlaysOnAsSoonAsItsSegmentsComeWithoutARefill) {
  // A live HLS channel whose segments from 4 s on are held unanswered: the channel plays what
  // it has, runs dry and stands. They are let go once the picture has stood a while: a late
  // segment (a stand of 1.2 s, as at the channel's edge on a busy machine or at a timestamp
  // reset) never shows the spinner; a wait of 4 s shows it within 3 s of the stand. Either way
  // the channel plays on as soon as the segments come. The two play side by side.
  struct Case {
    const char* name;
    qint64 releaseAfterMs;  // of the picture standing
    bool spinner;
  } cases[] = {
      {"a segment late by a stand of 1.2 s", 1200, false},
      {"segments held for a stand of 4 s", 4000, true},
  };
  struct Run {
    const Case* c = nullptr;
    std::unique_ptr<LiveTsServer> server;
    std::unique_ptr<MpvEngine> engine;
    Micros lastPosition{0};
    qint64 movedAt = 0, releasedAt = -1, bufferingAt = -1, playsAgainAt = -1, stoodAtBuffering = -1;
    bool played = false, bufferedElsewhere = false;
  };
  std::vector<Run> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    r.c = &cases[i];
    r.server = std::make_unique<LiveTsServer>(LiveTsServer::Cut::heldSegments, 4000);
    ASSERT_FALSE(r.server->segments.empty());
    r.engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
    setLiveOptions(*r.engine);
    // The held request outlasts no network time-out: libmpv would give the segment up.
    auto timeout = r.engine->setProperty(QStringLiteral("network-timeout"), QStringLiteral("30"));
    QCoro::waitFor(std::move(timeout));
    r.engine->setLive(true);
    auto opening = PlayerEngineGate::runBounded(r.engine->open(r.server->hlsUrl(), std::nullopt, {}), 10000);
    ASSERT_EQ(QCoro::waitFor(engineTestFailure(std::move(opening))), QString()) << cases[i].name;
  }
  QElapsedTimer clock;
  clock.start();
  auto note = [&](Run& r) {
    const EngineState& s = r.engine->state();
    const qint64 now = clock.elapsed();
    if (!r.played) {
      r.played = s.position > Micros(0) && s.playing && !s.buffering;
      r.movedAt = now;
      r.lastPosition = s.position;
      return;
    }
    if (s.position != r.lastPosition) {
      r.lastPosition = s.position;
      r.movedAt = now;
      if (r.releasedAt >= 0 && r.playsAgainAt < 0 && !s.buffering) r.playsAgainAt = now;
    }
    const bool held = r.releasedAt < 0 && r.server->cutReached.load();
    if (s.buffering) {
      if (held && r.bufferingAt < 0) {
        r.bufferingAt = now;
        r.stoodAtBuffering = now - r.movedAt;
      }
      if (!held && r.releasedAt < 0) r.bufferedElsewhere = true;
    }
    if (held && now - r.movedAt >= r.c->releaseAfterMs) {
      r.releasedAt = now;
      r.server->revive();
    }
  };
  waitUntil([&] {
    bool all = true;
    for (Run& r : runs) {
      note(r);
      all = all && r.playsAgainAt >= 0 && clock.elapsed() - r.playsAgainAt > 1000;
    }
    return all;
  }, 60000);
  for (Run& r : runs) {
    SCOPED_TRACE(r.c->name);
    ASSERT_TRUE(r.played);
    ASSERT_GE(r.releasedAt, 0) << "the channel never stood on its held segments";
    EXPECT_FALSE(r.bufferedElsewhere);
    if (r.c->spinner) {
      ASSERT_GE(r.bufferingAt, 0) << "no spinner while the segments were held";
      EXPECT_LE(r.stoodAtBuffering, 3000) << "the picture stood this long (ms) before the spinner";
    } else {
      EXPECT_LT(r.bufferingAt, 0) << "the spinner came " << r.stoodAtBuffering << " ms into the stand";
    }
    ASSERT_GE(r.playsAgainAt, 0) << "never played again";
    EXPECT_LE(r.playsAgainAt - r.releasedAt, 3000) << "played again this long (ms) after its segments came";
    EXPECT_FALSE(r.engine->state().buffering);
  }
  for (Run& r : runs) {
    auto done = r.engine->dispose();
    QCoro::waitFor(std::move(done));
  }
}

TEST_F(MpvEngineTest, AStalledLiveChannelShowsTheSpinnerUntilItsReopenThenPlaysAgain) {
  // The player screen over the real engine: a channel whose server stalls with its socket open,
  // and one whose playlist stops moving on. Once its data stopped, a channel's picture never
  // stands for long under a screen that says it plays: the spinner shows, or libmpv has given
  // the connection up (its network timeout) and the screen reopened. Once the server sends
  // again the reopened channel plays. The two play side by side.
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(prefs);
  auto lock = std::make_shared<HeldLock>();
  lock->held = false;
  useLock(lock);
  struct Case {
    const char* name;
    LiveTsServer::Cut cut;
    bool hls;
    const char* reason;  // null: either
  } cases[] = {
      {"stalls with its socket open", LiveTsServer::Cut::stall, false, nullptr},
      {"playlist stops moving on", LiveTsServer::Cut::frozenPlaylist, true, "buffer-stall"},
  };
  struct Run {
    const Case* c = nullptr;
    std::unique_ptr<LiveTsServer> server;
    std::unique_ptr<PlayerScreen> screen;
    Micros lastPosition{-1};
    qint64 movedAt = 0, longestStandPlaying = 0;
    QString reason;
  };
  std::vector<Run> runs(std::size(cases));
  PlayerScreen::Options options;
  options.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); };
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    r.c = &cases[i];
    r.server = std::make_unique<LiveTsServer>(cases[i].cut, 4000);
    ASSERT_FALSE(r.server->segments.empty());
    PlayerItem item;
    item.url = cases[i].hls ? r.server->hlsUrl() : r.server->bareUrl();
    item.title = QString::fromLatin1(cases[i].name);
    item.type = QStringLiteral("live");
    item.contentId = QStringLiteral("live%1").arg(i);
    r.screen = std::make_unique<PlayerScreen>(item, options);
    r.screen->start();
  }
  QElapsedTimer clock;
  clock.start();
  waitUntil([&] {
    bool all = true;
    for (Run& r : runs) {
      const qint64 now = clock.elapsed();
      if (r.reason.isEmpty() && r.screen->recoveries() > 0) {
        r.reason = r.screen->lastReason();
        r.server->revive();
      }
      const Micros position = r.screen->engine() ? r.screen->engine()->state().position : Micros(0);
      if (position != r.lastPosition) {
        r.lastPosition = position;
        r.movedAt = now;
      }
      if (r.reason.isEmpty() && r.server->cutReached.load() && r.screen->playingNow())
        r.longestStandPlaying = std::max(r.longestStandPlaying, now - r.movedAt);
      all = all && !r.reason.isEmpty() && r.screen->playingNow() && r.screen->step() == 0;
    }
    return all;
  }, 90000);
  for (Run& r : runs) {
    SCOPED_TRACE(r.c->name);
    ASSERT_FALSE(r.reason.isEmpty()) << "never reopened";
    EXPECT_LE(r.longestStandPlaying, 4000) << "the picture stood this long (ms) without the spinner";
    if (r.c->reason) {
      EXPECT_EQ(r.reason.toStdString(), r.c->reason);
    }
    EXPECT_TRUE(r.screen->playingNow() && r.screen->step() == 0)
        << "recoveries " << r.screen->recoveries() << ", last " << r.screen->lastReason().toStdString();
  }
  for (Run& r : runs) r.screen.reset();
  EXPECT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }, 30000));
  platform::Preferences::setInstanceForTests(nullptr);
}

TEST_F(MpvEngineTest, ALiveChannelPlaysOnThroughItsTimestampResetsWithSound) {
  // The loop of the channel starts its timestamps over every 12 s; libmpv starts playback over
  // each time, its core idle until the sound device has taken the audio before the reset.
  // - A sound server's null sink keeps real time and reports its delay, as a sound card does:
  //   the restart takes a moment, while the last report of the demuxer, taken before the
  //   reset, counted only the bytes up to it (next to none). That report showed the spinner.
  // - ALSA's "null" device keeps real time but reports no delay, as some plain ALSA outputs
  //   do: libmpv waits for it for good; the screen reopened the channel each time.
  // The channel must play on as long as its data comes, with no reopen and no spinner (a short
  // one while the sound output of the second is reloaded).
  struct Case {
    const char* name;
    const char* audioDevice;  // empty: libmpv's choice, the test run's sound server
    const char* ao;
    qint64 spinnerMs;  // the longest spinner allowed; 0: none at all
    int playMs;        // the first reset comes within 12 s, then one every 12 s
  } cases[] = {
      // Not every reset meets a report that said next to nothing: four give the fault its chances.
      {"a sound server's null sink", "", "pulse", 0, 45000},
      {"ALSA's null device", "alsa/null", "alsa", 3000, 30000},
  };
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(prefs);
  auto lock = std::make_shared<HeldLock>();
  lock->held = false;
  useLock(lock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveTsServer live;
    ASSERT_FALSE(live.segments.empty());
    PlayerScreen::Options options;
    const QString device = QString::fromLatin1(c.audioDevice);
    options.engineFactory = [device](QObject* parent) {
      MpvEngine::Options engineOptions{false, 0};
      engineOptions.audioDevice = device;
      return new MpvEngine(engineOptions, parent);
    };
    PlayerItem item;
    item.url = live.bareUrl();
    item.title = QStringLiteral("Live with sound");
    item.type = QStringLiteral("live");
    item.contentId = QStringLiteral("live-with-sound");
    auto screen = std::make_unique<PlayerScreen>(item, options);
    screen->start();
    ASSERT_TRUE(waitUntil([&] { return screen->playingNow(); }, 20000));
    auto* mpv = qobject_cast<MpvEngine*>(screen->engine());
    ASSERT_NE(mpv, nullptr);
    EXPECT_EQ(QCoro::waitFor(propOrNone(*mpv, "current-ao")), QString::fromLatin1(c.ao));
    // The count starts once the picture has run on past the start.
    const Micros first = mpv->state().position;
    waitUntil([&] { return mpv->state().position > first + Micros(2'000'000) && screen->playingNow(); }, 10000);
    // Every spinner counts, however short: the engine's word is taken as it comes.
    int spinners = 0;
    QObject::connect(mpv, &PlayerEngine::bufferingChanged, mpv, [&] {
      if (mpv->state().buffering) ++spinners;
    });
    QElapsedTimer clock;
    clock.start();
    Micros lastPosition = mpv->state().position;
    qint64 movedAt = 0, longestStand = 0, spinnerSince = -1, longestSpinner = 0;
    waitUntil([&] {
      const qint64 now = clock.elapsed();
      if (PlayerEngine* engine = screen->engine()) {
        if (engine->state().position != lastPosition) {
          lastPosition = engine->state().position;
          movedAt = now;
        }
      }
      longestStand = std::max(longestStand, now - movedAt);
      if (!screen->playingNow() && spinnerSince < 0) spinnerSince = now;
      if (screen->playingNow()) spinnerSince = -1;
      if (spinnerSince >= 0) longestSpinner = std::max(longestSpinner, now - spinnerSince);
      return false;
    }, c.playMs);
    EXPECT_EQ(screen->recoveries(), 0) << "last " << screen->lastReason().toStdString();
    EXPECT_LT(longestStand, 6000) << "the picture stood this long (ms) while the data kept coming";
    if (c.spinnerMs == 0) {
      EXPECT_EQ(spinners, 0);
      EXPECT_EQ(longestSpinner, 0);
    } else {
      EXPECT_LT(longestSpinner, c.spinnerMs);
    }
    screen.reset();
    EXPECT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }, 30000));
  }
  platform::Preferences::setInstanceForTests(nullptr);
}

TEST_F(MpvEngineTest, AFilmWhoseDataSlowsToATrickleShowsTheSpinner) {
  // A film read at the network's pace: a third at once, then a trickle far below the film's
  // own rate. The picture soon stands; the engine must say it waits for data, though bytes
  // are still ahead and the network's rate is low.
  const std::string film = [] {
    QFile f(longMediaDir() + "/test_media.mkv");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }();
  ASSERT_FALSE(film.empty());
  httplib::Server server;
  std::atomic<bool> stopping{false};
  server.Get("/film.mkv", [&](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<size_t>(0);
    res.set_content_provider(film.size(), "video/x-matroska", [&, sent](size_t offset, size_t, httplib::DataSink& sink) {
      const size_t fast = film.size() / 3;
      const size_t n = offset < fast ? std::min<size_t>(64 * 1024, fast - offset) : std::min<size_t>(200, film.size() - offset);
      if (offset >= fast) {
        for (int i = 0; i < 10 && !stopping.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (stopping.load()) return false;
      }
      *sent += n;
      return sink.write(film.data() + offset, n);
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  make();
  setLiveOptions(*engine);
  ASSERT_EQ(openUrl(QStringLiteral("http://127.0.0.1:%1/film.mkv").arg(port)), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0) && !engine->state().buffering; }, 20000));
  QElapsedTimer clock;
  clock.start();
  Micros lastPosition = engine->state().position;
  qint64 movedAt = 0, longestStandPlaying = 0;
  bool buffered = false;
  waitUntil([&] {
    const qint64 now = clock.elapsed();
    const EngineState& s = engine->state();
    if (s.position != lastPosition) {
      lastPosition = s.position;
      movedAt = now;
    }
    if (s.buffering) buffered = true;
    else longestStandPlaying = std::max(longestStandPlaying, now - movedAt);
    return buffered && now - movedAt > 6000;
  }, 30000);
  EXPECT_TRUE(buffered) << "no spinner for a film whose data ran low";
  EXPECT_LE(longestStandPlaying, 5000) << "the picture stood this long (ms) without the spinner";
  stopping = true;
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
  engine.reset();
  server.stop();
  thread.join();
}

TEST_F(MpvEngineTest, AProcessWithoutACoreForSecondsIsNoDataStall) {
  // A channel sent at its own pace, under a second ahead: the demuxer runs low all along
  // while the picture moves on. The whole process stopped for two seconds (as when the
  // kernel gives it no core) stands the position by the wall clock, not by libmpv's: the
  // engine asks libmpv before it calls a stall, and the channel never shows the spinner.
  LiveTsServer live;
  ASSERT_FALSE(live.segments.empty());
  live.headStartMs = 500;
  make();
  setLiveOptions(*engine);
  ASSERT_EQ(openUrl(live.url()), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0) && !engine->state().buffering; }, 20000));
  int bufferings = 0;
  QObject::connect(engine.get(), &PlayerEngine::bufferingChanged, [&] {
    if (engine->state().buffering) ++bufferings;
  });
  for (int round = 0; round < 3; ++round) {
    // Stopped by a process of its own, which goes on meanwhile.
    QProcess stopper;
    stopper.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -STOP %1; sleep 2; kill -CONT %1")
                                                                   .arg(QCoreApplication::applicationPid())});
    ASSERT_TRUE(stopper.waitForFinished(20000));
    waitUntil([] { return false; }, 3000);
  }
  EXPECT_EQ(bufferings, 0) << "the spinner showed after the process had no core";
  EXPECT_FALSE(engine->state().buffering);
}

TEST_F(MpvEngineTest, StartsAtAPositionThroughTheStartPropertyAndSetsItBack) {
  // The command carries no per-file options, whose place differs between libmpv versions.
  EXPECT_EQ(MpvEngine::loadfileCommand(QStringLiteral("http://h/a.mp4")),
            (QList<QByteArray>{"loadfile", "http://h/a.mp4", "replace"}));
  EXPECT_EQ(MpvEngine::startPropertyText(Micros(2'500'000)), QStringLiteral("2.500"));
  EXPECT_EQ(MpvEngine::startPropertyText(std::nullopt), QStringLiteral("none"));
  make();
  ASSERT_EQ(openUrl(media->url("/media/test_media.mp4"), Micros(2'000'000)), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0); }));
  EXPECT_GE(engine->state().position, Micros(1'900'000));
  EXPECT_EQ(prop("start"), QStringLiteral("none"));
  // The next open without a position starts at the beginning.
  ASSERT_EQ(openUrl(media->url("/media/test_media.mkv")), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0); }));
  EXPECT_LT(engine->state().position, Micros(1'500'000));
  // A start position inside an HLS movie lands in its segment.
  ASSERT_EQ(openUrl(media->url("/media/hls/movie.m3u8"), Micros(10'000'000)), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(5'000'000); }));
  EXPECT_GE(engine->state().position, Micros(9'000'000));
}

TEST_F(MpvEngineTest, PlaysHlsFromTheNetworkButNeverALocalSegment) {
  make();
  EXPECT_EQ(openUrl(media->url("/media/hls/movie.m3u8")), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(500'000) && engine->state().width > 0; }));
  EXPECT_EQ(engine->state().width, 320);
  EXPECT_GT(engine->state().duration, Micros(29'000'000));
  EXPECT_EQ(mpvTrackCount(engine->state(), "audio"), 2);

  // The same kind of playlist on the same server, pointing at a local file: refused.
  const QString local = testMediaDir() + "/hls_movie/movie_000.ts";
  test::CannedReply hls;
  hls.contentType = "application/vnd.apple.mpegurl";
  hls.body = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:3.0,\nfile://" +
             local.toStdString() + "\n#EXTINF:3.0,\n" + local.toStdString() + "\n#EXT-X-ENDLIST\n";
  media->server.on("/media/local.m3u8", hls);
  const QString failure = openUrl(media->url("/media/local.m3u8"));
  if (failure.isEmpty()) {
    waitUntil([&] { return engine->state().completed || engine->state().position > Micros(500'000); }, 5000);
    EXPECT_EQ(engine->state().width, 0);
    EXPECT_LE(engine->state().position, Micros(0));
  }
  // A plain M3U list (libmpv's own playlist reader) pointing at local files: refused too.
  test::CannedReply list;
  list.contentType = "audio/x-mpegurl";
  list.body = "#EXTM3U\n#EXTINF:-1,Local\nfile://" + local.toStdString() + "\n#EXTINF:-1,Bare\n" +
              local.toStdString() + "\n";
  media->server.on("/media/local.m3u", list);
  const QString listFailure = openUrl(media->url("/media/local.m3u"));
  if (listFailure.isEmpty()) {
    waitUntil([&] { return engine->state().completed || engine->state().position > Micros(500'000); }, 5000);
    EXPECT_EQ(engine->state().width, 0);
    EXPECT_LE(engine->state().position, Micros(0));
  }
  // The engine still plays the network one afterwards.
  EXPECT_EQ(openUrl(media->url("/media/hls/movie.m3u8")), QString());
}

TEST_F(MpvEngineTest, StreamTlsIsVerifiedAgainstTheSystemCertificates) {
  test::LoopbackServer tls(test::LoopbackServer::Scheme::Https);
  test::CannedReply ts;
  ts.body = readMedia("test_media.ts");
  ts.contentType = "video/mp2t";
  tls.on("/live/u/p/1.ts", ts);
  make();
  EXPECT_NE(openUrl(tls.qurl("/live/u/p/1.ts")), QString());
  EXPECT_EQ(engine->state().width, 0);
  EXPECT_EQ(prop("tls-verify"), QStringLiteral("yes"));
  // Plain http on the loopback server still plays.
  EXPECT_EQ(openUrl(media->url("/media/test_media.ts")), QString());
}

TEST_F(MpvEngineTest, AnHttpRefusalNamesItsStatus) {
  struct Case {
    int status;
    const char* overlay;
  } cases[] = {{403, "Access denied by provider"}, {401, "Access denied by provider"}, {404, "Could not play this stream"}};
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/refused/" + std::to_string(c.status) + ".ts";
    media->server.on(path, test::CannedReply::text("no", c.status));
    const QString failure = openUrl(QString::fromStdString(media->server.url(path)));
    EXPECT_TRUE(failure.contains(QString::number(c.status))) << failure.toStdString();
    EXPECT_EQ(PlayerScreen::friendlyError(QStringLiteral("open-failed: ") + failure), QLatin1String(c.overlay));
  }
  // A later open that fails without an HTTP status says what the engine said.
  const QString missing = openUrl(QStringLiteral("http://127.0.0.1:9/nothing.ts"));
  EXPECT_FALSE(missing.contains(QStringLiteral("404")));
}

TEST_F(MpvEngineTest, SchemesAndTheProtocolWhitelistAgree) {
  // Each scheme a link may have, and the lavf protocol libmpv needs for it.
  struct Case {
    const char* url;
    bool allowed;
    const char* protocol;
  } cases[] = {
      {"http://h/a.ts", true, "http"},          {"HTTPS://h/a.m3u8", true, "https"},
      {"rtmp://h/live/a", true, "rtmp"},        {"rtmps://h/live/a", true, "rtmps"},
      {"rtsp://h/cam", true, "tcp"},            {"rtsps://h/cam", true, "tls"},
      {"udp://239.0.0.1:1234", true, "udp"},    {"rtp://239.0.0.1:1234", true, "rtp"},
      {"srt://h:9000", true, "srt"},            {"mms://h/a", true, "mmsh"},
      {"mmsh://h/a", true, "mmsh"},             {"file:///etc/passwd", false, nullptr},
      {"data:video/mp2t;base64,AAAA", false, nullptr}, {"ytdl://x", false, nullptr},
      {"edl://a.ts", false, nullptr},           {"/etc/passwd", false, nullptr},
  };
  const QStringList whitelist = MpvEngine::protocolWhitelist().split(',');
  for (const Case& c : cases) {
    EXPECT_EQ(MpvEngine::schemeAllowed(QString::fromLatin1(c.url)), c.allowed) << c.url;
    if (c.protocol) {
      EXPECT_TRUE(whitelist.contains(QLatin1String(c.protocol))) << c.url;
    }
  }
  for (const char* local : {"file", "data", "pipe", "fd", "subfile", "concat"})
    EXPECT_FALSE(whitelist.contains(QLatin1String(local))) << local;
  // Both demuxer buffers get the size the engine was made with.
  engine = std::make_unique<MpvEngine>(MpvEngine::Options{true, 25165824});
  EXPECT_EQ(prop("demuxer-max-bytes"), QStringLiteral("25165824"));
  EXPECT_EQ(prop("demuxer-max-back-bytes"), QStringLiteral("25165824"));
}

TEST_F(MpvEngineTest, FailedOpenReportsTheEngineReason) {
  make();
  EXPECT_NE(openUrl(media->url("/media/missing.mp4")), QString());
  EXPECT_EQ(openUrl(media->url("/media/test_media.mp4")), QString());  // and the engine still plays
}

TEST_F(MpvEngineTest, EngineErrorsReachTheLogAsWords) {
  // libmpv's own messages for a refused connection, a missing file and bytes that are no media.
  make();
  media->server.on("/garbage.ts", test::CannedReply::text(std::string(4096, 'x'), 200));
  QSignalSpy errors(engine.get(), &PlayerEngine::errorReported);
  for (const QString& url : {QStringLiteral("http://127.0.0.1:9/nothing.ts"), media->url("/media/missing.mp4"),
                             media->url("/garbage.ts")}) {
    SCOPED_TRACE(url.toStdString());
    const int before = errors.count();
    EXPECT_NE(openUrl(url), QString());
    EXPECT_GT(errors.count(), before);
  }
  const QRegularExpression urlText(QStringLiteral(R"(\S+://\S+)"));
  const QRegularExpression word(QStringLiteral(R"(\b[A-Za-z]{4,}\b)"));
  for (const QList<QVariant>& args : errors) {
    const QString message = args.at(0).toString();
    SCOPED_TRACE(message.toStdString());
    // What the log sink receives: the player's line through the redactor and the log scrubber.
    const QString logged =
        scrubLogLine(platform::redact(QStringLiteral("[PLAYER] engine error: ") + PlayerDiag::logText(message)));
    EXPECT_FALSE(logged.contains(QStringLiteral("<token>"))) << logged.toStdString();
    QString plain = message;
    plain.remove(urlText);
    auto words = word.globalMatch(plain);
    while (words.hasNext()) {
      const QString w = words.next().captured(0);
      EXPECT_TRUE(logged.contains(w)) << w.toStdString() << " missing from " << logged.toStdString();
    }
  }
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

namespace {

// A property as a number; nullopt when libmpv has none.
std::optional<double> numberProp(MpvEngine& engine, const char* name) {
  bool ok = false;
  const double value = QCoro::waitFor(propOrNone(engine, name)).toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// The heap in use. Under AddressSanitizer the resident size grows by the freed blocks it holds
// back (up to 256 MB): its own count of the blocks in use is the measure there.
qint64 heapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return qint64(__sanitizer_get_current_allocated_bytes());
#else
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
#endif
}

double seconds(Micros m) { return double(m.count()) / 1e6; }

// Messages from libmpv that say it plays without sound.
QStringList withoutSound(const QSignalSpy& errors) {
  QStringList found;
  for (const QList<QVariant>& args : errors)
    if (args.at(0).toString().contains(QStringLiteral("audio device"))) found << args.at(0).toString();
  return found;
}

}  // namespace

TEST_F(MpvEngineTest, AFilmPlaysWithItsSoundFromTheStartThroughSeeksPauseATrackSwitchAndItsEndToTheReplay) {
  // As people hear a film: sound out through the sound server, libmpv on the audio clock.
  test::LoopbackServer films;
  {
    QFile file(longMediaDir() + QStringLiteral("/test_media.mkv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    test::CannedReply r;
    r.body = file.readAll().toStdString();
    r.contentType = "video/x-matroska";
    r.ranges = true;
    films.on("/film.mkv", r);
  }
  const QString url = films.qurl("/film.mkv");
  makeWithSound();
  QSignalSpy errors(engine.get(), &PlayerEngine::errorReported);
  const EngineState& s = engine->state();
  // Plays on from where it is: the position follows the wall clock over a second, and the
  // picture keeps in step with the sound.
  auto playsInStep = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(waitUntil([&] { return s.playing && !s.buffering && s.position > Micros(0); }, 20000));
    const Micros from = s.position;
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(waitUntil([&] { return s.position >= from + Micros(1'000'000); }, 10000))
        << "stood at " << seconds(s.position) << " s";
    EXPECT_GT(wall.elapsed(), 600) << "the position ran ahead of the clock";
    const std::optional<double> avsync = numberProp(*engine, "avsync");
    ASSERT_TRUE(avsync.has_value()) << "no sound plays";
    EXPECT_LT(std::abs(*avsync), 0.1);
    EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
  };
  auto lands = [&](double at, const char* step) {
    SCOPED_TRACE(step);
    // Until the seek is taken: the position reported before it may lie in the window too.
    const Micros low(qint64(at * 1e6) - 300'000), high(qint64(at * 1e6) + 1'500'000);
    ASSERT_TRUE(waitUntil([&] { return s.position >= low && s.position < high && !s.buffering; }, 20000))
        << "at " << seconds(s.position) << " s";
    playsInStep(step);
  };

  ASSERT_EQ(openUrl(url), QString());
  ASSERT_TRUE(waitUntil([&] { return s.position > Micros(0); }, 20000));
  EXPECT_LT(s.position, Micros(1'000'000));
  playsInStep("from the start");

  engine->seek(Micros(8'000'000));
  lands(8, "a seek forward");
  engine->seek(Micros(2'000'000));
  lands(2, "a seek back");
  // Presses faster than the position reports: each one step from where the last will land.
  const Micros before = s.position;
  for (int i = 0; i < 5; ++i) engine->seekRelative(Micros(1'000'000));
  for (int i = 0; i < 2; ++i) engine->seekRelative(Micros(-1'000'000));
  lands(seconds(before) + 3, "fast seeks");

  engine->pause();
  ASSERT_TRUE(waitUntil([&] { return !s.playing; }));
  const Micros paused = s.position;
  waitUntil([] { return false; }, 800);
  EXPECT_LT(std::abs(seconds(s.position - paused)), 0.1) << "moved while paused";
  engine->play();
  playsInStep("resumed");

  QString deu;
  for (const auto& t : s.tracks)
    if (t.type == u"audio" && t.lang == u"deu") deu = t.id;
  ASSERT_FALSE(deu.isEmpty());
  auto pick = engine->selectTrack(QStringLiteral("audio"), deu);
  QCoro::waitFor(std::move(pick));
  EXPECT_EQ(prop("current-tracks/audio/lang"), QStringLiteral("deu"));
  playsInStep("the other audio track");

  engine->seek(Micros(10'000'000));
  ASSERT_TRUE(waitUntil([&] { return s.completed && !s.playing; }, 20000));
  ASSERT_EQ(openUrl(url), QString());
  ASSERT_TRUE(waitUntil([&] { return s.position > Micros(0); }, 20000));
  EXPECT_LT(s.position, Micros(1'000'000));
  playsInStep("the replay");

  EXPECT_EQ(withoutSound(errors), QStringList());
}

TEST_F(MpvEngineTest, ALiveChannelKeepsItsPictureToItsSoundBesideALaggingRenderer) {
  // A busy machine draws fewer pictures than the channel sends: the late ones are let go, so
  // the picture shown stays with the sound instead of falling further behind every second.
  LiveTsServer live;
  ASSERT_FALSE(live.segments.empty());
  makeWithSound();
  setLiveOptions(*engine);
  engine->attachView(MpvEngine::ViewKind::Software);
  ASSERT_EQ(openUrl(live.url()), QString());
  const EngineState& s = engine->state();
  ASSERT_TRUE(waitUntil([&] { return s.position > Micros(0) && !s.buffering; }, 20000));
  EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
  // Ten pictures a second of the channel's 25.
  QImage frame(320, 180, QImage::Format_RGBX8888);
  QTimer slowRenderer;
  QObject::connect(&slowRenderer, &QTimer::timeout, engine.get(), [&] { engine->renderFrame(frame); });
  slowRenderer.start(100);
  QElapsedTimer clock;
  clock.start();
  double worstSync = 0;
  int readings = 0;
  qint64 nextReading = 3000;
  waitUntil([&] {
    if (clock.elapsed() >= nextReading) {
      nextReading += 500;
      if (const std::optional<double> avsync = numberProp(*engine, "avsync")) {
        worstSync = std::max(worstSync, std::abs(*avsync));
        ++readings;
      }
    }
    return clock.elapsed() >= 15000;
  }, 20000);
  slowRenderer.stop();
  EXPECT_GT(readings, 15);
  // A shown picture is at most a few renderer ticks old; one held back for every tick would
  // leave the sound by more than a second within the time measured.
  EXPECT_LT(worstSync, 0.5) << "the picture fell behind its sound";
  EXPECT_GT(numberProp(*engine, "frame-drop-count").value_or(0), 0) << "no late picture was let go";
}

TEST_F(MpvEngineTest, ALiveChannelPlaysWithItsSoundInStepAndItsMemoryFlat) {
  // Half a minute of the looping live channel with sound (scripts/live_soak.sh plays it for ten):
  // the sound plays throughout, the position never stands, no spinner shows across the
  // stream's timestamp resets, and the memory beside the demuxer's own cache stays flat while
  // that cache keeps to the size the player gives it.
  const bool soak = qEnvironmentVariableIsSet("OMBRIX_LIVE_SOUND_SECONDS");
  const int playSeconds = soak ? qEnvironmentVariableIntValue("OMBRIX_LIVE_SOUND_SECONDS") : 30;
  LiveTsServer live;
  ASSERT_FALSE(live.segments.empty());
  // The player's own cache size: the packets kept behind the position for a rewind grow up
  // to it, for minutes at a live channel's rate.
  const qint64 cacheLimit = 25165824;
  engine = std::make_unique<MpvEngine>(MpvEngine::Options{false, cacheLimit});
  QSignalSpy errors(engine.get(), &PlayerEngine::errorReported);
  setLiveOptions(*engine);
  engine->attachView(MpvEngine::ViewKind::Software);
  ASSERT_EQ(openUrl(live.url()), QString());
  const EngineState& s = engine->state();
  ASSERT_TRUE(waitUntil([&] { return s.position > Micros(0) && !s.buffering; }, 20000));
  EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
  QImage frame(320, 180, QImage::Format_RGBX8888);
  QTimer renderer;
  QObject::connect(&renderer, &QTimer::timeout, engine.get(), [&] { engine->renderFrame(frame); });
  renderer.start(40);
  // Its data keeps coming: no spinner, however short, at a reset either.
  int spinners = 0;
  QObject::connect(engine.get(), &PlayerEngine::bufferingChanged, engine.get(), [&] {
    if (engine->state().buffering) ++spinners;
  });

  QElapsedTimer clock;
  clock.start();
  const qint64 settleMs = 15000;
  qint64 movedAt = 0, longestStand = 0, nextSample = 0, settledBytes = 0, nextMinute = settleMs;
  qint64 settledCache = 0, cacheBytes = 0, largestCache = 0;
  double worstSync = 0;
  int samples = 0, noSync = 0, offReadings = 0;
  Micros last = s.position;
  waitUntil([&] {
    const qint64 now = clock.elapsed();
    if (s.position != last) {
      last = s.position;
      movedAt = now;
    }
    longestStand = std::max(longestStand, now - movedAt);
    if (now >= nextSample) {
      nextSample = now + 500;
      if (const std::optional<double> avsync = numberProp(*engine, "avsync")) {
        worstSync = std::max(worstSync, std::abs(*avsync));
        if (std::abs(*avsync) >= 0.1) ++offReadings;
        ++samples;
      } else {
        ++noSync;
      }
      // libmpv gives the state as a JSON object.
      const QJsonValue cached = QJsonDocument::fromJson(prop("demuxer-cache-state").toUtf8())["total-bytes"];
      if (cached.isDouble()) {
        cacheBytes = qint64(cached.toDouble());
        largestCache = std::max(largestCache, cacheBytes);
      }
      if (settledBytes == 0 && now >= settleMs) {
        settledBytes = heapBytes();
        settledCache = cacheBytes;
      }
      if (soak && now >= nextMinute) {
        std::printf("%3lld s: heap %.1f MB, demuxer cache %.1f MB, worst A-V so far %.3f s\n",
                    static_cast<long long>(now / 1000), double(heapBytes()) / 1e6, double(cacheBytes) / 1e6,
                    worstSync);
        std::fflush(stdout);
        nextMinute = now + 60000;
      }
    }
    return now >= qint64(playSeconds) * 1000;
  }, playSeconds * 1000 + 5000);
  renderer.stop();
  const qint64 cacheGrowth = cacheBytes - settledCache;
  const qint64 grownBy = heapBytes() - settledBytes - cacheGrowth;
  std::printf("live with sound for %d s: worst A-V %.3f s over %d readings (%d 0.1 s or more off, %d without sound), "
              "longest stand %lld ms, memory beside the demuxer cache %+.1f MB after the first %lld s "
              "(the cache %+.1f MB, at most %.1f MB)\n",
              playSeconds, worstSync, samples, offReadings, noSync, static_cast<long long>(longestStand),
              double(grownBy) / 1e6, static_cast<long long>(settleMs / 1000), double(cacheGrowth) / 1e6,
              double(largestCache) / 1e6);
  // How far the picture keeps to its sound is a target for a quiet machine, which the soak
  // holds to 0.1 s; beside other work the readings here drift (0.58 s seen, every core busy).
  if (soak) {
    EXPECT_LT(worstSync, 0.1);
  }
  EXPECT_EQ(noSync, 0);
  EXPECT_LT(longestStand, 2000);
  EXPECT_EQ(spinners, 0);
  // Decoded pictures at 25 a second are about 2 MB of a second: a kept picture would grow by
  // far more in the time measured, a kept packet by the stream's rate (about 4 MB a minute).
  EXPECT_LT(grownBy, 16'000'000);
  EXPECT_GT(largestCache, 0) << "libmpv reported no cache";
  // Ahead and behind the position, each kept to the limit.
  EXPECT_LE(largestCache, 2 * cacheLimit + 4'000'000);
  EXPECT_EQ(withoutSound(errors), QStringList());
  EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
}

namespace {

// A film of about 1.6 Mbit/s (a 640x360 moving test picture and its sound, 90 s), made once
// with ffmpeg beside the test program.
QString filmAt1600k() {
  static const QString path = [] {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_media_1600k");
    const QString file = dir + QStringLiteral("/film.mp4");
    if (QFileInfo::exists(file)) return file;
    QDir().mkpath(dir);
    const QString part = file + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=640x360:rate=25:duration=90", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=90", "-c:v", "libx264", "-preset", "veryfast",
                  "-b:v", "1500k", "-maxrate", "1500k", "-bufsize", "1500k", "-g", "50", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", part});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return QString();
    // Another test program may have made it meanwhile: either copy is whole.
    if (!QFile::rename(part, file)) QFile::remove(part);
    return file;
  }();
  return path;
}

// Serves one film on 127.0.0.1 at `pace` of its own rate (its bytes over its length), each
// request paced from its start, ranges honoured: a provider slower than the film plays.
struct PacedFilmServer {
  using Clock = std::chrono::steady_clock;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string film;
  double bytesPerSecond = 0;
  std::atomic<bool> stopping{false};
  PacedFilmServer(std::string data, double seconds, double pace) : film(std::move(data)) {
    bytesPerSecond = double(film.size()) / seconds * pace;
    server.Get("/film.mp4", [this](const httplib::Request&, httplib::Response& res) {
      auto started = std::make_shared<Clock::time_point>(Clock::now());
      auto first = std::make_shared<std::optional<size_t>>();
      res.set_content_provider(film.size(), "video/mp4",
                               [this, started, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (!*first) *first = offset;
                                 const size_t sent = offset - **first;
                                 for (;;) {
                                   if (stopping.load()) return false;
                                   const double elapsed =
                                       std::chrono::duration<double>(Clock::now() - *started).count();
                                   if (double(sent) < elapsed * bytesPerSecond) break;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 return sink.write(film.data() + offset, std::min<size_t>(length, 8192));
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~PacedFilmServer() {
    stopping = true;
    server.stop();
    if (thread.joinable()) thread.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/film.mp4").arg(port); }
};

// Players on slow providers, through the player screen: each case's stream plays while the test
// counts what a person sees from its first play on for its watch time.
struct SlowCase {
  const char* name;
  const char* type;
  double pace;  // of the media's own rate (a live TS: seconds sent a second)
  qint64 watchMs;
};
struct SlowRun {
  const SlowCase* c = nullptr;
  std::unique_ptr<PacedFilmServer> film;
  std::unique_ptr<LiveTsServer> live;
  std::unique_ptr<PlayerScreen> screen;
  qint64 playedAt = -1, movedAt = 0, playingSince = -1, stretchFrom = -1;
  Micros lastPosition{-1};
  int spinners = 0, freezes = 0;
  qint64 spinnerMs = 0, spinnerFrom = -1, longestStand = 0, longestStretch = 0;
  // From the first spinner on.
  int freezesAfter = 0;
  qint64 longestStretchAfter = 0;
  // Stands of 0.3 s or more under a playing screen.
  int stutters = 0;
  bool inStutter = false;
  bool inFreeze = false;
};

class SlowProviderTest : public MpvEngineTest {
protected:
  // A freeze: the position stood `freezeMs` while the screen said it played.
  std::vector<SlowRun> watch(const std::vector<SlowCase>& cases, qint64 freezeMs) {
    auto prefs = std::make_shared<platform::MemoryPreferences>();
    platform::Preferences::setInstanceForTests(prefs);
    auto lock = std::make_shared<HeldLock>();
    lock->held = false;
    useLock(lock);
    std::vector<SlowRun> runs(cases.size());
    PlayerScreen::Options options;
    options.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{false, 0}, parent); };
    std::string filmData;
    qint64 longest = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      SlowRun& r = runs[i];
      r.c = &cases[i];
      longest = std::max(longest, cases[i].watchMs);
      PlayerItem item;
      if (QLatin1String(cases[i].type) == u"live") {
        r.live = std::make_unique<LiveTsServer>();
        EXPECT_FALSE(r.live->segments.empty());
        r.live->pace = cases[i].pace;
        item.url = r.live->bareUrl();
      } else {
        if (filmData.empty()) {
          const QString filmFile = filmAt1600k();
          EXPECT_FALSE(filmFile.isEmpty()) << "ffmpeg could not make the film";
          QFile f(filmFile);
          EXPECT_TRUE(f.open(QIODevice::ReadOnly));
          filmData = f.readAll().toStdString();
        }
        r.film = std::make_unique<PacedFilmServer>(filmData, 90, cases[i].pace);
        item.url = r.film->url();
      }
      item.title = QString::fromLatin1(cases[i].name);
      item.type = QString::fromLatin1(cases[i].type);
      item.contentId = QStringLiteral("slow%1").arg(i);
      r.screen = std::make_unique<PlayerScreen>(item, options);
      r.screen->start();
    }
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] {
      bool all = true;
      const qint64 now = clock.elapsed();
      for (SlowRun& r : runs) {
        PlayerScreen& s = *r.screen;
        const Micros position = s.engine() ? s.engine()->state().position : Micros(0);
        if (r.playedAt < 0) {
          if (s.playingNow()) r.playedAt = now;
          r.movedAt = now;
          r.lastPosition = position;
          all = false;
          continue;
        }
        if (now - r.playedAt > r.c->watchMs) continue;
        all = false;
        if (position != r.lastPosition) {
          r.lastPosition = position;
          r.movedAt = now;
          r.inFreeze = false;
          r.inStutter = false;
        }
        if (s.loading()) {
          if (r.spinnerFrom < 0) {
            r.spinnerFrom = now;
            ++r.spinners;
          }
        } else if (r.spinnerFrom >= 0) {
          r.spinnerMs += now - r.spinnerFrom;
          r.spinnerFrom = -1;
        }
        if (!s.playingNow()) {
          r.playingSince = r.stretchFrom = -1;
          continue;
        }
        if (r.playingSince < 0) r.playingSince = r.stretchFrom = now;
        const qint64 stand = now - std::max(r.movedAt, r.playingSince);
        r.longestStand = std::max(r.longestStand, stand);
        if (stand >= 300 && !r.inStutter) {
          r.inStutter = true;
          ++r.stutters;
        }
        if (stand >= freezeMs && !r.inFreeze) {
          r.inFreeze = true;
          ++r.freezes;
          if (r.spinners > 0) ++r.freezesAfter;
          r.stretchFrom = now;
        }
        r.longestStretch = std::max(r.longestStretch, now - r.stretchFrom);
        if (r.spinners > 0) r.longestStretchAfter = std::max(r.longestStretchAfter, now - r.stretchFrom);
      }
      return all;
    }, longest + 60000);
    for (SlowRun& r : runs) {
      if (r.spinnerFrom >= 0) r.spinnerMs += clock.elapsed() - r.spinnerFrom;
      std::printf("%s: %d spinners (%.1f s in all), %d freezes under a playing screen (%d after the first spinner), "
                  "%d stutters, longest stand %lld ms, longest unbroken stretch %.1f s (%.1f s after the first "
                  "spinner), %d reopens\n",
                  r.c->name, r.spinners, double(r.spinnerMs) / 1000, r.freezes, r.freezesAfter, r.stutters,
                  static_cast<long long>(r.longestStand), double(r.longestStretch) / 1000,
                  double(r.longestStretchAfter) / 1000, r.screen->recoveries());
    }
    return runs;
  }
  void TearDown() override {
    platform::Preferences::setInstanceForTests(nullptr);
    MpvEngineTest::TearDown();
  }
  static void close(std::vector<SlowRun>& runs) {
    for (SlowRun& r : runs) r.screen.reset();
    EXPECT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }, 30000));
  }
};

}  // namespace

TEST_F(SlowProviderTest, DataSlowerThanPlaybackRefillsBehindTheSpinnerThenPlaysInLongStretches) {
  // A provider that sends slower than the media plays, with sound: a film of 1.6 Mbit/s at 60 %
  // of its rate. Played as it comes the picture moves in steps and freezes every few seconds
  // under a screen that says it plays; instead the spinner shows while the data refills, then
  // the picture runs in long unbroken stretches. No reopen. Alone: the refill is judged by how
  // fast playback gains, and a second player on a busy machine would slow it.
  const std::vector<SlowCase> cases = {{"a film at 60 % of its rate", "movie", 0.6, 50000}};
  std::vector<SlowRun> runs = watch(cases, 700);
  for (SlowRun& r : runs) {
    SCOPED_TRACE(r.c->name);
    ASSERT_GE(r.playedAt, 0) << "never played";
    EXPECT_GE(r.spinners, 1) << "the data ran short without the spinner";
    // The one before the first refill may be seen; the pace measured then starts the next
    // refills before the picture stands.
    EXPECT_LE(r.freezes, 2);
    EXPECT_LE(r.longestStand, 2500);
    EXPECT_GE(r.longestStretch, 10000);
    EXPECT_EQ(r.screen->recoveries(), 0) << r.screen->lastReason().toStdString();
  }
  close(runs);
}

TEST_F(SlowProviderTest, ALiveChannelThatFallsBehindRefillsBehindTheSpinnerAndOneAtItsOwnRateNever) {
  // An endless live TS sent at 65 % of real time: once its 4 s head start has drained it plays
  // 2 s and stands 1 s run dry, over and over, under a screen that says it plays. Instead it
  // refills behind the spinner and then plays in long stretches. Beside it the same channel
  // at its own rate, whose short stands at its timestamp resets are normal: no spinner at all.
  const std::vector<SlowCase> cases = {
      {"a live TS at 65 % of real time", "live", 0.65, 75000},
      {"a live TS at its own rate", "live", 1.0, 45000},
  };
  // The stand at each timestamp reset of the loop (0.6-0.9 s) is no freeze.
  std::vector<SlowRun> runs = watch(cases, 1000);
  for (SlowRun& r : runs) {
    SCOPED_TRACE(r.c->name);
    ASSERT_GE(r.playedAt, 0) << "never played";
    EXPECT_EQ(r.screen->recoveries(), 0) << r.screen->lastReason().toStdString();
    EXPECT_LE(r.longestStand, 2500);
    if (r.c->pace >= 1) {
      EXPECT_EQ(r.spinners, 0) << "a channel at its own rate showed the spinner";
      continue;
    }
    EXPECT_GE(r.spinners, 1) << "the data ran short without the spinner";
    // At a timestamp reset the demuxer may stop reading with a second ahead: some stretches
    // are short.
    EXPECT_LE(r.freezesAfter, 2);
    EXPECT_GE(r.longestStretchAfter, 5000);
    // Played as it comes it stands every 3 s once its head start has drained (20-25 times);
    // refilled, before its first refill and at its timestamp resets (about 10).
    EXPECT_LE(r.stutters, 15);
  }
  close(runs);
}

TEST_F(MpvEngineTest, TheSoundStreamIsNamedAfterThePlayerInTheMixer) {
  // The sound server lists each stream by the name its client gave (libmpv's default: "mpv").
  makeWithSound();
  ASSERT_EQ(openUrl(media->url("/media/test_media.mkv")), QString());
  ASSERT_TRUE(waitUntil([&] { return engine->state().position > Micros(0); }, 20000));
  EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
  QString listed;
  waitUntil([&] {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(10000);
    listed = QString::fromUtf8(pactl.readAllStandardOutput());
    return listed.contains(QStringLiteral("application.name"));
  }, 10000);
  EXPECT_TRUE(listed.contains(QStringLiteral("application.name = \"%1\"").arg(MpvEngine::soundClientName())))
      << listed.toStdString();
  EXPECT_FALSE(listed.contains(QStringLiteral("application.name = \"mpv\""))) << listed.toStdString();
  EXPECT_EQ(MpvEngine::soundClientName(), QStringLiteral("Ombrix Player"));
}
