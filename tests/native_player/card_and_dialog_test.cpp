// The failure card (texts, buttons, focus order, arming, Back) and the audio and subtitle
// dialog (rows, initial focus, duplicate labels, style rows, results).
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "services/playback/subtitle_prefs.h"
#include "ui/engine/key_event.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/native_player/media3_status_card.h"
#include "widgets/native_player/media3_track_dialog.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;
using ui::KeyKind;
using ui::KeyResult;
using ui::makeKeyEvent;

namespace {

// Expected texts are looked up by key in the same localization the cards and dialogs get, so
// rewording a text does not break the tests.
const AppLocalizations kEn = AppLocalizations::forLanguageCode(QStringLiteral("en"));

// Builds a failure from the fields the card reads. A missing HTTP status stays nullopt, which
// differs from a status of 0.
Media3Failure failureOf(Media3ErrorCategory category, int code = 0, std::optional<int> http = std::nullopt,
                        int step = 0) {
  Media3Failure f;
  f.category = category;
  f.code = code;
  f.httpStatus = http;
  f.step = step;
  return f;
}

// Lists the button keys in the card's order. The index in this list is also the number that
// focus() returns and tap() takes.
QStringList keysOf(const Media3StatusCard& card) {
  QStringList out;
  for (const auto& b : card.buttons()) out << b.key;
  return out;
}

// Sends the key-down event alone. Tests that care about repeat or release build those events
// themselves.
KeyResult press(Media3StatusCard& card, int key) { return card.handleKey(makeKeyEvent(KeyKind::Down, key)); }

// Counts what the card's callbacks do. The callbacks capture the fixture, so a card must not be
// used after its test has ended.
class StatusCardTest : public ::testing::Test {
protected:
  // The activation memory is shared by the whole process, so a press left over from one test could
  // otherwise affect the first press of the next.
  void SetUp() override { kit::tvResetActivationMemoryForTests(); }
  platform::FakeClock clock;
  int backs = 0, retries = 0, standards = 0;
  // The offer flag and the standard callback are set separately, because the standard button
  // depends on both and the tests need one without the other.
  Media3StatusCard::Options options(bool offer, bool withStandard, bool first = false, bool vod = false) {
    Media3StatusCard::Options o;
    o.offerStandard = offer;
    o.onBack = [this] { ++backs; };
    o.onRetry = [this] { ++retries; };
    if (withStandard) o.onUseStandard = [this] { ++standards; };
    o.useStandardFirst = first;
    o.vod = vod;
    return o;
  }
};

}  // namespace

TEST_F(StatusCardTest, TextsByCategoryAndScreen) {
  struct Case {
    Media3ErrorCategory category;
    bool vod;
    const char* title;
    const char* body;
  };
  // The category picks the body: decoding and unsupported get the decoder text, network and
  // timeout the general one. The screen picks the family of texts, so the same kind of failure
  // reads differently with vod set.
  for (const Case c : {Case{Media3ErrorCategory::decoding, false, "media3ErrorTitle", "media3DecoderBody"},
                       Case{Media3ErrorCategory::network, false, "media3ErrorTitle", "media3ErrorBody"},
                       Case{Media3ErrorCategory::unsupported, true, "vodErrorTitle", "vodDecoderBody"},
                       Case{Media3ErrorCategory::timeout, true, "vodErrorTitle", "vodErrorBody"}}) {
    auto card = Media3StatusCard::forFailure(kEn, failureOf(c.category), options(false, false, false, c.vod));
    EXPECT_EQ(card->title(), kEn._s(QString::fromLatin1(c.title)));
    EXPECT_EQ(card->body(), kEn._s(QString::fromLatin1(c.body)));
  }
  // The detail line carries category, code, HTTP status and step in a fixed order. A failure
  // without a status prints "na", so it cannot be mistaken for a real number.
  EXPECT_EQ(Media3StatusCard::detailLine(failureOf(Media3ErrorCategory::http, 2004, 503, 2)),
            QStringLiteral("W:http 2004 http=503 step=2"));
  Media3Failure timeout = failureOf(Media3ErrorCategory::timeout);
  EXPECT_EQ(Media3StatusCard::detailLine(timeout), QStringLiteral("W:timeout 0 http=na step=0"));
}

TEST_F(StatusCardTest, ButtonsAndFocusOrder) {
  // The standard button needs both the offer and a handler. Here the handler is missing, in the
  // next card the offer, and both end up with the same two buttons.
  auto noHandler = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::network), options(true, false));
  EXPECT_EQ(keysOf(*noHandler), (QStringList{"media3-card-retry", "media3-card-back"}));
  auto notOffered = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::network), options(false, true));
  EXPECT_EQ(keysOf(*notOffered), (QStringList{"media3-card-retry", "media3-card-back"}));
  auto plain = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::network), options(true, true));
  EXPECT_EQ(keysOf(*plain), (QStringList{"media3-card-retry", "media3-card-standard", "media3-card-back"}));
  EXPECT_TRUE(plain->buttons()[0].highlighted);
  // With the standard player preferred, its button changes places with Retry and takes the
  // highlight, while Back stays last. Focus starts at index 0, so the order also decides what a
  // first OK does.
  auto first = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::decoding), options(true, true, true));
  EXPECT_EQ(keysOf(*first), (QStringList{"media3-card-standard", "media3-card-retry", "media3-card-back"}));
  EXPECT_TRUE(first->buttons()[0].highlighted);
  EXPECT_FALSE(first->buttons()[2].highlighted);
  first->start();
  EXPECT_EQ(first->focus(), 0);

  // Wrap-around both ways; right to left mirrors Left and Right.
  plain->start();
  // With three buttons, Left from 0 wraps to 2 and Right from 2 wraps to 0. Up steps backwards
  // just as Left does.
  press(*plain, ui::keys::ArrowLeft);
  EXPECT_EQ(plain->focus(), 2);
  press(*plain, ui::keys::ArrowRight);
  EXPECT_EQ(plain->focus(), 0);
  press(*plain, ui::keys::ArrowUp);
  EXPECT_EQ(plain->focus(), 2);
  // The release is consumed but moves nothing; otherwise one press of an arrow would move the
  // focus twice.
  EXPECT_EQ(plain->handleKey(makeKeyEvent(KeyKind::Up, ui::keys::ArrowUp)), KeyResult::Handled);
  EXPECT_EQ(plain->focus(), 2);
  auto o = options(true, true);
  o.rightToLeft = true;
  auto rtl = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::network), o);
  rtl->start();
  // Mirrored, Right means the previous button, so from 0 it wraps to 2.
  press(*rtl, ui::keys::ArrowRight);
  EXPECT_EQ(rtl->focus(), 2);

  // A remote whose arrows arrive with only their key code moves the focus all the same.
  plain->focusPrimary();
  // Qt::Key_unknown carries no direction, so the card has to fall back on the hardware code in the
  // third argument. Down goes from 0 to 1, and Left returns to 0.
  EXPECT_EQ(plain->handleKey(makeKeyEvent(KeyKind::Down, Qt::Key_unknown, ui::hid::ArrowDown)), KeyResult::Handled);
  EXPECT_EQ(plain->focus(), 1);
  EXPECT_EQ(plain->handleKey(makeKeyEvent(KeyKind::Down, Qt::Key_unknown, ui::hid::ArrowLeft)), KeyResult::Handled);
  EXPECT_EQ(plain->focus(), 0);
}

TEST_F(StatusCardTest, BackOncePerPressAndOkOnlyWhenArmed) {
  auto card = Media3StatusCard::forFailure(kEn, failureOf(Media3ErrorCategory::network), options(true, true));
  card->start();
  // Press, repeat and release of one held key are each consumed, but Back runs once. It also works
  // right after start(), before OK is armed.
  EXPECT_EQ(card->handleKey(makeKeyEvent(KeyKind::Down, ui::keys::Escape)), KeyResult::Handled);
  EXPECT_EQ(card->handleKey(makeKeyEvent(KeyKind::Repeat, ui::keys::Escape)), KeyResult::Handled);
  EXPECT_EQ(card->handleKey(makeKeyEvent(KeyKind::Up, ui::keys::Escape)), KeyResult::Handled);
  EXPECT_EQ(backs, 1);
  // OK is armed 400 ms after start(): at 399 ms it is ignored and no retry runs, and one
  // millisecond later it counts. This keeps a key press meant for the screen beneath from
  // triggering a button.
  clock.advance(399);
  EXPECT_EQ(press(*card, ui::keys::Enter), KeyResult::Ignored);
  EXPECT_EQ(retries, 0);
  clock.advance(1);
  EXPECT_EQ(press(*card, ui::keys::Enter), KeyResult::Handled);
  EXPECT_EQ(retries, 1);
  press(*card, ui::keys::ArrowRight);
  // Right has moved the focus from Retry to the standard button, and 200 ms separate this OK from
  // the previous one.
  clock.advance(200);
  press(*card, ui::keys::Select);
  EXPECT_EQ(standards, 1);
  // A tap names its button by index and does not depend on the focus, which is still on the
  // standard button.
  card->tap(2);
  EXPECT_EQ(backs, 2);
}

namespace {

// Wraps the lists in the shared, read-only form the dialog takes. The default rev of 4 is what the
// result is checked against later.
std::shared_ptr<const Media3VodTracks> tracksOf(QList<Media3VodAudioTrack> audio, QList<Media3VodTextTrack> text,
                                                int rev = 4) {
  auto t = std::make_shared<Media3VodTracks>();
  t->rev = rev;
  t->audio = std::move(audio);
  t->text = std::move(text);
  return t;
}

// The id is copied from the label, so two tracks with the same label also share their id and
// differ by position alone.
Media3VodAudioTrack audio(const char* label, bool selected, bool supported = true) {
  Media3VodAudioTrack a;
  a.label = QString::fromLatin1(label);
  a.id = a.label;
  a.selected = selected;
  a.supported = supported;
  return a;
}

// The bitmap flag marks an image subtitle, which the dialog lists but does not let the user
// choose.
Media3VodTextTrack text(const char* label, bool selected, bool bitmap = false, bool supported = true) {
  Media3VodTextTrack t;
  t.label = QString::fromLatin1(label);
  t.id = t.label;
  t.selected = selected;
  t.bitmap = bitmap;
  t.supported = supported;
  return t;
}

class TrackDialogTest : public ::testing::Test {
protected:
  // Subtitle preferences are static and the style rows change them directly. They are reset before
  // and after each test, so that a changed size or box does not leak into another one.
  void SetUp() override {
    SubtitlePrefs::resetForTests();
    kit::tvResetActivationMemoryForTests();
  }
  void TearDown() override { SubtitlePrefs::resetForTests(); }
};

}  // namespace

TEST_F(TrackDialogTest, InitialFocus) {
  struct Case {
    const char* name;
    std::shared_ptr<const Media3VodTracks> tracks;
    const char* focused;
  };
  // The number in a key is the position in its list, counted from 0. With a single audio track
  // there is nothing to choose there, so the focus goes to the subtitles. With two, audio comes
  // first even when a subtitle is selected, as the fourth case shows.
  const std::vector<Case> cases = {
      {"one audio, a readable selected subtitle", tracksOf({audio("A", true)}, {text("x", false), text("y", true)}),
       "media3-track-text-1"},
      {"one audio, nothing selected: Off", tracksOf({audio("A", true)}, {text("x", false)}), "media3-track-text-off"},
      {"one audio, selected subtitle is an image: Off", tracksOf({audio("A", true)}, {text("x", true, true)}),
       "media3-track-text-off"},
      {"two audio: the selected supported one", tracksOf({audio("A", false), audio("B", true)}, {text("x", true)}),
       "media3-track-audio-1"},
      {"two audio, none selected and supported: the first", tracksOf({audio("A", false, false), audio("B", true, false)}, {}),
       "media3-track-audio-0"},
      {"nothing at all: Back", tracksOf({}, {}), "media3-track-back"},
      {"no track list: Back", nullptr, "media3-track-back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor already places the focus, so it can be read without a start call or a key. A
    // null track list is a valid argument.
    Media3TrackDialog d(c.tracks, kEn);
    EXPECT_EQ(d.focusedKey(), QString::fromLatin1(c.focused));
  }
}

TEST_F(TrackDialogTest, RowsNotesAndDuplicates) {
  QList<Media3VodTextTrack> many;
  for (int i = 0; i < 30; ++i) many << text("Same", false);
  many.last().selected = true;  // beyond the 24 listed
  Media3TrackDialog d(tracksOf({audio("English", true), audio("English", false)}, many), kEn);
  // Rows exist for the indexes 0 to 23; the track at 24 has none, and rowIndex reports that as -1.
  EXPECT_EQ(d.rowIndex(QStringLiteral("media3-track-text-24")), -1);
  const auto& rows = d.rows();
  // Use this lookup just for keys that have a row: the -1 of a missing one would index outside the
  // list.
  const auto labelOf = [&](const char* key) { return rows[d.rowIndex(QString::fromLatin1(key))].label; };
  EXPECT_EQ(labelOf("media3-track-text-0"), QStringLiteral("Same"));
  // The first of several equal labels stays plain and numbering starts with the second at 2, so
  // the number matches the position among the equals.
  EXPECT_EQ(labelOf("media3-track-text-1"), QStringLiteral("Same (2)"));
  EXPECT_EQ(labelOf("media3-track-text-2"), QStringLiteral("Same (3)"));
  EXPECT_EQ(labelOf("media3-track-audio-1"), QStringLiteral("English"));  // audio gets no number
  // A selected track past the listed ones still means subtitles are on: Off is not marked.
  EXPECT_FALSE(rows[d.rowIndex(QStringLiteral("media3-track-text-off"))].selected);
  // The counterpart: with no track selected anywhere, Off is the marked row.
  Media3TrackDialog none(tracksOf({audio("A", true)}, {text("x", false)}), kEn);
  EXPECT_TRUE(none.rows()[none.rowIndex(QStringLiteral("media3-track-text-off"))].selected);

  // Neither track can be chosen, but for different reasons, so the two rows carry different notes:
  // one for an image subtitle, one for an unsupported format.
  Media3TrackDialog images(tracksOf({audio("A", true)}, {text("pgs", false, true), text("bad", false, false, false)}), kEn);
  const auto& r = images.rows();
  const auto& pgs = r[images.rowIndex(QStringLiteral("media3-track-text-0"))];
  EXPECT_FALSE(pgs.enabled);
  EXPECT_EQ(pgs.note, kEn._s(QStringLiteral("subsImageNote")));
  EXPECT_EQ(r[images.rowIndex(QStringLiteral("media3-track-text-1"))].note, kEn._s(QStringLiteral("vodTrackUnsupported")));
  EXPECT_EQ(images.rowIndex(QStringLiteral("media3-track-sub-size")), -1);  // no readable subtitle: no look rows
  images.activate(images.rowIndex(QStringLiteral("media3-track-text-0")));
  EXPECT_FALSE(images.closed());  // a disabled row does nothing
}

TEST_F(TrackDialogTest, StyleRowsChangeAtOnceAndResults) {
  Media3TrackDialog d(tracksOf({audio("A", true)}, {text("English", false)}), kEn);
  // The index is looked up once and used again below, because changing a style updates the label
  // in place and leaves the rows in their order.
  const int size = d.rowIndex(QStringLiteral("media3-track-sub-size"));
  ASSERT_GE(size, 0);
  const SubtitleSize start = SubtitlePrefs::style().size;
  // Each activation moves on one size and takes effect at once, with the dialog still open. The
  // first step gives the large size, and two more return to the start, so the cycle has three
  // sizes.
  d.activate(size);
  EXPECT_NE(SubtitlePrefs::style().size, start);
  EXPECT_TRUE(d.rows()[size].label.endsWith(kEn._s(QStringLiteral("subsSizeLarge"))));
  d.activate(size);
  d.activate(size);
  EXPECT_EQ(SubtitlePrefs::style().size, start);
  // The box is on after the reset in SetUp, so one activation turns it off.
  d.activate(d.rowIndex(QStringLiteral("media3-track-sub-box")));
  EXPECT_FALSE(SubtitlePrefs::style().box);
  // Down from the focused Off row reaches the subtitle row; OK closes with it.
  EXPECT_EQ(d.focusedKey(), QStringLiteral("media3-track-text-off"));
  d.handleKey(makeKeyEvent(KeyKind::Down, ui::keys::ArrowDown));
  d.handleKey(makeKeyEvent(KeyKind::Down, ui::keys::Enter));
  ASSERT_TRUE(d.closed());
  // The result must exist before its fields are read. It holds the chosen subtitle track and the
  // rev of the list it was chosen from.
  ASSERT_TRUE(d.result());
  EXPECT_TRUE(d.result()->textChosen);
  EXPECT_EQ(d.result()->text->label, QStringLiteral("English"));
  EXPECT_EQ(d.result()->rev, 4);
  EXPECT_FALSE(SubtitlePrefs::style().box);  // kept although nothing else changed

  // Back closes the dialog without a result. A caller therefore has to check result() as well as
  // closed() before applying a choice.
  Media3TrackDialog back(tracksOf({audio("A", true)}, {}), kEn);
  back.handleKey(makeKeyEvent(KeyKind::Down, ui::keys::Escape));
  EXPECT_TRUE(back.closed());
  EXPECT_FALSE(back.result());
}
