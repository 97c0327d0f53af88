// The pure merge and selection rules of a pull.
#include <gtest/gtest.h>

#include "services/cloudsync/cloudsync_apply.h"

namespace ombrix {
namespace {

namespace rules = cloudsync_apply;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The tests tell favourites apart by URL alone, so kind and name are fixed filler.
SyncFavorite rulesFav(const QString& url) {
  SyncFavorite f;
  f.streamUrl = url;
  f.kind = QStringLiteral("live");
  f.name = QStringLiteral("x");
  return f;
}

// The default duration of 0 gives an ordinary row; tests about finished films pass both position
// and duration.
SyncHistory rulesRow(const QString& url, qint64 at, qint64 pos = 1000, qint64 dur = 0) {
  SyncHistory h;
  h.streamUrl = url;
  h.kind = QStringLiteral("movie");
  h.name = QStringLiteral("Heat");
  h.positionMs = pos;
  h.durationMs = dur;
  h.watchedAtMs = at;
  return h;
}

// The three differ just in the stream id at the end, so they count as three separate streams on
// one account.
const QString kA = QStringLiteral("http://prov.example:8080/live/ann/pw/1.ts");
const QString kB = QStringLiteral("http://prov.example:8080/live/ann/pw/2.ts");
const QString kC = QStringLiteral("http://prov.example:8080/live/ann/pw/3.ts");
// The same stream as kA under another account and extension.
const QString kAOther = QStringLiteral("https://PROV.example:8080/live/bob/pw2/1.m3u8");

TEST(ApplyRulesFavorites, IncrementalOnlyAddsAndRemembersSpellings) {
  SyncQueue queue;
  // The queued delete is a local change the server has not seen, so the server's kC must not be
  // added again.
  queue.put(SyncOp::favDelete(kC));
  const QStringList local{kA};
  // Maps streams to the spelling used here; through it the merge sees that kAOther is already
  // present as kA.
  const auto index = rules::localSignatureIndex(local);
  const FavoritesMerge m =
      rules::mergeIncrementalFavorites(local, queue, {rulesFav(kAOther), rulesFav(kB), rulesFav(kC), rulesFav(kB)}, index);
  EXPECT_EQ(m.urls, (QStringList{kA, kB}));  // kC waits as a local delete; kAOther is kA
  // The local spelling stays in the list and the server's is kept beside it as an alias.
  EXPECT_EQ(m.aliases.value(kA), QSet<QString>{kAOther});
  EXPECT_TRUE(m.toSeed.isEmpty());
}

TEST(ApplyRulesFavorites, FullIsAuthoritativeExceptQueuedAndUnsyncable) {
  SyncQueue queue;
  SyncFavorite queued = rulesFav(kC);
  // kC is queued but not in the local list, so its place in the result can come only from the
  // queue.
  queue.put(SyncOp::favUpsert(queued));
  const QString weird = QStringLiteral("file:///home/me/clip.ts");
  const QStringList local{kA, kB, weird};
  // The final false makes the server's list decide: kB is dropped because the server lacks it and
  // nothing is queued for it.
  const FavoritesMerge m = rules::mergeFullFavorites(local, queue, {rulesFav(kAOther)},
                                                     rules::localSignatureIndex(local), false);
  // kAOther stands for kA; kB is gone from the server; kC waits in the queue; weird never syncs.
  EXPECT_EQ(m.urls, (QStringList{kA, kC, weird}));
  EXPECT_EQ(m.aliases.value(kA), QSet<QString>{kAOther});

  // The same lists with an empty server and the last flag true: nothing local is removed, and the
  // queued kC comes first.
  const FavoritesMerge seeding = rules::mergeFullFavorites(local, queue, {}, std::nullopt, true);
  EXPECT_EQ(seeding.urls, (QStringList{kC, kA, kB, weird}));
  // kC is left out of the seeds because its upsert is already waiting in the queue.
  EXPECT_EQ(seeding.toSeed, (QStringList{kA, kB, weird}));
}

TEST(ApplyRulesFavorites, APendingDeleteIsNotBroughtBackByAFullPull) {
  SyncQueue queue;
  queue.put(SyncOp::favDelete(kA));
  // The delete names kA alone, yet kAOther is held back too, so queued deletes match by stream and
  // not by exact text.
  const FavoritesMerge m = rules::mergeFullFavorites({kA}, queue, {rulesFav(kA), rulesFav(kAOther)},
                                                     rules::localSignatureIndex({kA}), false);
  EXPECT_TRUE(m.urls.isEmpty());
}

TEST(ApplyRulesHistory, SelectionTable) {
  struct Case {
    const char* what;
    SyncHistory row;
    // Zero means no local timestamp is put in the map at all.
    qint64 histTs;
    // Rows at or before this time are dropped: a cutoff of t rejects a row watched at t, while t -
    // 1 lets it through.
    std::optional<qint64> cutoff;
    bool queued;
    bool incremental;
    bool full;
  };
  const qint64 t = 1'000'000'000;
  const QString u = QStringLiteral("http://p.example/movie/u/p/9.mp4");
  // The finished row stands at 5,990,000 of 6,000,000 ms and is refused by both selections. The
  // 60-second clip at 59,000 of 60,000 ms is just as close to its end but is kept, so very short
  // items are not treated as finished.
  const std::vector<Case> cases = {
      {"plain", rulesRow(u, t), 0, std::nullopt, false, true, true},
      {"known newer here", rulesRow(u, t), t, std::nullopt, false, false, true},
      {"queued here", rulesRow(u, t), 0, std::nullopt, true, false, true},
      {"finished 100 min", rulesRow(u, t, 6'000'000 - 10'000, 6'000'000), 0, std::nullopt, false, false, false},
      {"60 s never finished", rulesRow(u, t, 59'000, 60'000), 0, std::nullopt, false, true, true},
      {"before cutoff", rulesRow(u, t), 0, t, false, false, false},
      {"after cutoff", rulesRow(u, t), 0, t - 1, false, true, true},
  };
  for (const Case& c : cases) {
    SyncQueue queue;
    if (c.queued) queue.put(SyncOp::histUpsert(c.row));
    QMap<QString, qint64> ts;
    if (c.histTs) ts.insert(u, c.histTs);
    // Each row is tested alone, so the result size is 1 or 0. An equal local timestamp is enough
    // to skip the row here, as it brings nothing newer.
    EXPECT_EQ(rules::selectHistoryIncremental({c.row}, queue, ts, c.cutoff, {}).size(), c.incremental ? 1 : 0) << c.what;
    // The full selection takes no local timestamps and keeps queued rows, which is why those two
    // cases differ from the incremental column.
    EXPECT_EQ(rules::selectHistoryFull({c.row}, queue, c.cutoff, {}).size(), c.full ? 1 : 0) << c.what;
  }
}

TEST(ApplyRulesHistory, CapsPerScopeNewestFirst) {
  QList<SyncHistory> rows;
  // Times rise with i, from 1000 to 1049, so the newest row is added last and the selection has to
  // sort.
  for (int i = 0; i < 50; ++i) rows << rulesRow(QStringLiteral("http://a.example/movie/u/p/%1.mp4").arg(i), 1000 + i);
  for (int i = 0; i < 5; ++i) rows << rulesRow(QStringLiteral("http://b.example/movie/u/p/%1.mp4").arg(i), 10 + i);
  // Rows from b.example get an empty scope, which still forms a group of its own.
  auto scope = [](const QString& url) { return url.contains(QLatin1String("a.example")) ? QStringLiteral("A") : QString(); };
  const QList<SyncHistory> picked = rules::selectHistoryFull(rows, SyncQueue(), std::nullopt, scope);
  // 30 of the 50 rows in scope A plus all 5 with the empty scope.
  ASSERT_EQ(picked.size(), 35);
  EXPECT_EQ(picked.first().watchedAtMs, 1049);
  // Without a scope function all 55 rows share a single limit of 30.
  EXPECT_EQ(rules::selectHistoryFull(rows, SyncQueue(), std::nullopt, {}).size(), 30);
}

TEST(ApplyRulesHistory, CutoffPassSkipsQueuedPlayingAndNewerRows) {
  const qint64 cutoff = 5000;
  QList<SyncHistory> rows;
  rows << rulesRow(QStringLiteral(" http://p.example/movie/u/p/1.mp4 "), 4000);  // trimmed on the way out
  rows << rulesRow(QStringLiteral("http://p.example/movie/u/p/2.mp4"), 6000);    // after the clear
  rows << rulesRow(QStringLiteral("http://p.example/movie/u/p/3.mp4"), 4000);    // queued
  rows << rulesRow(QStringLiteral("http://p.example/movie/u/p/4.mp4"), 4000);    // playing here
  rows << rulesRow(QStringLiteral("http://p.example/movie/u/p/5.mp4"), 4000);    // watched here later
  SyncQueue queue;
  // A pending delete protects the row just as a pending upsert would.
  queue.put(SyncOp::histDelete(QStringLiteral("http://p.example/movie/u/p/3.mp4")));
  // The row itself is from 4000, before the cutoff, but the local time 7000 lies after 5000 and
  // keeps it out of the result.
  QMap<QString, qint64> ts{{QStringLiteral("http://p.example/movie/u/p/5.mp4"), 7000}};
  const QStringList out = rules::cutoffPass(rows, cutoff, queue, ts, [](const QString& url) {
    return url.endsWith(QLatin1String("/4.mp4"));
  });
  EXPECT_EQ(out, QStringList{QStringLiteral("http://p.example/movie/u/p/1.mp4")});

  QList<SyncHistory> many;
  // All 150 rows are older than the cutoff, yet one pass returns at most 100 of them.
  for (int i = 0; i < 150; ++i) many << rulesRow(QStringLiteral("http://p.example/movie/u/p/%1.mp4").arg(100 + i), 10);
  EXPECT_EQ(rules::cutoffPass(many, cutoff, SyncQueue(), {}, {}).size(), 100);
}

}  // namespace
}  // namespace ombrix
