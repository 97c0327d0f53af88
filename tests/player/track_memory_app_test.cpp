// A film's chosen subtitle and audio stay chosen every way the film starts again on the running
// application (offscreen, real libmpv): Resume from Continue Watching, the replay at its end and
// the same poster opened again. The film's own default subtitle is an English picture (DVD)
// track; the viewer picks the German text subtitle and the German audio.
#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "main/app_services.h"
#include "player/mpv_engine.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "running_app_fixture.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "services/storage/storage_service.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class TrackMemoryAppTest : public RunningAppTest {
protected:
  void SetUp() override {
    RunningAppTest::SetUp();
    AudioPrefs::resetForTests();
    SubtitlePrefs::resetForTests();
  }
  void TearDown() override {
    RunningAppTest::TearDown();
    AudioPrefs::resetForTests();
    SubtitlePrefs::resetForTests();
  }
};

std::optional<EngineTrack> selectedTrack(PlayerScreen* screen, const char* type) {
  for (const EngineTrack& t : screen->engine()->state().tracks)
    if (t.type == QLatin1String(type) && t.selected) return t;
  return std::nullopt;
}

QString describe(const std::optional<EngineTrack>& t) {
  if (!t) return QStringLiteral("none");
  return t->lang + (t->image ? QStringLiteral(" picture") : QStringLiteral(" text"));
}

// The attempt after `opensBefore` ends, and the film plays on with these tracks, still so a
// second of playing later (after the engine's own choice at the open).
::testing::AssertionResult playsWith(PlayerScreen* screen, qsizetype opensBefore, const QString& sub,
                                     const QString& audio) {
  if (!waitUntil([&] { return screen->openedUrls().size() > opensBefore && !screen->busy() && screen->started(); }))
    return ::testing::AssertionFailure() << "the film did not start";
  const auto chosen = [&] {
    const auto s = selectedTrack(screen, "sub");
    const auto a = selectedTrack(screen, "audio");
    return s && !s->image && s->lang == sub && a && a->lang == audio;
  };
  waitUntil(chosen, 10000);
  const Micros from = screen->engine()->state().position;
  if (!waitUntil([&] { return screen->engine()->state().position > from + Micros(1'000'000); }))
    return ::testing::AssertionFailure() << "the film stands";
  if (!chosen())
    return ::testing::AssertionFailure() << "subtitle " << describe(selectedTrack(screen, "sub")).toStdString()
                                         << ", audio " << describe(selectedTrack(screen, "audio")).toStdString();
  return ::testing::AssertionSuccess();
}

// Picks the row of that track in the track dialog, as the viewer does.
::testing::AssertionResult pick(PlayerScreen* screen, const char* type, const char* lang) {
  std::optional<QString> id;
  for (const EngineTrack& t : screen->engine()->state().tracks)
    if (t.type == QLatin1String(type) && t.lang == QLatin1String(lang) && !t.image) id = t.id;
  if (!id) return ::testing::AssertionFailure() << "no " << type << " track " << lang;
  screen->showTrackPicker();
  const QVariantList rows = screen->pickerRows();
  for (int i = 0; i < rows.size(); ++i) {
    const QVariantMap row = rows[i].toMap();
    if (row.value("type").toString() == QLatin1String(type) && row.value("id").toString() == *id) {
      screen->choosePickerRow(i);
      if (!waitUntil([&] {
            const auto t = selectedTrack(screen, type);
            return t && t->id == *id;
          }))
        return ::testing::AssertionFailure() << "the pick of " << type << " " << lang << " did not take";
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no dialog row for " << type << " " << lang;
}

TEST_F(TrackMemoryAppTest, TheChosenSubtitleAndAudioStayOnResumeReplayAndReopen) {
  QFile file(longMediaDir() + QStringLiteral("/test_media_film.mkv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "spumux and ffmpeg could not make the film";
  test::LoopbackServer media;
  test::CannedReply reply;
  reply.body = file.readAll().toStdString();
  reply.contentType = "video/x-matroska";
  reply.ranges = true;
  media.on("/movie/film.mkv", reply);

  App app;
  ASSERT_TRUE(start(app));
  ui::UiEngine& engine = app.engine;
  AppServices& services = *app.services;
  ASSERT_NE(services.playerEntry(), nullptr);
  services.playerEntry()->setEngineFactory(
      [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); });
  ChannelFields f;
  f.id = QStringLiteral("film1");
  f.name = QStringLiteral("The Film (2001)");
  f.type = QStringLiteral("movie");
  f.streamUrl = media.qurl("/movie/film.mkv");
  const Channel film(f);
  const QString german = QStringLiteral("deu");

  // The poster: the film starts with its own default, the English picture subtitle; the viewer
  // picks German subtitles and German audio, watches to the middle and leaves.
  auto first = services.playerEntry()->play(film);
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  PlayerScreen* screen = shownPlayer(engine);
  ASSERT_TRUE(waitUntil([&] { return screen->started() && !screen->busy(); }));
  ASSERT_TRUE(waitUntil([&] { return selectedTrack(screen, "sub").has_value(); }));
  EXPECT_TRUE(selectedTrack(screen, "sub")->image);
  EXPECT_EQ(selectedTrack(screen, "sub")->lang, QStringLiteral("eng"));
  ASSERT_TRUE(pick(screen, "sub", "deu"));
  ASSERT_TRUE(pick(screen, "audio", "deu"));
  screen->seekToFraction(0.5);
  ASSERT_TRUE(waitUntil([&] { return screen->vodPosition() > Micros(6'000'000); }));
  screen->engine()->pause();
  ASSERT_TRUE(waitUntil([&] { return !screen->engine()->state().playing; }));
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
  ASSERT_TRUE(StorageService::instance().getContinueEntry(QStringLiteral("film1")));

  // Resume from Continue Watching: in German.
  auto resumed = services.openContinue(QStringLiteral("film1"));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  screen = shownPlayer(engine);
  EXPECT_TRUE(playsWith(screen, 0, german, german)) << "resumed";

  // Played to its end and replayed: from the start, in German.
  screen->seekToFraction(0.9);
  ASSERT_TRUE(waitUntil([&] { return screen->engine()->state().completed; }));
  const qsizetype opens = screen->openedUrls().size();
  screen->togglePlayPause();
  EXPECT_TRUE(playsWith(screen, opens, german, german)) << "replayed";
  EXPECT_LT(screen->engine()->state().position, Micros(6'000'000));
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return resumed.isReady(); }));
  ASSERT_TRUE(waitUntil([&] { return engine.navigator().depth() == 1; }));
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));

  // The same poster again: in German.
  auto again = services.playerEntry()->play(film);
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  screen = shownPlayer(engine);
  EXPECT_TRUE(playsWith(screen, 0, german, german)) << "opened again";
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return again.isReady(); }));
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}

}  // namespace
