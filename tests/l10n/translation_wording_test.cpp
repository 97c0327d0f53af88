// Wording checks on the translations that the key and placeholder checks cannot see: labels
// that must fit a TV button, Arabic counted nouns, and rows whose word must name their action.
#include "l10n/app_localizations.h"
#include "l10n/translation_tables.h"
#include "qstring_print.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using ombrix::AppLocalizations;
namespace tt = ombrix::translation_tables;

namespace {

// Keys shown on buttons (dialog confirm labels included), chips, pills, badges, tabs and
// on-screen keyboard keys, where the text has the width of the control and no more.
const char* const kButtonLikeKeys[] = {
    // Actions and dialog buttons.
    "refresh", "resumeWord", "playWord", "playFromStart", "settingsBack", "cancel", "retry", "actionDone",
    "actionSave", "actionDelete", "actionRename", "actionPaste", "seeAll", "exit", "favSimilarUse", "watchNow",
    "playlistAdd", "playlistReloadConfirm", "playlistSetDefault", "playlistMoveUp", "playlistMoveDown",
    "playlistSwitchConfirm", "playlistSaveAnyway", "pinRemove", "parentalLockNow", "confirmClearAction",
    "settingsClearCacheTitle", "cloudSyncSyncNow", "cloudSyncUnlink", "cloudSyncLeave", "quickPairNewCode",
    "quickPairConnect", "quickPairPrivacyContinue", "connRunAgain", "guideUpdateAction", "engineStuckClose",
    "startRefusedClose",
    // Navigation, section pickers, tabs and zone chips.
    "tvGuide", "liveTv", "movies", "series", "radios", "settings", "search", "favorites", "recentlyWatched",
    "library", "libraryTabAll", "categories", "channels", "preview", "catchupAllChannels", "goToCategory",
    // Badges, status chips, value pills and pickers' chips.
    "liveBadge", "guideNow", "guideToday", "guideTomorrow", "catchupYesterday", "active", "trial",
    "providerExpired", "subStatusActive", "subStatusExpired", "subStatusBanned", "playlistInUse", "settingsValueOn",
    "settingsValueOff", "settingsValueLinked", "settingsValueNotLinked", "crashReportsOn", "crashReportsOff",
    "season", "fitModeAuto", "fitModeFit", "fitModeFill", "fitModeStretch", "connStatePass", "connStateFail",
    "connStateSkipped", "connStateWaiting", "qualityAuto", "qualityHigh", "qualityMedium", "qualityLow",
    "qualityTitle",  // the player's quality button
    // On-screen keyboard keys.
    "tvKbSpace", "tvKbShift", "tvKbSymbols", "tvKbLetters", "backspace",
};

// Characters that take room on screen: combining marks (Arabic vowel signs, shadda) and
// direction marks do not.
qsizetype shownLength(const QString& text) {
  qsizetype n = 0;
  for (const QChar c : text) {
    if (c.isLowSurrogate()) continue;
    const QChar::Category cat = c.category();
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Other_Format) continue;
    ++n;
  }
  return n;
}

// A generous limit: twice the English length, or the English length and some room for the
// language's longer words, whichever is more. Labels over it do not fit the control.
qsizetype labelLimit(const QString& code, qsizetype englishLength) {
  static const QHash<QString, int> extra{{"de", 10}, {"fi", 10}};
  return std::max(2 * englishLength, englishLength + extra.value(code, 8));
}

QHash<QString, QString> fileTexts(const QString& code) {
  const tt::FileEntries file = tt::readTableFile(code);
  EXPECT_TRUE(file.ok) << code.toStdString();
  QHash<QString, QString> texts;
  for (const auto& [key, text] : file.entries) texts.insert(key, text);
  return texts;
}

TEST(TranslationWording, ButtonLikeLabelsFitTheirControl) {
  const tt::TextTable& en = tt::english();
  for (const char* key : kButtonLikeKeys) ASSERT_TRUE(en.texts.contains(key)) << key;
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    if (code == u"en") continue;
    const QHash<QString, QString> texts = fileTexts(code);
    for (const char* key : kButtonLikeKeys) {
      const qsizetype english = shownLength(en.texts.value(key));
      const QString text = texts.value(key);
      EXPECT_LE(shownLength(text), labelLimit(code, english))
          << code.toStdString() << " " << key << ": \"" << text.toStdString() << "\" against \""
          << en.texts.value(key).toStdString() << "\"";
    }
  }
}

// After a number an Arabic noun takes a different form for 1, 2, 3–10, 11–99 and 100, so a
// text with a number filled in at run time never follows it with a noun: it names the unit
// first ("الأيام المتبقية: {n}") or uses an abbreviation that does not change ("{s} ث").
TEST(TranslationWording, ArabicCountsReadRightForEveryNumber) {
  static const QSet<QString> numberPlaceholders{"n", "m", "h", "s", "pct", "max", "shown", "total", "a", "ms"};
  // Words that may follow a number: "of", an unchanging unit, and Latin unit symbols.
  static const QSet<QString> invariantWords{"من", "ميغابايت", "ms"};
  static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
  const QHash<QString, QString> ar = fileTexts("ar");
  int checked = 0;
  for (auto it = ar.cbegin(); it != ar.cend(); ++it) {
    const QString& text = it.value();
    for (auto m = placeholder.globalMatch(text); m.hasNext();) {
      const QRegularExpressionMatch match = m.next();
      if (!numberPlaceholders.contains(match.captured(1))) continue;
      ++checked;
      qsizetype i = match.capturedEnd();
      while (i < text.size() && text.at(i).isSpace()) ++i;
      qsizetype end = i;
      while (end < text.size() && (text.at(end).isLetter() || text.at(end).isMark())) ++end;
      const QString word = text.mid(i, end - i);
      const qsizetype letters = shownLength(word);
      EXPECT_TRUE(letters <= 1 || invariantWords.contains(word))
          << it.key().toStdString() << ": \"" << word.toStdString() << "\" after {" << match.captured(1).toStdString()
          << "} in \"" << text.toStdString() << "\"";
    }
  }
  EXPECT_GT(checked, 30);
}

// The settings' power row closes the application (it opens the exit dialog): its word is the
// one for quitting, not the electrical supply.
TEST(TranslationWording, PowerRowNamesQuittingTheApplication) {
  const AppLocalizations fr = AppLocalizations::forLanguageCode("fr");
  EXPECT_EQ(fr.power(), fr.exit());
}

}  // namespace
