/*
 * Catch-up day counts are followed here from a live channel list to a compact text archive, the
 * values published for an account, and an index of the channels that have catch-up. Adopting a
 * list builds an archive labelled with the account's fingerprint, stores its text as a catalog
 * meta value and mirrors "fingerprint:count" in the preferences; after a restart these bring the
 * published values back. CatchupAvailability and CatchupIndexCache are shared instances, so the
 * fixture gives the former in-memory stores and resets it around its tests. The work is
 * asynchronous, so tests wait for the task or poll for a state.
 */
#include "services/catchup/catchup_availability.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include "platform/preferences.h"
#include "platform/async_event.h"

using namespace ombrix;

namespace {

AuthStatus xtreamStatus(const char* server, const char* user) {
  AuthStatus s;
  s.status = QStringLiteral("active");
  s.playlistType = QStringLiteral("xtream");
  s.xtreamUrl = QString::fromLatin1(server);
  s.xtreamUsername = QString::fromLatin1(user);
  s.xtreamPassword = QStringLiteral("pw");
  return s;
}

Channel liveChannel(const QString& id, int days, const char* group = "News") {
  ChannelFields f;
  f.id = id;
  f.name = QStringLiteral("Ch ") + id;
  f.groupTitle = QString::fromLatin1(group);
  f.catchupDays = days;
  return Channel(f);
}

CatchupArchivePtr decodeNow(const QString& text) {
  return QCoro::waitFor(CatchupArchive::decodeSliced(text, {}));
}

// The catalog meta value in memory; writes can be held back to let a test act in between.
struct MemoryMeta {
  QHash<QString, QString> values;
  bool holdWrites = false;
  AsyncEventPtr released = std::make_shared<AsyncEvent>();
  int writes = 0;
  int held = 0;  // writes that reached the gate

  static platform::Task<std::optional<QString>> get(MemoryMeta* m, QString key) {
    co_return m->values.contains(key) ? std::optional<QString>(m->values.value(key)) : std::nullopt;
  }
  // Key and value are taken by value because a coroutine keeps its own copies of such parameters
  // while suspended; references could dangle. The MemoryMeta itself must outlive the task.
  static platform::Task<void> set(MemoryMeta* m, QString key, QString value) {
    if (m->holdWrites) {
      // Counted before suspending, so a test can tell that a write is in flight. The flag is read
      // on entry only: clearing it later does not free a write already waiting, which needs the
      // event.
      ++m->held;
      const AsyncEventPtr gate = m->released;
      co_await gate->wait();
    }
    ++m->writes;
    m->values.insert(key, value);
  }
};

class AvailabilityFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The stores go in before the reset, so that the reset works on this test's stores.
    avail().setPreferences(&prefs);
    avail().setMetaStore([this](QString k) { return MemoryMeta::get(&meta, k); },
                         [this](QString k, QString v) { return MemoryMeta::set(&meta, k, v); });
    avail().reset();
  }
  void TearDown() override {
    // The instance outlives the fixture, and its callbacks hold this. It is reset while the stores
    // still exist and then detached from them.
    avail().reset();
    avail().setPreferences(nullptr);
    avail().setMetaStore({}, {});
  }
  static CatchupAvailability& avail() { return CatchupAvailability::instance(); }
  // Lets the detached work run until the condition holds; part of it runs on a worker, so this
  // waits for its events rather than counting turns.
  static void spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) QTest::qWait(1);
    // The condition is evaluated once more here, so it must stay true once reached. A failure
    // leaves this helper, not the calling test.
    ASSERT_TRUE(done());
  }

  platform::MemoryPreferences prefs;
  MemoryMeta meta;
};

}  // namespace

TEST(CatchupArchive, TextFormAndLimits) {
  const CatchupArchive archive(QStringLiteral("abcdef012345"),
                               {{QStringLiteral("101"), 7}, {QStringLiteral("102"), 3}, {QStringLiteral("103"), 7}});
  const auto encoded = QCoro::waitFor(archive.encode({}));
  ASSERT_TRUE(encoded);
  // The header holds version, fingerprint and count; then comes one line per day value, in
  // ascending order, listing its ids. 101 and 103 share the line for 7.
  EXPECT_EQ(encoded->text, QStringLiteral("v1|abcdef012345|3\n3:102\n7:101,103"));
  EXPECT_FALSE(encoded->cut);
  const CatchupArchivePtr back = decodeNow(encoded->text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count(), 3);
  EXPECT_EQ(back->daysForId(QStringLiteral("103")), 7);

  // Bad parts are skipped one by one: the id "x", the line "foo", the zero-day line and the empty
  // id between commas. 400 days is capped at 365. That leaves 1, 2, 3, 4, 5 and 6, so the count is
  // 6 whatever the header's 5 says.
  const CatchupArchivePtr read = decodeNow(QStringLiteral("v1|fp|5\n7:1,2,x,3\nfoo\n0:9\n2:4,,5\n400:6"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->count(), 6);
  EXPECT_EQ(read->daysForId(QStringLiteral("2")), 7);
  EXPECT_EQ(read->daysForId(QStringLiteral("5")), 2);
  EXPECT_EQ(read->daysForId(QStringLiteral("9")), 0);
  EXPECT_EQ(read->daysForId(QStringLiteral("6")), 365);
  // A bad header rejects the whole text: empty, another version, too few fields, no fingerprint,
  // or a count that is negative or no number.
  for (const char* bad : {"", "v2|fp|1\n1:1", "v1|fp\n1:1", "v1||1\n1:1", "v1|fp|-1\n1:1", "v1|fp|x"}) {
    EXPECT_FALSE(decodeNow(QString::fromLatin1(bad))) << bad;
  }

  // 60,001 channels: the text holds 60,000 and says it was cut.
  QList<QPair<QString, int>> many;
  for (int i = 0; i < 60001; ++i) many.append({QString::number(1000000 + i), 1 + i % 3});
  const CatchupArchive big(QStringLiteral("abcdef012345"), many);
  EXPECT_EQ(big.count(), 60001);
  const auto bigText = QCoro::waitFor(big.encode({}));
  ASSERT_TRUE(bigText);
  EXPECT_TRUE(bigText->cut);
  // The header states the number of ids written, not the 60,001 held in memory.
  EXPECT_TRUE(bigText->text.startsWith(QStringLiteral("v1|abcdef012345|60000\n")));
  EXPECT_LE(bigText->text.size(), CatchupArchive::kMaxChars);
  EXPECT_EQ(decodeNow(bigText->text)->count(), 60000);
  // A stale run is abandoned.
  EXPECT_FALSE(QCoro::waitFor(big.encode([] { return true; })));

  // The character limit: long ids stop the writer before 60,000.
  QList<QPair<QString, int>> longIds;
  // Each id has 15 digits and a comma, so the full text would need about 640,000 characters. With
  // 40,000 ids the entry limit is not reached, so only the character limit can cause the cut.
  for (int i = 0; i < 40000; ++i) longIds.append({QString::number(100000000000000LL + i), 5});
  const auto longText = QCoro::waitFor(CatchupArchive(QStringLiteral("f"), longIds).encode({}));
  EXPECT_TRUE(longText->cut);
  EXPECT_LE(longText->text.size(), CatchupArchive::kMaxChars);
}

TEST(CatchupArchive, BuiltFromLiveChannels) {
  // "1a", the empty id and the channel with 0 days are left out, and 400 days is capped at 365.
  // The repeated "10" is one entry that ends with 5 instead of 3, which makes two entries.
  const QList<Channel> channels{liveChannel(QStringLiteral("10"), 3), liveChannel(QStringLiteral("1a"), 3),
                                liveChannel(QString(), 3),           liveChannel(QStringLiteral("11"), 0),
                                liveChannel(QStringLiteral("012"), 400), liveChannel(QStringLiteral("10"), 5)};
  const CatchupArchivePtr a = QCoro::waitFor(CatchupArchive::build(channels, QStringLiteral("fp"), {}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->count(), 2);
  EXPECT_EQ(a->entries().front(), (QPair<QString, int>{QStringLiteral("10"), 5}));
  EXPECT_EQ(a->daysForId(QStringLiteral("012")), 365);
  // Ids are compared as text, so the leading zero counts.
  EXPECT_EQ(a->daysForId(QStringLiteral("12")), 0);
  // An archive entry wins over the channel's own days, 365 over 2; a channel the archive lacks
  // keeps its own value.
  EXPECT_EQ(catchupDaysFor(liveChannel(QStringLiteral("012"), 2), a.get()), 365);
  EXPECT_EQ(catchupDaysFor(liveChannel(QStringLiteral("99"), 2), a.get()), 2);
}

TEST_F(AvailabilityFixture, FingerprintHydrateAndVisibility) {
  // Letter case in the server, trailing slashes and spaces around the username do not affect the
  // fingerprint, but letter case in the username does.
  const AuthStatus a = xtreamStatus("HTTP://Panel.Example:8080//", " alice ");
  const AuthStatus b = xtreamStatus("http://panel.example:8080", "alice");
  const AuthStatus c = xtreamStatus("http://panel.example:8080", "Alice");
  const auto fa = avail().fingerprintOf(&a);
  ASSERT_TRUE(fa);
  EXPECT_EQ(fa->size(), 12);
  EXPECT_EQ(fa, avail().fingerprintOf(&b));
  EXPECT_NE(fa, avail().fingerprintOf(&c));
  AuthStatus m3u = b;
  m3u.playlistType = QStringLiteral("m3u");
  EXPECT_FALSE(avail().fingerprintOf(&m3u));
  EXPECT_FALSE(avail().fingerprintOf(nullptr));

  struct Case {
    QString mirror;
    bool published;
    int count;
  };
  // The mirror must be an exact fingerprint, a colon and a count within range. Zero is valid and
  // means the account is known to have no catch-up, which differs from nothing being published.
  const Case cases[] = {{*fa + QStringLiteral(":12"), true, 12},
                        {fa->toUpper() + QStringLiteral(":12"), false, 0},
                        {*fa + QStringLiteral(":10000001"), false, 0},
                        {*fa + QStringLiteral(":0"), true, 0},
                        {*fa, false, 0}};
  for (const Case& k : cases) {
    // Clears what the previous case published; it comes before the new mirror is written because a
    // reset leaves no mirror behind.
    avail().reset();
    prefs.setString(QStringLiteral("catchup_avail_v1"), k.mirror);
    avail().hydrate(&prefs);
    EXPECT_EQ(avail().publishedFingerprint().has_value(), k.published) << k.mirror.toStdString();
    EXPECT_EQ(avail().publishedCount(), k.count) << k.mirror.toStdString();
  }
  avail().reset();
  prefs.setString(QStringLiteral("catchup_avail_v1"), *fa + QStringLiteral(":4"));
  avail().hydrate(&prefs);
  EXPECT_TRUE(avail().visibleFor(&b));
  EXPECT_FALSE(avail().visibleFor(&c));
  EXPECT_FALSE(avail().visibleFor(&m3u));
  // Marking the account empty hides catch-up and also rewrites the mirror with 0, so the next
  // start reads the same state.
  avail().markEmpty(*fa);
  EXPECT_FALSE(avail().visibleFor(&b));
  EXPECT_EQ(prefs.getString(QStringLiteral("catchup_avail_v1")), *fa + QStringLiteral(":0"));
}

TEST_F(AvailabilityFixture, AdoptionStoresRestoresAndResets) {
  const AuthStatus status = xtreamStatus("http://panel.example", "bob");
  const QString fp = *avail().fingerprintOf(&status);
  QSignalSpy changed(&avail(), &CatchupAvailability::changed);
  QList<Channel> live{liveChannel(QStringLiteral("1"), 3), liveChannel(QStringLiteral("2"), 0),
                      liveChannel(QStringLiteral("3"), 7)};
  QCoro::waitFor(avail().onLiveAdopted(live, status));
  EXPECT_EQ(avail().publishedFingerprint(), fp);
  EXPECT_EQ(avail().publishedCount(), 2);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(meta.values.value(QStringLiteral("catchup_archive_v1")), QStringLiteral("v1|%1|2\n3:1\n7:3").arg(fp));
  EXPECT_EQ(prefs.getString(QStringLiteral("catchup_avail_v1")), fp + QStringLiteral(":2"));

  // A restart: the published values come back from the stored text.
  avail().reset();
  // The reset emptied the stored text as well, so it is put back to stand for what a real restart
  // would find.
  meta.values.insert(QStringLiteral("catchup_archive_v1"), QStringLiteral("v1|%1|2\n3:1\n7:3").arg(fp));
  QCoro::waitFor(avail().onCatalogRestored(status));
  EXPECT_EQ(avail().publishedCount(), 2);
  const CatchupArchivePtr loaded = QCoro::waitFor(avail().loadArchive(fp, {}));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->daysForId(QStringLiteral("3")), 7);

  // Another account's stored text is never used.
  const AuthStatus other = xtreamStatus("http://panel.example", "carol");
  QCoro::waitFor(avail().onCatalogRestored(other));
  EXPECT_EQ(avail().publishedFingerprint(), fp);
  EXPECT_FALSE(QCoro::waitFor(avail().loadArchive(*avail().fingerprintOf(&other), {})));

  // A reset while the adoption writes: the meta value ends empty and the mirror absent.
  meta.holdWrites = true;
  auto running = avail().onLiveAdopted(live, status);
  // Waiting for held ensures the write is already at the gate. A reset made earlier would not test
  // an old write landing after it.
  spinUntil([this] { return avail().publishedCount() == 2 && avail().currentArchive() && meta.held > 0; });
  avail().reset();
  // Cleared before the gate opens, so that any later write passes straight through while the held
  // one is released.
  meta.holdWrites = false;
  meta.released->set();
  QCoro::waitFor(std::move(running));
  // value() returns an empty string for a missing key too, so this accepts either an emptied or an
  // absent entry.
  EXPECT_EQ(meta.values.value(QStringLiteral("catchup_archive_v1")), QString());
  EXPECT_FALSE(prefs.getString(QStringLiteral("catchup_avail_v1")));
  EXPECT_EQ(avail().publishedCount(), 0);

  // An M3U playlist publishes nothing.
  AuthStatus m3u = status;
  m3u.playlistType = QStringLiteral("m3u");
  QCoro::waitFor(avail().onLiveAdopted(live, m3u));
  EXPECT_FALSE(avail().publishedFingerprint());
}

TEST_F(AvailabilityFixture, CatchupIndexAndItsCache) {
  auto channels = std::make_shared<const QList<Channel>>(QList<Channel>{
      liveChannel(QStringLiteral("1"), 3, "News"), liveChannel(QStringLiteral("2"), 0, "News"),
      liveChannel(QStringLiteral("3"), 0, "Sport"), liveChannel(QStringLiteral("4"), 2, "Sport")});
  const auto archive = std::make_shared<const CatchupArchive>(
      QStringLiteral("fp"), QList<QPair<QString, int>>{{QStringLiteral("3"), 5}});
  // Channels 1 and 4 qualify by their own days and 3 through the archive, while 2 has neither and
  // is dropped. List order is kept, so 3 is at position 1.
  const CatchupIndexPtr index = QCoro::waitFor(buildCatchupIndex(*channels, archive, {}, nullptr));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->channels->size(), 3);
  EXPECT_EQ(index->channels->at(1).id(), QStringLiteral("3"));
  EXPECT_EQ(index->daysFor(index->channels->at(1)), 5);
  int rows = 0;
  for (const auto& cat : index->guide->categories()) rows += cat->count();
  EXPECT_EQ(rows, 3);
  EXPECT_FALSE(QCoro::waitFor(buildCatchupIndex(*channels, archive, [] { return true; }, nullptr)));

  auto& cache = CatchupIndexCache::instance();
  // Taken before the adoption below, as a build would note it when starting.
  const int generation = cache.generation();
  cache.store(channels, archive, 4, index, generation);
  EXPECT_EQ(cache.lookup(channels, archive, 4), index);
  EXPECT_FALSE(cache.lookup(channels, archive, 5));
  // A copy with equal contents misses, because the cache compares the list object and not its
  // channels.
  EXPECT_FALSE(cache.lookup(std::make_shared<const QList<Channel>>(*channels), archive, 4));
  // A new adoption empties the slot; a build that started before it is not stored.
  QCoro::waitFor(avail().onLiveAdopted(*channels, xtreamStatus("http://p", "u")));
  EXPECT_FALSE(cache.lookup(channels, archive, 4));
  // The adoption has moved the generation on, so this store with the old number is ignored and the
  // outdated index cannot return.
  cache.store(channels, archive, 4, index, generation);
  EXPECT_FALSE(cache.lookup(channels, archive, 4));
}
