/*
 * Checks how a subtitle track is chosen and displayed. Language tags are first reduced to one
 * canonical code, so "fre" and "fra" both match a remembered "fr". Two separate policies then
 * weigh the user's pick, the remembered language and the track flags, and answer with keep, select
 * or turn off. The caption key and font size rules follow. Each case passes its whole input as
 * arguments, so the table rows do not depend on one another.
 */
#include <gtest/gtest.h>

#include "playback_fixture.h"
#include "utils/compat_subtitle_policy.h"
#include "utils/subtitle_policy.h"

using namespace ombrix;

namespace {

// Tags are trimmed, lowercased and cut at the first "-" or "_", and older codes such as "iw" map
// to the current one. An unknown three-letter code like "xyz" is kept as it is. Codes that name no
// single language, and tags with a wrong length, a digit or a non-ASCII letter, give an empty
// string.
TEST(SubtitleLanguages, CanonicalCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-GB", "en"}, {"  ENG  ", "en"}, {"eng", "en"}, {"pt_BR", "pt"}, {"iw", "he"}, {"nn", "nb"},
      {"no", "nb"},    {"nob", "nb"},     {"in", "id"},  {"ger", "de"},   {"fre", "fr"}, {"alb", "sq"},
      {"xyz", "xyz"},  {"tha", "tha"},    {"und", ""},   {"zxx", ""},     {"mis", ""},   {"mul", ""},
      {"english", ""}, {"e", ""},         {"", ""},      {"e1", ""},      {"-en", ""},   {"\u00e9n", ""},
  };
  for (const auto& [tag, code] : cases)
    EXPECT_EQ(SubtitleLanguages::canonical(QString::fromUtf8(tag)), QString::fromLatin1(code)) << tag;
}

TEST(SubtitleLanguages, AliasesAndEndonyms) {
  // The canonical code comes first and the three-letter forms follow.
  EXPECT_EQ(SubtitleLanguages::aliases(QStringLiteral("fr")), (QStringList{"fr", "fra", "fre"}));
  EXPECT_EQ(SubtitleLanguages::aliases(QStringLiteral("nb")), (QStringList{"nb", "nor", "nob"}));
  // The input is made canonical before the lookup, so "no" gives the same list as "nb".
  EXPECT_EQ(SubtitleLanguages::aliases(QStringLiteral("no")), (QStringList{"nb", "nor", "nob"}));
  EXPECT_EQ(SubtitleLanguages::aliases(QStringLiteral("he")), (QStringList{"he", "heb"}));
  EXPECT_EQ(SubtitleLanguages::aliases(QStringLiteral("xyz")), (QStringList{"xyz"}));
  EXPECT_TRUE(SubtitleLanguages::aliases(QStringLiteral("und")).isEmpty());

  EXPECT_EQ(SubtitleLanguages::endonym(QStringLiteral("ger")), QStringLiteral("Deutsch"));
  EXPECT_EQ(SubtitleLanguages::endonym(QStringLiteral("ar")), QString::fromUtf8("العربية"));
  EXPECT_EQ(SubtitleLanguages::endonym(QStringLiteral("iw")), QString::fromUtf8("עברית"));
  // "tha" is a valid canonical code but has no name in the table, so the result is nullopt and not
  // the raw code.
  EXPECT_EQ(SubtitleLanguages::endonym(QStringLiteral("tha")), std::nullopt);
  EXPECT_EQ(SubtitleLanguages::endonym(QString()), std::nullopt);
}

// The defaults describe an ordinary text track, so a case spells out only the property it is
// about.
CompatSubTrack sub(const char* id, const char* lang, bool isDefault = false, const char* title = "",
                   const char* codec = "subrip", bool image = false) {
  // The members are filled by position, and title comes before isDefault here although the
  // parameters are the other way round.
  return {QString::fromLatin1(id), QString::fromLatin1(lang), QString::fromLatin1(title), isDefault, image,
          QString::fromLatin1(codec)};
}

// The rows show the order of precedence: user off, then the session's track id, then the
// remembered language. An id that no longer exists falls through to the language. Off is the
// answer when every track is labelled but none is usable in that language; one unlabelled track
// changes it to keep, since it might be the wanted language. The PGS row also shows that codec
// names match despite spaces and capitals.
TEST(CompatSubtitlePolicy, Decisions) {
  const QString en = QStringLiteral("en");
  struct Case {
    const char* what;
    QList<CompatSubTrack> tracks;
    bool userOff;
    QString session;
    QString remembered;
    CompatSubDecision expected;
  } const cases[] = {
      {"no tracks", {}, true, {}, en, {CompatSubKind::keep, {}}},
      {"user off", {sub("1", "eng")}, true, QStringLiteral("1"), en, {CompatSubKind::off, {}}},
      {"session pick", {sub("1", "eng"), sub("2", "fre")}, false, QStringLiteral("2"), en,
       {CompatSubKind::select, QStringLiteral("2")}},
      {"stale session id", {sub("1", "fre"), sub("2", "eng")}, false, QStringLiteral("9"), en,
       {CompatSubKind::select, QStringLiteral("2")}},
      {"nothing remembered", {sub("1", "eng")}, false, {}, {}, {CompatSubKind::keep, {}}},
      {"remembered over a French default", {sub("1", "fre", true), sub("2", "eng")}, false, {}, en,
       {CompatSubKind::select, QStringLiteral("2")}},
      {"the default of the language", {sub("1", "en"), sub("2", "en-US", true)}, false, {}, en,
       {CompatSubKind::select, QStringLiteral("2")}},
      {"forced never", {sub("1", "eng", false, "English (Forced)"), sub("2", "fre")}, false, {}, en,
       {CompatSubKind::off, {}}},
      {"PGS never", {sub("1", "eng", false, "", " HDMV_PGS_SUBTITLE "), sub("2", "fre")}, false, {}, en,
       {CompatSubKind::off, {}}},
      {"image flag never", {sub("1", "eng", false, "", "", true)}, false, {}, en, {CompatSubKind::off, {}}},
      {"unlabelled keeps the engine's choice", {sub("1", "fre"), sub("2", "")}, false, {}, en,
       {CompatSubKind::keep, {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompatSubtitlePolicy::decide(c.tracks, c.userOff, c.session, c.remembered), c.expected) << c.what;
  EXPECT_EQ(CompatSubtitlePolicy::languageOf(std::nullopt), QString());
  EXPECT_EQ(CompatSubtitlePolicy::languageOf(QStringLiteral("dut")), QStringLiteral("nl"));
}

// By default the track is supported, unselected text without flags. Each flag set to true, or
// supported set to false, stands for one reason to prefer or reject it.
Media3VodTextTrack text(const char* id, const char* lang, bool selected = false, bool isDefault = false,
                        bool forced = false, bool bitmap = false, bool supported = true) {
  Media3VodTextTrack t;
  t.id = QString::fromLatin1(id);
  t.language = QString::fromLatin1(lang);
  t.selected = selected;
  t.isDefault = isDefault;
  t.forced = forced;
  t.bitmap = bitmap;
  t.supported = supported;
  return t;
}

Media3VodTracks texts(QList<Media3VodTextTrack> list) {
  Media3VodTracks t;
  t.text = std::move(list);
  return t;
}

// Flattens a decision into one string so that the table can hold plain text and a failure shows
// the track id. The track is read only for the last kind, which has to carry one.
QString selectedId(const SubtitleDecision& d) {
  if (d.kind == SubtitleDecisionKind::keep) return QStringLiteral("keep");
  if (d.kind == SubtitleDecisionKind::disable) return QStringLiteral("disable");
  return QStringLiteral("select ") + d.track->id;
}

TEST(SubtitleAutoPolicy, AfterTracks) {
  const QString en = QStringLiteral("en");
  const SubtitlePick off = SubtitlePick::offPick();
  const SubtitlePick pickById{false, QStringLiteral("t2"), QStringLiteral("fr")};
  // No track has the id "gone", so this pick can match only through its language.
  const SubtitlePick pickByLang{false, QStringLiteral("gone"), QStringLiteral("fr")};
  // A pick is tried by id and then by language, and takes a forced track only when nothing else
  // fits. Without a pick, a selected bitmap or unsupported track is replaced or disabled even if
  // autoApply is false. With autoApply false, a usable selection in another language is disabled
  // and not swapped for the remembered one. Keep also covers the case where the wanted state is
  // already in place.
  struct Case {
    const char* what;
    Media3VodTracks tracks;
    bool autoApply;
    std::optional<SubtitlePick> pick;
    QString remembered;
    const char* expected;
  } const cases[] = {
      {"no text tracks", texts({}), true, std::nullopt, en, "keep"},
      {"off with nothing selected", texts({text("t1", "en")}), true, off, en, "keep"},
      {"off with a selection", texts({text("t1", "en", true)}), true, off, en, "disable"},
      {"pick by id", texts({text("t1", "en", true), text("t2", "fr")}), true, pickById, en, "select t2"},
      {"pick already selected", texts({text("t2", "fr", true)}), true, pickById, en, "keep"},
      {"pick by language, non-forced first",
       texts({text("f1", "fra", false, false, true), text("f2", "fre"), text("t1", "en")}), true, pickByLang, en,
       "select f2"},
      {"pick by language, forced when alone", texts({text("f1", "fra", false, false, true)}), true, pickByLang, {},
       "select f1"},
      {"bitmap selection replaced", texts({text("b", "en", true, false, false, true), text("t1", "fr"),
                                           text("t2", "en", false, true)}),
       false, std::nullopt, en, "select t2"},
      {"unsupported selection with nothing usable", texts({text("u", "en", true, false, false, false, false)}), false,
       std::nullopt, en, "disable"},
      {"remembered applied", texts({text("t1", "fr"), text("t2", "en"), text("t3", "en", false, true)}), true,
       std::nullopt, en, "select t3"},
      {"remembered not allowed", texts({text("t1", "en")}), false, std::nullopt, en, "keep"},
      {"other language selected", texts({text("t1", "fr", true), text("t2", "en")}), false, std::nullopt, en,
       "disable"},
      {"remembered only forced: keep", texts({text("t1", "en", false, false, true)}), true, std::nullopt, en, "keep"},
      {"nothing remembered", texts({text("t1", "fr", true)}), true, std::nullopt, {}, "keep"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selectedId(SubtitleAutoPolicy::afterTracks(c.tracks, c.autoApply, c.pick, c.remembered)),
              QString::fromLatin1(c.expected))
        << c.what;
}

TEST(SubtitleAutoPolicy, BestTrackScores) {
  // Each track tests one weight: "a" is a default in another language, "b" the right language but
  // forced, "c" the right language without flags, and "d" a default that is only a bitmap.
  const QList<Media3VodTextTrack> list = {text("a", "fr", false, true), text("b", "en", false, false, true),
                                          text("c", "en"), text("d", "de", false, true, false, true)};
  // Language outweighs the default flag, so "c" beats "a", and the forced flag puts "b" behind
  // "c".
  EXPECT_EQ(SubtitleAutoPolicy::bestTextTrack(list, QStringLiteral("en"))->id, QStringLiteral("c"));
  // With no language to match, the default flag decides. "d" has it too but loses as a bitmap.
  EXPECT_EQ(SubtitleAutoPolicy::bestTextTrack(list, QString())->id, QStringLiteral("a"));
  // Unlike bestTextTrack, this lookup does not fall back to another track when the language is
  // empty.
  EXPECT_EQ(SubtitleAutoPolicy::bestForLanguage(list, QString()), std::nullopt);
  EXPECT_EQ(SubtitleAutoPolicy::bestForLanguage(list, QStringLiteral("de")), std::nullopt);  // bitmap only
}

TEST(SubtitleToggle, CaptionKey) {
  const QString en = QStringLiteral("en");
  EXPECT_EQ(SubtitleToggle::next(texts({}), en).kind, SubtitleToggleKind::none);
  // Whatever the remembered language, the key turns off a track that is showing.
  EXPECT_EQ(SubtitleToggle::next(texts({text("t1", "en", true)}), en).kind, SubtitleToggleKind::off);
  const auto on = SubtitleToggle::next(texts({text("t1", "fr"), text("t2", "en")}), en);
  EXPECT_EQ(on.kind, SubtitleToggleKind::on);
  // Turning captions on prefers the remembered language over list order, so the second track wins
  // over the first.
  EXPECT_EQ(on.track->id, QStringLiteral("t2"));
  // A bitmap track gets its own result, so the caller can tell "only image subtitles" from "no
  // subtitles". An unsupported track counts as none.
  EXPECT_EQ(SubtitleToggle::next(texts({text("b", "en", false, false, false, true)}), en).kind,
            SubtitleToggleKind::imageOnly);
  EXPECT_EQ(SubtitleToggle::next(texts({text("u", "en", false, false, false, false, false)}), en).kind,
            SubtitleToggleKind::none);
}

TEST(SubtitleLayoutPolicy, FontSizes) {
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::fontPx(SubtitleSize::medium, 400), 16);  // 15.2 clamped
  // Medium is 3.8 % of the height, as 38 px at 1000 shows, and would already give about 82 px at
  // 2160. The 60 px for large is therefore the upper limit, as 16 px is the lower one.
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::fontPx(SubtitleSize::large, 2160), 60);
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::fontPx(SubtitleSize::small, 1000), 30);
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::fontPx(SubtitleSize::medium, 1000), 38);
  // Sample sizes are fixed per setting and take no height.
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::sampleFontPx(SubtitleSize::small), 18);
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::sampleFontPx(SubtitleSize::medium), 22);
  EXPECT_DOUBLE_EQ(SubtitleLayoutPolicy::sampleFontPx(SubtitleSize::large), 30);
}

}  // namespace
