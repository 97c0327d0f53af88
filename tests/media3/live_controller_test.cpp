/*
 * Runs a Media3LiveController against a scripted native host and a fake clock, and checks the
 * phases, snapshots and native calls that result. A test opens a channel, takes the open id from
 * the last native open, sends events under that id and moves time so that watchdogs and retries
 * fall due. What the controller decided is read from its snapshot, and what reached the native
 * side from the host's call counts and last arguments. Those counts add up over a whole test, so a
 * second controller in the same test continues them.
 */
#include <gtest/gtest.h>

#include "media3/media3_availability.h"
#include "media3/media3_live_controller.h"
#include "media3/no_native_media3.h"
#include "media3_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;
using channels::MethodResult;

namespace {

// The callbacks built here capture the fixture itself, and the controllers use its bridge through
// a raw pointer. Tests keep their controllers as locals, which are gone before TearDown() resets
// the bridge.
class LiveControllerTest : public Media3Test {
protected:
  // With no argument the fallback callback is default-constructed, so a test that cares about
  // fallbacks has to pass its own.
  std::unique_ptr<Media3LiveController> make(Media3LiveController::AllowFallback allow = {}) {
    Media3LiveOptions options;
    options.allowFallback = std::move(allow);
    options.bridge = bridge.get();
    options.lowTier = false;
    // Reads the member at each call, so a test can flip wedged while the controller is running.
    options.wedgeProbe = [this] { return wedged; };
    auto c = std::make_unique<Media3LiveController>(options);
    // The controller is also the context object, so the connection ends with it. The counter
    // belongs to the fixture and keeps counting across controllers.
    QObject::connect(c.get(), &Media3LiveController::changed, c.get(), [this] { ++notified; });
    return c;
  }
  // Opens a channel and waits until the native open was sent.
  void openAndWait(Media3LiveController& c, const Channel& item, bool uhd = false) {
    // Settling inside the predicate runs posted work and due timers without moving the clock, so
    // an open that needs time to pass would not finish here. A failed ASSERT leaves this helper
    // but not the calling test.
    const Media3Done done = c.open({item, uhd});
    ASSERT_TRUE(spinUntil([&] { settle(); return done.isDone(); }));
  }
  // The picture comes up on the current open.
  void pictureUp(int openId) {
    // Sends the three events in the order ready, size, first frame. The size is the default 1920
    // by 1080, which the happy path expects back in the snapshot.
    state(openId, QStringLiteral("ready"), true);
    videoSize(openId);
    firstFrame(openId);
  }

  // The two channels differ in id and in address ending: .m3u8 is opened as hls and .ts as
  // progressive. The .m3u8 ending also gives the retry ladder a .ts address to switch to.
  Channel channel = playItem(QStringLiteral("live"), QStringLiteral("c1"), QStringLiteral("http://127.0.0.1:1/live/1.m3u8"));
  Channel other = playItem(QStringLiteral("live"), QStringLiteral("c2"), QStringLiteral("http://127.0.0.1:1/live/2.ts"));
  bool wedged = false;
  int notified = 0;
};

}  // namespace

TEST_F(LiveControllerTest, HappyPathCreatesOpensAndShowsThePicture) {
  auto c = make();
  QList<Media3Phase> phases;
  // The creating phase is over by the time the open is done, so it can be seen only by recording
  // each snapshot as it is published.
  QObject::connect(c.get(), &Media3LiveController::snapshotChanged, c.get(),
                   [&](const Media3Snapshot& s) { phases.append(s.phase); });
  openAndWait(*c, channel);
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  const QVariantMap args = host->lastArgs(QStringLiteral("open"));
  // Session 3 and texture 7 come from the create reply that the fixture scripts, so both values
  // must have travelled from that reply into the controller.
  EXPECT_EQ(args.value(QStringLiteral("sessionId")).toInt(), 3);
  EXPECT_EQ(args.value(QStringLiteral("url")).toString(), channel.streamUrl());
  EXPECT_EQ(args.value(QStringLiteral("mediaType")).toString(), QStringLiteral("hls"));
  EXPECT_EQ(args.value(QStringLiteral("userAgent")).toString(),
            QStringLiteral("Mozilla/5.0 (Linux; Android 11) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36"));
  EXPECT_EQ(c->snapshot().textureId, 7);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
  const int openId = lastOpenId();
  EXPECT_EQ(c->snapshot().openId, openId);

  // Before the picture is up a buffering state changes the phase. Once it is up the phase stays
  // playing and a stall timer decides, as StallsAfterThePictureRetry shows.
  state(openId, QStringLiteral("buffering"), false);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::buffering);
  // The audio track is both selected and supported. With selected false the controller would take
  // the audio for missing and ask for a fallback a few seconds after the picture.
  send(ev(QStringLiteral("tracks"), openId,
          {{QStringLiteral("video"), QVariantList{QVariantMap{{QStringLiteral("mime"), QStringLiteral("video/avc")},
                                                              {QStringLiteral("width"), 1920},
                                                              {QStringLiteral("height"), 1080},
                                                              {QStringLiteral("selected"), true}}}},
           {QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("selected"), true},
                                                              {QStringLiteral("supported"), true}}}}}));
  pictureUp(openId);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::playing);
  EXPECT_TRUE(c->snapshot().firstFrame);
  EXPECT_EQ(c->snapshot().videoSize, QSizeF(1920, 1080));
  EXPECT_EQ(c->videoMime(), QStringLiteral("video/avc"));
  EXPECT_EQ(phases.first(), Media3Phase::creating);
  EXPECT_TRUE(phases.contains(Media3Phase::buffering));
  EXPECT_GT(notified, 0);

  // A minute of healthy playback with a moving position keeps it up.
  for (int i = 1; i <= 60; ++i) {
    // Position and clock move together, 1000 ms per round. If the position stood still, the stall
    // watchdog would start a retry after about 10 s and the count of opens below would no longer
    // be 1.
    send(ev(QStringLiteral("stats"), openId,
            {{QStringLiteral("positionMs"), i * 1000}, {QStringLiteral("bufferedAheadMs"), 8000},
             {QStringLiteral("tMs"), i * 1000}, {QStringLiteral("renderedTotal"), i * 25}}));
    advance(1000);
  }
  EXPECT_EQ(c->snapshot().phase, Media3Phase::playing);
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
}

TEST_F(LiveControllerTest, EventsOfOtherSessionsAndOlderOpensAreDropped) {
  auto c = make();
  openAndWait(*c, channel);
  const int first = lastOpenId();
  // Both opens run on session 3, so the session id cannot tell their events apart; the open id has
  // to.
  openAndWait(*c, channel);  // the same title again: the session stays, a new open id
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  const int second = lastOpenId();
  ASSERT_GT(second, first);
  firstFrame(first);
  EXPECT_FALSE(c->snapshot().firstFrame);
  // Carries the current open id but session 9, so the session check alone must reject it. The
  // insert replaces the 3 that ev() put in.
  QVariantMap foreign = ev(QStringLiteral("firstFrame"), second);
  foreign.insert(QStringLiteral("sessionId"), 9);
  send(foreign);
  EXPECT_FALSE(c->snapshot().firstFrame);
  firstFrame(0);  // open id 0 belongs to every open
  EXPECT_TRUE(c->snapshot().firstFrame);
}

TEST_F(LiveControllerTest, NoFirstFrameRetriesOnTheLadderAndAlternatesFromTheThirdStep) {
  auto c = make();
  openAndWait(*c, channel);
  // The first-frame limit is 30 s: at 29 s the open is still waiting, and one second later the
  // first retry is scheduled.
  advance(29000);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
  advance(1000);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
  EXPECT_EQ(c->snapshot().attempt, 1);
  const int opensBefore = host->count(QStringLiteral("open"));
  // The first retry delay fits into 600 ms. The single stop belongs to this retry, since the first
  // open had nothing to stop.
  advance(600);
  EXPECT_EQ(host->count(QStringLiteral("stop")), 1);
  EXPECT_EQ(host->count(QStringLiteral("open")), opensBefore + 1);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);  // stays until a picture comes up

  // A late event of the first open changes nothing.
  const int reopenId = lastOpenId();
  // Ids rise with each open, so the id just below the current one is out of date and its first
  // frame must not count for the reopen.
  firstFrame(reopenId - 1);
  EXPECT_FALSE(c->snapshot().firstFrame);

  QStringList urls;
  // Each round gives the 30 s first-frame limit and then a retry delay time to run out, 33.1 s
  // together. The bound of six ends the loop even if the error phase does not come, and the check
  // after it then fails.
  for (int round = 0; round < 6 && c->snapshot().phase != Media3Phase::error; ++round) {
    advance(31000);
    advance(2100);
    // A round in which nothing was reopened adds the last address again. That does no harm, as the
    // check below asks only whether the .ts form turned up.
    urls.append(host->lastArgs(QStringLiteral("open")).value(QStringLiteral("url")).toString());
  }
  EXPECT_TRUE(urls.contains(QStringLiteral("http://127.0.0.1:1/live/1.ts"))) << urls.join(u' ').toStdString();
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  // The failure is optional, so the test has to stop here when it is empty, before the next line
  // dereferences it.
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("max-failures"));
  // Behind the card the session is stopped, not released; Retry opens on it again.
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 0);
  // An open by the user starts the ladder afresh: the attempt count returns to 0 while the stopped
  // session is used again.
  openAndWait(*c, channel);
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  EXPECT_EQ(c->snapshot().attempt, 0);
}

TEST_F(LiveControllerTest, UhdWaitsFiftySecondsForTheFirstFrame) {
  auto c = make();
  openAndWait(*c, channel, true);
  // At 45 s an ordinary open would already have passed its 30 s limit and be reconnecting, so this
  // point tells the two limits apart. Another 5 s reach the 50 s of a UHD open.
  advance(45000);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
  advance(5000);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
}

TEST_F(LiveControllerTest, CoverFailsafeShowsThePictureAndStopsTheFirstFrameWatchdog) {
  auto c = make();
  openAndWait(*c, channel);
  const int openId = lastOpenId();
  // Ready and a size arrive but the first frame does not. This is the case the failsafe is for: it
  // uncovers the picture about 3 s later, after 2.9 s and before 3.1 s.
  state(openId, QStringLiteral("ready"), true);
  videoSize(openId);
  advance(2900);
  EXPECT_FALSE(c->snapshot().coverFailsafeFired);
  advance(200);
  EXPECT_TRUE(c->snapshot().coverFailsafeFired);
  // Forty seconds go well past the 30 s first-frame limit. The position moves in each round so
  // that the stall watchdog has no reason to act, which leaves the first-frame watchdog as the one
  // under test.
  for (int i = 0; i < 40; ++i) {
    send(ev(QStringLiteral("stats"), openId, {{QStringLiteral("positionMs"), i * 1000}, {QStringLiteral("tMs"), i * 1000}}));
    advance(1000);
  }
  EXPECT_NE(c->snapshot().phase, Media3Phase::reconnecting);
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
}

TEST_F(LiveControllerTest, StallsAfterThePictureRetry) {
  struct Case {
    const char* name;
    bool buffering;
    qint64 wait;
  };
  // The wait is the stall limit of each case. For 12000 ms the phase is checked at 11000 ms, still
  // playing, and at 12100 ms, reconnecting; for 10000 ms the two points are 9000 and 10100 ms.
  for (const Case& s : {Case{"buffer stall", true, 12000}, Case{"position stall", false, 10000}}) {
    auto c = make();
    openAndWait(*c, channel);
    const int openId = lastOpenId();
    pictureUp(openId);
    if (s.buffering) {
      state(openId, QStringLiteral("buffering"), false);
    } else {
      // A single report followed by silence leaves the position at 5000 ms, which is a stall
      // although the player still claims to be playing.
      send(ev(QStringLiteral("stats"), openId, {{QStringLiteral("positionMs"), 5000}, {QStringLiteral("tMs"), 1000}}));
    }
    advance(s.wait - 1000);
    EXPECT_EQ(c->snapshot().phase, Media3Phase::playing) << s.name;
    advance(1100);
    EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting) << s.name;
    // The fake host hands out session 3 in both cases, so the first controller is disposed before
    // the next one opens on the same bridge.
    c->dispose();
    settle();
  }
}

TEST_F(LiveControllerTest, AudioOnlyStreamCountsAsUpUntilVideoAppears) {
  auto c = make();
  openAndWait(*c, channel);
  const int openId = lastOpenId();
  // With no video track in the list there is no first frame to wait for, so ready with a playing
  // sound is enough to set firstFrame and the playing phase.
  send(ev(QStringLiteral("tracks"), openId,
          {{QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("selected"), true},
                                                              {QStringLiteral("supported"), true}}}}}));
  state(openId, QStringLiteral("ready"), true);
  EXPECT_TRUE(c->snapshot().firstFrame);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::playing);
  // Video turning up later takes that back. firstFrame is false again and the phase returns to
  // opening until a real picture arrives.
  send(ev(QStringLiteral("tracks"), openId,
          {{QStringLiteral("video"), QVariantList{QVariantMap{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720}}}},
           {QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("selected"), true},
                                                              {QStringLiteral("supported"), true}}}}}));
  EXPECT_FALSE(c->snapshot().firstFrame);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
}

TEST_F(LiveControllerTest, DecoderErrorsAskForAFallbackAndARefusalIsNotAskedAgainForThirtySeconds) {
  QStringList asked;
  bool allow = false;
  // Captures allow by reference, so the test can change the answer later. The /uhd suffix records
  // the flag, and the plain "decoding" expected below shows that it was false.
  auto c = make([&](const QString& why, bool uhd) {
    asked.append(why + (uhd ? QStringLiteral("/uhd") : QString()));
    return allow;
  });
  openAndWait(*c, channel);
  // The callback refuses, so the controller goes on with its own retry. The next two decoding
  // errors come within 1.7 s and are not put to the callback.
  error(lastOpenId(), QStringLiteral("decoding"));
  advance(600);  // retry
  error(lastOpenId(), QStringLiteral("decoding"));
  EXPECT_EQ(asked, QStringList{QStringLiteral("decoding")});
  EXPECT_FALSE(c->snapshot().fallback);
  advance(1100);
  error(lastOpenId(), QStringLiteral("decoding"));
  EXPECT_EQ(asked.size(), 1);  // asked less than 30 s ago

  // Refused while the standard engine was wedged: asked again at once when the wedge clears.
  allow = true;
  wedged = true;
  openAndWait(*c, channel);
  // Under two seconds after the refusal, this error follows a fresh open and has a different
  // reason. It reaches the callback, which now agrees, so the reason becomes the snapshot's
  // fallback.
  error(lastOpenId(), QStringLiteral("unsupported"));
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(c->snapshot().fallback, QStringLiteral("unsupported"));
  EXPECT_EQ(c->fallbackDetail(), QStringLiteral("cat_unsupported"));
}

TEST_F(LiveControllerTest, RefusedWhileWedgedIsAskedAgainOnceTheWedgeClears) {
  QStringList asked;
  bool allow = false;
  auto c = make([&](const QString& why, bool) {
    asked.append(why);
    return allow;
  });
  openAndWait(*c, channel);
  wedged = true;
  const int openId = lastOpenId();
  // The audio track is supported but not selected, so the picture runs without sound. That is the
  // audio-missing case, which is asked about within 3 s of the picture.
  send(ev(QStringLiteral("tracks"), openId,
          {{QStringLiteral("video"), QVariantList{QVariantMap{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720}}}},
           {QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("selected"), false},
                                                              {QStringLiteral("supported"), true}}}}}));
  pictureUp(openId);
  advance(3000);
  ASSERT_EQ(asked, QStringList{QStringLiteral("audio-missing")});
  // Two more seconds with the engine still wedged bring no second question.
  advance(2000);
  EXPECT_EQ(asked.size(), 1);
  // The next question comes within a second, about 6 s after the picture and far inside the 30 s
  // pause that follows an ordinary refusal. The cleared wedge is what lifts that pause.
  wedged = false;
  allow = true;
  advance(1000);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(c->snapshot().fallback, QStringLiteral("audio-missing"));
}

TEST_F(LiveControllerTest, SameTitleKeepsTitleMemoryAnotherTitleClearsIt) {
  auto c = make();
  openAndWait(*c, channel);
  int openId = lastOpenId();
  // The channel was opened without the UHD flag, so decodedUhd() here follows from the reported
  // 3840 by 2160 and not from the request.
  send(ev(QStringLiteral("tracks"), openId,
          {{QStringLiteral("video"), QVariantList{QVariantMap{{QStringLiteral("mime"), QStringLiteral("video/hevc")},
                                                              {QStringLiteral("width"), 3840},
                                                              {QStringLiteral("height"), 2160}}}}}));
  EXPECT_TRUE(c->decodedUhd());
  // Builds a separate Channel with the same type, id and address, so the title must be recognised
  // by its data and not by being the same object.
  openAndWait(*c, playItem(QStringLiteral("live"), QStringLiteral("c1"), channel.streamUrl()));
  EXPECT_EQ(c->videoMime(), QStringLiteral("video/hevc"));
  EXPECT_TRUE(c->decodedUhd());
  // A different id is another title: the codec and the UHD finding are forgotten, or they would be
  // applied to a stream they were not measured on.
  openAndWait(*c, other);
  EXPECT_FALSE(c->videoMime());
  EXPECT_FALSE(c->decodedUhd());
  EXPECT_EQ(host->lastArgs(QStringLiteral("open")).value(QStringLiteral("mediaType")).toString(),
            QStringLiteral("progressive"));
}

TEST_F(LiveControllerTest, UhdRequestOnANonUhdSessionCreatesANewSession) {
  auto c = make();
  openAndWait(*c, channel);
  openAndWait(*c, other, true);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  EXPECT_EQ(host->count(QStringLiteral("create")), 2);
  // Works out the expected tuning from the device the test runs on, so the whole argument map can
  // be compared without fixed numbers.
  const Media3Tuning uhd = Media3Tuning::applyOverrides(Media3Tuning::forChannel(
      Media3Tuning::bufferTier(DevicePerformance::tier(), DevicePerformance::totalMemMb()), true));
  EXPECT_EQ(host->lastArgs(QStringLiteral("create")), uhd.toCreateArgs());

  // Not with a fixed tuning.
  Media3LiveOptions options;
  options.bridge = bridge.get();
  options.lowTier = false;
  // This tuning is made for a non-UHD channel. Being set in the options it holds for both opens,
  // so the UHD request has no reason to replace the session.
  options.tuning = Media3Tuning::forChannel(DeviceTier::mid, false);
  Media3LiveController fixed(options);
  const Media3Done a = fixed.open({channel, false});
  ASSERT_TRUE(spinUntil([&] { settle(); return a.isDone(); }));
  const Media3Done b = fixed.open({other, true});
  ASSERT_TRUE(spinUntil([&] { settle(); return b.isDone(); }));
  // The counts continue from the first controller: its two creates plus one here make 3, and the
  // one dispose is still its own.
  EXPECT_EQ(host->count(QStringLiteral("create")), 3);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
}

TEST_F(LiveControllerTest, CreateTimeoutFailsAndTheLateSessionIsReleased) {
  // The reply comes after 8 s, while the controller gives up waiting before 6.1 s, so the session
  // appears when nobody expects it any more.
  host->reply(QStringLiteral("create"), MethodResult::success(kMedia3Created), 8000);
  bool asked = false;
  auto c = make([&](const QString& why, bool) {
    asked = why == u"bridge";
    return false;
  });
  c->open({channel, false});
  advance(6100);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("create-timeout"));
  EXPECT_EQ(c->snapshot().failure->category, Media3ErrorCategory::timeout);
  EXPECT_TRUE(asked);
  // The session id is part of the create reply, so there is nothing to release yet.
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 0);
  // At 8.1 s the late reply is in, and the controller must release session 3 itself or it would
  // stay open on the native side.
  advance(2000);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("dispose")).value(QStringLiteral("sessionId")).toInt(), 3);
}

TEST_F(LiveControllerTest, OpenFailureIsTerminalWithTheNativeCode) {
  host->reply(QStringLiteral("open"), MethodResult::error(QStringLiteral("OPEN_REFUSED"), QStringLiteral("no")));
  auto c = make();
  // The open still counts as done when the native side refuses it. Callers learn of the failure
  // from the snapshot, where reason is the controller's own word and codeName the native one.
  openAndWait(*c, channel);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("open-failed"));
  EXPECT_EQ(c->snapshot().failure->codeName, QStringLiteral("OPEN_REFUSED"));
  EXPECT_EQ(host->count(QStringLiteral("stop")), 1);
}

TEST_F(LiveControllerTest, MissingNativePlayerIsUnavailableWithoutAFallback) {
  host.reset();
  NoNativeMedia3 none(messenger);
  bool asked = false;
  // Records the call and agrees at once, so a question asked by mistake would show in asked.
  auto c = make([&](const QString&, bool) { return asked = true; });
  const Media3Done done = c->open({channel, false});
  // Moves the clock in each round, unlike openAndWait(), so that waits inside the open can run
  // out.
  ASSERT_TRUE(spinUntil([&] { advance(100); return done.isDone(); }));
  EXPECT_TRUE(c->unavailable());
  EXPECT_FALSE(Media3Availability::available());
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("unavailable"));
  EXPECT_FALSE(asked);
  c->dispose();
  settle();
}

TEST_F(LiveControllerTest, SuspendReleasesAndResumeOpensAgain) {
  auto c = make();
  EXPECT_TRUE(c->resume().isDone());  // nothing to resume
  openAndWait(*c, channel);
  const Media3Done s = c->suspend();
  ASSERT_TRUE(spinUntil([&] { settle(); return s.isDone(); }));
  EXPECT_EQ(c->snapshot().phase, Media3Phase::suspended);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  // The texture belonged to the released session, so the snapshot must drop it and nothing can go
  // on drawing from it.
  EXPECT_FALSE(c->snapshot().textureId);
  // A second suspend is done at once and sends no further release.
  EXPECT_TRUE(c->suspend().isDone());
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  // Takes no channel: the controller remembers the request and opens it on a new session.
  const Media3Done r = c->resume();
  ASSERT_TRUE(spinUntil([&] { settle(); return r.isDone(); }));
  EXPECT_EQ(host->count(QStringLiteral("create")), 2);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
}

TEST_F(LiveControllerTest, DisposeTwiceIsOneReleaseAndNotifiesNobodyAfterwards) {
  auto c = make();
  openAndWait(*c, channel);
  c->setMuted(true);
  settle();
  EXPECT_EQ(host->lastArgs(QStringLiteral("setVolume")).value(QStringLiteral("volume")).toDouble(), 0.0);
  const Media3Done first = c->dispose();
  // Read after the first dispose(), so a notification sent by the disposal itself is not counted
  // against the rule that silence follows.
  const int seen = notified;
  EXPECT_EQ(c->snapshot().phase, Media3Phase::disposed);
  const Media3Done second = c->dispose();
  EXPECT_TRUE(first == second);
  ASSERT_TRUE(spinUntil([&] { settle(); return first.isDone(); }));
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  // Open id 0 fits every open, so disposal alone can be the reason this event is dropped. The open
  // after it must not reach the host either.
  firstFrame(0);
  c->open({channel, false});
  settle();
  EXPECT_EQ(notified, seen);
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
}

TEST_F(LiveControllerTest, AMissingPlayerFoundAfterDisposeIsStillNotedForTheProcess) {
  // The VOD controller drops that answer (VodControllerTest.AMissingPlayerFoundAfterDisposeIsDropped).
  host->reply(QStringLiteral("create"), MethodResult::notImplemented(), 1000);
  auto c = make();
  c->open({channel, false});
  settle();
  // The create has to be on its way before the dispose; otherwise no answer would come back later
  // and the test would prove nothing.
  ASSERT_EQ(host->count(QStringLiteral("create")), 1);
  c->dispose();
  // The answer arrives 1 s after the call. It marks the player as missing for the whole process,
  // yet the phase stays disposed.
  advance(1100);
  EXPECT_TRUE(c->unavailable());
  EXPECT_FALSE(Media3Availability::available());
  EXPECT_EQ(c->snapshot().phase, Media3Phase::disposed);
}
