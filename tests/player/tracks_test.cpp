// The player's choice dialogs on a real navigator (remote keys, as a user drives them), the
// remembered audio and subtitle choices applied when a title's tracks arrive, and the
// screen's localised texts.
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "player/player_picker_dialog.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "support/render_sweep.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/audio_memory_policy.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// Runs a PlayerScreen on a scripted engine, an in-memory preference store and a fake clock, with
// its dialogs as routes on the harness's navigator. open() has to come first: setTracks() and
// playWithPicture() write straight into the engine that its factory creates. After that a test
// reports tracks and playback, presses keys through tap(), and reads the result from dialog() and
// from the engine's recorded calls.
class PlayerTracksTest : public ::testing::Test {
protected:
  // The audio and subtitle memories are reached through static calls, so they outlive a single
  // test. They are reset here and again in TearDown, with the in-memory store installed first, so
  // that a choice remembered by one test does not decide another.
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(prefs);
    AudioPrefs::resetForTests();
    SubtitlePrefs::resetForTests();
    kit::tvResetActivationMemoryForTests();
    lock->held = false;
    useLock(lock);
  }
  void TearDown() override {
    // The guarded pointer is null when no engine was made or it has already been destroyed, for
    // example in a test that left its player. The engine is released before the routes are popped.
    if (engine) engine->release();
    while (h.navigator().canPop()) h.navigator().pop();
    pump();
    // Twelve seconds of fake time pass before the gate is reset, so that work still waiting on the
    // clock after the routes went falls due within this test and not in the next one.
    advanceBy(clock, 12000, 500);
    resetGate();
    AudioPrefs::resetForTests();
    SubtitlePrefs::resetForTests();
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // Pushes a player route for the item on the harness's navigator.
  void open(const QString& type, const QString& title, std::function<AppLocalizations()> texts = {}) {
    PlayerItem item;
    item.url = QStringLiteral("http://h/") + type + QStringLiteral("/1.mkv");
    item.title = title;
    item.type = type;
    item.contentId = QStringLiteral("t1");
    PlayerScreen::Options options;
    // The factory keeps a guarded pointer to the engine it hands over. Through it the tests set
    // what the engine reports and read back what the screen asked of it. A later open() on the
    // same fixture replaces the pointer with the new engine.
    options.engineFactory = [this](QObject* parent) {
      auto* e = new FakeEngine(parent);
      engine = e;
      return e;
    };
    // Without a function here the rows read in English, which the tests that pass none rely on.
    options.localizations = std::move(texts);
    options.lifecycle = lifecycle;
    auto route = PlayerScreen::makeRoute(item, options);
    // Taken while the route is still held here, because the push below moves it away and leaves
    // this variable empty.
    screen = qobject_cast<PlayerScreen*>(route->viewModel());
    auto pushed = h.navigator().push(std::move(route));
    // The push is not awaited: its result comes when the route is left, and the test still has to
    // use the player until then.
    Q_UNUSED(pushed)
    screen->start();
    screen->requestFocus();
    pump();
    // A fatal assertion in a helper ends only the helper, not the calling test. A test that goes
    // on after this failure would use a null engine.
    ASSERT_TRUE(engine);
  }

  // Replaces the whole list, as a stream does when its tracks become known. Filling in the state
  // alone tells the screen nothing; the signal makes it look, and the pump lets its reaction
  // finish before the test goes on.
  void setTracks(QList<EngineTrack> tracks) {
    engine->st.tracks = std::move(tracks);
    emit engine->tracksChanged();
    pump();
  }
  // Reports a 320 px wide picture at 10 s of a 600 s title, playing. Live tests pass a duration of
  // zero. The position stays at 10 s until a test sets another, which the background test uses as
  // a frozen film.
  void playWithPicture(Micros duration = Micros(600'000'000)) {
    engine->st.width = 320;
    engine->setPosition(Micros(10'000'000), duration);
    engine->setPlaying(true, false);
    pump();
  }
  void tap(ui::LogicalKey key) {
    clock.advance(200);  // apart from the previous key, so an activation is never folded into it
    h.tap(key);
    pump();
  }
  // Null when the top route is not a picker or there is no route, which is how the tests recognise
  // a closed dialog. Each opening makes a new route, so the pointer has to be fetched again every
  // time.
  PlayerPickerDialog* dialog() {
    auto* route = h.navigator().currentRoute();
    return route ? qobject_cast<PlayerPickerDialog*>(route->viewModel()) : nullptr;
  }

  // Fills in only the fields shown here. Codec, picture, forced, hearing-impaired and channel
  // values keep their defaults unless a test sets them on the returned copy.
  static EngineTrack track(const char* type, const char* id, const char* lang, const char* title,
                           bool selected = false, bool isDefault = false) {
    EngineTrack t;
    t.type = QString::fromLatin1(type);
    t.id = QString::fromLatin1(id);
    t.lang = QString::fromLatin1(lang);
    t.title = QString::fromLatin1(title);
    t.selected = selected;
    t.isDefault = isDefault;
    return t;
  }

  // Tracks with neither a title nor a known language read as the audio and subtitle words of
  // the user's language.
  void expectUnnamedTracksIn(const char* code) {
    const QString language = QString::fromLatin1(code);
    const AppLocalizations t = AppLocalizations::forLanguageCode(language);
    // The language is captured by value because the screen keeps the function and calls it after
    // this statement has ended.
    open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"), [language] { return AppLocalizations::forLanguageCode(language); });
    playWithPicture();
    // An empty code and "und", the standard code for an undetermined language, must lead to the
    // same fallback word. The two subtitles therefore collide, and the second one gets the "(2)".
    setTracks({track("audio", "1", "", "", true), track("sub", "2", "und", ""), track("sub", "3", "", "")});
    screen->showTrackPicker();
    pump();
    PlayerPickerDialog* picker = dialog();
    ASSERT_NE(picker, nullptr);
    QStringList labels;
    for (const PickerRow& row : picker->rows()) labels << row.label;
    // Two of them read apart by their order.
    EXPECT_EQ(labels, (QStringList{t.vodAudioHeader(), t.vodOff(), t.vodSubtitleTrack(),
                                   t.vodSubtitleTrack() + QStringLiteral(" (2)")}));
    // Shows that the word is really translated. If the language fell back to English, the
    // comparison above would still hold, as both of its sides come from the same tables.
    EXPECT_NE(t.vodSubtitleTrack(), AppLocalizations::forLanguageCode(QStringLiteral("en")).vodSubtitleTrack());
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::shared_ptr<HeldLock> lock = std::make_shared<HeldLock>();
  ui::ViewHarness h;  // installs the fake clock the screen runs on
  // Bound to the harness's clock, so it must stay declared after the harness: members are
  // initialised in the order of their declaration.
  platform::FakeClock& clock = h.clock();
  QPointer<PlayerScreen> screen;
  QPointer<FakeEngine> engine;
  // Not owned. A test that needs it points it at its own tracker before open(), which copies the
  // pointer into the options; setting it later has no effect on a player already open.
  ui::LifecycleTracker* lifecycle = nullptr;
};

}  // namespace

TEST_F(PlayerTracksTest, TheTrackDialogIsReachedAndDrivenWithRemoteKeys) {
  open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"));
  setTracks({track("video", "1", "", ""), track("audio", "1", "eng", "English", true, true),
             track("audio", "2", "deu", ""), track("sub", "1", "und", "")});
  playWithPicture();
  for (int i = 0; i < 6; ++i) tap(Qt::Key_Tab);  // through the bottom bar to the track button
  // Fatal, because Enter on another control would do something else and the failures after it
  // would mislead.
  ASSERT_EQ(screen->focusedControl(), 5);
  tap(ui::keys::Enter);
  PlayerPickerDialog* picker = dialog();
  ASSERT_NE(picker, nullptr) << "the picker is a dialog route over the player";
  EXPECT_EQ(h.navigator().depth(), 2);
  const QList<PickerRow>& rows = picker->rows();
  // The video track gets no row and "Off" is added: two audio tracks, "Off" and one subtitle make
  // four.
  ASSERT_EQ(rows.size(), 4);
  // A section's header belongs to its first row and takes no index of its own, so "Audio" sits on
  // row 0 and "Subtitles" on row 2. Focus and choice count only the rows themselves.
  EXPECT_EQ(rows[0].header, QStringLiteral("Audio"));
  // The title "English" only repeats the language of "eng", so the label names it once.
  EXPECT_EQ(rows[0].label, QStringLiteral("English"));
  EXPECT_TRUE(rows[0].selected);
  EXPECT_EQ(rows[1].label, QStringLiteral("German"));
  EXPECT_EQ(rows[2].header, QStringLiteral("Subtitles"));
  EXPECT_EQ(rows[2].label, QStringLiteral("Off"));
  EXPECT_FALSE(rows[2].selected);
  EXPECT_EQ(rows[3].label, QStringLiteral("Subtitle"));
  EXPECT_EQ(picker->focusIndex(), 0);

  // Back closes it without a choice; the player keeps its keys afterwards.
  tap(ui::keys::Escape);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(screen->pickerOpen());
  EXPECT_EQ(engine->count(QStringLiteral("select:audio")), 0);
  EXPECT_EQ(h.navigator().depth(), 1);

  // Again, and the second language is chosen: selected in the engine and remembered for the title.
  tap(ui::keys::Enter);
  ASSERT_NE(dialog(), nullptr);
  // The dialog opens on row 0, the audio track in use, so one step down reaches track 2.
  tap(ui::keys::ArrowDown);
  tap(ui::keys::Enter);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("select:audio=2")));
  const auto memo = AudioPrefs::lookup(AudioTitleKey::of(QStringLiteral("Heat (1995)"), QStringLiteral("movie")));
  ASSERT_TRUE(memo.has_value());
  // The track says "deu" but the memory holds the two-letter code. That lets the choice match
  // another file that writes the same language as "ger".
  EXPECT_EQ(memo->language, QStringLiteral("de"));

  // Subtitles off is remembered as "no language".
  SubtitlePrefs::rememberLanguage(QStringLiteral("en"));
  tap(ui::keys::Enter);
  ASSERT_NE(dialog(), nullptr);
  // The fake records a selection without changing its track list, so track 1 still counts as
  // playing and the dialog opens on row 0 again. Two steps down lead to "Off" on row 2.
  for (int i = 0; i < 2; ++i) tap(ui::keys::ArrowDown);
  tap(ui::keys::Enter);
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("select:sub=no")));
  // "en" was stored just before, so an empty language here proves that choosing "Off" cleared it
  // and not that nothing had been remembered.
  EXPECT_TRUE(SubtitlePrefs::language().isEmpty());
}

// The dialog opens on the track in use: the subtitle shown, else the audio track playing, else
// its first row.
TEST_F(PlayerTracksTest, TheTrackDialogOpensOnTheCurrentTrack) {
  struct Case {
    const char* name;
    QList<EngineTrack> tracks;
    int row;
  };
  // With subtitles off the focus goes to the playing audio track on row 1, not to the "Off" row
  // after it. With nothing selected at all it falls back to row 0.
  const Case cases[] = {
      {"second audio playing", {track("audio", "1", "eng", "English"), track("audio", "2", "deu", "", true)}, 1},
      {"a subtitle shown",
       {track("audio", "1", "eng", "", true), track("audio", "2", "deu", ""), track("sub", "3", "fre", ""),
        track("sub", "4", "eng", "", true)},
       4},  // audio 0-1, "Off" 2, subtitles 3-4
      {"subtitles off", {track("audio", "1", "eng", ""), track("audio", "2", "deu", "", true), track("sub", "3", "fre", "")}, 1},
      {"nothing selected", {track("audio", "1", "eng", ""), track("sub", "3", "fre", "")}, 0},
  };
  open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"));
  playWithPicture();
  // One player serves all the cases, so each has to close its dialog. The fatal check at the end
  // keeps a dialog left open from being read as the next case's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setTracks(c.tracks);
    screen->showTrackPicker();
    pump();
    PlayerPickerDialog* picker = dialog();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->focusIndex(), c.row);
    EXPECT_EQ(screen->property("pickerFocus").toInt(), c.row);
    tap(ui::keys::Escape);
    ASSERT_EQ(dialog(), nullptr);
  }
}

// Searches the visual tree breadth first, as a repeater's rows are not QObject children of the
// page. Hidden items count as well. With skip at 2 the third match is returned; null means there
// were too few.
QQuickItem* findNamed(QQuickItem* root, const QString& name, int skip = 0) {
  if (!root) return nullptr;
  QList<QQuickItem*> todo{root};
  while (!todo.isEmpty()) {
    QQuickItem* item = todo.takeFirst();
    // The name is compared first, so skip goes down only on a match: 2, then 1, then 0, where the
    // item is returned.
    if (item->objectName() == name && skip-- == 0) return item;
    todo << item->childItems();
  }
  return nullptr;
}

// Drawn at a television's sizes and the phone form, left to right and mirrored: the title and
// the section headers span the dialog's column and start at its start edge, like the rows (the
// right in Arabic), and nothing is drawn over anything.
TEST_F(PlayerTracksTest, TheDialogsTextsStartAtTheStartEdgeInBothDirections) {
  PlayerPickerDialog picker(QStringLiteral("Audio & subtitles"),
                            {PickerRow{"audio", "Audio", "English (eng)", {}, "audio", "1", true},
                             PickerRow{"audio", {}, "(deu)", {}, "audio", "2", false},
                             PickerRow{"subtitles", "Subtitles", "Off", {}, "sub", "no", false},
                             PickerRow{"subtitles", {}, "Subtitle", {}, "sub", "3", false}},
                            0);
  render_check::Sweep sweep;
  sweep.name = QStringLiteral("player_tracks");
  sweep.sizes = render_check::tvAndPhoneSizes();
  sweep.grabs = 2;
  // The picker is handed to the page as a plain object without a navigator. It lives in the test's
  // own scope and must outlast the sweep, which loads the page again through this function.
  sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    return harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&picker)},
                               {"view", QUrl(QStringLiteral("qrc:/player/qml/PlayerPickerDialog.qml"))},
                               {"rtl", rtl}});
  };
  sweep.look = [&](const render_check::Shot& shot) {
    SCOPED_TRACE(shot.label.toStdString());
    QQuickItem* box = findNamed(shot.root, QStringLiteral("playerPickerDialog"));
    ASSERT_NE(box, nullptr);
    // The column inside the dialog's 16 px padding, in scene coordinates, so the same comparison
    // serves the mirrored layout.
    const QRectF inner = box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).adjusted(16, 16, -16, -16);
    // Each row has its header item, even where the text is empty. Skipping two matches therefore
    // reaches row 2, which holds "Subtitles".
    const QList<QQuickItem*> texts = {findNamed(shot.root, QStringLiteral("playerPickerTitle")),
                                      findNamed(shot.root, QStringLiteral("playerPickerHeader")),
                                      findNamed(shot.root, QStringLiteral("playerPickerHeader"), 2)};
    for (QQuickItem* text : texts) {
      ASSERT_NE(text, nullptr);
      SCOPED_TRACE(text->property("text").toString().toStdString());
      const QRectF r = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
      EXPECT_NEAR(r.left(), inner.left(), 1);
      EXPECT_NEAR(r.right(), inner.right(), 1);
      // The texts span the whole column, so their edges are the same in both directions and only
      // the alignment tells where the words start. The effective value is read because mirroring
      // leaves the plain alignment property unchanged.
      EXPECT_EQ(text->property("effectiveHorizontalAlignment").toInt(), int(shot.rtl ? Qt::AlignRight : Qt::AlignLeft));
    }
  };
  const QStringList faults = render_check::sweep(sweep);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// Drawn, the dialog takes a tap on itself outside its rows (its title, a header) without
// closing; a tap beside it closes it without a choice.
TEST_F(PlayerTracksTest, ATapOnTheDialogKeepsItOpenATapBesideItClosesIt) {
  open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"));
  setTracks({track("audio", "1", "eng", "English", true, true), track("audio", "2", "deu", ""), track("sub", "1", "und", "")});
  playWithPicture();
  screen->showTrackPicker();
  pump();
  ASSERT_NE(dialog(), nullptr);
  // Counted before the taps and compared at the end, so that a tap which closes the dialog but
  // also picks a row is noticed.
  const int selects = engine->count(QStringLiteral("select:audio")) + engine->count(QStringLiteral("select:sub"));
  ui::RenderHarness harness{QSize(1280, 720)};
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  // The picture is drawn in a second window, but its view model is the dialog on the fixture's
  // navigator. A click in this window therefore closes the route that dialog() looks at.
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(dialog())},
                                  {"view", QUrl(QStringLiteral("qrc:/player/qml/PlayerPickerDialog.qml"))}}))
      << harness.errors().join('\n').toStdString();
  // Renders the scene once before the positions of the title and the box are read for the taps.
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();
  QQuickItem* box = findNamed(root, QStringLiteral("playerPickerDialog"));
  ASSERT_NE(box, nullptr);
  QQuickItem* title = findNamed(root, QStringLiteral("playerPickerTitle"));
  ASSERT_NE(title, nullptr);
  // The title, and the dialog's padding above it and at its start.
  const QPointF taps[] = {title->mapToScene(QPointF(8, title->height() / 2)), box->mapToScene(QPointF(box->width() / 2, 6)),
                          box->mapToScene(QPointF(6, box->height() / 2))};
  for (const QPointF& at : taps) {
    SCOPED_TRACE(::testing::Message() << at.x() << "," << at.y());
    QTest::mouseClick(harness.view(), Qt::LeftButton, {}, at.toPoint());
    // Lets a close that the tap may have started run to its end; without it the dialog could still
    // be seen as open.
    pump();
    ASSERT_NE(dialog(), nullptr) << "closed by a tap on the dialog";
  }
  QTest::mouseClick(harness.view(), Qt::LeftButton, {}, QPoint(20, 20));
  pump();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(engine->count(QStringLiteral("select:audio")) + engine->count(QStringLiteral("select:sub")), selects);
}

TEST_F(PlayerTracksTest, RememberedChoicesApplyOnceWhenATitlesTracksArrive) {
  struct Case {
    const char* type;
    bool applies;
  };
  // Movies and episodes apply the memory; live channels and catch-up never do.
  const Case cases[] = {{"movie", true}, {"series", true}, {"live", false}, {"catchup", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const QString type = QString::fromLatin1(c.type);
    const QString title = type == u"series" ? QStringLiteral("Dark S1 E2 · Pilot") : QStringLiteral("Heat (1995)");
    // Live and catch-up titles are stored under the movie key, so a matching memory does exist for
    // them. That leaves the type of the item as the reason why it is not applied.
    AudioPrefs::remember(AudioTitleKey::of(title, type == u"series" ? type : QStringLiteral("movie")),
                         QStringLiteral("de"), {});
    SubtitlePrefs::rememberLanguage(QStringLiteral("en"));
    open(type, title);
    // The memories must be loaded before the tracks arrive, or there would be nothing to apply.
    // For live and catch-up the wait may run out without failing the test, since no choice is
    // expected there.
    ASSERT_TRUE(waitUntil([] { return AudioPrefs::loaded() && SubtitlePrefs::loaded(); }) || !c.applies);
    // The wanted tracks are neither selected nor default: German is written "ger" against the
    // remembered "de", and the French subtitle is the default while English is wanted. Selecting
    // audio 2 and subtitle 4 can thus come only from the memory.
    const QList<EngineTrack> tracks = {track("audio", "1", "eng", "", true, true), track("audio", "2", "ger", ""),
                                       track("sub", "3", "fre", "", false, true), track("sub", "4", "eng", "")};
    setTracks(tracks);
    EXPECT_EQ(engine->calls.contains(QStringLiteral("select:audio=2")), c.applies);
    EXPECT_EQ(engine->calls.contains(QStringLiteral("select:sub=4")), c.applies);
    // The same list again decides nothing new.
    const int selects = engine->count(QStringLiteral("select:"));
    setTracks(tracks);
    EXPECT_EQ(engine->count(QStringLiteral("select:")), selects);
    screen->exitPlayer();
    pump();
    // Leaving the player empties the navigator, so the next type starts with a screen that has not
    // yet decided anything.
    ASSERT_EQ(h.navigator().depth(), 0);
  }
}

TEST_F(PlayerTracksTest, LiveReachesTheQualityDialogAndTextsFollowTheLanguage) {
  open(QStringLiteral("live"), QStringLiteral("News"), [] { return AppLocalizations::forLanguageCode(QStringLiteral("de")); });
  const AppLocalizations german = AppLocalizations::forLanguageCode(QStringLiteral("de"));
  EXPECT_EQ(screen->texts().value("reconnecting").toString(), german.playerReconnecting());
  // Guards the check before it: the two languages must differ, or an English text would pass for
  // the German one.
  EXPECT_NE(german.playerReconnecting(), AppLocalizations::forLanguageCode(QStringLiteral("en")).playerReconnecting());
  EXPECT_EQ(screen->texts().value("stuckTitle").toString(), german.engineStuckTitle());
  // The top bar's fit and quality buttons are labelled in the language too.
  const QVariantMap fits = screen->texts().value("fits").toMap();
  EXPECT_EQ(fits.value("contain").toString(), german.fitModeFit());
  EXPECT_EQ(fits.value("cover").toString(), german.fitModeFill());
  EXPECT_EQ(fits.value("fill").toString(), german.fitModeStretch());
  EXPECT_EQ(screen->texts().value("quality").toString(), german.qualityTitle());
  // Two video qualities: the stream is adaptive.
  setTracks({track("video", "1", "", "", true), track("video", "2", "", "")});
  playWithPicture(Micros(0));
  tap(ui::keys::ArrowRight);
  for (int i = 0; i < 3; ++i) tap(ui::keys::ArrowRight);
  // Four presses of Right in all lead to this control, whose Enter opens the quality dialog.
  ASSERT_EQ(screen->focusedControl(), 103);
  tap(ui::keys::Enter);
  PlayerPickerDialog* picker = dialog();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->rows().size(), 4);
  EXPECT_TRUE(picker->rows()[0].selected);  // "auto"
  // Two steps down from "auto" pass the high quality and stop on the medium one, row 2.
  tap(ui::keys::ArrowDown);
  tap(ui::keys::ArrowDown);
  // Choosing a quality sets mpv's bitrate limit, here 8,000,000 bits per second, and opens the
  // stream again so that it takes effect. The count is taken just before the choice to show
  // exactly one new opening.
  const int opens = engine->count(QStringLiteral("open:"));
  tap(ui::keys::Enter);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("prop:hls-bitrate=8000000")));
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens + 1);
}

// A track's language reads in the user's language, whether the stream names it by its code or
// by a title in its own tongue; a title that says more follows it; what the tables cannot name
// keeps the stream's words.
TEST(PlayerTrackLabelTest, LanguagesReadInTheUsersLanguage) {
  struct Case {
    const char* title;
    const char* lang;
    const char* en;
    const char* ar;
    const char* de;
  };
  // "deu" and "ger" name the same language, and the region in "fr-CA" is dropped. A title that
  // only repeats the language is folded into it, while "Commentary" follows it. In the Arabic
  // label invisible isolate marks around that Latin title keep the reading order intact;
  // "Director's cut" stands alone and needs none. The unknown code "swa" stays in brackets, and a
  // track with neither title nor code gets the fallback word passed in.
  const Case cases[] = {
      {"English", "eng", "English", "الإنجليزية", "Englisch"},
      {"", "deu", "German", "الألمانية", "Deutsch"},
      {"", "ger", "German", "الألمانية", "Deutsch"},
      {"Deutsch", "", "German", "الألمانية", "Deutsch"},
      {"العربية", "und", "Arabic", "العربية", "Arabisch"},
      {"", "fr-CA", "French", "الفرنسية", "Französisch"},
      {"Commentary", "eng", "English · Commentary", "الإنجليزية · \u2068Commentary\u2069", "Englisch · Commentary"},
      {"Director's cut", "", "Director's cut", "Director's cut", "Director's cut"},
      {"", "swa", "(swa)", "(swa)", "(swa)"},
      {"", "", "Audio", "الصوت", "Audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + std::string("/") + c.lang);
    for (const auto& [code, expected] : {std::pair{"en", c.en}, std::pair{"ar", c.ar}, std::pair{"de", c.de}}) {
      const AppLocalizations t = AppLocalizations::forLanguageCode(QString::fromLatin1(code));
      // Titles and expected labels hold Arabic and accented letters and must be read as UTF-8. The
      // language codes are plain ASCII.
      EXPECT_EQ(PlayerScreen::trackLabel(QString::fromUtf8(c.title), QString::fromLatin1(c.lang), t.vodAudioHeader(), t),
                QString::fromUtf8(expected))
          << code;
    }
  }
}

// The quality dialog's title, rows and hints, and the note on a single-quality channel, read in
// the user's language.
TEST_F(PlayerTracksTest, TheQualityDialogReadsInArabic) {
  const AppLocalizations arabic = AppLocalizations::forLanguageCode(QStringLiteral("ar"));
  open(QStringLiteral("live"), QStringLiteral("News"), [] { return AppLocalizations::forLanguageCode(QStringLiteral("ar")); });
  setTracks({track("video", "1", "", "", true)});
  playWithPicture(Micros(0));
  screen->showQualityPicker();
  pump();
  // One video track leaves nothing to choose, so the screen shows a note in place of the dialog.
  // Once a second track is reported, the same call opens the dialog.
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(screen->property("message").toString(), arabic.qualitySingle());
  setTracks({track("video", "1", "", "", true), track("video", "2", "", "")});
  screen->showQualityPicker();
  pump();
  PlayerPickerDialog* picker = dialog();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->title(), arabic.qualityTitle());
  QStringList labels, hints;
  for (const PickerRow& row : picker->rows()) {
    labels << row.label;
    hints << row.hint;
  }
  EXPECT_EQ(labels, (QStringList{arabic.qualityAuto(), arabic.qualityHigh(), arabic.qualityMedium(), arabic.qualityLow()}));
  EXPECT_EQ(hints, (QStringList{arabic.qualityAutoHint(), arabic.qualityHighHint(), arabic.qualityMediumHint(),
                                arabic.qualityLowHint()}));
  // Shows that the Arabic text differs from the English, which the comparisons above cannot tell.
  EXPECT_NE(arabic.qualityAuto(), AppLocalizations::forLanguageCode(QStringLiteral("en")).qualityAuto());
}

TEST_F(PlayerTracksTest, UnnamedTracksReadInArabic) { expectUnnamedTracksIn("ar"); }
TEST_F(PlayerTracksTest, UnnamedTracksReadInGerman) { expectUnnamedTracksIn("de"); }

// Tracks as libmpv lists them, whose names alone read the same: each row of the dialog still
// reads as its own, by what the viewer gets from the track, else by its order.
TEST_F(PlayerTracksTest, TracksWhoseNamesReadTheSameGetRowsOfTheirOwn) {
  auto sub = [](const char* id, const char* lang, const char* title, const char* codec) {
    EngineTrack t = track("sub", id, lang, title);
    t.codec = QString::fromLatin1(codec);
    t.image = t.codec != u"subrip";  // as the engine classes them
    return t;
  };
  // Takes the track by value and returns the changed copy, so that it can be wrapped around sub()
  // inside the table.
  auto forced = [](EngineTrack t) {
    t.forced = true;
    return t;
  };
  auto sdh = [](EngineTrack t) {
    t.hearingImpaired = true;
    return t;
  };
  // Language and title are the same for each of these tracks, which leaves the channel count and
  // the order to tell them apart.
  auto audio = [](const char* id, int channels) {
    EngineTrack t = track("audio", id, "eng", "");
    t.channels = channels;
    return t;
  };
  struct Case {
    const char* name;
    QList<EngineTrack> tracks;
    QStringList labels;  // the rows after "Off" (subtitles) or from the first (audio only)
    const char* lang = "en";
  };
  // A detail is added only where names collide, and a number only where they still collide after
  // that. The DVD and DVB tracks both become "English · Picture", so the second gets "(2)", while
  // the SubRip track keeps "English". The picture track titled "Commentary" is already distinct
  // and gets no "Picture". For audio with 2, 6 and 2 channels, the middle one becomes "5.1" and
  // the last "English (2)".
  const Case cases[] = {
      {"a DVD picture track beside a SubRip one",
       {sub("1", "eng", "", "dvd_subtitle"), sub("2", "eng", "", "subrip")},
       {"English · Picture", "English"}},
      {"DVD and DVB pictures beside SubRip",
       {sub("1", "eng", "", "dvd_subtitle"), sub("2", "eng", "", "dvb_subtitle"), sub("3", "eng", "", "subrip")},
       {"English · Picture", "English · Picture (2)", "English"}},
      {"forced and for the deaf",
       {forced(sub("1", "fra", "", "subrip")), sub("2", "fra", "", "subrip"), sdh(sub("3", "fra", "", "subrip"))},
       {"French · Forced", "French", "French · SDH"}},
      {"titles that tell them apart stay as they are",
       {sub("1", "eng", "Commentary", "hdmv_pgs_subtitle"), sub("2", "eng", "", "subrip"), sub("3", "deu", "", "subrip")},
       {"English · Commentary", "English", "German"}},
      {"the same text track twice", {sub("1", "eng", "", "subrip"), sub("2", "eng", "", "subrip")}, {"English", "English (2)"}},
      {"in Arabic",
       {sub("1", "ara", "", "dvd_subtitle"), sub("2", "ara", "", "subrip")},
       {QString::fromUtf8("العربية · صورة"), QString::fromUtf8("العربية")},
       "ar"},
      {"stereo, surround and stereo again in one language", {audio("1", 2), audio("2", 6), audio("3", 2)},
       {"English", "English · 5.1", "English (2)"}},
  };
  auto language = std::make_shared<QString>();  // read each time the dialog opens
  // The shared string is still empty at this point. Each case fills it before asking for the
  // dialog, so one open player can serve cases in two languages.
  open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"), [language] { return AppLocalizations::forLanguageCode(*language); });
  playWithPicture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *language = QString::fromLatin1(c.lang);
    setTracks(c.tracks);
    screen->showTrackPicker();
    pump();
    PlayerPickerDialog* picker = dialog();
    ASSERT_NE(picker, nullptr);
    QStringList labels;
    // The "Off" row is left out by its id, as its label changes with the language.
    for (const PickerRow& row : picker->rows())
      if (row.id != u"no") labels << row.label;
    EXPECT_EQ(labels, c.labels);
    tap(ui::keys::Escape);
    ASSERT_EQ(dialog(), nullptr);
  }
}

TEST_F(PlayerTracksTest, ComingBackFromTheBackgroundReopensWhatShouldBePlaying) {
  ui::LifecycleTracker tracker;
  // Set before the first open(), which passes it on to the screen. The tracker starts out active
  // and windowed, so that the first minimising counts as leaving.
  lifecycle = &tracker;
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  // Minimises the window, lets the given milliseconds pass in one jump and brings it back. The
  // count of openings can be read right afterwards, as the pump has let the return take effect.
  const auto away = [&](qint64 ms) {
    tracker.update(Qt::ApplicationActive, QWindow::Minimized, true);
    clock.advance(ms);
    tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
    pump();
  };
  // Live: a short trip changes nothing, a longer one reopens at once.
  open(QStringLiteral("live"), QStringLiteral("News"));
  playWithPicture(Micros(0));
  int opens = engine->count(QStringLiteral("open:"));
  away(400);
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens);
  away(2000);
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens + 1);
  screen->exitPlayer();
  pump();

  // A movie is watched for 3 s after the return: a frozen position reopens where it was.
  open(QStringLiteral("movie"), QStringLiteral("Heat (1995)"));
  playWithPicture();
  opens = engine->count(QStringLiteral("open:"));
  away(5000);
  // The fake's position stays at 10 s, so the film looks stuck. At 2.9 s after the return it is
  // still being watched; the next 0.2 s cross the 3 s mark and it is opened again.
  advanceBy(clock, 2900);
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens);
  advanceBy(clock, 200);
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens + 1);
  EXPECT_EQ(screen->lastReason(), QStringLiteral("bg-stuck"));
  // A paused movie is left alone.
  engine->setPlaying(false);
  pump();
  // Counted anew, because the stuck film has added an opening. The 3.5 s that follow the return go
  // past the 3 s watch, so a reopening of the paused film would show here.
  opens = engine->count(QStringLiteral("open:"));
  away(5000);
  advanceBy(clock, 3500);
  EXPECT_EQ(engine->count(QStringLiteral("open:")), opens);
  screen->exitPlayer();
  pump();
}
