// The native players' shared pieces: metrics, fit policy and surface placement, seek-bar
// geometry, time-at-x and time texts, the frame notifier and bar state, the painter, track
// labels, subtitle lines and directions, the subtitle layout and the subtitle shadows.
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <functional>
#include <gtest/gtest.h>

#include "platform/async_event.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "support/task_outcome.h"
#include "ui/engine/render_harness.h"
#include "widgets/native_player/fit_policy.h"
#include "widgets/native_player/media3_subtitle_layer.h"
#include "widgets/native_player/media3_track_dialog.h"
#include "widgets/native_player/player_metrics.h"
#include "widgets/native_player/seek_bar.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;

namespace {

// Turns a QString into a std::string, so that a failed comparison prints readable text and the
// expected values can stay plain literals.
std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

// The widths sit on both sides of the steps: 900 against 899 lowers the bottom band from 174 to
// 162, and 560 against 559 takes the captions away (height 16 to 0) and the band from 156 to 140.
// The band also changes somewhere between 580 and 700 while the caption height stays 16, so the
// two values don't step together.
TEST(PlayerMetricsTest, SetsByWidthAndBottomBand) {
  struct Case {
    double width;
    double captionHeight;
    double band;
  };
  for (const Case c : {Case{1280, 16, 174}, Case{900, 16, 174}, Case{899, 16, 162}, Case{700, 16, 162},
                       Case{580, 16, 156}, Case{560, 16, 156}, Case{559, 0, 140}, Case{400, 0, 140}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(PlayerMetrics::forWidth(c.width).captionHeight, c.captionHeight);
    EXPECT_EQ(PlayerMetrics::bottomBandPx(c.width), c.band);
  }
  // A width that is not a number must still yield a usable set, here the same one as a 300 wide
  // player.
  EXPECT_EQ(PlayerMetrics::forWidth(std::nan("")), PlayerMetrics::forWidth(300));
  EXPECT_FALSE(PlayerMetrics::forWidth(1000) == PlayerMetrics::forWidth(700));
  // Sets compare by value: 1000 and 1200 fall in the same set and must hash alike, or equal sets
  // would land in different buckets of a hash container.
  EXPECT_EQ(qHash(PlayerMetrics::forWidth(1000)), qHash(PlayerMetrics::forWidth(1200)));
}

TEST(FitPolicyTest, ParseNextResolve) {
  // Parsing trims blanks around the word but respects its case, so "Cover" counts as unknown.
  // Unknown and absent text both fall back to auto_.
  EXPECT_EQ(FitPolicy::parse(QStringLiteral("  cover ")), FitMode::cover);
  EXPECT_EQ(FitPolicy::parse(QStringLiteral("Cover")), FitMode::auto_);
  EXPECT_EQ(FitPolicy::parse(std::nullopt), FitMode::auto_);
  // The modes form a ring that starts at auto_; stepping on from fill closes it.
  EXPECT_EQ(FitPolicy::next(FitMode::auto_), FitMode::contain);
  EXPECT_EQ(FitPolicy::next(FitMode::fill), FitMode::auto_);
  const QSizeF video(1920, 1080);
  // The spread is the larger aspect ratio divided by the smaller. The video has 1.778; an area of
  // 1280 by 800 has 1.6, giving 1.111, while 1024 by 768 has 1.333, giving 1.333. Auto crops to
  // cover when the shapes are close and keeps the whole picture when they are not, so its limit
  // must lie between these two values.
  EXPECT_EQ(FitPolicy::resolve(FitMode::auto_, QSizeF(1280, 800), video), BoxFit::cover);   // spread 1.111
  EXPECT_EQ(FitPolicy::resolve(FitMode::auto_, QSizeF(1024, 768), video), BoxFit::contain);  // spread 1.333
  // Until the video's size is known there is no ratio to compare, and auto stays with contain.
  EXPECT_EQ(FitPolicy::resolve(FitMode::auto_, QSizeF(1280, 800), std::nullopt), BoxFit::contain);
  EXPECT_EQ(FitPolicy::resolve(FitMode::fill, QSizeF(1024, 768), video), BoxFit::fill);
  // A zero or infinite side has no meaningful ratio, so the spread comes back empty and not as a
  // number that could pass for a close match.
  EXPECT_FALSE(FitPolicy::aspectSpread(QSizeF(0, 10), video));
  EXPECT_FALSE(FitPolicy::aspectSpread(QSizeF(std::numeric_limits<double>::infinity(), 10), video));
}

TEST(FitPolicyTest, SurfaceRect) {
  struct Case {
    BoxFit fit;
    QSizeF area, video;
    QRectF expected;
  };
  const QSizeF hd(1920, 1080), fourThree(1440, 1080);
  // The scale comes from the two side ratios, 1920/1440 = 1.333 and 1080/1080 = 1. Contain takes
  // the smaller: 1440 wide, with (1920 - 1440) / 2 = 240 left on either side. Cover takes the
  // larger: 1440 high, so the top lies at (1080 - 1440) / 2 = -180, outside the area. A video
  // without width fills the area, and an area side that is not a number counts as 0.
  for (const Case& c : {Case{BoxFit::contain, hd, fourThree, QRectF(240, 0, 1440, 1080)},
                        Case{BoxFit::cover, hd, fourThree, QRectF(0, -180, 1920, 1440)},
                        Case{BoxFit::fill, hd, fourThree, QRectF(0, 0, 1920, 1080)},
                        Case{BoxFit::contain, hd, QSizeF(0, 1080), QRectF(0, 0, 1920, 1080)},
                        Case{BoxFit::contain, QSizeF(std::nan(""), 10), fourThree, QRectF(0, 0, 0, 10)}}) {
    EXPECT_EQ(surfaceRect(c.fit, c.area, c.video), c.expected);
  }
}

namespace {

// A reader that holds back its stored value until the gate opens. The gate is taken by value, so
// the coroutine's own frame shares ownership of it while it is suspended.
platform::Task<std::optional<QString>> readAfter(std::shared_ptr<AsyncEvent> gate) {
  auto waiting = gate->wait();
  co_await waiting;
  co_return QStringLiteral("cover");
}

}  // namespace

// Plays out the race between a slow read of the stored mode and a choice made in the meantime: the
// late "cover" must replace neither the result handed to the waiting caller nor the current mode.
TEST(FitPolicyTest, SaveDuringLoadWins) {
  FitPrefs::resetForTests();
  auto gate = std::make_shared<AsyncEvent>();
  FitPrefs::setReaderForTests([gate] { return readAfter(gate); });
  auto out = std::make_shared<ombrix::testing::TaskOutcome<FitMode>>();
  auto running = ombrix::testing::captureInto(FitPrefs::ensureLoaded(), out);
  // The save has to come before the gate opens; the other way round the read could finish first
  // and the test would no longer cover the race.
  FitPrefs::save(FitMode::fill);
  gate->set();
  // The number of event rounds is bounded, so a load that never ends fails at the assertion below
  // and does not hang the run.
  for (int i = 0; i < 50 && !out->finished; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(out->finished);
  EXPECT_EQ(*out->value, FitMode::fill);
  EXPECT_EQ(FitPrefs::current(), FitMode::fill);
  // The preferences are process-wide, so the saved mode and the gated reader are cleared for the
  // tests that follow.
  FitPrefs::resetForTests();
}

// Geometry on a 420-wide bar of the widest set (inset 10, track 400).
TEST(SeekBarGeometryTest, Segments) {
  const PlayerMetrics m = PlayerMetrics::forWidth(1280);
  struct Case {
    const char* name;
    // The values in order are position, duration, buffered, scrub target, scrub origin and the
    // scrubbing flag, times in milliseconds. The expected segments list played end, scrub start,
    // scrub end, buffered end, origin tick and thumb.
    SeekBarFrame frame;
    double width;
    SeekBarSegments expected;
  };
  // A time maps to 10 + 400 × time / duration: 50000 of 100000 gives 210, 75000 gives 310, a scrub
  // target of 20000 gives 90. The buffered part reaches at least 4 past the position: 50100 alone
  // would give 210.4 and becomes 214. The track's end still limits it: 409.96 + 4 is cut to 410.
  // At width 20 the two insets use up the bar, the track has no length and the positions meet at
  // 10.
  const std::vector<Case> cases = {
      {"no duration puts everything at the inset", {5000, 0, 0, std::nullopt, 0, false}, 420, {10, 10, 10, {}, {}, 10}},
      {"played half, buffered to three quarters", {50000, 100000, 75000, std::nullopt, 0, false}, 420,
       {210, 210, 210, 310.0, {}, 210}},
      {"buffered just past the position reaches 4 beyond it", {50000, 100000, 50100, std::nullopt, 0, false}, 420,
       {210, 210, 210, 214.0, {}, 210}},
      {"buffered near the end stops at the track's end", {99990, 100000, 100000, std::nullopt, 0, false}, 420,
       {409.96, 409.96, 409.96, 410.0, {}, 409.96}},
      {"scrubbing backwards", {50000, 100000, 50000, 20000, 50000, true}, 420, {90, 90, 210, {}, 210.0, 90}},
      {"scrubbing forwards", {50000, 100000, 50000, 80000, 50000, true}, 420, {210, 210, 330, {}, 210.0, 330}},
      {"a bar no wider than the scrub thumb", {50000, 100000, 60000, std::nullopt, 0, false}, 20,
       {10, 10, 10, 10.0, {}, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // While scrubbing, the played end is the smaller of origin and target and the scrub span runs
    // between the two, whichever way the finger went; the thumb follows the target.
    const SeekBarSegments s = SeekBarGeometry::segments(c.frame, m, c.width);
    EXPECT_NEAR(s.playedEnd, c.expected.playedEnd, 1e-9);
    EXPECT_NEAR(s.scrubFrom, c.expected.scrubFrom, 1e-9);
    EXPECT_NEAR(s.scrubTo, c.expected.scrubTo, 1e-9);
    EXPECT_NEAR(s.thumbX, c.expected.thumbX, 1e-9);
    // Has to stop the test on a mismatch, because the comparison below reads the expected value
    // whenever the computed one is present.
    ASSERT_EQ(s.bufferedEnd.has_value(), c.expected.bufferedEnd.has_value());
    if (s.bufferedEnd) {
      EXPECT_NEAR(*s.bufferedEnd, *c.expected.bufferedEnd, 1e-9);
    }
    EXPECT_EQ(s.originTick, c.expected.originTick);
  }
}

TEST(SeekBarGeometryTest, MsAt) {
  struct Case {
    qint64 duration;
    double x, width, inset;
    qint64 expected;
  };
  // The reverse of the mapping above: (x - inset) / (width - 2 × inset) × duration, so x 210 gives
  // 200 / 400 × 100000 = 50000. Positions outside the track are held to 0 and the duration. A
  // duration of 0, a track without length and an x that is not a number give 0.
  for (const Case c : {Case{100000, 210, 420, 10, 50000}, Case{100000, 0, 420, 10, 0},
                       Case{100000, 999, 420, 10, 100000}, Case{100000, 10.002, 420, 10, 1},  // 0.5 ms rounds up
                       Case{1, 210, 420, 10, 1},  // a half rounds away from zero
                       Case{0, 210, 420, 10, 0}, Case{100000, 210, 20, 10, 0},
                       Case{100000, std::nan(""), 420, 10, 0}}) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(SeekBarGeometry::msAt(c.duration, c.x, c.width, c.inset), c.expected);
  }
}

TEST(PlaybackFormatTest, Texts) {
  EXPECT_EQ(str(PlaybackFormat::clock(5 * 60000 + 7000)), "05:07");
  EXPECT_EQ(str(PlaybackFormat::clock(3600000 + 5 * 60000 + 7000)), "1:05:07");
  // Parts of a second are cut off, not rounded: 59.9 seconds stay 59, otherwise the clock would
  // jump to the next minute early. Hours appear from a full hour on, and negative times show as
  // zero.
  EXPECT_EQ(str(PlaybackFormat::clock(59 * 60000 + 59900)), "59:59");
  EXPECT_EQ(str(PlaybackFormat::clock(3600000)), "1:00:00");
  EXPECT_EQ(str(PlaybackFormat::clock(-5000)), "00:00");
  EXPECT_EQ(str(PlaybackFormat::progress(65000, 600000)), "01:05 / 10:00");
  // The signed form does not pad its first number, unlike the clock. A shift of less than a full
  // second, such as -999 ms, gives empty text and not a signed zero.
  EXPECT_EQ(str(PlaybackFormat::signedClockMs(5000)), "+0:05");
  EXPECT_EQ(str(PlaybackFormat::signedClockMs(-150000)), "-2:30");
  EXPECT_EQ(str(PlaybackFormat::signedClockMs(3600000 + 5 * 60000 + 7000)), "+1:05:07");
  EXPECT_EQ(str(PlaybackFormat::signedClockMs(-999)), "");
  // The bubble is centred on x and then kept within the bar. At 400 with a width of 80 it would
  // start at 360 but may go no further than 420 - 80 = 340. A bubble wider than the bar makes that
  // limit negative, and the left edge stays at 0.
  EXPECT_EQ(scrubBubbleLeft(5, 80, 420), 0);
  EXPECT_EQ(scrubBubbleLeft(400, 80, 420), 340);
  EXPECT_EQ(scrubBubbleLeft(200, 80, 420), 160);
  EXPECT_EQ(scrubBubbleLeft(10, 500, 420), 0);
}

// Position frames repaint without rebuilding: the bar's state rebuilds only when its value text
// or scrubbing flag changes, and an equal frame tells nobody.
TEST(SeekBarModelTest, RebuildsOnlyOnTextOrScrubChanges) {
  // The frames are declared before the bar that is given their address, so they outlive it when
  // the test ends.
  SeekBarFrames frames;
  SeekBarModel bar;
  bar.configure(&frames, PlayerMetrics::forWidth(1280), false, true, QStringLiteral("Seek bar"),
                [](const SeekBarFrame& f) { return PlaybackFormat::progress(f.positionMs, f.durationMs); });
  // Read after configuring, so that rebuilds caused by the set-up itself stay out of the count.
  const int base = bar.rebuilds();
  frames.setValue({1000, 600000, 1000, std::nullopt, 0, false});
  const int afterFirst = bar.rebuilds();
  EXPECT_EQ(afterFirst, base + 1);
  // Eight frames from 1100 to 1800 ms; their positions differ, but they fall within the same
  // second and so format to the same text.
  for (qint64 p = 1100; p < 1900; p += 100) frames.setValue({p, 600000, p, std::nullopt, 0, false});
  EXPECT_EQ(bar.rebuilds(), afterFirst);  // the text stays "00:01 / 10:00"
  const int notes = frames.notifications();
  frames.setValue(frames.value());
  EXPECT_EQ(frames.notifications(), notes);
  // Now scrubbing from 1800 to 31800: the bubble shows the target cut to whole seconds, 00:31, and
  // the difference of 30000 ms as +0:30.
  frames.setValue({1800, 600000, 1800, 31800, 1800, true});
  EXPECT_TRUE(bar.scrubbing());
  EXPECT_EQ(str(bar.bubbleTime()), "00:31");
  EXPECT_EQ(str(bar.bubbleDelta()), "+0:30");
}

TEST(SeekBarModelTest, Gestures) {
  SeekBarFrames frames;
  frames.setValue({0, 100000, 0, std::nullopt, 0, false});
  SeekBarModel bar;
  bar.configure(&frames, PlayerMetrics::forWidth(1280), true, true, QStringLiteral("Seek bar"), {});
  QList<qint64> taps, drags;
  int ends = 0, cancels = 0;
  QObject::connect(&bar, &SeekBarModel::tapped, [&](qint64 ms) { taps << ms; });
  QObject::connect(&bar, &SeekBarModel::dragged, [&](qint64 ms) { drags << ms; });
  QObject::connect(&bar, &SeekBarModel::dragEnded, [&] { ++ends; });
  QObject::connect(&bar, &SeekBarModel::dragCancelled, [&] { ++cancels; });
  // Without a width an x cannot be turned into a time, so a tap before layout is dropped and not
  // reported as 0.
  bar.tapAt(210);
  EXPECT_TRUE(taps.isEmpty());  // not laid out yet
  bar.setWidth(420);
  bar.tapAt(210);
  EXPECT_EQ(taps, QList<qint64>{50000});
  // A drag that never moves sideways ends without a report.
  bar.dragStart();
  // The second argument is the sideways movement. With 0 the drag has not moved, so neither a
  // position nor an end is reported.
  bar.dragUpdate(210, 0);
  bar.dragEnd();
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(drags.isEmpty());
  bar.dragStart();
  // This one moves, and x 110 gives (110 - 10) / 400 × 100000 = 25000. A reported position obliges
  // the bar to report the end as well.
  bar.dragUpdate(110, -100);
  bar.dragEnd();
  EXPECT_EQ(drags, QList<qint64>{25000});
  EXPECT_EQ(ends, 1);
  // A cancelled drag whose positions were delivered still reports, even once disabled.
  bar.dragStart();
  bar.dragUpdate(310, 100);
  // Disabling the bar in the middle of a drag must not swallow the cancel: whoever received the
  // dragged positions still needs the signal to leave the scrub.
  bar.configure(&frames, PlayerMetrics::forWidth(1280), true, false, QStringLiteral("Seek bar"), {});
  bar.dragCancel();
  EXPECT_EQ(cancels, 1);
  bar.tapAt(210);
  EXPECT_EQ(taps.size(), 1);  // disabled bars report no taps
}

TEST(SeekBarPainterTest, DrawsPlayedScrubAndThumb) {
  const PlayerMetrics m = PlayerMetrics::forWidth(1280);
  const QColor accent(0x8b, 0x5c, 0xf6);
  QImage img(420, 44, QImage::Format_ARGB32);
  img.fill(Qt::black);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter p(&img);
    // Origin 50000 lies at x 210 and target 20000 at 90, so the played part covers 10 to 90 and
    // the scrub span 90 to 210. The pixels checked below lie inside these parts, on row 22, the
    // middle of the 44 high bar.
    SeekBarPainter::paintBar(&p, {50000, 100000, 50000, 20000, 50000, true}, m, 420, 44, true, true, accent);
  }
  // Leaves each colour channel a margin of 40 for smoothed edges and blending.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
  };
  EXPECT_TRUE(near(img.pixelColor(50, 22), accent));            // played part ends at the target (90)
  EXPECT_TRUE(near(img.pixelColor(90, 22), QColor(Qt::white)));  // the thumb sits on the target
  EXPECT_FALSE(near(img.pixelColor(150, 22), accent));           // the lighter scrub span
  // Being different from the accent is not enough, as bare black background would pass too; some
  // red shows that the span was drawn.
  EXPECT_GT(img.pixelColor(150, 22).red(), 30);
  // A bar no wider than the scrub thumb draws nothing.
  QImage tiny(20, 44, QImage::Format_ARGB32);
  tiny.fill(Qt::black);
  {
    QPainter p(&tiny);
    SeekBarPainter::paintBar(&p, {50000, 100000, 50000, std::nullopt, 0, false}, m, 20, 44, true, true, accent);
  }
  for (int x = 0; x < 20; ++x) EXPECT_EQ(tiny.pixelColor(x, 22), QColor(Qt::black));
}

TEST(TrackLabelsTest, AudioAndText) {
  const AppLocalizations en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  Media3VodAudioTrack a;
  a.label = QStringLiteral("English");
  a.language = QStringLiteral("en");
  a.channels = 6;
  a.mime = QStringLiteral("audio/eac3");
  // Label, language, channel layout and codec are joined in this order. The language is left out
  // when the label already names it, whatever its case, and the layout is left out for two
  // channels. Without a label and with the language "UND" the track's number makes the name.
  EXPECT_EQ(str(Media3TrackLabels::audio(a, 1, en)), "English (en) · 5.1 · eac3");
  a.label = QStringLiteral("Director (EN)");
  a.channels = 2;
  a.mime = QStringLiteral("audio/mp4a-latm");
  EXPECT_EQ(str(Media3TrackLabels::audio(a, 1, en)), "Director (EN) · aac");
  a.label = {};
  a.language = QStringLiteral("UND");
  a.mime = {};
  EXPECT_EQ(str(Media3TrackLabels::audio(a, 2, en)), "Audio 2");
  struct Codec {
    const char* mime;
    const char* token;
  };
  // Several types contain the name of another: eac3 contains ac3, and mpeg-L2 begins like mpeg.
  // The more specific one must win, or the wrong codec would be shown. An unknown type gives an
  // empty token.
  for (const Codec c : {Codec{"audio/eac3-joc", "eac3"}, Codec{"audio/ac3", "ac3"}, Codec{"audio/true-hd", "truehd"},
                        Codec{"audio/vnd.dts.hd", "dts"}, Codec{"audio/mpeg-L2", "mp2"}, Codec{"audio/mpeg", "mp3"},
                        Codec{"audio/raw", "pcm"}, Codec{"audio/x-unknown", ""}, Codec{"", ""}})
    EXPECT_EQ(str(Media3TrackLabels::codecToken(QString::fromLatin1(c.mime))), c.token) << c.mime;
  EXPECT_EQ(Media3TrackLabels::channelLayout(8), QStringLiteral("7.1"));
  // A channel count without a known layout gives no value, so no layout is made up for it.
  EXPECT_FALSE(Media3TrackLabels::channelLayout(5));

  Media3VodTextTrack t;
  t.language = QStringLiteral("de");
  t.label = QStringLiteral("Deutsch");
  t.forced = true;
  // The expected name comes from the same helper, so this check fixes just the suffix for forced
  // tracks and not the spelling of the language.
  const QString native = Media3TrackLabels::textBase(t, 1, en);
  EXPECT_EQ(Media3TrackLabels::text(t, 1, en), native + QStringLiteral(" · Forced"));
  t.forced = false;
  t.language = QStringLiteral("xx-unknown");
  t.label = QStringLiteral("Commentary");
  // An unknown language code falls back to the label, and the last argument adds a number in
  // brackets, which tells tracks of the same name apart. Without a label the track's index names
  // it.
  EXPECT_EQ(str(Media3TrackLabels::text(t, 3, en, 2)), "Commentary (2)");
  t.label = {};
  EXPECT_EQ(str(Media3TrackLabels::text(t, 3, en)), "Subtitles 3");
}

TEST(SubtitleTextTest, Lines) {
  struct Case {
    QString text;
    QStringList lines;
  };
  // Direction marks and a blank: characters that draw nothing. A cue made up of them must count as
  // empty, or an empty box would appear on the picture.
  const QString marks = QString(QChar(0x200E)) + QChar(0x2066) + u' ' + QChar(0x061C);
  const std::vector<Case> cases = {
      {QString(), {}},
      {QStringLiteral("  \n \n"), {}},
      {marks + u'\n' + marks, {}},
      {QStringLiteral(" one \n\n two "), {QStringLiteral("one"), QStringLiteral("two")}},
      {QStringLiteral("1\n2\n3\n4\n5\n6"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                            QStringLiteral("4")}},
  };
  // Lines are trimmed, blank ones dropped, and of six lines the first four stay.
  for (const Case& c : cases) EXPECT_EQ(SubtitleText::lines(c.text), c.lines) << str(c.text);
  // The 480th unit is the first half of an emoji: 479 units stay.
  const QString longCue = QString(479, u'a') + QString::fromUtf8("😀") + QStringLiteral("tail");
  const QStringList cut = SubtitleText::lines(longCue);
  ASSERT_EQ(cut.size(), 1);
  // The size counts UTF-16 units, in which the emoji takes two. Cutting at exactly 480 would leave
  // half of it behind as an invalid character.
  EXPECT_EQ(cut[0].size(), 479);
}

TEST(SubtitleTextTest, Direction) {
  struct Case {
    QString line;
    bool rtl;
  };
  // The first character with a strong direction decides. Digits, punctuation, blanks and emoji
  // have none and are passed over, Arabic digits included. The invisible marks U+200F and U+200E
  // are strong, so they overrule the letters after them. A line without a strong character runs
  // left to right.
  const std::vector<Case> cases = {
      {QStringLiteral("12, ") + QString::fromUtf8("שלום"), true},
      {QStringLiteral("3 - ") + QString::fromUtf8("مرحبا"), true},
      {QStringLiteral("12 Hello"), false},
      {QStringLiteral("42 ") + QString::fromUtf8("😀🎉"), false},
      {QString::fromUtf8("٠١٢٣"), false},
      {QString(QChar(0x200F)) + QStringLiteral("abc"), true},
      {QString(QChar(0x200E)) + QString::fromUtf8("مرحبا"), false},
      {QString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SubtitleText::isRtlLine(c.line), c.rtl) << str(c.line);
}

TEST(SubtitleLayoutTest, MarginsAndLift) {
  // The bottom margin is 0.055 × 720 = 39.6, and lifting adds the whole band of 174 for 213.6,
  // which keeps the text above the controls.
  const auto calm = SubtitleLayout::forScreen(QSizeF(1280, 720), {}, SubtitleSize::medium, false, 174);
  const auto lifted = SubtitleLayout::forScreen(QSizeF(1280, 720), {}, SubtitleSize::medium, true, 174);
  EXPECT_NEAR(calm.bottomMargin, 0.055 * 720, 1e-9);
  EXPECT_NEAR(lifted.bottomMargin - calm.bottomMargin, 174, 1e-9);
  EXPECT_NEAR(calm.sideMargin, 0.06 * 1280, 1e-9);
  // On a screen 200 wide the share left between the margins would be less than 240, so the lower
  // limit on the text width takes over.
  EXPECT_EQ(SubtitleLayout::forScreen(QSizeF(200, 400), {}, SubtitleSize::small, false, 0).maxWidth, 240);
  // Insets are not added to the margins; the larger value counts. The left inset of 120 beats 76.8
  // and the bottom inset of 60 beats 39.6.
  const auto inset = SubtitleLayout::forScreen(QSizeF(1280, 720), QMarginsF(120, 0, 0, 60), SubtitleSize::large, false, 0);
  EXPECT_EQ(inset.sideMargin, 120);
  EXPECT_EQ(inset.bottomMargin, 60);
  EXPECT_EQ(inset.fontPx, SubtitleLayoutPolicy::fontPx(SubtitleSize::large, 720));

  Media3SubtitleLayer layer;
  layer.setScreen(QSizeF(1280, 720));
  layer.setBottomBand(174);
  int cues = 0;
  QObject::connect(&layer, &Media3SubtitleLayer::cueChanged, [&] { ++cues; });
  layer.setCue(QStringLiteral("Hello"));
  layer.setCue(QStringLiteral("Hello\n "));  // the same lines: nothing to redraw
  EXPECT_EQ(cues, 1);
  layer.setLifted(true);
  EXPECT_NEAR(layer.bottomMargin(), 0.055 * 720 + 174, 1e-9);
}

// In the box each row is 1.25 × the size high, the box 0.12 × the size taller above and below,
// and the letters sit at the middle of their rows, placed by the font that draws them: a cue
// of capitals, drawn in the theme's font whose capitals stand at the middle of its line, has
// them at the box's middle, one row or two, small or large.
TEST(SubtitleBlockTest, TheBoxHoldsItsRowsWithTheLettersAtTheirMiddle) {
  struct Case {
    int rows;
    double px;
  };
  for (const Case& c : {Case{1, 24}, Case{1, 64}, Case{2, 40}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows of " << c.px << " px");
    QVariantList lines;
    // These capitals have no descenders, so the rows of bright pixels found below span the capital
    // height exactly.
    for (int i = 0; i < c.rows; ++i) lines << QVariantMap{{"text", QStringLiteral("HIH")}, {"rtl", false}};
    ui::RenderHarness r(QSize(800, 300));
    ASSERT_TRUE(r.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/native_player/qml/SubtitleBlockHost.qml")),
                       {{"box", true}, {"lines", lines}, {"fontPx", c.px}}))
        << r.errors().join(u'\n').toStdString();
    const QImage shot = r.grab().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    QQuickItem* block = r.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("block"));
    ASSERT_NE(block, nullptr);
    const QRect box = block->mapRectToScene(QRectF(0, 0, block->width(), block->height())).toRect();
    // One row of 24 px gives 30 + 5.76 = 35.76, two rows of 40 px give 100 + 9.6 = 109.6. The
    // tolerance covers the rounding of the box to whole pixels.
    EXPECT_NEAR(box.height(), c.rows * std::round(1.25 * c.px) + 0.24 * c.px, 1.0);
    // The white letters in the box; above them and below them the same room.
    int top = -1, bottom = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (qGray(shot.pixel(x, y)) > 200) {
          if (top < 0) top = y;
          bottom = y;
        }
    ASSERT_GE(top, 0);
    // The last bright row is included in the span, hence the + 1: rows 10 to 19 reach from 10 to
    // 20, with the middle at 15.
    EXPECT_NEAR((top + bottom + 1) / 2.0, box.top() + box.height() / 2.0, 1.5)
        << "letters " << top << ".." << bottom << " in " << box.top() << ".." << box.bottom();
    EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
  }
}

// White cue text on a mid-grey picture: without the box, four hard diagonal shadows and a soft
// one darken the grey next to the letters, black at 2 px and still clearly darker at 3 px; with
// the box the soft shadow alone (60 %, blur 3) sits on the box.
TEST(SubtitleShadowTest, HardAndSoftShadowsInBothModes) {
  for (const bool box : {false, true}) {
    SCOPED_TRACE(box);
    ui::RenderHarness r(QSize(800, 300));
    ASSERT_TRUE(r.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/native_player/qml/SubtitleBlockHost.qml")),
                       {{QStringLiteral("box"), box}}))
        << r.errors().join(u'\n').toStdString();
    const QImage shot = r.grab().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Saves the pictures for viewing when the variable names a folder; the checks do not depend on
    // it.
    if (const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT"); !out.isEmpty())
      shot.save(out + (box ? QStringLiteral("/media3_subtitle_box.png") : QStringLiteral("/media3_subtitle_outline.png")));
    int hardShadows = 0;
    QQuickItem* soft = nullptr;
    // Repeater delegates are items of the tree, not QObject children: walk the items.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == u"media3-subtitle-hard-shadow") ++hardShadows;
      if (item->objectName() == u"media3-subtitle-soft-shadow") soft = item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(r.view()->rootObject());
    EXPECT_EQ(hardShadows, box ? 0 : 4);
    ASSERT_NE(soft, nullptr);
    EXPECT_NEAR(soft->opacity(), box ? 0.6 : 0.87, 1e-6);

    // The left edge of the first letter on the middle row of the text.
    const int row = 150;
    int edge = -1;
    for (int x = 0; x < shot.width() && edge < 0; ++x)
      if (qGray(shot.pixel(x, row)) > 235) edge = x;
    // The search leaves -1 when no bright pixel was found, which ends the test here before the
    // pixels left of the letter are read.
    ASSERT_GT(edge, 10);
    // (edge - 1 is the letter's own smoothed rim.)
    if (!box) {
      EXPECT_LT(qGray(shot.pixel(edge - 2, row)), 60);    // the hard outline
      EXPECT_LT(qGray(shot.pixel(edge - 3, row)), 112);   // the soft shadow beyond it
      EXPECT_GT(qGray(shot.pixel(edge - 30, row)), 124);  // the picture further out
    } else {
      // With the box the ground itself is darkened, so fixed grey limits would not fit; the pixel
      // near the letter is compared with one further out.
      EXPECT_LT(qGray(shot.pixel(edge - 3, row)), qGray(shot.pixel(edge - 16, row)));  // soft, on the box
    }
    // The shadows are copies of the text, not texts over it.
    const QStringList over = render_check::overlaps(r.view()->rootObject());
    EXPECT_TRUE(over.isEmpty()) << over.join(QStringLiteral("; ")).toStdString();
    const QStringList off = render_check::misplacedTexts(r.view()->rootObject());
    EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
  }
}
