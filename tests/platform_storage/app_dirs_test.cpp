/*
 * Checks the directories AppDirs hands out: a getter must return a folder that already exists with
 * mode 0700, even if it was loosened or deleted before the call. One table of getters drives both
 * the default and the overridden layout, while the repair test uses the temporary folder alone.
 * The root override persists between calls, so the fixture resets it after each test.
 */
#include "platform/app_dirs.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

using ombrix::testing::fileMode;

using namespace ombrix::platform;

namespace {

struct DirCase {
  const char* name;
  QString (*get)();
};

// Each name doubles as the folder's expected name below an overridden root, so "config" must
// resolve to root/config.
const DirCase kDirs[] = {
    {"documents", &AppDirs::documents}, {"temporary", &AppDirs::temporary}, {"support", &AppDirs::appSupport},
    {"nobackup", &AppDirs::noBackup},   {"config", &AppDirs::config},
};


class AppDirsTest : public ::testing::Test {
protected:
  // Runs after a failed ASSERT too, so no later test inherits a root whose QTemporaryDir is gone.
  void TearDown() override { AppDirs::setRootForTests({}); }
};

TEST_F(AppDirsTest, DefaultsArePrivateDistinctAndUnderTheUsersHome) {
  std::set<QString> seen;
  for (const auto& d : kDirs) {
    SCOPED_TRACE(d.name);
    const QString path = d.get();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(fileMode(path), 0700);
    EXPECT_TRUE(path.startsWith(QDir::homePath() + "/")) << path.toStdString();
    // insert() reports false for a path already in the set, which catches two getters sharing a
    // folder.
    EXPECT_TRUE(seen.insert(path).second);
  }
  const QString tmp = AppDirs::temporary();
  EXPECT_NE(tmp, QDir::tempPath());
  EXPECT_NE(tmp, QStringLiteral("/tmp"));
  EXPECT_TRUE(tmp.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
  EXPECT_TRUE(QFileInfo::exists(AppDirs::noBackup() + "/CACHEDIR.TAG"));
}

TEST_F(AppDirsTest, RootOverridePlacesEveryDirectoryBelowIt) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  AppDirs::setRootForTests(root.path());
  for (const auto& d : kDirs) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.get(), root.path() + "/" + d.name);
    EXPECT_EQ(fileMode(d.get()), 0700);
  }
  AppDirs::setRootForTests({});
  EXPECT_FALSE(AppDirs::config().startsWith(root.path()));
}

TEST_F(AppDirsTest, LooseOrMissingDirectoriesAreRepaired) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  AppDirs::setRootForTests(root.path());
  // Made before the first getter call, so temporary() meets an existing 0755 folder and must
  // tighten it.
  QDir().mkpath(root.path() + "/temporary");
  ::chmod(QFile::encodeName(root.path() + "/temporary").constData(), 0755);
  EXPECT_EQ(fileMode(AppDirs::temporary()), 0700);

  // A cache reset may remove the whole folder; the next use recreates it.
  ASSERT_TRUE(QDir(AppDirs::temporary()).removeRecursively());
  EXPECT_TRUE(QFileInfo(AppDirs::temporary()).isDir());
  EXPECT_EQ(fileMode(AppDirs::temporary()), 0700);
}

}  // namespace
