/*
 * Checks the rules that choose an audio track from language tags, labels and remembered choices,
 * by calling the policy functions directly. Languages and label keys come first; the keys then go
 * into an AudioMemo, which two decision policies weigh against a pick made by the user and against
 * the track that is the default or already selected. Small builders make track lists with just the
 * fields a case needs, and the table-driven tests print the failing row. No test leaves state
 * behind for another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "playback_fixture.h"
#include "utils/audio_memory_policy.h"
#include "utils/audio_policy.h"
#include "utils/compat_audio_policy.h"

using namespace ombrix;

namespace {

// The tag decides when it names a language, and the label is read when the tag is empty or und.
// Three-letter codes shrink to two letters, including older forms such as ger, may and ice, while
// qaa, from the ISO 639 range for local use, has no short form and passes unchanged. A label
// naming two languages yields nothing, but English AC3 English names one language twice and still
// yields en.
TEST(AudioLanguages, FromTagsAndLabels) {
  struct Case {
    const char* label;
    const char* tag;
    const char* expected;
  } const cases[] = {
      {"English / Fran\u00e7ais", "", ""},  // two languages
      {"Dual Audio", "", ""},
      {"Multi English", "", ""},
      {"EN", "", "en"},
      {"en", "", ""},  // lower-case codes are not read from labels
      {"Deutsch 5.1", "", "de"},
      {"English", "ger", "de"},  // the tag wins
      {"English", "und", "en"},
      {"English AC3 English", "", "en"},
      {"\u0627\u0644\u0639\u0631\u0628\u064a\u0629 2.0", "", "ar"},
      {"\u0939\u093f\u0928\u094d\u0926\u0940", "", "hi"},  // combining marks stay inside the word
      {"Stereo", "", ""},
      {"", "jap", "ja"},
      {"", "may", "ms"},
      {"", "ice", "is"},
      {"", "geo", "ka"},
      {"", "vie", "vi"},
      {"", "eng", "en"},
      {"", "qaa", "qaa"},
  };
  // Labels need fromUtf8 because some rows hold Arabic, Devanagari or accented text; fromLatin1
  // would split each of those characters into several.
  for (const Case& c : cases)
    EXPECT_EQ(AudioLanguages::of(QString::fromUtf8(c.label), QString::fromLatin1(c.tag)),
              QString::fromLatin1(c.expected))
        << c.label << " / " << c.tag;
}

// Commentary is recognised by whole words in several languages. AD counts alone or in brackets, so
// a plain substring search would not do: it would also hit the rows below.
TEST(AudioLanguages, Commentary) {
  for (const char* label : {"Director's Commentary", "Audio Description", "AD", "English (AD)", "Kommentar",
                            "Commento del regista", "Narration", "DVS", "Beschreibung"})
    EXPECT_TRUE(AudioLanguages::isCommentary(QString::fromLatin1(label))) << label;
  // Adventure and ADX begin with the letters AD but are other words, and an empty label counts as
  // an ordinary track.
  for (const char* label : {"Adventure", "English", "", "Stereo ADX"})
    EXPECT_FALSE(AudioLanguages::isCommentary(QString::fromLatin1(label))) << label;
}

TEST(AudioLanguages, LabelWordsAndKeys) {
  // Each run of blanks and punctuation becomes one blank and none stay at the ends, so (2.0) turns
  // into 2 0.
  EXPECT_EQ(AudioLanguages::labelWords(QStringLiteral("  German -- Stereo (2.0) ")),
            QStringLiteral("german stereo 2 0"));
  // The cut may fall inside a word: english dolby digital takes 21 characters, the next blank
  // makes 22, and pl fills the limit of 24.
  EXPECT_EQ(AudioLanguages::labelWords(QStringLiteral("English Dolby Digital Plus Atmos")),
            QStringLiteral("english dolby digital pl"));
  EXPECT_EQ(AudioLanguages::labelWords(QStringLiteral("English Dolby Digital 5.1 x")),
            QStringLiteral("english dolby digital 5"));  // cut at 24, trailing blank dropped
  // With no letters or digits left there are no words to hash, so the key is empty, the same value
  // a memo holds when no wording is remembered.
  EXPECT_EQ(AudioLanguages::labelKey(QStringLiteral("--")), QString());
  // The key is made from the normalised words, so case, doubled blanks and the exclamation mark
  // make no difference, while another wording gives another key.
  const QString key = AudioLanguages::labelKey(QStringLiteral("German Stereo"));
  EXPECT_TRUE(AudioLanguages::isLabelKey(key));
  EXPECT_EQ(key, AudioLanguages::labelKey(QStringLiteral("GERMAN  stereo!")));
  EXPECT_NE(key, AudioLanguages::labelKey(QStringLiteral("German 5.1")));
  EXPECT_FALSE(AudioLanguages::isLabelKey(QStringLiteral("ABCDEF12")));
  // In many regex dialects a closing $ also matches before a final newline, so the key check has
  // to be anchored at the very end to refuse this.
  EXPECT_FALSE(AudioLanguages::isLabelKey(QStringLiteral("abcdef12\n")));
  // Greek alpha (U+03B1) and Cyrillic U+04B1 share their low byte; over UTF-8 they stay apart.
  EXPECT_NE(AudioLanguages::labelKey(QString::fromUtf8("\u03b1")), AudioLanguages::labelKey(QString::fromUtf8("\u04b1")));
}

// Episodes of one series must share a key, so the season, the episode number and whatever follows
// them are left out. Films keep the year, since the same title can belong to different films.
TEST(AudioTitleKey, SeriesShareMoviesCarryTheYear) {
  const auto ep1 = AudioTitleKey::of(QString::fromUtf8("The Office S2 E3 \u00b7 The Dundies"), QStringLiteral("series"));
  const auto ep2 = AudioTitleKey::of(QStringLiteral("The Office S9 E12"), QStringLiteral("series"));
  ASSERT_TRUE(ep1);
  EXPECT_TRUE(ep1->startsWith(QStringLiteral("s|")));
  // Both sides are optionals; as ep1 was asserted above, equality also proves that ep2 has a
  // value.
  EXPECT_EQ(ep1, ep2);
  // Without a season and episode marker the series name cannot be told from the rest of the title,
  // so there is no key.
  EXPECT_EQ(AudioTitleKey::of(QStringLiteral("The Office Christmas Special"), QStringLiteral("series")), std::nullopt);

  const auto withYear = AudioTitleKey::of(QStringLiteral("Heat (1995)"), QStringLiteral("movie"));
  const auto without = AudioTitleKey::of(QStringLiteral("Heat"), QStringLiteral("movie"));
  ASSERT_TRUE(withYear && without);
  EXPECT_TRUE(withYear->startsWith(QStringLiteral("m|")));
  EXPECT_TRUE(withYear->endsWith(QStringLiteral("|1995")));
  EXPECT_NE(withYear, without);
  // Kinds other than series and movie get no key; live has no title to remember a choice for.
  EXPECT_EQ(AudioTitleKey::of(QStringLiteral("Heat"), QStringLiteral("live")), std::nullopt);
  // A title of 200 letters exceeds the limit once the prefix is added; the key is cut to exactly
  // kMaxLength instead of being refused.
  const auto longKey = AudioTitleKey::of(QString(200, u'a'), QStringLiteral("movie"));
  ASSERT_TRUE(longKey);
  EXPECT_EQ(longKey->size(), AudioTitleKey::kMaxLength);
}

CompatAudioTrack ca(const char* id, const char* lang, const char* label, bool isDefault = false, int channels = 2) {
  return {QString::fromLatin1(id), QString::fromLatin1(lang), QString::fromLatin1(label), isDefault, channels};
}

// The order of precedence is the session pick, then the memo, then the default track. A session id
// that is not in the list, such as 9, is ignored and the memo decides. Selecting is reserved for a
// real change: when the wanted track is already the default, the answer is keep with no id.
TEST(CompatAudioPolicy, Decisions) {
  const AudioMemo de{QStringLiteral("de"), {}};
  // This memo also remembers a wording. It can move playback from one German track to another,
  // which the plain memo above does not do while the default already speaks German.
  const AudioMemo deStereo{QStringLiteral("de"), AudioLanguages::labelKey(QStringLiteral("German Stereo"))};
  struct Case {
    const char* what;
    QList<CompatAudioTrack> tracks;
    std::optional<AudioMemo> memo;
    QString session;
    CompatAudioDecision expected;
  } const cases[] = {
      {"one track", {ca("1", "eng", "")}, de, {}, {CompatAudioKind::keep, {}}},
      {"remembered over the default", {ca("1", "eng", "", true), ca("2", "ger", "")}, de, {},
       {CompatAudioKind::select, QStringLiteral("2")}},
      {"default speaks it", {ca("1", "ger", "", true), ca("2", "eng", "")}, de, {}, {CompatAudioKind::keep, {}}},
      {"remembered wording", {ca("1", "ger", "German 5.1", true, 6), ca("2", "ger", "German Stereo")}, deStereo, {},
       {CompatAudioKind::select, QStringLiteral("2")}},
      {"no wording: the default stays", {ca("1", "ger", "German 5.1", true, 6), ca("2", "ger", "German Stereo")}, de,
       {}, {CompatAudioKind::keep, {}}},
      {"wording gone: the default stays",
       {ca("1", "ger", "German 5.1", true, 6), ca("2", "ger", "German 2.0")}, deStereo, {},
       {CompatAudioKind::keep, {}}},
      {"more channels win", {ca("1", "eng", "", true), ca("2", "ger", "", false, 2), ca("3", "ger", "", false, 6)}, de,
       {}, {CompatAudioKind::select, QStringLiteral("3")}},
      {"commentary never", {ca("1", "eng", "", true), ca("2", "ger", "Kommentar")}, de, {}, {CompatAudioKind::keep, {}}},
      {"session pick wins", {ca("1", "eng", "", true), ca("2", "ger", ""), ca("3", "fre", "")}, de,
       QStringLiteral("3"), {CompatAudioKind::select, QStringLiteral("3")}},
      {"session pick is the default", {ca("1", "eng", "", true), ca("2", "ger", "")}, de, QStringLiteral("1"),
       {CompatAudioKind::keep, {}}},
      {"stale session id", {ca("1", "eng", "", true), ca("2", "ger", "")}, de, QStringLiteral("9"),
       {CompatAudioKind::select, QStringLiteral("2")}},
      {"no memo", {ca("1", "eng", "", true), ca("2", "ger", "")}, std::nullopt, {}, {CompatAudioKind::keep, {}}},
      {"first track is the default without flags", {ca("1", "ger", ""), ca("2", "ger", "German Stereo")}, de, {},
       {CompatAudioKind::keep, {}}},
  };
  // Among tracks in the remembered language the one with more channels wins, so id 3 with 6 beats
  // id 2 with 2. A German commentary track is no candidate, which leaves the English default in
  // place.
  for (const Case& c : cases)
    EXPECT_EQ(CompatAudioPolicy::decide(c.tracks, c.memo, c.session), c.expected) << c.what;
}

// A pick is worth remembering only if it says something about language: commentary and a bare
// Stereo give no memo. The tag ger is stored as de, the form the decisions compare with.
TEST(CompatAudioPolicy, MemoOfAPick) {
  EXPECT_EQ(CompatAudioPolicy::memoOf(ca("1", "", "Director's Commentary")), std::nullopt);
  EXPECT_EQ(CompatAudioPolicy::memoOf(ca("1", "", "Stereo")), std::nullopt);
  const auto memo = CompatAudioPolicy::memoOf(ca("1", "ger", "German Stereo"));
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->language, QStringLiteral("de"));
  EXPECT_EQ(memo->labelKey, AudioLanguages::labelKey(QStringLiteral("German Stereo")));
}

// The defaults describe a playable track that is not selected, so a row spells out only what
// differs. Group and index keep the struct's own defaults.
Media3VodAudioTrack na(const char* id, const char* lang, const char* label, bool selected = false,
                       bool supported = true, bool isDefault = false, int channels = 2) {
  Media3VodAudioTrack t;
  t.id = QString::fromLatin1(id);
  t.language = QString::fromLatin1(lang);
  t.label = QString::fromLatin1(label);
  t.selected = selected;
  t.supported = supported;
  t.isDefault = isDefault;
  t.channels = channels;
  return t;
}

Media3VodTracks audios(QList<Media3VodAudioTrack> list) {
  Media3VodTracks t;
  t.audio = std::move(list);
  return t;
}

// Turns a decision into one string for the tables, for example select a2. The track is
// dereferenced for everything but keep, so a select decision must carry one.
QString audioOutcome(const AudioDecision& d) {
  return d.kind == AudioDecisionKind::keep ? QStringLiteral("keep") : QStringLiteral("select ") + d.track->id;
}

// A pick outranks the memo: with a German memo and a French pick, a3 is selected over a2. A pick
// is looked up by id first and then by language, so the missing id zz still leads to the German
// a2. Unsupported tracks are no candidates, and a selected track that is unsupported is replaced.
TEST(AudioAutoPolicy, AfterTracks) {
  const AudioMemo de{QStringLiteral("de"), {}};
  const AudioMemo deStereo{QStringLiteral("de"), AudioLanguages::labelKey(QStringLiteral("German Stereo"))};
  const AudioPick pickFr{QStringLiteral("a3"), QStringLiteral("fr"), {}};
  const AudioPick pickGone{QStringLiteral("zz"), QStringLiteral("de"), {}};
  struct Case {
    const char* what;
    Media3VodTracks tracks;
    std::optional<AudioMemo> memo;
    std::optional<AudioPick> pick;
    const char* expected;
  } const cases[] = {
      {"one track", audios({na("a1", "en", "", true)}), de, std::nullopt, "keep"},
      {"memo selects", audios({na("a1", "en", "", true), na("a2", "de", "")}), de, std::nullopt, "select a2"},
      {"memo already selected", audios({na("a1", "en", ""), na("a2", "de", "", true)}), de, std::nullopt, "keep"},
      {"unsupported never chosen", audios({na("a1", "en", "", true), na("a2", "de", "", false, false)}), de,
       std::nullopt, "keep"},
      {"current speaks it", audios({na("a1", "de", "German 5.1", true), na("a2", "de", "German 2.0")}), deStereo,
       std::nullopt, "keep"},
      {"current unsupported is replaced", audios({na("a1", "de", "", true, false), na("a2", "de", "")}), de,
       std::nullopt, "select a2"},
      {"wording", audios({na("a1", "de", "German 5.1", true), na("a2", "de", "German Stereo")}), deStereo,
       std::nullopt, "select a2"},
      {"pick by id", audios({na("a1", "en", "", true), na("a2", "de", ""), na("a3", "fr", "")}), de, pickFr,
       "select a3"},
      {"pick by language", audios({na("a1", "en", "", true), na("a2", "de", "")}), std::nullopt, pickGone,
       "select a2"},
      {"pick selected", audios({na("a1", "en", ""), na("a3", "fr", "", true)}), de, pickFr, "keep"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(audioOutcome(AudioAutoPolicy::afterTracks(c.tracks, c.memo, c.pick)), QString::fromLatin1(c.expected))
        << c.what;
}

TEST(AudioAutoPolicy, PickChangesSelection) {
  Media3VodTracks current = audios({na("a1", "en", "", true), na("a2", "de", "")});
  // The current track list decides, not the flag on the picked copy: a1 is passed as unselected
  // and a2 as selected, yet the answers follow the list.
  EXPECT_FALSE(AudioAutoPolicy::pickChangesSelection(current, na("a1", "en", "")));
  EXPECT_TRUE(AudioAutoPolicy::pickChangesSelection(current, na("a2", "de", "", true)));
  // Without an id the track is found by group and index.
  current.audio[0].id.clear();
  current.audio[0].group = 1;
  current.audio[0].index = 0;
  Media3VodAudioTrack picked = na("", "en", "");
  picked.group = 1;
  EXPECT_FALSE(AudioAutoPolicy::pickChangesSelection(current, picked));
  // With no current list there is nothing to compare against, so the picked track's own selected
  // flag is used.
  EXPECT_TRUE(AudioAutoPolicy::pickChangesSelection(std::nullopt, picked));
  EXPECT_FALSE(AudioAutoPolicy::pickChangesSelection(std::nullopt, na("x", "en", "", true)));
}

}  // namespace
