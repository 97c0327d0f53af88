/*
 * Feeds the playback health monitor made-up player events and checks which verdict, if any, it
 * reaches. Time is passed in as plain millisecond numbers, so limits are tested to the exact
 * millisecond without waiting. Verdicts are compared as text, which pins both the reason and the
 * figures in it. The statistics tests start from a monitor that is already playing and send it
 * running totals through a small feeder; the others build the state they need event by event, as
 * the order of events is part of what they check.
 */
#include <gtest/gtest.h>

#include <functional>

#include "media3/media3_health_monitor.h"
#include "playback_policy/playback_fixture.h"

using namespace ombrix;

namespace {

// Turns a verdict into optional text, so that "no verdict" compares as nullopt and a failed check
// prints readable strings.
std::optional<QString> shown(const std::optional<Media3HealthVerdict>& v) {
  if (!v) return std::nullopt;
  return v->toString();
}

// A monitor whose stream plays a 1080p picture with a first frame, ready for the drop check.
Media3HealthMonitor playingMonitor(double frameRate, bool lowTier = false) {
  Media3HealthMonitor m(lowTier);
  // No audio track is announced, which keeps the audio-missing check out of the statistics tests.
  m.onTracks(false, true, 1920, 1080, 0, frameRate);
  m.onDecoder(true, 0);
  m.onState(false, 0, true);
  m.onFirstFrame(0);
  return m;
}

// Statistics every second; rendered and dropped per interval.
struct StatsFeed {
  // These are totals since the start, as the monitor expects. Use a new feeder for each monitor,
  // since totals carry over from one call to the next.
  qint64 t = 0;
  qint64 rendered = 0;
  qint64 dropped = 0;
  qint64 keyframe = 0;
  // Takes the steps of one second and adds them to the totals. The default of 5000 ms buffered
  // ahead is enough for an interval to be judged; the starving case passes 1000.
  void feed(Media3HealthMonitor& m, qint64 renderedStep, qint64 droppedStep = 0, qint64 keyframeStep = 0,
            qint64 ahead = 5000) {
    t += 1000;
    rendered += renderedStep;
    dropped += droppedStep;
    keyframe += keyframeStep;
    // onStats takes dropped before rendered, the reverse of this function's own parameters.
    m.onStats(ahead, dropped, rendered, t, keyframe);
  }
};

}  // namespace

TEST(Media3HealthMonitorTest, ErrorTripTable) {
  struct Case {
    const char* name;
    QStringList errors;
    std::optional<QString> verdict;
  };
  // Two errors of one category trip, and "unsupported" needs just one. A different error in
  // between adds nothing: after "decoder-init", parsing still has to reach two by itself.
  const QList<Case> cases{
      {"one decoding error", {"decoding"}, std::nullopt},
      {"two decoding errors", {"decoding", "decoding"}, QStringLiteral("decoding(n=2)")},
      {"one unsupported error trips at once", {"unsupported"}, QStringLiteral("unsupported(cat=unsupported)")},
      {"second audio error", {"audio", "audio"}, QStringLiteral("audio-init(n=2)")},
      {"parsing after decoder-init", {"decoder-init", "parsing", "parsing"}, QStringLiteral("parsing(n=2)")},
      {"the first verdict wins", {"unsupported", "decoding", "decoding"}, QStringLiteral("unsupported(cat=unsupported)")},
      {"http never trips", {"http", "http", "http"}, std::nullopt},
      {"mixed categories count apart", {"decoding", "parsing"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Media3HealthMonitor m(false);
    for (const QString& e : c.errors) m.onError(e);
    EXPECT_EQ(shown(m.verdict()), c.verdict) << c.name;
  }
}

TEST(Media3HealthMonitorTest, MaxFailuresAndBridgeReasons) {
  struct Case {
    std::optional<QString> category;
    QString verdict;
  };
  // Decoding and audio keep a reason of their own, audio under the name "audio-init". Http falls
  // back to the general "max-failures", and a missing category is written as "none".
  const QList<Case> cases{{QStringLiteral("decoding"), "decoding(cat=decoding)"},
                          {QStringLiteral("audio"), "audio-init(cat=audio)"},
                          {QStringLiteral("http"), "max-failures(cat=http)"},
                          {std::nullopt, "max-failures(cat=none)"}};
  for (const Case& c : cases) {
    Media3HealthMonitor m(false);
    m.onMaxFailures(c.category);
    EXPECT_EQ(shown(m.verdict()), c.verdict);
  }
  Media3HealthMonitor bridge(false);
  bridge.onBridgeFailure();
  EXPECT_EQ(shown(bridge.verdict()), QStringLiteral("bridge(create-open)"));
}

TEST(Media3HealthMonitorTest, ResetKeepsTitleMemoryAndResetTitleClearsIt) {
  Media3HealthMonitor m(false);
  m.onError(QStringLiteral("decoding"));
  m.onVideoSize(3840, 2160);
  // Clears the state of the current picture but not what is remembered about the title, so the one
  // error before it and the one after add up to n=2.
  m.reset();
  EXPECT_EQ(m.errorCountOf(QStringLiteral("decoding")), 1);
  EXPECT_TRUE(m.uhdSeen());
  EXPECT_FALSE(m.uhdPicture());
  m.onError(QStringLiteral("decoding"));
  EXPECT_EQ(shown(m.verdict()), QStringLiteral("decoding(n=2)"));
  // Starts over for another title: the verdict, the error counts and the UHD memory all go.
  m.resetTitle();
  EXPECT_FALSE(m.verdict());
  EXPECT_FALSE(m.uhdSeen());
  EXPECT_EQ(m.errorCountOf(QStringLiteral("decoding")), 0);
}

TEST(Media3HealthMonitorTest, SoftwareDecoderOnABigPictureAndLowTierSuppression) {
  Media3HealthMonitor mid(false);
  mid.onDecoder(false, 0);
  mid.onVideoSize(3840, 2160);
  EXPECT_EQ(shown(mid.verdict()), QStringLiteral("sw-big(w=3840 h=2160)"));

  // On a low-tier device the same finding is kept in suppressed() and verdict() stays empty.
  Media3HealthMonitor low(true);
  low.onDecoder(false, 0);
  low.onVideoSize(3840, 2160);
  EXPECT_FALSE(low.verdict());
  EXPECT_EQ(shown(low.suppressed()), QStringLiteral("sw-big(w=3840 h=2160)"));
  // A withheld quality verdict does not block a real one.
  low.onError(QStringLiteral("unsupported"));
  EXPECT_EQ(shown(low.verdict()), QStringLiteral("unsupported(cat=unsupported)"));

  // The counter-check: the same picture size with a hardware decoder gives no verdict, so size
  // alone is not enough.
  Media3HealthMonitor hardware(false);
  hardware.onDecoder(true, 0);
  hardware.onVideoSize(3840, 2160);
  EXPECT_FALSE(hardware.verdict());
}

TEST(Media3HealthMonitorTest, StatisticsIntervalsOutsideTheWindowAreNeutralAndBackwardsTotalsClear) {
  using Sample = Media3HealthMonitor::Sample;
  // Intervals of 400 ms and 3000 ms are both outside the accepted window, while the feeder's 1000
  // ms lies inside it. A neutral interval still takes a place in the list.
  Media3HealthMonitor m = playingMonitor(25);
  m.onStats(5000, 0, 0, 1000, 0);  // no previous set
  m.onStats(5000, 0, 10, 1400, 0);  // 400 ms later
  m.onStats(5000, 0, 20, 4400, 0);  // 3000 ms later
  EXPECT_EQ(m.samples(), (std::vector<Sample>{Sample::neutral, Sample::neutral, Sample::neutral}));
  // Rendered falls from 20 to 5. All earlier samples are dropped and this set adds none.
  m.onStats(5000, 0, 5, 5400, 0);  // rendered went backwards
  EXPECT_TRUE(m.samples().empty());
}

TEST(Media3HealthMonitorTest, LowFrameRateTripsDropsWithTheThresholdOfTheTrack) {
  struct Case {
    double frameRate;
    qint64 renderedPerSecond;
    std::optional<QString> verdict;
  };
  // The limit depends on the track's frame rate: 15.0 at 50 fps, 8.0 at 10 fps, and 12.5 when the
  // rate is given as 0. Only a rate below the limit is bad, so 15 against 15.0 and 8 against 8.0
  // pass.
  const QList<Case> cases{
      {50, 14, QStringLiteral("drops(fps=14.0 thr=15.0)")},
      {50, 15, std::nullopt},
      {0, 12, QStringLiteral("drops(fps=12.0 thr=12.5)")},
      {10, 7, QStringLiteral("drops(fps=7.0 thr=8.0)")},
      {10, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    Media3HealthMonitor m = playingMonitor(c.frameRate);
    StatsFeed feed;
    // The first set has nothing to be compared with, so it only gives the twelve intervals after
    // it a starting point.
    feed.feed(m, 0);
    for (int i = 0; i < 12; ++i) feed.feed(m, c.renderedPerSecond);
    EXPECT_EQ(shown(m.verdict()), c.verdict) << c.frameRate << " fps, " << c.renderedPerSecond << " rendered";
  }
}

TEST(Media3HealthMonitorTest, HeavyDropRatioIsBadAndLittleBufferIsNeutral) {
  Media3HealthMonitor ratio = playingMonitor(25);
  StatsFeed a;
  a.feed(ratio, 0);
  // 25 rendered a second is well above the limit of 12.5, so it is the share of dropped pictures,
  // about 36 %, that trips here.
  for (int i = 0; i < 12; ++i) a.feed(ratio, 25, 14);  // 14 / 39 dropped
  EXPECT_EQ(shown(ratio.verdict()), QStringLiteral("drops(fps=25.0 thr=12.5)"));

  Media3HealthMonitor starving = playingMonitor(25);
  StatsFeed b;
  b.feed(starving, 0);
  // Two pictures a second would be far too few, but with only 1000 ms buffered the intervals do
  // not count against the decoder.
  for (int i = 0; i < 12; ++i) b.feed(starving, 2, 0, 0, 1000);
  EXPECT_FALSE(starving.verdict());
}

TEST(Media3HealthMonitorTest, KeyframeDropsTripAfterTheReadyPointOnly) {
  Media3HealthMonitor m = playingMonitor(25);
  StatsFeed feed;
  feed.feed(m, 0);
  feed.feed(m, 25, 0, 2);  // not ready yet: counted in the window but no trip
  EXPECT_FALSE(m.verdict());
  feed.feed(m, 25);
  feed.feed(m, 25);
  // The drops fall at 2000 ms (two) and 5000 ms (one), which makes kf=3 within the 10 s window.
  feed.feed(m, 25, 0, 1);  // three within 10 s, ready now
  EXPECT_EQ(shown(m.verdict()), QStringLiteral("drops(kf=3)"));

  Media3HealthMonitor spread = playingMonitor(25);
  StatsFeed slow;
  slow.feed(spread, 0);
  for (int i = 0; i < 4; ++i) slow.feed(spread, 25);
  // The drops come at 6000, 12000 and 18000 ms. The first and third are 12 s apart, so a 10 s
  // window holds two at most.
  for (int i = 0; i < 3; ++i) {
    slow.feed(spread, 25, 0, 1);
    for (int k = 0; k < 5; ++k) slow.feed(spread, 25);  // 6 s apart: never three within 10 s
  }
  EXPECT_FALSE(spread.verdict());
}

TEST(Media3HealthMonitorTest, AudioMissingLiveAfterTwoAndAHalfSecondsVodAtOnce) {
  Media3HealthMonitor live(false);
  live.onTracks(true, true, 1280, 720, 1000, 25);
  live.onFirstFrame(2000);
  // The wait runs from the first frame at 2000, not from the tracks at 1000: 4499 is 2499 ms in,
  // and 4500 reaches 2500.
  live.tick(4499, std::nullopt, false);
  EXPECT_FALSE(live.verdict());
  live.tick(4500, std::nullopt, false);
  EXPECT_EQ(shown(live.verdict()), QStringLiteral("audio-missing(ms=2500)"));

  // The second constructor argument marks the title as VOD. The verdict comes with the track list
  // itself, before any frame or tick.
  Media3HealthMonitor vod(false, true);
  vod.onTracks(true, true, 1280, 720, 1000, 25);
  EXPECT_EQ(shown(vod.verdict()), QStringLiteral("audio-missing(vod)"));
}

TEST(Media3HealthMonitorTest, NoFrameAfterEightSecondsOfPlayingUnlessCoveredOrStarved) {
  struct Case {
    const char* name;
    bool startPending;
    std::optional<qint64> ahead;
    bool cover;
    qint64 at;
    std::optional<QString> verdict;
  };
  // Playing starts at 1000, so 8999 is 7999 ms in and 9000 is exactly 8000. An unknown buffer
  // (nullopt) does not hold the verdict back, whereas a known 999 ms does.
  const QList<Case> cases{
      {"just before", false, std::nullopt, false, 8999, std::nullopt},
      {"eight seconds", false, std::nullopt, false, 9000, QStringLiteral("no-frame(ms=8000)")},
      {"a pending resume start waits 18 s", true, 5000, false, 9000, std::nullopt},
      {"pending start at 18 s", true, 5000, false, 19000, QStringLiteral("no-frame(ms=18000)")},
      {"little buffered ahead", false, 999, false, 20000, std::nullopt},
      {"cover failsafe fired", false, 5000, true, 20000, std::nullopt},
  };
  for (const Case& c : cases) {
    // Built by hand instead of with playingMonitor, which reports a first frame and would leave
    // nothing to wait for.
    Media3HealthMonitor m(false);
    m.onTracks(false, true, 1920, 1080, 0, 25);
    m.onDecoder(true, 500);
    m.onState(false, 1000, true);
    // The order here is time, buffer, cover, pending start, which differs from the order of the
    // fields in Case.
    m.tick(c.at, c.ahead, c.cover, c.startPending);
    EXPECT_EQ(shown(m.verdict()), c.verdict) << c.name;
  }
}
