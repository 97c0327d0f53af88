#include "services/catchup/catchup_playback.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "platform/fake_clock.h"
#include "screens/catchup/catchup_shift_keys.h"
#include "services/catchup/catchup_repository.h"
#include "services/catchup/catchup_url.h"
#include "support/demo_server.h"
#include "support/loopback_server.h"
#include "support/test_helpers.h"
#include "utils/app_restart.h"

using namespace ombrix;

namespace {

// Stands in for the engine router: records what was opened and "plays" for a set time on the
// fake clock before the player closes.
class RecordingEngine final : public CatchupEnginePort {
public:
  explicit RecordingEngine(platform::FakeClock& clock) : _clock(clock) {}
  platform::Task<bool> open(Channel item) override {
    opened.append(item);
    _clock.advance(playMs);
    co_return false;
  }
  QList<Channel> opened;
  qint64 playMs = 45'000;

private:
  platform::FakeClock& _clock;
};

constexpr qint64 kSlot = 2700;  // the zoned demo panel's programme length

// Playback against the demo provider's zoned panels, on a fake clock that starts at the real
// time (the demo panel answers from the real clock).
class CatchupPlaybackFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<ombrix::testing::CountingPrefs>(dir.filePath(QStringLiteral("prefs.db")));
    CatchupRepository::instance().clearCache();
    CatchupRepository::instance().setPreferences(prefs.get());
    for (const auto& item : demo.catalog().live) {
      if (item.archiveDays > 0) {
        channelId = QString::number(item.id);
        archiveDays = item.archiveDays;
        break;
      }
    }
    ASSERT_FALSE(channelId.isEmpty());
  }
  void TearDown() override {
    playback.reset();
    CatchupRepository::instance().clearCache();
    CatchupRepository::instance().setPreferences(nullptr);
  }

  // A playback object for one demo panel ("/zoned" or "/zoned-q"), its offset measured there.
  void openPanel(const char* prefix, bool liveUrl = false) {
    engine = std::make_shared<RecordingEngine>(clock);
    playback = std::make_unique<CatchupPlayback>(engine);
    const QString server = QString::fromStdString(demo.baseUrl()) + QString::fromLatin1(prefix);
    ChannelFields f;
    f.id = channelId;
    f.name = QStringLiteral("Demo News");
    f.groupTitle = QStringLiteral("News");
    f.logoUrl = QStringLiteral("http://logo/x.png");
    f.catchupDays = archiveDays;
    f.streamUrl = liveUrl ? server + QStringLiteral("/live/demo/demo/") + channelId + QStringLiteral(".ts") : QString();
    channel = Channel(f);
    playback->fingerprint = QStringLiteral("acct");
    playback->archiveDays = archiveDays;
    playback->prefs = CatchupRepository::instance().loadPrefs(QStringLiteral("acct"));
    playback->credsFor = [server](const Channel& c) {
      return catchup_url::forChannel(c, server, QStringLiteral("demo"), QStringLiteral("demo"));
    };
    playback->onMessage = [this](CatchupMessage m) { messages.append(m); };
    playback->onRedraw = [this] { ++redraws; };
    const CatchupCreds creds = *playback->credsFor(channel);
    playback->panelOffset =
        QCoro::waitFor(CatchupRepository::instance().panelOffset(creds, CatchupPrefs{}, QStringLiteral("acct")));
    playback->panelZone = CatchupRepository::instance().measuredZone(QStringLiteral("acct"));
    ASSERT_TRUE(playback->panelOffset);
  }

  // The programme that started `slotsAgo` slots before now.
  CatchupProgramme pastProgramme(int slotsAgo) const {
    const qint64 now = clock.nowMs() / 1000;
    CatchupProgramme p;
    p.startSec = (now / kSlot - slotsAgo) * kSlot;
    p.stopSec = p.startSec + kSlot;
    p.title = QStringLiteral("  Evening news ");
    return p;
  }

  void play(const CatchupProgramme& p) { QCoro::waitFor(playback->requestPlay(channel, p)); }

  test::DemoServer demo;
  platform::FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
  QTemporaryDir dir;
  std::unique_ptr<ombrix::testing::CountingPrefs> prefs;
  std::shared_ptr<RecordingEngine> engine;
  std::unique_ptr<CatchupPlayback> playback;
  Channel channel;
  QString channelId;
  int archiveDays = 0;
  QList<CatchupMessage> messages;
  int redraws = 0;
};

}  // namespace

TEST_F(CatchupPlaybackFixture, PlaysAPastProgrammeThroughTheEngine) {
  openPanel("/zoned");
  const CatchupProgramme p = pastProgramme(3);
  play(p);
  ASSERT_EQ(engine->opened.size(), 1);
  const Channel item = engine->opened.front();
  EXPECT_EQ(item.id(), QStringLiteral("catchup_%1_%2").arg(channelId).arg(p.startSec));
  EXPECT_EQ(item.name(), QStringLiteral("Evening news · Demo News"));
  EXPECT_EQ(item.type(), QStringLiteral("catchup"));
  EXPECT_EQ(item.logoUrl(), QStringLiteral("http://logo/x.png"));
  EXPECT_EQ(item.groupTitle(), QStringLiteral("News"));
  EXPECT_TRUE(item.streamUrl().contains(QStringLiteral("/zoned/timeshift/demo/demo/47/")));
  EXPECT_TRUE(messages.isEmpty());
  // A play of 45 s confirms the form.
  EXPECT_EQ(prefs->text("catchup_form_acct"), QStringLiteral("path"));
  EXPECT_TRUE(playback->prefs.hadSuccess);
  EXPECT_FALSE(playback->playBusy());

  // A running programme plays up to the current minute. The demo panel refuses a start after
  // its own (real) clock, and the play above moved ours 45 s ahead: in the first 45 s of a
  // programme it would not have begun there yet.
  clock.setWallMs(QDateTime::currentMSecsSinceEpoch());
  const CatchupProgramme running = pastProgramme(0);
  play(running);
  ASSERT_EQ(engine->opened.size(), 2);
  const qint64 now = clock.nowMs() / 1000 - 45;
  const qint64 minutes = (now - running.startSec + 59) / 60;
  EXPECT_TRUE(engine->opened[1].streamUrl().contains(QStringLiteral("/%1/").arg(qMax<qint64>(1, minutes))))
      << engine->opened[1].streamUrl().toStdString();
}

TEST_F(CatchupPlaybackFixture, RefusalsWithoutRequests) {
  openPanel("/zoned");
  CatchupProgramme future = pastProgramme(0);
  future.startSec = clock.nowMs() / 1000 + 1;
  future.stopSec = future.startSec + 60;
  play(future);
  CatchupProgramme old;
  old.startSec = clock.nowMs() / 1000 - qint64(archiveDays) * 86400 - 1;
  old.stopSec = old.startSec + 600;
  play(old);
  EXPECT_EQ(messages, (QList<CatchupMessage>{CatchupMessage::notAired, CatchupMessage::outsideArchive}));

  // No credentials at all.
  playback->credsFor = [](const Channel&) { return std::optional<CatchupCreds>(); };
  play(pastProgramme(2));
  EXPECT_EQ(messages.last(), CatchupMessage::playFailed);
  EXPECT_TRUE(engine->opened.isEmpty());

  // A second request while one is being prepared is ignored.
  openPanel("/zoned");
  auto first = playback->requestPlay(channel, pastProgramme(2));
  EXPECT_TRUE(playback->playBusy());
  QCoro::waitFor(playback->requestPlay(channel, pastProgramme(3)));
  QCoro::waitFor(std::move(first));
  EXPECT_EQ(engine->opened.size(), 1);
}

TEST_F(CatchupPlaybackFixture, OtherFormIsLearnedAtOnce) {
  openPanel("/zoned-q");  // its path form answers an HTML page
  engine->playMs = 3'000;  // too short to confirm anything after the play
  play(pastProgramme(4));
  ASSERT_EQ(engine->opened.size(), 1);
  EXPECT_TRUE(engine->opened.front().streamUrl().contains(QStringLiteral("/zoned-q/streaming/timeshift.php?")));
  EXPECT_EQ(playback->prefs.form, CatchupForm::query);
  EXPECT_EQ(prefs->text("catchup_form_acct"), QStringLiteral("query"));
  EXPECT_EQ(CatchupRepository::instance().loadPrefs(QStringLiteral("acct")).hadSuccess, true);
}

TEST_F(CatchupPlaybackFixture, SweepFindsTheHourAndLearnsByPlayLength) {
  struct Case {
    qint64 playMs;
    int chipShift;
    std::optional<qint64> stored;
  };
  // 45 s stores the learned shift; 5 s puts it back; 20 s keeps it on the chip only.
  for (const Case& k : {Case{45'000, -1, -1}, Case{5'000, 0, std::nullopt}, Case{20'000, -1, std::nullopt}}) {
    prefs->remove(QStringLiteral("catchup_shift_acct"));
    openPanel("/zoned");
    engine->playMs = k.playMs;
    *playback->panelOffset += 3600;  // the panel's clock is read an hour ahead
    int shiftSignals = 0;
    QObject::connect(playback.get(), &CatchupPlayback::shiftChanged, [&shiftSignals](int) { ++shiftSignals; });
    play(pastProgramme(5));
    ASSERT_EQ(engine->opened.size(), 1) << k.playMs;
    EXPECT_EQ(playback->shiftHours(), k.chipShift) << k.playMs;
    const auto stored = prefs->getInt(QStringLiteral("catchup_shift_acct"));
    EXPECT_EQ(stored, k.stored) << k.playMs;
    EXPECT_GE(shiftSignals, 1);
  }
}

TEST_F(CatchupPlaybackFixture, DurationVariantTurnsExactOn) {
  // A panel that serves only the exact duration (a loopback server), its clock on UTC.
  test::LoopbackServer panel;
  openPanel("/zoned");
  playback->panelOffset = 0;
  playback->panelZone.reset();
  playback->prefs.shiftHours = 13;  // the +2 hour variant leaves the range
  engine->playMs = 40'000;
  const QString server = QString::fromStdString(panel.baseUrl());
  playback->credsFor = [server](const Channel& c) {
    return catchup_url::fromParts(server, QStringLiteral("u"), QStringLiteral("p"), c.id());
  };
  const CatchupProgramme p = pastProgramme(2);
  const CatchupCreds creds = *playback->credsFor(channel);
  const qint64 now = clock.nowMs() / 1000;
  const qint64 offset = 13 * 3600;
  auto pathOf = [&](bool exact, qint64 off) {
    const QString url = *catchup_url::buildTimeshiftUrl(creds, exact, CatchupForm::path, now, off, p.startSec, p.stopSec);
    return url.mid(server.size()).toStdString();
  };
  test::CannedReply ts;
  ts.body = std::string(188 * 8, '\x11');
  for (int i = 0; i < 8; ++i) ts.body[i * 188] = 0x47;
  panel.on(pathOf(true, offset), ts);
  panel.on(pathOf(false, offset), test::CannedReply::text(""));
  panel.on("/streaming/timeshift.php", test::CannedReply::text(""));
  play(p);
  ASSERT_EQ(engine->opened.size(), 1);
  EXPECT_EQ(engine->opened.front().streamUrl(), server + QString::fromStdString(pathOf(true, offset)));
  EXPECT_TRUE(playback->prefs.exactDuration);
  EXPECT_EQ(playback->shiftHours(), 13);
  EXPECT_EQ(prefs->getBool(QStringLiteral("catchup_exact_acct")), true);
  // Tried in order: the first form, the other form, the hour variants in range, then "dur".
  std::vector<std::string> paths;
  for (const auto& r : panel.requests()) paths.push_back(r.path);
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], pathOf(false, offset));
  EXPECT_EQ(paths[1], "/streaming/timeshift.php");
  EXPECT_EQ(paths[2], pathOf(false, offset - 7200));
  EXPECT_EQ(paths[3], pathOf(false, offset - 3600));
  EXPECT_EQ(paths[4], pathOf(false, offset + 3600));
  EXPECT_EQ(paths[5], pathOf(true, offset));
}

TEST_F(CatchupPlaybackFixture, RepeatedEmptyAnswersBlockTheChannel) {
  openPanel("/zoned");
  // 20 minutes off: no hour or duration variant names a programme's first minute.
  *playback->panelOffset += 1200;
  for (int slot : {6, 7, 8}) play(pastProgramme(slot));
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(playback->negBlocked(channel, pastProgramme(20)));
  const int before = int(messages.size());
  play(pastProgramme(20));  // refused without a request
  EXPECT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.last(), CatchupMessage::playFailed);

  // Stored for the account and read back.
  const CatchupNegativeCache back = CatchupNegativeCache::decode(
      CatchupRepository::instance().loadNegative(QStringLiteral("acct")), clock.nowMs() / 1000);
  EXPECT_TRUE(back.channelMissing(channelId, clock.nowMs() / 1000));
  EXPECT_TRUE(engine->opened.isEmpty());
}

TEST_F(CatchupPlaybackFixture, HttpFailuresNeitherSweepNorRemember) {
  openPanel("/zoned");
  const QString server = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/zoned");
  playback->credsFor = [server](const Channel& c) {
    return catchup_url::forChannel(c, server, QStringLiteral("demo"), QStringLiteral("wrong"));  // 403
  };
  play(pastProgramme(2));
  EXPECT_EQ(messages.last(), CatchupMessage::playFailed);
  EXPECT_FALSE(prefs->text("catchup_neg_acct").has_value());
  EXPECT_TRUE(engine->opened.isEmpty());
}

TEST_F(CatchupPlaybackFixture, ShiftChipDebouncesItsSave) {
  openPanel("/zoned");
  playback->bumpShift(1);
  clock.advance(100);
  playback->bumpShift(1);
  clock.advance(100);
  playback->bumpShift(1);
  EXPECT_EQ(prefs->writesOf("catchup_shift_acct"), 0);
  clock.advance(300);
  EXPECT_EQ(prefs->writesOf("catchup_shift_acct"), 1);
  EXPECT_EQ(prefs->getInt(QStringLiteral("catchup_shift_acct")), 3);

  // Limits: nothing changes, nothing is stored.
  playback->prefs.shiftHours = 14;
  playback->bumpShift(1);
  clock.advance(300);
  EXPECT_EQ(prefs->writesOf("catchup_shift_acct"), 1);

  // Closing the window within 300 ms of a change still stores it, and so does closing the screen.
  playback->bumpShift(-1);
  runCloseFlushes();
  EXPECT_EQ(prefs->getInt(QStringLiteral("catchup_shift_acct")), 13);
  playback->bumpShift(-1);
  playback->close();
  EXPECT_EQ(prefs->getInt(QStringLiteral("catchup_shift_acct")), 12);
  EXPECT_EQ(prefs->writesOf("catchup_shift_acct"), 3);
}

TEST_F(CatchupPlaybackFixture, ShiftEditorKeys) {
  openPanel("/zoned");
  int closes = 0;
  playback->closeShiftEditor = [&closes] { ++closes; };
  using ui::KeyKind;
  using ui::KeyResult;
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Down, ui::keys::ArrowRight), 1), KeyResult::Handled);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Repeat, ui::keys::ArrowRight), 1), KeyResult::Handled);
  EXPECT_EQ(playback->shiftHours(), 2);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Down, ui::keys::ArrowLeft), -1), KeyResult::Handled);
  EXPECT_EQ(playback->shiftHours(), 1);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Repeat, ui::keys::ArrowUp), 0), KeyResult::Handled);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Down, ui::keys::Enter), 0), KeyResult::Handled);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Down, ui::keys::ArrowDown), 0), KeyResult::Handled);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(catchupShiftEditKey(*playback, ui::makeKeyEvent(KeyKind::Down, ui::keys::Escape), 0), KeyResult::Ignored);
}
