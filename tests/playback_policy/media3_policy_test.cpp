/*
 * Checks the rules that decide whether Media3 may play something, how a failed VOD stream is
 * retried or resumed, and when playback is handed over to mpv. Most of the rules are static
 * functions that take plain values and return a verdict or a reason text, so tables of inputs
 * cover them. A recovery decision is passed on to the hand-off rule, which turns it into a reason
 * or into nothing. Availability is the exception: it keeps state for the whole process, so its
 * test resets it before and after.
 */
#include <gtest/gtest.h>

#include "media3/media3_availability.h"
#include "utils/media3_fallback.h"
#include "media3/media3_preview_policy.h"
#include "media3/media3_vod_policy.h"
#include "playback_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;
using namespace std::chrono_literals;

TEST(Media3VodEligibility, Table) {
  struct Case {
    bool explicitChoice;
    const char* id;
    const char* url;
    const char* type;
    const char* expected;
  };
  // The extension comes from the last part of the path alone: a query is cut off first, and dots
  // in the host or the query do not count. A series needs an id like "ep_77", as the bare number
  // is refused. The avi rows differ only in the explicit choice, which lets that container
  // through. The php address counts as HLS because of the folder in its path.
  const Case cases[] = {
      {true, "1", "http://h/1.mp4", "live", "mpv:not-vod"},
      {true, "77", "http://h/1.mp4", "series", "mpv:bare-series"},
      {false, "ep_77", "http://h/1.mp4", "series", "media3:ok-a"},
      {true, "1", "   ", "movie", "mpv:empty-url"},
      {true, "1", "rtmp://h/1.mp4", "movie", "mpv:bad-scheme"},
      {false, "1", "HTTPS://h/movie/1.MKV", "movie", "media3:ok-a"},
      {true, "1", "http://h/movie/1.avi", "movie", "media3:ok-b-explicit"},
      {false, "1", "http://h/movie/1.avi", "movie", "mpv:tier-b-auto"},
      {false, "1", "http://h/movie/1.wmv?x=1", "movie", "mpv:container-c"},
      {false, "1", "http://h/movie/1", "movie", "mpv:container-unknown"},
      {false, "1", "http://h/movie/1.", "movie", "mpv:container-unknown"},
      {false, "1", "http://h/movie/1.abcdefghi", "movie", "mpv:container-unknown"},  // 9 characters
      {false, "1", "http://h/movie/.mp4", "movie", "mpv:container-unknown"},         // a dot file
      {false, "1", "http://h/movie/1.m3u8", "movie", "media3:ok-hls"},
      {false, "1", "http://h/hls/1.php", "movie", "media3:ok-hls"},
      {false, "1", "http://h.mp4/movie?f=1.mp4", "movie", "mpv:container-unknown"},  // no extension in the path
  };
  for (const Case& c : cases) {
    const auto e = Media3VodEligibility::check(c.explicitChoice, QString::fromLatin1(c.id), QString::fromLatin1(c.url),
                                               QString::fromLatin1(c.type));
    EXPECT_EQ(e.toString(), QString::fromLatin1(c.expected)) << c.url;
  }
  // Blanks, a leading dot and upper case are all tolerated here. The check below shows that a
  // fragment such as "#t=3" is cut off and the result is in lower case.
  EXPECT_EQ(Media3VodContainerPolicy::tierOfExtension(QStringLiteral(" .M3U8")), Media3VodContainerTier::hls);
  EXPECT_EQ(Media3VodContainerPolicy::extensionOf(QStringLiteral("http://h/a/b.MP4#t=3")), QStringLiteral("mp4"));
}

TEST(Media3VodRange, StatesAndResumeStarts) {
  EXPECT_EQ(Media3VodRangePolicy::stateOf(QStringLiteral(" BYTES ")), Media3VodRangeState::bytes);
  // No value at all means unknown, which is a different state from "none", where the server
  // refuses ranges.
  EXPECT_EQ(Media3VodRangePolicy::stateOf(std::nullopt), Media3VodRangeState::unknown);
  EXPECT_EQ(Media3VodRangePolicy::stateOf(QStringLiteral("none")), Media3VodRangeState::none);
  // The second argument wins over the header: a server that announced bytes but did not honour a
  // range counts as ignored.
  EXPECT_EQ(Media3VodRangePolicy::stateOf(QStringLiteral("bytes"), true), Media3VodRangeState::ignored);

  using S = Media3VodRangeState;
  using R = Media3VodResumeStart;
  struct Case {
    std::optional<int> status;
    bool firstFrame;
    S state;
    R start;
  };
  // The states none and ignored force a start from zero, even with status 206 or a first frame
  // already shown. Status 200 does the same although the header says bytes, while 206 is proof
  // enough to start at the position. Without a status, bytes suffices, and absent needs an earlier
  // first frame. What remains has to wait until the player is ready and then seek.
  const Case cases[] = {
      {206, false, S::none, R::fromZero},       {std::nullopt, true, S::ignored, R::fromZero},
      {200, true, S::bytes, R::fromZero},       {206, false, S::unknown, R::atPosition},
      {std::nullopt, false, S::bytes, R::atPosition}, {std::nullopt, true, S::absent, R::atPosition},
      {std::nullopt, false, S::absent, R::seekAfterReady}, {std::nullopt, false, S::unknown, R::seekAfterReady},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Media3VodRangePolicy::resumeStart(c.status, c.firstFrame, c.state), c.start)
        << c.status.value_or(-1) << ' ' << int(c.state);
}

TEST(Media3VodRecovery, RetriesHandOffAndTimeLimits) {
  using K = Media3VodFailureKind;
  // The last argument is the step reached so far. Step 0 gives 500 and step 1, the next step 2
  // gives 1000, and the third failure gives up with the step left at 2.
  EXPECT_EQ(Media3VodRecoveryPolicy::decide(std::nullopt, std::nullopt, 1, std::nullopt, K::bufferStall, 0),
            (Media3Decision{false, 500, 1, QStringLiteral("buffer-stall")}));
  EXPECT_EQ(Media3VodRecoveryPolicy::decide(std::nullopt, std::nullopt, 2, std::nullopt, K::noFirstFrame, 1),
            (Media3Decision{false, 1000, 2, QStringLiteral("no-first-frame")}));
  EXPECT_EQ(Media3VodRecoveryPolicy::decide(std::nullopt, std::nullopt, 3, std::nullopt, K::bufferStall, 2),
            (Media3Decision{true, 0, 2, QStringLiteral("max-failures")}));
  // A negative step is treated as 0, so the result is step 1 as on a first failure.
  EXPECT_EQ(Media3VodRecoveryPolicy::decide(std::nullopt, std::nullopt, 0, std::nullopt, K::bufferStall, -4).step, 1);

  const auto unsupported = Media3VodRecoveryPolicy::decide(Media3ErrorCategory::unsupported, std::nullopt, 1,
                                                           std::nullopt, K::nativeError, 0);
  // An unsupported format gives up on the first failure without using a step. The hand-off reason
  // then comes from the error category, not from the "not-retryable" text in the decision.
  EXPECT_EQ(unsupported, (Media3Decision{true, 0, 0, QStringLiteral("not-retryable")}));
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(Media3ErrorCategory::unsupported, unsupported),
            QStringLiteral("unsupported"));

  const auto forbidden =
      Media3VodRecoveryPolicy::decide(Media3ErrorCategory::http, std::nullopt, 1, 403, K::nativeError, 0);
  EXPECT_TRUE(forbidden.giveUp);
  // Giving up does not by itself mean a hand-off. Status 403 ends the retries but yields no reason
  // to switch, whereas 503 is worth another try.
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(Media3ErrorCategory::http, forbidden), std::nullopt);
  EXPECT_FALSE(Media3VodRecoveryPolicy::decide(Media3ErrorCategory::http, std::nullopt, 1, 503, K::nativeError, 0).giveUp);
  // Decoder set-up errors: the second one ends it.
  EXPECT_FALSE(Media3VodRecoveryPolicy::decide(Media3ErrorCategory::decoderInit, 1, 5, std::nullopt, K::nativeError, 0).giveUp);
  // The second argument, when present, is used in place of the third: the call above passes 1 and
  // 5 and may still retry. Here it is absent, so the count of 2 decides and ends the attempts.
  EXPECT_TRUE(Media3VodRecoveryPolicy::decide(Media3ErrorCategory::decoderInit, std::nullopt, 2, std::nullopt, K::nativeError, 0).giveUp);

  const Media3Decision gaveUp{true, 0, 2, QStringLiteral("max-failures")};
  // Some categories replace the reason in the decision, as audio does here. Network errors and a
  // missing category keep the decision's own text. If the decision was not to give up, there is no
  // hand-off whatever the category.
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(Media3ErrorCategory::audio, gaveUp), QStringLiteral("audio-init"));
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(std::nullopt, gaveUp), QStringLiteral("max-failures"));
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(Media3ErrorCategory::network, gaveUp), QStringLiteral("max-failures"));
  EXPECT_EQ(Media3VodHandoffPolicy::reasonFor(Media3ErrorCategory::decoding, Media3Decision{false, 500, 1, {}}),
            std::nullopt);

  // The two flags add up: the base is 30 seconds, the first adds 10 and the second adds 20, so
  // both together give 60.
  EXPECT_EQ(Media3VodRecoveryPolicy::noFirstFrame(false, false), 30s);
  EXPECT_EQ(Media3VodRecoveryPolicy::noFirstFrame(true, false), 40s);
  EXPECT_EQ(Media3VodRecoveryPolicy::noFirstFrame(false, true), 50s);
  EXPECT_EQ(Media3VodRecoveryPolicy::noFirstFrame(true, true), 60s);

  // The type follows the extension of the path, so the query after m3u8 does not matter. The
  // address itself is passed on unchanged.
  EXPECT_EQ(Media3VodUrlPolicy::attemptFor(QStringLiteral("http://h/1.m3u8?t=1")).mediaType, QStringLiteral("hls"));
  EXPECT_EQ(Media3VodUrlPolicy::attemptFor(QStringLiteral("http://h/1.ts")),
            (Media3Attempt{QStringLiteral("http://h/1.ts"), QStringLiteral("progressive")}));
}

TEST(Media3Fallback, DenyLearnAndLedgerKeys) {
  // Only the preference is given; the flags stay at their defaults, so this context denies nothing
  // by itself and serves as the baseline.
  const Media3FallbackContext autoCtx{QStringLiteral("auto")};
  EXPECT_EQ(Media3FallbackPolicy::denyReason(QStringLiteral("oops"), autoCtx), QStringLiteral("unknown-reason"));
  struct Case {
    const char* reason;
    Media3FallbackContext ctx;
    std::optional<QString> deny;
  };
  Media3FallbackContext lowUhd{QStringLiteral("auto")};
  lowUhd.lowTier = lowUhd.uhd = true;
  Media3FallbackContext lowTv{QStringLiteral("auto")};
  lowTv.lowTvDevice = true;
  // The preference "mpv" would already deny this on its own with "pref-mpv". Getting
  // "already-fell-back" instead proves that the earlier fallback is checked first.
  Media3FallbackContext twice{QStringLiteral("mpv")};
  twice.alreadyFellBack = true;
  Media3FallbackContext wedged{QStringLiteral("auto")};
  wedged.mpvWedged = true;
  Media3FallbackContext pinned{QStringLiteral("media3")};
  pinned.pinnedMedia3 = true;
  // The same context can deny one reason and allow another: a low TV device refuses "sw-big" but
  // lets "decoding" through. The preference is trimmed and compared without case, so " Media3 " is
  // valid; it then refuses the quality reason "drops" but accepts "no-frame". A preference that is
  // not known is denied, not treated as auto.
  const Case cases[] = {
      {"drops", autoCtx, std::nullopt},
      {"bridge", twice, QStringLiteral("already-fell-back")},
      {"decoding", wedged, QStringLiteral("mpv-wedged")},
      {"bridge", lowUhd, QStringLiteral("low-tier-uhd")},
      {"sw-big", lowTv, QStringLiteral("lowtv-no-handoff")},
      {"decoding", lowTv, std::nullopt},
      {"bridge", {QStringLiteral("mpv")}, QStringLiteral("pref-mpv")},
      {"bridge", {QStringLiteral("exo")}, QStringLiteral("pref-unknown")},
      {"decoding", pinned, QStringLiteral("pinned-media3")},
      {"drops", {QStringLiteral(" Media3 ")}, QStringLiteral("quality-needs-auto")},
      {"no-frame", {QStringLiteral(" Media3 ")}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Media3FallbackPolicy::denyReason(QString::fromLatin1(c.reason), c.ctx), c.deny) << c.reason;
    // Both functions must agree for every row: a fallback is allowed exactly when there is no
    // reason to deny it.
    EXPECT_EQ(Media3FallbackPolicy::allows(QString::fromLatin1(c.reason), c.ctx), !c.deny) << c.reason;
  }

  EXPECT_EQ(Media3FallbackReason::all().size(), 11);
  // The codes are positions in a list of 11, from 0 to 10. Adding or moving an entry in the middle
  // would change the codes after it; -1 marks an unknown reason.
  EXPECT_EQ(Media3FallbackReason::codeOf(QStringLiteral("bridge")), 0);
  EXPECT_EQ(Media3FallbackReason::codeOf(QStringLiteral("max-failures")), 10);
  EXPECT_EQ(Media3FallbackReason::codeOf(QStringLiteral("x")), -1);
  EXPECT_EQ(Media3FallbackPolicy::learnScopeOf(QStringLiteral("bridge")), Media3LearnScope::ledger);
  EXPECT_EQ(Media3FallbackPolicy::learnScopeOf(QStringLiteral("drops")), Media3LearnScope::streamAndLedger);
  EXPECT_EQ(Media3FallbackPolicy::learnScopeOf(QStringLiteral("no-frame")), Media3LearnScope::stream);
  EXPECT_EQ(Media3FallbackPolicy::learnScopeOf(QStringLiteral("max-failures")), Media3LearnScope::none);
  // The days go with the learning scope: "drops" and "no-frame" are remembered for the stream and
  // get a pin, while "bridge" goes to the ledger alone and gets 0 days.
  EXPECT_EQ(Media3FallbackPolicy::pinTtlDays(QStringLiteral("sw-big")), 30);
  EXPECT_EQ(Media3FallbackPolicy::pinTtlDays(QStringLiteral("drops")), 14);
  EXPECT_EQ(Media3FallbackPolicy::pinTtlDays(QStringLiteral("no-frame")), 7);
  EXPECT_EQ(Media3FallbackPolicy::pinTtlDays(QStringLiteral("bridge")), 0);

  const QString none;
  // The mime must match exactly. Upper case or a missing mime falls into "other", which keeps the
  // set of keys small.
  EXPECT_EQ(Media3FallbackPolicy::ledgerKey(QStringLiteral("sw-big"), QStringLiteral("video/hevc"), none),
            QStringLiteral("swBig:video/hevc"));
  EXPECT_EQ(Media3FallbackPolicy::ledgerKey(QStringLiteral("sw-big"), QStringLiteral("video/HEVC"), none),
            QStringLiteral("swBig:other"));
  EXPECT_EQ(Media3FallbackPolicy::ledgerKey(QStringLiteral("sw-big"), std::nullopt, none), QStringLiteral("swBig:other"));
  // This reason is keyed by the third argument and not by the mime. The radio part becomes live,
  // so "radio-hd" and live HD share one entry.
  EXPECT_EQ(Media3FallbackPolicy::ledgerKey(QStringLiteral("drops"), std::nullopt, QStringLiteral("radio-hd")),
            QStringLiteral("drops:live-hd"));
  // There is no key here, in line with the scope above: this reason is learned for the stream and
  // not in the ledger.
  EXPECT_EQ(Media3FallbackPolicy::ledgerKey(QStringLiteral("no-frame"), std::nullopt, none), std::nullopt);

  Media3ExitResult unavailable;
  unavailable.reason = QStringLiteral("unavailable");
  // Being unavailable opens the standard player but does not count as a fallback, so the two
  // questions need separate answers. A default result says no to the first.
  EXPECT_TRUE(unavailable.openedStandard());
  EXPECT_FALSE(unavailable.fellBack());
  EXPECT_FALSE(Media3ExitResult().openedStandard());
}

TEST(Media3Preview, FirstRefusalWins) {
  using V = Media3PreviewVerdict;
  const QString live = QStringLiteral("live");
  // The first two rows have a single fault each. The refusals after them overlap on purpose and so
  // prove the order: radio, blocked, bad address, UHD, paused, fullscreen. The UHD row, for
  // example, is also paused and fullscreen, and UHD still wins.
  EXPECT_EQ(Media3PreviewPolicy::decide(true, false, false, true, false, live, false, true), V::notLockedDown);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, false, false, false, true, live, false, true), V::notLive);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, true, false, true, true, QStringLiteral("radio"), false, true), V::radio);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, true, false, true, true, live, true, false), V::blocked);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, false, false, true, true, live, true, false), V::badUrl);
  EXPECT_EQ(Media3PreviewPolicy::decide(false, false, true, true, true, live, true, true), V::uhd);
  EXPECT_EQ(Media3PreviewPolicy::decide(false, false, true, true, true, live, false, true), V::paused);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, false, true, true, true, live, false, true), V::fullscreen);
  EXPECT_EQ(Media3PreviewPolicy::decide(true, false, false, true, true, live, false, true), V::allow);
}

TEST(Media3Availability, MissingStaysMissingWithTheFirstReason) {
  // The state is static, so an earlier test in the same process could have left it marked as
  // unavailable.
  Media3Availability::resetForTests();
  EXPECT_TRUE(Media3Availability::available());
  Media3Availability::markUnavailable(QStringLiteral("no-plugin"));
  Media3Availability::markUnavailable(QStringLiteral("later"));
  EXPECT_FALSE(Media3Availability::available());
  // The first reason is kept because the later call must not hide the original cause.
  EXPECT_EQ(Media3Availability::reason(), QStringLiteral("no-plugin"));
  // Without this reset, tests that run later in the same process would find Media3 unavailable.
  Media3Availability::resetForTests();
}
