/*
 * Runs SQL through a worker that executes it on a thread of its own, and checks results, errors
 * and file handling as the caller sees them. The same work is reached in three ways: blocking Sync
 * calls, futures, and coroutines that await those futures. Errors cross back to the caller as
 * SqliteError, whichever way was used. Fixture tests share a table t in a database opened
 * beforehand, while the lifecycle tests build their own workers because opening, closing and
 * destruction are what they examine.
 */
#include "platform/sqlite_worker.h"
#include "support/full_disk.h"
#include "support/test_helpers.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using ombrix::testing::fileMode;

using namespace ombrix::platform;

namespace {


class SqliteWorkerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    _worker.openSync(path());
    _worker.execSync("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)");
  }
  QString path() const { return _dir.filePath("test.db"); }
  // COUNT(*) yields one row with one column even for an empty table, so the two at(0) calls have
  // something to read.
  qlonglong count() { return _worker.querySync("SELECT COUNT(*) FROM t").at(0).at(0).toLongLong(); }

  QTemporaryDir _dir;
  // Declared after _dir and therefore destroyed first, so the worker is done with the database
  // before its directory is removed.
  SqliteWorker _worker;
};

TEST_F(SqliteWorkerTest, ConcurrentCallersGetTheirOwnResults) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Text that would break concatenated SQL must go through untouched.
        const QString text = QStringLiteral("t%1'; DROP TABLE t; -- %2").arg(t).arg(i);
        // The key is unique per thread and round because rounds stay below 1000: thread 2, round 7
        // writes 2007.
        _worker.execSync("INSERT INTO t(a, b) VALUES(?, ?)", {t * 1000 + i, text});
        const SqlRows rows = _worker.querySync("SELECT b FROM t WHERE a = ?", {t * 1000 + i});
        // A result delivered to the wrong caller would carry another thread's text. The threads
        // only count mismatches, and the test judges the total after joining them.
        if (rows.size() != 1 || rows[0].at(0).toString() != text) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(count(), kThreads * kRounds);
}

TEST_F(SqliteWorkerTest, ValuesKeepTheirTypes) {
  // A column without a declared type has no conversion preference, so SQLite keeps each value as
  // it was bound.
  _worker.execSync("CREATE TABLE v (x)");
  // 1 << 40 does not fit in 32 bits, and the blob starts with a NUL byte, so a truncated integer
  // or a blob cut at its first zero would show up below.
  const SqlParams values = {QVariant(), QVariant(qint64(1) << 40), QVariant(2.5), QVariant(QStringLiteral("é")),
                            QVariant(QByteArray("\0\1\2", 3)), QVariant(true)};
  for (const QVariant& v : values) _worker.execSync("INSERT INTO v VALUES(?)", {v});
  // Rowid order is insertion order here, which lets row n be compared with values[n].
  const SqlRows rows = _worker.querySync("SELECT x FROM v ORDER BY rowid");
  ASSERT_EQ(rows.size(), values.size());
  EXPECT_FALSE(rows[0][0].isValid());
  EXPECT_EQ(rows[1][0].typeId(), QMetaType::LongLong);
  EXPECT_EQ(rows[1][0].toLongLong(), qint64(1) << 40);
  EXPECT_EQ(rows[2][0].typeId(), QMetaType::Double);
  EXPECT_EQ(rows[2][0].toDouble(), 2.5);
  EXPECT_EQ(rows[3][0].typeId(), QMetaType::QString);
  EXPECT_EQ(rows[3][0].toString(), QStringLiteral("é"));
  EXPECT_EQ(rows[4][0].typeId(), QMetaType::QByteArray);
  EXPECT_EQ(rows[4][0].toByteArray(), QByteArray("\0\1\2", 3));
  // SQLite has no boolean type; true comes back as the integer 1, so only the value is checked.
  EXPECT_EQ(rows[5][0].toLongLong(), 1);
}

TEST_F(SqliteWorkerTest, BatchedInsertsInOneTransaction) {
  std::vector<SqlParams> batch;
  for (int i = 0; i < 20000; ++i) batch.push_back({i, QStringLiteral("row %1").arg(i)});
  std::thread::id ranOn;
  const bool committed = _worker.transactionSync([&](SqliteConnection& c) {
    // Writing to a local by reference works because transactionSync does not return until the
    // function has run.
    ranOn = std::this_thread::get_id();
    c.insertBatch("INSERT INTO t(a, b) VALUES(?, ?)", batch);
    return true;
  });
  EXPECT_TRUE(committed);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(count(), 20000);
  EXPECT_EQ(_worker.querySync("SELECT b FROM t WHERE a = ?", {19999}).at(0).at(0).toString(), "row 19999");
}

TEST_F(SqliteWorkerTest, FailedTransactionsLeaveNothing) {
  // This row is the baseline count of 1 for the checks below, and its id 5 is what the later
  // insert collides with.
  _worker.execSync("INSERT INTO t(id, a) VALUES(5, 0)");
  auto insertRows = [](SqliteConnection& c) {
    SqliteStatement st = c.prepare("INSERT INTO t(a, b) VALUES(?, ?)");
    // The ids are left to SQLite, which continues after the highest one, 5, so these 100 rows do
    // not collide by themselves.
    for (int i = 0; i < 100; ++i) st.run({i, "x"});
  };

  // Returning false.
  EXPECT_FALSE(_worker.transactionSync([&](SqliteConnection& c) {
    insertRows(c);
    return false;
  }));
  EXPECT_EQ(count(), 1);

  // Throwing: the caller gets the exception.
  EXPECT_THROW(_worker.transactionSync([&](SqliteConnection& c) -> bool {
    // The bool return type is spelled out on the lambda because a body that only throws would be
    // deduced as void.
    insertRows(c);
    throw std::runtime_error("parse failed");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 1);

  // A constraint failure half-way, through the asynchronous form.
  QFuture<bool> f = _worker.transaction([&](SqliteConnection& c) {
    insertRows(c);
    // By now the transaction holds 100 new rows; the duplicate id makes the whole of it fail, not
    // just this statement.
    c.exec("INSERT INTO t(id, a) VALUES(5, 1)");
    return true;
  });
  try {
    // Waits for the worker and rethrows its exception here. The wait also keeps insertRows alive
    // while the queued lambda uses it by reference.
    f.result();
    ADD_FAILURE() << "no error";
  } catch (const SqliteError& e) {
    // The primary code is the low byte of the extended one: 1555 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  }
  EXPECT_EQ(count(), 1);

  // A nested failure rolls back only its savepoint.
  EXPECT_TRUE(_worker.transactionSync([&](SqliteConnection& c) {
    c.exec("INSERT INTO t(a) VALUES(1)");
    {
      // Leaves scope without a commit, so its 100 rows are undone while the outer insert stays: 1
      // row before plus 1 makes 2.
      SqliteTransaction inner(c);
      insertRows(c);
    }
    return true;
  }));
  EXPECT_EQ(count(), 2);
}

TEST_F(SqliteWorkerTest, ErrorsCarryTheCodeButNoValues) {
  struct Case {
    const char* name;
    QString sql;
    SqlParams params;
    // Expected primary code; the comparison ignores the extended part, which for the unique case
    // would name the kind of constraint.
    int primary;
  };
  // Makes the second insert of the same b fail, so that an error arises while a sensitive value is
  // bound.
  _worker.execSync("CREATE UNIQUE INDEX tb ON t(b)");
  _worker.execSync("INSERT INTO t(b) VALUES(?)", {"secret-value-123"});
  const Case cases[] = {
      {"missing table", "SELECT * FROM nope", {}, SQLITE_ERROR},
      {"syntax", "SELEKT 1", {}, SQLITE_ERROR},
      {"unique", "INSERT INTO t(b) VALUES(?)", {"secret-value-123"}, SQLITE_CONSTRAINT},
      {"param count", "SELECT ?", {1, 2}, SQLITE_RANGE},
      {"two statements", "SELECT 1; DROP TABLE t", {}, SQLITE_MISUSE},
      {"bad type", "SELECT ?", {QVariant(QPoint(1, 2))}, SQLITE_MISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      _worker.querySync(c.sql, c.params);
      ADD_FAILURE() << "no error";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.primaryCode(), c.primary) << e.what();
      EXPECT_FALSE(e.message().isEmpty());
      // SQLite messages can quote pieces of the SQL text, so a value stays out of them only if it
      // is bound as a parameter and not added to the message.
      EXPECT_FALSE(e.message().contains("secret-value")) << e.what();
    }
  }
  EXPECT_EQ(count(), 1);  // the second statement never ran
}

TEST(SqliteWorkerLifecycle, UseBeforeOpenFailsCleanly) {
  SqliteWorker worker;
  try {
    // Without a prior open the call must come back with an error instead of blocking or crashing.
    worker.execSync("SELECT 1");
    ADD_FAILURE() << "no error";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_MISUSE);
  }
}

TEST(SqliteWorkerLifecycle, FileIsPrivateAndDeletionTakesTheSideFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("catalog.db");
  SqliteWorker worker;
  worker.openSync(path);
  worker.execSync("CREATE TABLE x (v)");
  worker.execSync("INSERT INTO x VALUES(1)");
  EXPECT_EQ(fileMode(path), 0600);
  // The side files exist while the connection is open in WAL mode. Without them, their absence
  // after the deletion would prove nothing.
  ASSERT_TRUE(QFileInfo::exists(path + "-wal"));
  ASSERT_TRUE(QFileInfo::exists(path + "-shm"));
  EXPECT_EQ(fileMode(path + "-wal"), 0600);

  // result() waits until the worker has closed the database and removed the files.
  EXPECT_TRUE(worker.closeAndDelete().result());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(QFileInfo::exists(path + suffix)) << suffix;

  // The static form, with a rollback journal left by a crash.
  for (const char* suffix : {"", "-journal", "-wal"}) {
    QFile f(path + suffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_TRUE(SqliteWorker::deleteDatabase(path));
  EXPECT_TRUE(QDir(dir.path()).isEmpty());

  // Reopening after deletion starts empty.
  worker.openSync(path);
  // The same worker object is used again after closeAndDelete; an empty schema table shows that x
  // did not survive.
  EXPECT_TRUE(worker.querySync("SELECT name FROM sqlite_master").empty());
}

TEST(SqliteWorkerLifecycle, QueuedWorkFinishesBeforeDestruction) {
  QTemporaryDir dir;
  std::vector<QFuture<void>> futures;
  {
    SqliteWorker worker;
    // Neither this call nor the ones after it are waited for, so the test relies on the worker
    // running them in the order they were queued.
    worker.open(dir.filePath("q.db"));
    worker.exec("CREATE TABLE q (v)");
    for (int i = 0; i < 200; ++i) futures.push_back(worker.exec("INSERT INTO q VALUES(?)", {i}));
  }
  // Checked without waiting: the worker's destructor must already have worked off its queue.
  for (auto& f : futures) EXPECT_TRUE(f.isFinished());
  SqliteWorker again;
  again.openSync(dir.filePath("q.db"));
  // A future that failed is finished too, so the rows are counted through a second worker to show
  // the inserts reached the file.
  EXPECT_EQ(again.querySync("SELECT COUNT(*) FROM q").at(0).at(0).toInt(), 200);
}

// Coroutines await the worker and resume on their own thread.
QCoro::Task<qlonglong> sumOnCaller(SqliteWorker& worker, QThread* expected, bool* sameThread) {
  // The coroutine keeps only references and pointers to its caller's objects, which must live
  // until it completes; waitFor ensures that in the test below.
  const SqlParams first{40};
  const SqlParams second{2};
  // Each await finishes before the next statement is queued, so the sum sees both rows: 40 + 2 =
  // 42.
  co_await worker.exec("INSERT INTO t(a) VALUES(?)", first);
  co_await worker.exec("INSERT INTO t(a) VALUES(?)", second);
  const SqlRows rows = co_await worker.query("SELECT SUM(a) FROM t");
  *sameThread = QThread::currentThread() == expected;
  co_return rows.at(0).at(0).toLongLong();
}

// The worker's exception resurfaces at the co_await and can be caught there as in ordinary code. A
// result of 0 means no error was raised.
QCoro::Task<int> errorCodeOf(SqliteWorker& worker) {
  try {
    co_await worker.query("SELECT * FROM missing");
  } catch (const SqliteError& e) {
    co_return e.primaryCode();
  }
  co_return 0;
}

TEST_F(SqliteWorkerTest, AwaitableFromTheUiThread) {
  bool sameThread = false;
  // waitFor spins an event loop on this thread, which lets the coroutine resume here while the
  // test waits.
  EXPECT_EQ(QCoro::waitFor(sumOnCaller(_worker, QThread::currentThread(), &sameThread)), 42);
  EXPECT_TRUE(sameThread);
  EXPECT_EQ(QCoro::waitFor(errorCodeOf(_worker)), SQLITE_ERROR);
}


// A database on a volume that cannot be written is opened for reading: its rows answer, and
// each write fails on its own instead of the whole file.
TEST(SqliteWorkerLifecycle, AFileThatCannotBeWrittenIsOpenedForReading) {
  ombrix::test::FullDisk disk(1024 * 1024);
  // Mounting depends on the rights of the environment, so failing to mount is a skip and not a
  // test failure.
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const QString path = disk.path() + "/kept.db";
  {
    // The inner scope ends the writer before the volume turns read-only, so its work on the file
    // is complete by then.
    SqliteWorker writer;
    SqliteOpenOptions options;
    options.wal = false;
    writer.openSync(path, options);
    writer.execSync("CREATE TABLE t (a TEXT)");
    writer.execSync("INSERT INTO t VALUES ('kept')");
  }
  ASSERT_TRUE(disk.makeReadOnly());
  SqliteWorker reader;
  SqliteOpenOptions options;
  // WAL would need its -shm side file even for reading, and that cannot be created on a read-only
  // volume.
  options.wal = false;
  reader.openSync(path, options);
  EXPECT_TRUE(reader.runSync([](SqliteConnection& c) { return c.isReadOnly(); }));
  EXPECT_EQ(reader.querySync("SELECT a FROM t").at(0).at(0).toString(), QStringLiteral("kept"));
  try {
    reader.execSync("INSERT INTO t VALUES ('new')");
    ADD_FAILURE() << "a write to a read-only file succeeded";
  } catch (const SqliteError& e) {
    // Opening succeeded, so the refusal surfaces only here, with a code that tells it apart from
    // other failures.
    EXPECT_EQ(e.primaryCode(), SQLITE_READONLY);
  }
  // A file that is not there is still not made up.
  SqliteWorker missing;
  EXPECT_THROW(missing.openSync(disk.path() + "/missing.db", options), SqliteError);
}

}  // namespace
