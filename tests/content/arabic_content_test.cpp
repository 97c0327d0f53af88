/*
 * Checks how categories, names and the raw bytes of search keys are judged Arabic, how channel
 * lists and category lists are filtered by that verdict, and how titles become collation keys. An
 * item counts as Arabic through its category or its name, and the list filter builds on the same
 * two verdicts. Category verdicts and filtered lists are kept in static memos, so the tests that
 * count entries clear them first. The collation tests need no such reset and go through one helper
 * that chains the two key steps.
 */
#include <gtest/gtest.h>
#include "support/test_helpers.h"

#include <QString>

#include <algorithm>

#include "models/channel.h"
#include "utils/search_keys.h"
#include "utils/arabic_content.h"
#include "utils/collation_key.h"

using ombrix::testing::u16;

using namespace ombrix;

namespace {


struct CategoryCase {
  const char16_t* name;
  bool arabic;
};

TEST(ArabicContent, CategoryTagsWordsAndBlocks) {
  // AR counts as a tag when it stands alone. A Latin letter, a digit or an apostrophe right after
  // it makes it part of another word, as in ARTE, AR2 and Ar'ar, while an Arabic letter does not.
  const CategoryCase cases[] = {
      {u"Uncategorized", false},   {u"", false},
      {u"AR| Sports", true},       {u"(Arab) News", true},
      {u"ARABIC movies", true},    {u"[ARABIC] Movies", true},
      {u"|AR|", true},             {u"ARTE", false},
      {u"AR2", false},             {u"Army", false},
      {u"Ar'ar", false},           {u"ARقناة", true},   // AR followed directly by an Arabic letter
      {u"ARé", false},             {u"Arabia Sports", true},
      {u"ARABES", true},           {u"Arabian Nights", false},
      {u"Best of Araby", true},    {u"FR| Sports", false},
      {u"قنوات", true},            {u"\u060C", true},   // block test, although no letter
      {u"Sports \u0660", true},    {u"Movies", false},
  };
  ArabicContent::clearMemos();
  for (const auto& c : cases) {
    EXPECT_EQ(ArabicContent::isArabicCategory(u16(c.name)), c.arabic) << u16(c.name).toStdString();
    // A second call answers from the memo, the same way.
    EXPECT_EQ(ArabicContent::isArabicCategory(u16(c.name)), c.arabic) << u16(c.name).toStdString();
  }
  // The Arabic comma adds nothing to the letter count, yet it lies in the Arabic block, and for a
  // category one such character is enough.
  EXPECT_EQ(arabicLetterCount(u"\u060C"), 0);
  EXPECT_TRUE(isArabicCategoryName(u"\u060C"));
  EXPECT_FALSE(isArabicCategoryName(u"\u08A0"));  // the extended-A block is not part of the block test

  const QSet<QString> set = ArabicContent::arabicCategorySet({"AR| News", "Movies", "ARABES"});
  EXPECT_EQ(set, (QSet<QString>{"AR| News", "ARABES"}));
}

TEST(ArabicContent, CategoryMemoIsBounded) {
  ArabicContent::clearMemos();
  for (int i = 0; i < 8192; ++i) ArabicContent::isArabicCategory(QStringLiteral("cat %1").arg(i));
  EXPECT_EQ(ArabicContent::categoryMemoSize(), 8192);
  ArabicContent::isArabicCategory(QStringLiteral("one more"));
  // The 8192 distinct names filled the memo exactly, negative answers included. One more clears it
  // and is then stored as the single entry.
  EXPECT_EQ(ArabicContent::categoryMemoSize(), 1);
}

TEST(ArabicContent, NamesNeedTwoLettersOrATag) {
  EXPECT_FALSE(ArabicContent::isArabicName(u""));
  EXPECT_FALSE(ArabicContent::isArabicName(u"Movie \u0645"));  // one letter
  EXPECT_TRUE(ArabicContent::isArabicName(u"Movie \u0645\u0646"));
  EXPECT_FALSE(ArabicContent::isArabicName(u"Film \u064B\u064C\u0661\u0662"));  // marks and digits
  EXPECT_TRUE(ArabicContent::isArabicName(u"AR: The Film"));
  // Two letters already settle the verdict for a name, so the third is not counted.
  EXPECT_EQ(arabicLetterCount(u"\u0645\u0646\u0647"), 2);  // stops at two
  EXPECT_TRUE(ArabicContent::isArabicItem("AR| News", u"CNN"));
  EXPECT_TRUE(ArabicContent::isArabicItem("News", u"\u0627\u0644\u062C\u0632\u064A\u0631\u0629"));
  EXPECT_FALSE(ArabicContent::isArabicItem("News", u"CNN"));
}

TEST(ArabicContent, KeyBytes) {
  struct Case {
    const char16_t* key;
    bool arabic;
  };
  const Case cases[] = {
      {u"arab news", true}, {u"ar", true},          {u"  arabic film", true},
      {u"arabx news", false}, {u"arabx \u0645\u0646", true}, {u"arte", false},
      {u"ar2 news", false},   {u"news \u0645", false},       {u"\u0645\u0646", true},
      {u"x \uFEFB\uFEFB", true},  // presentation forms, three-byte sequences
      {u"\u0660\u0661", false},   // digits are not letters
      {u"", false},
  };
  for (const auto& c : cases) {
    // The names index stores a space before each key, so the test bytes start with one as well,
    // and the length passed below includes it.
    const QByteArray bytes = " " + u16(c.key).toUtf8();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    EXPECT_EQ(keyBytesAreArabic(p, 0, std::size_t(bytes.size())), c.arabic) << u16(c.key).toStdString();
  }
  // A sequence cut off by the end answers false.
  const QByteArray cut = u16(u"\u0645\u0646").toUtf8();
  const auto* p = reinterpret_cast<const std::uint8_t*>(cut.constData());
  // Each of the two letters takes two bytes. Three bytes hold the first letter and half of the
  // second, so one whole letter is left, which is too few.
  EXPECT_FALSE(keyBytesAreArabic(p, 0, 3));
}

Channel item(const QString& name, const QString& group) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = "http://127.0.0.1/" + name;
  f.groupTitle = group;
  return Channel(f);
}

TEST(ArabicContent, FilterChannelsKeepsTheListObjectWhenNothingIsArabic) {
  ArabicContent::clearMemos();
  auto clean = std::make_shared<const ChannelList>(ChannelList{item("CNN", "News"), item("BBC", "News")});
  EXPECT_EQ(ArabicContent::filterChannels(clean).get(), clean.get());

  // MBC goes because of its category and the last channel because of its name, although its
  // category is News. The two that stay keep their order.
  auto mixed = std::make_shared<const ChannelList>(
      ChannelList{item("CNN", "News"), item("MBC", "AR| General"), item("BBC", "News"),
                  item(u16(u"\u0627\u0644\u062C\u0632\u064A\u0631\u0629"), "News")});
  const ChannelListPtr filtered = ArabicContent::filterChannels(mixed);
  ASSERT_NE(filtered.get(), mixed.get());
  ASSERT_EQ(filtered->size(), 2);
  EXPECT_EQ((*filtered)[0].name(), "CNN");
  EXPECT_EQ((*filtered)[1].name(), "BBC");
  // The second call answers the memoised list itself.
  EXPECT_EQ(ArabicContent::filterChannels(mixed).get(), filtered.get());
  // The list that came back unchanged has an entry too, besides the one for the mixed list.
  EXPECT_EQ(ArabicContent::listMemoSize(), 2);

  // An entry goes with its list and never keeps it alive.
  std::weak_ptr<const ChannelList> watch = mixed;
  // This drops the last strong reference, since filtered is a separate list. If the memo owned its
  // source list, the weak pointer would not expire.
  mixed.reset();
  EXPECT_TRUE(watch.expired());
  clean.reset();
  EXPECT_EQ(ArabicContent::listMemoSize(), 0);

  const ChannelList plain{item("CNN", "News"), item("X", "ARABIC")};
  EXPECT_EQ(ArabicContent::filterChannels(plain).size(), 1);
}

TEST(ArabicContent, FilterCategoryNames) {
  const QStringList clean{"News", "Sports"};
  const QStringList out = ArabicContent::filterCategoryNames(clean);
  // With nothing to remove, the result shares the data of the input instead of copying the
  // strings.
  EXPECT_TRUE(out.isSharedWith(clean));
  EXPECT_EQ(ArabicContent::filterCategoryNames({"News", "AR| Sports", "Movies", "ARABIC"}),
            (QStringList{"News", "Movies"}));
}

// Keys built the way the library builds them: search key first, then the collation key.
QString collate(const char16_t* title) {
  // The title itself is passed along with the normalised key, because normalising turns a hamzated
  // alef into a plain one and the key alone could no longer tell such a word from one with the
  // article.
  const QString t = u16(title);
  return collationKeyFromNormalized(normalizeSearchKey(t), t);
}

TEST(CollationKey, NumbersSortByValueAndTheArticleIsDropped) {
  struct Case {
    const char16_t* title;
    const char16_t* key;
  };
  // A run of up to ten digits is brought to exactly ten, so 007 and 7 give the same key. The
  // article is dropped only from a longer word: five letters lose two, while three letters, or
  // alef-lam standing alone before a space, stay as they are.
  const Case cases[] = {
      {u"\u0645\u0633\u0644\u0633\u0644 2", u"\u0645\u0633\u0644\u0633\u0644 0000000002"},
      {u"\u0645\u0633\u0644\u0633\u0644 10", u"\u0645\u0633\u0644\u0633\u0644 0000000010"},
      {u"Part 007", u"part 0000000007"},
      {u"Part 0", u"part 0000000000"},
      {u"Code 12345678901", u"code 12345678901"},   // longer than ten digits stays
      {u"Code 0012345678901", u"code 0012345678901"},
      // Plain alef-lam is the article; with hamza above, the word starts with alef-lam itself.
      {u"\u0627\u0644\u0628\u064A\u062A", u"\u0628\u064A\u062A"},
      {u"\u0623\u0644\u0648\u0627\u0646", u"\u0627\u0644\u0648\u0627\u0646"},
      {u"\u0627\u0654\u0644\u0648\u0627\u0646", u"\u0627\u0644\u0648\u0627\u0646"},  // combining hamza
      {u"\u0627\u0644\u0628", u"\u0627\u0644\u0628"},      // three characters keep it
      {u"\u0627\u0644 \u0628\u0628", u"\u0627\u0644 \u0628\u0628"},
      {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collate(c.title), u16(c.key)) << u16(c.title).toStdString();

  QStringList keys{collate(u"\u0645\u0633\u0644\u0633\u0644 10"), collate(u"\u0645\u0633\u0644\u0633\u0644 2"),
                   collate(u"\u0645\u0633\u0644\u0633\u0644 1")};
  // This is a plain text sort. Without the padding 10 would come before 2, because 1 is less than
  // 2.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (QStringList{collate(u"\u0645\u0633\u0644\u0633\u0644 1"), collate(u"\u0645\u0633\u0644\u0633\u0644 2"),
                               collate(u"\u0645\u0633\u0644\u0633\u0644 10")}));
}

TEST(CollationKey, HamzatedLeadAlef) {
  EXPECT_TRUE(collation_detail::hasHamzatedLeadAlef(u"\u0623\u0644\u0648\u0627\u0646"));
  EXPECT_TRUE(collation_detail::hasHamzatedLeadAlef(u"  \u0625\u0644"));
  // The hamza may follow another mark: here a fatha stands between the alef and the combining
  // hamza below.
  EXPECT_TRUE(collation_detail::hasHamzatedLeadAlef(u"\u0627\u064E\u0655\u0644"));
  EXPECT_FALSE(collation_detail::hasHamzatedLeadAlef(u"\u0627\u0644\u0628\u064A\u062A"));
  // The hamzated alef is the second letter here, and only the first letter of the title matters.
  EXPECT_FALSE(collation_detail::hasHamzatedLeadAlef(u"\u0628\u0623"));
  EXPECT_FALSE(collation_detail::hasHamzatedLeadAlef(u""));
}

}  // namespace
