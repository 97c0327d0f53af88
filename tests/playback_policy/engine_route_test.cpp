/*
 * Checks the rules that choose between the mpv and media3 engines, along with the text helpers
 * those rules lean on. The table starts each row from the same Android defaults, lets the row's
 * callback change them, and compares both the engine and the reason code returned by decideRoute,
 * so a row also fails when the right engine is picked by the wrong rule. Further tests call the
 * helpers directly for URL markers, channel keys, ultra HD names, character folding and preference
 * texts. The last test sets a static emulator flag in LegacyPlayerPolicy, which has to be put
 * back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "playback_fixture.h"
#include "utils/live_engine_policy.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

QString routeU16(const char16_t* s) { return QString::fromUtf16(s); }

// Built on the first call and then shared by const reference; each row copies it. The separate
// "4K" in the name is what makes it ultra HD, as the first case of UhdTokens shows.
const Channel& uhdLive() {
  static const Channel c = playItem(QStringLiteral("live"), QStringLiteral("7"), QStringLiteral("http://h/l/7.ts"),
                                    QStringLiteral("Sport 4K"));
  return c;
}
// "HD" alone is not an ultra HD token, so without a pin, preference or other override this item
// ends in scope-not-uhd. Its id "8" is also the text used in the force list below.
const Channel& hdLive() {
  static const Channel c = playItem(QStringLiteral("live"), QStringLiteral("8"), QStringLiteral("http://h/l/8.ts"),
                                    QStringLiteral("News HD"), QStringLiteral("News"));
  return c;
}
Channel vodItem(const QString& type, const QString& id, const QString& url, const QString& name = {}) {
  return playItem(type, id, url, name);
}

// An Android device with everything that would let the native engine play.
RouteInputs androidInputs(const Channel& item) {
  RouteInputs in;
  // The decoder flags keep their defaults, and rows rely on an unset flag differing from false: an
  // untouched uhdLive ends in auto-live, while the same item with hwHevc = false ends in
  // no-hw-decoder.
  in.isAndroid = true;
  in.item = item;
  return in;
}

// The callback runs after androidInputs has filled in the platform and the item, so it can
// override either and can read the item. The why text must match the reason code exactly; the
// label only shows up in a failure message.
struct RouteRow {
  const char* label;
  Channel item;
  std::function<void(RouteInputs&)> tweak;
  LiveEngine engine;
  const char* why;
};

}  // namespace

// One row per reason code, each with the inputs that make its rule the first to apply.
TEST(EngineRoute, EveryReasonCode) {
  const Channel movie = vodItem(QStringLiteral("movie"), QStringLiteral("m1"), QStringLiteral("http://h/movie/1.mp4"));
  // The extension alone sets the outcome here. An .avi is refused on auto (tier-b-auto) but
  // accepted once media3 is preferred or mpv is wedged; a .wmv is refused with container-c even
  // when media3 is preferred.
  const Channel aviMovie = vodItem(QStringLiteral("movie"), QStringLiteral("m2"), QStringLiteral("http://h/movie/2.avi"));
  const Channel wmvMovie = vodItem(QStringLiteral("movie"), QStringLiteral("m3"), QStringLiteral("http://h/movie/3.wmv"));
  // The bracketed 2160p makes this film ultra HD, so it is judged by hwHevc4k. The plain movie
  // ignores that flag and is judged by hwAvc.
  const Channel uhdMovie = vodItem(QStringLiteral("movie"), QStringLiteral("m4"), QStringLiteral("http://h/movie/4.mkv"),
                                   QStringLiteral("Film [2160p]"));
  // Both items are of type series, but the id "123" is stopped as bare-series even when mpv is
  // wedged, while "ep_9" counts as an episode and can reach auto-vod.
  const Channel bareSeries = vodItem(QStringLiteral("series"), QStringLiteral("123"), QStringLiteral("http://h/s/1.mp4"));
  const Channel episode = vodItem(QStringLiteral("series"), QStringLiteral("ep_9"), QStringLiteral("http://h/s/9.mp4"));
  const Channel radio = playItem(QStringLiteral("radio"), QStringLiteral("r"), QStringLiteral("http://h/r.mp3"));
  const Channel catchup = playItem(QStringLiteral("catchup"), QStringLiteral("c"), QStringLiteral("http://h/c.ts"));
  // The .mp4 ending would be accepted, so the scheme is what refuses this item.
  const Channel rtmp = vodItem(QStringLiteral("movie"), QStringLiteral("m5"), QStringLiteral("rtmp://h/movie/5.mp4"));
  // Blanks rather than no text: the URL has to be trimmed before the empty check for empty-url to
  // come out.
  const Channel noUrl = vodItem(QStringLiteral("movie"), QStringLiteral("m6"), QStringLiteral("   "));
  const Channel noExt = vodItem(QStringLiteral("movie"), QStringLiteral("m7"), QStringLiteral("http://h/movie/7"));

  // Sets the force list, both preferences, the wedged gate and the learned preference in favour of
  // media3 at once, so a row that still gets mpv shows its rule comes before these. It derives the
  // key from in.item, so the item must be in place before it is called.
  const auto everythingForMedia3 = [](RouteInputs& in) {
    in.forceMedia3Ids = {LiveEnginePolicy::channelKey(in.item)};
    in.livePref = in.vodPref = QStringLiteral("media3");
    in.gateWedged = true;
    in.learnedPrefer = true;
  };

  // Several rows satisfy two rules at once to fix their order. With both force lists filled,
  // pin-mpv wins. A preference for mpv beats the wedged rescue, the rescue beats the auto pin, and
  // the auto pin beats a preference for media3. Some flags are there to show they do not matter:
  // bridgeFlaky stops a movie with learned-flaky but leaves uhdLive at auto-live, and lowTierWeak
  // lifts the HEVC requirement but not learned-avoid. Moving a rule in decideRoute therefore shows
  // up here as a changed reason.
  const std::vector<RouteRow> rows = {
      {"desktop", uhdLive(), [&](RouteInputs& in) { everythingForMedia3(in); in.isAndroid = false; },
       LiveEngine::mpv, "not-android"},
      {"desktop vod", movie, [](RouteInputs& in) { in.isAndroid = false; }, LiveEngine::mpv, "not-android"},
      {"locked down", hdLive(), [](RouteInputs& in) { in.notLockedDown = false; in.media3Available = false; },
       LiveEngine::media3, "lockdown"},
      {"unavailable", uhdLive(), [&](RouteInputs& in) { everythingForMedia3(in); in.media3Available = false; },
       LiveEngine::mpv, "media3-unavailable"},
      {"radio", radio, [](RouteInputs&) {}, LiveEngine::mpv, "not-vod"},
      {"catch-up", catchup, [](RouteInputs&) {}, LiveEngine::mpv, "not-vod"},
      {"in both force lists", uhdLive(),
       [](RouteInputs& in) { in.forceMpvIds = in.forceMedia3Ids = {QStringLiteral("7")}; }, LiveEngine::mpv,
       "pin-mpv"},
      {"forced native", hdLive(),
       [](RouteInputs& in) {
         // The entry is the item's id, the same text channelKey returns for it. In the auto pin
         // row further down autoPinned leads to mpv, so getting media3 here shows that a force
         // entry outranks it.
         in.forceMedia3Ids = {QStringLiteral("8")};
         in.livePref = QStringLiteral("auto");
         in.autoPinned = true;
       },
       LiveEngine::media3, "pin-media3"},
      {"vod forced standard", movie,
       [](RouteInputs& in) { in.vodForcedMpv = true; in.vodPref = QStringLiteral("media3"); }, LiveEngine::mpv,
       "pin-mpv"},
      {"live pref mpv, blanks and capitals", uhdLive(),
       [](RouteInputs& in) { in.livePref = QStringLiteral("  MPV "); in.gateWedged = true; }, LiveEngine::mpv,
       "pref-mpv"},
      {"vod pref mpv", movie, [](RouteInputs& in) { in.vodPref = QStringLiteral("mpv"); }, LiveEngine::mpv,
       "pref-mpv"},
      {"wedged beats auto pin", hdLive(), [](RouteInputs& in) { in.gateWedged = true; in.autoPinned = true; },
       LiveEngine::media3, "mpv-wedged-rescue"},
      {"wedged vod explicit tier b", aviMovie, [](RouteInputs& in) { in.gateWedged = true; }, LiveEngine::media3,
       "mpv-wedged-rescue"},
      {"wedged bare series", bareSeries, [](RouteInputs& in) { in.gateWedged = true; }, LiveEngine::mpv,
       "bare-series"},
      {"auto pin beats pref media3", uhdLive(),
       [](RouteInputs& in) { in.autoPinned = true; in.livePref = QStringLiteral("media3"); }, LiveEngine::mpv,
       "auto-pin"},
      {"pref media3 live", hdLive(), [](RouteInputs& in) { in.livePref = QStringLiteral("Media3"); },
       LiveEngine::media3, "pref-media3"},
      {"pref media3 vod tier b", aviMovie, [](RouteInputs& in) { in.vodPref = QStringLiteral("media3"); },
       LiveEngine::media3, "pref-media3"},
      {"pref media3 vod tier c", wmvMovie, [](RouteInputs& in) { in.vodPref = QStringLiteral("media3"); },
       LiveEngine::mpv, "container-c"},
      {"pref outside the three values", hdLive(), [](RouteInputs& in) { in.livePref = QStringLiteral("exo"); },
       LiveEngine::mpv, "scope-not-uhd"},
      {"auto hd live", hdLive(), [](RouteInputs& in) { in.learnedPrefer = true; }, LiveEngine::mpv,
       "scope-not-uhd"},
      {"auto tier b", aviMovie, [](RouteInputs&) {}, LiveEngine::mpv, "tier-b-auto"},
      {"auto bad scheme", rtmp, [](RouteInputs&) {}, LiveEngine::mpv, "bad-scheme"},
      {"auto empty url", noUrl, [](RouteInputs&) {}, LiveEngine::mpv, "empty-url"},
      {"auto no extension", noExt, [](RouteInputs&) {}, LiveEngine::mpv, "container-unknown"},
      {"auto bare series", bareSeries, [](RouteInputs&) {}, LiveEngine::mpv, "bare-series"},
      {"learned avoid", uhdLive(), [](RouteInputs& in) { in.learnedAvoid = true; in.lowTierWeak = true; },
       LiveEngine::mpv, "learned-avoid"},
      {"learned flaky", movie, [](RouteInputs& in) { in.bridgeFlaky = true; in.emulator = true; }, LiveEngine::mpv,
       "learned-flaky"},
      {"emulator", uhdLive(), [](RouteInputs& in) { in.emulator = true; }, LiveEngine::mpv, "emulator"},
      {"no hardware video", episode, [](RouteInputs& in) { in.hwHevc = false; in.hwAvc = false; }, LiveEngine::mpv,
       "no-hw-video"},
      {"uhd without hevc", uhdLive(), [](RouteInputs& in) { in.hwHevc = false; in.hwAvc = true; }, LiveEngine::mpv,
       "no-hw-decoder"},
      {"uhd without hevc, low tier", uhdLive(),
       [](RouteInputs& in) { in.hwHevc = false; in.lowTierWeak = true; in.bridgeFlaky = true; },
       LiveEngine::media3, "auto-live"},
      {"uhd without 4k hevc", uhdMovie, [](RouteInputs& in) { in.hwHevc = true; in.hwHevc4k = false; },
       LiveEngine::mpv, "no-hw-uhd"},
      {"hd vod without avc", movie, [](RouteInputs& in) { in.hwAvc = false; in.hwHevc4k = false; }, LiveEngine::mpv,
       "no-hw-avc"},
      {"low tv, decoders unknown", hdLive(), [](RouteInputs& in) { in.lowTvHw = true; }, LiveEngine::mpv,
       "hw-unknown-scope"},
      {"low tv, avc reported", hdLive(),
       [](RouteInputs& in) { in.lowTvHw = true; in.hwAvc = true; in.learnedPrefer = true; }, LiveEngine::media3,
       "lowtv-hw-live"},
      {"learned prefer", uhdLive(), [](RouteInputs& in) { in.learnedPrefer = true; }, LiveEngine::media3,
       "learned-prefer-media3"},
      {"auto vod", episode, [](RouteInputs& in) { in.hwAvc = true; }, LiveEngine::media3, "auto-vod"},
      {"auto live, hevc not reported", uhdLive(), [](RouteInputs&) {}, LiveEngine::media3, "auto-live"},
  };
  for (const RouteRow& row : rows) {
    // Inputs are built anew for each row, so a change made by one callback cannot leak into the
    // next.
    RouteInputs in = androidInputs(row.item);
    row.tweak(in);
    const EngineRoute route = LiveEnginePolicy::decideRoute(in);
    EXPECT_EQ(route, (EngineRoute{row.engine, QString::fromLatin1(row.why)}))
        << row.label << ": " << route.toString().toStdString();
  }
}

TEST(EngineRoute, TextForms) {
  EXPECT_EQ((EngineRoute{LiveEngine::mpv, QStringLiteral("not-android")}).toString(), QStringLiteral("mpv:not-android"));
  EXPECT_EQ(liveEngineName(LiveEngine::media3), QStringLiteral("media3"));
  // The reason is the same on both sides, so the engine must take part in the comparison.
  EXPECT_NE((EngineRoute{LiveEngine::mpv, QStringLiteral("a")}), (EngineRoute{LiveEngine::media3, QStringLiteral("a")}));
}

TEST(EngineRoute, RawTsMarkerAndChannelKey) {
  // When needs is false, marked repeats the URL, because withRawTsMarker must return such a URL
  // unchanged.
  struct Case {
    const char* url;
    bool needs;
    const char* marked;
  };
  // The test looks at the end of the whole URL, query included. In the second case the query
  // itself ends in .ts, so the marker is wanted and is joined with "&" because a "?" is already
  // there; the first case has no query and gets "?". The marker text anywhere in the URL, even in
  // the path, counts as already marked.
  const Case cases[] = {
      {"http://h/live/u/p/1.ts", true, "http://h/live/u/p/1.ts?tvr=ts"},
      {"http://h/live/1.ts?x=1&y=a.ts", true, "http://h/live/1.ts?x=1&y=a.ts&tvr=ts"},
      {"http://h/live/1.ts?token=2", false, "http://h/live/1.ts?token=2"},  // a query follows the extension
      {"http://h/live/1.m3u8", false, "http://h/live/1.m3u8"},
      {"http://h/tvr=ts/1.ts", false, "http://h/tvr=ts/1.ts"},  // already holds the marker text
  };
  for (const Case& c : cases) {
    const QString url = QString::fromLatin1(c.url);
    EXPECT_EQ(LiveEnginePolicy::needsRawTsMarker(url), c.needs) << c.url;
    EXPECT_EQ(LiveEnginePolicy::withRawTsMarker(url), QString::fromLatin1(c.marked)) << c.url;
  }
  // The joining "?" or "&" goes together with the marker, leaving no dangling separator.
  EXPECT_EQ(LiveEnginePolicy::stripRawTsMarker(QStringLiteral("http://h/1.ts?tvr=ts")), QStringLiteral("http://h/1.ts"));
  EXPECT_EQ(LiveEnginePolicy::stripRawTsMarker(QStringLiteral("http://h/1.ts?a=1&tvr=ts")),
            QStringLiteral("http://h/1.ts?a=1"));
  // Only at the very end.
  EXPECT_EQ(LiveEnginePolicy::stripRawTsMarker(QStringLiteral("http://h/1.ts?tvr=ts&a=1")),
            QStringLiteral("http://h/1.ts?tvr=ts&a=1"));
  // Without a "?" or "&" in front, or with the marker cut short, the text is left alone.
  EXPECT_EQ(LiveEnginePolicy::stripRawTsMarker(QStringLiteral("tvr=ts")), QStringLiteral("tvr=ts"));
  EXPECT_EQ(LiveEnginePolicy::stripRawTsMarker(QStringLiteral("?tvr=")), QStringLiteral("?tvr="));

  // With no id the key falls back to the URL, minus the marker, so marked and plain forms share
  // one key. An id takes precedence, as hdLive shows.
  const Channel byUrl = playItem(QStringLiteral("live"), QString(), QStringLiteral("http://h/1.ts?tvr=ts"));
  EXPECT_EQ(LiveEnginePolicy::channelKey(byUrl), QStringLiteral("http://h/1.ts"));
  EXPECT_EQ(LiveEnginePolicy::channelKey(hdLive()), QStringLiteral("8"));

  // A marked URL still matches a force entry stored under its plain form.
  RouteInputs in = androidInputs(byUrl);
  in.forceMpvIds = {QStringLiteral("http://h/1.ts")};
  EXPECT_EQ(LiveEnginePolicy::decideRoute(in).why, QStringLiteral("pin-mpv"));
}

TEST(EngineRoute, UhdTokens) {
  struct Case {
    std::optional<QString> group;
    QString name;
    bool uhd;
  };
  // A token must stand apart from letters and digits: "4Kx" and "14K" fail, while brackets, bars,
  // a colon or the end of the text are fine. Case does not matter, "Ultra HD" may have several
  // blanks or none, and a token in the group is enough even if the name has none. The last cases
  // need the special characters folded to plain letters and digits before matching.
  const Case cases[] = {
      {std::nullopt, QStringLiteral("Sport 4K"), true},
      {std::nullopt, QStringLiteral("Sport 4Kx"), false},  // glued to a letter
      {std::nullopt, QStringLiteral("Sport14K"), false},
      {std::nullopt, QStringLiteral("Film [2160P]"), true},
      {std::nullopt, QStringLiteral("Film (2160)"), true},
      {std::nullopt, QStringLiteral("uhd: Nature"), true},
      {std::nullopt, QStringLiteral("Ultra   HD Nature"), true},
      {std::nullopt, QStringLiteral("UltraHD"), true},
      {std::nullopt, QStringLiteral("3840x2160 demo"), true},
      {std::nullopt, QStringLiteral("Movie 1080p"), false},
      {QStringLiteral("|4K| Sports"), QStringLiteral("Arena 1"), true},
      {QStringLiteral(""), QStringLiteral(""), false},
      {std::nullopt, routeU16(u"Nature \u1D41\u1D34\u1D30"), true},  // modifier capitals
      {std::nullopt, routeU16(u"Nature \uFF14\uFF2B"), true},        // full width
      {std::nullopt, routeU16(u"Nature \u2074\u1D37"), true},        // superscript 4, modifier K
      {std::nullopt, routeU16(u"\U0001F525 4K"), true},              // a surrogate pair before the token
  };
  for (const Case& c : cases)
    EXPECT_EQ(LiveEnginePolicy::isUhd(c.group, c.name), c.uhd) << c.name.toStdString();
}

TEST(EngineRoute, NormalizeSuperscriptsFoldsEveryTableEntry) {
  const QString ascii = QStringLiteral("Plain 4K");
  EXPECT_EQ(LiveEnginePolicy::normalizeSuperscripts(ascii), ascii);
  struct Case {
    const char16_t* in;
    const char* out;
  };
  // Input and output line up position by position, so a new code point needs its letter at the
  // same place. The expected alphabets have gaps: no q among the superscripts, no S, X, Y or Z
  // among the modifier capitals, and no X among the small capitals, which fold to upper case.
  // Subscripts and full width forms are checked at the ends of their ranges.
  const Case cases[] = {
      {u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079", "0123456789"},
      {u"\u2080\u2089", "09"},
      {u"\u1D43\u1D47\u1D9C\u1D48\u1D49\u1DA0\u1D4D\u02B0\u2071\u02B2\u1D4F\u02E1\u1D50\u207F\u1D52\u1D56\u02B3"
       u"\u02E2\u1D57\u1D58\u1D5B\u02B7\u02E3\u02B8\u1DBB",
       "abcdefghijklmnoprstuvwxyz"},
      {u"\u1D2C\u1D2E\uA7F2\u1D30\u1D31\uA7F3\u1D33\u1D34\u1D35\u1D36\u1D37\u1D38\u1D39\u1D3A\u1D3C\u1D3E\uA7F4"
       u"\u1D3F\u1D40\u1D41\u2C7D\u1D42",
       "ABCDEFGHIJKLMNOPQRTUVW"},
      {u"\u1D00\u0299\u1D04\u1D05\u1D07\uA730\u0262\u029C\u026A\u1D0A\u1D0B\u029F\u1D0D\u0274\u1D0F\u1D18\uA7AF"
       u"\u0280\uA731\u1D1B\u1D1C\u1D20\u1D21\u028F\u1D22",
       "ABCDEFGHIJKLMNOPQRSTUVWYZ"},
      {u"\uFF10\uFF19\uFF21\uFF3A\uFF41\uFF5A", "09AZaz"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LiveEnginePolicy::normalizeSuperscripts(QString::fromUtf16(c.in)), QString::fromLatin1(c.out)) << c.out;
  // Everything else stays, a surrogate pair as one code point.
  const QString mixed = routeU16(u"Caf\u00E9 \U0001F525 \u0410");
  // The last character is a Cyrillic letter that looks like a Latin A; folding must not turn it
  // into one.
  EXPECT_EQ(LiveEnginePolicy::normalizeSuperscripts(mixed), mixed);
}

TEST(EngineRoute, PreferencesAndEmulatorTells) {
  // Blanks and case are dropped before the comparison, and an unknown or absent value becomes
  // "auto". That is why the "exo" row above falls through to the automatic rules.
  EXPECT_EQ(LiveEnginePolicy::normalizePrefOr(QStringLiteral(" Media3 ")), QStringLiteral("media3"));
  EXPECT_EQ(LiveEnginePolicy::normalizePrefOr(QStringLiteral("MPV")), QStringLiteral("mpv"));
  EXPECT_EQ(LiveEnginePolicy::normalizePrefOr(QStringLiteral("exoplayer")), QStringLiteral("auto"));
  EXPECT_EQ(LiveEnginePolicy::normalizePrefOr(std::nullopt), QStringLiteral("auto"));
  EXPECT_EQ(LiveEnginePolicy::validPref(QStringLiteral("")), std::nullopt);

  EXPECT_TRUE(LiveEnginePolicy::isStrongEmulatorTell(QStringLiteral("no-hw-video")));
  EXPECT_TRUE(LiveEnginePolicy::isStrongEmulatorTell(QStringLiteral("build.fingerprint")));
  EXPECT_FALSE(LiveEnginePolicy::isStrongEmulatorTell(QStringLiteral("sensors")));
  // One strong tell is enough, even next to a weak one such as "sensors".
  EXPECT_TRUE(LiveEnginePolicy::hasStrongEmulatorTell({QStringLiteral("sensors"), QStringLiteral("build.model")}));
  EXPECT_FALSE(LiveEnginePolicy::hasStrongEmulatorTell({}));

  // The flag is static and outlives this test, so it is set before each group of checks and ends
  // as false. On an emulator lockedDownFor(true) turns false, so the flag lifts the lockdown.
  // EXPECT does not stop the test, so the final reset runs even after a failed check.
  LegacyPlayerPolicy::setEmulator(false);
  EXPECT_FALSE(LegacyPlayerPolicy::lockedDownFor(false));
  EXPECT_TRUE(LegacyPlayerPolicy::lockedDownFor(true));
  LegacyPlayerPolicy::setEmulator(true);
  EXPECT_FALSE(LegacyPlayerPolicy::lockedDownFor(true));
  LegacyPlayerPolicy::setEmulator(false);
}
