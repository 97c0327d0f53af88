// Storage and parental-lock hot paths: the guard's filter on an unchanged list (one memo
// lookup, no copy), sorting 50,000 category names by collation key, and one PIN check of
// 1000 SHA-256 rounds (must stay well under a frame: target < 2 ms), and a preference write's
// worst case in a large store across several copies of it (the copies run on the store's
// own thread: the slowest write stays a plain write's commit and sync, well under one copy,
// which one_copy_ms shows).
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "platform/preferences.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "utils/channel_sort.h"

using namespace ombrix;

namespace {

QString randomName(std::mt19937& rng) {
  static const char* words[] = {"News", "Sport", "Kids", "Movies", "Top", "Series", "Drama", "HD", "FHD", "4K",
                                "أفلام", "مسلسلات", "Docs", "Music", "World", "Cinema", "Live", "VOD"};
  QString s;
  const int n = 1 + int(rng() % 3);
  for (int i = 0; i < n; ++i) s += QString::fromUtf8(words[rng() % std::size(words)]) + u' ';
  return s + QString::number(rng() % 500);
}

void BM_FilterVisibleMemoHit(benchmark::State& state) {
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  ParentalService service(prefs);
  ParentalGuard guard(service);
  QCoro::waitFor(service.setPin("1234"));
  service.setLockedGroups({"Locked"});
  std::mt19937 rng(7);
  ChannelList items;
  for (int i = 0; i < int(state.range(0)); ++i) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = randomName(rng);
    f.groupTitle = i % 50 == 0 ? QStringLiteral("Locked") : QStringLiteral("Films");
    items << Channel(std::move(f));
  }
  const auto list = std::make_shared<const ChannelList>(std::move(items));
  const auto first = guard.filterVisible(list);  // fills the memo
  for (auto _ : state) {
    auto out = guard.filterVisible(list);
    if (out != first) state.SkipWithError("memo missed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FilterVisibleMemoHit)->Arg(20'000);

void BM_SortNamesByCollation(benchmark::State& state) {
  std::mt19937 rng(3);
  QStringList names;
  for (int i = 0; i < int(state.range(0)); ++i) names << randomName(rng);
  for (auto _ : state) {
    auto out = sortNamesByCollation(names, false);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortNamesByCollation)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_PinCheck(benchmark::State& state) {
  const QString record = ParentalService::newV2Record("4711");
  for (auto _ : state) {
    const bool ok = ParentalService::verifyV2(record, "4711");
    if (!ok) state.SkipWithError("record did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_PinCheck)->Unit(benchmark::kMicrosecond);

// A store of the given number of history-sized rows, written in one transaction in the
// store's own format, then opened and written to as the player does: one value at a time.
void BM_PrefsWriteWorstCaseLargeStore(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value);"
                     "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO prefs VALUES(?1, 1, ?2)", -1, &st, nullptr);
    const QByteArray value = QByteArray(200, 'h');
    for (int i = 0; i < int(state.range(0)); ++i) {
      const QByteArray key = "vod_position_" + QByteArray::number(i);
      sqlite3_bind_text(st, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, value.constData(), int(value.size()), SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  platform::SqlitePreferences prefs(path);
  prefs.waitUntilDurable(600'000);
  qint64 worstNs = 0;
  std::vector<qint64> all;
  int n = 0;
  for (auto _ : state) {
    // Enough writes for three copies.
    for (int i = 0; i < platform::SqlitePreferences::kCheckpointEveryWrites * 3; ++i) {
      QElapsedTimer t;
      t.start();
      ++n;
      prefs.setInt(QStringLiteral("vod_position_%1").arg(n % 1000), n);
      const qint64 ns = t.nsecsElapsed();
      worstNs = std::max(worstNs, ns);
      all.push_back(ns);
    }
    state.PauseTiming();
    prefs.waitUntilDurable(600'000);
    state.ResumeTiming();
  }
  // What a write used to wait for when the copy ran on its thread.
  QElapsedTimer copy;
  copy.start();
  prefs.checkpoint();
  state.counters["one_copy_ms"] = double(copy.nsecsElapsed()) / 1e6;
  std::sort(all.begin(), all.end());
  state.counters["worst_write_ms"] = double(worstNs) / 1e6;
  state.counters["median_write_ms"] = all.empty() ? 0.0 : double(all[all.size() / 2]) / 1e6;
  state.counters["store_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PrefsWriteWorstCaseLargeStore)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

