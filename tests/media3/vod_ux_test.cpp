/*
 * Checks how the video player reacts to remote keys and how seek scrubbing picks its target. The
 * policy checks call plain functions and compare whole results against tables. The scrub model
 * keeps state between calls: a press or an absolute position starts a scrub, key repeats turn
 * elapsed time into movement, and a commit returns the target or nothing and ends the scrub.
 * Clock, duration and playing position are all arguments, so the timing cases run without waiting.
 */
#include <gtest/gtest.h>

#include "media3/seek_scrub_policy.h"
#include "media3/vod_ux_policy.h"

using namespace ombrix;

// Focus ids encode the layout: 0 to 5 are the transport row with play/pause at 2, 6 is the seek
// bar, ids from 100 are the top row, and -1 means nothing is focused. An outcome lists whether the
// key was used, the action, its amount (a direction for scrub, signed seconds for seek), the
// resulting focus, and a flag that is false here only for the unused key.
TEST(VodUxPolicyTest, KeyTable) {
  struct Case {
    const char* name;
    bool visible;
    int focus;
    VodKey key;
    bool offerStandard;
    bool bar;
    VodKeyOutcome expected;
  };
  // Focus can still be 6 when there is no bar. Navigation and ok then treat it as play/pause: left
  // goes from 2 to 1, and ok toggles and puts the focus on 2. The fast forward key leaves the
  // stale 6 alone. With hidden controls a key is spent on showing them, so even the pause key does
  // not pause.
  const QList<Case> cases{
      {"other is not used", true, 2, VodKey::other, false, true, {false, VodAction::none, 0, 2, false}},
      {"hidden controls only show", false, 3, VodKey::ok, false, true, {true, VodAction::showControls, 0, 3, true}},
      {"hidden media key only shows", false, 3, VodKey::mediaPause, false, true,
       {true, VodAction::showControls, 0, 3, true}},
      {"left on the bar scrubs", true, 6, VodKey::left, false, true, {true, VodAction::scrub, -1, 6, true}},
      {"right on the bar scrubs", true, 6, VodKey::right, false, true, {true, VodAction::scrub, 1, 6, true}},
      {"left on a missing bar acts on play/pause", true, 6, VodKey::left, false, false,
       {true, VodAction::none, 0, 1, true}},
      {"left from nothing lands on play/pause", true, -1, VodKey::left, false, true, {true, VodAction::none, 0, 2, true}},
      {"transport row clamps at the start", true, 0, VodKey::left, false, true, {true, VodAction::none, 0, 0, true}},
      {"transport row clamps at the end", true, 5, VodKey::right, false, true, {true, VodAction::none, 0, 5, true}},
      {"mute to standard when offered", true, 102, VodKey::right, true, true, {true, VodAction::none, 0, 104, true}},
      {"mute stays without standard", true, 102, VodKey::right, false, true, {true, VodAction::none, 0, 102, true}},
      {"back is the left end", true, 100, VodKey::left, true, true, {true, VodAction::none, 0, 100, true}},
      {"up from the row to the bar", true, 3, VodKey::up, false, true, {true, VodAction::none, 0, 6, true}},
      {"up from the row without a bar", true, 3, VodKey::up, false, false, {true, VodAction::none, 0, 100, true}},
      {"up from the bar to back", true, 6, VodKey::up, false, true, {true, VodAction::none, 0, 100, true}},
      {"up from nothing to back", true, -1, VodKey::up, false, true, {true, VodAction::none, 0, 100, true}},
      {"down from the top to the bar", true, 101, VodKey::down, false, true, {true, VodAction::none, 0, 6, true}},
      {"down from the top without a bar", true, 101, VodKey::down, false, false, {true, VodAction::none, 0, 2, true}},
      {"down from the row to play/pause", true, 4, VodKey::down, false, true, {true, VodAction::none, 0, 2, true}},
      {"ok on forward 30", true, 4, VodKey::ok, false, true, {true, VodAction::seek, 30, 4, true}},
      {"ok on the bar commits", true, 6, VodKey::ok, false, true, {true, VodAction::commitScrub, 0, 6, true}},
      {"ok on a missing bar toggles", true, 6, VodKey::ok, false, false, {true, VodAction::togglePlayPause, 0, 2, true}},
      {"ok on standard not offered", true, 104, VodKey::ok, false, true, {true, VodAction::none, 0, 104, true}},
      {"rewind key keeps the focus", true, 101, VodKey::mediaRewind, false, true, {true, VodAction::seek, -10, 101, true}},
      {"fast forward keeps a missing bar's focus", true, 6, VodKey::mediaFastForward, false, false,
       {true, VodAction::seek, 10, 6, true}},
      {"play key", true, 1, VodKey::mediaPlay, false, true, {true, VodAction::play, 0, 1, true}},
      {"play/pause key", true, 1, VodKey::mediaPlayPause, false, true, {true, VodAction::togglePlayPause, 0, 1, true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VodUxPolicy::onKey(c.visible, c.focus, c.key, c.offerStandard, c.bar), c.expected) << c.name;
}

TEST(VodUxPolicyTest, ActivateTopOrderAndSpinner) {
  // Each id is also the expected focus afterwards, -1 included, so activating never moves it. 103
  // has no action but still counts as used.
  const QList<std::pair<int, std::pair<VodAction, int>>> table{
      {-1, {VodAction::togglePlayPause, 0}}, {0, {VodAction::seek, -30}},    {1, {VodAction::seek, -10}},
      {2, {VodAction::togglePlayPause, 0}},  {3, {VodAction::seek, 10}},     {4, {VodAction::seek, 30}},
      {5, {VodAction::openTracks, 0}},       {6, {VodAction::commitScrub, 0}}, {100, {VodAction::exitPlayer, 0}},
      {101, {VodAction::cycleFit, 0}},       {102, {VodAction::toggleMute, 0}}, {103, {VodAction::none, 0}},
      {104, {VodAction::useStandardPlayer, 0}}};
  for (const auto& [id, expected] : table) {
    const VodKeyOutcome o = VodUxPolicy::activate(id, true);
    EXPECT_EQ(o, (VodKeyOutcome{true, expected.first, expected.second, id, true})) << id;
  }
  // The order skips 103, so moving right from mute at 102 has to follow this list to reach 104;
  // adding one to the id would land on nothing.
  EXPECT_EQ(VodUxPolicy::topOrder(false), (QList<int>{100, 101, 102}));
  EXPECT_EQ(VodUxPolicy::topOrder(true), (QList<int>{100, 101, 102, 104}));
  // While the last argument is false the spinner shows at once, even at 0 ms. Once it is true, the
  // first argument must hold as well and the wait must reach 700 ms, so 699 stays hidden.
  EXPECT_TRUE(VodUxPolicy::spinnerVisible(false, 0, false));
  EXPECT_FALSE(VodUxPolicy::spinnerVisible(true, 699, true));
  EXPECT_TRUE(VodUxPolicy::spinnerVisible(true, 700, true));
  EXPECT_FALSE(VodUxPolicy::spinnerVisible(false, 5000, true));
}

TEST(SeekScrubPolicyTest, QuantumTable) {
  const qint64 min = 60000;
  struct Case {
    qint64 duration;
    qint64 held;
    qint64 quantum;
  };
  // The step grows when the hold reaches 1000, 2500 and 4500 ms, each limit belonging to the
  // faster stage; a negative hold counts as the first stage. In the last stage long videos use one
  // percent of the duration, kept between 60 and 180 s: 90 minutes would give 54 s and is raised
  // to 60, 120 minutes gives 72 s, and 30 hours is cut to 180 s. The 5 minute video stays on
  // smaller steps throughout.
  const QList<Case> cases{
      {5 * min, -5, 2000},       {5 * min, 999, 2000},      {5 * min, 1000, 5000},     {5 * min, 2500, 10000},
      {5 * min, 4500, 30000},    {10 * min, 0, 5000},       {90 * min, 1000, 10000},   {90 * min, 2499, 10000},
      {90 * min, 2500, 30000},   {90 * min, 4500, 60000},   {120 * min, 4500, 72000},  {180 * min, 5000, 108000},
      {30 * 60 * min, 5000, 180000}, {120 * min, 4499, 30000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SeekScrubPolicy::quantumMs(c.duration, c.held), c.quantum) << c.duration << " / " << c.held;
}

TEST(SeekScrubModelTest, PressesMoveByAFixedStepWithinTheVideo) {
  struct Case {
    qint64 duration;
    qint64 position;
    int direction;
    qint64 target;
  };
  // A single press has its own step, separate from the hold table: the 3 minute video moves 5 s
  // here, although a 5 minute one starts holding at 2 s. Targets stay within 0 and the duration,
  // so 119000 + 2000 ends at 120000.
  const QList<Case> cases{{90 * 60000, 60000, 1, 65000},
                          {2 * 60000, 60000, 1, 62000},
                          {3 * 60000, 60000, -1, 55000},
                          {90 * 60000, 0, -1, 0},
                          {2 * 60000, 119000, 1, 120000}};
  for (const Case& c : cases) {
    SeekScrubModel m;
    m.step(c.direction, c.duration, 1000, c.position, false);
    EXPECT_EQ(m.targetMs, c.target);
    EXPECT_EQ(m.originMs, c.position);
  }
  // Without a direction or a known duration a step must not start a scrub.
  SeekScrubModel none;
  none.step(0, 60000, 0, 0, false);
  none.step(1, 0, 0, 0, false);
  EXPECT_FALSE(none.active());
}

TEST(SeekScrubModelTest, HoldingMovesOneQuantumPer125MsAndAcceleratesAfterASecond) {
  SeekScrubModel m;
  const qint64 duration = 90 * 60000;
  m.step(1, duration, 0, 600000, false);  // press: +5 s
  EXPECT_EQ(m.targetMs, 605000);
  m.step(1, duration, 500, 600000, true);  // first repeat: the gap counts at most 150 ms
  EXPECT_EQ(m.targetMs, 610000);
  // Of the 500 ms gap 150 count: 125 pay for one quantum and the remaining 25 are carried to the
  // next repeat.
  EXPECT_EQ(m.carryMs, 25);
  qint64 now = 500;
  int quanta = 0;
  for (int i = 0; i < 19; ++i) {  // repeats every 50 ms up to 1450 ms
    now += 50;
    const qint64 before = *m.targetMs;
    m.step(1, duration, now, 600000, true);
    // A 50 ms repeat is shorter than a quantum, so many repeats only add to the carry and leave
    // the target where it was.
    if (*m.targetMs != before) ++quanta;
  }
  EXPECT_EQ(quanta, 7);  // (25 + 19 × 50) / 125
  // Held for 950 ms so far: 5 s quanta; from 1 s on the quantum is 10 s.
  const qint64 before = *m.targetMs;
  // The loop leaves 100 ms in the carry. Another 100 makes 200, enough for one quantum only, and
  // counted from the first repeat at 500 the hold is now 1050 ms, so that quantum is 10 s.
  m.step(1, duration, now + 100, 600000, true);
  EXPECT_EQ(*m.targetMs - before, 10000);
}

TEST(SeekScrubModelTest, AGapOrADirectionChangeRestartsTheHoldWithoutMoving) {
  SeekScrubModel m;
  const qint64 duration = 90 * 60000;
  m.step(1, duration, 0, 600000, false);
  m.step(1, duration, 150, 600000, true);
  const qint64 held = *m.targetMs;
  // The 500 ms gap in the previous test still counted as holding, while 700 ms starts a new hold
  // at the current time.
  m.step(1, duration, 850, 600000, true);  // 700 ms gap
  EXPECT_EQ(m.targetMs, held);
  EXPECT_EQ(m.holdStartMs, 850);
  m.step(-1, duration, 900, 600000, true);  // direction change
  EXPECT_EQ(m.targetMs, held);
  EXPECT_EQ(m.direction, -1);
  // Time running backwards is handled like a long gap, so a negative interval never reaches the
  // carry.
  m.step(-1, duration, 850, 600000, true);  // the clock stepped back
  EXPECT_EQ(m.targetMs, held);
  EXPECT_EQ(m.holdStartMs, 850);
  // Release reports true only if a hold was running. It ends the hold but keeps the target, which
  // still waits for a commit.
  EXPECT_TRUE(m.release());
  EXPECT_FALSE(m.release());
  EXPECT_EQ(m.targetMs, held);
}

TEST(SeekScrubModelTest, CommitNeedsASecondAwayFromTheOrigin) {
  struct Case {
    qint64 target;
    std::optional<qint64> committed;
  };
  // The origin is 60000, so 999 ms either way yields nothing and exactly 1000 ms is committed. The
  // model is inactive afterwards in both cases.
  const QList<Case> cases{{60999, std::nullopt}, {61000, 61000}, {59001, std::nullopt}, {59000, 59000}};
  for (const Case& c : cases) {
    SeekScrubModel m;
    m.setAbsolute(c.target, 600000, 60000);
    EXPECT_EQ(m.commit(), c.committed) << c.target;
    EXPECT_FALSE(m.active());
  }
  SeekScrubModel dragged;
  dragged.step(1, 600000, 0, 60000, false);
  dragged.setAbsolute(900000, 600000, 1234);  // the origin stays; the target is clamped
  EXPECT_EQ(dragged.originMs, 60000);
  EXPECT_EQ(dragged.targetMs, 600000);
  // Committing without a scrub yields no value, so a caller needs no check of its own first.
  EXPECT_FALSE(SeekScrubModel().commit());
}
