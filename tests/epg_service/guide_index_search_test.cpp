#include "platform/fake_clock.h"
#include "services/epg/epg_service.h"
#include "services/epg/guide_index.h"
#include "services/epg/guide_search.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace {

Channel ch(const QString& name, const std::optional<QString>& group = {}) {
  ChannelFields f;
  f.id = name + QStringLiteral("@") + group.value_or(QString());
  f.name = name;
  f.groupTitle = group;
  return Channel(std::move(f));
}

QList<EpgEntry> oneEntry() { return {EpgEntry{QStringLiteral("p"), std::nullopt, 0, 60}}; }

// Runs a task that only pauses on fake-clock timers.
template <class T>
T drive(platform::FakeClock& clock, platform::Task<T> task) {
  for (int i = 0; i < 100000 && !task.isReady(); ++i) clock.runDue();
  return QCoro::waitFor(std::move(task));
}

QStringList keysOf(const GuideIndex& index) {
  QStringList out;
  for (const auto& c : index.categories()) out.append(c->key());
  return out;
}

QStringList namesOf(const GuideCat& cat) {
  QStringList out;
  for (const auto& r : cat.rows()) out.append(r->name());
  return out;
}

TEST(GuideIndex, CategoriesViewsAndFlags) {
  platform::FakeClock clock;
  // "Empty" has no schedule but comes first; blank groups land in "Uncategorized".
  const QList<Channel> channels = {
      ch(QStringLiteral("e1"), QStringLiteral("Empty")), ch(QStringLiteral("b"), QStringLiteral("News")),
      ch(QStringLiteral("x"), QStringLiteral("  ")),      ch(QStringLiteral("Alpha"), QStringLiteral("sports")),
      ch(QStringLiteral("a"), QStringLiteral("News")),    ch(QStringLiteral("B"), QStringLiteral("News")),
      ch(QStringLiteral("solo"), QStringLiteral("Kids")), ch(QStringLiteral("y"))};
  auto rowsOf = [](const Channel& c) { return c.name().startsWith(QLatin1Char('e')) ? QList<EpgEntry>{} : oneEntry(); };
  GuideIndexPtr index = drive(clock, buildGuideIndex(channels, rowsOf, [] { return false; }));
  ASSERT_TRUE(index);
  EXPECT_EQ(keysOf(*index), (QStringList{"News", "Uncategorized", "sports", "Kids"}));
  EXPECT_EQ(index->dataFlags(), QByteArray::fromHex("0001010101010101"));
  EXPECT_EQ(index->categories()[1]->count(), 2);
  EXPECT_EQ(index->indexOfKey(QStringLiteral("Empty")), -1);
  EXPECT_EQ(index->orderedFor(ChannelSortMode::providerDefault).get(), index.get());

  GuideIndexPtr az = index->orderedFor(ChannelSortMode::az);
  EXPECT_EQ(az.get(), index->orderedFor(ChannelSortMode::az).get());
  EXPECT_EQ(keysOf(*az), (QStringList{"Kids", "News", "sports", "Uncategorized"}));
  // Equal lower-cased names ("b", "B") keep provider order in both directions.
  EXPECT_EQ(namesOf(*az->categories()[1]), (QStringList{"a", "b", "B"}));
  GuideIndexPtr za = index->orderedFor(ChannelSortMode::za);
  EXPECT_EQ(keysOf(*za), (QStringList{"sports", "News", "Kids", "Uncategorized"}));
  EXPECT_EQ(namesOf(*za->categories()[1]), (QStringList{"b", "B", "a"}));
  EXPECT_EQ(namesOf(*za->categories()[2]), (QStringList{"solo"}));
  EXPECT_EQ(guideDataFlagsFromIndex(channels, *za), *index->dataFlags());
}

TEST(GuideIndex, BuildYieldsInSlicesAndStopsAtThePauseAfterCancel) {
  platform::FakeClock clock;
  QList<Channel> channels;
  for (int i = 0; i < 1000; ++i) channels.append(ch(QStringLiteral("c%1").arg(i), QStringLiteral("g%1").arg(i % 7)));
  int calls = 0;
  bool cancel = false;
  int pauses = 0;
  // Each channel costs 1 ms: the budget is checked after every channel, so a pause is due once
  // a slice has spent its 6 ms (a slow channel never takes the slice far past it).
  auto rowsOf = [&](const Channel&) {
    ++calls;
    clock.advance(1);
    return oneEntry();
  };
  auto onProgress = [&](double f) {
    if (f < 1.0) ++pauses;
    if (pauses == 2) cancel = true;
  };
  platform::Task<GuideIndexPtr> task = buildGuideIndex(channels, rowsOf, [&] { return cancel; }, onProgress);
  EXPECT_FALSE(task.isReady());  // gave the loop back after the first slice
  EXPECT_EQ(calls, 6);
  GuideIndexPtr index = drive(clock, std::move(task));
  EXPECT_FALSE(index);
  EXPECT_EQ(calls, 12);  // the cancel took effect at the next pause, not later

  cancel = false;
  pauses = 0;
  calls = 0;
  GuideIndexPtr full = drive(clock, buildGuideIndex(channels, rowsOf, [&] { return false; }, {}));
  ASSERT_TRUE(full);
  EXPECT_EQ(calls, 1000);
  EXPECT_EQ(full->categories().size(), 7);
}

TEST(GuideIndex, CacheIsKeyedOnListIdentityAndDataVersion) {
  QTemporaryDir dir;
  EpgService svc(EpgServiceOptions{dir.path(), nullptr});
  GuideIndexCache cache(&svc);
  auto list = std::make_shared<const QList<Channel>>(QList<Channel>{ch(QStringLiteral("a"))});
  auto equal = std::make_shared<const QList<Channel>>(*list);
  auto index = std::make_shared<GuideIndex>(QList<GuideCatPtr>{});
  cache.store(list, svc.dataVersion(), index);
  EXPECT_EQ(cache.lookup(list, svc.dataVersion()).get(), index.get());
  EXPECT_FALSE(cache.lookup(equal, svc.dataVersion()));
  EXPECT_FALSE(cache.lookup(list, svc.dataVersion() + 1));
  // A clear raises the data version and publishes: the slot empties.
  QCoro::waitFor(svc.clearAll());
  EXPECT_FALSE(cache.lookup(list, 0));
  EXPECT_EQ(cache.version(), -1);
  // The slot never keeps a list alive.
  cache.store(list, svc.dataVersion(), index);
  std::weak_ptr<const QList<Channel>> weak = list;
  list.reset();
  EXPECT_TRUE(weak.expired());
}

GuideSearchCorpusPtr corpusOf(const QStringList& names, QByteArray flags = {}) {
  QList<Channel> channels;
  for (const QString& n : names) channels.append(ch(n));
  return QCoro::waitFor(buildGuideSearchCorpus(channels, flags, [] { return false; }));
}

GuideSearchResult search(const GuideSearchCorpusPtr& corpus, const QString& query, int cap = 60) {
  auto r = QCoro::waitFor(searchGuideChannels(corpus, query, [] { return false; }, cap));
  return r.value_or(GuideSearchResult{});
}

TEST(GuideSearch, RanksAndBuckets) {
  auto corpus = corpusOf({"Alpha News", "One Alpha", "AlphaOne", "Alpha One HD", "alpha  one"});
  EXPECT_EQ(corpus->keys[3], QStringLiteral("alpha one hd"));
  const GuideSearchResult r = search(corpus, QStringLiteral("Alpha  one!"));
  EXPECT_EQ(r.total, 4);
  QList<int> order;
  for (const auto& h : r.hits) order.append(h.position);
  // whole-prefix (3, 4 in corpus order), then word starts (1), then anywhere (2).
  EXPECT_EQ(order, (QList<int>{3, 4, 1, 2}));
  EXPECT_FALSE(r.capped());
  // A repeated word counts once (the whole query then prefixes nothing).
  const GuideSearchResult repeated = search(corpus, QStringLiteral("alpha one one"));
  EXPECT_EQ(repeated.total, 4);
  EXPECT_EQ(repeated.hits.first().position, 1);

  const GuideSearchResult blank = search(corpus, QStringLiteral(" ?! "));
  EXPECT_EQ(blank.total, 0);
  EXPECT_TRUE(blank.hits.isEmpty());
}

TEST(GuideSearch, DataFlagsCapsAndCancel) {
  // Same names; the one with guide data comes first.
  auto withData = corpusOf({"Sport 1", "Sport 1"}, QByteArray::fromHex("0001"));
  GuideSearchResult r = search(withData, QStringLiteral("sport"));
  ASSERT_EQ(r.hits.size(), 2);
  EXPECT_EQ(r.hits[0], (GuideSearchHit{1, true}));
  EXPECT_EQ(r.hits[1], (GuideSearchHit{0, false}));
  // Wrong flag length: nobody has data.
  auto wrong = corpusOf({"Sport 1", "Sport 2"}, QByteArray::fromHex("01"));
  for (const auto& h : search(wrong, QStringLiteral("sport")).hits) EXPECT_FALSE(h.hasData);

  QStringList many;
  for (int i = 0; i < 100; ++i) many.append(QStringLiteral("news %1").arg(i));
  many.append(QStringLiteral("World News"));
  auto big = corpusOf(many);
  r = search(big, QStringLiteral("news"), 40);
  EXPECT_EQ(r.hits.size(), 40);
  EXPECT_EQ(r.total, 101);
  EXPECT_TRUE(r.capped());
  EXPECT_EQ(r.hits.first().position, 0);

  // A cancel raised during the walk ends it at the next pause.
  platform::FakeClock clock;
  QStringList huge;
  for (int i = 0; i < 2000; ++i) huge.append(QStringLiteral("chan %1").arg(i));
  auto corpus = corpusOf(huge);
  bool cancel = false;
  auto task = searchGuideChannels(corpus, QStringLiteral("chan"), [&] { return cancel; }, 60, 0);
  EXPECT_FALSE(task.isReady());
  cancel = true;
  EXPECT_FALSE(drive(clock, std::move(task)).has_value());
}

}  // namespace
}  // namespace ombrix
