#include <gtest/gtest.h>

#include <QString>

#include <random>

#include "utils/search_keys.h"

using namespace ombrix;

namespace {

struct KeyCase {
  const char16_t* input;
  const char16_t* key;
};

// Shown in test listings and failure messages (instead of the pointers' bytes).
void PrintTo(const KeyCase& c, std::ostream* os) { *os << QString::fromUtf16(c.input).toStdString(); }

class SearchKeyFolding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SearchKeyFolding, FoldsToTheOneKey) {
  const QString input = QString::fromUtf16(GetParam().input);
  const QString expected = QString::fromUtf16(GetParam().key);
  EXPECT_EQ(normalizeSearchKey(input), expected) << input.toStdString();
  EXPECT_EQ(normalizeSearchKeyFast(input), expected) << input.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchKeyFolding,
    ::testing::Values(
        KeyCase{u"  Hello,   World!  ", u"hello world"}, KeyCase{u"Don't Stop", u"dont stop"},
        KeyCase{u"Don\u2019t Stop", u"dont stop"}, KeyCase{u"Don\u02BCt", u"dont"},
        KeyCase{u"AC/DC", u"ac dc"}, KeyCase{u"Amélie", u"amelie"}, KeyCase{u"Straße", u"straße"},
        KeyCase{u"Łódź", u"lodz"}, KeyCase{u"5×5", u"5 5"}, KeyCase{u"10÷2", u"10 2"},
        KeyCase{u"ÆSIR Þór", u"æsir þor"}, KeyCase{u"Œuvre Ĳssel", u"œuvre ĳssel"},
        KeyCase{u"İstanbul ıi", u"istanbul ii"}, KeyCase{u"ſ", u"s"},
        KeyCase{u"\uFF34", u"\uFF54"},       // full-width letters are only lower-cased
        KeyCase{u"\u212A", u"k"},            // Kelvin sign lower-cases to k, folded again
        KeyCase{u"\u212B", u"a"},            // Angstrom sign lower-cases to å, folded again
        KeyCase{u"Café\u0301", u"cafe"},     // combining acute dropped
        KeyCase{u"a\u00A0b\u00BDc", u"a b c"},  // no-break space and fraction are separators
        KeyCase{u"Ελληνικά ΣΟΦΙΑ", u"ελληνικά σοφια"}, KeyCase{u"МОСКВА", u"москва"},
        KeyCase{u"a\u2014b\u2026", u"a b"},  // dash and ellipsis
        KeyCase{u"أحمد", u"احمد"}, KeyCase{u"إسلام آمن", u"اسلام امن"},
        KeyCase{u"مُحَمَّـــد", u"محمد"},  // harakat and tatweel
        KeyCase{u"مدرسة مستشفى", u"مدرسه مستشفي"},  // teh marbuta, alef maksura
        KeyCase{u"٢٠٢٤ ۱۲", u"2024 12"},  // Arabic-Indic and extended digits
        KeyCase{u"سلام،عليكم؟", u"سلام عليكم"}, KeyCase{u"مؤمن ئ", u"مؤمن ئ"},
        KeyCase{u"\U0001F600 Smile", u"\U0001F600 smile"},
        KeyCase{u"", u""}, KeyCase{u"!!!", u""}, KeyCase{u"'", u""}));

TEST(SearchKeys, LoneSurrogatesBecomeReplacementCharacters) {
  QString text = QStringLiteral("a");
  text.append(QChar(0xD800));
  text.append(u'b');
  text.append(QChar(0xDC00));
  EXPECT_EQ(normalizeSearchKey(text), QString::fromUtf16(u"a\uFFFDb\uFFFD"));
  EXPECT_EQ(normalizeSearchKeyFast(text), normalizeSearchKey(text));
}

// The names index is written with the fast function and queried with the full one, so they
// must agree on every ASCII text, long ones included (the scratch buffer grows).
TEST(SearchKeys, FastAndFullAgreeOnRandomAscii) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> ch(0, 127);
  std::uniform_int_distribution<int> len(0, 1500);
  for (int n = 0; n < 500; ++n) {
    QString s;
    const int l = len(rng);
    for (int i = 0; i < l; ++i) s.append(QChar(char16_t(ch(rng))));
    ASSERT_EQ(normalizeSearchKeyFast(s), normalizeSearchKey(s)) << n;
  }
}

TEST(SearchKeys, TooShortQueries) {
  struct Case {
    const char16_t* query;
    bool tooShort;
  };
  const Case cases[] = {{u"", true},   {u"'", true},  {u"a", true},    {u"é", true},
                        {u" !a! ", true}, {u"ab", false}, {u"a b", false}, {u"日", false},
                        {u"\U0001F600", false}};
  for (const Case& c : cases)
    EXPECT_EQ(isSearchQueryTooShort(QString::fromUtf16(c.query)), c.tooShort)
        << QString::fromUtf16(c.query).toStdString();
}

TEST(SearchKeys, SearchTokensAreDistinctClampedAndAtMostSix) {
  EXPECT_EQ(searchTokens(u"The the MATRIX"), (QStringList{"the", "matrix"}));
  EXPECT_EQ(searchTokens(u"one two three four five six seven"),
            (QStringList{"one", "two", "three", "four", "five", "six"}));
  EXPECT_EQ(searchTokens(u"a a a b c d e f g"), (QStringList{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(searchTokens(QString(70, u'x')), QStringList{QString(64, u'x')});
  EXPECT_TRUE(searchTokens(u" ,;' ").isEmpty());

  // 64 code points, counted with surrogate pairs as one.
  QString emoji;
  for (int i = 0; i < 70; ++i) emoji += QString::fromUtf16(u"\U0001F600");
  const QStringList t = searchTokens(emoji);
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t[0].size(), 128);
}

TEST(SearchKeys, SqlTokensSplitTheRawQuery) {
  EXPECT_EQ(sqlSearchTokens(u"  Star\tWars  star "), (QStringList{"Star", "Wars", "star"}));
  EXPECT_EQ(sqlSearchTokens(u"a b c d e f g h"), (QStringList{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(sqlSearchTokens(u"Don't"), QStringList{"Don't"});
  EXPECT_TRUE(sqlSearchTokens(u"   ").isEmpty());
  EXPECT_EQ(sqlSearchTokens(QString(70, u'y')), QStringList{QString(64, u'y')});
}

}  // namespace
