/*
 * Drives MethodChannelMedia3Bridge against a scripted fake of the native player, the two joined by
 * an in-process messenger. Each call is started as a task whose outcome lands in a slot; the tests
 * pump events until it is finished and move the clock by hand to reach exact time limits. A create
 * waits for the host's first hello event, while calls such as open and play do not. Events from
 * the host are parsed into a VOD signal and a live signal. The closing tests cover a host without
 * the native player and the event channel on its own.
 */
#include <gtest/gtest.h>

#include "channels/channel_names.h"
#include "channels/event_channel.h"
#include "media3/media3_bridge.h"
#include "media3/media3_live_records.h"
#include "media3/no_native_media3.h"
#include "support/media3_fake_host.h"
#include "playback_fixture.h"
#include "support/task_outcome.h"

using namespace ombrix;
using namespace ombrix::testing;
using channels::MethodResult;

namespace {

// Shared because both the test and the capture begun in start() refer to the same slot.
template <class T>
using Outcome = std::shared_ptr<TaskOutcome<T>>;

// Starts a task in the background; its outcome lands in the returned slot.
template <class T>
Outcome<T> start(platform::Task<T>&& task) {
  auto out = std::make_shared<TaskOutcome<T>>();
  captureInto(std::move(task), out);
  return out;
}

template <class T>
bool settle(const Outcome<T>& out) {
  return spinUntil([&] { return out->finished; });
}

class Media3BridgeTest : public PlaybackTest {
protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    // The host comes before the bridge, so the event channel is already served when the bridge
    // subscribes. NativeSideRegisteredLate covers the opposite order.
    host = std::make_unique<FakeMedia3Host>(messenger);
    bridge = std::make_unique<MethodChannelMedia3Bridge>(&messenger);
    // Events sent before the subscription is in place would find no listener, so no test body
    // starts until the host sees it.
    ASSERT_TRUE(spinUntil([&] { return host->listening(); }));
    // The bridge is its own context object, so these connections end with it. Both handlers also
    // write to order, which is the one record of how the two signals interleave.
    QObject::connect(bridge.get(), &MethodChannelMedia3Bridge::event, bridge.get(),
                     [this](const Media3Event& e) { live.append(e); order.append(QStringLiteral("live")); });
    QObject::connect(bridge.get(), &MethodChannelMedia3Bridge::vodEvent, bridge.get(),
                     [this](const Media3VodEvent& e) { vod.append(e); order.append(QStringLiteral("vod")); });
  }
  void TearDown() override {
    // The lists are declared after the bridge and so would be destroyed before it. Dropping the
    // bridge here ends the connections while the lists they append to still exist.
    bridge.reset();
    host.reset();
    PlaybackTest::TearDown();
  }

  // Opens the hello gate.
  void greet() {
    // The hello is also delivered as a live event, so a test that counts entries in live has to
    // allow for it. A failed ASSERT in this helper leaves the helper, not the calling test.
    host->hello(1);
    ASSERT_TRUE(spinUntil([&] { return bridge->helloSeen(); }));
  }

  // Declared first so that it is destroyed last: the host and the bridge both refer to it.
  channels::LocalMessenger messenger;
  std::unique_ptr<FakeMedia3Host> host;
  std::unique_ptr<MethodChannelMedia3Bridge> bridge;
  QList<Media3Event> live;
  QList<Media3VodEvent> vod;
  QStringList order;
};

// The fraction is deliberate input for the number handling: 7.9 is cut to texture 7. With no
// graveyard entry that count becomes 0, so this reply reads as {3, 7, 0}.
const QVariantMap kCreateReply{{QStringLiteral("sessionId"), 3}, {QStringLiteral("textureId"), 7.9}};

}  // namespace

TEST_F(Media3BridgeTest, CreateWaitsForTheFirstHelloAndOnlyOnce) {
  host->reply(QStringLiteral("create"), MethodResult::success(kCreateReply));
  auto first = start(bridge->create({{QStringLiteral("keepScreenOn"), true}}));
  pumpEvents();
  // One millisecond short of the two-second limit, so the create must still be waiting, neither
  // failed nor sent.
  clock.advance(1999);
  pumpEvents();
  EXPECT_FALSE(first->finished);
  EXPECT_EQ(host->count(QStringLiteral("create")), 0);  // nothing goes out before the hello
  host->hello(5);
  ASSERT_TRUE(settle(first));
  ASSERT_TRUE(first->value) << first->error;
  EXPECT_EQ(*first->value, (Media3Created{3, 7, 0}));
  EXPECT_EQ(host->lastArgs(QStringLiteral("create")).value(QStringLiteral("keepScreenOn")), QVariant(true));
  ASSERT_EQ(live.size(), 1);
  EXPECT_TRUE(live[0].is<Media3Hello>());
  // The hello carries its own session id, 5, which has no bearing on the 3 that the create reply
  // returns.
  EXPECT_EQ(live[0].sessionId, 5);

  // The gate stays open: the next create goes out without any time passing.
  host->reply(QStringLiteral("create"),
              MethodResult::success(QVariantMap{{QStringLiteral("sessionId"), 4.0}, {QStringLiteral("textureId"), 8},
                                                {QStringLiteral("graveyard"), 2}}));
  auto second = start(bridge->create({}));
  ASSERT_TRUE(settle(second));
  ASSERT_TRUE(second->value) << second->error;
  // A session id sent as the double 4.0 is accepted as 4; the malformed replies test shows that a
  // string is not.
  EXPECT_EQ(*second->value, (Media3Created{4, 8, 2}));
}

TEST_F(Media3BridgeTest, CreateWithoutHelloFailsAfterTwoSeconds) {
  auto created = start(bridge->create({}));
  // Lets the create reach its wait before the clock jumps by the full limit.
  pumpEvents();
  clock.advance(MethodChannelMedia3Bridge::kHelloWaitMs);
  ASSERT_TRUE(settle(created));
  const auto e = created->errorAs<Media3Unavailable>();
  ASSERT_TRUE(e) << created->error;
  EXPECT_EQ(e->reason(), QStringLiteral("no-hello"));
  EXPECT_EQ(e->toString(), QStringLiteral("Media3Unavailable(no-hello)"));
  EXPECT_EQ(host->count(QStringLiteral("create")), 0);
  // A hello after the time limit still opens the gate for later creates.
  host->reply(QStringLiteral("create"), MethodResult::success(kCreateReply));
  greet();
  auto later = start(bridge->create({}));
  ASSERT_TRUE(settle(later));
  EXPECT_TRUE(later->value) << later->error;
}

// Uses the base fixture because Media3BridgeTest already puts a host in place before its bridge,
// and this test needs the reverse.
TEST_F(PlaybackTest, NativeSideRegisteredLateIsSubscribedToAtTheNextCreate) {
  channels::LocalMessenger late;
  MethodChannelMedia3Bridge bridge(&late);  // nobody answers the event channel yet
  pumpEvents();
  FakeMedia3Host host(late);
  host.reply(QStringLiteral("create"), MethodResult::success(kCreateReply));
  pumpEvents();
  // Registering the host is not enough: the bridge does not retry by itself, and only the create
  // below makes it subscribe again.
  EXPECT_FALSE(host.listening());
  auto created = start(bridge.create({}));
  ASSERT_TRUE(spinUntil([&] { return host.listening(); }));
  EXPECT_EQ(host.listens, 1);
  // Has to follow the subscription, since the create is now waiting for this event.
  host.hello(1);
  ASSERT_TRUE(settle(created));
  EXPECT_TRUE(created->value) << created->error;
  EXPECT_TRUE(bridge.helloSeen());
  // Listened to now: later creates do not subscribe again.
  auto second = start(bridge.create({}));
  ASSERT_TRUE(settle(second));
  EXPECT_EQ(host.listens, 1);
}

TEST_F(Media3BridgeTest, MalformedCreateRepliesAndNativeErrors) {
  // With the gate already open, each create goes straight to the host and no clock movement is
  // needed.
  greet();
  struct Case {
    MethodResult reply;
    const char* code;
    const char* message;
  };
  // A missing reply gets a message of its own; a reply of the wrong shape is malformed. The string
  // "3" is refused as a session id although it could be converted, and a map without textureId
  // fails as a whole. An error raised by the host keeps its own code and message instead of
  // becoming CREATE_FAILED.
  const Case cases[] = {
      {MethodResult::success(), "CREATE_FAILED", "create returned no session"},
      {MethodResult::success(QVariantMap{{QStringLiteral("sessionId"), QStringLiteral("3")},
                                         {QStringLiteral("textureId"), 7}}),
       "CREATE_FAILED", "create reply malformed"},
      {MethodResult::success(QVariantMap{{QStringLiteral("sessionId"), 3}}), "CREATE_FAILED", "create reply malformed"},
      {MethodResult::success(QStringLiteral("session 3")), "CREATE_FAILED", "create reply malformed"},
      {MethodResult::error(QStringLiteral("OOM"), QStringLiteral("no decoder left")), "OOM", "no decoder left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    host->reply(QStringLiteral("create"), c.reply);
    auto created = start(bridge->create({}));
    ASSERT_TRUE(settle(created));
    const auto e = created->errorAs<Media3PlatformError>();
    ASSERT_TRUE(e) << created->error;
    EXPECT_EQ(e->code(), QString::fromLatin1(c.code));
    EXPECT_EQ(e->message(), QString::fromLatin1(c.message));
  }
}

TEST_F(Media3BridgeTest, LiveCallsTheirWireAndReplies) {
  Media3OpenArgs open;
  open.sessionId = 3;
  open.openId = 11;
  open.url = QStringLiteral("http://h/live/1.m3u8");
  open.userAgent = QString::fromLatin1(LiveHttpIdentity::kUserAgent);
  open.headers = {{QStringLiteral("Connection"), QStringLiteral("keep-alive")}};
  open.mediaType = QStringLiteral("hls");
  open.muted = true;
  auto opened = start(bridge->open(open));
  ASSERT_TRUE(settle(opened));
  EXPECT_TRUE(opened->value) << opened->error;
  const QVariantMap sent = host->lastArgs(QStringLiteral("open"));
  EXPECT_EQ(sent.value(QStringLiteral("openId")).toInt(), 11);
  EXPECT_EQ(sent.value(QStringLiteral("mediaType")).toString(), QStringLiteral("hls"));
  EXPECT_EQ(sent.value(QStringLiteral("muted")), QVariant(true));
  EXPECT_EQ(sent.value(QStringLiteral("headers")).toMap().value(QStringLiteral("Connection")).toString(),
            QStringLiteral("keep-alive"));
  // The live path leaves this key out altogether, whereas openVod sends it as false.
  EXPECT_FALSE(sent.contains(QStringLiteral("live")));

  auto volume = start(bridge->setVolume(3, 0.0));
  ASSERT_TRUE(settle(volume));
  EXPECT_EQ(host->lastArgs(QStringLiteral("setVolume")).value(QStringLiteral("volume")).typeId(), QMetaType::Double);

  // Dispose replies: none means already gone; odd values take their defaults.
  struct Case {
    MethodResult reply;
    Media3TeardownInfo expected;
  };
  // Expected values are milliseconds, timed out, already gone. In the second case 12.7 is cut to
  // 12 and timedOut stays false because 1 is not a bool. In the third, "5" is a string and gives
  // 0, and a map without the already entry means false, unlike no reply at all.
  const Case cases[] = {
      {MethodResult::success(), {0, false, true}},
      {MethodResult::success(QVariantMap{{QStringLiteral("ms"), 12.7}, {QStringLiteral("timedOut"), 1},
                                         {QStringLiteral("already"), true}}),
       {12, false, true}},
      {MethodResult::success(QVariantMap{{QStringLiteral("ms"), QStringLiteral("5")}, {QStringLiteral("timedOut"), true}}),
       {0, true, false}},
  };
  for (const Case& c : cases) {
    host->reply(QStringLiteral("dispose"), c.reply);
    auto disposed = start(bridge->dispose(3));
    ASSERT_TRUE(settle(disposed));
    ASSERT_TRUE(disposed->value) << disposed->error;
    EXPECT_EQ(*disposed->value, c.expected);
  }

  // Live-path errors pass unchanged.
  host->reply(QStringLiteral("stop"), MethodResult::error(QStringLiteral("NO_SESSION")));
  auto stopped = start(bridge->stop(3));
  ASSERT_TRUE(settle(stopped));
  // The error keeps its platform type here; the same kind of failure on a VOD call arrives as
  // Media3VodException.
  const auto e = stopped->errorAs<Media3PlatformError>();
  ASSERT_TRUE(e) << stopped->error;
  EXPECT_EQ(e->code(), QStringLiteral("NO_SESSION"));
}

TEST_F(Media3BridgeTest, VodCallsMapNativeErrors) {
  struct Case {
    const char* nativeCode;
    const char* code;
    bool stale;
  };
  // Characters outside the accepted set become underscores, so "weird code!" turns into
  // "weird_code_" with its case kept. Long codes are cut to 24 characters, which is where
  // "A_VERY_LONG_NATIVE_ERROR" ends. Of these codes, STALE_TRACKS alone counts as stale.
  const Case cases[] = {
      {"STALE_TRACKS", "STALE_TRACKS", true},
      {"NOT_SEEKABLE", "NOT_SEEKABLE", false},
      {"weird code!", "weird_code_", false},
      {"", "INTERNAL", false},
      {"A_VERY_LONG_NATIVE_ERROR_CODE_NAME", "A_VERY_LONG_NATIVE_ERROR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nativeCode);
    host->reply(QStringLiteral("selectAudioTrack"), MethodResult::error(QString::fromLatin1(c.nativeCode)));
    auto picked = start(bridge->selectAudioTrack(3, 1, 2, 7));
    ASSERT_TRUE(settle(picked));
    const auto e = picked->errorAs<Media3VodException>();
    ASSERT_TRUE(e) << picked->error;
    EXPECT_EQ(e->code(), QString::fromLatin1(c.code));
    EXPECT_EQ(e->isStale(), c.stale);
  }
  // Compares the whole map, so an extra or renamed key fails too. The arguments 3, 1, 2, 7 land as
  // session, group, index and revision.
  const QVariantMap args = host->lastArgs(QStringLiteral("selectAudioTrack"));
  EXPECT_EQ(args, (QVariantMap{{QStringLiteral("sessionId"), 3}, {QStringLiteral("group"), 1},
                               {QStringLiteral("index"), 2}, {QStringLiteral("rev"), 7}}));

  // Two corrections in one call: the position -5 is raised to 0, and the unknown mode "fast" is
  // left out of the map instead of being passed on. The known mode closestSync below is sent.
  auto seek = start(bridge->seekTo(3, -5, QStringLiteral("fast")));
  ASSERT_TRUE(settle(seek));
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")),
            (QVariantMap{{QStringLiteral("sessionId"), 3}, {QStringLiteral("positionMs"), qint64(0)}}));
  auto exact = start(bridge->seekTo(3, 61000, QStringLiteral("closestSync")));
  ASSERT_TRUE(settle(exact));
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")).value(QStringLiteral("mode")).toString(), QStringLiteral("closestSync"));

  Media3VodOpenArgs open;
  open.sessionId = 3;
  open.openId = 12;
  open.url = QStringLiteral("http://h/movie/1.mkv");
  open.mediaType = QStringLiteral("progressive");
  // A negative start is raised to 0 on the wire, just like a negative seek.
  open.startPositionMs = -1;
  auto opened = start(bridge->openVod(open));
  ASSERT_TRUE(settle(opened));
  EXPECT_TRUE(opened->value) << opened->error;
  const QVariantMap sent = host->lastArgs(QStringLiteral("open"));
  EXPECT_EQ(sent.value(QStringLiteral("startPositionMs")).toLongLong(), 0);
  EXPECT_EQ(sent.value(QStringLiteral("live")), QVariant(false));
  // Never set above, so this is the default: a VOD open starts playing unless told otherwise.
  EXPECT_EQ(sent.value(QStringLiteral("playWhenReady")), QVariant(true));

  auto off = start(bridge->setTextEnabled(3, false));
  ASSERT_TRUE(settle(off));
  EXPECT_EQ(host->lastArgs(QStringLiteral("setTextEnabled")).value(QStringLiteral("enabled")), QVariant(false));
}

TEST_F(Media3BridgeTest, RepliesArriveWhenTheHostAnswers) {
  // The last argument delays the reply by 800 ms of clock time. The call itself reaches the host
  // at once, so the count is 1 while the task is still open.
  host->reply(QStringLiteral("play"), MethodResult::success(), 800);
  auto playing = start(bridge->play(3));
  pumpEvents();
  EXPECT_EQ(host->count(QStringLiteral("play")), 1);
  clock.advance(799);
  pumpEvents();
  EXPECT_FALSE(playing->finished);  // the bridge adds no limit of its own
  clock.advance(1);
  ASSERT_TRUE(settle(playing));
  EXPECT_TRUE(playing->value) << playing->error;
}

TEST_F(Media3BridgeTest, EventsReachBothStreamsVodFirst) {
  // A scripted tracks map with a revision: once on each stream, the VOD one first.
  host->script(QStringLiteral("pause"),
               {QVariantMap{{QStringLiteral("type"), QStringLiteral("tracks")}, {QStringLiteral("sessionId"), 3},
                            {QStringLiteral("openId"), 12}, {QStringLiteral("rev"), 4},
                            {QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("group"), 0},
                                                                               {QStringLiteral("index"), 0},
                                                                               {QStringLiteral("selected"), true},
                                                                               {QStringLiteral("supported"), true}}}}}});
  auto paused = start(bridge->pause(3));
  ASSERT_TRUE(settle(paused));
  // Waits for the live entry because it is the later of the two; once it is there, the VOD one
  // must be too.
  ASSERT_TRUE(spinUntil([&] { return live.size() == 1; }));
  EXPECT_EQ(order, (QStringList{QStringLiteral("vod"), QStringLiteral("live")}));
  ASSERT_EQ(vod.size(), 1);
  EXPECT_EQ(vod[0].tracks()->rev, 4);
  EXPECT_EQ(vod[0].openId, 12);
  EXPECT_TRUE(live[0].is<Media3TracksEvent>());

  // Stream errors and maps that fit neither parser are dropped; the subscription stays.
  order.clear();
  host->sendError(QStringLiteral("boom"));
  host->send(QVariantList{1, 2});
  // This state map reaches neither signal. The position map after it reaches the VOD signal alone,
  // and the error map reaches both, which makes the three entries expected below: vod, vod, live.
  host->send(QVariantMap{{QStringLiteral("type"), QStringLiteral("state")}, {QStringLiteral("state"), QStringLiteral("paused")}});
  host->send(QVariantMap{{QStringLiteral("type"), QStringLiteral("position")}, {QStringLiteral("positionMs"), 5000},
                         {QStringLiteral("state"), QStringLiteral("ready")}});
  host->send(QVariantMap{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("code"), 2008},
                         {QStringLiteral("positionMs"), 100}, {QStringLiteral("category"), QStringLiteral("network")},
                         {QStringLiteral("detail"), QStringLiteral("RangeGuardException")}});
  // Reaching three entries also proves that the stream error did not end the subscription, since
  // the good maps were sent after it.
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (QStringList{QStringLiteral("vod"), QStringLiteral("vod"), QStringLiteral("live")}));
  // Only order was cleared, so the indexes go on from the tracks event: vod[1] is the position,
  // while vod[2] and live[1] come from the same error map.
  EXPECT_TRUE(vod[1].is<Media3VodPosition>());
  EXPECT_TRUE(vod[2].as<Media3VodErrorExtra>()->rangeGuard());
  EXPECT_EQ(live[1].as<Media3ErrorEvent>()->category, Media3ErrorCategory::network);
}

// The program's stand-in: a host without the native player.
TEST_F(PlaybackTest, NoNativeMedia3AnswersEveryCallAsMissing) {
  channels::LocalMessenger messenger;
  NoNativeMedia3 none(messenger);
  MethodChannelMedia3Bridge bridge(&messenger);
  pumpEvents();

  // Generic because the calls return different result types. A failed ASSERT leaves just this
  // lambda, so the calls after it are still checked.
  auto expectMissing = [](auto out, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(settle(out));
    const auto e = out->template errorAs<Media3Unavailable>();
    ASSERT_TRUE(e) << out->error;
    EXPECT_EQ(e->reason(), QStringLiteral("missing-plugin"));
  };
  expectMissing(start(bridge.open({})), "open");
  expectMissing(start(bridge.stop(1)), "stop");
  expectMissing(start(bridge.setVolume(1, 1.0)), "setVolume");
  expectMissing(start(bridge.dispose(1)), "dispose");
  // The VOD path lets the missing player through as it is, not as a VOD error.
  expectMissing(start(bridge.openVod({})), "openVod");
  expectMissing(start(bridge.play(1)), "play");
  expectMissing(start(bridge.pause(1)), "pause");
  expectMissing(start(bridge.seekTo(1, 0, {})), "seekTo");
  expectMissing(start(bridge.selectAudioTrack(1, 0, 0, 0)), "selectAudioTrack");
  expectMissing(start(bridge.selectTextTrack(1, 0, 0, 0)), "selectTextTrack");
  expectMissing(start(bridge.setTextEnabled(1, false)), "setTextEnabled");

  // Unlike the calls above, create waits for a hello before sending anything. None comes, so it
  // fails at 1999 + 1 = 2000 ms with no-hello rather than missing-plugin.
  auto created = start(bridge.create({}));
  pumpEvents();
  clock.advance(1999);
  pumpEvents();
  EXPECT_FALSE(created->finished);
  clock.advance(1);
  ASSERT_TRUE(settle(created));
  const auto e = created->errorAs<Media3Unavailable>();
  ASSERT_TRUE(e) << created->error;
  EXPECT_EQ(e->reason(), QStringLiteral("no-hello"));

  // A bridge with no messenger at all behaves the same.
  MethodChannelMedia3Bridge detached(nullptr);
  expectMissing(start(detached.stop(1)), "detached stop");
}

TEST(EventChannel, ValuesErrorsEndAndCancel) {
  channels::LocalMessenger messenger;
  const QString name = QStringLiteral("test/stream");
  const channels::EventChannel host(name, &messenger);
  // Kept outside the handler so the test can go on sending after the listen call has been
  // answered.
  std::shared_ptr<channels::EventChannel::Sink> sink;
  int cancels = 0;
  host.setStreamHandler({[&](std::shared_ptr<channels::EventChannel::Sink> s) {
                           sink = std::move(s);
                           sink->success(QStringLiteral("first"));  // sent while answering "listen"
                           return QString();
                         },
                         [&] { ++cancels; }});
  QVariantList values;
  QStringList errors;
  int ends = 0;
  // Optional, so that no answer yet can be told apart from a refusal.
  std::optional<bool> accepted;
  const channels::EventChannel app(name, &messenger);
  app.listen({[&](const QVariant& v) { values.append(v); },
              [&](const QString& code, const QString&) { errors.append(code); }, [&] { ++ends; },
              [&](bool ok) { accepted = ok; }});
  // Waits for both the acceptance and the first value, so the test does not depend on which
  // arrives first.
  ASSERT_TRUE(spinUntil([&] { return accepted.has_value() && !values.isEmpty(); }));
  EXPECT_TRUE(*accepted);
  sink->error(QStringLiteral("E1"));
  sink->success(QVariantMap{{QStringLiteral("n"), 2}});
  sink->endOfStream();
  ASSERT_TRUE(spinUntil([&] { return ends == 1; }));
  EXPECT_EQ(values, (QVariantList{QStringLiteral("first"), QVariantMap{{QStringLiteral("n"), 2}}}));
  EXPECT_EQ(errors, QStringList{QStringLiteral("E1")});
  app.cancel();
  ASSERT_TRUE(spinUntil([&] { return cancels == 1; }));
  // The host still holds its sink after the cancel; a value sent through it must not reach the old
  // listener.
  sink->success(3);
  pumpEvents();
  EXPECT_EQ(values.size(), 2);  // nothing after the cancel

  // A channel nobody serves refuses the subscription.
  std::optional<bool> refused;
  const channels::EventChannel nobody(QStringLiteral("test/none"), &messenger);
  // The error and end callbacks are left empty; only the acceptance callback is needed to see the
  // refusal.
  nobody.listen({[](const QVariant&) {}, {}, {}, [&](bool ok) { refused = ok; }});
  ASSERT_TRUE(spinUntil([&] { return refused.has_value(); }));
  EXPECT_FALSE(*refused);
}
