/*
 * Drives PlaybackWait through scripted timelines and checks, step by step, whether it wants the
 * spinner, a held refill, a fresh position reading or a sound reload. A case is a starting
 * PlaybackReadings plus a list of steps. run() lets a step change the readings, passes on any
 * event or position answer due at that moment, then calls decide() and compares the verdict. Both
 * the readings and the PlaybackWait live through the whole case, so a step means something only
 * after the steps before it, and times must rise. Small builders return functions that change the
 * readings, and the liveRun generator turns formulas of time into looks 250 ms apart.
 */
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
  // Bytes and seconds agree at 200,000 bytes per second of media, the rate ahead() uses as well.
  // Keep the two in step, or the first report of a case would look like a change of bitrate.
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
  // Touches just these three cache fields, so an idle or atEnd flag set by an earlier step stays
  // set. Leaving out `dry` clears the underrun: after ahead(0.3, true), a plain ahead(0.8) says
  // that data is there again.
  return [=](PlaybackReadings& r) {
    r.cache.aheadSeconds = seconds;
    r.cache.aheadBytes = qint64(seconds * 200'000);
    r.cache.underrun = dry;
  };
}
std::function<void(PlaybackReadings&)> movedAt(qint64 at) {
  // The position value itself stays as it was; the step merely states that playback moved, which
  // ends a stand and lets the spinner go.
  return [=](PlaybackReadings& r) { r.positionMovedAt = at; };
}
// Played up to `seconds`, moved at `at`; `dry` as in the report.
std::function<void(PlaybackReadings&)> playedTo(double seconds, qint64 at, bool dry) {
  // The report is fixed at 0.2 s (40,000 bytes at 200,000 a second), so playback built from these
  // steps runs close to empty throughout and its pace against the clock is what varies.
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
  // Runs `a` first, so where both write the same field `b` wins. Both functions are captured by
  // value and outlive the call that built the step.
  return [=](PlaybackReadings& r) {
    a(r);
    b(r);
  };
}
// Nothing changes but the time, which run() sets. Since positionMovedAt keeps its old value, a row
// of these steps is how a case lets a stand grow longer.
const std::function<void(PlaybackReadings&)> same = [](PlaybackReadings&) {};
// Unlike ahead(), keeps the seconds and bytes of the step before, so the stream is dry while the
// report still shows its last 0.2 s. The next playedTo() with `dry` false clears it.
const std::function<void(PlaybackReadings&)> runDry = [](PlaybackReadings& r) { r.cache.underrun = true; };

// noReading means that no answer is given at all. `stood` answers with the position the readings
// already have, `moved` with one a second further on, as when the readings lag behind libmpv.
enum Fresh { noReading, stood, moved };
enum Act { none, personActs, newFile, idleReport };  // idleReport: a demuxer report beside the idle core

// Cases fill this by position, not by name: time, change, buffering, hold, then the optional ask,
// fresh, reload and act. A new field belongs at the end with a default, or the existing steps
// would silently shift their values into the wrong fields.
struct Step {
  qint64 at;
  // Applied to the readings left by the step before, not to a fresh copy, so it need name just
  // what differs.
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
  // A new object for each case, as its memory of stands, pace and refills must not leak from one
  // case into the next.
  PlaybackWait wait;
  PlaybackReadings r = c.start;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at << " ms");
    // The time goes in before the change and the events, and decide() comes last, so the verdict
    // sees the whole moment at once. A step that expects `ask` is followed by one that carries the
    // answer, as the reading arrives later.
    r.now = s.at;
    s.change(r);
    if (s.act == personActs) wait.personActed();
    if (s.act == newFile) wait.newFile();
    // Comes after the change so that it reports the coreIdle value of this very step.
    if (s.act == idleReport) wait.idleWait().batch(false, r.coreIdle, true);
    // Measured from r.position after this step's change: a step that both moves the position and
    // answers `stood` confirms the new position, not the old one.
    if (s.fresh != noReading) wait.freshPosition(true, s.fresh == stood ? r.position : r.position + 1, s.at);
    // Called once a step, since decide() remembers what it has seen; a second call would be
    // another look and could alter later verdicts. The checks below are EXPECTs, so a wrong step
    // is reported and the rest of the case still runs.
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
  // Leaves the readings at position 11.2, last moved at 2000, with 0.2 s ahead and no underrun.
  // The appended steps start from there: their times must lie after 2010, and the pace of the
  // refill is counted from those 0.2 s.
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

// For a film, a spinner needs a stand that two fresh readings confirm. Over a dry stream the first
// is asked for 400 ms after the last move and the second 250 ms after the first answer: 400, 420,
// 670, 690. Over a report that is merely low the figures are 1500 and 500 ms. A refill (`hold`)
// takes another way in: about 2 s of playback well behind the clock, then one reading that agrees.
TEST(PlaybackWait, DataThatCannotKeepUpRefillsToAMarginItsPaceCanHold) {
  // In the trickle refill, 0.2 s at 2010 becomes 0.8 s at 3010, a pace of 0.6 and so a margin of 8
  // s. At 10010 the report has just 5 s, yet the hold ends because 8 s have passed. On the fast
  // link the gain is 1.1 s in the first second, the margin falls to 3 s, and 3.1 s at 4700 ends
  // it. After a hold the spinner remains until the position moves.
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
         // Idle from the first step, so the stand is never one under a running core. It is asked
         // about at 1500 and again 500 ms after the answer, and the spinner comes without `hold`.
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
         // Core idle and stream dry at once, with an idle report fed in at the first step. That
         // must not shorten the wait: the spinner still needs 1.5 s of stand and two readings, as
         // at 2002.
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
      {"a live channel whose data comes in trickles plays on over a short look: its dry stands are no fault yet",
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

namespace {

// A live channel read every 250 ms from `from` to `to` (excluded): `at` sets the position, the
// report and when data last came at each moment; the position's move time follows. Nothing
// waits unless `buffering`.
std::vector<Step> liveRun(qint64 from, qint64 to, std::function<void(qint64, PlaybackReadings&)> at,
                          bool buffering = false) {
  // `to` is left out so that hand-written steps can follow on the same 250 ms grid: liveRun(0,
  // 7250, ...) ends with the look at 7000 and the next step sits at 7250. The generated steps also
  // expect no hold, no question and no reload, so a "never" case fails on any of these.
  std::vector<Step> steps;
  for (qint64 t = from; t < to; t += 250)
    steps.push_back({t,
                     [=](PlaybackReadings& r) {
                       // The move time is derived by comparing with the last look, so formulas
                       // must give exactly the same number while playback stands. A jump back at a
                       // timestamp reset counts as a move, too.
                       const double before = r.position;
                       at(t, r);
                       if (r.position != before) r.positionMovedAt = t;
                     },
                     buffering, false});
  return steps;
}
// `a` is taken by value and extended, so the operands are untouched and several runs can be
// chained. The times of `b` must come after those of `a`; nothing sorts them.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A provider that sends a 2 s segment every 3 s (two thirds of real time): playback plays each
// through, then stands 1 s run dry.
void behindAt(qint64 t, PlaybackReadings& r) {
  // At 7250 the cycle is 1250 ms old: two full segments and 1.25 s make position 5.25, the data
  // came at 6000 and 0.75 s is left. At 2500 the position is 2.0 with nothing left and the stream
  // dry. At 3000 a new segment is there but the position is still 2.0, so the first move shows at
  // 3250.
  const qint64 inCycle = t % 3000;
  const double playedOfSegment = double(std::min<qint64>(inCycle, 2000)) / 1000;
  r.position = 2.0 * double(t / 3000) + playedOfSegment;
  r.dataAt = t - inCycle;
  ahead(2.0 - playedOfSegment, inCycle >= 2000)(r);
}
std::function<void(PlaybackReadings&)> behindMoment(qint64 t) {
  // For a single step outside liveRun, which would otherwise do this comparison: without it the
  // position would change while the move time stayed old, and playback would look as if it stood.
  return [=](PlaybackReadings& r) {
    const double before = r.position;
    behindAt(t, r);
    if (r.position != before) r.positionMovedAt = t;
  };
}
std::function<void(PlaybackReadings&)> dataCameAt(qint64 at) {
  // The time may lie before the step's own: data that came at 7750 is first seen by the look at
  // 8250.
  return [=](PlaybackReadings& r) { r.dataAt = at; };
}
std::function<void(PlaybackReadings&)> playedOn(qint64 at, double position) {
  // Leaves the cache report alone, where playedTo() would set it to 0.2 s; pair it with ahead()
  // through both() when the step needs a new report.
  return [=](PlaybackReadings& r) {
    r.position = position;
    r.positionMovedAt = at;
  };
}
std::function<void(PlaybackReadings&)> readsNoMore(bool idle) {
  // Stays in force until another step sets it back, since ahead() does not write this field.
  return [=](PlaybackReadings& r) { r.cache.idle = idle; };
}

// Full rate at the edge: a segment every 2 s, played as it comes; the demo loop's timestamps start
// over every 12 s, where the position stands `resetStandMs` run dry and then starts again near 0;
// optionally an edge stand of 0.5 s at 17 s.
std::function<void(qint64, PlaybackReadings&)> fullRateAt(qint64 resetStandMs, bool edgeStand) {
  return [=](qint64 t, PlaybackReadings& r) {
    const qint64 inLoop = t % 12000;
    // The reset stand is tied to the loop and comes back every 12 s, the edge stand to the run's
    // own time, so it happens once. On the 250 ms grid a stand of 600 ms shows in two looks, at
    // 11500 and 11750 of the loop.
    const bool standing = inLoop >= 12000 - resetStandMs || (edgeStand && t >= 17000 && t < 17500);
    r.dataAt = t - t % 2000;
    // While standing, the position keeps its last value. Afterwards it follows the loop time
    // again, so the edge stand from 17000 is followed by a jump from 4.75 to 5.5 and no playing
    // time is lost.
    if (!standing) r.position = double(inLoop) / 1000;
    ahead(double(2000 - t % 2000) / 1000, standing)(r);
  };
}

// A busy machine at full rate: playback gains 0.6 s a second in steps, the data piles up ahead,
// and before each timestamp reset of the 12 s loop the report counts only the bytes up to it:
// 1.5 s run low, the last second of it standing.
void busyAt(qint64 t, PlaybackReadings& r) {
  const qint64 inLoop = t % 12000;
  r.dataAt = t - t % 500;
  if (inLoop >= 10500) {
    // Moves on at 10500 and 10750, then holds 6.45 from 11000 until the loop starts again at 0.
    // The report is low from 10500 but dry from 11000.
    if (inLoop < 11000) r.position = 0.6 * double(inLoop) / 1000;
    ahead(0.4, inLoop >= 11000)(r);
    return;
  }
  // Rounding down to 500 ms makes the position move at every second look, by 0.3 s.
  r.position = 0.6 * double(inLoop - inLoop % 500) / 1000;
  // Uses the run's time and not the loop's, so the pile keeps growing across resets: 7 s ahead at
  // 10000, 11 s at 20000. Slow playback with a growing store is the machine's fault, not the
  // link's.
  ahead(3.0 + 0.4 * double(t) / 1000)(r);
}

}  // namespace

// A live channel gets a longer look than a film, about 7 s instead of 2, and its refill starts
// without a fresh reading. The refill cases set that limit; the "never" cases come near it with
// playback that is slow for some other reason than slow data.
TEST(PlaybackWait, ALiveChannelRefillsOnlyWhereItsDataKeepsComingSlowerThanTime) {
  // In the first case the report grows from 0.75 s at 7250 to 6.3 s at 15250, a pace of about
  // 0.69, for which a margin near 6.1 s is due. A low report alone does not start the next refill:
  // at 24000 the demuxer is idle with 0.5 s counted, at 26000 it reads again with 0.9 s and the
  // refill begins.
  const Case cases[] = {
      {"two thirds of real time: once run low over a look of 7 s a refill to the margin its pace holds, then a "
       "stretch; the next run low refills at once, unless the demuxer reads no more",
       live(),
       liveRun(0, 7250, behindAt) +
           std::vector<Step>{
               // 5.25 s played in 7 s, 2 s of it stood run dry, twice; 0.75 s ahead now.
               {7250, behindMoment(7250), true, true},
               {8250, both(ahead(1.67), dataCameAt(7750)), true, true},
               {11250, both(ahead(3.67), dataCameAt(10750)), true, true},
               // The pace (about 0.7) asks for about 6 s.
               {15250, both(ahead(6.3), dataCameAt(13750)), true, false},
               {15550, playedOn(15550, 5.55), false, false},
               {22000, both(playedOn(22000, 12.0), ahead(2.0)), false, false},
               // Low by a report that counts only up to a timestamp reset, the demuxer full beyond it.
               {24000, both(both(playedOn(24000, 14.0), ahead(0.5)), readsNoMore(true)), false, false},
               // Past the reset the report counts what lay beyond.
               {25000, both(both(playedOn(25000, 0.5), ahead(1.5)), readsNoMore(false)), false, false},
               {26000, both(playedOn(26000, 1.5), ahead(0.9)), true, true},
           }},
      {"a refill over a report that counts only up to a timestamp reset: it ends once the demuxer reads no more",
       live(),
       liveRun(0, 7250, behindAt) +
           std::vector<Step>{
               {7250, behindMoment(7250), true, true},
               {9250, both(ahead(0.3), dataCameAt(8250)), true, true},
               {10250, readsNoMore(true), true, false},
               {10550, playedOn(10550, 5.55), false, false},
           }},
      {"the same without the demuxer's word: after 8 s, data having come in the refill",
       live(),
       liveRun(0, 7250, behindAt) +
           std::vector<Step>{
               {7250, behindMoment(7250), true, true},
               {9250, both(ahead(0.3), dataCameAt(8250)), true, true},
               {15249, same, true, true},
               {15250, same, true, false},
           }},
      {"two thirds of real time with a look 750 ms late every 4 s (a process without a core): the late looks count "
       "neither way, 7 s of timely ones decide, judged while playback goes on",
       live(),
       [] {
         std::vector<Step> steps;
         for (const Step& s : liveRun(0, 10250, behindAt))
           if (s.at % 4000 != 1000 && s.at % 4000 != 1250) steps.push_back(s);
         // 8500 has all it takes but playback stands: the next look where it plays on little.
         steps.push_back({10250, behindMoment(10250), true, true});
         return steps;
       }()},
      {"full rate with a stand of 1 s at each timestamp reset and one at the edge: never",
       live(), liveRun(0, 40000, fullRateAt(1000, true))},
      {"full rate with stands of 0.6 s at the resets: never", live(), liveRun(0, 40000, fullRateAt(600, false))},
      {"stands of 1.25 s every 4 s under an idle core over a report run low (a sound device that reports no delay "
       "at timestamp resets), run low between them: never",
       live(), liveRun(0, 40000, [](qint64 t, PlaybackReadings& r) {
         const qint64 inCycle = t % 4000;
         const bool standing = inCycle >= 2750;
         // 2.75 s played in 4 s is 69 % of the clock, as slow as the provider that does earn a
         // refill. What differs is the idle core during the stands and data that comes every 500
         // ms.
         r.position = 2.75 * double(t / 4000) + double(std::min<qint64>(inCycle, 2750)) / 1000;
         r.dataAt = t - t % 500;
         r.coreIdle = standing;
         ahead(standing ? 0.3 : 0.8, standing)(r);
       })},
      {"full rate on a sound device that reports no delay: at each timestamp reset a stand of 2.25 s, run dry by a "
       "report that counts only up to the reset and then over data ahead, besides two stands of 0.75 s: never",
       live(), liveRun(0, 40000, [](qint64 t, PlaybackReadings& r) {
         const qint64 in = t % 12000;
         const bool edge = (in >= 3000 && in < 3750) || (in >= 6000 && in < 6750);
         // The offsets keep the position continuous around the stands: 3000 on both sides of the
         // first, 5250 around the second, then 8250 until the loop ends. That is again about 69 %
         // of the clock.
         const qint64 played = in < 3000 ? in : in < 3750 ? 3000 : in < 6000 ? in - 750 : in < 6750 ? 5250
                             : in < 9750 ? in - 1500 : 8250;
         r.position = double(played) / 1000;
         r.dataAt = t - t % 500;
         // Must be tested first: the reset stand begins at 9750, and its last part from 11000 lies
         // over 3 s of data. With the order turned round it would be dry to the end.
         if (in >= 11000) ahead(3.0)(r);
         else if (edge || in >= 9750) ahead(0.2, true)(r);
         else ahead(double(2000 - t % 2000) / 1000)(r);
       })},
      {"full rate on a device without a clock of its own: each 1.25 s segment plays at once and playback waits for "
       "the next run dry; at each timestamp reset it stands 3 s over data ahead: never",
       live(), liveRun(0, 40000, [](qint64 t, PlaybackReadings& r) {
         const qint64 in = t % 15500;
         r.dataAt = t - t % 1250;
         if (in >= 12500) {
           // The same value the last segment reached (1.25 times 10), so the position does not
           // move in these 3 s and the stand counts from the jump at 11250.
           r.position = 12.5;
           ahead(1.9)(r);
           return;
         }
         // Whole-number division: the position jumps a full segment at the first look of each 1250
         // ms and then rests, 1.25 at 0 and 2.5 at 1250.
         r.position = 1.25 * double(in / 1250 + 1);
         ahead(in % 1250 == 0 ? 0.05 : 0.0, true)(r);
       })},
      {"a sound device without a clock: libmpv plays each 1.1 s that comes at once, then waits run dry, 0.73 s a "
       "second in all: its stands say nothing of the data, never",
       live(), [] {
         std::vector<Step> steps;
         // Built by hand because the burst needs looks 20 ms apart, which the 250 ms grid of
         // liveRun would miss. The steps therefore set the move time themselves.
         for (qint64 cycle = 0; cycle < 24000; cycle += 1500) {
           for (qint64 at : {cycle, cycle + 20, cycle + 40, cycle + 60})
             steps.push_back({at, [=](PlaybackReadings& r) {
                                // Four looks gain 0.275 s each: 0.275, 0.55, 0.825 and 1.1 in the
                                // first cycle, 1.375 at the start of the next.
                                r.position = 1.1 * double(cycle / 1500) + 0.275 * double(at - cycle) / 20 + 0.275;
                                r.positionMovedAt = at;
                                r.dataAt = cycle;
                                ahead(0.3, true)(r);
                              },
                              false, false});
           // The rest of the cycle: five looks, 250 to 1250 ms in, with the position untouched and
           // the stream dry.
           for (qint64 at = cycle + 250; at < cycle + 1500; at += 250)
             steps.push_back({at, [](PlaybackReadings& r) { ahead(0.0, true)(r); }, false, false});
         }
         return steps;
       }()},
      {"playback as at two thirds of real time with its data read at that pace because the demuxer is full: never",
       live(), liveRun(0, 30000, [](qint64 t, PlaybackReadings& r) {
         behindAt(t, r);
         // True at the looks on whole multiples of 5 s and false at the others. A look of 7 s thus
         // contains at least one moment at which the demuxer had no wish to read, so the pace says
         // nothing about the link.
         r.cache.idle = t % 5000 < 250;
       })},
      {"a busy machine: playback slower than time with its data piling up ahead, run low only at the resets: never",
       live(), liveRun(0, 40000, [](qint64 t, PlaybackReadings& r) { busyAt(t, r); })},
      {"a short stall (the position stood 1.25 s) at full rate: never",
       live(),
       liveRun(0, 30000, [](qint64 t, PlaybackReadings& r) {
         const bool standing = t >= 5000 && t < 6250;
         // Data stays at 4000 through the stall, even at 6000 where a segment would be due, so the
         // stand goes with late data; the rate before and after is full.
         r.dataAt = standing ? 4000 : t - t % 2000;
         // Taking off 1.25 s after the stall lets playback go on where it stood, at 5.0 for 6250,
         // rather than skip the lost time.
         if (!standing) r.position = double(t) / 1000 - (t >= 6250 ? 1.25 : 0);
         ahead(standing ? 0.0 : 1.0, standing)(r);
       })},
      {"data that stopped: the spinner after the stand, never a refill (the screen reopens)",
       live(),
       liveRun(0, 3250, [](qint64 t, PlaybackReadings& r) {
         r.position = double(t) / 1000;
         // Data and position both last move at 3000. That is why the first question comes at 4500,
         // 1.5 s later, and the spinner at 5002 after the second answer.
         r.dataAt = t;
         ahead(0.8)(r);
       }) + liveRun(3250, 4500, [](qint64, PlaybackReadings& r) { ahead(0.0, true)(r); }) +
           std::vector<Step>{
               {4500, same, false, false, true},
               {4501, same, false, false, false, stood},
               {5001, same, false, false, true},
               {5002, same, true, false, false, stood},
           } +
           liveRun(5250, 14000, [](qint64, PlaybackReadings&) {}, true)},
  };
  for (const Case& c : cases) run(c);
}

// A reload needs an idle core, a position that has stood 2 s and data at hand. Two are allowed per
// stand, at 2000 and 4000; a move gives the count back, so the move at 61000 is followed by a
// reload at 63000. End of file, pause, seek, libmpv's own cache wait and a dry stream each rule it
// out, the last with a question about the position instead.
TEST(PlaybackWait, TheSoundOutputIsReloadedOnlyWhereARestartStandsOverDataStillToCome) {
  auto idleOverData = [] {
    // playing() has 10 s ahead, so the idle core cannot be put down to missing data unless a case
    // says so.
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
  // Hides the file's own Case within this test. A pace is seconds of media gained per second of
  // waiting, and -1 stands for one not yet known.
  struct Case {
    double pace;
    // The known paces fit 20 times (1 - pace), kept between 3 and 15 s: 0.6 gives 8, 0.2 would
    // give 16 and is cut to 15, and 1.0 or faster is raised to 3. The unknown pace has its own
    // value of 5.
    double margin;
  } cases[] = {{-1, 5}, {0, 15}, {0.2, 15}, {0.5, 10}, {0.6, 8}, {0.85, 3}, {1.0, 3}, {2.5, 3}};
  // Compared with a tolerance because paces such as 0.85 have no exact binary form.
  for (const Case& c : cases) EXPECT_NEAR(PlaybackWait::marginFor(c.pace), c.margin, 1e-9) << c.pace;
  // Data and pictures still coming: a standing live position plays on.
  EXPECT_TRUE(PlaybackWait::playsOn(10000, 8000, 9000));
  // Data 4 s old is too old although the picture is just 1 s old, where 2 s passed above; a recent
  // picture alone is not enough.
  EXPECT_FALSE(PlaybackWait::playsOn(10000, 6000, 9000));
  EXPECT_FALSE(PlaybackWait::playsOn(10000, 0, 9000));
}
