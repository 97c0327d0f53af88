/*
 * Exercises the stored memory of audio choices against a fake preference store and a hand-driven
 * clock. Choices go into an in-memory list ordered from oldest to most recent use, and a delayed
 * write saves the list as compact JSON under one key. Loading is asynchronous: tests start it,
 * advance the clock where a delay is set, and pump events so that the waiting coroutines can
 * finish. A choice may arrive before the load, but nothing may be written until the stored list
 * has been read, or older choices would be lost.
 */
#include <gtest/gtest.h>

#include "platform/json.h"
#include "playback_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

// Sets the flag once the task has finished. Both parameters are taken by value so that they live
// in the coroutine frame; a flag held by reference could be gone if the task ends after the caller
// has returned.
platform::Task<void> audioMarkDone(platform::Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

// Works only when the read needs no clock time, as the clock is not advanced here. A failed ASSERT
// leaves just this helper, and the calling test goes on.
void loadAudioNow() {
  auto done = std::make_shared<bool>(false);
  audioMarkDone(AudioPrefs::ensureLoaded(), done);
  pumpEvents();
  ASSERT_TRUE(*done);
}

QString titleKey(int n) { return QStringLiteral("m|title %1").arg(n); }

class AudioPrefsTest : public PlaybackTest {
protected:
  // Reads the saved text itself and not the in-memory list, so tests can tell what has really been
  // written.
  std::optional<platform::OJson> stored() const {
    const auto text = prefs->text("audio_mem_v1");
    if (!text) return std::nullopt;
    return platform::parseJson(*text);
  }
};

TEST_F(AudioPrefsTest, HashIsTwelveHexDigitsOfUtf8Sha1) {
  // The SHA-1 of abc begins a9993e364706, a published test value, so a change of algorithm or
  // length shows at once.
  EXPECT_EQ(AudioPrefs::hashOf(QStringLiteral("abc")), QStringLiteral("a9993e364706"));
  EXPECT_EQ(AudioPrefs::hashOf(QString::fromUtf8("\u00e9")).size(), 12);
}

// Each accepted choice restarts a 600 ms timer. The choices come at 0, 300 and 600 ms, so the
// single write is due at 1200; a timer that ran from the first choice would already have written
// at 600.
TEST_F(AudioPrefsTest, RememberLookupAndDebouncedWrite) {
  loadAudioNow();
  AudioPrefs::remember(titleKey(1), QStringLiteral("de"), AudioLanguages::labelKey(QStringLiteral("German Stereo")));
  clock.advance(300);
  AudioPrefs::remember(titleKey(2), QStringLiteral("fr"), QStringLiteral("not-a-key"));
  clock.advance(300);
  AudioPrefs::remember(titleKey(3), QStringLiteral("en"), QString());
  AudioPrefs::remember(std::nullopt, QStringLiteral("en"), QString());  // no title: nothing
  AudioPrefs::remember(titleKey(4), QStringLiteral("EN"), QString());   // not a code: nothing
  EXPECT_EQ(prefs->writes, 0);
  clock.advance(599);
  EXPECT_EQ(prefs->writes, 0);
  clock.advance(1);
  EXPECT_EQ(prefs->writes, 1);  // one write for the burst

  const auto doc = stored();
  ASSERT_TRUE(doc);
  const std::string text = platform::dumpJson(*doc);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ((*doc)["v"], 1);
  // Entries are stored oldest first as hash, language and an optional label key; the two ignored
  // calls left no trace.
  ASSERT_EQ((*doc)["e"].size(), 3u);
  EXPECT_EQ((*doc)["e"][0].size(), 3u);  // with its label key
  EXPECT_EQ((*doc)["e"][1].size(), 2u);  // an invalid label key is stored as none
  EXPECT_EQ((*doc)["e"][2][1], "en");

  EXPECT_EQ(AudioPrefs::lookup(titleKey(2)), (AudioMemo{QStringLiteral("fr"), {}}));
  EXPECT_EQ(AudioPrefs::lookup(titleKey(4)), std::nullopt);
  EXPECT_EQ(AudioPrefs::lookup(std::nullopt), std::nullopt);
  // The hit became the most recent.
  EXPECT_EQ(AudioPrefs::entriesForTests().last().first, AudioPrefs::hashOf(titleKey(2)));
}

TEST_F(AudioPrefsTest, LeastRecentlyUsedIsForgottenPast200) {
  loadAudioNow();
  for (int i = 0; i < 200; ++i) AudioPrefs::remember(titleKey(i), QStringLiteral("en"), QString());
  // A lookup counts as use. It moves title 0 to the end, which makes title 1 the oldest and the
  // one dropped when entry 201 arrives.
  ASSERT_TRUE(AudioPrefs::lookup(titleKey(0)));  // title 0 is now the most recent
  AudioPrefs::remember(titleKey(200), QStringLiteral("de"), QString());
  EXPECT_EQ(AudioPrefs::entriesForTests().size(), 200);
  EXPECT_TRUE(AudioPrefs::lookup(titleKey(0)));
  EXPECT_EQ(AudioPrefs::lookup(titleKey(1)), std::nullopt);
  // Writes at once, without the clock having to pass the debounce time.
  AudioPrefs::flushNow();
  EXPECT_EQ((*stored())["e"].size(), 200u);
}

TEST_F(AudioPrefsTest, NothingIsLookedUpBeforeTheLoad) {
  prefs->setString(QStringLiteral("audio_mem_v1"),
                   QStringLiteral("{\"v\":1,\"e\":[[\"%1\",\"de\"]]}").arg(AudioPrefs::hashOf(titleKey(1))));
  // The store already holds the entry, but a lookup before the load finds nothing instead of
  // blocking on the read.
  EXPECT_EQ(AudioPrefs::lookup(titleKey(1)), std::nullopt);
  loadAudioNow();
  EXPECT_EQ(AudioPrefs::lookup(titleKey(1)), (AudioMemo{QStringLiteral("de"), {}}));
}

TEST_F(AudioPrefsTest, ChoicesMadeBeforeTheLoadSurviveIt) {
  const QString h1 = AudioPrefs::hashOf(titleKey(1));
  const QString h2 = AudioPrefs::hashOf(titleKey(2));
  prefs->setString(QStringLiteral("audio_mem_v1"),
                   QStringLiteral("{\"v\":1,\"e\":[[\"%1\",\"de\"],[\"%2\",\"it\"]]}").arg(h1, h2));
  prefs->writes = 0;  // count only the store's own writes
  // The read now ends at 1000 ms, later than the debounced write at 600, which forces the write to
  // wait.
  AudioPrefs::setReadDelayForTests(1000);
  auto loaded = std::make_shared<bool>(false);
  audioMarkDone(AudioPrefs::ensureLoaded(), loaded);
  AudioPrefs::remember(titleKey(2), QStringLiteral("fr"), QString());
  AudioPrefs::remember(titleKey(3), QStringLiteral("es"), QString());

  // The debounced write fires first and waits for the load.
  auto settled = std::make_shared<bool>(false);
  audioMarkDone(AudioPrefs::settled(), settled);
  clock.advance(600);
  pumpEvents();
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(prefs->writes, 0);
  clock.advance(400);
  pumpEvents();
  EXPECT_TRUE(*loaded);
  EXPECT_TRUE(*settled);
  EXPECT_EQ(prefs->writes, 1);

  const auto entries = AudioPrefs::entriesForTests();
  // The stored entries h1 and h2 are merged with the fresh ones for titles 2 and 3. Title 2
  // appears in both and is kept once, hence three entries and not four.
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].first, h1);  // stored, not touched this run
  EXPECT_EQ(entries[1].second.language, QStringLiteral("fr"));  // the fresh choice wins
  EXPECT_EQ(entries[2].second.language, QStringLiteral("es"));
  EXPECT_EQ((*stored())["e"].size(), 3u);
}

// Giving up ends only the waiting. The default limit has passed by 300 ms and the explicit one by
// 2000, while the read goes on and completes at 5000.
TEST_F(AudioPrefsTest, SettledGivesUpAfterItsLimit) {
  AudioPrefs::setReadDelayForTests(5000);
  audioMarkDone(AudioPrefs::ensureLoaded(), std::make_shared<bool>());
  auto shortWait = std::make_shared<bool>(false);
  auto longWait = std::make_shared<bool>(false);
  audioMarkDone(AudioPrefs::settled(), shortWait);
  audioMarkDone(AudioPrefs::settled(2000), longWait);
  clock.advance(300);
  pumpEvents();
  EXPECT_TRUE(*shortWait);
  EXPECT_FALSE(*longWait);
  clock.advance(1700);
  pumpEvents();
  EXPECT_TRUE(*longWait);
  EXPECT_FALSE(AudioPrefs::loaded());
  clock.advance(3000);
  pumpEvents();
  EXPECT_TRUE(AudioPrefs::loaded());
}

TEST_F(AudioPrefsTest, FailedReadIsRetriedAndWritesNothing) {
  prefs->failingReads.insert(QStringLiteral("audio_mem_v1"));
  AudioPrefs::remember(titleKey(1), QStringLiteral("de"), QString());
  // Even a forced flush must not write here: the stored list could not be read, and saving the
  // single choice would replace it. The choice stays in memory until a later load succeeds.
  AudioPrefs::flushNow();
  pumpEvents();
  EXPECT_FALSE(AudioPrefs::loaded());
  EXPECT_EQ(prefs->writes, 0);
  prefs->failingReads.clear();
  loadAudioNow();
  EXPECT_TRUE(AudioPrefs::loaded());
  EXPECT_EQ(AudioPrefs::lookup(titleKey(1)), (AudioMemo{QStringLiteral("de"), {}}));
}

// A wrong version or shape empties the result, while a bad entry is skipped on its own. In the
// last row the hash with 13 digits does not count, and the entry for h that remains is the final
// one, whose unusable label key zz costs only the key.
TEST_F(AudioPrefsTest, DecodeKeepsOnlyValidEntries) {
  const QString h = QStringLiteral("0123456789ab");
  struct Case {
    QString text;
    int entries;
  } const cases[] = {
      {QStringLiteral("{\"v\":2,\"e\":[[\"%1\",\"de\"]]}").arg(h), 0},
      {QStringLiteral("not json"), 0},
      {QStringLiteral("[]"), 0},
      {QStringLiteral("{\"v\":1,\"e\":{}}"), 0},
      {QStringLiteral("{\"v\":1,\"e\":[[\"0123456789abc\",\"de\"],[\"%1\",\"DE\"],[\"%1\",\"de\",5],[\"%1\"],"
                      "[\"%1\",\"de\",\"x\",\"y\"],\"%1\",[\"%1\",\"it\",\"zz\"]]}")
           .arg(h),
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioPrefs::decode(c.text).size(), c.entries) << c.text.toStdString();

  const auto kept = AudioPrefs::decode(
      QStringLiteral("{\"v\":1,\"e\":[[\"%1\",\"de\",\"abcdef12\"],[\"%1\",\"it\",\"zz\"]]}").arg(h));
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].second, (AudioMemo{QStringLiteral("it"), {}}));  // the later one, label key dropped

  // The text is valid JSON with a good entry, so only its length can be the reason for the empty
  // result.
  QString longText = QStringLiteral("{\"v\":1,\"e\":[[\"%1\",\"de\"]],\"pad\":\"").arg(h);
  longText += QString(AudioPrefs::kMaxStoredChars, u'x') + QStringLiteral("\"}");
  EXPECT_TRUE(AudioPrefs::decode(longText).isEmpty());
  EXPECT_TRUE(AudioPrefs::decode(std::nullopt).isEmpty());
}

}  // namespace
