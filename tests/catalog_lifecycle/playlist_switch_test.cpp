// The single-flight playlist switch over recording ports: each result, its progress reports,
// the 240 s load limit on the fake clock (which cancels the load), the old catalogue put back
// after a failed load, and retries.
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "platform/fake_clock.h"
#include "services/playlists/playlist_switch_service.h"

namespace ombrix::lifecycle_test {
namespace {

// Runs the playlist switch service against ports that only record what they are asked and answer
// as the test tells them. A test fills in a SwitchWorld, turns it into ports with switchTestPorts,
// runs the service, then checks the order of the recorded calls, the progress reports and the
// active id. The ports keep a bare pointer to the world, so it has to be declared before the
// service and outlive it. The answers are read when a port runs, so a test can change them between
// two runs of one service.
struct SwitchWorld {
  std::optional<QString> active = QString("A");
  ProbeResult verdict = ProbeResult::ok;
  QStringList failedClearSteps;
  bool applyThrows = false;
  LiveLoadOutcome outcome = LiveLoadOutcome::ok;
  AsyncEventPtr loadGate;  // when set: the live load waits for it
  bool putBack = false;    // what the after-failure port answers
  PlaylistSwitchPorts::LiveProgress lastCallback;
  std::optional<platform::CancelToken> loadCancel;
  QStringList calls;
  std::vector<std::optional<PlaylistSwitchProgress>> reports;
};

// The port coroutines are free functions taking their arguments by value: these are copied into
// the coroutine frame, whereas a lambda's captures stay in the closure and die with it.
QCoro::Task<void> switchTestNothing() { co_return; }
QCoro::Task<ProbeVerdict> switchTestProbe(SwitchWorld* w) {
  ProbeResult verdict = w->verdict;
  co_return verdict;
}
QCoro::Task<CatalogClearResult> switchTestClear(SwitchWorld* w) {
  CatalogClearResult r;
  r.failedSteps = w->failedClearSteps;
  co_return r;
}
QCoro::Task<void> switchTestApply(SwitchWorld* w, PlaylistEntry e) {
  // The exception is kept in the task and thrown again where it is awaited. It comes before the
  // assignment, so a failed apply leaves the active id as it was.
  if (w->applyThrows) throw std::runtime_error("apply failed");
  w->active = e.id;
  co_return;
}
QCoro::Task<LiveLoadOutcome> switchTestLoad(SwitchWorld* w, PlaylistSwitchPorts::LiveProgress progress) {
  w->lastCallback = progress;
  // Sent before the gate, so a load that is held back has still reported 10 of 100 once.
  progress("downloading", 10, 100, std::nullopt);
  if (w->loadGate) {
    // The local copy keeps the event alive while the load waits on it, even if a test resets the
    // world's gate meanwhile.
    AsyncEventPtr gate = w->loadGate;
    co_await gate->wait();
  }
  // Read after the gate, so the outcome that counts is the one set when the load is let go.
  LiveLoadOutcome outcome = w->outcome;
  co_return outcome;
}
QCoro::Task<bool> switchTestRestore(SwitchWorld* w) {
  w->calls << "restore";
  co_return true;
}
QCoro::Task<bool> switchTestPutBack(SwitchWorld* w) {
  w->calls << "afterLoadFailed";
  const bool back = w->putBack;
  co_return back;
}

PlaylistSwitchPorts switchTestPorts(SwitchWorld& world) {
  SwitchWorld* w = &world;
  // keepOutgoing, roomToLoad and holdLoads stay unset here; a test that needs one adds it before
  // it builds the service. A switch has to run whole without them.
  PlaylistSwitchPorts p;
  // Just A and B exist, so an id such as "Z" is an unknown playlist.
  p.entryById = [](QString id) -> std::optional<PlaylistEntry> {
    if (id != "A" && id != "B") return std::nullopt;
    PlaylistEntry e;
    e.id = id;
    return e;
  };
  p.activeId = [w] { return w->active; };
  p.beforeProbe = [w] {
    w->calls << "beforeProbe";
    return switchTestNothing();
  };
  p.probe = [w](PlaylistEntry) {
    w->calls << "probe";
    return switchTestProbe(w);
  };
  p.clearCatalog = [w] {
    w->calls << "clear";
    return switchTestClear(w);
  };
  p.applyPlaylist = [w](PlaylistEntry e) {
    w->calls << "apply";
    return switchTestApply(w, e);
  };
  p.loadLive = [w](PlaylistSwitchPorts::LiveProgress progress, platform::CancelToken cancel) {
    // Kept before the load starts, so a test can later see whether the service cancelled this very
    // load. It stays empty when no load was asked for.
    w->loadCancel = cancel;
    w->calls << "load";
    return switchTestLoad(w, progress);
  };
  p.onProgress = [w](std::optional<PlaylistSwitchProgress> r) { w->reports.push_back(r); };
  p.prepareSwap = [w](std::optional<QString> previous, PlaylistEntry, bool force) {
    // A missing previous id is written as "-" and an unforced switch leaves the second place
    // empty: A to B gives "prepareSwap(A,)", a forced reload of A gives "prepareSwap(-,force)".
    w->calls << QStringLiteral("prepareSwap(%1,%2)").arg(previous.value_or("-"), force ? "force" : "");
  };
  p.restoreCatalog = [w](PlaylistEntry) { return switchTestRestore(w); };
  p.cancelLoad = [w] {
    w->calls << "cancelLoad";
    return switchTestNothing();
  };
  p.afterLoadFailed = [w] { return switchTestPutBack(w); };
  return p;
}

// An empty report, which takes the progress away, becomes "none", so its place among the phases
// can be compared too.
QStringList phases(const SwitchWorld& w) {
  QStringList out;
  for (const auto& r : w.reports) out << (r ? r->toString() : QStringLiteral("none"));
  return out;
}

TEST(PlaylistSwitch, FullSwitchRunsEveryPhaseAndClearsTheProgress) {
  SwitchWorld w;
  PlaylistSwitchService service(switchTestPorts(w));
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::ok);
  // The order matters: the probe comes before anything is changed, the clear before the target's
  // own catalogue is restored, and the apply before the load.
  EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", "prepareSwap(A,)", "clear", "restore", "apply", "load"}));
  EXPECT_EQ(phases(w), (QStringList{"PlaylistSwitchProgress(probing, checking)", "PlaylistSwitchProgress(clearing, checking)",
                                    "PlaylistSwitchProgress(applying, checking)", "PlaylistSwitchProgress(loading, checking)",
                                    "PlaylistSwitchProgress(loading, downloading)", "none"}));
  // Report 4 is the one sent by the load port itself; its byte count must pass through the service
  // unchanged.
  EXPECT_EQ(w.reports[4]->received, 10);
  EXPECT_EQ(w.reports[0]->previousId, QString("A"));
  EXPECT_EQ(w.active, QString("B"));
  EXPECT_FALSE(service.isRunning());
  ASSERT_TRUE(w.loadCancel);
  // A load that ends within its limit must not find its token cancelled afterwards.
  EXPECT_FALSE(w.loadCancel->isCancelled());
}

TEST(PlaylistSwitch, ActiveUnknownAndForcedTargets) {
  SwitchWorld w;
  PlaylistSwitchService service(switchTestPorts(w));
  EXPECT_EQ(QCoro::waitFor(service.run("A")), PlaylistSwitchResult::already);
  EXPECT_EQ(QCoro::waitFor(service.run("Z")), PlaylistSwitchResult::notFound);
  // Both calls above are turned away before the first phase, so the user sees no progress at all.
  EXPECT_TRUE(w.reports.empty());
  // Force gets past the "already active" answer. Target and active playlist are then the same, so
  // no previous id is passed on or reported.
  EXPECT_EQ(QCoro::waitFor(service.run("A", true)), PlaylistSwitchResult::ok);
  EXPECT_TRUE(w.calls.contains("prepareSwap(-,force)"));
  EXPECT_FALSE(w.reports[0]->previousId);
}

TEST(PlaylistSwitch, ProbeVerdictsStopBeforeAnythingChanges) {
  struct Case {
    ProbeResult verdict;
    PlaylistSwitchResult result;
    bool invalid;
  };
  // An invalid answer gives the same result as an unreachable server; just the invalid flag in the
  // report tells them apart.
  for (const Case& c : {Case{ProbeResult::rejected, PlaylistSwitchResult::probeRejected, false},
                        Case{ProbeResult::unreachable, PlaylistSwitchResult::probeUnreachable, false},
                        Case{ProbeResult::invalid, PlaylistSwitchResult::probeUnreachable, true}}) {
    SwitchWorld w;
    w.verdict = c.verdict;
    PlaylistSwitchService service(switchTestPorts(w));
    EXPECT_EQ(QCoro::waitFor(service.run("B")), c.result);
    EXPECT_FALSE(w.calls.contains("clear"));
    // The last report is not empty: a failure stays on show instead of being cleared like a
    // finished switch.
    ASSERT_TRUE(w.reports.back());
    EXPECT_EQ(w.reports.back()->failure, c.result);
    EXPECT_EQ(w.reports.back()->invalid, c.invalid);
    EXPECT_EQ(w.active, QString("A"));
  }
}

// The catalogue in use that cannot be set aside stops the switch before its clear, with the
// storage's cause; once it can, the same switch runs whole.
TEST(PlaylistSwitch, ACatalogueThatCannotBeSetAsideStopsBeforeTheClear) {
  SwitchWorld w;
  std::optional<UserMsg> refusal = UserMsg::storageFull;
  PlaylistSwitchPorts ports = switchTestPorts(w);
  // This lambda is itself a coroutine, so its closure must live until the task ends. It captures
  // the refusal by reference, which lets the reset further down change the answer for the second
  // run.
  ports.keepOutgoing = [&w, &refusal]() -> QCoro::Task<std::optional<UserMsg>> {
    w.calls << "keep";
    const std::optional<UserMsg> answer = refusal;
    co_return answer;
  };
  PlaylistSwitchService service(std::move(ports));
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::keepFailed);
  // The list ends at "keep": neither clear nor apply was reached, so A and its catalogue are
  // untouched.
  EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", "prepareSwap(A,)", "keep"}));
  ASSERT_TRUE(w.reports.back());
  EXPECT_EQ(w.reports.back()->failure, PlaylistSwitchResult::keepFailed);
  EXPECT_EQ(w.reports.back()->cause, UserMsg::storageFull);
  EXPECT_TRUE(w.reports.back()->kept);
  EXPECT_EQ(w.active, QString("A"));
  // Nothing was lost, so no playlist is marked as failed and there is no load to retry.
  EXPECT_FALSE(service.failedId());

  refusal.reset();
  w.calls.clear();
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::ok);
  EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", "prepareSwap(A,)", "keep", "clear", "restore", "apply", "load"}));
  EXPECT_EQ(w.active, QString("B"));
}

// A target without room for its download stops the switch first, before a swap is noted or
// anything is set aside, with the cause the question gave; a forced reload asks it too. Once
// there is room the same switch runs whole.
TEST(PlaylistSwitch, ATargetWithoutRoomForItsDownloadStopsFirst) {
  SwitchWorld w;
  std::optional<UserMsg> noRoom = UserMsg::needsRoom;
  PlaylistSwitchPorts ports = switchTestPorts(w);
  ports.roomToLoad = [&w, &noRoom](PlaylistEntry target, bool force) {
    w.calls << QStringLiteral("room(%1,%2)").arg(target.id, force ? "force" : "");
    return noRoom;
  };
  PlaylistSwitchService service(std::move(ports));
  // Runs the plain switch to B, recorded as "room(B,)", and the forced reload of A, recorded as
  // "room(A,force)". Neither may reach prepareSwap.
  for (const auto& [id, force] : {std::pair<const char*, bool>{"B", false}, {"A", true}}) {
    SCOPED_TRACE(id);
    w.calls.clear();
    EXPECT_EQ(QCoro::waitFor(service.run(id, force)), PlaylistSwitchResult::keepFailed);
    EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", QStringLiteral("room(%1,%2)").arg(QString::fromLatin1(id), force ? "force" : "")}));
    ASSERT_TRUE(w.reports.back());
    // The stop is reported under the clearing phase although the clear port was never called.
    EXPECT_EQ(w.reports.back()->phase, PlaylistSwitchPhase::clearing);
    EXPECT_EQ(w.reports.back()->failure, PlaylistSwitchResult::keepFailed);
    EXPECT_EQ(w.reports.back()->cause, UserMsg::needsRoom);
    EXPECT_EQ(w.active, QString("A"));
  }
  noRoom.reset();
  w.calls.clear();
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::ok);
  EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", "room(B,)", "prepareSwap(A,)", "clear", "restore", "apply", "load"}));
  EXPECT_EQ(w.active, QString("B"));
}

TEST(PlaylistSwitch, OnlyCriticalClearStepsStopTheSwitch) {
  // Failed "epg" and "httpCache" steps are tolerated. "verify" or "prepared.series" stops the
  // switch, and one such step is enough even beside a tolerated one.
  for (const auto& [steps, result] :
       std::vector<std::pair<QStringList, PlaylistSwitchResult>>{{{"epg", "httpCache"}, PlaylistSwitchResult::ok},
                                                                 {{"epg", "verify"}, PlaylistSwitchResult::clearFailed},
                                                                 {{"prepared.series"}, PlaylistSwitchResult::clearFailed}}) {
    SwitchWorld w;
    w.failedClearSteps = steps;
    PlaylistSwitchService service(switchTestPorts(w));
    EXPECT_EQ(QCoro::waitFor(service.run("B")), result) << steps.join(",").toStdString();
    EXPECT_EQ(w.calls.contains("apply"), result == PlaylistSwitchResult::ok);
  }
}

// Catalogue loads are held from the clear until the target is applied, and let go however
// the switch ends there.
TEST(PlaylistSwitch, LoadsAreHeldFromTheClearUntilTheApply) {
  struct Case {
    const char* name;
    QStringList failedClearSteps;
    bool applyThrows;
    QStringList expected;
  };
  const Case cases[] = {
      {"switched", {}, false, {"probe", "hold", "clear", "restore", "apply", "release", "load"}},
      {"clear failed", {"db"}, false, {"probe", "hold", "clear", "release"}},
      {"apply failed", {}, true, {"probe", "hold", "clear", "restore", "apply", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchWorld w;
    w.failedClearSteps = c.failedClearSteps;
    w.applyThrows = c.applyThrows;
    PlaylistSwitchPorts ports = switchTestPorts(w);
    ports.holdLoads = [&w] {
      w.calls << "hold";
      // A shared_ptr runs its deleter even for a null pointer, so "release" is recorded at the
      // moment the last copy of the hold is dropped, including when an exception unwinds the
      // switch.
      return std::shared_ptr<void>(nullptr, [&w](void*) { w.calls << "release"; });
    };
    PlaylistSwitchService service(ports);
    QCoro::waitFor(service.run("B"));
    // The calls that have no bearing on the hold are taken out, so the expected lists show just
    // what happens around it.
    QStringList calls = w.calls;
    calls.removeAll("beforeProbe");
    calls.removeIf([](const QString& call) { return call.startsWith("prepareSwap"); });
    EXPECT_EQ(calls, c.expected);
  }
}

TEST(PlaylistSwitch, OneSwitchAtATime) {
  SwitchWorld w;
  w.loadGate = std::make_shared<AsyncEvent>();
  PlaylistSwitchService service(switchTestPorts(w));
  // A QCoro task starts running when it is called, so this one already owns the switch when the
  // next line asks again.
  QCoro::Task<PlaylistSwitchResult> first = service.run("B");
  QCoro::Task<PlaylistSwitchResult> same = service.run("B");
  // Another target is refused at once rather than queued, and so is a retry. The second call for B
  // instead shares the running switch and its result.
  EXPECT_EQ(QCoro::waitFor(service.run("A", true)), PlaylistSwitchResult::busy);
  EXPECT_EQ(QCoro::waitFor(service.retryLoad()), PlaylistSwitchResult::busy);
  EXPECT_TRUE(service.isRunning());
  w.loadGate->set();
  EXPECT_EQ(QCoro::waitFor(std::move(first)), PlaylistSwitchResult::ok);
  EXPECT_EQ(QCoro::waitFor(std::move(same)), PlaylistSwitchResult::ok);
  // A single probe shows that the second call for B joined the first and did not start its own
  // run.
  EXPECT_EQ(w.calls.count("probe"), 1);
}

TEST(PlaylistSwitch, EmptyLiveCountsAsOk) {
  SwitchWorld w;
  w.outcome = LiveLoadOutcome::empty;
  PlaylistSwitchService service(switchTestPorts(w));
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::ok);
  // An empty last report means the progress was cleared: a source without live channels is no
  // failure.
  EXPECT_FALSE(w.reports.back());
}

TEST(PlaylistSwitch, LoadPastItsLimitFailsAndIsRetriedAlone) {
  platform::FakeClock clock;
  SwitchWorld w;
  w.loadGate = std::make_shared<AsyncEvent>();
  PlaylistSwitchService service(switchTestPorts(w));
  QCoro::Task<PlaylistSwitchResult> run = service.run("B");
  // The clock may move only once the load has begun; moved earlier, the time would pass before the
  // limit applies to it.
  spinUntil([&] { return w.calls.contains("load"); });
  clock.advance(PlaylistSwitchService::kLoadLimitMs);
  ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
  EXPECT_EQ(QCoro::waitFor(std::move(run)), PlaylistSwitchResult::loadFailed);
  EXPECT_EQ(service.failedId(), QString("B"));
  const QString last = w.reports.back()->toString();
  EXPECT_EQ(last, "PlaylistSwitchProgress(loading, loadFailed)");
  // The limit stops the load it guards (its transfer, and any try after it), before anything
  // is put back.
  ASSERT_TRUE(w.loadCancel);
  EXPECT_TRUE(w.loadCancel->isCancelled());
  EXPECT_LT(w.calls.indexOf("cancelLoad"), w.calls.indexOf("afterLoadFailed"));
  // indexOf gives -1 for a call that is missing, which would satisfy the comparison above; this
  // line rules that out.
  EXPECT_GE(w.calls.indexOf("cancelLoad"), 0);
  // The after-failure port answered false, so the report must not claim that the old catalogue is
  // still there.
  EXPECT_FALSE(w.reports.back()->kept);
  // Late progress of the abandoned load changes nothing.
  w.lastCallback("downloading", 50, 100, std::nullopt);
  EXPECT_EQ(w.reports.back()->toString(), last);
  // Lets the abandoned load run to its end while the world it points to still exists.
  w.loadGate->set();
  // The condition never holds, so this just runs the event loop for the whole time given.
  spinUntil([] { return false; }, 10);

  w.loadGate.reset();
  w.calls.clear();
  EXPECT_EQ(QCoro::waitFor(service.retryLoad()), PlaylistSwitchResult::ok);
  // B was applied before its load failed, so the retry needs the load alone.
  EXPECT_EQ(w.calls, QStringList{"load"});
  // The successful retry cleared the failed id, which leaves nothing to retry.
  EXPECT_EQ(QCoro::waitFor(service.retryLoad()), PlaylistSwitchResult::notFound);
}

TEST(PlaylistSwitch, FailedApplyCanBeRetried) {
  SwitchWorld w;
  w.applyThrows = true;
  PlaylistSwitchService service(switchTestPorts(w));
  EXPECT_EQ(QCoro::waitFor(service.run("B")), PlaylistSwitchResult::loadFailed);
  // An apply that throws has the same result as a failed load; the phase in the report shows where
  // it stopped.
  EXPECT_EQ(w.reports.back()->toString(), "PlaylistSwitchProgress(applying, loadFailed)");
  EXPECT_EQ(service.failedId(), QString("B"));
  w.applyThrows = false;
  w.calls.clear();
  EXPECT_EQ(QCoro::waitFor(service.retryLoad()), PlaylistSwitchResult::ok);
  // The retry takes up at the step that failed: the probe and the clear are already done and are
  // not repeated.
  EXPECT_EQ(w.calls, (QStringList{"apply", "load"}));
  EXPECT_EQ(w.active, QString("B"));
}

// A changed source that fails to load: the old catalogue comes back (reported as kept), and
// since loading alone would mix the new live list into it, a retry runs the whole switch.
TEST(PlaylistSwitch, AFailedLoadPutsTheOldCatalogueBackAndARetrySwitchesAgain) {
  SwitchWorld w;
  w.outcome = LiveLoadOutcome::failed;
  w.putBack = true;
  PlaylistSwitchService service(switchTestPorts(w));
  EXPECT_EQ(QCoro::waitFor(service.run("A", true)), PlaylistSwitchResult::loadFailed);
  // No "cancelLoad" between the two: that call belongs to a load stopped by its limit.
  EXPECT_EQ(w.calls.mid(w.calls.indexOf("load")), (QStringList{"load", "afterLoadFailed"}));  // ended on its own
  ASSERT_TRUE(w.reports.back());
  EXPECT_EQ(w.reports.back()->failure, PlaylistSwitchResult::loadFailed);
  EXPECT_TRUE(w.reports.back()->kept);

  w.calls.clear();
  w.outcome = LiveLoadOutcome::ok;
  EXPECT_EQ(QCoro::waitFor(service.retryLoad()), PlaylistSwitchResult::ok);
  // The retry remembers that the first run was forced; without that, A would be answered as
  // already active.
  EXPECT_EQ(w.calls, (QStringList{"beforeProbe", "probe", "prepareSwap(-,force)", "clear", "restore", "apply", "load"}));
  EXPECT_FALSE(w.reports.back());
  EXPECT_FALSE(service.failedId());
}

}  // namespace
}  // namespace ombrix::lifecycle_test
