/*
 * Tests the remembered subtitle language and style against the fixture's prefs object, which can
 * refuse writes, fail chosen reads and count them. SubtitlePrefs is reached through static calls,
 * so its state is shared within a test. Loading is asynchronous: a test starts it, moves the fake
 * clock if a delay is involved, and pumps events before it looks at the result. Setters change the
 * value in memory at once and also write it to storage.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "playback_fixture.h"
#include "services/storage/storage_service.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

// Starts a task and records when it completes.
platform::Task<void> markWhenDone(platform::Task<void> task, std::shared_ptr<bool> done) {
  // The task and the flag are parameters taken by value, so they live in the coroutine frame and
  // stay valid while it is suspended.
  co_await std::move(task);
  *done = true;
}

class SubtitlePrefsTest : public PlaybackTest {};

TEST_F(SubtitlePrefsTest, LoadsStoredValuesWithDefaultsForBadOnes) {
  prefs->setString(QStringLiteral("sub_lang"), QStringLiteral("de"));
  prefs->setInt(QStringLiteral("sub_size"), 2);
  prefs->setInt(QStringLiteral("sub_color"), 7);            // out of range: white
  prefs->setString(QStringLiteral("sub_box"), QStringLiteral("no"));  // wrong type: missing
  auto done = std::make_shared<bool>(false);
  markWhenDone(SubtitlePrefs::ensureLoaded(), done);
  pumpEvents();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(SubtitlePrefs::loaded());
  EXPECT_EQ(SubtitlePrefs::language(), QStringLiteral("de"));
  // Each value falls back on its own: the stored size 2 still gives large, although colour and box
  // take their defaults.
  EXPECT_EQ(SubtitlePrefs::style(), (SubtitleStyle{SubtitleSize::large, SubtitleColor::white, true}));
}

TEST_F(SubtitlePrefsTest, StoredLanguageMustBeACanonicalCode) {
  // None of these is already in canonical form. "GER" and "en-US" could be converted, but a stored
  // value is dropped rather than repaired.
  for (const char* stored : {"GER", "english", "d", "en-US"}) {
    // Without the reset, ensureLoaded would count as done after the first round and the new value
    // would not be read.
    SubtitlePrefs::resetForTests();
    prefs->setString(QStringLiteral("sub_lang"), QString::fromLatin1(stored));
    markWhenDone(SubtitlePrefs::ensureLoaded(), std::make_shared<bool>());
    pumpEvents();
    EXPECT_EQ(SubtitlePrefs::language(), QString()) << stored;
  }
}

TEST_F(SubtitlePrefsTest, RememberAndForgetPersist) {
  Media3VodTextTrack track;
  track.language = QStringLiteral("fre");
  SubtitlePrefs::rememberPick(track);
  EXPECT_EQ(SubtitlePrefs::language(), QStringLiteral("fr"));
  EXPECT_EQ(prefs->text("sub_lang"), QStringLiteral("fr"));
  SubtitlePrefs::rememberLanguage(QStringLiteral("und"));  // no language: unchanged
  EXPECT_EQ(SubtitlePrefs::language(), QStringLiteral("fr"));
  // An empty pick means subtitles off. It removes the key instead of storing an empty string.
  SubtitlePrefs::rememberPick(std::nullopt);
  EXPECT_EQ(SubtitlePrefs::language(), QString());
  EXPECT_FALSE(prefs->contains(QStringLiteral("sub_lang")));
}

TEST_F(SubtitlePrefsTest, StyleSettersPublishAndPersist) {
  QSignalSpy spy(&SubtitlePrefs::instance(), &SubtitlePrefs::styleChanged);
  SubtitlePrefs::setSize(SubtitleSize::small);
  SubtitlePrefs::setColor(SubtitleColor::yellow);
  SubtitlePrefs::setBox(false);
  SubtitlePrefs::setBox(false);  // same style: no notification
  // Four setter calls give three signals, because the repeated setBox changes nothing.
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(SubtitlePrefs::style(), (SubtitleStyle{SubtitleSize::small, SubtitleColor::yellow, false}));
  EXPECT_EQ(prefs->getInt(QStringLiteral("sub_size")), 0);
  EXPECT_EQ(prefs->getInt(QStringLiteral("sub_color")), 1);
  EXPECT_EQ(prefs->getBool(QStringLiteral("sub_box")), false);
}

TEST_F(SubtitlePrefsTest, FailingWritesKeepTheChoice) {
  prefs->refuseWrites = true;
  SubtitlePrefs::rememberLanguage(QStringLiteral("es"));
  SubtitlePrefs::setSize(SubtitleSize::large);
  EXPECT_EQ(SubtitlePrefs::language(), QStringLiteral("es"));
  EXPECT_EQ(SubtitlePrefs::style().size, SubtitleSize::large);
}

TEST_F(SubtitlePrefsTest, FailingReadKeepsWhatWasRead) {
  prefs->setString(QStringLiteral("sub_lang"), QStringLiteral("it"));
  prefs->setInt(QStringLiteral("sub_size"), 0);
  prefs->setInt(QStringLiteral("sub_color"), 1);
  // The language is read before the size, so it survives. The failure ends the load, and the valid
  // stored colour is not used either.
  prefs->failingReads.insert(QStringLiteral("sub_size"));
  markWhenDone(SubtitlePrefs::ensureLoaded(), std::make_shared<bool>());
  pumpEvents();
  EXPECT_TRUE(SubtitlePrefs::loaded());
  EXPECT_EQ(SubtitlePrefs::language(), QStringLiteral("it"));
  EXPECT_EQ(SubtitlePrefs::style(), SubtitleStyle());  // the rest counts as missing
}

TEST_F(SubtitlePrefsTest, SlowLoadIsSharedSettledWaitsAtMost300msAndChoicesSurvive) {
  prefs->setString(QStringLiteral("sub_lang"), QStringLiteral("de"));
  prefs->setInt(QStringLiteral("sub_size"), 2);
  SubtitlePrefs::setReadDelayForTests(1000);  // four reads: 4 s in all

  auto first = std::make_shared<bool>(false);
  auto second = std::make_shared<bool>(false);
  auto settled = std::make_shared<bool>(false);
  markWhenDone(SubtitlePrefs::ensureLoaded(), first);
  markWhenDone(SubtitlePrefs::ensureLoaded(), second);
  markWhenDone(SubtitlePrefs::settled(), settled);

  // settled gives up waiting at exactly 300 ms while the load itself goes on, so a slow store
  // cannot hold up its caller for longer.
  clock.advance(299);
  pumpEvents();
  EXPECT_FALSE(*settled);
  clock.advance(1);
  pumpEvents();
  EXPECT_TRUE(*settled);
  EXPECT_FALSE(*first);

  // A choice made while the stored values are still being read wins over them.
  SubtitlePrefs::setSize(SubtitleSize::small);
  // Forgetting is a choice too: the stored "de" must not return when the load completes.
  SubtitlePrefs::forgetLanguage();
  clock.advance(4000);
  pumpEvents();
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  EXPECT_EQ(SubtitlePrefs::style().size, SubtitleSize::small);
  EXPECT_EQ(SubtitlePrefs::language(), QString());
  EXPECT_EQ(prefs->reads, 4);  // one load for both callers

  auto late = std::make_shared<bool>(false);
  // Once the load is done, settled completes without the clock moving.
  markWhenDone(SubtitlePrefs::settled(), late);
  pumpEvents();
  EXPECT_TRUE(*late);
}

}  // namespace
