/*
 * Pins the rules for resuming a video at a stored position, first as functions of their arguments
 * alone, then as the state a VodResumeSession carries from call to call. A session is given its
 * stored values, beginOpen picks the start, and progress ticks then confirm the landing, ask for
 * seeks, and return a save or finish verdict. Time enters as a plain millisecond argument, so
 * nothing waits on a real clock and limits can be tested to the millisecond. Many checks come in
 * pairs, one value on each side of a limit.
 */
#include <gtest/gtest.h>

#include "playback_fixture.h"
#include "utils/resume_policy.h"
#include "utils/vod_resume_session.h"

using namespace ombrix;
using namespace std::chrono;

namespace {

Micros hms(int h, int m, int s) { return hours(h) + minutes(m) + seconds(s); }

// The expected value is the finished flag followed by the position to resume at. A stored 46 s of
// 61 s leaves 15 s and counts as finished, so no position is returned; 45 s leaves 16 s and still
// resumes.
TEST(ResumePolicy, StoredPositionsTable) {
  struct Case {
    std::optional<Micros> position;
    std::optional<Micros> duration;
    StoredResume expected;
  } const cases[] = {
      {std::nullopt, seconds(600), {}},
      {milliseconds(10'900), std::nullopt, {}},  // 10 whole seconds
      {seconds(11), std::nullopt, {false, seconds(11)}},
      {seconds(20), std::nullopt, {false, seconds(20)}},
      {seconds(20), seconds(60), {false, seconds(20)}},  // 60 s is not above 60 s
      {seconds(46), seconds(61), {true, std::nullopt}},
      {seconds(45), seconds(61), {false, seconds(45)}},
  };
  for (const Case& c : cases) EXPECT_EQ(ResumePolicy::evaluateStored(c.position, c.duration), c.expected);
}

TEST(ResumePolicy, LandingToleranceAndConfirmWindows) {
  // A one-hour target accepts a position up to 30 s early: 59:30 has landed, 59:29 has not.
  EXPECT_TRUE(ResumePolicy::seekLanded(hms(0, 59, 30), hours(1)));
  EXPECT_FALSE(ResumePolicy::seekLanded(hms(0, 59, 29), hours(1)));
  // Short targets get a tighter margin. With the 30 s allowed above, a 40 s target would accept 10
  // s, close to a start that never moved; here 20 s is the lowest position that passes.
  EXPECT_TRUE(ResumePolicy::seekLanded(seconds(20), seconds(40)));
  EXPECT_FALSE(ResumePolicy::seekLanded(milliseconds(19'999), seconds(40)));

  // Windows of 3, 5, 7 and 9 s: three retries, then give up.
  EXPECT_EQ(ResumePolicy::confirmStep(0, 2999), ResumeConfirmStep::wait);
  // The arguments are the retries already made and the milliseconds spent in the current window.
  // The limit is inclusive, so exactly 3000 ms ends the first window.
  EXPECT_EQ(ResumePolicy::confirmStep(0, 3000), ResumeConfirmStep::retry);
  EXPECT_EQ(ResumePolicy::confirmStep(1, 4999), ResumeConfirmStep::wait);
  EXPECT_EQ(ResumePolicy::confirmStep(2, 7000), ResumeConfirmStep::retry);
  EXPECT_EQ(ResumePolicy::confirmStep(3, 8999), ResumeConfirmStep::wait);
  // The fourth window ends in giveUp because three retries have been used; the same expiry with
  // fewer retries asks for another seek.
  EXPECT_EQ(ResumePolicy::confirmStep(3, 9000), ResumeConfirmStep::giveUp);
}

TEST(ResumePolicy, OpensRearmsAndLimits) {
  // This is the one combination that yields a start. Each of the next four checks changes a single
  // input and must give nothing.
  EXPECT_EQ(ResumePolicy::startForOpen(false, false, true, true, seconds(90)), seconds(90));
  EXPECT_EQ(ResumePolicy::startForOpen(false, true, true, true, seconds(90)), std::nullopt);   // live
  EXPECT_EQ(ResumePolicy::startForOpen(true, false, true, true, seconds(90)), std::nullopt);   // settled
  EXPECT_EQ(ResumePolicy::startForOpen(false, false, false, true, seconds(90)), std::nullopt);  // not loaded
  // One millisecond below 11 s is still only 10 whole seconds, the same lower limit as for stored
  // positions.
  EXPECT_EQ(ResumePolicy::startForOpen(false, false, true, true, milliseconds(10'999)), std::nullopt);

  // An unsettled resume tries its target again; a landed one continues at the position.
  EXPECT_EQ(ResumePolicy::rearmTarget(false, false, seconds(5), seconds(300), false), seconds(300));
  EXPECT_EQ(ResumePolicy::rearmTarget(true, false, seconds(320), seconds(300), false), seconds(320));
  // Only the last argument differs between this check and the next: with false the 2 s position
  // loses to the 300 s target, with true the 2 s position is kept.
  EXPECT_EQ(ResumePolicy::rearmTarget(true, true, seconds(2), seconds(300), false), seconds(300));
  EXPECT_EQ(ResumePolicy::rearmTarget(true, true, seconds(2), seconds(300), true), seconds(2));
  EXPECT_EQ(ResumePolicy::rearmTarget(true, false, Micros(0), std::nullopt, false), std::nullopt);

  EXPECT_EQ(ResumePolicy::bufferStallLimit(false), seconds(12));
  EXPECT_EQ(ResumePolicy::bufferStallLimit(true), seconds(22));
  // Either a position above zero or a non-zero second argument is enough; only both at zero means
  // the start has not landed.
  EXPECT_TRUE(ResumePolicy::startFrameLanded(Micros(0), 1));
  EXPECT_TRUE(ResumePolicy::startFrameLanded(Micros(1), 0));
  EXPECT_FALSE(ResumePolicy::startFrameLanded(Micros(0), 0));
}

TEST(ResumePolicy, EndOfStreamAndUnfinishing) {
  // Three percent of 7200 s is 216 s, so the finish zone of a two-hour title begins at 1:56:24.
  // 1:57:00 lies inside it and 1:56:23 is one second short.
  EXPECT_TRUE(ResumePolicy::eofIsFinish(hours(2), hms(1, 57, 0), false));   // margin 216 s (3 %)
  EXPECT_FALSE(ResumePolicy::eofIsFinish(hours(2), hms(1, 56, 23), false));
  // Three percent of 30 minutes would be 54 s, but the margin does not shrink below 60 s here, so
  // 29:00 just qualifies.
  EXPECT_TRUE(ResumePolicy::eofIsFinish(minutes(30), hms(0, 29, 0), false));  // margin 60 s
  EXPECT_FALSE(ResumePolicy::eofIsFinish(seconds(50), seconds(50), true));     // never landed
  // Without a duration there is no end to measure from, so the position decides: 60 s played
  // counts as a finish, 59 s does not.
  EXPECT_TRUE(ResumePolicy::eofIsFinish(Micros(0), seconds(60), false));
  EXPECT_FALSE(ResumePolicy::eofIsFinish(Micros(0), seconds(59), false));

  EXPECT_TRUE(ResumePolicy::shouldUnfinish(false, hours(2), true, hms(1, 30, 0)));
  // At 30 s before the end the title stays finished; only a position well away from the end, like
  // 1:30:00 above, brings it back.
  EXPECT_FALSE(ResumePolicy::shouldUnfinish(false, hours(2), true, hms(1, 59, 30)));
  EXPECT_FALSE(ResumePolicy::shouldUnfinish(true, hours(2), true, hms(1, 30, 0)));
}

TEST(ResumePolicy, PersistVerdicts) {
  // The base input would be saved once it has a suitable position: the resume is confirmed and the
  // last save is 1000 s old. Each block copies it and changes only what it tests.
  PersistInputs base;
  base.duration = minutes(90);
  base.loaded = base.applied = base.confirmed = true;
  base.nowMs = 1'000'000;
  base.lastSaveMs = 0;

  PersistInputs in = base;
  in.position = milliseconds(4'900);
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::skip);
  in.position = seconds(5);
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::save);
  // 4999 ms since the last save is one short of the five-second interval. Setting force skips that
  // wait.
  in.lastSaveMs = in.nowMs - 4999;
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::skip);
  in.force = true;
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::save);

  in = base;
  // 80 of 90 minutes is far from the end, so gaveUp alone causes the skip. A seek by the user
  // makes the position worth saving again.
  in.position = minutes(80);
  in.gaveUp = true;  // a failed resume never overwrites the stored position
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::skip);
  in.userSeeked = true;
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::save);

  in = base;
  // Close to the end a position is not saved as a resume point. It gives skip until finishAllowed
  // is set, and then finish rather than save.
  in.position = minutes(90) - seconds(10);
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::skip);
  in.finishAllowed = true;
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::finish);
  // Permission to finish is not enough while the resume is unconfirmed.
  in.confirmed = false;
  EXPECT_EQ(ResumePolicy::persistVerdict(in), PersistVerdict::skip);
}

TEST(ResumePolicy, ClockTexts) {
  // The hour is written without padding and left out below one hour, while minutes and seconds
  // keep two digits.
  EXPECT_EQ(ResumePolicy::fmt(minutes(65) + seconds(9)), QStringLiteral("1:05:09"));
  EXPECT_EQ(ResumePolicy::fmt(minutes(7) + seconds(30)), QStringLiteral("07:30"));
  EXPECT_EQ(ResumePolicy::fmt(minutes(59) + seconds(59)), QStringLiteral("59:59"));
  // The conversion cuts off the remainder and does not round: 12,345,999 microseconds become
  // 12,345 ms, not 12,346.
  EXPECT_EQ(ResumePolicy::toStoredMs(Micros(12'345'999)), 12'345);
}

// The hold starts with the first near-end observation at 1000, so 3999 is 2999 ms in and 4000
// completes it. The false at 4100 discards that start, and the true at 5000 begins a new hold from
// zero.
TEST(NearEndHold, HoldsForThreeSecondsWithoutInterruption) {
  NearEndHold hold;
  EXPECT_FALSE(hold.observe(true, 1000));
  EXPECT_FALSE(hold.observe(true, 3999));
  EXPECT_TRUE(hold.observe(true, 4000));
  EXPECT_FALSE(hold.observe(false, 4100));
  EXPECT_FALSE(hold.observe(true, 5000));
  EXPECT_FALSE(hold.since() == std::nullopt);
  hold.clear();
  EXPECT_EQ(hold.since(), std::nullopt);
}

// ---- the session ------------------------------------------------------------------------

class VodResumeSessionTest : public ::testing::Test {
protected:
  // Wraps onProgress for a player that is ready, leaving time, position, frame and seek state to
  // the test. It reads the duration member on each call, so a test can shorten it before its first
  // tick.
  VodTickResult tick(qint64 nowMs, Micros position, bool frame = true, bool seekInFlight = false) {
    return session.onProgress(false, duration, frame, nowMs, true, position, true, seekInFlight);
  }
  VodResumeSession session;
  Micros duration = hours(2);
};

TEST_F(VodResumeSessionTest, StartsAtTheStoredPositionAndAnnouncesOnce) {
  const VodStored stored = session.loadStored(hours(1), hours(2));
  EXPECT_EQ(stored.position, hours(1));
  EXPECT_FALSE(stored.finished);
  EXPECT_EQ(session.beginOpen(true, 10'000), hours(1));
  // Handing out the start position does not prove the player used it, so the start stays pending
  // until a tick confirms the landing.
  EXPECT_TRUE(session.startPending());

  // The position already sits at the target, but nothing is confirmed before a frame.
  auto r = tick(10'500, hours(1), false);
  EXPECT_FALSE(r.resumedFrom);
  EXPECT_FALSE(session.confirmed());
  r = tick(11'000, hours(1));
  EXPECT_TRUE(r.firstPlaying);
  EXPECT_EQ(r.resumedFrom, hours(1));
  EXPECT_TRUE(session.confirmed());
  EXPECT_FALSE(session.startPending());
  // Both resumedFrom and firstPlaying are reported by a single tick, so a caller can show its
  // notice without remembering that it did.
  r = tick(12'000, hours(1) + seconds(1));
  EXPECT_FALSE(r.resumedFrom);
  EXPECT_FALSE(r.firstPlaying);
}

TEST_F(VodResumeSessionTest, RetriesThreeTimesThenGivesUpAndStopsSaving) {
  session.loadStored(seconds(600), hours(2));
  ASSERT_EQ(session.beginOpen(true, 0), seconds(600));
  // The start did not take: the position stays near zero.
  std::vector<qint64> seeks;
  // The position advances from 1 s and reaches only 31 s, never near the 600 s target. The loop
  // has to run past 27 s, because the last window opens at 18 s and lasts 9 s.
  for (qint64 t = 0; t <= 30'000; t += 500) {
    const auto r = tick(t, seconds(1) + milliseconds(t));
    if (r.seekTo) seeks.push_back(t);
  }
  // First window counts from 3 s after the start was chosen: 6 s, then 5 s and 7 s more.
  EXPECT_EQ(seeks, (std::vector<qint64>{6000, 11'000, 18'000}));
  EXPECT_TRUE(session.gaveUp());
  // Giving up also sets confirmed, so confirmed means the resume is settled, not that it landed;
  // gaveUp tells the two apart.
  EXPECT_TRUE(session.confirmed());
  EXPECT_EQ(session.retries(), 3);
  // Saving 40 s here would replace the stored 600 s, so the flush is refused until the user seeks.
  EXPECT_EQ(session.flush(duration, 40'000, seconds(40)), PersistVerdict::skip);
  session.onUserSeek(true);
  EXPECT_EQ(session.flush(duration, 41'000, seconds(900)), PersistVerdict::save);
}

TEST_F(VodResumeSessionTest, SeekAfterReadyWithoutStartPosition) {
  session.loadStored(seconds(600), std::nullopt);
  // With false no start position is handed out. The target is kept, and the first tick with a
  // ready player asks for a seek instead, even before a frame is shown.
  EXPECT_EQ(session.beginOpen(false, 0), std::nullopt);
  // Not ready yet: nothing happens.
  auto r = session.onProgress(false, duration, false, 100, true, Micros(0), false, false);
  EXPECT_FALSE(r.seekTo);
  r = tick(200, Micros(0), false);
  EXPECT_EQ(r.seekTo, seconds(600));
  // While the seek is in flight there are no retries.
  r = tick(10'000, Micros(0), true, true);
  EXPECT_FALSE(r.seekTo);
  r = tick(10'500, seconds(600));
  EXPECT_EQ(r.resumedFrom, seconds(600));
}

TEST_F(VodResumeSessionTest, RearmedTargetIsNeverAnnounced) {
  session.loadStored(seconds(600), hours(2));
  session.beginOpen(true, 0);
  tick(1000, seconds(600));
  ASSERT_TRUE(session.confirmed());
  tick(60'000, seconds(1200));
  session.rearm(seconds(1200));
  EXPECT_TRUE(session.reopening());
  EXPECT_EQ(tick(60'100, seconds(1200)).verdict, PersistVerdict::skip);  // ignored while reopening
  // Between rearm and the next beginOpen, flush refuses as well, so both ways of saving are closed
  // while the player is reopened.
  EXPECT_EQ(session.flush(duration, 60'100, seconds(1200)), PersistVerdict::skip);
  EXPECT_EQ(session.beginOpen(true, 61'000), seconds(1200));
  const auto r = tick(62'000, seconds(1200));
  EXPECT_TRUE(session.confirmed());
  // The landing at 1200 s is confirmed but not announced, unlike the landing on the stored
  // position.
  EXPECT_FALSE(r.resumedFrom);
}

TEST_F(VodResumeSessionTest, SavesAtMostEveryFiveSeconds) {
  session.loadStored(std::nullopt, std::nullopt);
  session.beginOpen(true, 100'000);
  EXPECT_EQ(tick(100'000, seconds(10)).verdict, PersistVerdict::save);
  // A skipped save leaves the interval untouched: it still counts from 100,000, which is why
  // 105,000 saves.
  EXPECT_EQ(tick(104'999, seconds(15)).verdict, PersistVerdict::skip);
  EXPECT_EQ(tick(105'000, seconds(15)).verdict, PersistVerdict::save);
  EXPECT_EQ(session.lastSaveMs(), 105'000);
}

TEST_F(VodResumeSessionTest, FinishesNearTheEnd) {
  duration = minutes(90);
  session.loadStored(std::nullopt, std::nullopt);
  session.beginOpen(true, 0);
  tick(1000, seconds(30));
  const Micros nearEnd = minutes(90) - seconds(10);
  // The near-end hold starts at this tick, so the finish comes 3000 ms later, at 103,000, and is
  // returned only once.
  EXPECT_EQ(tick(100'000, nearEnd).verdict, PersistVerdict::skip);
  EXPECT_EQ(tick(102'999, nearEnd + seconds(3)).verdict, PersistVerdict::skip);
  EXPECT_EQ(tick(103'000, nearEnd + seconds(3)).verdict, PersistVerdict::finish);
  EXPECT_TRUE(session.finished());
  EXPECT_EQ(tick(104'000, nearEnd + seconds(4)).verdict, PersistVerdict::skip);
  // Seeking far back brings the title back.
  const auto r = tick(110'000, minutes(30));
  EXPECT_TRUE(r.unfinished);
  EXPECT_FALSE(session.finished());
}

// Both sessions open at 0 and differ only in the flush time. At 15,000 ms closing near the end
// finishes the title; one millisecond earlier it neither finishes nor saves.
TEST_F(VodResumeSessionTest, CloseNearTheEndFinishesOnlyAfterFifteenSeconds) {
  duration = minutes(90);
  const Micros nearEnd = minutes(90) - seconds(10);
  {
    VodResumeSession s;
    s.loadStored(std::nullopt, std::nullopt);
    s.beginOpen(true, 0);
    s.onProgress(false, duration, true, 1000, true, seconds(30), true, false);
    EXPECT_EQ(s.flush(duration, 15'000, nearEnd), PersistVerdict::finish);
  }
  {
    VodResumeSession s;
    s.loadStored(std::nullopt, std::nullopt);
    s.beginOpen(true, 0);
    s.onProgress(false, duration, true, 1000, true, seconds(30), true, false);
    EXPECT_EQ(s.flush(duration, 14'999, nearEnd), PersistVerdict::skip);
    EXPECT_FALSE(s.finished());
  }
}

TEST_F(VodResumeSessionTest, EndOfStreamAndReplay) {
  session.loadStored(std::nullopt, std::nullopt);
  session.beginOpen(true, 0);
  tick(1000, seconds(5));
  EXPECT_TRUE(session.onCompleted(hours(2), hms(1, 57, 0)));
  EXPECT_TRUE(session.finished());
  EXPECT_FALSE(session.onCompleted(hours(2), hours(2)));  // once
  // Replaying drops the resume target but keeps the finished mark, so a replay that is soon
  // abandoned does not bring the title back.
  EXPECT_TRUE(session.replayFromStart());
  EXPECT_EQ(session.target(), std::nullopt);
  EXPECT_TRUE(session.finished());  // until played back far from the end

  VodResumeSession clip;
  clip.loadStored(seconds(20), seconds(50));
  clip.beginOpen(true, 0);
  EXPECT_FALSE(clip.onCompleted(seconds(50), seconds(50)));  // its resume never landed
}

TEST_F(VodResumeSessionTest, SkipAndLoadFailure) {
  session.loadStored(seconds(600), std::nullopt);
  // Skipping drops the loaded target, so the open gets no start position and later ticks do not
  // seek.
  session.skipResume();
  EXPECT_EQ(session.beginOpen(true, 0), std::nullopt);
  EXPECT_FALSE(tick(1000, seconds(1)).seekTo);

  VodResumeSession failed;
  // A failed load acts like having nothing stored: playback starts at the beginning, no seek is
  // asked for, and the session still becomes confirmed.
  EXPECT_TRUE(failed.markLoadFailed());
  EXPECT_EQ(failed.beginOpen(true, 0), std::nullopt);
  EXPECT_FALSE(failed.onProgress(false, duration, true, 1000, true, seconds(1), true, false).seekTo);
  EXPECT_TRUE(failed.confirmed());

  VodResumeSession finished;
  EXPECT_TRUE(finished.loadStored(seconds(46), seconds(61)).finished);
  EXPECT_EQ(finished.target(), std::nullopt);
}

}  // namespace
