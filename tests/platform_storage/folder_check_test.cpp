// Which of the player's folders cannot be used and why, on real folders: a file in a folder's
// place, a folder this user may not enter (with the rights that let root in dropped), a
// read-only volume.
#include "platform/folder_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>

namespace folder_check_test {

using ombrix::platform::FolderProblem;
using ombrix::platform::folderProblem;

// The check as a user without root's right to read and write any folder: on a thread of its
// own, which gives those rights up for good (a thread's rights are its own).
std::optional<FolderProblem> asPlainUser(const QString& path) {
  std::optional<FolderProblem> out;
  bool dropped = false;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    const quint32 rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~rights;
    data[0].permitted &= ~rights;
    data[0].inheritable &= ~rights;
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    out = folderProblem(path);
  }).join();
  EXPECT_TRUE(dropped) << "the thread kept root's rights";
  return out;
}

TEST(FolderCheck, TellsWhichFolderAndWhatIsWrongWithIt) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString base = root.path();
  ASSERT_TRUE(QDir().mkpath(base + "/ok/config"));
  ASSERT_TRUE(QDir().mkpath(base + "/home"));
  QFile file(base + "/home/config");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QFile above(base + "/dotconfig");
  ASSERT_TRUE(above.open(QIODevice::WriteOnly));
  above.close();
  ASSERT_TRUE(QDir().mkpath(base + "/locked/config"));
  ASSERT_EQ(::chmod(QFile::encodeName(base + "/locked").constData(), 0), 0);

  using Kind = FolderProblem::Kind;
  const struct {
    const char* name;
    QString path;
    bool plainUser;
    std::optional<Kind> kind;
    QString folder;
  } cases[] = {
      {"a folder that is there", base + "/ok/config", false, std::nullopt, {}},
      {"a folder still to be made", base + "/ok/config/Ombrix/Ombrix Player", false, std::nullopt, {}},
      {"a file in its place", base + "/home/config", false, Kind::notAFolder, base + "/home/config"},
      {"a file where a folder above it goes", base + "/dotconfig/Ombrix/Ombrix Player", false, Kind::notAFolder,
       base + "/dotconfig"},
      {"inside a folder this user may not enter", base + "/locked/config/Ombrix/Ombrix Player", true, Kind::noAccess,
       base + "/locked"},
      {"the folder this user may not enter", base + "/locked", true, Kind::noAccess, base + "/locked"},
      {"a folder this user may use", base + "/ok/config", true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FolderProblem> got = c.plainUser ? asPlainUser(c.path) : folderProblem(c.path);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << (got ? got->folder.toStdString() : std::string("none"));
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->folder, QDir::toNativeSeparators(c.folder));
  }
  ::chmod(QFile::encodeName(base + "/locked").constData(), 0700);
}

TEST(FolderCheck, AFolderOnAReadOnlyVolumeIsToldSo) {
  QTemporaryDir volume;
  ASSERT_TRUE(volume.isValid());
  if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", volume.path()}) != 0) {
    GTEST_SKIP() << "no volume can be mounted here";
  }
  // Unmounted however the test ends.
  const auto unmount = qScopeGuard([&volume] { QProcess::execute("umount", {"-l", volume.path()}); });
  ASSERT_TRUE(QDir().mkpath(volume.path() + "/config"));
  ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,ro", volume.path()}), 0);
  const std::optional<FolderProblem> got = folderProblem(volume.path() + "/config/Ombrix Player");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, FolderProblem::Kind::readOnly);
  EXPECT_EQ(got->folder, QDir::toNativeSeparators(volume.path() + "/config"));
}

}  // namespace folder_check_test
