#include "platform/preferences.h"
#include "support/test_helpers.h"

#include "platform/app_dirs.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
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

}  // namespace
