/*
 * Checks the ordering of category names and channels, and the stored choice of order with its
 * Arabic flags. The ordering tests hand literal or generated lists to free functions and compare
 * whole results, so the place of equal names counts too. The preference tests work on static
 * state, which is why their fixture resets it and plugs in its own store around each test. They
 * write through the preference class and read the raw key, or plant raw values and call load(), so
 * the stored spelling is checked as well as the value in memory.
 */
#include <QSignalSpy>
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

#include "services/storage/content_order_pref.h"
#include "storage_fixture.h"
#include "utils/channel_sort.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

// isSharedWith() compares the data block, not the contents: the input must come back without a
// copy. "Uncategorized" therefore keeps its first place here. favoritesFirst means nothing for
// categories and acts like the provider order.
TEST(OrderCategoryNames, ProviderOrderWithoutArabicFirstIsTheSameList) {
  const QStringList names{"Uncategorized", "b", "A"};
  const QStringList out = orderCategoryNames(names, ChannelSortMode::providerDefault);
  EXPECT_TRUE(out.isSharedWith(names));
  EXPECT_TRUE(orderCategoryNames(names, ChannelSortMode::favoritesFirst).isSharedWith(names));
}

// "Uncategorized" ends up last in each row that has it. Arabic first lifts "أفلام" and "Arabic
// Films" to the front but leaves "AR | News" in its place, so that prefix alone does not count.
// With collation, digits compare as numbers, giving 9, 10, 100. "news" and "NEWS" are then equal,
// and descending order must not swap them.
TEST(OrderCategoryNames, Table) {
  struct Case {
    const char* label;
    QStringList names;
    ChannelSortMode mode;
    bool arabicFirst;
    bool collation;
    QStringList expected;
  } cases[] = {
      {"provider, arabic first", {"Sports", "Uncategorized", "AR | News", "Kids", "أفلام"},
       ChannelSortMode::providerDefault, true, false, {"أفلام", "Sports", "AR | News", "Kids", "Uncategorized"}},
      {"az lower-cased", {"beta", "Uncategorized", "Alpha", "gamma"}, ChannelSortMode::az, false, false,
       {"Alpha", "beta", "gamma", "Uncategorized"}},
      {"za lower-cased", {"beta", "Uncategorized", "Alpha", "gamma"}, ChannelSortMode::za, false, false,
       {"gamma", "beta", "Alpha", "Uncategorized"}},
      {"az collation numbers by value", {"Top 10", "Top 9", "Uncategorized", "Top 100"}, ChannelSortMode::az, false,
       true, {"Top 9", "Top 10", "Top 100", "Uncategorized"}},
      {"za collation ties keep input order", {"news", "NEWS", "Art"}, ChannelSortMode::za, false, true,
       {"news", "NEWS", "Art"}},
      {"az arabic first", {"Zeta", "Arabic Films", "Alpha"}, ChannelSortMode::az, true, false,
       {"Arabic Films", "Alpha", "Zeta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(orderCategoryNames(c.names, c.mode, c.arabicFirst, c.collation), c.expected);
  }
}

// The star is cleaned away before comparing, so the keys are "beta", "alpha", "charlie" and "alpha
// two". "alpha" precedes "alpha two" because a name sorts before a longer one that starts with it,
// which gives 2, 4, 1, 3.
TEST(SortChannelsDisplayNameAz, CaseInsensitiveByCleanedName) {
  QList<Channel> list{item("1", "movie", {}, "beta"), item("2", "movie", {}, "★ Alpha"), item("3", "movie", {}, "Charlie"),
                      item("4", "movie", {}, "ALPHA two")};
  sortChannelsDisplayNameAz(list);
  EXPECT_EQ(ids(list), (QStringList{"2", "4", "1", "3"}));
}

// Long names that share their first sixteen bytes, names one of which starts the other, case
// and cleaning variants that tie, Cyrillic that folds outside ASCII: the order is that of a
// stable sort by the lower-cased cleaned name, over lists with many cycles to put in place.
TEST(SortChannelsDisplayNameAz, MatchesAStableSortOfTheFoldedNames) {
  const QStringList pool{
      "The Silent Night Kingdom",  "the silent night kingdom", "The Silent Night Kingdom 2", "The Silent Night King",
      "The Silent Night-Kingdom",
      "The Silent Night Kingdo",   "The Silent Night",         "The Silent Night ",         "The Silent Nigh",
      "0123456789abcdef",          "0123456789ABCDEF!",        "0123456789abcdeE",          "",
      "Дом у моря (2019)",         "ДОМ У МОРЯ (2019)",        "Дом у моря (2018)",         "ليل القاهرة الطويل جدا",
      "★ The Silent Night Kingdom", "HD : Zulu Zebra Zone Zero", "zulu zebra zone zero",     "Zulu Zebra Zone Zero 🎬"};
  // The two large lists hold far more entries than the pool has names, so repeated names, and with
  // them ties, are certain.
  for (const int count : {2, 7, 400, 3000}) {
    SCOPED_TRACE(count);
    QList<Channel> list;
    // The seed depends only on the count, so a failing list comes back the same on each run.
    // Unsigned overflow wraps by definition, and the shift below drops the low bits, which vary
    // least in a generator of this kind.
    quint32 seed = 12345u + quint32(count);
    for (int i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      ChannelFields f;
      // The id is the input position, so comparing ids also shows whether equal names kept their
      // order.
      f.id = QString::number(i);
      f.name = pool[qsizetype(seed >> 8) % pool.size()];
      f.type = QStringLiteral("movie");
      list << Channel(f);
    }
    std::vector<std::pair<QByteArray, QString>> expected;
    for (const Channel& c : list) expected.emplace_back(c.displayName().toLower().toUtf8(), c.id());
    // Compares the folded key alone. Including the id would order ties as text, with "10" before
    // "9", instead of by input position.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList expectedIds;
    for (const auto& e : expected) expectedIds << e.second;

    const QList<Channel> before = list;  // a copy shares the list: sorting must leave it as it was
    const QStringList beforeIds = ids(before);
    sortChannelsDisplayNameAz(list);
    EXPECT_EQ(ids(list), expectedIds);
    EXPECT_EQ(ids(before), beforeIds);
  }
}

class ContentOrderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ContentOrderPref::resetForTests();
    ContentOrderPref::setStoreForTests(file.prefs);
  }
  // The static preference outlives the fixture, so it must let go of the store before `file` is
  // destroyed.
  void TearDown() override {
    ContentOrderPref::setStoreForTests(nullptr);
    ContentOrderPref::resetForTests();
  }
  PrefsFile file;
};

// An unsupported mode is not refused but turned into the default, both in memory and in the store.
TEST_F(ContentOrderTest, StoresOnlyAzZaOrDefault) {
  ContentOrderPref::set(ChannelSortMode::favoritesFirst);
  EXPECT_EQ(ContentOrderPref::current(), ChannelSortMode::providerDefault);
  EXPECT_EQ(file.prefs->getString("content_order_pref"), "default");
  ContentOrderPref::set(ChannelSortMode::za);
  EXPECT_EQ(file.prefs->getString("content_order_pref"), "za");
}

TEST_F(ContentOrderTest, LoadReadsExactValues) {
  struct Case {
    const char* stored;
    ChannelSortMode expected;
  } cases[] = {{"az", ChannelSortMode::az}, {"za", ChannelSortMode::za}, {"AZ", ChannelSortMode::providerDefault},
               {"default", ChannelSortMode::providerDefault}};
  // There is no reset between rows, so each load must replace the former value: "AZ" comes after
  // "za" and has to fall back to the default, not keep what was there.
  for (const auto& c : cases) {
    file.prefs->setString("content_order_pref", c.stored);
    ContentOrderPref::load();
    EXPECT_EQ(ContentOrderPref::current(), c.expected) << c.stored;
  }
  file.prefs->setInt("content_hide_arabic", 1);  // another type reads as false
  file.prefs->setBool("content_arabic_first", true);
  ContentOrderPref::load();
  EXPECT_FALSE(ContentOrderPref::hideArabic());
  EXPECT_TRUE(ContentOrderPref::seriesArabicFirst());
}

TEST_F(ContentOrderTest, FlagsNotifyAtOnceAndPersist) {
  QSignalSpy spy(&ContentOrderPref::instance(), &ContentOrderPref::hideArabicChanged);
  ContentOrderPref::setHideArabic(true);
  // No events are processed before this check, so the signal must be sent from within the setter.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(ContentOrderPref::hideArabic());
  // The flag has to survive on disk: the reopened store is plugged in and the value in memory
  // reset before loading, so true can only come from what was saved.
  file.reopen();
  ContentOrderPref::setStoreForTests(file.prefs);
  ContentOrderPref::resetForTests();
  ContentOrderPref::load();
  EXPECT_TRUE(ContentOrderPref::hideArabic());
}

}  // namespace
