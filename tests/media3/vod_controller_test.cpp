/*
 * Runs a Media3VodController against the scripted native host, a fake clock and an in-memory store
 * for positions, durations and watch records. A test opens a title, reports ranges, duration,
 * tracks and positions under the current open id, then checks the snapshot, the native calls and
 * what was stored. Much of it is about order: a resume seek waits for range support, key presses
 * gather into one seek, and choices made for a title last over its reopens but not into another
 * title. The remaining tests cover retries, suspend, disposal and a native player that does not
 * answer.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "media3/media3_availability.h"
#include "media3/media3_vod_controller.h"
#include "media3/no_native_media3.h"
#include "media3_fixture.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "utils/audio_memory_policy.h"

using namespace ombrix;
using namespace ombrix::testing;
using channels::MethodResult;

namespace {

// Positions, durations and watch records in memory.
class MemoryVodStore final : public Media3VodStore {
public:
  // The interface's methods are const, so the members they write to must be mutable. Being public,
  // they also let tests seed a position and read back what was saved.
  mutable QHash<QString, qint64> positions;
  mutable QHash<QString, qint64> durations;
  mutable QStringList finished;
  mutable QList<Channel> watched;
  mutable QList<std::pair<qint64, bool>> saves;

  platform::Task<std::optional<qint64>> position(QString id) const override { return valueOf(positions, id); }
  platform::Task<std::optional<qint64>> duration(QString id) const override { return valueOf(durations, id); }
  platform::Task<void> savePosition(QString id, qint64 positionMs, bool force) const override {
    positions.insert(id, positionMs);
    // positions keeps the latest value per title, while saves keeps each call with its force flag
    // in order.
    saves.append({positionMs, force});
    co_return;
  }
  platform::Task<void> saveDuration(QString id, qint64 durationMs) const override {
    // A length of zero or less is not stored, so an unknown duration cannot replace a known one.
    if (durationMs > 0) durations.insert(id, durationMs);
    co_return;
  }
  platform::Task<void> finish(QString id) const override {
    finished.append(id);
    // A finished title loses its resume point, so position() then gives an empty value and not the
    // last place before the end.
    positions.remove(id);
    co_return;
  }
  platform::Task<void> recordWatch(Channel item) const override {
    watched.append(item);
    co_return;
  }

private:
  // The coroutine holds its own copy of the id but only a reference to the map, so the store must
  // outlive a pending read. A title without an entry gives an empty optional, which differs from a
  // stored 0.
  static platform::Task<std::optional<qint64>> valueOf(const QHash<QString, qint64>& map, QString id) {
    std::optional<qint64> v;
    if (map.contains(id)) v = map.value(id);
    co_return v;
  }
};

// The group equals the index, so the second audio track is group 1 and the tests can recognise it
// in the selection call.
QVariantMap audioTrack(int index, const QString& language, bool selected) {
  return {{QStringLiteral("group"), index},   {QStringLiteral("index"), 0},
          {QStringLiteral("id"), QStringLiteral("a%1").arg(index)},
          {QStringLiteral("selected"), selected}, {QStringLiteral("supported"), true},
          {QStringLiteral("language"), language}, {QStringLiteral("label"), QString()}};
}
// Text groups start at 10 and the video track of tracks() is group 20, so a group number in a
// native call shows which kind of track was meant. Text track 1, for example, is group 11.
QVariantMap textTrack(int index, const QString& language, bool selected = false) {
  return {{QStringLiteral("group"), 10 + index}, {QStringLiteral("index"), 0},
          {QStringLiteral("id"), QStringLiteral("t%1").arg(index)},
          {QStringLiteral("selected"), selected},  {QStringLiteral("supported"), true},
          {QStringLiteral("language"), language}};
}

class VodControllerTest : public Media3Test {
protected:
  // The base goes first because it builds the bridge and the host. Each test then gets an empty
  // store, so no resume position leaks from one to the next.
  void SetUp() override {
    Media3Test::SetUp();
    store = std::make_shared<MemoryVodStore>();
  }

  // lowTier is a parameter here because it changes behaviour under test: when subtitles are chosen
  // and whether a missing player is noted for the process.
  std::unique_ptr<Media3VodController> make(Media3VodController::FallbackAllowed allow = {}, bool lowTier = false) {
    Media3VodOptions options;
    options.fallbackAllowed = std::move(allow);
    options.bridge = bridge.get();
    options.store = store;
    options.lowTier = lowTier;
    options.wedgeProbe = [] { return false; };
    return std::make_unique<Media3VodController>(options);
  }
  void openAndWait(Media3VodController& c, const Channel& item, bool uhd = false) {
    const Media3Done done = c.open({item, uhd});
    ASSERT_TRUE(spinUntil([&] { settle(); return done.isDone(); }));
  }
  int openId() const { return lastOpenId(QStringLiteral("open")); }
  QVariantMap openArgs() const { return host->lastArgs(QStringLiteral("open")); }

  // The title plays: ranges served, duration known, picture up, ready and playing at positionMs.
  void playing(int id, qint64 positionMs = 0, qint64 durationMs = 5400000) {
    send(ev(QStringLiteral("source"), id, {{QStringLiteral("acceptRanges"), QStringLiteral("bytes")},
                                           {QStringLiteral("status"), 206}}));
    send(ev(QStringLiteral("timeline"), id, {{QStringLiteral("durationMs"), durationMs}, {QStringLiteral("seekable"), true}}));
    state(id, QStringLiteral("ready"), true);
    videoSize(id);
    firstFrame(id);
    position(id, positionMs, durationMs);
  }
  // Reports the buffer 20 s ahead of the position and the title as seekable and ready, so a caller
  // varies just the position unless it says otherwise.
  void position(int id, qint64 positionMs, qint64 durationMs = 5400000, bool playWhenReady = true) {
    send(ev(QStringLiteral("position"), id,
            {{QStringLiteral("positionMs"), positionMs}, {QStringLiteral("durationMs"), durationMs},
             {QStringLiteral("bufferedMs"), positionMs + 20000}, {QStringLiteral("seekable"), true},
             {QStringLiteral("playWhenReady"), playWhenReady}, {QStringLiteral("state"), QStringLiteral("ready")}}));
  }
  // The revision numbers the track list, and a selection call carries it back so the native side
  // can tell an outdated choice. The keys set here replace entries of the same name in extra.
  void tracks(int id, int rev, QVariantList audio, QVariantList text, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("rev"), rev);
    extra.insert(QStringLiteral("video"),
                 QVariantList{QVariantMap{{QStringLiteral("group"), 20}, {QStringLiteral("index"), 0},
                                          {QStringLiteral("selected"), true}, {QStringLiteral("mime"), QStringLiteral("video/avc")},
                                          {QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080}}});
    extra.insert(QStringLiteral("audio"), audio);
    extra.insert(QStringLiteral("text"), text);
    send(ev(QStringLiteral("tracks"), id, extra));
  }

  std::shared_ptr<MemoryVodStore> store;
  // The two titles differ in type and id, so opening one after the other is a change of title for
  // the controller.
  Channel movie = playItem(QStringLiteral("movie"), QStringLiteral("m1"), QStringLiteral("http://127.0.0.1:1/movie/1.mp4"),
                           QStringLiteral("Ocean Drift (2019)"));
  Channel episode = playItem(QStringLiteral("series"), QStringLiteral("e1"), QStringLiteral("http://127.0.0.1:1/series/1.mkv"),
                             QStringLiteral("Harbour S01E01"));
};

}  // namespace

TEST_F(VodControllerTest, HappyPathResumesTheStoredPositionAfterReady) {
  // The stored place is ten minutes into a title of ninety.
  store->positions.insert(QStringLiteral("m1"), 600000);
  store->durations.insert(QStringLiteral("m1"), 5400000);
  auto c = make();
  openAndWait(*c, movie);
  EXPECT_EQ(host->lastArgs(QStringLiteral("create")).value(QStringLiteral("mode")).toString(), QStringLiteral("vod"));
  QVariantMap args = openArgs();
  EXPECT_EQ(args.value(QStringLiteral("startPositionMs")).toLongLong(), 0);  // ranges not known yet
  EXPECT_EQ(args.value(QStringLiteral("mediaType")).toString(), QStringLiteral("progressive"));
  EXPECT_EQ(args.value(QStringLiteral("loadRetry")).toInt(), 3);
  const int id = openId();
  // The native player starts at 0, and this call supplies the range support that allows the jump.
  // The resume is therefore exactly one seekTo to 600000.
  playing(id, 0);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::playing);
  EXPECT_TRUE(c->snapshot().canSeek);
  ASSERT_EQ(host->count(QStringLiteral("seekTo")), 1);
  const QVariantMap seek = host->lastArgs(QStringLiteral("seekTo"));
  EXPECT_EQ(seek.value(QStringLiteral("positionMs")).toLongLong(), 600000);
  // The resume seek names its mode. A seek made by the user carries none, as the seek window test
  // checks.
  EXPECT_EQ(seek.value(QStringLiteral("mode")).toString(), QStringLiteral("previousSync"));
  ASSERT_EQ(store->watched.size(), 1);
  EXPECT_EQ(store->watched.first().id(), QStringLiteral("m1"));
  // Until the native side reports the seek as done, the shown position stays on the target, so the
  // done event must come before the position reports below can count.
  send(ev(QStringLiteral("seek"), id, {{QStringLiteral("phase"), QStringLiteral("done")}, {QStringLiteral("toMs"), 600000}}));
  state(id, QStringLiteral("ready"), true);
  // Eight reports one second apart end at 600000 + 8 * 1000 = 608000, while resumedFromMs keeps
  // the place where playback was taken up.
  for (int i = 1; i <= 8; ++i) {
    advance(1000);
    position(id, 600000 + i * 1000);
  }
  EXPECT_EQ(c->progress().positionMs, 608000);
  EXPECT_EQ(c->progress().durationMs, 5400000);
  EXPECT_EQ(c->snapshot().resumedFromMs, 600000);

  // Leaving saves the position at once.
  const Media3Done flushed = c->flush();
  ASSERT_TRUE(spinUntil([&] { settle(); return flushed.isDone(); }));
  EXPECT_EQ(store->positions.value(QStringLiteral("m1")), 608000);
  ASSERT_FALSE(store->saves.isEmpty());
  // The second value is the force flag, which sets this save apart from an ordinary one during
  // playback.
  EXPECT_TRUE(store->saves.last().second);
}

TEST_F(VodControllerTest, SlowPreferenceReadsHoldTheOpenAtMost300MsTogether) {
  SubtitlePrefs::setReadDelayForTests(1000);  // each of its four reads
  AudioPrefs::setReadDelayForTests(1000);
  // Both loads are under way before the open begins, so the open meets reads that will take far
  // longer than it may wait.
  auto subsLoad = SubtitlePrefs::ensureLoaded();
  auto audioLoad = AudioPrefs::ensureLoaded();
  settle();
  auto c = make();
  const Media3Done done = c->open({movie, false});
  // At 200 ms the open is still held back. At 400 ms it has gone ahead, whereas two limits of 300
  // ms in a row would have held it until 600 ms.
  advance(200);
  EXPECT_EQ(host->count(QStringLiteral("create")), 0);
  advance(200);  // one 300 ms limit for both waits, not one after the other
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  ASSERT_TRUE(spinUntil([&] { settle(); return done.isDone(); }));
  // Lets the slow reads finish inside this test: four of 1 s each fit into the 5 s.
  advance(5000);
  EXPECT_TRUE(subsLoad.isReady() && audioLoad.isReady());
}

TEST_F(VodControllerTest, SeeksWithinTheWindowAddUpToOneNativeSeek) {
  auto c = make();
  openAndWait(*c, movie);
  const int id = openId();
  EXPECT_FALSE(c->seekBy(10));  // nothing known yet
  playing(id, 60000);
  ASSERT_TRUE(c->snapshot().canSeek);
  // Counting from here keeps the check on new seeks, whatever the start of playback may have sent.
  const int seeksBefore = host->count(QStringLiteral("seekTo"));
  // Each press adds to the pending target and not to the reported position: 60 s becomes 70, 80
  // and then 90 s. The presses are 100 ms apart, which keeps them inside one window.
  EXPECT_TRUE(c->seekBy(10));
  EXPECT_EQ(c->progress().positionMs, 70000);
  advance(100);
  EXPECT_TRUE(c->seekBy(10));
  EXPECT_EQ(c->progress().positionMs, 80000);
  // Taking this report over would throw the shown position back to 61 s and make the next press
  // start from there.
  position(id, 61000);  // the native side still reports the old place
  EXPECT_EQ(c->progress().positionMs, 80000);
  advance(100);
  EXPECT_TRUE(c->seekBy(10));
  EXPECT_EQ(c->positionMs(), 90000);
  // After 250 ms without a press the window closes, and the three presses leave as one seek to
  // 90000.
  advance(250);
  ASSERT_EQ(host->count(QStringLiteral("seekTo")), seeksBefore + 1);
  const QVariantMap seek = host->lastArgs(QStringLiteral("seekTo"));
  EXPECT_EQ(seek.value(QStringLiteral("positionMs")).toLongLong(), 90000);
  EXPECT_FALSE(seek.contains(QStringLiteral("mode")));
  // Sending the seek does not settle it; it stays pending until the native side reports it done.
  EXPECT_TRUE(c->seekPending());

  // A newer target pending when the seek lands: the shown position stays on it.
  EXPECT_TRUE(c->seekToMs(99999999));
  EXPECT_EQ(c->progress().positionMs, 5400000);
  // Reports the older seek to 90000 as done. The newer target has not been sent yet, so the seek
  // must stay pending and the display must not jump back.
  send(ev(QStringLiteral("seek"), id, {{QStringLiteral("phase"), QStringLiteral("done")}, {QStringLiteral("toMs"), 90000}}));
  EXPECT_TRUE(c->seekPending());
  EXPECT_EQ(c->progress().positionMs, 5400000);
  EXPECT_TRUE(c->seekToMs(-5));
  EXPECT_EQ(c->progress().positionMs, 0);
}

TEST_F(VodControllerTest, RejectedSeekIsWithdrawnAndNotSeekableTurnsSeekingOff) {
  host->reply(QStringLiteral("seekTo"), MethodResult::error(QStringLiteral("NOT_SEEKABLE"), QStringLiteral("live edge")));
  auto c = make();
  openAndWait(*c, movie);
  playing(openId(), 60000);
  // The press itself succeeds, because the refusal is known only when the native call has been
  // answered.
  ASSERT_TRUE(c->seekBy(30));
  // Passes the 250 ms window, so the seek is sent and refused. The pending target goes away, and
  // NOT_SEEKABLE also turns seeking off for the presses that follow.
  advance(300);
  EXPECT_FALSE(c->seekPending());
  EXPECT_FALSE(c->snapshot().canSeek);
  EXPECT_FALSE(c->seekBy(30));
}

TEST_F(VodControllerTest, RangeGuardErrorReopensOnceFromZeroWithSeekingOff) {
  store->positions.insert(QStringLiteral("m1"), 600000);
  auto c = make();
  openAndWait(*c, movie);
  int id = openId();
  // No source event has come, so range support is still unknown and the stored position has not
  // been sought yet.
  state(id, QStringLiteral("ready"), true);
  // This code and detail mark a server that does not honour ranges, as opposed to an ordinary
  // network failure with the same category.
  const QVariantMap guard{{QStringLiteral("positionMs"), 1234},
                          {QStringLiteral("detail"), QStringLiteral("RangeGuardException: read past end")}};
  error(id, QStringLiteral("network"), 2008, guard);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
  EXPECT_EQ(c->snapshot().rangeState, Media3VodRangeState::ignored);
  // The clock does not move here, so the reopen happens at once, without a delay of the retry
  // ladder.
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("open")) == 2; }));
  EXPECT_EQ(host->count(QStringLiteral("stop")), 1);
  EXPECT_EQ(openArgs().value(QStringLiteral("startPositionMs")).toLongLong(), 0);
  EXPECT_TRUE(c->snapshot().resumeSkipped);
  id = openId();
  // This reports served ranges again, yet seeking stays off: what was learned from the guard error
  // outlasts the reopen.
  playing(id, 0);
  EXPECT_FALSE(c->snapshot().canSeek);
  EXPECT_FALSE(c->seekBy(10));
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 0);  // the resume seek is skipped too

  // The second range-guard error is an ordinary failure on the ladder.
  error(id, QStringLiteral("network"), 2008, guard);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
  // The count is 1 and not 2, so the special reopen took nothing from the ordinary retries. This
  // one also waits for its delay before the third open.
  EXPECT_EQ(c->snapshot().attempt, 1);
  EXPECT_EQ(host->count(QStringLiteral("open")), 2);
  advance(600);
  EXPECT_EQ(host->count(QStringLiteral("open")), 3);
}

TEST_F(VodControllerTest, NoFirstFrameRetriesTwiceThenFails) {
  auto c = make();
  openAndWait(*c, movie);
  // Each open gets 30 s for its first frame. The retry delays in between fit into 600 ms and 1100
  // ms, and the third miss ends in an error without a fourth open.
  advance(30100);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
  EXPECT_EQ(c->snapshot().attempt, 1);
  advance(600);
  EXPECT_EQ(host->count(QStringLiteral("open")), 2);
  advance(30100);
  EXPECT_EQ(c->snapshot().attempt, 2);
  advance(1100);
  EXPECT_EQ(host->count(QStringLiteral("open")), 3);
  advance(30100);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  EXPECT_EQ(host->count(QStringLiteral("open")), 3);
  ASSERT_TRUE(c->snapshot().failure);
  // No error event was ever received, so there is no category to report beyond unknown.
  EXPECT_EQ(c->snapshot().failure->category, Media3ErrorCategory::unknown);
}

TEST_F(VodControllerTest, PausedBeforeTheFirstFrameDoesNotTripTheWatchdog) {
  auto c = make();
  // The open is not waited for, so that pause() arrives while the session is still being made.
  c->open({movie, false});
  c->pause();  // before the session exists: only the snapshot and the open's flag
  settle();
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("open")) == 1; }));
  EXPECT_FALSE(openArgs().value(QStringLiteral("playWhenReady")).toBool());
  EXPECT_EQ(host->count(QStringLiteral("pause")), 0);
  state(openId(), QStringLiteral("ready"), false);
  // Well past the 30 s limit. A paused title may never draw a frame, so the time spent paused must
  // not count as a failure.
  advance(45000);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::opening);
  const Media3Done played = c->play();
  ASSERT_TRUE(spinUntil([&] { settle(); return played.isDone(); }));
  EXPECT_EQ(host->count(QStringLiteral("play")), 1);
  // The title now wants to play but is still loading, so the watchdog counts again.
  state(openId(), QStringLiteral("buffering"), false);
  // Counted from play(): 29 s are within the limit and 30.2 s are over it. Counted from the open
  // the limit would have passed long ago.
  advance(29000);
  EXPECT_NE(c->snapshot().phase, Media3Phase::reconnecting);  // play() restarted the deadline
  advance(1200);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::reconnecting);
}

TEST_F(VodControllerTest, StaleAutomaticSubtitleChoiceIsRetriedOnceWithTheNewerTracks) {
  SubtitlePrefs::rememberLanguage(QStringLiteral("en"));
  // The answer takes 500 ms, which leaves room for a newer track list to arrive while the first
  // choice is still open.
  host->reply(QStringLiteral("selectTextTrack"), MethodResult::error(QStringLiteral("STALE_TRACKS")), 500);
  auto c = make();
  openAndWait(*c, movie);
  const int id = openId();
  tracks(id, 1, {}, {textTrack(0, QStringLiteral("fr")), textTrack(1, QStringLiteral("en"))});
  ASSERT_EQ(host->count(QStringLiteral("selectTextTrack")), 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectTextTrack")).value(QStringLiteral("rev")).toInt(), 1);
  // English is the second text track, so its group is 10 + 1 = 11.
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectTextTrack")).value(QStringLiteral("group")).toInt(), 11);
  tracks(id, 2, {}, {textTrack(0, QStringLiteral("fr")), textTrack(1, QStringLiteral("en"))});
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 1);  // the policy already ran for this open
  // The stale answer is in by now, and the choice is repeated against revision 2, the newest list,
  // since revision 1 would be refused again.
  advance(600);
  ASSERT_EQ(host->count(QStringLiteral("selectTextTrack")), 2);
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectTextTrack")).value(QStringLiteral("rev")).toInt(), 2);
  advance(600);
  tracks(id, 3, {}, {textTrack(0, QStringLiteral("fr")), textTrack(1, QStringLiteral("en"))});
  advance(600);
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 2);  // a second stale answer is not retried
}

TEST_F(VodControllerTest, LowTierWaitsForTheSizeAndNeverSwitchesSubtitlesOnForUhd) {
  SubtitlePrefs::rememberLanguage(QStringLiteral("en"));
  auto c = make({}, true);
  openAndWait(*c, movie);
  int id = openId();
  // The video track has no width or height. On a low-tier device the automatic subtitle choice
  // waits, because it depends on whether the title is UHD.
  send(ev(QStringLiteral("tracks"), id,
          {{QStringLiteral("rev"), 1},
           {QStringLiteral("video"), QVariantList{QVariantMap{{QStringLiteral("group"), 20},
                                                              {QStringLiteral("index"), 0},
                                                              {QStringLiteral("selected"), true}}}},
           {QStringLiteral("text"), QVariantList{textTrack(0, QStringLiteral("en"))}}}));
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 0);
  tracks(id, 2, {}, {textTrack(0, QStringLiteral("en"))});  // 1080p now known
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 1);

  auto uhd = make({}, true);
  const Media3Done done = uhd->open({episode, true});
  ASSERT_TRUE(spinUntil([&] { settle(); return done.isDone(); }));
  id = openId();
  // The tracks report 1080p, so it is the UHD flag of the open that keeps subtitles off here. The
  // count of 1 still comes from the first controller.
  tracks(id, 1, {}, {textTrack(0, QStringLiteral("en"))});
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 1);
}

TEST_F(VodControllerTest, UserPicksSurviveReopensOfTheSameTitleOnly) {
  SubtitlePrefs::rememberLanguage(QStringLiteral("en"));
  auto c = make();
  openAndWait(*c, movie);
  int id = openId();
  tracks(id, 1, {audioTrack(0, QStringLiteral("en"), true), audioTrack(1, QStringLiteral("de"), false)},
         {textTrack(0, QStringLiteral("en"), true)});
  send(ev(QStringLiteral("cues"), id, {{QStringLiteral("text"), QStringLiteral("Hello there")}}));
  EXPECT_EQ(c->cue(), QStringLiteral("Hello there"));
  // An empty choice means subtitles off. It is remembered as a pick of its own, which is not the
  // same as having made no pick.
  c->selectText(std::nullopt);
  EXPECT_EQ(c->cue(), QString());  // cleared before the native side answers
  settle();
  EXPECT_EQ(host->count(QStringLiteral("setTextEnabled")), 1);
  // Takes a copy of the track, so it does not depend on a snapshot that may be replaced during the
  // selection.
  const auto german = c->snapshot().tracks->audio.at(1);
  c->selectAudio(german);
  settle();
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectAudioTrack")).value(QStringLiteral("group")).toInt(), 1);
  ASSERT_TRUE(c->audioPick());
  EXPECT_EQ(c->audioPick()->language, QStringLiteral("de"));
  // The language also goes into the stored audio preferences, apart from the pick the controller
  // keeps for this title.
  const auto remembered = AudioPrefs::entriesForTests();
  ASSERT_FALSE(remembered.isEmpty());
  EXPECT_EQ(remembered.last().second.language, QStringLiteral("de"));

  // The same title again: the off pick keeps the remembered language from switching subtitles on.
  openAndWait(*c, playItem(QStringLiteral("movie"), QStringLiteral("m1"), movie.streamUrl(), movie.name()));
  ASSERT_TRUE(c->subtitlePick());
  EXPECT_TRUE(c->subtitlePick()->off);
  id = openId();
  // The new list has an English text track that is not selected, which the remembered language
  // would normally switch on. The off pick has to win over it.
  tracks(id, 1, {audioTrack(0, QStringLiteral("en"), true), audioTrack(1, QStringLiteral("de"), false)},
         {textTrack(0, QStringLiteral("en"), false)});
  EXPECT_EQ(host->count(QStringLiteral("selectTextTrack")), 0);
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectAudioTrack")).value(QStringLiteral("group")).toInt(), 1);

  // Another title starts with no picks at all, since a choice among the tracks of one title means
  // nothing for the next.
  openAndWait(*c, episode);
  EXPECT_FALSE(c->subtitlePick());
  EXPECT_FALSE(c->audioPick());
}

TEST_F(VodControllerTest, AudioMissingAsksForTheFallbackAtOnce) {
  QStringList asked;
  auto c = make([&](const QString& why, bool) {
    asked.append(why);
    return true;
  });
  openAndWait(*c, movie);
  // The native side says outright that the audio is missing, so the question is asked without a
  // picture and without time passing. The live test, which sends no such flag, waits for it.
  tracks(openId(), 1, {audioTrack(0, QStringLiteral("en"), false)}, {}, {{QStringLiteral("audioMissing"), true}});
  EXPECT_EQ(asked, QStringList{QStringLiteral("audio-missing")});
  EXPECT_EQ(c->snapshot().fallback, QStringLiteral("audio-missing"));
  EXPECT_FALSE(c->seekBy(10));
}

TEST_F(VodControllerTest, CompletedTitleReplaysFromTheStart) {
  auto c = make();
  openAndWait(*c, movie);
  const int id = openId();
  // Ten seconds before the end of the 5400000 ms.
  playing(id, 5390000);
  send(ev(QStringLiteral("completed"), id));
  EXPECT_TRUE(c->snapshot().completed);
  EXPECT_TRUE(store->finished.contains(QStringLiteral("m1")));
  const int seeks = host->count(QStringLiteral("seekTo"));
  // On a completed title the toggle means replay: a seek to 0 followed by play. A bare play would
  // leave the player standing at its end.
  const Media3Done replayed = c->togglePlayPause();
  ASSERT_TRUE(spinUntil([&] { settle(); return replayed.isDone(); }));
  EXPECT_FALSE(c->snapshot().completed);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), seeks + 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")).value(QStringLiteral("positionMs")).toLongLong(), 0);
  // This is the first play call of the test, as the open itself started playback through its own
  // flag.
  EXPECT_EQ(host->count(QStringLiteral("play")), 1);
  EXPECT_EQ(c->progress().positionMs, 0);
}

TEST_F(VodControllerTest, SuspendSavesAndReleasesResumeReopensPausedDisposeIsOnce) {
  auto c = make();
  openAndWait(*c, movie);
  playing(openId(), 120000);
  const Media3Done s = c->suspend();
  ASSERT_TRUE(spinUntil([&] { settle(); return s.isDone(); }));
  EXPECT_EQ(c->snapshot().phase, Media3Phase::suspended);
  // The position must be stored before the session is gone, because the resume and a later visit
  // both start from it.
  EXPECT_EQ(store->positions.value(QStringLiteral("m1")), 120000);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
  const Media3Done r = c->resume();
  ASSERT_TRUE(spinUntil([&] { settle(); return r.isDone(); }));
  EXPECT_EQ(host->count(QStringLiteral("create")), 2);
  // Coming back does not start the sound by itself; the title waits, paused, for the user.
  EXPECT_FALSE(openArgs().value(QStringLiteral("playWhenReady")).toBool());
  EXPECT_EQ(openArgs().value(QStringLiteral("startPositionMs")).toLongLong(), 120000);  // 206 seen: at position

  int changes = 0;
  // Connected after the resume, so the count begins just before the disposal.
  QObject::connect(c.get(), &Media3VodController::changed, c.get(), [&] { ++changes; });
  const Media3Done a = c->dispose();
  const Media3Done b = c->dispose();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(changes, 1);  // the disposed snapshot, then nothing
  ASSERT_TRUE(spinUntil([&] { settle(); return a.isDone(); }));
  // One release comes from the suspend and one from the two dispose() calls together.
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 2);
  // Open id 0 fits any open, so the event can be dropped for no other reason than the disposal.
  state(0, QStringLiteral("ready"), true);
  EXPECT_EQ(changes, 1);
}

TEST_F(VodControllerTest, OpenFailureIsTerminalAndStopsBehindTheCard) {
  host->reply(QStringLiteral("open"), MethodResult::error(QStringLiteral("OPEN_REFUSED"), QStringLiteral("no")));
  auto c = make();
  openAndWait(*c, movie);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("open-failed"));
  // After the refusal the snapshot must not claim to play, and unavailable() stays false: the
  // player exists, it just turned this title down.
  EXPECT_FALSE(c->snapshot().playing);
  EXPECT_FALSE(c->unavailable());
  EXPECT_EQ(host->count(QStringLiteral("stop")), 1);
  advance(31000);  // no watchdog after a failed open
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
}

TEST_F(VodControllerTest, CreateTimeoutFailsAndTheLateSessionIsReleased) {
  host->reply(QStringLiteral("create"), MethodResult::success(kMedia3Created), 8000);
  auto c = make();
  c->open({movie, false});
  // The wait for the session is over before 6.5 s, while the reply comes at 8 s. The next 2 s take
  // the clock to 8.5 s, past the reply, and the session it brings is released.
  advance(6500);
  EXPECT_EQ(c->snapshot().phase, Media3Phase::error);
  ASSERT_TRUE(c->snapshot().failure);
  EXPECT_EQ(c->snapshot().failure->reason, QStringLiteral("create-timeout"));
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 0);
  advance(2000);
  EXPECT_EQ(host->count(QStringLiteral("dispose")), 1);
}

TEST_F(VodControllerTest, OnlyAMissingPluginOnACapableDeviceTurnsTheNativePlayerOff) {
  host.reset();
  NoNativeMedia3 none(messenger);
  bool asked = false;
  // Shared by the first and last controller of this test and agreeing to any question, so asked
  // stays false only if neither of them asks.
  const auto ask = [&](const QString&, bool) { return asked = true; };
  {
    // A low-tier device: this controller is unavailable, the process keeps the native player.
    auto low = make(ask, true);
    const Media3Done done = low->open({movie, false});
    ASSERT_TRUE(spinUntil([&] { advance(100); return done.isDone(); }));
    EXPECT_TRUE(low->unavailable());
    ASSERT_TRUE(low->snapshot().failure);
    EXPECT_EQ(low->snapshot().failure->reason, QStringLiteral("unavailable"));
    EXPECT_TRUE(Media3Availability::available());
  }
  {
    // Another reason (no greeting from the native side) on a capable device: the same.
    channels::LocalMessenger quiet;
    // This host listens, but its hello() is not called, so the bridge sees a native side that does
    // not greet. That differs from a plugin that is not there.
    FakeMedia3Host quietHost(quiet);
    MethodChannelMedia3Bridge quietBridge(&quiet);
    Media3VodOptions options;
    options.bridge = &quietBridge;
    options.store = store;
    options.lowTier = false;
    options.wedgeProbe = [] { return false; };
    Media3VodController c(options);
    const Media3Done done = c.open({movie, false});
    ASSERT_TRUE(spinUntil([&] { advance(100); return done.isDone(); }, 1000));
    EXPECT_TRUE(c.unavailable());
    EXPECT_TRUE(Media3Availability::available());
    c.dispose();
    settle();
  }
  auto c = make(ask);
  const Media3Done done = c->open({movie, false});
  ASSERT_TRUE(spinUntil([&] { advance(100); return done.isDone(); }));
  EXPECT_TRUE(c->unavailable());
  // Third case: same missing plugin as in the first, but not a low-tier device. The finding now
  // counts for the whole process, with the reason stored beside it.
  EXPECT_FALSE(Media3Availability::available());
  EXPECT_EQ(Media3Availability::reason(), QStringLiteral("missing-plugin"));
  EXPECT_FALSE(asked);
  c->dispose();
  settle();
}

TEST_F(VodControllerTest, AMissingPlayerFoundAfterDisposeIsDropped) {
  // The live controller notes it (LiveControllerTest.AMissingPlayerFoundAfterDisposeIsStillNotedForTheProcess).
  host->reply(QStringLiteral("create"), MethodResult::notImplemented(), 1000);
  auto c = make();
  c->open({movie, false});
  // Stops as soon as the create has been sent. Its answer is 1 s away, so the dispose below comes
  // before it.
  ASSERT_TRUE(spinUntil([&] { advance(100); return host->count(QStringLiteral("create")) == 1; }));
  c->dispose();
  advance(1100);
  // Here the late answer changes neither this controller nor the process-wide flag, so a later
  // controller is free to try the native player again.
  EXPECT_FALSE(c->unavailable());
  EXPECT_TRUE(Media3Availability::available());
  EXPECT_EQ(c->snapshot().phase, Media3Phase::disposed);
}

TEST_F(VodControllerTest, CoverFailsafeShowsAPictureWithoutAFirstFrameAndDecoderIsPublished) {
  auto c = make();
  openAndWait(*c, movie);
  const int id = openId();
  send(ev(QStringLiteral("decoder"), id, {{QStringLiteral("kind"), QStringLiteral("video")},
                                          {QStringLiteral("name"), QStringLiteral("c2.hw.avc")},
                                          {QStringLiteral("hardware"), true}}));
  EXPECT_EQ(c->snapshot().videoDecoder, QStringLiteral("c2.hw.avc"));
  EXPECT_EQ(c->snapshot().decoderHardware, true);
  // Ready and a size without a first frame start the failsafe, which fires between 2.9 and 3.1 s.
  // firstFrame stays false, so the two ways of showing the picture remain distinguishable.
  state(id, QStringLiteral("ready"), true);
  videoSize(id);
  advance(2900);
  EXPECT_FALSE(c->snapshot().coverFailsafeFired);
  advance(200);
  EXPECT_TRUE(c->snapshot().coverFailsafeFired);
  EXPECT_FALSE(c->snapshot().firstFrame);
  advance(40000);  // the picture counts as shown: no first-frame failure
  EXPECT_EQ(c->snapshot().attempt, 0);
  EXPECT_NE(c->snapshot().phase, Media3Phase::reconnecting);
}
