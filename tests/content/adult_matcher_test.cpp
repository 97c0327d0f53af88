/*
 * Runs tables of texts with expected verdicts through AdultMatcher, which judges names and
 * categories by separate rules, and then tests its folding, its token split and its memos
 * directly. A name without a hint is answered without a memo entry, while a category is remembered
 * whatever the answer. The memos are static state that outlives a test, so the tests that use the
 * verdict tables or count entries clear them first.
 */
#include <gtest/gtest.h>
#include "support/test_helpers.h"

#include <QString>

#include "utils/adult_matcher.h"

using ombrix::testing::u16;

using namespace ombrix;

namespace {


struct Case {
  const char16_t* text;
  bool adult;
};

TEST(AdultMatcher, Names) {
  // Several rows come in near pairs that mark where a rule ends. Ab 18 Filme is an age limit,
  // while Ab 18:30 and Ab 18 Uhr are times of day. The tail FHD leaves xXx 2002 a film title,
  // while Uncut does not.
  const Case cases[] = {
      {u"XXXL T-Shirts", false},
      {u"XXX Hot", true},
      {u"xXx: Return of Xander Cage 1080p", false},
      {u"xXx 2002 FHD", false},
      {u"XXX (2017) [MULTI] S01E02", false},
      {u"xxx: state of the union web-dl", false},
      {u"XXX Collection", true},
      {u"xXx 2002 Uncut", true},  // a word outside the allowed tail
      {u"Sexo en Nueva York S02E05", false},
      {u"Sexo e a Cidade", false},
      {u"Sexo Latino", true},
      {u"Adults Only", false},  // names use the strict rules only
      {u"Sexy Beast", false},
      {u"Film +18", true},
      {u"18+ Movies", true},
      {u"FSK 18", true},
      {u"Plus 18", true},
      {u"18 Jahre", true},
      {u"Ab 18 Uhr Nachrichten", false},
      {u"Ab 18:30", false},
      {u"Ab 18 Filme", true},
      {u"Top 180 Hits", false},
      {u"X-Rated Cinema", true},
      {u"Underrated Films", false},
      {u"Érotique", true},
      {u"\uFF38\uFF38\uFF38", true},  // full-width XXX
      {u"\u0627\u0644\u0633\u0643\u0633", true},  // the article before an exact Arabic token
      {u"\u0628\u0627\u0644\u063A", true},
      {u"\u0641\u064A\u0644\u0645 \u0625\u0628\u0627\u062D\u064A", true},  // hamzated alef folds to the prefix
      {u"\u0645\u0628\u0627\u0644\u063A", false},  // holds the hint but is another word
      {u"Порно фильм", true},
      {u"Weekend \U0001F51E", true},
      {u"PornHub Stories", true},
      {u"Essex Drama", false},  // has the hint "sex" but no adult token
      {u"Pokémon", false},
      {u"", false},
  };
  AdultMatcher::clearMemos();
  for (const Case& c : cases)
    EXPECT_EQ(AdultMatcher::isAdultName(u16(c.text)), c.adult) << u16(c.text).toStdString();
}

TEST(AdultMatcher, Categories) {
  // Adult Swim alone is exempt, but in "Adult Swim | Adult" the exemption covers just its own
  // words and the remaining Adult still decides.
  const Case cases[] = {
      {u"Adult Swim", false},   {u"Young Adults", false},     {u"Adulthood Stories", false},
      {u"Adults Only", true},   {u"Sexy", true},              {u"VUXEN", true},
      {u"Erwachsene", true},    {u"XXX", true},               {u"Kids", false},
      {u"Adult Swim | Adult", true}, {u"New Adult Novels", false}, {u"Взрослые", true},
      {u"", false},
  };
  AdultMatcher::clearMemos();
  for (const Case& c : cases) {
    EXPECT_EQ(AdultMatcher::isAdultCategory(u16(c.text)), c.adult) << u16(c.text).toStdString();
    // The second call finds the entry stored by the first, so a remembered false has to come back
    // as false too.
    EXPECT_EQ(AdultMatcher::isAdultCategory(u16(c.text)), c.adult) << u16(c.text).toStdString();
  }
}

TEST(AdultMatcher, Folding) {
  EXPECT_EQ(AdultMatcher::fold("Érotique"), "erotique");
  EXPECT_EQ(AdultMatcher::fold(u16(u"\uFF38\uFF38\uFF38")), "xxx");
  // Folding can lengthen a text: ß, Æ and Œ become two letters each, so the 6 letters of Straße
  // give 7.
  EXPECT_EQ(AdultMatcher::fold(u16(u"Straße Æon Œuvre")), "strasse aeon oeuvre");
  EXPECT_EQ(AdultMatcher::fold(u16(u"Ёлка")), u16(u"елка"));
  EXPECT_EQ(AdultMatcher::fold(u16(u"\u0623\u0624\u0626\u0629\u06A9\u0661")), u16(u"\u0627\u0648\u064A\u0647\u0643" u"1"));
  EXPECT_EQ(AdultMatcher::fold(u16(u"\u0645\u064F\u0640\u0670")), u16(u"\u0645"));
  EXPECT_EQ(AdultMatcher::fold("Plain ASCII"), "plain ascii");
  EXPECT_EQ(AdultMatcher::fold(""), "");
}

TEST(AdultMatcher, OnlyTextsWithAHintAreMemoised) {
  AdultMatcher::clearMemos();
  EXPECT_FALSE(AdultMatcher::isAdultName("The Crown"));
  EXPECT_EQ(AdultMatcher::nameMemoSize(), 0);
  EXPECT_FALSE(AdultMatcher::isAdultName("Essex"));
  EXPECT_EQ(AdultMatcher::nameMemoSize(), 1);
  // Categories memoise every answer, under the unfolded text.
  EXPECT_FALSE(AdultMatcher::isAdultCategory("News"));
  EXPECT_FALSE(AdultMatcher::isAdultCategory("NEWS"));
  EXPECT_EQ(AdultMatcher::categoryMemoSize(), 2);
}

TEST(AdultMatcher, NameMemoEmptiesAtItsBound) {
  AdultMatcher::clearMemos();
  for (int i = 0; i < AdultMatcher::kMemoLimit; ++i) AdultMatcher::isAdultName(QStringLiteral("sex %1").arg(i));
  EXPECT_EQ(AdultMatcher::nameMemoSize(), AdultMatcher::kMemoLimit);
  AdultMatcher::isAdultName(QStringLiteral("sex again"));
  // A new text that meets a full memo empties it before being stored, which leaves one entry
  // rather than kMemoLimit + 1.
  EXPECT_EQ(AdultMatcher::nameMemoSize(), 1);
}

TEST(AdultMatcher, TokensAreRunsOfLettersDigitsAndMarks) {
  // U+0301 is a combining mark and stays inside its token; the plus sign separates, so 18+ yields
  // 18.
  EXPECT_EQ(AdultMatcher::tokens(u"a-b  c\u0301d 18+"), (QStringList{"a", "b", u16(u"c\u0301d"), "18"}));
  EXPECT_TRUE(AdultMatcher::tokens(u" -- ").isEmpty());
}

// Long provider texts built to make a backtracking matcher blow up must still be judged.
TEST(AdultMatcher, HostileLongInputs) {
  const QString spaces(200000, u' ');
  // The z behind the year is no permitted tail, so the film title exception fails and xxx decides.
  EXPECT_TRUE(AdultMatcher::isAdultName("xxx" + spaces + "2002" + QString(200000, u'!') + "z"));
  EXPECT_TRUE(AdultMatcher::isAdultName("xxx" + spaces + ":" + spaces + "return of xander cagex"));
  EXPECT_FALSE(AdultMatcher::isAdultName("xxx" + spaces + ":" + spaces + "return of xander cage" + QString(5000, u'.')));
  EXPECT_TRUE(AdultMatcher::isAdultName("sexo" + spaces + "en nueva york" + QString(100000, u'-') + "hot"));
  QString eighteens;
  for (int i = 0; i < 50000; ++i) eighteens += "18 ";
  // replace works in place and turns the blanks into ones, so the text ends in a single run of
  // 150,000 digits, which is no age mark, and ab 18 uhr is a time.
  EXPECT_FALSE(AdultMatcher::isAdultName("ab 18 uhr " + eighteens.replace(u' ', u'1')));
  EXPECT_TRUE(AdultMatcher::isAdultName(QString(100000, u'x') + " 18+"));
  EXPECT_TRUE(AdultMatcher::isAdultCategory("young adults " + QString(100000, u'a') + " adult"));
}

}  // namespace
