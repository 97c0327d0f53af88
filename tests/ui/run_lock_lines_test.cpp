// What a lock file's lines are taken to say, and when they count at all: only where the
// kernel cannot see every holder's lock.
#include "run_lock.h"

#include <gtest/gtest.h>

// Named, not anonymous: the folder's tests are compiled together and have names of their own.
namespace run_lock_lines_test {

namespace lines = ombrix::host::lock_lines;
using Here = lines::Here;
using LockHolder = lines::Holder;
using Reach = lines::Reach;
using Verdict = lines::Verdict;

const QByteArray kMachine = "11111111111111111111111111111111";
const QByteArray kOtherMachine = "22222222222222222222222222222222";
const QByteArray kBoot = "aaaaaaaa-0000-0000-0000-000000000001";
const QByteArray kOtherBoot = "bbbbbbbb-0000-0000-0000-000000000002";
const QByteArray kNamespace = "pid:[4026531836]";
constexpr qint64 kLivePid = 4242;

Here here() {
  Here h;
  h.machineId = kMachine;
  h.bootId = kBoot;
  h.hostName = QStringLiteral("tv-room");
  h.pidNamespace = kNamespace;
  // Only this process id runs the program, started at tick 100.
  h.runs = [](const LockHolder& holder) { return holder.pid == kLivePid && (holder.startTime.isEmpty() || holder.startTime == "100"); };
  return h;
}

// A whole lock as a player writes it.
QByteArray lock(const QByteArray& machine, const QByteArray& boot, const QByteArray& host = "tv-room",
                qint64 pid = kLivePid, const QByteArray& tail = kNamespace + "\n100\n") {
  return QByteArray::number(pid) + "\nombrix_player\n" + host + "\n" + machine + "\n" + boot + "\n" + tail;
}

TEST(RunLockLines, OnlyLinesAPlayerWroteWholeNameAHolder) {
  const QByteArray whole = lock(kMachine, kBoot);
  const struct {
    const char* name;
    QByteArray contents;
    bool names;
  } cases[] = {
      {"a whole lock", whole, true},
      {"Qt's five lines", lock(kMachine, kBoot, "tv-room", kLivePid, ""), true},
      {"empty machine and boot ids", lock("", "", "tv-room", kLivePid, ""), true},
      {"empty", "", false},
      {"cut after the host line", "4242\nombrix_player\ntv-room\n", false},
      {"cut inside the machine id", "4242\nombrix_player\ntv-room\n1111111", false},
      {"cut inside the boot id", "4242\nombrix_player\ntv-room\n" + kMachine + "\naaaa", false},
      {"three lines", "4242\nombrix_player\ntv-room", false},
      {"no process id", lock(kMachine, kBoot, "tv-room", 0), false},
      {"garbage", QByteArray("\x01\xff\n\n\n\n\n\n\n", 9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines::read(c.contents).has_value(), c.names);
  }
  // The start time line counts only when it was ended.
  const auto cut = lines::read(lock(kMachine, kBoot, "tv-room", kLivePid, kNamespace + "\n10"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pidNamespace, kNamespace);
  EXPECT_TRUE(cut->startTime.isEmpty());
}

TEST(RunLockLines, TheKernelsAnswerIsFinalWhereItSeesTheLock) {
  const struct {
    const char* name;
    QByteArray contents;
    Reach reach;
    Verdict verdict;
  } cases[] = {
      // A local disk: the lock was free, so nobody holds it, whatever its lines say.
      {"a live player's lines, local", lock(kMachine, kBoot), Reach::everyMachine, Verdict::ended},
      {"another machine's id, local", lock(kOtherMachine, kOtherBoot), Reach::everyMachine, Verdict::ended},
      {"another machine's id, same name, local", lock(kOtherMachine, kOtherBoot, "tv-room"), Reach::everyMachine, Verdict::ended},
      {"cut inside the machine id, local", "4242\nombrix_player\ntv-room\n1111", Reach::everyMachine, Verdict::ended},
      {"no machine id line, local", "4242\nombrix_player\ntv-room\n", Reach::everyMachine, Verdict::ended},
      // Locks that stay on each machine: a holder here would hold it; one elsewhere is kept to.
      {"this machine, local locks", lock(kMachine, kBoot), Reach::thisMachine, Verdict::ended},
      {"this kernel, another container's machine id", lock(kOtherMachine, kBoot), Reach::thisMachine, Verdict::ended},
      {"another machine, local locks", lock(kOtherMachine, kOtherBoot), Reach::thisMachine, Verdict::elsewhere},
      {"cut lines, local locks", "4242\nombrix_player\nother-pc\n2222", Reach::thisMachine, Verdict::ended},
      // No locks: the lines alone.
      {"a live player here, no locks", lock(kMachine, kBoot), Reach::none, Verdict::liveHere},
      {"an ended player here, no locks", lock(kMachine, kBoot, "tv-room", 77), Reach::none, Verdict::ended},
      {"a reused process id, no locks", lock(kMachine, kBoot, "tv-room", kLivePid, kNamespace + "\n999\n"), Reach::none,
       Verdict::ended},
      {"this machine before its last boot, no locks", lock(kMachine, kOtherBoot), Reach::none, Verdict::ended},
      {"another machine, no locks", lock(kOtherMachine, kOtherBoot), Reach::none, Verdict::elsewhere},
      {"another container, no locks", lock(kMachine, kBoot, "tv-room", kLivePid, "pid:[1]\n100\n"), Reach::none,
       Verdict::elsewhere},
      {"cut inside the machine id, no locks", "4242\nombrix_player\ntv-room\n1111", Reach::none, Verdict::ended},
      {"cut after the host line, no locks", "4242\nombrix_player\nother-pc\n", Reach::none, Verdict::ended},
      {"random bytes, no locks", QByteArray("\x13\x88\x02\n\x7f", 5), Reach::none, Verdict::ended},
      // Machine ids count only where both sides have one; else the host name.
      {"no machine id, this host, no locks", lock("", "", "TV-ROOM"), Reach::none, Verdict::liveHere},
      {"no machine id, another host, no locks", lock("", "", "other-pc"), Reach::none, Verdict::elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines::judge(lines::read(c.contents), c.reach, here()), c.verdict);
  }
}

TEST(RunLockLines, NetworkFileSystemsWhoseLocksStayHereAreKnown) {
  const struct {
    QByteArray type;
    QByteArray options;
    Reach reach;
  } cases[] = {
      {"ext4", "rw,relatime", Reach::everyMachine},
      {"tmpfs", "rw,size=1024k", Reach::everyMachine},
      {"fuseblk", "rw,user_id=0", Reach::everyMachine},
      {"nfs4", "rw,vers=4.2,local_lock=none,addr=10.0.0.2", Reach::everyMachine},
      {"nfs", "rw,vers=3,nolock,addr=10.0.0.2", Reach::thisMachine},
      {"nfs", "rw,vers=3,local_lock=flock", Reach::thisMachine},
      {"cifs", "rw,vers=3.0", Reach::everyMachine},
      {"cifs", "rw,vers=3.0,nobrl", Reach::thisMachine},
      {"fuse.sshfs", "rw,user_id=1000", Reach::thisMachine},
      {"9p", "rw,trans=virtio", Reach::thisMachine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.type + " " + c.options).toStdString());
    EXPECT_EQ(lines::reachOf(c.type, c.options), c.reach);
  }
}

// A lock the kernel keeps a start from: the holder the kernel shows is the truth, a player only
// when it is this very program; where it shows none, only a player's lines whose process runs
// (or that name another machine or container) make it a player.
TEST(RunLockLines, AHolderThatIsNotThePlayerIsToldAsAnotherProgram) {
  const QString own = QStringLiteral("ombrix_player");
  const struct {
    const char* name;
    QByteArray contents;
    lines::KernelHolder kernel;
    bool player;
    bool elsewhere;
    const char* program;
  } cases[] = {
      {"the player, as the kernel shows it", lock(kMachine, kBoot), {kLivePid, own}, true, false, ""},
      {"the player, lines left empty by a full disk", "", {kLivePid, own}, true, false, ""},
      {"another program, a player's stale lines", lock(kMachine, kBoot), {77, QStringLiteral("flock")}, false, false,
       "flock"},
      {"another program, no lines", "", {77, QStringLiteral("sleep")}, false, false, "sleep"},
      {"none shown: a live player's lines", lock(kMachine, kBoot), {}, true, false, ""},
      {"none shown: an ended player's lines", lock(kMachine, kBoot, "tv-room", 77), {}, false, false, ""},
      {"none shown: a reused process id", lock(kMachine, kBoot, "tv-room", kLivePid, kNamespace + "\n999\n"), {},
       false, false, ""},
      {"none shown: another machine's player", lock(kOtherMachine, kOtherBoot, "den-pc"), {}, true, true, ""},
      {"none shown: another container's player", lock(kMachine, kBoot, "tv-room", kLivePid, "pid:[1]\n100\n"), {},
       true, false, ""},
      {"none shown: no lines", "", {}, false, false, ""},
      {"none shown: garbage", QByteArray("\x01\xff\n\n\n\n\n\n\n", 9), {}, false, false, ""},
      {"a pid shown whose program is gone", lock(kMachine, kBoot), {kLivePid, QString()}, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const lines::Identity who = lines::identify(lines::read(c.contents), c.kernel, own, here());
    EXPECT_EQ(who.player, c.player);
    EXPECT_EQ(who.elsewhere, c.elsewhere);
    EXPECT_EQ(who.program, QString::fromLatin1(c.program));
  }
}

}  // namespace run_lock_lines_test
