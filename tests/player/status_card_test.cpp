// The engine status card's remote rules, its two forms, and the pure mobile adjuncts the
// player keeps on this desktop.
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "player/engine_status_card.h"
#include "player/player_adjuncts.h"
#include "ui/engine/key_event.h"
#include "ui/kit/tv_remote_keys.h"

using namespace ombrix;
using namespace ombrix::player;

namespace {

// Builds a press only, so a test that needs the matching release has to make a KeyKind::Up event
// itself.
ui::KeyEvent cardKeyDown(ui::LogicalKey key) { return ui::makeKeyEvent(ui::KeyKind::Down, key); }

}  // namespace

TEST(EngineStatusCardTest, RemoteRulesOfTheStuckCard) {
  platform::FakeClock clock;
  // Activation memory outlives a single card, so each card test clears it first; otherwise an OK
  // from an earlier test could affect how this one's OK is taken.
  kit::tvResetActivationMemoryForTests();
  QStringList ran;
  // The callbacks go in as back first, then close. Both append to ran by reference, so the list
  // records which action ran, how often and in what order.
  auto card = EngineStatusCard::wedged(
      AppLocalizations::forLanguageCode(QStringLiteral("en")), QStringLiteral("open=1200 n=2"),
      [&] { ran << QStringLiteral("back"); }, [&] { ran << QStringLiteral("close"); });
  EXPECT_EQ(card->title(), QStringLiteral("The video engine is stuck on this TV"));
  EXPECT_EQ(card->primaryLabel(), QStringLiteral("Close Ombrix Player"));
  EXPECT_EQ(card->detail(), QStringLiteral("open=1200 n=2"));
  // Focus 0 is the primary button. The OK near the end depends on this, since it expects close
  // after focus returns to 0.
  EXPECT_EQ(card->focus(), 0);

  // OK within 400 ms of the card appearing passes on and runs nothing.
  clock.advance(399);
  EXPECT_EQ(card->handleKey(cardKeyDown(ui::keys::Enter)), ui::KeyResult::Ignored);
  EXPECT_TRUE(ran.isEmpty());
  // Arrows toggle the focus each time, whichever direction.
  for (ui::LogicalKey key : {ui::keys::ArrowRight, ui::keys::ArrowLeft, ui::keys::ArrowDown}) {
    const int before = card->focus();
    EXPECT_EQ(card->handleKey(cardKeyDown(key)), ui::KeyResult::Handled);
    EXPECT_NE(card->focus(), before);
  }
  EXPECT_EQ(card->focus(), 1);
  // Back runs the back action, never the close action; its release is taken too.
  EXPECT_EQ(card->handleKey(cardKeyDown(ui::keys::Escape)), ui::KeyResult::Handled);
  EXPECT_EQ(card->handleKey(ui::makeKeyEvent(ui::KeyKind::Up, ui::keys::GoBack)), ui::KeyResult::Handled);
  // Comparing the whole list proves that the refused OK left nothing behind and that press plus
  // release ran back once, not twice.
  EXPECT_EQ(ran, QStringList{QStringLiteral("back")});
  // Once armed, OK runs the focused button; other keys are not the card's.
  clock.advance(200);  // armed, and apart from the refused OK
  // The card is now 599 ms old (399 + 200), past the 400 ms limit. This arrow moves focus from 1
  // to 0, so the next OK runs close.
  card->handleKey(cardKeyDown(ui::keys::ArrowUp));
  EXPECT_EQ(card->handleKey(cardKeyDown(ui::keys::Enter)), ui::KeyResult::Handled);
  EXPECT_EQ(ran.last(), QStringLiteral("close"));
  EXPECT_EQ(card->handleKey(cardKeyDown(Qt::Key_M)), ui::KeyResult::Ignored);
}

TEST(EngineStatusCardTest, TheStalledFormRetriesAndHasNoDetail) {
  platform::FakeClock clock;
  kit::tvResetActivationMemoryForTests();
  int retries = 0;
  const AppLocalizations german = AppLocalizations::forLanguageCode(QStringLiteral("de"));
  auto card = EngineStatusCard::stalled(german, [] {}, [&] { ++retries; });
  EXPECT_EQ(card->form(), QStringLiteral("stalled"));
  EXPECT_EQ(card->title(), german.streamStalledTitle());
  EXPECT_EQ(card->primaryLabel(), german.retry());
  EXPECT_TRUE(card->detail().isEmpty());
  // 500 ms clears the 400 ms arming delay, so the first OK already counts.
  clock.advance(500);
  card->handleKey(cardKeyDown(ui::keys::Enter));
  EXPECT_EQ(retries, 1);
  // The clock has not moved since the OK, yet the tap still retries: a tap straight after a key
  // activation is not swallowed as a repeat.
  card->tapPrimary();
  EXPECT_EQ(retries, 2);
}

TEST(PlayerAdjunctsTest, PureRulesOfTheMobileAdjuncts) {
  EXPECT_EQ(playerTypeFor(QStringLiteral("radio")), QStringLiteral("live"));
  EXPECT_EQ(playerTypeFor(QStringLiteral("movie")), QStringLiteral("movie"));
  EXPECT_FALSE(IosPip::available());

  struct UrlCase {
    const char* open;
    bool live;
    const char* given;
    const char* expected;
  };
  // Rows one and three expect the open URL back, keeping its .m3u8 form or its ?x=1 query. Row two
  // is live with an open .ts, and there the given .m3u8 wins.
  const UrlCase urls[] = {
      {"http://h/live/u/p/1.m3u8", true, " http://h/live/u/p/1.ts?tvr=ts ", "http://h/live/u/p/1.m3u8"},
      {"http://h/live/u/p/1.ts", true, "http://h/live/u/p/1.m3u8", "http://h/live/u/p/1.m3u8"},
      {"http://h/movie/u/p/7.mp4?x=1", false, "http://h/movie/u/p/7.mp4", "http://h/movie/u/p/7.mp4?x=1"},
  };
  for (const UrlCase& c : urls)
    EXPECT_EQ(IosPip::pipUrl(QString::fromLatin1(c.open), c.live, QString::fromLatin1(c.given)),
              QString::fromLatin1(c.expected))
        << c.given;

  EXPECT_EQ(msFromChannel(QVariant(qint64(1500))), 1500);
  // Fractions round to the nearest millisecond; truncation would give 1500.
  EXPECT_EQ(msFromChannel(QVariant(1500.6)), 1501);
  // Numeric text is refused, not parsed, and gives nullopt just as an empty variant does.
  EXPECT_EQ(msFromChannel(QVariant(QStringLiteral("1500"))), std::nullopt);
  EXPECT_EQ(msFromChannel(QVariant()), std::nullopt);

  // The limit is inclusive at 500, and a false flag rules out reopening even at 60000.
  EXPECT_FALSE(IosResume::needsReopen(499.999, true));
  EXPECT_TRUE(IosResume::needsReopen(500, true));
  EXPECT_FALSE(IosResume::needsReopen(60000, false));
}
