// The data files: every language table holds exactly the English keys, with the same
// placeholders, and reads as a real translation.
#include "l10n/app_localizations.h"
#include "l10n/translation_tables.h"
#include "qstring_print.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tt = ombrix::translation_tables;

namespace {

// Reads the language files through `readTableFile` and compares each with the English table, entry
// by entry. The parameterised tests run once per language code, and `placeholders` and `joined`
// turn texts and key lists into comparable sets and readable failure messages. Every file is
// checked for `ok` before its entries are used, except where the failed read is itself the
// subject. The last test leaves the files aside and merges small tables built in place.
QSet<QString> placeholders(const QString& text) {
  static const QRegularExpression rx(QStringLiteral("\\{(\\w+)\\}"));
  QSet<QString> names;
  for (auto it = rx.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
  return names;
}

// Sorted because the lists come partly from a QSet, whose order is not stable between runs.
QString joined(QStringList list) {
  list.sort();
  return list.join(u", ");
}

class LanguageTable : public ::testing::TestWithParam<const char*> {};

TEST(EnglishTable, IsCompleteAndUsesOnlyKnownPlaceholderStyle) {
  const tt::FileEntries file = tt::readTableFile(QStringLiteral("en"));
  ASSERT_TRUE(file.ok) << file.error.toStdString();
  EXPECT_GT(file.entries.size(), 560u);
  // The loaded table and the raw file must agree on the count, so an entry lost between them shows
  // up here.
  EXPECT_EQ(tt::english().keys.size(), static_cast<qsizetype>(file.entries.size()));
  for (const auto& [key, text] : file.entries) {
    EXPECT_FALSE(text.trimmed().isEmpty()) << key.toStdString();
    // Braces only ever open a well-formed placeholder.
    QString rest = text;
    // Cutting out the good placeholders leaves only stray braces: "{n} of {m}" becomes " of ",
    // while "{n" or "{}" keeps its brace and fails.
    rest.remove(QRegularExpression(QStringLiteral("\\{\\w+\\}")));
    EXPECT_FALSE(rest.contains(u'{') || rest.contains(u'}')) << key.toStdString();
  }
}

TEST_P(LanguageTable, HasExactlyTheEnglishKeysAndPlaceholders) {
  const QString code = QString::fromLatin1(GetParam());
  const tt::FileEntries file = tt::readTableFile(code);
  ASSERT_TRUE(file.ok) << code.toStdString() << ".json: " << file.error.toStdString();

  const tt::TextTable& en = tt::english();
  QSet<QString> seen;
  QStringList extra;
  for (const auto& [key, text] : file.entries) {
    seen.insert(key);
    // An unknown key has no English text to compare with, so it is only collected for the report
    // at the end.
    if (!en.texts.contains(key)) {
      extra << key;
      continue;
    }
    EXPECT_FALSE(text.trimmed().isEmpty()) << code.toStdString() << " " << key.toStdString();
    // Sets ignore order and repetition, so a translation may put {m} before {n}, but may not drop
    // or rename either.
    const QSet<QString> want = placeholders(en.texts.value(key));
    const QSet<QString> got = placeholders(text);
    EXPECT_EQ(got, want) << code.toStdString() << " " << key.toStdString() << ": \""
                         << text.toStdString() << "\" has {" << joined(got.values()).toStdString()
                         << "}, English has {" << joined(want.values()).toStdString() << "}";
  }
  QStringList missing;
  for (const QString& key : en.keys) {
    if (!seen.contains(key)) missing << key;
  }
  EXPECT_TRUE(missing.isEmpty()) << code.toStdString() << " lacks: " << joined(missing).toStdString();
  EXPECT_TRUE(extra.isEmpty()) << code.toStdString() << " has unknown: " << joined(extra).toStdString();
}

TEST_P(LanguageTable, IsTranslatedNotCopied) {
  const QString code = QString::fromLatin1(GetParam());
  // English compared with itself would match on every entry.
  if (code == u"en") GTEST_SKIP();
  const tt::FileEntries file = tt::readTableFile(code);
  ASSERT_TRUE(file.ok) << file.error.toStdString();
  const tt::TextTable& en = tt::english();
  // Counts texts identical to the English ones. The limit is a fifth in integer division: with 561
  // entries it is 112, so at most 111 may match.
  int same = 0;
  for (const auto& [key, text] : file.entries) {
    if (text == en.texts.value(key)) ++same;
  }
  // Brand names, units and arrows stay as they are; whole sentences never do.
  EXPECT_LT(same, static_cast<int>(file.entries.size()) / 5) << code.toStdString();
}

// The code becomes the suffix of the test name, so a failure names its language.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageTable,
                         ::testing::Values("en", "de", "ar", "fr", "it", "es", "sv", "da", "nb",
                                           "fi"),
                         [](const auto& info) { return std::string(info.param); });

TEST(TableFiles, TheTenCodesAreTheSupportedLanguages) {
  EXPECT_EQ(ombrix::AppLocalizations::supportedLanguageCodes(),
            QStringList({"en", "de", "ar", "fr", "it", "es", "sv", "da", "nb", "fi"}));
}

TEST(TableFiles, MissingFileIsReportedNotFatal) {
  const tt::FileEntries file = tt::readTableFile(QStringLiteral("zz"));
  EXPECT_FALSE(file.ok);
  EXPECT_TRUE(file.entries.empty());
}

// The overrides arrive as c, zzz, a, so the key order checked below can only come from the base.
TEST(MergeOver, KeepsBaseOrderFillsGapsWithBaseAndDropsUnknownKeys) {
  tt::TextTable base;
  base.keys = {"a", "b", "c"};
  base.texts = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  const tt::TextTable merged =
      tt::mergeOver(base, {{"c", "c-lang"}, {"zzz", "stray"}, {"a", "a-lang"}});
  EXPECT_EQ(merged.keys, base.keys);
  EXPECT_EQ(merged.texts.value("a"), "a-lang");
  EXPECT_EQ(merged.texts.value("b"), "B");
  EXPECT_EQ(merged.texts.value("c"), "c-lang");
  EXPECT_FALSE(merged.texts.contains("zzz"));
  EXPECT_EQ(base.texts.value("a"), "A");  // the base is not touched
}

}  // namespace
