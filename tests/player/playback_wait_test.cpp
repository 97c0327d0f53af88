#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "player/playback_wait.h"

using namespace ombrix::player;

namespace {

// A film playing: loaded, not paused, the core running, the position moved at 0.
PlaybackReadings playing() {
  PlaybackReadings r;
  r.hasMedia = true;
  r.loaded = true;
  r.coreIdle = false;
  r.cache.aheadBytes = 2'000'000;
  r.cache.aheadSeconds = 10;
  return r;
}
PlaybackReadings live() {
  PlaybackReadings r = playing();
  r.live = true;
  return r;
}

// A report of `seconds` ahead; `dry`: a stream playback reads has nothing left.
std::function<void(PlaybackReadings&)> ahead(double seconds, bool dry = false) {
  return [=](PlaybackReadings& r) {
    r.cache.aheadSeconds = seconds;
    r.cache.aheadBytes = qint64(seconds * 200'000);
    r.cache.underrun = dry;
  };
}
std::function<void(PlaybackReadings&)> movedAt(qint64 at) {
  return [=](PlaybackReadings& r) { r.positionMovedAt = at; };
}
// Played up to `seconds`, moved at `at`; `dry` as in the report.
std::function<void(PlaybackReadings&)> playedTo(double seconds, qint64 at, bool dry) {
  return [=](PlaybackReadings& r) {
    r.position = seconds;
    r.positionMovedAt = at;
    r.cache.aheadSeconds = 0.2;
    r.cache.aheadBytes = 40'000;
    r.cache.underrun = dry;
  };
}
std::function<void(PlaybackReadings&)> both(std::function<void(PlaybackReadings&)> a,
                                            std::function<void(PlaybackReadings&)> b) {
  return [=](PlaybackReadings& r) {
    a(r);
    b(r);
  };
}
const std::function<void(PlaybackReadings&)> same = [](PlaybackReadings&) {};
const std::function<void(PlaybackReadings&)> runDry = [](PlaybackReadings& r) { r.cache.underrun = true; };

enum Fresh { noReading, stood, moved };
enum Act { none, personActs, newFile, idleReport };  // idleReport: a demuxer report beside the idle core

struct Step {
  qint64 at;
  std::function<void(PlaybackReadings&)> change;
  bool buffering;
  bool hold;
  bool ask = false;     // a fresh reading of libmpv's position is asked for
  Fresh fresh = noReading;  // the answer to the last ask, given before this step
  bool reload = false;
  Act act = none;  // before this step
};

struct Case {
  const char* name;
  PlaybackReadings start;
  std::vector<Step> steps;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  PlaybackWait wait;
  PlaybackReadings r = c.start;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at << " ms");
    r.now = s.at;
    s.change(r);
    if (s.act == personActs) wait.personActed();
    if (s.act == newFile) wait.newFile();
    if (s.act == idleReport) wait.idleWait().batch(false, r.coreIdle, true);
    if (s.fresh != noReading) wait.freshPosition(true, s.fresh == stood ? r.position : r.position + 1, s.at);
    const WaitVerdict v = wait.decide(r);
    EXPECT_EQ(v.buffering, s.buffering);
    EXPECT_EQ(v.hold, s.hold);
    EXPECT_EQ(v.askPosition, s.ask);
    EXPECT_EQ(v.reloadSound, s.reload);
  }
}

}  // namespace

// Playback in steps at 60 % of the clock over a demuxer that keeps running dry, 2 s long: a
// refill begins at 2010 ms, 0.2 s ahead.
std::vector<Step> trickle(std::vector<Step> then) {
  std::vector<Step> steps = {
      {0, playedTo(10.0, 0, true), false, false},
      {250, playedTo(10.15, 250, false), false, false},
      {500, playedTo(10.3, 500, true), false, false},
      {750, playedTo(10.45, 750, false), false, false},
      {1000, playedTo(10.6, 1000, true), false, false},
      {1250, playedTo(10.75, 1250, false), false, false},
      {1500, playedTo(10.9, 1500, true), false, false},
      {1750, playedTo(11.05, 1750, false), false, false},
      // 1.2 s played in 2 s: libmpv's own position decides.
      {2000, playedTo(11.2, 2000, false), false, false, true},
      {2010, same, true, true, false, stood},
  };
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

TEST(PlaybackWait, DataThatCannotKeepUpRefillsToAMarginItsPaceCanHold) {
  const Case cases[] = {
      {"a stream run dry under a playing core: two fresh readings confirm the stand, then the spinner",
       playing(),
       {
           {0, ahead(0.3, true), false, false},
           {399, same, false, false},
           {400, same, false, false, true},
           {420, same, false, false, false, stood},
           {670, same, false, false, true},
           {690, same, true, false, false, stood},
           // Nothing more came: the spinner stays (the screen reopens at its limit).
           {9000, same, true, false},
           {9100, movedAt(9100), false, false},
       }},
      {"data in trickles, then the pace measured in the refill sets its margin, and the next refill starts before "
       "the picture stands",
       playing(),
       trickle({
           // 0.6 s of media a second: a margin of 8 s, more than 8 s of waiting fills.
           {3010, ahead(0.8), true, true},
           {8000, ahead(4.0), true, true},
           // The spinner goes once playback moves on.
           {10010, ahead(5.0), true, false},
           {10400, movedAt(10400), false, false},
           // Playing drains it: under a second ahead the refill starts at once.
           {20000, both(movedAt(20000), ahead(0.9)), true, true},
       })},
      {"a link as fast as the media: three seconds",
       playing(),
       trickle({
           {3010, ahead(1.3), true, true},
           {4010, ahead(2.4), true, true},
           {4700, ahead(3.1), true, false},
           // Its pace was the media's: a later low report waits for a stand again.
           {5000, both(movedAt(5000), ahead(0.9)), false, false},
       })},
      {"a demuxer that is full ends a refill",
       playing(),
       trickle({
           // A demuxer that reads nothing while it holds next to nothing is no full one.
           {2500, [](PlaybackReadings& r) { r.cache = CacheState{}; r.cache.aheadSeconds = 0.8; r.cache.idle = true; },
            true, true},
           // Full below the margin (5 s while the pace is not yet known).
           {2900, [](PlaybackReadings& r) { r.cache.aheadSeconds = 4.0; }, true, false},
           {3000, movedAt(3000), false, false},
       })},
      {"the end of the file reached in a refill",
       playing(),
       trickle({
           {3000, [](PlaybackReadings& r) { r.cache.atEnd = true; r.cache.aheadSeconds = 0.5; }, true, false},
           // Played out to the end.
           {3600, [](PlaybackReadings& r) { r.eof = true; }, false, false},
       })},
      {"nothing comes in a refill: it holds on past 8 s, unless data still comes",
       playing(),
       trickle({
           {10010, same, true, true},
           {12000, [](PlaybackReadings& r) { r.dataAt = 11000; }, true, false},
       })},
      {"a process without a core: the fresh reading finds libmpv moving, and the stand counts anew",
       playing(),
       {
           {0, ahead(0.5, true), false, false},
           {2000, same, false, false, true},
           {2010, same, false, false, false, moved},
           {2300, same, false, false},
           {2410, same, false, false, true},
       }},
      {"a second reading that comes late starts the count over",
       playing(),
       {
           {0, ahead(0.5, true), false, false},
           {400, same, false, false, true},
           {401, same, false, false, false, stood},
           {1000, same, false, false, true},
           {1001, same, false, false, false, stood},
           {1251, same, false, false, true},
           {1252, same, true, false, false, stood},
       }},
      {"a demuxer run low without a stream run dry: a stand of 1.5 s, readings 0.5 s apart",
       playing(),
       {
           {0, ahead(0.5), false, false},
           {1000, same, false, false},
           {1500, same, false, false, true},
           {1501, same, false, false, false, stood},
           {1800, same, false, false},
           {2001, same, false, false, true},
           {2002, same, true, false, false, stood},
       }},
      {"playback that keeps to the clock over a demuxer run low never waits",
       playing(),
       {
           {0, playedTo(10.0, 0, true), false, false},
           {250, playedTo(10.25, 250, true), false, false},
           {500, playedTo(10.5, 500, true), false, false},
           {750, playedTo(10.75, 750, true), false, false},
           {1000, playedTo(11.0, 1000, true), false, false},
           {1250, playedTo(11.25, 1250, true), false, false},
           {1500, playedTo(11.5, 1500, true), false, false},
           {1750, playedTo(11.75, 1750, true), false, false},
           {2000, playedTo(12.0, 2000, true), false, false},
           {2250, playedTo(12.25, 2250, true), false, false},
       }},
      {"a process without a core, or a timestamp reset, starts the measure over",
       playing(),
       {
           {0, playedTo(10.0, 0, true), false, false},
           {250, playedTo(10.15, 250, true), false, false},
           // No look for 1.5 s: libmpv's clock lags behind, not its data.
           {1750, playedTo(10.3, 1750, true), false, false},
           {2000, playedTo(10.45, 2000, true), false, false},
           {2250, playedTo(10.6, 2250, true), false, false},
           {2500, playedTo(10.75, 2500, true), false, false},
           // Back to the start of the loop.
           {2750, playedTo(0.1, 2750, true), false, false},
           {3000, playedTo(0.25, 3000, true), false, false},
           {3250, playedTo(0.4, 3250, true), false, false},
           {3500, playedTo(0.55, 3500, true), false, false},
           {3750, playedTo(0.7, 3750, true), false, false},
           {4000, playedTo(0.85, 4000, true), false, false},
           {4250, playedTo(1.0, 4250, true), false, false},
           {4500, playedTo(1.15, 4500, true), false, false},
           {4750, playedTo(1.3, 4750, true), false, false, true},
           // libmpv itself is further on: the UI thread's view was late.
           {4760, same, false, false, false, moved},
       }},
      {"a stand under an idle core (libmpv's restart at a reset) waits without a refill until playback moves",
       [] {
         PlaybackReadings r = playing();
         r.coreIdle = true;
         return r;
       }(),
       {
           {0, ahead(0.5), false, false},
           {1500, same, false, false, true},
           {1501, same, false, false, false, stood},
           {2001, same, false, false, true},
           {2002, same, true, false, false, stood},
           {2500, same, true, false},
           {2600, both(movedAt(2600), [](PlaybackReadings& r) { r.coreIdle = false; }), false, false},
       }},
      {"a live channel under a second ahead whose picture keeps coming never waits",
       playing(),
       {
           {0, ahead(0.5), false, false},
           {1400, [](PlaybackReadings& r) { r.pictureAt = 1400; }, false, false},
           {2800, [](PlaybackReadings& r) { r.pictureAt = 2800; }, false, false},
           {4200, [](PlaybackReadings& r) { r.pictureAt = 4200; }, false, false},
       }},
      {"a live channel run dry (at its edge, at a timestamp reset) plays on as data comes; it stands 1.5 s and is "
       "confirmed as any before the spinner, which goes as soon as playback moves",
       live(),
       {
           {0, ahead(0.3, true), false, false},
           {400, same, false, false},
           {1200, movedAt(1200), false, false},
           {1300, ahead(0.0, true), false, false},
           {2699, same, false, false},
           {2700, same, false, false, true},
           {2701, same, false, false, false, stood},
           {3201, same, false, false, true},
           {3202, same, true, false, false, stood},
           // Nothing comes: the spinner stays without a refill (the screen reopens at its limit).
           {12000, same, true, false},
           {12100, both(movedAt(12100), ahead(0.2, true)), false, false},
       }},
      {"a live channel's core idle over a stream run dry (a timestamp reset) waits only once the position stood",
       [] {
         PlaybackReadings r = live();
         r.coreIdle = true;
         return r;
       }(),
       {
           {0, [](PlaybackReadings& r) { r.cache = CacheState{}; r.cache.aheadBytes = 0; r.cache.aheadSeconds = 0;
                 r.cache.underrun = true; }, false, false, false, noReading, false, idleReport},
           {1000, same, false, false},
           {1500, same, false, false, true},
           {1501, same, false, false, false, stood},
           {2001, same, false, false, true},
           {2002, same, true, false, false, stood},
           {2600, both(movedAt(2600), [](PlaybackReadings& r) { r.coreIdle = false; }), false, false},
       }},
      {"a film in steps on a busy machine, each stand run dry 0.5 s (past the quick stand): the look at its pace "
       "spans the stands and refills",
       playing(),
       {
           {0, playedTo(10.0, 0, false), false, false},
           {250, playedTo(10.25, 250, false), false, false},
           {500, runDry, false, false},
           {750, runDry, false, false, true},
           {760, same, false, false, false, stood},
           {1000, playedTo(10.5, 1000, false), false, false},
           {1250, playedTo(10.75, 1250, false), false, false},
           {1500, runDry, false, false},
           {1750, runDry, false, false, true},
           {1760, same, false, false, false, stood},
           // 1 s played in 2 s: libmpv's own position decides.
           {2000, playedTo(11.0, 2000, false), false, false, true},
           {2010, same, true, true, false, stood},
       }},
      {"a live channel whose data comes in trickles never refills: it cannot get ahead of its edge",
       live(),
       {
           {0, playedTo(10.0, 0, true), false, false},
           {500, playedTo(10.3, 500, true), false, false},
           {1000, playedTo(10.6, 1000, true), false, false},
           {1500, playedTo(10.9, 1500, true), false, false},
           {2000, playedTo(11.2, 2000, true), false, false},
           {2500, playedTo(11.5, 2500, true), false, false},
           {3000, playedTo(11.8, 3000, true), false, false},
           {3500, playedTo(12.1, 3500, true), false, false},
       }},
      {"paused, ended or seeking: no stand, no refill",
       playing(),
       {
           {0, both(ahead(0.1, true), [](PlaybackReadings& r) { r.paused = true; r.coreIdle = true; }), false, false},
           {5000, same, false, false},
           {5001, [](PlaybackReadings& r) { r.paused = false; r.eof = true; }, false, false},
           {9000, same, false, false},
           {9001, [](PlaybackReadings& r) { r.eof = false; r.seeking = true; }, true, false},
           {15000, same, true, false},
       }},
      {"the person acts in a refill: it ends",
       playing(),
       trickle({
           {2500, [](PlaybackReadings& r) { r.paused = true; r.coreIdle = true; }, false, false, false, noReading, false,
            personActs},
           {4000, [](PlaybackReadings& r) { r.paused = false; r.coreIdle = false; r.positionMovedAt = 4000; }, false,
            false},
       })},
  };
  for (const Case& c : cases) run(c);
}

TEST(PlaybackWait, TheSoundOutputIsReloadedOnlyWhereARestartStandsOverDataStillToCome) {
  auto idleOverData = [] {
    PlaybackReadings r = playing();
    r.coreIdle = true;
    return r;
  };
  const Case cases[] = {
      {"a live restart that stands: a reload after 2 s, a second 2 s later, then no more",
       idleOverData(),
       {
           {0, same, false, false},
           {1999, same, false, false},
           {2000, same, false, false, false, noReading, true},
           {4000, same, false, false, false, noReading, true},
           {6000, same, false, false},
           {60000, same, false, false},
           // Playback moved: a new stand may reload again.
           {61000, movedAt(61000), false, false},
           {63000, same, false, false, false, noReading, true},
       }},
      {"the end of a film: the demuxer has all there is",
       idleOverData(),
       {
           {0, [](PlaybackReadings& r) { r.cache.atEnd = true; }, false, false},
           {3000, same, false, false},
           {21000, same, false, false},
       }},
      {"paused, a seek under way, libmpv's own wait for its cache",
       idleOverData(),
       {
           {0, [](PlaybackReadings& r) { r.paused = true; }, false, false},
           {3000, same, false, false},
           {3001, [](PlaybackReadings& r) { r.paused = false; r.seeking = true; }, true, false},
           {6000, same, true, false},
           {6001, [](PlaybackReadings& r) { r.seeking = false; r.pausedForCache = true; }, true, false},
           {9000, same, true, false},
       }},
      {"a demuxer run dry: the wait for data, no reload",
       idleOverData(),
       {
           {0, ahead(0.2, true), false, false},
           {3000, same, false, false, true},
       }},
  };
  for (const Case& c : cases) run(c);
}

TEST(PlaybackWait, TheMarginGrowsAsThePaceFallsWithinItsBounds) {
  struct Case {
    double pace;
    double margin;
  } cases[] = {{-1, 5}, {0, 15}, {0.2, 15}, {0.5, 10}, {0.6, 8}, {0.85, 3}, {1.0, 3}, {2.5, 3}};
  for (const Case& c : cases) EXPECT_NEAR(PlaybackWait::marginFor(c.pace), c.margin, 1e-9) << c.pace;
  // Data and pictures still coming: a standing live position plays on.
  EXPECT_TRUE(PlaybackWait::playsOn(10000, 8000, 9000));
  EXPECT_FALSE(PlaybackWait::playsOn(10000, 6000, 9000));
  EXPECT_FALSE(PlaybackWait::playsOn(10000, 0, 9000));
}
