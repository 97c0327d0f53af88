// The runtime: language choice, shared tables, lookups with fallback and placeholder filling.
#include "l10n/app_localizations.h"
#include "l10n/translation_tables.h"
#include "platform/preferences.h"
#include "qstring_print.h"

#include <QRegularExpression>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using ombrix::AppLocalizations;
namespace tt = ombrix::translation_tables;

namespace {

// The order matters: tests pair these codes by index with the supported locales and the native
// names, and skip English by dropping the first.
const QStringList kCodes{"en", "de", "ar", "fr", "it", "es", "sv", "da", "nb", "fi"};

// Both codes end up as "nb" before the table is looked up, so the cache holds one entry under "nb"
// and none under "no". Comparing table pointers shows that the table is shared, not just equal.
TEST(LanguageCodes, NorwegianNoAndNbShareOneCachedTable) {
  const AppLocalizations no = AppLocalizations::forLanguageCode("no");
  const AppLocalizations nb = AppLocalizations::forLanguageCode("nb");
  EXPECT_EQ(no.languageCode(), "nb");
  EXPECT_EQ(no.table(), nb.table());
  EXPECT_EQ(no.tvGuide(), nb.tvGuide());
  EXPECT_EQ(AppLocalizations(QLocale("nb_NO")).table(), nb.table());
  EXPECT_TRUE(tt::isCached("nb"));
  EXPECT_FALSE(tt::isCached("no"));
  EXPECT_EQ(AppLocalizations::nativeLanguageLabel("no"), "Norsk");
  EXPECT_EQ(AppLocalizations::nativeLanguageLabel("nb"), "Norsk");
}

// Covers unsupported codes, an empty one and upper-case "EN". They get the address of the English
// table itself rather than a merged copy, so the cache must not grow.
TEST(LanguageCodes, EnglishAndUnsupportedCodesUseTheBaseTableAndAddNoCacheEntry) {
  // Other tests may have filled the cache already, so the count is compared with this value
  // instead of a fixed number.
  const int before = tt::cachedCount();
  for (const char* code : {"en", "pt", "iw", "xx", "", "EN", "zz"}) {
    const AppLocalizations l = AppLocalizations::forLanguageCode(code);
    EXPECT_EQ(l.table(), &tt::english()) << code;
    EXPECT_EQ(l.tvGuide(), "TV Guide") << code;
    EXPECT_FALSE(l.isRtl()) << code;
  }
  EXPECT_EQ(tt::cachedCount(), before);
  EXPECT_FALSE(tt::isCached("pt"));
  EXPECT_FALSE(tt::isCached("en"));
}

TEST(LanguageCodes, MergedTableIsBuiltOncePerLanguage) {
  // Skips "en", which uses the base table directly and has no merged one.
  for (const QString& code : kCodes.mid(1)) {
    const AppLocalizations first = AppLocalizations::forLanguageCode(code);
    const AppLocalizations again = AppLocalizations::forLanguageCode(code);
    // XX stands for no real territory, so the language part alone has to lead to the same table.
    const AppLocalizations fromLocale{QLocale(code + "_XX")};
    EXPECT_EQ(first.table(), again.table()) << code.toStdString();
    EXPECT_EQ(first.table(), fromLocale.table()) << code.toStdString();
    EXPECT_NE(first.table(), &tt::english()) << code.toStdString();
    // A merged table keeps the key list of the English one, whatever the translation itself
    // contains.
    EXPECT_EQ(first.table()->keys, tt::english().keys) << code.toStdString();
  }
  // Ten codes without English make nine. The loop has asked for each of them, so the number holds
  // whether or not other tests ran first.
  EXPECT_EQ(tt::cachedCount(), 9);
}

// Eight threads ask for the same table and must get the same pointer; two tables built side by
// side would show up as different addresses.
TEST(LanguageCodes, ConcurrentFirstUseYieldsOneTable) {
  // "fi" may already be cached by another test; the point is that all threads agree.
  std::vector<std::future<const tt::TextTable*>> results;
  for (int i = 0; i < 8; ++i) {
    // The async policy forces real threads; the default one could run the calls one after another
    // on get().
    results.push_back(std::async(std::launch::async, [] { return tt::tableForLang("fi"); }));
  }
  // A future hands out its result once, so the first is taken here and the loop starts at index 1.
  const tt::TextTable* first = results.front().get();
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].get(), first);
}

TEST(LanguageCodes, SupportAndOrder) {
  const QList<QLocale> locales = AppLocalizations::supportedLocales();
  // Fatal on purpose, as the loop below indexes ten entries.
  ASSERT_EQ(locales.size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(AppLocalizations::languageCodeOf(locales[i]), kCodes[i]);
    EXPECT_TRUE(AppLocalizations::isSupported(locales[i]));
  }
  // "no" is not in the list itself but counts as supported through its mapping to "nb".
  EXPECT_TRUE(AppLocalizations::isSupported(QLocale("no")));
  EXPECT_FALSE(AppLocalizations::isSupported(QLocale("pt")));
  EXPECT_FALSE(AppLocalizations::isSupported(QLocale("he")));
}

TEST(LanguageCodes, NativeNamesAndDirection) {
  const QStringList names{"English", "Deutsch", "العربية", "Français", "Italiano",
                          "Español", "Svenska", "Dansk",   "Norsk",    "Suomi"};
  // Codes and names run in parallel, so index 2 pairs "ar" with its Arabic name. It is also the
  // one language expected to run right to left.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(AppLocalizations::nativeLanguageLabel(kCodes[i]), names[i]);
    const bool rtl = kCodes[i] == "ar";
    EXPECT_EQ(AppLocalizations::forLanguageCode(kCodes[i]).isRtl(), rtl);
    EXPECT_EQ(AppLocalizations::forLanguageCode(kCodes[i]).layoutDirection(),
              rtl ? Qt::RightToLeft : Qt::LeftToRight);
  }
  // An unsupported code gets the English label, in line with the English table it would use.
  EXPECT_EQ(AppLocalizations::nativeLanguageLabel("pt"), "English");
}

// One row of the choice table: an empty stored value means that no preference was saved, which
// differs from a saved empty string.
struct ChoiceCase {
  std::optional<QString> stored;
  const char* system;
  const char* expected;
};

// Stored "pt" is unsupported, so the system's fr_FR decides and gives "fr". "nb-NO" loses its
// region, and "  FI " is trimmed and lower-cased to "fi". With "garbage" stored and he_IL as the
// system neither is supported, which leaves "en".
TEST(LocaleChoice, StoredThenSystemThenEnglish) {
  const ChoiceCase cases[] = {
      {QString("de"), "fr_FR", "de"},  {QString("pt"), "fr_FR", "fr"},
      {std::nullopt, "pt_BR", "en"},   {std::nullopt, "ar_EG", "ar"},
      {QString("no"), "en_US", "nb"},  {QString("nb-NO"), "en_US", "nb"},
      {QString(""), "de_DE", "de"},    {QString("  FI "), "de_DE", "fi"},
      {std::nullopt, "nb_NO", "nb"},   {QString("garbage"), "he_IL", "en"},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(AppLocalizations::chooseLanguageCode(c.stored, QLocale(c.system)), c.expected)
        << c.stored.value_or("<none>").toStdString() << " / " << c.system;
  }
}

TEST(LocaleChoice, ReadsAndStoresThePreference) {
  ombrix::platform::MemoryPreferences prefs;
  // What gets stored is the mapped code, so "no" is written as "nb" and later reads need no second
  // mapping.
  EXPECT_TRUE(AppLocalizations::storeLanguageChoice(prefs, "no"));
  EXPECT_EQ(prefs.getString("app_locale"), QString("nb"));
  EXPECT_EQ(AppLocalizations::chooseLanguageCode(prefs), "nb");
  // A refused code returns false and leaves the earlier choice in place.
  EXPECT_FALSE(AppLocalizations::storeLanguageChoice(prefs, "pt"));
  EXPECT_EQ(prefs.getString("app_locale"), QString("nb"));
  // A value of another type is not a choice.
  prefs.setInt("app_locale", 7);
  // The machine's own language decides here, so the expected value is worked out from it: the
  // system language if supported, English otherwise.
  const QString system = AppLocalizations::languageCodeOf(QLocale::system());
  EXPECT_EQ(AppLocalizations::chooseLanguageCode(prefs),
            kCodes.contains(system) ? system : QString("en"));
}

// A key that no table knows comes back as its own name, so a missing text shows up on screen as
// the key rather than as a blank.
TEST(Lookup, LanguageThenEnglishThenKey) {
  const AppLocalizations de = AppLocalizations::forLanguageCode("de");
  EXPECT_EQ(de._s("tvGuide"), de.table()->texts.value("tvGuide"));
  EXPECT_EQ(de._s("noSuchKey_123"), "noSuchKey_123");
  EXPECT_EQ(AppLocalizations::forLanguageCode("en")._s("noSuchKey"), "noSuchKey");
  EXPECT_EQ(AppLocalizations::forLanguageCode("en").tvGuide(), "TV Guide");
  EXPECT_EQ(AppLocalizations::forLanguageCode("en").libraryHintOptions(),
            "OK: play   Hold OK: options");
}

// Every generated accessor reads its own key.
TEST(Lookup, AccessorsReturnTheirKeysText) {
  // Pairs a key with a pointer to the member function that should read it, so the loop below can
  // call the generated accessors one by one.
  struct Accessor {
    const char* key;
    QString (AppLocalizations::*get)() const;
  };
  // The included list holds two kinds of entry, and defining one macro before the include picks
  // that kind. Here each plain text turns into its key as a string and the accessor of the same
  // name.
  static const Accessor accessors[] = {
#define OMBRIX_L10N_TEXT(k) {#k, &AppLocalizations::k},
#include "l10n/app_localizations_keys.inc"
#undef OMBRIX_L10N_TEXT
  };
  static const char* const fillKeys[] = {
#define OMBRIX_L10N_FILL(k, names) #k,
#include "l10n/app_localizations_keys.inc"
#undef OMBRIX_L10N_FILL
  };
  // The generated list covers the English table exactly (regenerate after editing en.json).
  EXPECT_EQ(std::size(accessors) + std::size(fillKeys),
            static_cast<std::size_t>(tt::english().keys.size()));
  // Runs through the supported languages, as an accessor could be right in English and still miss
  // in a merged table.
  for (const QString& code : kCodes) {
    const AppLocalizations l = AppLocalizations::forLanguageCode(code);
    for (const Accessor& a : accessors) {
      // The parentheses are needed because a call binds tighter than the member pointer operator.
      const QString text = (l.*a.get)();
      EXPECT_EQ(text, l.table()->texts.value(a.key)) << code.toStdString() << " " << a.key;
      // The comparison above would also accept an empty text, since both sides would then be
      // empty.
      EXPECT_FALSE(text.isEmpty()) << code.toStdString() << " " << a.key;
    }
  }
}

// Replacement goes through the values in the order given, one name at a time over the whole text.
// That order decides what happens when a value itself contains a placeholder.
TEST(Fill, ReplacesByNameInOrder) {
  const AppLocalizations en = AppLocalizations::forLanguageCode("en");
  // Order of the values does not matter for independent names.
  EXPECT_EQ(en._fill("libraryShowing", {{"m", "9"}, {"n", "3"}}), "Showing 3 of 9 favorites");
  // A placeholder without a value stays.
  EXPECT_EQ(en._fill("libraryShowing", {{"n", "3"}}), "Showing 3 of {m} favorites");
  // With no values the template comes back unchanged, placeholders included.
  EXPECT_EQ(en._fill("libraryShowing", {}), "Showing {n} of {m} favorites");
  // A value holding a later placeholder is replaced again; an earlier one is not.
  EXPECT_EQ(en._fill("loadBusyOther", {{"running", "{name}"}, {"name", "Movies"}}),
            "Movies is still preparing.\nMovies stays paused until it finishes — come back "
            "after, or wait here.");
  // First {m} becomes {n}, giving "Showing {n} of {n} favorites"; then both become 3.
  EXPECT_EQ(en._fill("libraryShowing", {{"m", "{n}"}, {"n", "3"}}), "Showing 3 of 3 favorites");
  // The first value turns {n} into {m}, so the second value for n finds nothing to replace, and 7
  // then fills both places. With a repeated name the first value wins.
  EXPECT_EQ(en._fill("libraryShowing", {{"n", "{m}"}, {"n", "x"}, {"m", "7"}}),
            "Showing 7 of 7 favorites");
  // Every occurrence is replaced; values go in unescaped.
  EXPECT_EQ(en._fill("noSuchKey {a} {a}", {{"a", "$1\\&"}}), "noSuchKey $1\\& $1\\&");
}

// German formatting would group 1234567 with dots, so plain digits here show that the numbers do
// not pass through the default locale.
TEST(Fill, NumbersArePlainDigitsWhateverTheDefaultLocale) {
  // A default-constructed QLocale copies the current default, so it has to be made before the
  // change to be able to restore it.
  const QLocale saved;
  QLocale::setDefault(QLocale("de_DE"));
  const AppLocalizations en = AppLocalizations::forLanguageCode("en");
  EXPECT_EQ(en.libraryShowing(-3, 1234567), "Showing -3 of 1234567 favorites");
  EXPECT_EQ(en.connMs(-12), "-12 ms");
  EXPECT_EQ(en.guideSearchCapped(1500, 98765), "Showing the first 1500 of 98765 channels. Type more to narrow down.");
  // The default locale is process-wide, and leaving it German would reach into later tests.
  QLocale::setDefault(saved);
}

// Minutes after hours are padded to two digits, with the sign kept in front: 5 gives 05 and -5
// gives -05. Values are not carried over, so 125 minutes stay 125m instead of adding hours.
TEST(Fill, PaddingSignAndIsolates) {
  const AppLocalizations en = AppLocalizations::forLanguageCode("en");
  EXPECT_EQ(en.homeHrMinLeft(1, 5), "1h 05m left");
  EXPECT_EQ(en.homeHrMinLeft(12, 30), "12h 30m left");
  EXPECT_EQ(en.homeHrMinLeft(0, 0), "0h 00m left");
  EXPECT_EQ(en.homeHrMinLeft(-1, -5), "-1h -05m left");
  EXPECT_EQ(en.homeHrMinLeft(2, 125), "2h 125m left");
  EXPECT_EQ(en.subTimeLeftHours(2, 7), "2h 07m left");
  // Shifts above zero get an explicit plus sign, zero has no sign and negative values keep their
  // own.
  EXPECT_EQ(en.catchupShiftValue(2), "+2 h");
  EXPECT_EQ(en.catchupShiftValue(1), "+1 h");
  EXPECT_EQ(en.catchupShiftValue(0), "0 h");
  EXPECT_EQ(en.catchupShiftValue(-3), "-3 h");
  // The smallest qint64 has no positive counterpart, so padding that simply negated the value
  // would overflow. This pins the full digits.
  EXPECT_EQ(AppLocalizations::twoDigits(std::numeric_limits<qint64>::min()),
            "-9223372036854775808");
  // The episode can also be passed as text and then goes in as it is, leading zero included.
  EXPECT_EQ(en.homeSeasonEpisode(2, QString("03")), "S2 E03");
  EXPECT_EQ(en.seasonEpisodeFormatter()(1, 12), "S1 E12");
  // The device limit may be text as well, which lets an unknown one show as a question mark.
  EXPECT_EQ(en.subDevices(1, QString("?")), "1 / ? devices");
  EXPECT_EQ(en.subDevices(2, 5), "2 / 5 devices");
  // U+2068 and U+2069 isolate the inserted title, so a right-to-left name can't reorder the
  // English words and quotes around it.
  EXPECT_EQ(en.favSimilarConfirmBody(QString("خبر")),
            QString("This saved title looks like \"\u2068خبر\u2069\" in this playlist. Use it instead?"));
  EXPECT_EQ(en.subtitleTrackName(3), "Subtitles 3");
  EXPECT_EQ(en.audioTrackName(2), "Audio 2");
  // Track names are the subtitles header, a space and the number, so they follow each language's
  // header. The isolates go around the title in every language too, even for plain Latin text.
  for (const QString& code : kCodes) {
    const AppLocalizations l = AppLocalizations::forLanguageCode(code);
    EXPECT_EQ(l.subtitleTrackName(3), l.vodSubtitlesHeader() + " 3") << code.toStdString();
    EXPECT_EQ(l.favSimilarConfirmBody(QString("T")),
              l._s("favSimilarConfirmBody").replace("{name}", QString("\u2068T\u2069")));
  }
}

// Each placeholder method reads the right key and fills the right names, in every language.
struct Method {
  // Key of the text the method should read, which may differ from the method's name: resumedFromAt
  // reads resumedFrom, and vodSeekForward reads vodSeekForwardSeconds.
  const char* key;
  // Calls the method with fixed arguments on the localization it is given, so one row serves every
  // language.
  std::function<QString(const AppLocalizations&)> call;
  // The values as they should appear in the text, after any formatting by the method:
  // homeHrMinLeft(3, 4) expects "04" for the minutes and catchupShiftValue(2) expects "+2".
  AppLocalizations::FillValues values;
};

// Built on the first call and shared by the two tests below, one of which checks that the table is
// complete and the other that its rows are right. A new placeholder key needs a row here.
const std::vector<Method>& methods() {
  using L = const AppLocalizations&;
  static const std::vector<Method> all = {
      {"episodeShort", [](L l) { return l.episodeShort(-4); }, {{"n", "-4"}}},
      {"homeMinLeft", [](L l) { return l.homeMinLeft(7); }, {{"m", "7"}}},
      {"homeHrMinLeft", [](L l) { return l.homeHrMinLeft(3, 4); }, {{"h", "3"}, {"m", "04"}}},
      {"homeSeasonEpisode", [](L l) { return l.homeSeasonEpisode(2, "x"); }, {{"s", "2"}, {"e", "x"}}},
      {"libraryShowing", [](L l) { return l.libraryShowing(1, 2); }, {{"n", "1"}, {"m", "2"}}},
      {"librarySortLabel", [](L l) { return l.librarySortLabel("A-Z"); }, {{"name", "A-Z"}}},
      {"favSimilarConfirmBody", [](L l) { return l.favSimilarConfirmBody("Q"); }, {{"name", "\u2068Q\u2069"}}},
      {"resumedFrom", [](L l) { return l.resumedFromAt("1:02:03"); }, {{"t", "1:02:03"}}},
      {"vodSeekForwardSeconds", [](L l) { return l.vodSeekForward(10); }, {{"s", "10"}}},
      {"vodSeekBackSeconds", [](L l) { return l.vodSeekBack(-10); }, {{"s", "-10"}}},
      {"vodSeekJumpTo", [](L l) { return l.vodSeekJumpTo("5:00"); }, {{"t", "5:00"}}},
      {"subsPillOn", [](L l) { return l.subsPillOn("fr"); }, {{"lang", "fr"}}},
      {"pinTryAgainIn", [](L l) { return l.pinTryAgainInSeconds(30); }, {{"s", "30"}}},
      {"loadChecking", [](L l) { return l.loadChecking("N"); }, {{"name", "N"}}},
      {"loadCategories", [](L l) { return l.loadCategories("N"); }, {{"name", "N"}}},
      {"loadDownloading", [](L l) { return l.loadDownloading("N"); }, {{"name", "N"}}},
      {"loadDownloadingMb", [](L l) { return l.loadDownloadingMb("N", "1.5"); }, {{"name", "N"}, {"mb", "1.5"}}},
      {"loadDownloadingPct", [](L l) { return l.loadDownloadingPct("N", 42, "3", "9"); },
       {{"name", "N"}, {"pct", "42"}, {"mb", "3"}, {"total", "9"}}},
      {"loadPreparing", [](L l) { return l.loadPreparing("N"); }, {{"name", "N"}}},
      {"loadPreparingPct", [](L l) { return l.loadPreparingPct("N", 5); }, {{"name", "N"}, {"pct", "5"}}},
      {"loadSaving", [](L l) { return l.loadSaving("N"); }, {{"name", "N"}}},
      {"loadGeneric", [](L l) { return l.loadGeneric("N"); }, {{"name", "N"}}},
      {"loadBusyOther", [](L l) { return l.loadBusyOther("R", "N"); }, {{"running", "R"}, {"name", "N"}}},
      {"guideDownloadingMb", [](L l) { return l.guideDownloadingMb("2"); }, {{"mb", "2"}}},
      {"guideDownloadingPct", [](L l) { return l.guideDownloadingPct(9, "1", "8"); },
       {{"pct", "9"}, {"mb", "1"}, {"total", "8"}}},
      {"guideMatchingPct", [](L l) { return l.guideMatchingPct(77); }, {{"pct", "77"}}},
      {"guideUpdatingPct", [](L l) { return l.guideUpdatingPct(78); }, {{"pct", "78"}}},
      {"guideUpdatedToday", [](L l) { return l.guideUpdatedToday("10:00"); }, {{"time", "10:00"}}},
      {"guideUpdatedYesterday", [](L l) { return l.guideUpdatedYesterday("9:00"); }, {{"time", "9:00"}}},
      {"guideUpdatedOn", [](L l) { return l.guideUpdatedOn("1.2."); }, {{"date", "1.2."}}},
      {"guideUpdateSizeHint", [](L l) { return l.guideUpdateSizeHint("40"); }, {{"mb", "40"}}},
      {"guideSearchCapped", [](L l) { return l.guideSearchCapped(50, 900); }, {{"shown", "50"}, {"total", "900"}}},
      {"guideSearchNoEpgSoon", [](L l) { return l.guideSearchNoEpgSoon("C"); }, {{"name", "C"}}},
      {"catchupSearchResults", [](L l) { return l.catchupSearchResults(3); }, {{"n", "3"}}},
      {"catchupArchiveDays", [](L l) { return l.catchupArchiveDays(7); }, {{"n", "7"}}},
      {"catchupDaysBadge", [](L l) { return l.catchupDaysBadge(2); }, {{"n", "2"}}},
      {"catchupShiftValue", [](L l) { return l.catchupShiftValue(2); }, {{"h", "+2"}}},
      {"playlistLimitReached", [](L l) { return l.playlistLimitReached(10); }, {{"max", "10"}}},
      {"playlistEmptyBody", [](L l) { return l.playlistEmptyBody(10); }, {{"max", "10"}}},
      {"playlistInUseName", [](L l) { return l.playlistInUseName("P"); }, {{"name", "P"}}},
      {"settingsPlaylistsCount", [](L l) { return l.settingsPlaylistsCount(2, 10); }, {{"n", "2"}, {"max", "10"}}},
      {"playlistSwitched", [](L l) { return l.playlistSwitched("P"); }, {{"name", "P"}}},
      {"playlistChangedNotice", [](L l) { return l.playlistChangedNotice("P"); }, {{"name", "P"}}},
      {"playlistSwitchBody", [](L l) { return l.playlistSwitchBody("P"); }, {{"name", "P"}}},
      {"playlistSwitchingTitle", [](L l) { return l.playlistSwitchingTitle("P"); }, {{"name", "P"}}},
      {"playlistBackTo", [](L l) { return l.playlistBackTo("P"); }, {{"name", "P"}}},
      {"playlistStillOn", [](L l) { return l.playlistStillOn("P"); }, {{"name", "P"}}},
      {"playlistProbeUnreachable", [](L l) { return l.playlistProbeUnreachable("P"); }, {{"name", "P"}}},
      {"playlistProbeRejected", [](L l) { return l.playlistProbeRejected("P"); }, {{"name", "P"}}},
      {"playlistDeleteBody", [](L l) { return l.playlistDeleteBody("P"); }, {{"name", "P"}}},
      {"playlistDeleteActiveBody", [](L l) { return l.playlistDeleteActiveBody("Q"); }, {{"next", "Q"}}},
      {"playlistDefaultSet", [](L l) { return l.playlistDefaultSet("P"); }, {{"name", "P"}}},
      {"playlistErrDuplicate", [](L l) { return l.playlistErrDuplicate("P"); }, {{"name", "P"}}},
      {"subExpires", [](L l) { return l.subExpires("D"); }, {{"date", "D"}}},
      {"subTimeLeftDays", [](L l) { return l.subTimeLeftDays(12); }, {{"n", "12"}}},
      {"subTimeLeftHours", [](L l) { return l.subTimeLeftHours(5, 9); }, {{"h", "5"}, {"m", "09"}}},
      {"subTimeLeftMinutes", [](L l) { return l.subTimeLeftMinutes(9); }, {{"m", "9"}}},
      {"subDevices", [](L l) { return l.subDevices(1, "?"); }, {{"a", "1"}, {"m", "?"}}},
      {"cloudSyncStatusSynced", [](L l) { return l.cloudSyncStatusSynced("T"); }, {{"time", "T"}}},
      {"cloudSyncLastSeen", [](L l) { return l.cloudSyncLastSeen("T"); }, {{"time", "T"}}},
      {"cloudSyncDevicesCount", [](L l) { return l.cloudSyncDevicesCount(3); }, {{"n", "3"}}},
      {"cloudSyncUnlinkTitle", [](L l) { return l.cloudSyncUnlinkTitle("TV"); }, {{"name", "TV"}}},
      {"cloudSyncDeviceDefaultTv", [](L l) { return l.cloudSyncDeviceDefaultTv("AB12"); }, {{"id", "AB12"}}},
      {"cloudSyncDeviceDefaultPhone", [](L l) { return l.cloudSyncDeviceDefaultPhone("AB12"); }, {{"id", "AB12"}}},
      {"cloudSyncDeviceDefaultPc", [](L l) { return l.cloudSyncDeviceDefaultPc("Windows", "AB12"); },
       {{"os", "Windows"}, {"id", "AB12"}}},
      {"csMinutesAgo", [](L l) { return l.csMinutesAgo(5); }, {{"n", "5"}}},
      {"csHoursAgo", [](L l) { return l.csHoursAgo(6); }, {{"n", "6"}}},
      {"csDaysAgo", [](L l) { return l.csDaysAgo(7); }, {{"n", "7"}}},
      {"quickPairExpiresIn", [](L l) { return l.quickPairExpiresIn("4:59"); }, {{"time", "4:59"}}},
      {"connClockOff", [](L l) { return l.connClockOff(-15); }, {{"m", "-15"}}},
      {"connMs", [](L l) { return l.connMs(120); }, {{"ms", "120"}}},
      {"startRefusedFolder", [](L l) { return l.startRefusedFolder("F"); }, {{"folder", "F"}}},
      {"startRefusedComputer", [](L l) { return l.startRefusedComputer("C"); }, {{"name", "C"}}},
      {"startRefusedProgram", [](L l) { return l.startRefusedProgram("P"); }, {{"name", "P"}}},
      {"storageFolderIsFile", [](L l) { return l.storageFolderIsFile("F"); }, {{"folder", "F"}}},
      {"storageFolderNoAccess", [](L l) { return l.storageFolderNoAccess("F"); }, {{"folder", "F"}}},
      {"storageFolderReadOnly", [](L l) { return l.storageFolderReadOnly("F"); }, {{"folder", "F"}}},
  };
  return all;
}

// Finding each key among the rows catches a missing row. The equal count then catches a surplus
// one, such as a key listed twice or a row left behind after its key was removed.
TEST(Fill, EveryPlaceholderKeyHasAMethod) {
  static const char* const fillKeys[] = {
#define OMBRIX_L10N_FILL(k, names) #k,
#include "l10n/app_localizations_keys.inc"
#undef OMBRIX_L10N_FILL
  };
  QStringList withMethod;
  for (const Method& m : methods()) withMethod << m.key;
  for (const char* key : fillKeys) EXPECT_TRUE(withMethod.contains(key)) << key;
  EXPECT_EQ(static_cast<std::size_t>(withMethod.size()), std::size(fillKeys));
}

// The expected text comes from _fill with the same table, so a mistake in a translation would
// appear on both sides of the comparison. The two checks after it exist to catch those.
TEST(Fill, EveryMethodFillsItsKeyInEveryLanguage) {
  // Matches a placeholder in braces, such as {name}, that is still in the finished text.
  static const QRegularExpression leftover(QStringLiteral("\\{\\w+\\}"));
  for (const QString& code : kCodes) {
    const AppLocalizations l = AppLocalizations::forLanguageCode(code);
    for (const Method& m : methods()) {
      const QString got = m.call(l);
      EXPECT_EQ(got, l._fill(m.key, m.values)) << code.toStdString() << " " << m.key;
      // A translation with a misspelt placeholder would pass the comparison, because neither side
      // fills it; the leftover braces give it away.
      EXPECT_FALSE(got.contains(leftover)) << code.toStdString() << " " << m.key << ": "
                                           << got.toStdString();
      for (const auto& [name, value] : m.values) {
        // The opposite case: a translation that dropped a placeholder leaves no braces behind, but
        // the value is then absent from the text.
        EXPECT_TRUE(got.contains(value)) << code.toStdString() << " " << m.key;
      }
    }
  }
}

}  // namespace
