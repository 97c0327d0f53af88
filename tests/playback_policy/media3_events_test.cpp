/*
 * Feeds hand-built QVariant maps to the two event parsers and compares the typed events that come
 * back. The live parser and the VOD parser read the same kind of map, and a map may suit one, both
 * or neither: a track list with a revision yields an event from each. Wrong value types mostly
 * fall back to a default, while a missing key field makes the parser return nothing, and the tests
 * pin down which of the two happens. The last tests check the text helpers directly, with limits
 * counted in UTF-16 units. The tests share no state, so their order is free.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media3/media3_events.h"
#include "media3/media3_vod_events.h"
#include "playback_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

// The map comes in by value, so the caller's copy is untouched. The type is inserted last and
// replaces any "type" already in the fields, but the two ids are filled in only when absent. The
// table loop below relies on the defaults 4 and 9.
QVariantMap ev(const char* type, QVariantMap fields = {}) {
  fields.insert(QStringLiteral("type"), QString::fromLatin1(type));
  if (!fields.contains(QStringLiteral("sessionId"))) fields.insert(QStringLiteral("sessionId"), 4);
  if (!fields.contains(QStringLiteral("openId"))) fields.insert(QStringLiteral("openId"), 9);
  return fields;
}

// Group and index overwrite entries of the same name in the extra fields. Leaving this helper out
// is how a test builds a track without a group.
QVariantMap trackMap(int group, int index, QVariantMap extra = {}) {
  extra.insert(QStringLiteral("group"), group);
  extra.insert(QStringLiteral("index"), index);
  return extra;
}

}  // namespace

TEST(Media3Events, EveryLiveTypeParses) {
  // NaN is not equal to itself, so if it reached the parsed body, the comparison would fail. The
  // expected value is the fallback ratio of 1.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QVariantMap map;
    // An empty value means the parser must refuse the map. A body filled with defaults is
    // different: the event still exists.
    std::optional<Media3EventBody> expected;
  };
  // Numbers lose their fraction towards zero: 812.9 gives 812 and -5.9 gives -5. Text is not
  // converted, so the width "1920" gives 0, and a flag sent as the integer 1 counts as false.
  // Names must match exactly: "AUDIO" falls back to video and "decoderInit" to the unknown
  // category, yet both events survive. An unknown play state, in contrast, rejects the whole
  // event.
  const QList<Case> cases = {
      {"hello", ev("hello", {{"version", 2}, {"media3", "1.4.1 beta"}}), Media3Hello{}},
      {"opening", ev("opening", {{"url2", "m3u8"}, {"hls", true}}), Media3Opening{}},
      {"state ready", ev("state", {{"state", "ready"}, {"isPlaying", true}}),
       Media3StateEvent{Media3PlayState::ready, true}},
      {"state flag not bool", ev("state", {{"state", "ended"}, {"isPlaying", 1}}),
       Media3StateEvent{Media3PlayState::ended, false}},
      {"state paused", ev("state", {{"state", "paused"}}), std::nullopt},
      {"state missing", ev("state"), std::nullopt},
      {"firstFrame", ev("firstFrame", {{"sinceOpenMs", 812.9}}), Media3FirstFrame{812}},
      {"videoSize", ev("videoSize", {{"width", 1920.7}, {"height", 1080}, {"rotation", 90}}),
       Media3VideoSize{1920, 1080, 1.0, 90}},
      {"videoSize bad par", ev("videoSize", {{"width", "1920"}, {"height", -5.9}, {"par", nan}}),
       Media3VideoSize{0, -5, 1.0, 0}},
      {"videoSize par", ev("videoSize", {{"width", 720}, {"height", 576}, {"par", 1.4222}}),
       Media3VideoSize{720, 576, 1.4222, 0}},
      {"decoder audio", ev("decoder", {{"kind", "audio"}, {"name", "c2.android.aac decoder"}, {"hardware", false}}),
       Media3DecoderEvent{QStringLiteral("audio"), QStringLiteral("c2.android.aac_decoder"), false}},
      {"decoder AUDIO is video", ev("decoder", {{"kind", "AUDIO"}, {"hardware", true}}),
       Media3DecoderEvent{QStringLiteral("video"), QString(), true}},
      {"decoder name cap", ev("decoder", {{"name", QString(60, u'x')}}),
       Media3DecoderEvent{QStringLiteral("video"), QString(48, u'x'), false}},
      {"dropped", ev("dropped", {{"count", 3}, {"elapsedMs", 1000}}), Media3Dropped{}},
      {"error decoder-init", ev("error", {{"code", 4001}, {"codeName", "ERROR_CODE_DECODER_INIT_FAILED"},
                                          {"category", "decoder-init"}, {"httpStatus", 404.0}}),
       Media3ErrorEvent{4001, QStringLiteral("ERROR_CODE_DECODER_INIT_FAILED"), Media3ErrorCategory::decoderInit, 404}},
      {"error camel category", ev("error", {{"category", "decoderInit"}}),
       Media3ErrorEvent{0, QString(), Media3ErrorCategory::unknown, std::nullopt}},
      {"error category not text", ev("error", {{"category", 3}, {"httpStatus", "404"}}),
       Media3ErrorEvent{0, QString(), Media3ErrorCategory::unknown, std::nullopt}},
      {"teardown", ev("teardown", {{"ms", 340}, {"timedOut", true}, {"phase", "release/surface"}}),
       Media3Teardown{340, true, QStringLiteral("release_surface")}},
      {"hostStopped", ev("hostStopped"), Media3HostStopped{}},
      {"unknown type", ev("bogus"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = parseMedia3Event(c.map);
    // This has to be an ASSERT because the lines below dereference both optionals. A mismatch ends
    // the whole test, so the rows after it do not run; the trace gives the name of the failing
    // row.
    ASSERT_EQ(e.has_value(), c.expected.has_value());
    if (!e) continue;
    EXPECT_EQ(e->sessionId, 4);
    EXPECT_EQ(e->openId, 9);
    EXPECT_TRUE(e->body == *c.expected);
  }
}

TEST(Media3Events, StatsTracksAndRejectedValues) {
  // A number beyond the range of the 64-bit field, such as 1e300, must be clamped before
  // conversion, because an out-of-range cast from double is undefined in C++. The text given as
  // speed does not make the event fail.
  const auto stats = parseMedia3Event(ev("stats", {{"positionMs", 5000}, {"droppedTotal", 3}, {"bandwidthBps", 8.5e9},
                                                   {"rebuffers", 2}, {"rebufferMs", 1e300}, {"speed", "x"}}));
  ASSERT_TRUE(stats && stats->as<Media3Stats>());
  const Media3Stats& s = *stats->as<Media3Stats>();
  EXPECT_EQ(s.positionMs, 5000);
  EXPECT_EQ(s.renderedTotal, -1);  // unknown
  // 8.5e9 is above 2147483647, so this check fails if the value passes through a 32-bit integer on
  // its way.
  EXPECT_EQ(s.bandwidthBps, 8500000000LL);
  EXPECT_EQ(s.rebuffers, 2);
  EXPECT_EQ(s.rebufferMs, std::numeric_limits<qint64>::max());  // saturated, never undefined

  // The string entry is dropped, which leaves one audio track. That track is supported but not
  // selected, and this is what makes audioMissing() true further down.
  const QVariantList audioOff = {QVariantMap{{"selected", false}, {"supported", true}}, QString("not a map")};
  const auto tracks = parseMedia3Event(
      ev("tracks", {{"video", QVariantList{QVariantMap{{"width", 3840}, {"height", 2160}, {"frameRate", 50.0},
                                                       {"mime", "video/hevc; profile=2"}, {"selected", true}}}},
                    {"audio", audioOff}}));
  ASSERT_TRUE(tracks && tracks->as<Media3TracksEvent>());
  const auto& t = *tracks->as<Media3TracksEvent>();
  ASSERT_EQ(t.video.size(), 1);
  // The semicolon, the space and the equals sign each become one underscore, hence the double
  // underscore after "hevc". The slash stays because this is a mime value.
  EXPECT_EQ(t.video[0].mime, QStringLiteral("video/hevc__profile_2"));
  EXPECT_EQ(t.audio.size(), 1);
  EXPECT_TRUE(t.audioMissing());
  // With an empty audio list there is nothing to select, so audio does not count as missing. The
  // number given as the video list does not stop the event either.
  const auto noAudio = parseMedia3Event(ev("tracks", {{"audio", QVariantList{}}, {"video", 5}}));
  ASSERT_TRUE(noAudio);
  EXPECT_FALSE(noAudio->as<Media3TracksEvent>()->audioMissing());
  const auto fine = parseMedia3Event(ev("tracks", {{"audio", QVariantList{QVariantMap{{"selected", true}, {"supported", true}}}}}));
  EXPECT_FALSE(fine->as<Media3TracksEvent>()->audioMissing());

  // The top level must itself be a map with a text type. A list that wraps a valid event is
  // refused, and so are a numeric type and an empty variant.
  EXPECT_FALSE(parseMedia3Event(QVariantList{ev("hello")}));
  EXPECT_FALSE(parseMedia3Event(QVariantMap{{"type", 5}}));
  EXPECT_FALSE(parseMedia3Event(QVariant()));
  // Ids that are not numbers count as 0.
  const auto odd = parseMedia3Event(QVariantMap{{"type", "hello"}, {"sessionId", "3"}, {"openId", true}});
  ASSERT_TRUE(odd);
  // QVariant would turn the text "3" into 3 and true into 1 by itself, so the parser has to look
  // at the stored type before it reads an id.
  EXPECT_EQ(odd->sessionId, 0);
  EXPECT_EQ(odd->openId, 0);
}

TEST(Media3Events, TokensAndMimes) {
  const QString thirty = QStringLiteral("abc def ghi jkl mno pqr stu vw");
  ASSERT_EQ(thirty.size(), 30);
  // Characters are replaced one for one and then cut without trimming. Six groups of three letters
  // and a space fill 24 units, so the result ends in an underscore.
  EXPECT_EQ(media3Token(thirty, 24), QStringLiteral("abc_def_ghi_jkl_mno_pqr_"));
  EXPECT_EQ(media3Token(QString(), 24), QString());
  EXPECT_EQ(media3Token(QStringLiteral("a.b_c<d>e:f+g-h/i\n"), 40), QStringLiteral("a.b_c<d>e:f+g-h_i_"));
  // The accented letter is one UTF-16 unit and the emoji is a surrogate pair of two, which makes
  // three underscores.
  EXPECT_EQ(media3Token(QString::fromUtf8("é😀"), 10), QStringLiteral("___"));  // per UTF-16 unit
  EXPECT_EQ(media3Mime(QStringLiteral("video/avc")), QStringLiteral("video/avc"));
  EXPECT_EQ(media3Mime(QString(50, u'a')).size(), 40);
  // The mime rule and the token rule differ in both directions: a mime keeps the slash but
  // replaces angle brackets, while a token keeps the brackets and replaces the slash.
  EXPECT_EQ(media3Mime(QStringLiteral("audio/mp4a-latm<x>")), QStringLiteral("audio/mp4a-latm_x_"));
}

TEST(Media3VodEvents, EveryVodTypeParses) {
  const auto timeline = parseMedia3VodEvent(ev("timeline", {{"durationMs", -5}, {"seekable", true}, {"tMs", 7}}));
  ASSERT_TRUE(timeline);
  // A negative duration is normalised to -1, so -5 and -1 mean the same to later code.
  EXPECT_TRUE(timeline->body == Media3VodEventBody(Media3VodTimeline{-1, true}));

  EXPECT_FALSE(parseMedia3VodEvent(ev("position", {{"positionMs", 1000}})));  // no state
  EXPECT_FALSE(parseMedia3VodEvent(ev("position", {{"state", "ready"}})));     // no position
  EXPECT_FALSE(parseMedia3VodEvent(ev("position", {{"state", "paused"}, {"positionMs", 1}})));
  // Negative values are clamped by field: position -300 and buffered -5 become 0, while duration
  // -5 becomes -1.
  const auto pos = parseMedia3VodEvent(ev("position", {{"positionMs", -300}, {"state", "ready"}, {"durationMs", -5},
                                                       {"bufferedMs", -5}, {"seekable", true}, {"playWhenReady", true}}));
  ASSERT_TRUE(pos);
  EXPECT_TRUE(pos->body == Media3VodEventBody(Media3VodPosition{0, -1, 0, true, true}));

  // A seek yields an event in the "done" phase but not in the "start" phase. Without a reason the
  // text "seek" is filled in.
  EXPECT_FALSE(parseMedia3VodEvent(ev("seek", {{"phase", "start"}, {"toMs", 10}})));
  const auto seek = parseMedia3VodEvent(ev("seek", {{"phase", "done"}, {"toMs", 61000}, {"fromMs", 3}}));
  ASSERT_TRUE(seek);
  EXPECT_TRUE(seek->body == Media3VodEventBody(Media3VodSeekDone{61000, QStringLiteral("seek")}));
  const auto seekReason = parseMedia3VodEvent(ev("seek", {{"phase", "done"}, {"reason", "resume retry now"}}));
  // The reason is cleaned like a token and cut to 12 units, so "resume retry now" ends after
  // "resume_retry". The target position is absent here and the event still parses.
  EXPECT_EQ(seekReason->as<Media3VodSeekDone>()->reason, QStringLiteral("resume_retry"));

  EXPECT_TRUE(parseMedia3VodEvent(ev("completed"))->is<Media3VodCompleted>());
  EXPECT_TRUE(parseMedia3VodEvent(ev("speed", {{"speed", 1.5}})));
  EXPECT_FALSE(parseMedia3VodEvent(ev("speed", {{"speed", std::numeric_limits<double>::infinity()}})));
  EXPECT_FALSE(parseMedia3VodEvent(ev("speed", {{"speed", "fast"}})));

  // "Bytes" with a capital is not recognised here and leaves the field empty, though "none" is
  // kept. The length of 5000000000 needs 64 bits, and the negative redirect count becomes 0.
  const auto source = parseMedia3VodEvent(ev("source", {{"acceptRanges", "Bytes"}, {"contentLength", 5000000000LL},
                                                        {"status", 206}, {"redirects", -2}, {"contentType", "video/mp4"}}));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->body == Media3VodEventBody(Media3VodSource{QString(), 5000000000LL, 206, 0, QStringLiteral("video/mp4")}));
  EXPECT_EQ(parseMedia3VodEvent(ev("source", {{"acceptRanges", "none"}}))->as<Media3VodSource>()->acceptRanges,
            QStringLiteral("none"));

  EXPECT_TRUE(parseMedia3VodEvent(ev("rangeIgnored", {{"positionBytes", -1}, {"status", 200}}))->body ==
              Media3VodEventBody(Media3VodRangeIgnored{0, 200}));
  // A plain state is no VOD event; the extra field pwReason is what makes it one.
  EXPECT_FALSE(parseMedia3VodEvent(ev("state", {{"state", "ready"}})));
  EXPECT_TRUE(parseMedia3VodEvent(ev("state", {{"state", "ready"}, {"pwReason", 1}}))->is<Media3VodStateExtra>());

  EXPECT_FALSE(parseMedia3VodEvent(ev("error", {{"code", 2008}})));
  const auto guard = parseMedia3VodEvent(
      ev("error", {{"positionMs", -4}, {"code", 2008}, {"detail", "io: RangeGuardException at 1234"}}));
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->as<Media3VodErrorExtra>()->positionMs, 0);
  // Both signs are needed: code 2008 and the exception name somewhere in the detail text. The two
  // checks below give one sign each and must fail.
  EXPECT_TRUE(guard->as<Media3VodErrorExtra>()->rangeGuard());
  EXPECT_FALSE(media3IsRangeGuardError(2001, QStringLiteral("RangeGuardException")));
  EXPECT_FALSE(media3IsRangeGuardError(2008, QStringLiteral("other")));

  EXPECT_FALSE(parseMedia3VodEvent(ev("cues", {{"text", 5}})));
  EXPECT_EQ(parseMedia3VodEvent(ev("cues", {{"text", "  Hi\r\nthere "}}))->as<Media3VodCues>()->text,
            QStringLiteral("Hi\nthere"));
  // First frame belongs to the live parser, so this one returns nothing for it.
  EXPECT_FALSE(parseMedia3VodEvent(ev("firstFrame")));
  EXPECT_FALSE(parseMedia3VodEvent(QVariantMap{{"type", 1}}));
}

TEST(Media3VodEvents, TrackListsCapsAndSelection) {
  // Without "rev" there is no VOD event, but the live tracks event still comes.
  const QVariantMap noRev = ev("tracks", {{"audio", QVariantList{trackMap(0, 0)}}});
  EXPECT_FALSE(parseMedia3VodEvent(noRev));
  EXPECT_TRUE(parseMedia3Event(noRev));

  QVariantList audio;
  // The three entries fail for different reasons: a negative group, a value that is not a map, and
  // a map without a group. If they used up places under the cap, the last index kept would be 20
  // and not 23.
  audio << trackMap(-1, 0) << QString("junk") << QVariantMap{{"index", 1}};  // skipped, not counted
  for (int i = 0; i < 30; ++i)
    audio << trackMap(1, i, {{"id", QStringLiteral("a\u200B%1").arg(i)}, {"language", "en-US x"},
                             {"label", "  English\t  5.1  "}, {"channels", -2}, {"selected", i == 3 || i == 5},
                             {"supported", true}, {"default", i == 0}});
  QVariantList text;
  text << trackMap(2, 0, {{"bitmap", true}, {"language", 7}, {"label", QString(60, u'L')}})
       << trackMap(2, 1, {{"forced", true}, {"selected", true}});
  QVariantList video;
  // The hardware flag has three states. Text such as "yes" leaves it unset, while a real false is
  // kept as false, so callers can tell "unknown" from "no".
  video << trackMap(0, 0, {{"width", -1}, {"frameRate", -3.0}, {"hwCapable", "yes"}})
        << trackMap(0, 1, {{"width", 1280}, {"frameRate", 25}, {"hwCapable", false}, {"selected", true}});
  const auto e = parseMedia3VodEvent(ev("tracks", {{"rev", 7}, {"audio", audio}, {"text", text}, {"video", video},
                                                   {"audioMissing", true}, {"audioExceeds", "yes"}}));
  ASSERT_TRUE(e);
  const auto tracks = e->tracks();
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->rev, 7);
  // Thirty valid tracks go in and the first 24 stay in their order. The ASSERT protects the
  // first() and last() calls below.
  ASSERT_EQ(tracks->audio.size(), kMedia3VodTrackCap);
  EXPECT_EQ(tracks->audio.first().index, 0);
  EXPECT_EQ(tracks->audio.last().index, 23);
  const Media3VodAudioTrack& a = tracks->audio.first();
  EXPECT_EQ(a.group, 1);
  // The zero-width space inside the id is removed, not replaced by an underscore.
  EXPECT_EQ(a.id, QStringLiteral("a0"));
  EXPECT_EQ(a.language, QStringLiteral("en-US_x"));
  EXPECT_EQ(a.label, QStringLiteral("English 5.1"));
  EXPECT_EQ(a.channels, 0);
  EXPECT_TRUE(a.isDefault);
  EXPECT_EQ(tracks->selectedAudio()->index, 3);  // the first of two selected
  EXPECT_TRUE(tracks->hasBitmapText());
  EXPECT_EQ(tracks->text[0].language, QString());
  EXPECT_EQ(tracks->text[0].label.size(), 48);
  EXPECT_EQ(tracks->selectedText()->index, 1);
  EXPECT_TRUE(tracks->text[1].forced);
  EXPECT_EQ(tracks->video[0].width, 0);
  EXPECT_EQ(tracks->video[0].frameRate, 0.0);
  EXPECT_FALSE(tracks->video[0].hwCapable.has_value());
  EXPECT_EQ(tracks->video[1].hwCapable, std::optional<bool>(false));
  EXPECT_EQ(tracks->selectedVideo()->width, 1280);
  // The flag is taken from the map as sent: it stays true although audio track 3 is selected and
  // supported. The live event works it out from its tracks instead.
  EXPECT_TRUE(tracks->audioMissing);
  EXPECT_FALSE(tracks->audioExceeds);
}

TEST(Media3VodEvents, DisplayText) {
  struct Case {
    const char16_t* in;
    int max;
    const char16_t* out;
  };
  // Runs of white space, including line breaks and no-break spaces, shrink to one space, and the
  // ends are trimmed. Zero-width and direction marks vanish without leaving a gap. The limit
  // applies to the cleaned text: "ab" plus an emoji is four units, so with a limit of 3 the whole
  // emoji goes and "ab" remains.
  const Case cases[] = {
      {u"two\t   words", 48, u"two words"},
      {u"  \n padded \u00A0 ", 48, u"padded"},
      {u"zero\u200Bwidth", 48, u"zerowidth"},
      {u"\u202Bbidi\u202C \u2066marks\u2069\uFEFF", 48, u"bidi marks"},
      {u"abcdef", 4, u"abcd"},
      {u"ab cd", 3, u"ab"},             // the space at the cut is trailing
      {u"ab\U0001F600", 3, u"ab"},       // a pair that would pass max is not split
      {u"ab\U0001F600", 4, u"ab\U0001F600"},
      {u"lone\xD800 high", 48, u"lone high"},
      {u"x", 0, u""},
      {u"", 48, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
    EXPECT_EQ(media3Display(QString::fromUtf16(c.in), c.max), QString::fromUtf16(c.out));
  }
}

TEST(Media3VodEvents, CueText) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Unlike display text, a cue keeps its line breaks: a CR LF pair and the Unicode line and
  // paragraph separators each become a single newline. Control characters are deleted, while a tab
  // or no-break space turns into a space. A text made only of marks and breaks ends up empty.
  const Case cases[] = {
      {u"first line\r\nsecond", u"first line\nsecond"},
      {u"\n\n  lead and trail  \n", u"lead and trail"},
      {u"a\u2028b\u2029c", u"a\nb\nc"},
      {u"tab\tand\u00A0nbsp", u"tab and nbsp"},
      {u"ctl\x01\x7F\u0085x\u200B\uFEFF\u202Ay", u"ctlxy"},
      {u"   \u200F  ", u""},
      {u"\u200E\n\u2066", u""},
      {u"emoji \U0001F600 kept", u"emoji \U0001F600 kept"},
      {u"lone \xDC00surrogate", u"lone surrogate"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
    EXPECT_EQ(media3Cue(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
  }
  EXPECT_EQ(media3Cue(QString(600, u'a')).size(), kMedia3CueMaxUnits);
  // A surrogate pair that would pass the cap is left out whole.
  const QString nearCap = QString(479, u'a') + QString::fromUtf16(u"\U0001F600");
  // The pair would bring the text to 481 units, and keeping half of it would leave a broken
  // character. In the next check the space would be unit 480 and the "b" unit 481; as the "b" does
  // not fit, the space before it goes as well.
  EXPECT_EQ(media3Cue(nearCap), QString(479, u'a'));
  // The separator counts too.
  EXPECT_EQ(media3Cue(QString(479, u'a') + QStringLiteral(" b")), QString(479, u'a'));
}
