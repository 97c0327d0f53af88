// The engine: attaching and taking on a group, the first start and the pacing rules, the
// worker's passes, failures, the pause and unpairing, and the application lifecycle.
#include "cloudsync_test_support.h"

namespace ombrix::cloudsync_test {
namespace {

using K = CloudSyncErrorKind;
using Phase = CloudSyncPhase;
using S = platform::AppLifecycleState;

const QString kPull = QStringLiteral("sync-state-pull");
const QString kPush = QStringLiteral("sync-state-push");

// Incremental pulls carry a "since" field, so its absence marks a full one. The tests check the
// pull count first, as a full pull is recognised only by what is missing.
bool isFullPull(const FakeCall& c) { return !c.body.contains("since"); }

class ServiceTest : public SyncServiceFixture {
protected:
  int pulls() const { return backend->count(kPull); }
  // Searches from the newest call backwards. The result refers into the backend's call list, so
  // read it before more calls are recorded; with no pull so far it is an empty call.
  const FakeCall& lastPull() const {
    static FakeCall none;
    for (auto it = backend->calls.rbegin(); it != backend->calls.rend(); ++it)
      if (it->function == kPull) return *it;
    return none;
  }
  // Runs a trigger and the pass it starts, if any.
  void trigger(SyncReason reason, bool full = false) { settleVoid(clock, service->syncIfStale(reason, full)); }
  // Moving the clock makes timers due, and idle() then lets the work they started finish before
  // the next assertion.
  void advance(qint64 ms) {
    clock.advance(ms);
    idle();
  }
};

// ---- attach and group -----------------------------------------------------------------------

TEST_F(ServiceTest, AGroupFromTheDeviceCallWaitsForTheStoreAndNeverReplacesOne) {
  // Both ids arrive before attach(), when no store can be read, so they can only wait. The later
  // one replaces the earlier: "second" is what gets stored.
  service->adoptGroupFromAuth(QStringLiteral(" first "));
  service->adoptGroupFromAuth(QStringLiteral("second"));
  EXPECT_FALSE(service->isPaired());
  attach();
  EXPECT_TRUE(service->isPaired());
  EXPECT_EQ(prefs->getString("cloudsync_group_id"), "second");
  EXPECT_EQ(prefs->getBool("cloudsync_adopted_pending"), true);
  EXPECT_EQ(phase(), Phase::idle);
  ASSERT_TRUE(sink) << "local changes flow once active";

  service->adoptGroupFromAuth(QStringLiteral("third"));
  EXPECT_EQ(prefs->getString("cloudsync_group_id"), "second");

  // A stored group wins over one that waited.
  prefs->setString("cloudsync_group_id", "stored");
  // A new service over the same preferences acts as a restart: it has no group in memory and must
  // choose between the stored and the waiting one.
  makeService();
  service->adoptGroupFromAuth(QStringLiteral("pending"));
  attach();
  EXPECT_EQ(prefs->getString("cloudsync_group_id"), "stored");
}

TEST_F(ServiceTest, ARejectedGroupIsNotTakenOnAgain) {
  // The refusal is read from the store, so it must hold for a service that never saw the group
  // being rejected.
  prefs->setString("cloudsync_rejected_gid", "bad");
  attach();
  service->adoptGroupFromAuth(QStringLiteral("bad"));
  EXPECT_FALSE(service->isPaired());
  EXPECT_EQ(phase(), Phase::unpaired);
}

TEST_F(ServiceTest, ASecondAttachHandsTheSinkAgainAndStatusNotifiesOnChangesOnly) {
  int notified = 0;
  QObject::connect(service.get(), &CloudSyncService::statusChanged, [&] { ++notified; });
  prefs->setString("cloudsync_group_id", "g");
  attach();
  const int afterAttach = notified;
  // Dropping the sink first proves that the second attach() hands over a new one, rather than the
  // old one still being there.
  sink.reset();
  attach();
  EXPECT_TRUE(sink);
  EXPECT_EQ(notified, afterAttach) << "nothing changed, nothing published";
  EXPECT_EQ(notes->flags["cloudsync_paired"], true);
}

TEST_F(ServiceTest, AStoreThatCouldNotLoadIsTriedAgainOnResume) {
  prefs->setString("cloudsync_group_id", "g");
  bool available = false;
  CloudSyncDeps deps;
  deps.transport = backend;
  deps.gate = &gate;
  auto p = prefs;
  // The explicit return type matters: without it the lambda would return a copy instead of a
  // reference to the shared preferences. It throws until the flag flips, which stands for a store
  // that fails and later recovers.
  deps.preferences = [p, &available]() -> platform::Preferences& {
    if (!available) throw std::runtime_error("store unavailable");
    return *p;
  };
  deps.random = [] { return 0.5; };
  service = std::make_unique<CloudSyncService>(std::move(deps));
  attach();
  EXPECT_FALSE(service->isPaired());
  // A request made without a store still completes, with cancelled, so a caller waiting on it does
  // not hang.
  EXPECT_EQ(settleVoid(clock, service->ackPrivacy())->error, K::cancelled);
  available = true;
  // No second attach() is needed: the resume alone loads the store and finds group "g".
  service->didChangeAppLifecycleState(S::Resumed);
  EXPECT_TRUE(service->isPaired());
  EXPECT_EQ(phase(), Phase::idle);
}

// ---- first start and pacing -----------------------------------------------------------------

TEST_F(ServiceTest, TheFirstPullWaitsForStartUpThenAtMostFourSecondsPlusJitter) {
  prefs->setString("cloudsync_group_id", "g");
  attach();
  clock.advance(2000);
  service->onStartupSettled();  // 2 s after attach: 4 s + 3 s jitter, not 10 s
  // The pull is due 7 s after settling (4 s + 3 s). 6.9 s is just short of that and the next 200
  // ms cross it.
  advance(6900);
  EXPECT_EQ(pulls(), 0);
  advance(200);
  ASSERT_EQ(pulls(), 1);
  EXPECT_TRUE(isFullPull(lastPull()));

  // The backend outlives the service, so the pull count carries on from 1. Without the settled
  // signal the pull is due 12 s + 3 s = 15 s after attach, between the checks at 14.9 s and 15.1
  // s.
  makeService();
  attach();
  advance(14900);
  EXPECT_EQ(pulls(), 1) << "without start-up settling: 12 s plus jitter";
  advance(200);
  EXPECT_EQ(pulls(), 2);

  makeService();
  attach();
  clock.advance(15000);
  service->onStartupSettled();  // late: only the jitter is left
  advance(3100);
  EXPECT_EQ(pulls(), 3);
}

TEST_F(ServiceTest, ScreenTriggersKeepTheTwentySecondGapBetweenPulls) {
  random = 0.99;  // the paced tick comes late (about 359 s)
  pairAndStart();
  ASSERT_EQ(pulls(), 1);
  advance(10'000);
  trigger(SyncReason::library);
  EXPECT_EQ(pulls(), 1) << "fresh enough";
  advance(6'000);
  trigger(SyncReason::library);
  EXPECT_EQ(pulls(), 1) << "16 s: past the library's 15 s, but within 20 s of the last pull's start";
  advance(5'000);
  trigger(SyncReason::library);
  ASSERT_EQ(pulls(), 2);
  EXPECT_FALSE(isFullPull(lastPull()));

  // The last pull is now 25 s old, which lies between the two limits: too fresh for home at 30 s,
  // stale enough for resume at 20 s.
  advance(25'000);
  trigger(SyncReason::home);
  EXPECT_EQ(pulls(), 2) << "home wants 30 s";
  trigger(SyncReason::resume);
  EXPECT_EQ(pulls(), 3) << "resume wants 20 s";

  // The steps so far add up to 10 + 6 + 5 + 25 = 46 s, hence the subtraction. The pulls since the
  // first were incremental and do not renew the age of the last full one, so this trigger pulls in
  // full, still ahead of the paced tick at about 359 s.
  advance(305'000 - 46'000);  // the last full pull is 305 s old
  trigger(SyncReason::continueWatching);
  ASSERT_EQ(pulls(), 4);
  EXPECT_TRUE(isFullPull(lastPull()));
}

TEST_F(ServiceTest, PacedTicksPullIncrementallyAndEveryThirdInFull) {
  pairAndStart();  // the full first pull was 3 s ago; paced ticks every 300 s after it
  CloudSyncServiceProbe probe(*service);
  const qint64 firstPull = clock.nowMs() - 3'000;
  const auto tickAt = [&](int k) { return firstPull + k * 300'000LL; };
  // Takes an absolute time, so small delays while passes settle do not add up over the seven
  // ticks. The target must lie ahead of the current time.
  const auto advanceTo = [&](qint64 t) { advance(t - clock.nowMs()); };
  // Puts an extra incremental pull between ticks, to show which ticks a recent pull suppresses.
  const auto incPull = [&] { settleVoid(clock, probe.want(false, true)); };
  advanceTo(tickAt(1) + 1'000);
  ASSERT_EQ(pulls(), 2);
  EXPECT_FALSE(isFullPull(lastPull()));
  advanceTo(tickAt(2) + 1'000);
  ASSERT_EQ(pulls(), 3);
  EXPECT_FALSE(isFullPull(lastPull()));
  // Counted from the first pull, the extra pull comes at 840 s and the tick at 900 s. The third
  // tick is a full one, so a pull 60 s earlier does not replace it.
  advanceTo(tickAt(3) - 60'000);
  incPull();
  ASSERT_EQ(pulls(), 4);
  advanceTo(tickAt(3) + 1'000);
  ASSERT_EQ(pulls(), 5) << "a full tick 60 s after an incremental pull still pulls";
  EXPECT_TRUE(isFullPull(lastPull()));
  // The same 60 s distance before tick 4, which is incremental: the pull at 1140 s makes the tick
  // at 1200 s needless.
  advanceTo(tickAt(4) - 60'000);
  incPull();
  ASSERT_EQ(pulls(), 6);
  advanceTo(tickAt(4) + 1'000);
  EXPECT_EQ(pulls(), 6) << "an incremental tick 60 s after a pull does nothing";
  // The skipped tick 4 still counts in the rhythm: tick 5 is incremental and tick 6 is the next
  // full one.
  advanceTo(tickAt(5) + 1'000);
  ASSERT_EQ(pulls(), 7);
  EXPECT_FALSE(isFullPull(lastPull()));

  // A full tick refused by the 20 s guard leaves the next pull full.
  advanceTo(tickAt(6) - 10'000);
  incPull();
  ASSERT_EQ(pulls(), 8);
  // Tick 6 at 1800 s falls 10 s after the pull at 1790 s, inside the 20 s guard. Its full request
  // is kept, so tick 7, by its number an incremental one, pulls in full.
  advanceTo(tickAt(6) + 1'000);
  EXPECT_EQ(pulls(), 8);
  advanceTo(tickAt(7) + 1'000);
  ASSERT_EQ(pulls(), 9);
  EXPECT_TRUE(isFullPull(lastPull()));
}

TEST_F(ServiceTest, ASlowPullHoldsTheNextPacedPullOff) {
  pairAndStart();
  FakeReply slow = FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  slow.takesMs = 9000;
  // The handler builds the body anew at each call, so server_time matches the moment of the pull.
  // A body built once here would be about 300 s old when the tick fires.
  backend->on(kPull, [this, slow](const OJson&) {
    FakeReply r = slow;
    r.body = OJson({{"server_time", isoNow(clock.nowMs())}}).dump();
    return r;
  });
  advance(300'000);
  advance(9'000);
  ASSERT_EQ(pulls(), 2);
  ASSERT_TRUE(service->slowUntil());
  // The 9 s reply has just finished, and the hold must still reach 24 to 36 s ahead of now.
  const qint64 hold = *service->slowUntil() - clock.nowMs();
  EXPECT_GE(hold, 24'000);
  EXPECT_LE(hold, 36'000);
}

// ---- worker ---------------------------------------------------------------------------------

TEST_F(ServiceTest, RequestsDuringAPassMergeIntoOneFullPass) {
  pairAndStart();
  FakeReply slow = FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  slow.takesMs = 5000;
  backend->on(kPull, slow);
  CloudSyncServiceProbe probe(*service);
  auto running = std::make_shared<Outcome<Done>>();
  // Captured rather than settled, so the pass stays in flight: pump() starts its pull without
  // moving the clock through the 5 s the reply takes.
  voidCapture(probe.want(false, true), running);
  pump();
  ASSERT_EQ(pulls(), 2);
  auto a = std::make_shared<Outcome<Done>>();
  auto b = std::make_shared<Outcome<Done>>();
  auto c = std::make_shared<Outcome<Done>>();
  // One request asks for a full pass and two for incremental ones. Merging must keep the strongest
  // wish, or the full request would be lost.
  voidCapture(probe.want(true), a);
  voidCapture(probe.want(false, true), b);
  voidCapture(probe.want(false, true), c);
  // These 5 s end the running pull, and the merged pass starts its own straight away, so the count
  // is already 3. The next 5 s finish that pull without starting a fourth.
  advance(5000);
  EXPECT_TRUE(running->finished);
  EXPECT_EQ(pulls(), 3);
  advance(5000);
  EXPECT_EQ(pulls(), 3) << "one pass served all three";
  EXPECT_TRUE(isFullPull(lastPull()));
  pumpEvents(clock, [&] { return a->finished && b->finished && c->finished; });
  EXPECT_TRUE(a->finished && b->finished && c->finished);
  // Calls ran one after another; the overlapping requests did not lead to overlapping calls.
  EXPECT_EQ(backend->peakInFlight, 1);
}

TEST_F(ServiceTest, ATaskQueuedDuringAPassRunsBeforeTheNextPass) {
  pairAndStart();
  FakeReply slow = FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  slow.takesMs = 5000;
  backend->on(kPull, slow);
  CloudSyncServiceProbe probe(*service);
  voidCapture(probe.want(false, true), std::make_shared<Outcome<Done>>());
  pump();
  // The pass is requested before the device list, yet the list must come first. The last three
  // calls are therefore the running pull, the device call and the second pull.
  voidCapture(probe.want(true), std::make_shared<Outcome<Done>>());
  auto devices = std::make_shared<Outcome<QList<SyncDevice>>>();
  capture<QList<SyncDevice>>(service->loadDevices(), devices);
  advance(5000);
  advance(5000);
  const auto& calls = backend->calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[calls.size() - 3].function, kPull);
  EXPECT_EQ(calls[calls.size() - 2].function, "sync-devices-manage");
  EXPECT_EQ(calls[calls.size() - 1].function, kPull);
  EXPECT_TRUE(devices->finished);
}

TEST_F(ServiceTest, EightFailuresInARowPauseUntilSyncNow) {
  pairAndStart();
  std::vector<Phase> phases;
  QObject::connect(service.get(), &CloudSyncService::statusChanged, [&] { phases.push_back(phase()); });
  backend->on(kPull, FakeReply::failure(K::network));
  CloudSyncServiceProbe probe(*service);
  // The first failure comes from this request and the other seven from retries, which the 700 s
  // steps below let come due.
  settleVoid(clock, probe.want(false, true));
  for (int i = 0; i < 12; ++i) advance(700'000);
  // Failures one to seven each publish offline; the eighth publishes paused instead.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), Phase::offline), 7);
  EXPECT_EQ(phase(), Phase::paused);
  EXPECT_EQ(service->failureCount(), 8);
  EXPECT_EQ(notes->flags["sync_paused"], true);
  ASSERT_FALSE(notes->events.empty());
  EXPECT_EQ(notes->events.back().name, "sync_paused");
  EXPECT_EQ(notes->events.back().value, double(int(K::network)));
  const int failedPulls = pulls();
  advance(3'000'000);
  EXPECT_EQ(pulls(), failedPulls) << "paused: no retries";

  backend->on(kPull, FakeReply::json({{"server_time", isoNow(clock.nowMs())}}));
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(phase(), Phase::idle);
  EXPECT_EQ(service->failureCount(), 0);
  EXPECT_FALSE(service->status().lastError);
  EXPECT_EQ(notes->flags["sync_paused"], false);
}

TEST_F(ServiceTest, ManualSyncBeatsARetryAndAnAutomaticRequestLeavesTheNextPullFull) {
  pairAndStart();
  backend->on(kPull, FakeReply::failure(K::timeout));
  CloudSyncServiceProbe probe(*service);
  settleVoid(clock, probe.want(false, true));
  ASSERT_TRUE(service->retryArmed());
  const int before = pulls();
  // The request is not dropped while the retry is armed: no pull goes out, but the wish for a full
  // one is remembered.
  settleVoid(clock, probe.want(true));
  EXPECT_EQ(pulls(), before) << "an automatic pass waits for the retry";
  EXPECT_TRUE(service->fullPending());
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(pulls(), before + 1);
  // The backend still times out, so the manual pull fails too. The count goes from 1 to 0 and back
  // to 1; without the reset it would be 2.
  EXPECT_EQ(service->failureCount(), 1) << "the back-off was reset, then this failure counted";
}

TEST_F(ServiceTest, ATriggerFailureWidensTheTriggerGapNotTheBackoff) {
  pairAndStart();
  backend->on(kPull, FakeReply::failure(K::network));
  CloudSyncServiceProbe probe(*service);
  for (int i = 0; i < 3; ++i) {
    // 61 s is longer than the widest trigger gap of 60 s, so each round's resume may pull. Three
    // rounds take 183 s, which ends before the first paced tick at 300 s.
    advance(61'000);
    service->didChangeAppLifecycleState(S::Hidden);
    service->didChangeAppLifecycleState(S::Resumed);  // a resume trigger starts a pull
    // Must come before idle(): the failure then arrives while the app is hidden, and no retry is
    // left to run in place of the next trigger.
    service->didChangeAppLifecycleState(S::Hidden);   // the retry is not armed in the background
    idle();
    service->didChangeAppLifecycleState(S::Resumed);
    idle();
  }
  EXPECT_EQ(service->failureCount(), 0) << "trigger failures do not count against the back-off";
  EXPECT_GE(probe.triggerGap(), 20'000);
  EXPECT_LE(probe.triggerGap(), 60'000);
  EXPECT_EQ(probe.triggerGap(), 30'000) << "the wait of the last failed trigger";
}

TEST_F(ServiceTest, ARateLimitHoldsRetriesAndTriggersUntilRetryAfter) {
  pairAndStart();
  backend->on(kPull, FakeReply::error(429, "slow down", 120));
  // Passes the 20 s gap since the first pull, so the resume trigger really reaches the backend.
  advance(21'000);
  trigger(SyncReason::resume);
  ASSERT_EQ(phase(), Phase::offline);
  ASSERT_TRUE(service->rateLimitedUntil());
  EXPECT_GE(*service->rateLimitedUntil() - clock.nowMs(), 120'000);
  // The backend answers normally from here on, so only the hold can explain the missing pull at
  // 119 s. At 121 s the retry goes out by itself, with no trigger.
  backend->on(kPull, FakeReply::json({{"server_time", isoNow(clock.nowMs())}}));
  const int before = pulls();
  advance(119'000);
  trigger(SyncReason::resume);
  EXPECT_EQ(pulls(), before);
  advance(2'000);
  EXPECT_EQ(pulls(), before + 1) << "the retry";
  EXPECT_EQ(phase(), Phase::idle);
}

TEST_F(ServiceTest, TooLargePausesUntilAManualSync) {
  pairAndStart();
  backend->on(kPull, FakeReply::failure(K::tooLarge));
  advance(21'000);
  trigger(SyncReason::resume);
  // A single tooLarge failure pauses at once, whereas network failures need eight in a row.
  ASSERT_EQ(phase(), Phase::paused);
  advance(400'000);
  trigger(SyncReason::library);
  sink->onFavorite(live("c1", "http://h.example/live/u/p/1.ts"), true);
  // Other tests see a local change pushed within 4 s, so silence here comes from the pause. The
  // favourite stays queued, and the manual sync below sends it.
  advance(4'000);
  EXPECT_EQ(backend->count(kPush), 0) << "neither triggers nor local changes revive it";
  backend->on(kPull, FakeReply::json({{"server_time", isoNow(clock.nowMs())}}));
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(backend->count(kPush), 1);
  EXPECT_EQ(phase(), Phase::idle);
}

// ---- unpairing ------------------------------------------------------------------------------

TEST_F(ServiceTest, AMembershipRefusalUnpairsAndRemembersTheGroup) {
  pairAndStart(QStringLiteral("grp-x"));
  sink->onFavorite(live("c1", "http://h.example/live/u/p/1.ts"), true);
  // The backend's words do not matter: a 401 of a sync function is the group refusing us.
  backend->on(kPush, FakeReply::error(401, "device not in group"));
  advance(4'000);
  EXPECT_EQ(phase(), Phase::notPaired);
  EXPECT_FALSE(service->isPaired());
  EXPECT_EQ(prefs->getString("cloudsync_rejected_gid"), "grp-x");
  EXPECT_FALSE(prefs->contains("cloudsync_queue_v1"));
  EXPECT_FALSE(sink) << "local changes stop reaching the engine";
  EXPECT_EQ(linksCleared, 1);
  EXPECT_EQ(service->status().lastError, K::unauthorized);
  // The refused id is now remembered, so offering it again changes nothing and the phase stays
  // notPaired.
  service->adoptGroupFromAuth(QStringLiteral("grp-x"));
  EXPECT_EQ(phase(), Phase::notPaired);
  EXPECT_EQ(notes->flags["cloudsync_paired"], false);
}

TEST_F(ServiceTest, AKeyRefusalIsAFailureWithBackoffThatKeepsTheGroup) {
  pairAndStart(QStringLiteral("grp-x"));
  sink->onFavorite(live("c1", "http://h.example/live/u/p/1.ts"), true);
  // The status is 401 here as well, but this text marks a refused key, not a refused member. The
  // group and the pending change are kept and a retry is armed.
  backend->on(kPush, FakeReply::error(401, "invalid api key"));
  advance(4'000);
  EXPECT_EQ(phase(), Phase::offline);
  EXPECT_TRUE(service->isPaired());
  EXPECT_FALSE(prefs->contains("cloudsync_rejected_gid"));
  EXPECT_EQ(service->status().pendingOps, 1);
  EXPECT_TRUE(service->retryArmed());
}

// ---- lifecycle ------------------------------------------------------------------------------

TEST_F(ServiceTest, ResumeAfterFiveMinutesAwayPullsInFull) {
  // Moves the paced tick to about 359 s, so it cannot fall due around the first resume and blur
  // which pull the resume caused.
  random = 0.99;
  pairAndStart();  // the full first pull was just now: the resume is not stale by itself
  service->didChangeAppLifecycleState(S::Hidden);
  // One second short of five minutes away, so the resume pulls only incrementally.
  advance(299'000);
  service->didChangeAppLifecycleState(S::Resumed);
  idle();
  ASSERT_EQ(pulls(), 2);
  EXPECT_FALSE(isFullPull(lastPull()));
  service->didChangeAppLifecycleState(S::Paused);
  // Exactly five minutes is enough for a full pull, and time in Paused counts as away just as time
  // in Hidden does.
  advance(300'000);
  service->didChangeAppLifecycleState(S::Resumed);
  idle();
  ASSERT_EQ(pulls(), 3);
  EXPECT_TRUE(isFullPull(lastPull()));
}

TEST_F(ServiceTest, GoingToTheBackgroundPushesAWatchPositionAtOnce) {
  pairAndStart();
  const Channel film = movie("m1", "http://h.example/movie/u/p/77.mp4");
  sink->onWatch(film);
  sink->onPosition("m1", 42'000, false);
  // The clock is not advanced after this, so the push can only come from the move to the
  // background, not from a debounce timer running out.
  service->didChangeAppLifecycleState(S::Hidden);
  idle();
  ASSERT_EQ(backend->count(kPush), 1) << "no debounce in the background";
  const OJson pushed = backend->callsTo(kPush).back().body;
  EXPECT_EQ(pushed["history_upsert"][0]["position_ms"], 42000);
  EXPECT_FALSE(prefs->contains("cloudsync_queue_v1")) << "acknowledged and persisted at once";
}

}  // namespace
}  // namespace ombrix::cloudsync_test
