#include <gtest/gtest.h>

#include "media3/media3_bridge.h"
#include "media3/media3_live_records.h"
#include "media3/media3_tuning.h"
#include "media3/media3_vod_state.h"
#include "media3/media3_vod_tuning.h"
#include "playback_fixture.h"
#include "services/storage/storage_service.h"
#include "support/task_outcome.h"

using namespace ombrix;
using namespace ombrix::testing;

TEST(Media3UrlLadder, HlsTestAndFlip) {
  EXPECT_TRUE(Media3UrlPolicy::isHlsUrl(QStringLiteral("http://h/live/1.M3U8?token=a")));
  EXPECT_TRUE(Media3UrlPolicy::isHlsUrl(QStringLiteral("http://h/play?id=1&type=hls")));
  EXPECT_TRUE(Media3UrlPolicy::isHlsUrl(QStringLiteral("http://h/hls/1")));
  EXPECT_FALSE(Media3UrlPolicy::isHlsUrl(QStringLiteral("http://h/live/1.ts")));
  EXPECT_FALSE(Media3UrlPolicy::isHlsUrl(QStringLiteral("http://h.m3u8/live/1")));  // the host is not the path

  struct Case {
    const char* url;
    std::optional<const char*> flipped;
  };
  const Case cases[] = {
      {"http://h/live/u/p/1.ts?x=1", "http://h/live/u/p/1.m3u8?x=1"},
      {"http://h/live/1.M3U8#frag", "http://h/live/1.ts#frag"},
      {"http://h/live/.ts", std::nullopt},
      {"http://h/movie/1.mp4", std::nullopt},
      {"http://h.ts", std::nullopt},          // no path at all
      {"live/1.ts?a=b", "live/1.m3u8?a=b"},   // no scheme: the text before "?" is the path
      {"1.ts", "1.m3u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto f = Media3UrlPolicy::flipExtension(QString::fromLatin1(c.url));
    ASSERT_EQ(f.has_value(), c.flipped.has_value());
    if (f) {
      EXPECT_EQ(*f, QString::fromLatin1(*c.flipped));
    }
  }
}

TEST(Media3UrlLadder, AttemptsByStep) {
  const QString ts = QStringLiteral("http://h/live/1.ts");
  const QString hls = QStringLiteral("http://h/live/1.m3u8");
  struct Case {
    int step;
    Media3UrlPreference pref;
    bool alternate;
    QString url;
    QString type;
  };
  using P = Media3UrlPreference;
  const QString prog = QStringLiteral("progressive");
  const QString h = QStringLiteral("hls");
  const Case cases[] = {
      {0, P::asGiven, false, ts, prog},  {1, P::asGiven, true, ts, prog},   {2, P::asGiven, true, hls, h},
      {3, P::asGiven, true, ts, prog},   {3, P::asGiven, false, hls, h},    {7, P::asGiven, false, hls, h},
      {0, P::preferHls, false, hls, h},  {2, P::preferHls, false, ts, prog}, {3, P::preferHls, true, hls, h},
      {-1, P::asGiven, false, ts, prog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(Media3UrlPolicy::attemptFor(c.step, c.pref, c.alternate, ts), (Media3Attempt{c.url, c.type}));
  }
  // A URL that cannot flip stays itself on every step.
  const QString mp4 = QStringLiteral("http://h/1.mp4");
  EXPECT_EQ(Media3UrlPolicy::attemptFor(2, P::preferHls, false, mp4), (Media3Attempt{mp4, prog}));
}

TEST(Media3Recovery, LiveRetryDecisions) {
  using K = Media3FailureKind;
  using C = Media3ErrorCategory;
  struct Case {
    std::optional<C> category;
    std::optional<int> categoryErrors;
    int failures;
    std::optional<int> status;
    K kind;
    int step;
    Media3Decision expected;
  };
  const auto d = [](bool giveUp, int delay, int step, const char* reason) {
    return Media3Decision{giveUp, delay, step, QString::fromLatin1(reason)};
  };
  const Case cases[] = {
      {C::http, std::nullopt, 1, 403, K::nativeError, 0, d(true, 500, 1, "not-retryable")},
      {C::http, std::nullopt, 1, 404, K::nativeError, 0, d(false, 500, 1, "native-error")},
      {C::http, std::nullopt, 1, 429, K::nativeError, 1, d(false, 1000, 2, "native-error")},
      {C::http, std::nullopt, 1, std::nullopt, K::nativeError, 2, d(false, 2000, 3, "native-error")},
      {C::http, std::nullopt, 1, 503, K::nativeError, 9, d(false, 2000, 3, "native-error")},
      {C::decoderInit, 1, 4, std::nullopt, K::nativeError, 0, d(false, 500, 1, "native-error")},
      {C::decoderInit, 2, 0, std::nullopt, K::nativeError, 0, d(true, 500, 1, "not-retryable")},
      {C::decoderInit, std::nullopt, 2, std::nullopt, K::nativeError, 0, d(true, 500, 1, "not-retryable")},
      {C::unsupported, std::nullopt, 0, std::nullopt, K::nativeError, 0, d(true, 500, 1, "not-retryable")},
      {C::unsupported, std::nullopt, 0, std::nullopt, K::bufferStall, 0, d(false, 500, 1, "buffer-stall")},
      {std::nullopt, std::nullopt, 0, std::nullopt, K::nativeError, -3, d(false, 500, 1, "native-error")},
      {C::network, std::nullopt, 6, std::nullopt, K::noFirstFrame, 1, d(true, 1000, 2, "max-failures")},
      {std::nullopt, std::nullopt, 5, std::nullopt, K::bufferStall, 1, d(false, 1000, 2, "buffer-stall")},
      {std::nullopt, std::nullopt, 0, std::nullopt, K::positionStall, 0, d(false, 500, 1, "position-stall")},
      {std::nullopt, std::nullopt, 0, std::nullopt, K::ended, 0, d(false, 500, 1, "ended")},
      {std::nullopt, std::nullopt, 0, std::nullopt, K::noFirstFrame, 0, d(false, 500, 1, "no-first-frame")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.reason.toStdString() + " failures " + std::to_string(c.failures));
    EXPECT_EQ(Media3RecoveryPolicy::decide(c.category, c.categoryErrors, c.failures, c.status, c.kind, c.step),
              c.expected);
  }
  EXPECT_EQ(Media3ErrorCategoryWire::wire(C::decoderInit), QStringLiteral("decoder-init"));
  EXPECT_EQ(Media3ErrorCategoryWire::wire(C::behindLive), QStringLiteral("behind-live"));
  EXPECT_EQ(Media3ErrorCategoryWire::parse(QStringLiteral("decoderInit")), C::unknown);
  EXPECT_EQ(Media3ErrorCategoryWire::parse(QStringLiteral("HTTP")), C::unknown);
  for (int i = 0; i <= int(C::unknown); ++i)
    EXPECT_EQ(Media3ErrorCategoryWire::parse(Media3ErrorCategoryWire::wire(C(i))), C(i));
}

TEST(Media3Tuning, LiveRowsOverridesAndCreateArgs) {
  EXPECT_EQ(Media3Tuning::bufferTier(DeviceTier::high, 2048), DeviceTier::low);
  EXPECT_EQ(Media3Tuning::bufferTier(DeviceTier::high, 0), DeviceTier::high);
  EXPECT_EQ(Media3Tuning::bufferTier(std::nullopt, 8192), DeviceTier::mid);
  EXPECT_EQ(Media3Tuning::forChannel(DeviceTier::low, false).profile, (Media3LoadProfile{3000, 10000, 1500, 2500, 20971520}));
  EXPECT_EQ(Media3Tuning::forChannel(DeviceTier::low, true).profile, (Media3LoadProfile{5000, 12000, 2500, 3000, 41943040}));
  EXPECT_EQ(Media3Tuning::forChannel(DeviceTier::high, true).profile, (Media3LoadProfile{5000, 15000, 2500, 3000, 67108864}));
  EXPECT_EQ(Media3Tuning::forChannel(DeviceTier::mid, false).profile, (Media3LoadProfile{4000, 12000, 2000, 3000, 33554432}));

  EXPECT_EQ((Media3LoadProfile{4000, 3000, 2000, 3000, 1}).sanitized(), (Media3LoadProfile{4000, 4000, 2000, 3000, 1}));
  EXPECT_EQ((Media3LoadProfile{4000, 9000, 2000, 3000, 0}).sanitized(), (Media3LoadProfile{4000, 9000, 2000, 3000, 33554432}));
  EXPECT_EQ((Media3LoadProfile{1000, 500, -5, 2500, 7}).sanitized(), (Media3LoadProfile{2500, 2500, 0, 2500, 7}));

  Media3Tuning odd = Media3Tuning::forChannel(DeviceTier::mid, false);
  odd.releaseTimeoutMs = 50;
  odd.detachSurfaceTimeoutMs = 800;
  odd.keepScreenOn = false;
  Media3Tuning t = Media3Tuning::applyOverrides(odd, {});
  EXPECT_EQ(t.releaseTimeoutMs, 100);
  EXPECT_EQ(t.detachSurfaceTimeoutMs, 500);
  EXPECT_TRUE(t.keepScreenOn);
  odd.releaseTimeoutMs = 5000;
  EXPECT_EQ(Media3Tuning::applyOverrides(odd, {}).releaseTimeoutMs, 1000);
  // The shipped build replaces nothing.
  const Media3Tuning plain = Media3Tuning::forChannel(DeviceTier::mid, false);
  EXPECT_EQ(Media3Tuning::applyOverrides(plain), plain);
  const Media3Tuning over = Media3Tuning::applyOverrides(
      plain, {QStringLiteral(" 700 "), QStringLiteral(" PreferHLS "), QStringLiteral("off"), QStringLiteral("maybe"),
              QStringLiteral("1")});
  EXPECT_EQ(over.releaseTimeoutMs, 700);
  EXPECT_EQ(over.urlPreference, Media3UrlPreference::preferHls);
  EXPECT_FALSE(over.hwDecodersOnly);
  EXPECT_TRUE(over.asyncQueueing);
  EXPECT_TRUE(over.rebuildPlayerPerOpen);

  const QVariantMap args = plain.toCreateArgs();
  EXPECT_FALSE(args.contains(QStringLiteral("videoSelector")));
  EXPECT_FALSE(args.contains(QStringLiteral("mode")));
  EXPECT_EQ(args.value(QStringLiteral("loadControl")).toMap().value(QStringLiteral("targetBufferBytes")).toInt(), 33554432);
  EXPECT_EQ(args.value(QStringLiteral("keepScreenOn")), QVariant(true));
  EXPECT_EQ(args.value(QStringLiteral("releaseTimeoutMs")).toInt(), 500);
  EXPECT_EQ(args.value(QStringLiteral("hwDecodersOnly")), QVariant(true));
}

TEST(Media3Tuning, VodRowsLanguagesAndCreateArgs) {
  const Media3VodTuning lowByMemory = Media3VodTuning::forTitle(DeviceTier::mid, 2048, false);
  EXPECT_EQ(lowByMemory.tuning.profile, (Media3LoadProfile{10000, 25000, 2000, 4000, 41943040}));
  EXPECT_TRUE(lowByMemory.tuning.hwDecodersOnly);
  EXPECT_EQ(lowByMemory.tuning.videoSelector, Media3VideoSelector::hwOnly);
  const Media3VodTuning mid = Media3VodTuning::forTitle(DeviceTier::mid, 0, false);
  EXPECT_EQ(mid.tuning.profile, (Media3LoadProfile{15000, 40000, 2000, 4000, 67108864}));
  EXPECT_EQ(mid.backBufferMs, 10000);
  EXPECT_FALSE(mid.tuning.hwDecodersOnly);
  EXPECT_EQ(mid.tuning.videoSelector, Media3VideoSelector::hwFirst);
  const Media3VodTuning lowUhd = Media3VodTuning::forTitle(DeviceTier::low, 0, true);
  EXPECT_EQ(lowUhd.seekMode, QStringLiteral("closestSync"));
  EXPECT_EQ(lowUhd.backBufferMs, 0);
  const Media3VodTuning highUhd = Media3VodTuning::forTitle(DeviceTier::high, 8192, true);
  EXPECT_EQ(highUhd.seekMode, QStringLiteral("exact"));
  EXPECT_EQ(highUhd.backBufferMs, 10000);
  EXPECT_EQ(highUhd.tuning.profile.targetBufferBytes, 134217728);
  EXPECT_EQ(Media3VodTuning::forTitle(DeviceTier::mid, 0, true).tuning.profile.targetBufferBytes, 100663296);
  // The build-time switch: rows that ignore UHD.
  const Media3VodTuning alt = Media3VodTuning::forTitle(DeviceTier::high, 0, true, QStringLiteral(" ON "));
  EXPECT_EQ(alt.tuning.profile, (Media3LoadProfile{30000, 90000, 2500, 5000, 100663296}));
  EXPECT_EQ(alt.backBufferMs, 20000);

  const QStringList de = {QStringLiteral("de")};
  const QStringList en = {QStringLiteral("en"), QStringLiteral("eng")};
  const Media3VodTuning both = mid.withAudio(de).withSubtitles(en);
  EXPECT_EQ(both.preferredAudioLangs, de);
  EXPECT_EQ(both.textMode, QStringLiteral("auto"));
  EXPECT_EQ(mid.withSubtitles(en).withAudio(de).textMode, QStringLiteral("auto"));
  EXPECT_EQ(mid.textMode, QStringLiteral("off"));

  const QVariantMap plainArgs = mid.toCreateArgs();
  EXPECT_EQ(plainArgs.value(QStringLiteral("mode")).toString(), QStringLiteral("vod"));
  EXPECT_EQ(plainArgs.value(QStringLiteral("videoSelector")).toString(), QStringLiteral("hwFirst"));
  EXPECT_EQ(plainArgs.value(QStringLiteral("keepScreenOn")), QVariant(true));
  EXPECT_EQ(plainArgs.value(QStringLiteral("loadControl")).toMap().value(QStringLiteral("backBufferMs")).toInt(), 10000);
  const QVariantMap vod = plainArgs.value(QStringLiteral("vod")).toMap();
  EXPECT_FALSE(vod.contains(QStringLiteral("preferredTextLangs")));
  EXPECT_FALSE(vod.contains(QStringLiteral("preferredAudioLangs")));
  EXPECT_EQ(vod.value(QStringLiteral("progressIntervalMs")).toInt(), 500);
  EXPECT_EQ(vod.value(QStringLiteral("readTimeoutMs")).toInt(), 12000);
  EXPECT_EQ(vod.value(QStringLiteral("rangeGuard")), QVariant(true));
  EXPECT_EQ(vod.value(QStringLiteral("handleAudioFocus")), QVariant(false));
  const QVariantMap langVod = both.toCreateArgs().value(QStringLiteral("vod")).toMap();
  EXPECT_EQ(langVod.value(QStringLiteral("preferredTextLangs")).toStringList(), en);
  EXPECT_EQ(langVod.value(QStringLiteral("textMode")).toString(), QStringLiteral("auto"));
}

TEST(Media3Records, SnapshotsFailuresAndCopies) {
  const Media3Failure f{Media3ErrorCategory::http, 2004, QStringLiteral("ERROR_CODE_IO_BAD_HTTP_STATUS"), 404,
                        QStringLiteral("not-retryable"), 2};
  Media3Failure g = f;
  EXPECT_EQ(f, g);
  EXPECT_EQ(qHash(f), qHash(g));
  g.httpStatus.reset();
  EXPECT_NE(f, g);

  const Media3Snapshot start;
  const Media3Snapshot playing = start.copyWith({.phase = Media3Phase::playing,
                                                 .textureId = 7,
                                                 .videoSize = QSizeF(1920, 1080),
                                                 .videoDecoder = QStringLiteral("c2.hevc"),
                                                 .decodedWidth = 1920,
                                                 .decodedHeight = 1080,
                                                 .decoderHardware = true});
  EXPECT_EQ(playing.phase, Media3Phase::playing);
  EXPECT_EQ(playing.textureId, 7);
  // A clearing switch wins over a value given with it.
  const Media3Snapshot failed = playing.copyWith({.failure = f, .clearFailure = true});
  EXPECT_FALSE(failed.failure.has_value());
  const Media3Snapshot cleared = playing.copyWith({.clearTexture = true, .clearVideoSize = true, .clearDecoder = true});
  EXPECT_FALSE(cleared.textureId || cleared.videoSize || cleared.decodedWidth || cleared.decodedHeight ||
               cleared.videoDecoder || cleared.decoderHardware);
  EXPECT_EQ(cleared.phase, Media3Phase::playing);
  // Two snapshots apart only in the failsafe flag differ, so publishing the second notifies.
  const Media3Snapshot failsafe = playing.copyWith({.coverFailsafeFired = true});
  EXPECT_NE(playing, failsafe);
  EXPECT_NE(qHash(playing), qHash(failsafe));
  EXPECT_EQ(playing, start.copyWith({.phase = Media3Phase::playing, .textureId = 7, .videoSize = QSizeF(1920, 1080),
                                     .videoDecoder = QStringLiteral("c2.hevc"), .decodedWidth = 1920,
                                     .decodedHeight = 1080, .decoderHardware = true}));
  EXPECT_EQ(playing.copyWith({.fallback = QStringLiteral("drops")}).copyWith({.clearFallback = true}), playing);
}

TEST(Media3Records, VodSnapshotTracksByIdentity) {
  auto tracks = std::make_shared<Media3VodTracks>();
  auto twin = std::make_shared<Media3VodTracks>(*tracks);
  const Media3VodSnapshot base;
  EXPECT_TRUE(base.playWhenReady);
  EXPECT_EQ(base.rangeState, Media3VodRangeState::unknown);
  const Media3VodSnapshot a = base.copyWith({.tracks = tracks});
  const Media3VodSnapshot b = base.copyWith({.tracks = twin});
  EXPECT_NE(a, b);  // equal lists, distinct records
  EXPECT_EQ(a, base.copyWith({.tracks = tracks}));
  EXPECT_EQ(qHash(a), qHash(base.copyWith({.tracks = tracks})));
  EXPECT_FALSE(a.copyWith({.tracks = twin, .clearTracks = true}).tracks);

  const Media3VodSnapshot sized = base.copyWith({.videoSize = QSizeF(1280, 720), .decodedWidth = 1280, .decodedHeight = 720,
                                                 .resumedFromMs = 61000});
  const Media3VodSnapshot unsized = sized.copyWith({.clearVideoSize = true, .clearResumedFrom = true});
  EXPECT_FALSE(unsized.videoSize || unsized.decodedWidth || unsized.decodedHeight || unsized.resumedFromMs);
  EXPECT_FALSE(base.copyWith({.failure = Media3Failure{}, .clearFailure = true}).failure.has_value());

  EXPECT_EQ(Media3VodProgress{}, (Media3VodProgress{0, -1, 0}));
  EXPECT_NE((Media3VodProgress{1, -1, 0}), Media3VodProgress{});
}

TEST(Media3Records, StorageKeyIsTheIdElseTheStandardPlayersUrlKey) {
  EXPECT_EQ(Media3VodRequest::storageIdOf(QStringLiteral("m_42"), QStringLiteral("http://h/movie/u/p/42.mkv")),
            QStringLiteral("m_42"));
  const QString url = QStringLiteral("http://h:8080/movie/alice/s3cret/42.mkv");
  // The standard player keys a title without an id by its URL: a hand-over keeps its values.
  EXPECT_EQ((Media3VodRequest{playItem(QStringLiteral("movie"), QString(), url), false}).storageId(), url);
  const auto legacy = Media3VodRequest::legacyStorageIdOf(url);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_TRUE(legacy->startsWith(QStringLiteral("url_")));
  EXPECT_EQ(legacy->size(), 36);
  EXPECT_FALSE(Media3VodRequest::legacyStorageIdOf(QStringLiteral("m_42")).has_value());
}

TEST(Media3Records, HeadersIdsAndOpenArgs) {
  const auto h = LiveHttpIdentity::headersFor(QStringLiteral("http://user:pw@tv.example.com:8080/live/u/p/1.ts?token=x"),
                                              QString());
  EXPECT_EQ(h.value(QStringLiteral("Referer")), QStringLiteral("http://tv.example.com/"));
  EXPECT_EQ(h.value(QStringLiteral("Connection")), QStringLiteral("keep-alive"));
  EXPECT_EQ(h.size(), 2);
  for (const char* bad : {"not a url", "/only/a/path.ts", "http://", "::::"}) {
    SCOPED_TRACE(bad);
    const auto only = LiveHttpIdentity::headersFor(QString::fromLatin1(bad), QString());
    EXPECT_EQ(only.keys(), QStringList{QStringLiteral("Connection")});
  }
  EXPECT_FALSE(LiveHttpIdentity::headersFor(QStringLiteral("http://h/1.ts"), QStringLiteral(" OFF "))
                   .contains(QStringLiteral("Referer")));

  const int first = EngineIds::next(QStringLiteral("media3"));
  EXPECT_EQ(EngineIds::next(QStringLiteral("media3")), first + 1);
  EXPECT_EQ(EngineIds::next(QStringLiteral("preview")), first + 2);
  EXPECT_EQ(EngineIds::last(QStringLiteral("media3")), first + 1);
  EXPECT_EQ(EngineIds::last(QStringLiteral("preview")), first + 2);

  Media3VodOpenArgs v;
  v.sessionId = 3;
  v.openId = 8;
  v.url = QStringLiteral("http://h/movie/alice/s3cret/1.mp4");
  v.mediaType = QStringLiteral("progressive");
  v.startPositionMs = -1;
  EXPECT_EQ(v.toString(), QStringLiteral("Media3VodOpenArgs(sid=3, oid=8, progressive, start=-1ms)"));
  const QVariantMap m = v.toMap();
  EXPECT_EQ(m.value(QStringLiteral("startPositionMs")).toLongLong(), 0);
  EXPECT_EQ(m.value(QStringLiteral("live")), QVariant(false));
  EXPECT_EQ(m.value(QStringLiteral("loadRetry")).toInt(), 3);
}

TEST_F(PlaybackTest, Media3VodStoreKeepsPositionsDurationsAndHistory) {
  const StorageMedia3VodStore store;
  const QString id = Media3VodRequest::storageIdOf(QString(), QStringLiteral("http://h/movie/u/p/9.mp4"));
  EXPECT_FALSE(waitValue(store.position(id)).has_value());
  waitValue(store.savePosition(id, 61000, false));
  waitValue(store.saveDuration(id, 0));  // not positive: ignored
  EXPECT_EQ(waitValue(store.position(id)), std::optional<qint64>(61000));
  EXPECT_FALSE(waitValue(store.duration(id)).has_value());
  waitValue(store.saveDuration(id, 5400000));
  EXPECT_EQ(waitValue(store.duration(id)), std::optional<qint64>(5400000));
  const int revision = StorageService::instance().revision();
  waitValue(store.savePosition(id, 62000, true));  // forced: the storage revision moves
  EXPECT_GT(StorageService::instance().revision(), revision);
  waitValue(store.finish(id));
  EXPECT_FALSE(waitValue(store.position(id)).has_value());

  const Channel movie = playItem(QStringLiteral("movie"), QStringLiteral("m_9"), QStringLiteral("http://h/movie/9.mp4"));
  waitValue(store.recordWatch(movie));
  bool found = false;
  for (const Channel& c : StorageService::instance().getContinueWatching()) found = found || c.id() == movie.id();
  EXPECT_TRUE(found);
}

TEST_F(PlaybackTest, Media3VodStoreReadsAndMovesWhatTheLegacyKeyHeld) {
  StorageService& storage = StorageService::instance();
  const StorageMedia3VodStore store;
  // An earlier version played this title without an id and kept it under the digest key.
  const QString url = QStringLiteral("http://h/movie/u/p/77.mp4");
  const QString legacy = *Media3VodRequest::legacyStorageIdOf(url);
  waitValue(storage.addRecentlyWatched(playItem(QStringLiteral("movie"), legacy, url)));
  waitValue(storage.setVodPosition(legacy, 1200000, true));
  waitValue(storage.setVodDuration(legacy, 5400000));
  ASSERT_TRUE(storage.getContinueEntry(legacy).has_value());

  const QString id = Media3VodRequest::storageIdOf(QString(), url);
  EXPECT_EQ(waitValue(store.position(id)), std::optional<qint64>(1200000));
  EXPECT_EQ(waitValue(store.duration(id)), std::optional<qint64>(5400000));
  // The row and its values now live under the key the standard player reads.
  EXPECT_FALSE(storage.getContinueEntry(legacy).has_value());
  ASSERT_TRUE(storage.getContinueEntry(id).has_value());
  EXPECT_EQ(storage.getVodPosition(id), std::optional<qint64>(1200000));

  // A position kept without a row is still read; finishing the title clears both keys.
  const QString other = QStringLiteral("http://h/movie/u/p/78.mp4");
  const QString otherLegacy = *Media3VodRequest::legacyStorageIdOf(other);
  waitValue(storage.setVodPosition(otherLegacy, 300000, false));
  EXPECT_EQ(waitValue(store.position(other)), std::optional<qint64>(300000));
  waitValue(store.finish(other));
  EXPECT_FALSE(storage.getVodPosition(otherLegacy).has_value());
}
