#include "platform/preferences.h"
#include "support/full_disk.h"
#include "support/test_helpers.h"

#include "platform/app_dirs.h"
#include "platform/sqlite_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <limits>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ombrix::testing::fileMode;

using namespace ombrix::platform;

namespace {

struct ValueCase {
  const char* key;
  PrefValue value;
};

std::vector<ValueCase> valueCases() {
  return {
      {"s_plain", QStringLiteral("hello")},
      {"s_empty", QString()},
      {"s_unicode", QStringLiteral("مرحبا \u00e9\U0001F600 \"quoted\" 'x'")},
      {"s_numeric_text", QStringLiteral("42")},
      {"i_zero", qint64(0)},
      {"i_max", std::numeric_limits<qint64>::max()},
      {"i_min", std::numeric_limits<qint64>::min()},
      {"d_integral", 3.0},  // must come back as a double, not an int
      {"d_fraction", 0.1},
      {"d_huge", 1e300},
      {"d_negative", -2.5e-12},
      {"d_inf", std::numeric_limits<double>::infinity()},
      {"b_true", true},
      {"b_false", false},
      {"l_empty", QStringList()},
      {"l_values", QStringList{QStringLiteral("a"), QString(), QStringLiteral("[\"x\",1]"), QStringLiteral("\u00fc,;")}},
  };
}


// Shared behaviour of both stores.
class PreferencesContract : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    if (std::string(GetParam()) == "sqlite") {
      auto p = std::make_unique<SqlitePreferences>(_dir.filePath("prefs.db"));
      ASSERT_TRUE(p->isOpen());
      _prefs = std::move(p);
    } else {
      _prefs = std::make_unique<MemoryPreferences>();
    }
  }
  QTemporaryDir _dir;
  std::unique_ptr<Preferences> _prefs;
};

TEST_P(PreferencesContract, EveryTypeRoundTripsAndKeepsItsType) {
  for (const auto& c : valueCases()) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(_prefs->setValue(c.key, c.value));
    const auto got = _prefs->value(c.key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->index(), c.value.index());
    EXPECT_TRUE(*got == c.value);
  }
  // Typed getters refuse another type instead of converting.
  EXPECT_FALSE(_prefs->getInt("d_integral").has_value());
  EXPECT_EQ(_prefs->getDouble("d_integral"), 3.0);
  EXPECT_EQ(_prefs->getString("s_numeric_text"), QStringLiteral("42"));
  EXPECT_FALSE(_prefs->getInt("s_numeric_text").has_value());
  EXPECT_FALSE(_prefs->getBool("i_zero").has_value());
  EXPECT_FALSE(_prefs->getString("l_values").has_value());
}

TEST_P(PreferencesContract, OverwriteChangesValueAndType) {
  ASSERT_TRUE(_prefs->setInt("k", 5));
  ASSERT_TRUE(_prefs->setString("k", QStringLiteral("five")));
  EXPECT_FALSE(_prefs->getInt("k").has_value());
  EXPECT_EQ(_prefs->getString("k"), QStringLiteral("five"));
  EXPECT_EQ(_prefs->keys(), QStringList{QStringLiteral("k")});
}

TEST_P(PreferencesContract, ContainsRemoveKeysAndClear) {
  EXPECT_TRUE(_prefs->keys().isEmpty());
  EXPECT_FALSE(_prefs->contains("a"));
  EXPECT_FALSE(_prefs->value("a").has_value());
  EXPECT_TRUE(_prefs->remove("a"));  // removing a missing key is not an error

  _prefs->setBool("a", false);
  _prefs->setInt("b", 1);
  _prefs->setString("c~pl:abcdefgh", QStringLiteral("x"));
  EXPECT_TRUE(_prefs->contains("a"));
  QStringList keys = _prefs->keys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"a", "b", "c~pl:abcdefgh"}));

  EXPECT_TRUE(_prefs->remove("b"));
  EXPECT_FALSE(_prefs->contains("b"));
  EXPECT_TRUE(_prefs->contains("a"));
  EXPECT_EQ(_prefs->keys().size(), 2);

  EXPECT_TRUE(_prefs->clear());
  EXPECT_TRUE(_prefs->keys().isEmpty());
  EXPECT_FALSE(_prefs->contains("a"));
}

TEST_P(PreferencesContract, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        _prefs->setInt(QStringLiteral("t%1_%2").arg(t).arg(i), t * 1000 + i);
        (void)_prefs->keys();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(_prefs->keys().size(), 200);
  EXPECT_EQ(_prefs->getInt("t3_49"), 3049);
}

INSTANTIATE_TEST_SUITE_P(Stores, PreferencesContract, ::testing::Values("sqlite", "memory"),
                         [](const auto& info) { return std::string(info.param); });

class SqlitePreferencesTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
  QString path() const { return _dir.filePath("preferences.db"); }
  QTemporaryDir _dir;
};

TEST_F(SqlitePreferencesTest, ValuesSurviveReopenWithTheirTypes) {
  {
    SqlitePreferences prefs(path());
    for (const auto& c : valueCases()) ASSERT_TRUE(prefs.setValue(c.key, c.value));
    prefs.remove("b_false");
  }
  SqlitePreferences prefs(path());
  ASSERT_TRUE(prefs.isOpen());
  for (const auto& c : valueCases()) {
    SCOPED_TRACE(c.key);
    const auto got = prefs.value(c.key);
    if (std::string(c.key) == "b_false") {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->index(), c.value.index());
    EXPECT_TRUE(*got == c.value);
  }
}

TEST_F(SqlitePreferencesTest, FilesAreReadableByTheirUserOnly) {
  // A file left with a loose mode by someone else is tightened too.
  {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ::chmod(QFile::encodeName(path()).constData(), 0644);
  SqlitePreferences prefs(path());
  ASSERT_TRUE(prefs.isOpen());
  ASSERT_TRUE(prefs.setString("k", QStringLiteral("v")));
  EXPECT_EQ(fileMode(path()), 0600);
  ASSERT_TRUE(QFileInfo::exists(path() + "-wal"));
  EXPECT_EQ(fileMode(path() + "-wal"), 0600);
  EXPECT_EQ(fileMode(path() + "-shm"), 0600);
}

// A process killed between writes keeps every write that returned.
TEST_F(SqlitePreferencesTest, CrashAfterWritesLosesNothingCommitted) {
  constexpr int kWrites = 40;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SqlitePreferences prefs(path());
    for (int i = 0; i < kWrites; ++i) {
      if (!prefs.setInt(QStringLiteral("key_%1").arg(i), i)) ::_exit(3);
    }
    ::kill(::getpid(), SIGKILL);  // no destructor, no checkpoint, no close
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child failed before the crash";

  SqlitePreferences prefs(path());
  ASSERT_TRUE(prefs.isOpen());
  EXPECT_EQ(prefs.keys().size(), kWrites);
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(prefs.getInt(QStringLiteral("key_%1").arg(i)), i);
}

TEST_F(SqlitePreferencesTest, UnopenableStoreReportsFailure) {
  const QString dirAsFile = _dir.filePath("sub");
  QDir().mkpath(dirAsFile);
  SqlitePreferences prefs(dirAsFile);  // a directory cannot be the database
  EXPECT_FALSE(prefs.isOpen());
  EXPECT_FALSE(prefs.setInt("k", 1));
  EXPECT_FALSE(prefs.contains("k"));
}

// ---- damaged, emptied and deleted stores ----

// Enough rows for several pages, so that a cut leaves some whole.
constexpr int kRows = 400;
const QString kPinKey = QStringLiteral("parental_pin_v2");
const QString kPin = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==:") + QString(64, u'a');

QString rowKey(int i) { return QStringLiteral("row_%1").arg(i, 4, 10, QLatin1Char('0')); }
QString rowValue(int i) { return QStringLiteral("value %1 ").arg(i) + QString(80, u'x'); }

class DamagedPreferencesTest : public SqlitePreferencesTest {
protected:
  // A store of kRows rows and a PIN, closed cleanly (its copy and guard written).
  void fill() {
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.isOpen());
    ASSERT_TRUE(prefs.setString(kPinKey, kPin));
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(prefs.setString(rowKey(i), rowValue(i)));
  }
  static QByteArray readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void writeAll(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  QStringList damagedCopies() const {
    return QDir(_dir.path()).entryList({QStringLiteral("preferences.db.damaged-*")}, QDir::Files);
  }
  int rowsKept(const Preferences& prefs) const {
    int n = 0;
    for (int i = 0; i < kRows; ++i) n += prefs.getString(rowKey(i)) == rowValue(i) ? 1 : 0;
    return n;
  }
};

struct Damage {
  const char* what;
  std::function<QByteArray(const QByteArray&)> apply;
};

std::vector<Damage> damages() {
  return {
      {"cut in half", [](const QByteArray& b) { return b.left(b.size() / 2); }},
      {"cut inside the first page", [](const QByteArray& b) { return b.left(1000); }},
      {"random bytes",
       [](const QByteArray& b) {
         QByteArray out(b.size(), '\0');
         quint32 x = 12345;
         for (char& c : out) c = char((x = x * 1103515245u + 12345u) >> 16);
         return out;
       }},
      {"pages overwritten past the header",
       [](const QByteArray& b) {
         QByteArray out = b;
         for (qsizetype at = 4096; at < out.size(); at += 2) out[at] = char(0xA5);
         return out;
       }},
  };
}

// A damaged file no longer leaves the player without settings: the store opens, keeps what
// reads, takes the rest from its copy, keeps the damaged file aside and says so.
TEST_F(DamagedPreferencesTest, DamagedFileIsRecoveredFromWhatReadsAndTheCopy) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    for (const QString& f : QDir(_dir.path()).entryList(QDir::Files)) QFile::remove(_dir.filePath(f));
    fill();
    const QByteArray damagedBytes = damage.apply(readAll(path()));
    writeAll(path(), damagedBytes);
    {
      SqlitePreferences prefs(path(), Preferences::guardedKeys());
      ASSERT_TRUE(prefs.isOpen());
      const auto recovery = prefs.recovery();
      ASSERT_TRUE(recovery.has_value());
      EXPECT_EQ(recovery->kind, PrefsRecovery::Kind::recovered);
      EXPECT_EQ(rowsKept(prefs), kRows);
      EXPECT_EQ(prefs.getString(kPinKey), kPin);
      ASSERT_EQ(damagedCopies().size(), 1);
      EXPECT_EQ(recovery->damagedCopy, _dir.filePath(damagedCopies().first()));
      EXPECT_EQ(readAll(recovery->damagedCopy), damagedBytes);
      EXPECT_EQ(fileMode(recovery->damagedCopy), 0600);
      ASSERT_TRUE(prefs.setInt("after", 1));  // it saves again
    }
    SqlitePreferences again(path(), Preferences::guardedKeys());
    EXPECT_FALSE(again.recovery().has_value());
    EXPECT_EQ(again.getInt("after"), 1);
    EXPECT_EQ(rowsKept(again), kRows);
  }
}

// Without the copy, the rows before the damage still read.
TEST_F(DamagedPreferencesTest, CutFileWithoutACopyKeepsTheRowsThatRead) {
  fill();
  QFile::remove(path() + ".bak");
  writeAll(path(), readAll(path()).left(readAll(path()).size() * 3 / 4));
  SqlitePreferences prefs(path(), Preferences::guardedKeys());
  ASSERT_TRUE(prefs.isOpen());
  ASSERT_TRUE(prefs.recovery().has_value());
  EXPECT_EQ(prefs.recovery()->kind, PrefsRecovery::Kind::recovered);
  EXPECT_GT(rowsKept(prefs), kRows / 3);
  EXPECT_LT(rowsKept(prefs), kRows);
  EXPECT_GE(prefs.recovery()->keptRows, rowsKept(prefs));
  EXPECT_EQ(prefs.getString(kPinKey), kPin);  // from the guard record when not from the file
  EXPECT_TRUE(prefs.setInt("after", 1));
}

// Deleted or emptied, the store comes back from its copy instead of starting blank.
TEST_F(DamagedPreferencesTest, DeletedOrEmptiedFileIsRestoredFromTheCopy) {
  for (const bool zeroLength : {false, true}) {
    SCOPED_TRACE(zeroLength ? "zero length" : "deleted");
    fill();
    QFile::remove(path() + "-wal");
    QFile::remove(path() + "-shm");
    if (zeroLength) writeAll(path(), {});
    else QFile::remove(path());
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.isOpen());
    ASSERT_TRUE(prefs.recovery().has_value());
    EXPECT_EQ(prefs.recovery()->kind, PrefsRecovery::Kind::restored);
    EXPECT_EQ(rowsKept(prefs), kRows);
    EXPECT_EQ(prefs.getString(kPinKey), kPin);
  }
}

// The copy lost too: the parental PIN still does not fall back to none. A PIN removed on
// purpose stays removed, and a deliberate clear brings nothing back.
TEST_F(DamagedPreferencesTest, ThePinOutlivesALostStoreButNotItsRemoval) {
  fill();
  for (const char* suffix : {"", "-wal", "-shm", ".bak"}) QFile::remove(path() + suffix);
  {
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.recovery().has_value());
    EXPECT_EQ(prefs.recovery()->restoredRows, 1);
    EXPECT_EQ(prefs.getString(kPinKey), kPin);
    ASSERT_TRUE(prefs.remove(kPinKey));
  }
  for (const char* suffix : {"", "-wal", "-shm", ".bak"}) QFile::remove(path() + suffix);
  {
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    EXPECT_FALSE(prefs.contains(kPinKey));
    ASSERT_TRUE(prefs.setString(kPinKey, kPin));
    ASSERT_TRUE(prefs.setString("other", "x"));
    ASSERT_TRUE(prefs.clear());
  }
  QFile::remove(path());
  SqlitePreferences prefs(path(), Preferences::guardedKeys());
  EXPECT_FALSE(prefs.recovery().has_value());
  EXPECT_TRUE(prefs.keys().isEmpty());
}

// The log is folded into the file while the store runs: a process killed after many writes
// keeps them in the file even when its log is lost.
TEST_F(DamagedPreferencesTest, TheLogIsCheckpointedWhileRunning) {
  constexpr int kWrites = SqlitePreferences::kCheckpointEveryWrites + 3;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SqlitePreferences prefs(path());
    for (int i = 0; i < kWrites; ++i) {
      if (!prefs.setInt(QStringLiteral("key_%1").arg(i), i)) ::_exit(3);
    }
    if (!prefs.waitUntilDurable(60'000)) ::_exit(5);  // the worker folds the log on its own
    ::kill(::getpid(), SIGKILL);  // no destructor, no close
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child failed before the crash";
  QFile::remove(path() + "-wal");
  QFile::remove(path() + "-shm");
  QFile::remove(path() + ".bak");
  SqlitePreferences prefs(path());
  ASSERT_TRUE(prefs.isOpen());
  EXPECT_FALSE(prefs.recovery().has_value());
  for (int i = 0; i < SqlitePreferences::kCheckpointEveryWrites; ++i) EXPECT_EQ(prefs.getInt(QStringLiteral("key_%1").arg(i)), i);
}

// Rows in a store file, read from a scratch copy of it (-1 when it does not open).
int rowCount(const QString& file) {
  QTemporaryDir scratch;
  const QString copy = scratch.filePath("copy.db");
  if (!QFile::copy(file, copy)) return -1;
  SqlitePreferences prefs(copy);
  return prefs.isOpen() ? int(prefs.keys().size()) : -1;
}

// The end of a child process with its store still open: no destructor, no close.
int killedHere() {
  ::kill(::getpid(), SIGKILL);
  return 4;
}

// Runs body in a child process, which ends it with killedHere() or fails with a code.
void inKilledChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(body());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child failed before the kill: " << WEXITSTATUS(status);
}

QByteArray junk(qsizetype size) {
  QByteArray out(size, '\0');
  quint32 x = 987654321;
  for (char& c : out) c = char((x = x * 1103515245u + 12345u) >> 16);
  return out;
}

// A favourite, a PIN or a setting just made is in the file within moments: the player killed
// right after keeps them even when the log is then cut, overwritten or emptied.
TEST_F(DamagedPreferencesTest, RecentWritesOutliveADamagedLog) {
  const QString newPin = QStringLiteral("bmV3c2FsdG5ld3NhbHQ=:") + QString(64, u'b');
  const std::vector<Damage> logDamages = {
      {"log cut in half", [](const QByteArray& b) { return b.left(b.size() / 2); }},
      {"log overwritten", [](const QByteArray&) { return junk(64 * 1024); }},
      {"log emptied", [](const QByteArray&) { return QByteArray(); }},
  };
  for (const Damage& damage : logDamages) {
    SCOPED_TRACE(damage.what);
    for (const QString& f : QDir(_dir.path()).entryList(QDir::Files)) QFile::remove(_dir.filePath(f));
    fill();
    inKilledChild([&] {
      SqlitePreferences prefs(path(), Preferences::guardedKeys());
      if (!prefs.setString(QStringLiteral("favorites"), QStringLiteral("[\"http://tv/1\"]")) ||
          !prefs.setString(kPinKey, newPin) || !prefs.setInt(QStringLiteral("sub_size"), 42) ||
          !prefs.remove(rowKey(7)))
        return 3;
      return prefs.waitUntilDurable(60'000) ? killedHere() : 5;
    });
    if (QFileInfo::exists(path() + "-wal")) writeAll(path() + "-wal", damage.apply(readAll(path() + "-wal")));
    QFile::remove(path() + "-shm");
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.isOpen());
    EXPECT_EQ(prefs.getString(QStringLiteral("favorites")), QStringLiteral("[\"http://tv/1\"]"));
    EXPECT_EQ(prefs.getString(kPinKey), newPin);
    EXPECT_EQ(prefs.getInt(QStringLiteral("sub_size")), 42);
    EXPECT_FALSE(prefs.contains(rowKey(7)));
  }
}

// Keys removed since the copy was made stay removed when a damaged or lost store is rebuilt
// from the copy: a removed favourite or a finished title's position does not come back.
TEST_F(DamagedPreferencesTest, RemovedKeysStayRemovedWhenTheStoreIsRebuilt) {
  constexpr int kRemoved = 25;
  std::vector<Damage> cases = damages();
  cases.push_back({"deleted", [](const QByteArray&) { return QByteArray(); }});
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.what);
    for (const QString& f : QDir(_dir.path()).entryList(QDir::Files)) QFile::remove(_dir.filePath(f));
    fill();
    inKilledChild([&] {
      SqlitePreferences prefs(path(), Preferences::guardedKeys());
      if (!prefs.waitUntilDurable(60'000)) return 5;  // the copy still holds every row
      for (int i = 0; i < kRemoved; ++i) {
        if (!prefs.remove(rowKey(i * 7))) return 3;
      }
      if (!prefs.remove(kPinKey)) return 3;
      return prefs.waitUntilDurable(60'000) ? killedHere() : 5;
    });
    ASSERT_EQ(rowCount(path() + ".bak"), kRows + 1) << "the copy must predate the removals";
    writeAll(path(), damage.apply(readAll(path())));
    QFile::remove(path() + "-wal");
    QFile::remove(path() + "-shm");
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.isOpen());
    ASSERT_TRUE(prefs.recovery().has_value());
    for (int i = 0; i < kRemoved; ++i) EXPECT_FALSE(prefs.contains(rowKey(i * 7))) << i * 7;
    EXPECT_FALSE(prefs.contains(kPinKey));
    EXPECT_EQ(rowsKept(prefs), kRows - kRemoved);
    EXPECT_TRUE(prefs.recovery()->lostKinds.isEmpty()) << prefs.recovery()->lostKinds.join(',').toStdString();
  }
}

// When the file and its copy are both gone, the recovery names the kinds of keys that were
// lost; with the copy whole, nothing is lost.
TEST_F(DamagedPreferencesTest, ALostStoreAndCopyTellWhatWasLost) {
  struct Case {
    const char* what;
    bool damageFile;  // overwritten (else deleted)
    bool loseCopy;
    QStringList lost;
  };
  const std::vector<Case> cases = {
      {"file overwritten, copy kept", true, false, {}},
      {"file overwritten, copy lost", true, true, {"favorites", "history", "settings"}},
      {"file deleted, copy lost", false, true, {"favorites", "history", "settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& f : QDir(_dir.path()).entryList(QDir::Files)) QFile::remove(_dir.filePath(f));
    {
      SqlitePreferences prefs(path(), Preferences::guardedKeys());
      ASSERT_TRUE(prefs.setString(kPinKey, kPin));
      ASSERT_TRUE(prefs.setString(QStringLiteral("favorites"), QStringLiteral("[\"http://tv/1\"]")));
      ASSERT_TRUE(prefs.setString(QStringLiteral("continue_watching~pl:abcdef12"), QStringLiteral("[]")));
      for (int i = 0; i < kRows; ++i) ASSERT_TRUE(prefs.setString(rowKey(i), rowValue(i)));
    }
    if (c.damageFile) writeAll(path(), junk(readAll(path()).size()));
    else QFile::remove(path());
    QFile::remove(path() + "-wal");
    QFile::remove(path() + "-shm");
    if (c.loseCopy) QFile::remove(path() + ".bak");
    SqlitePreferences prefs(path(), Preferences::guardedKeys());
    ASSERT_TRUE(prefs.isOpen());
    ASSERT_TRUE(prefs.recovery().has_value());
    QStringList lost = prefs.recovery()->lostKinds;
    lost.sort();
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(prefs.getString(kPinKey), kPin);  // the guard record keeps the PIN either way
  }
}

// A copy, even of a large store, is made on the store's own thread: writes go on while it runs.
TEST_F(SqlitePreferencesTest, CopiesRunBesideTheWriters) {
  SqlitePreferences prefs(path());
  ASSERT_TRUE(prefs.isOpen());
  ASSERT_TRUE(prefs.waitUntilDurable(60'000));  // the copy made at start
  const auto writer = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread::id> copyThreads;
  SqlitePreferences::setCopyHookForTests([&] {
    std::unique_lock lock(m);
    copyThreads.push_back(std::this_thread::get_id());
    cv.notify_all();
    if (std::this_thread::get_id() == writer) return;  // it would wait for itself
    cv.wait(lock, [&] { return release; });
  });
  // Three copies' worth of writes, all made while the first copy is held.
  for (int i = 0; i < SqlitePreferences::kCheckpointEveryWrites * 3; ++i) {
    ASSERT_TRUE(prefs.setInt(QStringLiteral("key_%1").arg(i), i));
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !copyThreads.empty(); });
    for (const auto& id : copyThreads) EXPECT_NE(id, writer);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(prefs.waitUntilDurable(60'000));
  SqlitePreferences::setCopyHookForTests({});
}

TEST(PreferencesInstance, ReplaceableAndDefaultsToTheConfigDirectory) {
  auto memory = std::make_shared<MemoryPreferences>();
  Preferences::setInstanceForTests(memory);
  Preferences::instance().setInt("x", 7);
  EXPECT_EQ(memory->getInt("x"), 7);

  Preferences::setInstanceForTests(nullptr);
  EXPECT_FALSE(Preferences::instance().contains("x"));
  Preferences::instance().setInt("y", 1);
  const QString file = AppDirs::config() + "/preferences.db";
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(fileMode(file), 0600);
  Preferences::instance().remove("y");
}


// ---- a store that cannot be written ----

// How the last run left the store: closed, or killed with a write only its log holds (with the
// log's index beside it, or without).
enum class LeftBy { close, crashWithIndex, crashWithoutIndex };

struct UnwritableCase {
  const char* name;
  PrefsUnwritable volume;
  LeftBy left;
};

const QString kFavourites = QStringLiteral("[\"live:ch-1\",\"live:ch-7\"]");
const QString kPlaylists = QStringLiteral("[{\"id\":\"p1\"},{\"id\":\"p2\"}]");
const QString kHistory = QStringLiteral("[\"live:ch-3\"]");

// A kept store in dir: favourites and playlists closed cleanly, then history as LeftBy says.
void keepStore(const QString& dir, LeftBy left) {
  const QString file = dir + "/preferences.db";
  {
    SqlitePreferences prefs(file, Preferences::guardedKeys());
    ASSERT_TRUE(prefs.setString("favorites", kFavourites));
    ASSERT_TRUE(prefs.setString("tovra_playlists_v1", kPlaylists));
    if (left == LeftBy::close) {
      ASSERT_TRUE(prefs.setString("recently_watched", kHistory));
    }
  }
  if (left == LeftBy::close) return;
  // The files as a kill -9 leaves them: taken while a connection holds the write in its log.
  QTemporaryDir snapshot;
  ASSERT_TRUE(snapshot.isValid());
  SqliteWorker db;
  db.openSync(file);
  db.execSync("PRAGMA wal_autocheckpoint=0");
  db.execSync("INSERT INTO prefs(key, type, value) VALUES(?1, 1, ?2)", {QStringLiteral("recently_watched"), kHistory});
  QStringList sides{"", "-wal"};
  if (left == LeftBy::crashWithIndex) sides << "-shm";
  for (const QString& side : sides) ASSERT_TRUE(QFile::copy(file + side, snapshot.filePath("p" + side)));
  db.closeSync();
  for (const char* side : {"", "-wal", "-shm"}) QFile::remove(file + side);
  for (const QString& side : sides) ASSERT_TRUE(QFile::copy(snapshot.filePath("p" + side), file + side));
  ASSERT_GT(QFileInfo(file + "-wal").size(), 0);
}

class UnwritablePreferencesTest : public ::testing::TestWithParam<UnwritableCase> {};

// The temporary folder on the given volume for the life of the scope: a machine with one
// partition has its temporary files on the same full (or read-only) disk as the store.
class TempDirOn {
public:
  explicit TempDirOn(const QString& dir) : _was(qgetenv("TMPDIR")), _had(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", QFile::encodeName(dir));
  }
  ~TempDirOn() {
    if (_had) qputenv("TMPDIR", _was);
    else qunsetenv("TMPDIR");
  }
  TempDirOn(const TempDirOn&) = delete;
  TempDirOn& operator=(const TempDirOn&) = delete;

private:
  QByteArray _was;
  bool _had;
};

// Everything the store holds is read (the log's last write too, with no room for a copy of it
// anywhere), this run's changes are seen, and while the storage stays as it is none of them
// reaches the file.
TEST_P(UnwritablePreferencesTest, TheKeptStoreIsReadAndChangesLiveInMemory) {
  const UnwritableCase& c = GetParam();
  ombrix::test::FullDisk disk(4 * 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  keepStore(disk.path(), c.left);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c.volume == PrefsUnwritable::diskFull ? disk.fill() : disk.makeReadOnly());
  const TempDirOn oneDisk(disk.path());
  const QString file = disk.path() + "/preferences.db";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    SqlitePreferences prefs(file, Preferences::guardedKeys());
    EXPECT_EQ(prefs.unwritable(), c.volume);
    EXPECT_EQ(prefs.getString("favorites"), kFavourites);
    EXPECT_EQ(prefs.getString("tovra_playlists_v1"), kPlaylists);
    EXPECT_EQ(prefs.getString("recently_watched"), kHistory);
    // The storage still refuses at the end: the next run reads the kept store again.
    EXPECT_TRUE(prefs.setString("favorites", "[]"));
    EXPECT_TRUE(prefs.remove("tovra_playlists_v1"));
    EXPECT_EQ(prefs.getString("favorites"), QStringLiteral("[]"));
    EXPECT_FALSE(prefs.contains("tovra_playlists_v1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, UnwritablePreferencesTest,
    ::testing::Values(UnwritableCase{"FullClosed", PrefsUnwritable::diskFull, LeftBy::close},
                      UnwritableCase{"FullCrashed", PrefsUnwritable::diskFull, LeftBy::crashWithIndex},
                      UnwritableCase{"FullCrashedNoIndex", PrefsUnwritable::diskFull, LeftBy::crashWithoutIndex},
                      UnwritableCase{"ReadOnlyClosed", PrefsUnwritable::readOnly, LeftBy::close},
                      UnwritableCase{"ReadOnlyCrashed", PrefsUnwritable::readOnly, LeftBy::crashWithIndex},
                      UnwritableCase{"ReadOnlyCrashedNoIndex", PrefsUnwritable::readOnly, LeftBy::crashWithoutIndex}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the storage takes writes again during the run ----

// What frees the storage's writes, and what then writes the held changes.
enum class FreedBy { nextChange, worker, close };

struct ResumeCase {
  const char* name;
  PrefsUnwritable volume;
  LeftBy left;
  FreedBy writtenBy;
  bool clearFirst;  // the run starts its changes with a clear (a reset of every preference)
};

// Listens to what the stores tell while a test runs.
class HeldTells {
public:
  HeldTells() {
    Preferences::setWriteHeldListener([this](const QString& key, PrefsUnwritable why) {
      std::lock_guard lock(_mutex);
      _held << key;
      _why = why;
    });
    Preferences::setHeldWrittenListener([this] {
      {
        std::lock_guard lock(_mutex);
        ++_written;
      }
      _wake.notify_all();
    });
  }
  ~HeldTells() {
    Preferences::setWriteHeldListener({});
    Preferences::setHeldWrittenListener({});
  }
  HeldTells(const HeldTells&) = delete;
  HeldTells& operator=(const HeldTells&) = delete;

  QStringList held() const {
    std::lock_guard lock(_mutex);
    return _held;
  }
  std::optional<PrefsUnwritable> why() const {
    std::lock_guard lock(_mutex);
    return _why;
  }
  int written() const {
    std::lock_guard lock(_mutex);
    return _written;
  }
  bool waitWritten(int ms) {
    std::unique_lock lock(_mutex);
    return _wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _written > 0; });
  }

private:
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  QStringList _held;
  std::optional<PrefsUnwritable> _why;
  int _written = 0;
};

class ResumingPreferencesTest : public ::testing::TestWithParam<ResumeCase> {};

// A full (or read-only) storage at start, changes made (each told once as held), then the
// storage takes writes again: every change of the run is in the file after the exit, as a
// fresh store reads it, and so is the guard record's PIN.
TEST_P(ResumingPreferencesTest, HeldChangesAreWrittenOnceTheStorageTakesWrites) {
  const ResumeCase& c = GetParam();
  ombrix::test::FullDisk disk(4 * 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  keepStore(disk.path(), c.left);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c.volume == PrefsUnwritable::diskFull ? disk.fill() : disk.makeReadOnly());
  const QString file = disk.path() + "/preferences.db";
  const QString favourites = QStringLiteral("[\"live:ch-1\",\"live:ch-7\",\"live:ch-9\"]");
  HeldTells tells;
  {
    SqlitePreferences prefs(file, Preferences::guardedKeys());
    ASSERT_EQ(prefs.unwritable(), c.volume);
    ASSERT_EQ(prefs.getString("recently_watched"), kHistory);
    if (c.clearFirst) {
      ASSERT_TRUE(prefs.clear());
    }
    ASSERT_TRUE(prefs.setString("favorites", "[\"live:ch-9\"]"));
    ASSERT_TRUE(prefs.setString("favorites", favourites));       // the later value wins
    ASSERT_TRUE(prefs.remove("tovra_playlists_v1"));             // fetched again: not told
    ASSERT_TRUE(prefs.setString("parental_pin_hash", "h1"));     // guarded
    ASSERT_TRUE(prefs.setInt("sub_size", 3));
    ASSERT_TRUE(prefs.remove("sub_size"));
    ASSERT_TRUE(prefs.setInt("sub_size", 2));
    QStringList expectedTold{"favorites", "favorites", "parental_pin_hash", "sub_size", "sub_size", "sub_size"};
    if (c.clearFirst) expectedTold.prepend("settings");
    EXPECT_EQ(tells.held(), expectedTold);
    EXPECT_EQ(tells.why(), c.volume);
    EXPECT_EQ(tells.written(), 0);
    EXPECT_EQ(prefs.unwritable(), c.volume);

    ASSERT_TRUE(c.volume == PrefsUnwritable::diskFull ? (disk.unfill(), true) : disk.makeWritable());
    switch (c.writtenBy) {
      case FreedBy::nextChange:
        ASSERT_TRUE(prefs.setString("app_locale", "de"));
        EXPECT_EQ(tells.written(), 1);
        EXPECT_FALSE(prefs.unwritable().has_value());
        EXPECT_TRUE(prefs.isOpen());
        EXPECT_TRUE(prefs.waitUntilDurable(60'000));
        break;
      case FreedBy::worker:
        ASSERT_TRUE(tells.waitWritten(60'000)) << "the worker never saw the storage take writes";
        EXPECT_FALSE(prefs.unwritable().has_value());
        break;
      case FreedBy::close: break;  // written as the store closes
    }
    EXPECT_EQ(tells.held().size(), expectedTold.size()) << "a change that was written is not told as held";
    EXPECT_EQ(prefs.getString("favorites"), favourites);
  }
  EXPECT_EQ(tells.written(), 1);
  SqlitePreferences again(file, Preferences::guardedKeys());
  ASSERT_TRUE(again.isOpen());
  EXPECT_FALSE(again.unwritable().has_value());
  EXPECT_EQ(again.getString("favorites"), favourites);
  EXPECT_FALSE(again.contains("tovra_playlists_v1"));
  EXPECT_EQ(again.getString("parental_pin_hash"), QStringLiteral("h1"));
  EXPECT_EQ(again.getInt("sub_size"), 2);
  EXPECT_EQ(again.getString("recently_watched"), c.clearFirst ? std::nullopt : std::optional<QString>(kHistory));
  EXPECT_EQ(again.getString("app_locale"), c.writtenBy == FreedBy::nextChange ? std::optional<QString>("de") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ResumingPreferencesTest,
    ::testing::Values(ResumeCase{"FullThenAChange", PrefsUnwritable::diskFull, LeftBy::close, FreedBy::nextChange, false},
                      ResumeCase{"FullCrashedThenAChange", PrefsUnwritable::diskFull, LeftBy::crashWithoutIndex, FreedBy::nextChange, false},
                      ResumeCase{"FullThenTheWorker", PrefsUnwritable::diskFull, LeftBy::close, FreedBy::worker, false},
                      ResumeCase{"FullThenTheExit", PrefsUnwritable::diskFull, LeftBy::close, FreedBy::close, false},
                      ResumeCase{"FullClearedThenAChange", PrefsUnwritable::diskFull, LeftBy::close, FreedBy::nextChange, true},
                      ResumeCase{"ReadOnlyThenAChange", PrefsUnwritable::readOnly, LeftBy::close, FreedBy::nextChange, false},
                      ResumeCase{"ReadOnlyCrashedThenTheWorker", PrefsUnwritable::readOnly, LeftBy::crashWithIndex, FreedBy::worker, false},
                      ResumeCase{"ReadOnlyThenTheExit", PrefsUnwritable::readOnly, LeftBy::close, FreedBy::close, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh home on a full disk: no store could be made at start; once there is room, the store
// is made and holds the run's changes.
TEST(UnwritablePreferences, AStoreIsMadeOnceTheFullDiskHasRoom) {
  ombrix::test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  ASSERT_TRUE(disk.fill());
  const QString file = disk.path() + "/preferences.db";
  {
    SqlitePreferences prefs(file);
    ASSERT_EQ(prefs.unwritable(), PrefsUnwritable::diskFull);
    ASSERT_TRUE(prefs.setString("favorites", kFavourites));
    disk.unfill();
    ASSERT_TRUE(prefs.setInt("sub_size", 1));
    EXPECT_TRUE(prefs.isOpen());
  }
  SqlitePreferences again(file);
  EXPECT_EQ(again.getString("favorites"), kFavourites);
  EXPECT_EQ(again.getInt("sub_size"), 1);
}

// A first start on a full ext4 disk, where a folder takes a block: the store's folder could not
// be made, and the run's changes are held. Once there is room the folder is made (private) and
// every change of the run is in the store, whichever writes it first: the next change, the
// worker or the close.
TEST(UnwritablePreferences, AFolderTheFullDiskKeptFromBeingMadeIsMadeOnceThereIsRoom) {
  for (const FreedBy by : {FreedBy::nextChange, FreedBy::worker, FreedBy::close}) {
    SCOPED_TRACE(int(by));
    ombrix::test::FullDisk disk(8 * 1024 * 1024, ombrix::test::FullDisk::Ext4::image);
    if (!disk.ok()) GTEST_SKIP() << "an ext4 image cannot be mounted here";
    ASSERT_TRUE(disk.fill());
    const QString folder = disk.path() + "/config/Ombrix Player";
    ASSERT_FALSE(QDir().mkpath(folder)) << "a full ext4 disk makes no folder";
    const QString file = folder + "/preferences.db";
    HeldTells tells;
    {
      SqlitePreferences prefs(file, Preferences::guardedKeys());
      ASSERT_EQ(prefs.unwritable(), PrefsUnwritable::diskFull);
      ASSERT_TRUE(prefs.setString("favorites", kFavourites));
      ASSERT_TRUE(prefs.setString("recently_watched_live", kHistory));
      EXPECT_EQ(tells.held(), (QStringList{"favorites", "recently_watched_live"}));
      disk.unfill();
      switch (by) {
        case FreedBy::nextChange:
          ASSERT_TRUE(prefs.setInt("sub_size", 1));
          EXPECT_TRUE(prefs.isOpen());
          break;
        case FreedBy::worker:
          ASSERT_TRUE(tells.waitWritten(60'000)) << "the worker never saw the storage take writes";
          break;
        case FreedBy::close: break;
      }
    }
    EXPECT_EQ(tells.written(), 1);
    EXPECT_EQ(fileMode(folder), 0700);
    SqlitePreferences again(file, Preferences::guardedKeys());
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.getString("favorites"), kFavourites);
    EXPECT_EQ(again.getString("recently_watched_live"), kHistory);
    EXPECT_EQ(again.getInt("sub_size"), by == FreedBy::nextChange ? std::optional<qint64>(1) : std::nullopt);
  }
}

// A first start on a full disk: no store can be made, the player still keeps this run's
// changes and says why they will not last.
TEST(UnwritablePreferences, AFreshStoreOnAFullDiskSaysSo) {
  ombrix::test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  ASSERT_TRUE(disk.fill());
  SqlitePreferences prefs(disk.path() + "/preferences.db");
  EXPECT_EQ(prefs.unwritable(), PrefsUnwritable::diskFull);
  EXPECT_TRUE(prefs.keys().isEmpty());
  EXPECT_TRUE(prefs.setInt("k", 1));
  EXPECT_EQ(prefs.getInt("k"), 1);
}

// A store whose own file cannot be opened for writing on a volume that can be written (a file
// of another owner is the same to the player) is read and called read-only.
TEST_F(SqlitePreferencesTest, AStoreThatCannotBeOpenedForWritingIsRead) {
  if (::geteuid() == 0) {
    // Root opens any file: a read-only volume stands in (the cases above).
    GTEST_SKIP() << "root writes any file";
  }
  keepStore(_dir.path(), LeftBy::close);
  ::chmod(QFile::encodeName(path()).constData(), 0400);
  SqlitePreferences prefs(path());
  EXPECT_EQ(prefs.unwritable(), PrefsUnwritable::readOnly);
  EXPECT_EQ(prefs.getString("favorites"), kFavourites);
}

}  // namespace
