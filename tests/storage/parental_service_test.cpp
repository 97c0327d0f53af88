/*
 * Drives the PIN guard over real preferences files and a fake clock, checking its answers and the
 * keys it leaves in the store. A typical test stores a PIN or plants a raw record, submits entries
 * through tryPin(), then compares the failure count, the time left in the lockout and the cached
 * state. Tests move time by hand, so lockouts are compared to the millisecond. One fixture can
 * restart over the same file; the other fills a small disk so that the store refuses writes.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "platform/digest.h"
#include "platform/fake_clock.h"
#include "services/storage/parental_service.h"
#include "storage_fixture.h"
#include "support/full_disk.h"

using namespace ombrix;
using namespace ombrix::testing;
using platform::FakeClock;

namespace {

class ParentalServiceTest : public ::testing::Test {
protected:
  void SetUp() override { service = std::make_unique<ParentalService>(file.prefs); }
  // A new process over the same preferences file.
  void restart() {
    file.reopen();
    service = std::make_unique<ParentalService>(file.prefs);
  }
  PinResult tryPin(const QString& pin) { return await(service->tryPin(pin)); }

  FakeClock clock;
  PrefsFile file;
  std::unique_ptr<ParentalService> service;
};

TEST_F(ParentalServiceTest, SetPinAcceptsOnlyFourAsciiDigits) {
  // The last entry is four Arabic-Indic digits, which a Unicode digit test would let through, and
  // " 1234" shows that input is not trimmed into a valid PIN.
  for (const char* bad : {"12a4", "123", "12345", "", " 1234", "١٢٣٤"}) {
    SCOPED_TRACE(bad);
    try {
      await(service->setPin(QString::fromUtf8(bad)));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "PIN must be exactly 4 digits");
    }
    EXPECT_FALSE(service->hasPin());
  }
  await(service->setPin("0000"));
  EXPECT_TRUE(service->hasPin());
  EXPECT_EQ(tryPin("0000"), PinResult::ok);
}

TEST_F(ParentalServiceTest, RecordIsSaltedAndFreshEachTime) {
  // A 16-byte salt takes 22 Base64 characters plus two of padding, and a SHA-256 digest takes 64
  // hex digits, so a record has 24 + 1 + 64 = 89 characters.
  static const QRegularExpression kShape("^[A-Za-z0-9+/]{22}==:[0-9a-f]{64}$");
  await(service->setPin("1234"));
  const QString first = *file.prefs->getString("parental_pin_v2");
  await(service->setPin("1234"));
  const QString second = *file.prefs->getString("parental_pin_v2");
  EXPECT_TRUE(kShape.match(first).hasMatch()) << first.toStdString();
  EXPECT_NE(first, second);
  EXPECT_TRUE(ParentalService::verifyV2(second, "1234"));
  EXPECT_FALSE(ParentalService::verifyV2(second, "1235"));
}

TEST_F(ParentalServiceTest, HashIsThousandChainedRoundsOverSaltAndPin) {
  const QByteArray salt(16, '\x07');
  const QByteArray m = salt + QByteArray("4321");
  QByteArray d = platform::sha256(m);
  // The digest before the loop is round one, so 999 more make a thousand. A round hashes the
  // previous digest followed by salt and PIN; another count or order would no longer match stored
  // records.
  for (int i = 1; i < 1000; ++i) d = platform::sha256(d + m);
  EXPECT_EQ(ParentalService::hashV2(salt, "4321"), QString::fromLatin1(d.toHex()));
}

TEST_F(ParentalServiceTest, MalformedRecordsCountAsWrong) {
  for (const char* record : {":abcd", "no-colon", "%%%%:00", "AAAA:short"}) {
    SCOPED_TRACE(record);
    file.prefs->setString("parental_pin_v2", record);
    file.prefs->remove("parental_fail_count");
    EXPECT_EQ(tryPin("1234"), PinResult::wrong);
    EXPECT_EQ(file.prefs->getInt("parental_fail_count"), 1);
  }
}

// A record of another type is a set PIN that can't be read: the guard keeps hiding, and
// every entry is tested as wrong, counted and locks out like any wrong entry.
TEST_F(ParentalServiceTest, RecordOfTheWrongTypeIsASetPinThatNeverMatches) {
  const platform::PrefValue odd[] = {qint64(1234), true, QStringList{"1234"}};
  for (const char* key : {"parental_pin_v2", "parental_pin_hash"}) {
    for (const auto& value : odd) {
      SCOPED_TRACE(std::string(key) + " of type " + std::to_string(value.index()));
      file.prefs->clear();
      file.prefs->setValue(key, value);
      service = std::make_unique<ParentalService>(file.prefs);
      service->init();
      EXPECT_TRUE(service->hasPin());
      EXPECT_TRUE(service->pinSetCached());
      for (int i = 1; i <= 5; ++i) EXPECT_EQ(tryPin("1234"), PinResult::wrong) << i;
      EXPECT_EQ(file.prefs->getInt("parental_fail_count"), 5);
      EXPECT_EQ(service->lockoutRemaining(), 30'000);
      EXPECT_EQ(tryPin("1234"), PinResult::lockedOut);
    }
  }
  // A good legacy record does not stand in for an unreadable current one.
  file.prefs->clear();
  file.prefs->setInt("parental_pin_v2", 7);
  // A legacy record is the hex digest of a fixed prefix and the PIN. 2468 would match this one,
  // but the current key exists and takes precedence even though it holds a number.
  file.prefs->setString("parental_pin_hash", platform::sha256Hex("zorbqadx2" + QByteArray("2468")));
  EXPECT_EQ(tryPin("2468"), PinResult::wrong);
}

// Moving the wall clock, either way, never shortens a lockout within a run; a restart keeps
// what is left of it.
TEST_F(ParentalServiceTest, WallClockChangesNeverShortenALockout) {
  await(service->setPin("1234"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tryPin("0000"), PinResult::wrong);
  ASSERT_EQ(service->lockoutRemaining(), 30'000);

  // By the wall clock alone the 30 s lockout would be long over. The time left has to follow
  // elapsed time, so it stays at 30,000 until advance() lets 10 s pass.
  clock.setWallMs(clock.nowMs() + 3'600'000);  // an hour forward
  EXPECT_EQ(service->lockoutRemaining(), 30'000);
  EXPECT_EQ(tryPin("1234"), PinResult::lockedOut);
  clock.advance(10'000);
  EXPECT_EQ(service->lockoutRemaining(), 20'000);
  restart();
  EXPECT_EQ(service->lockoutRemaining(), 20'000) << "the stored end moved along";

  // After the restart the stored end is 20 s ahead, so a clock set back by 5 s reads 25 s. Setting
  // it forward again restores 20 s, and advancing by that amount ends the lockout exactly.
  clock.setWallMs(clock.nowMs() - 5'000);  // back a little: may only lengthen
  EXPECT_EQ(service->lockoutRemaining(), 25'000);
  clock.setWallMs(clock.nowMs() + 5'000);
  clock.advance(20'000);
  EXPECT_FALSE(service->lockoutRemaining());
  // Expiry does not reset the count: this is the sixth failure, so it brings the second step of 60
  // s and not another 30 s.
  EXPECT_EQ(tryPin("0000"), PinResult::wrong);
  EXPECT_EQ(service->lockoutRemaining(), 60'000);

  // The attack: jump the clock past every lockout. 200 tries test at most 5 PINs (the
  // first five), everything else is refused untested.
  int tested = 0;
  for (int i = 0; i < 200; ++i) {
    // A jump of 1,000 s is longer than the 900 s cap, so a lockout kept by wall time alone would
    // be over on each pass. No time is advanced, so the 60 s lockout holds and the count stays at
    // 6.
    clock.setWallMs(clock.nowMs() + 1'000'000);
    if (tryPin(QStringLiteral("%1").arg(1000 + i)) != PinResult::lockedOut) ++tested;
  }
  EXPECT_EQ(tested, 0);
  EXPECT_EQ(file.prefs->getInt("parental_fail_count"), 6);
}

TEST_F(ParentalServiceTest, NoPinAnswersWrongWithoutCounting) {
  EXPECT_EQ(tryPin("1234"), PinResult::wrong);
  EXPECT_FALSE(file.prefs->contains("parental_fail_count"));
}

TEST_F(ParentalServiceTest, LockoutSequenceDoublesToTheCapAndSurvivesRestart) {
  await(service->setPin("1234"));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(tryPin("0000"), PinResult::wrong);
    EXPECT_FALSE(service->lockoutRemaining()) << i;
  }
  EXPECT_EQ(tryPin("0000"), PinResult::wrong);
  EXPECT_EQ(service->lockoutRemaining(), 30'000);

  // During the lockout nothing is tested or counted, not even the right PIN.
  clock.advance(10'000);
  EXPECT_EQ(tryPin("1234"), PinResult::lockedOut);
  EXPECT_EQ(file.prefs->getInt("parental_fail_count"), 5);

  // A restart in the middle of the lockout keeps it.
  restart();
  EXPECT_EQ(service->lockoutRemaining(), 20'000);
  EXPECT_EQ(tryPin("0000"), PinResult::lockedOut);

  // Each later wrong entry after expiry locks for the next step, capped at 900 s.
  const qint64 expected[] = {60'000, 120'000, 240'000, 480'000, 900'000, 900'000};
  // 20 s is what remains of the first lockout; after that a pass waits out the lock set by the
  // pass before it. Doubling 480 s would give 960 s, so the fifth value is cut to 900 s, and the
  // sixth shows that the cap holds.
  qint64 wait = 20'000;
  for (qint64 lock : expected) {
    clock.advance(wait);
    EXPECT_FALSE(service->lockoutRemaining());
    EXPECT_EQ(tryPin("0000"), PinResult::wrong);
    EXPECT_EQ(service->lockoutRemaining(), lock);
    wait = lock;
  }

  clock.advance(wait);
  EXPECT_EQ(tryPin("1234"), PinResult::ok);
  EXPECT_FALSE(file.prefs->contains("parental_fail_count"));
  EXPECT_FALSE(file.prefs->contains("parental_lock_until_ms"));
}

TEST_F(ParentalServiceTest, ClockSetBackCapsTheLockout) {
  // The stored end lies 7,200 s ahead, as it could after the clock was set back. Reading the
  // lockout cuts it to the 900 s cap and also writes the shorter end back to the store.
  file.prefs->setInt("parental_lock_until_ms", clock.nowMs() + 2 * 3600 * 1000);
  EXPECT_EQ(service->lockoutRemaining(), 900'000);
  EXPECT_EQ(file.prefs->getInt("parental_lock_until_ms"), clock.nowMs() + 900'000);
}

TEST_F(ParentalServiceTest, LegacyRecordMigratesOnFirstCorrectEntry) {
  const QString legacy = platform::sha256Hex("zorbqadx2" + QByteArray("2468"));
  file.prefs->setString("parental_pin_hash", legacy);
  EXPECT_TRUE(service->hasPin());

  EXPECT_EQ(tryPin("1111"), PinResult::wrong);
  EXPECT_EQ(file.prefs->getInt("parental_fail_count"), 1);
  EXPECT_TRUE(file.prefs->contains("parental_pin_hash"));

  // Only a right entry supplies the plain PIN that the salted record needs, so the record is
  // replaced here. The restart below shows that the new one works without the legacy key.
  EXPECT_EQ(tryPin("2468"), PinResult::ok);
  EXPECT_FALSE(file.prefs->contains("parental_pin_hash"));
  ASSERT_TRUE(file.prefs->contains("parental_pin_v2"));
  EXPECT_TRUE(ParentalService::verifyV2(*file.prefs->getString("parental_pin_v2"), "2468"));
  EXPECT_FALSE(file.prefs->contains("parental_fail_count"));
  restart();
  EXPECT_EQ(tryPin("2468"), PinResult::ok);
}

TEST_F(ParentalServiceTest, RemovePinClearsGroupsSetPinKeepsThem) {
  service->init();
  service->setLockedGroups({"Kids", "News", "Kids"});
  EXPECT_EQ(service->lockedGroups(), (QStringList{"Kids", "News"}));
  await(service->setPin("1234"));
  EXPECT_TRUE(service->pinSetCached());
  await(service->setPin("5678"));
  EXPECT_EQ(service->lockedGroups(), (QStringList{"Kids", "News"}));

  const int r0 = service->revision();
  await(service->removePin());
  EXPECT_EQ(service->revision(), r0 + 1);
  EXPECT_FALSE(service->hasPin());
  EXPECT_FALSE(service->pinSetCached());
  EXPECT_TRUE(service->lockedGroups().isEmpty());
  EXPECT_TRUE(service->lockedGroupsCached().isEmpty());
}

TEST_F(ParentalServiceTest, RepeatedInitNotesOutsideChanges) {
  service->init();
  const int r0 = service->revision();
  service->init();
  EXPECT_EQ(service->revision(), r0);
  file.prefs->setStringList("parental_locked_groups", {"Adults"});
  service->init();
  EXPECT_EQ(service->revision(), r0 + 1);
  EXPECT_TRUE(service->lockedGroupsCached().contains("Adults"));
}

TEST_F(ParentalServiceTest, QuickSubmissionsAreTestedInOrder) {
  await(service->setPin("1234"));
  // Four failures leave the count one short of a lockout, so the outcome of first decides whether
  // second is tested at all, although second carries the right PIN.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tryPin("9999"), PinResult::wrong);
  // Both start before either is awaited: the second sees the lockout of the first.
  auto first = service->tryPin("9999");
  auto second = service->tryPin("1234");
  EXPECT_EQ(await(std::move(first)), PinResult::wrong);
  EXPECT_EQ(await(std::move(second)), PinResult::lockedOut);
}

// The PIN over a store on a real full disk: what the store refuses changes nothing, the
// stored PIN keeps working, and wrong tries still count.
class ParentalOnAFullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
    open();
  }
  void TearDown() override {
    // TearDown also runs after a skip, hence the second check of the disk. Space is freed here
    // because the store and the service are destroyed only afterwards.
    if (disk.ok()) disk.unfill();
  }
  void open() {
    service.reset();
    store.reset();
    store = std::make_shared<platform::SqlitePreferences>(disk.path() + "/prefs.db", platform::Preferences::guardedKeys());
    ASSERT_TRUE(store->isOpen());
    service = std::make_unique<ParentalService>(store);
    service->init();
  }
  // Everything so far is in the file, then not a byte is left.
  void fill() {
    // Waiting comes first: a write still pending when the disk fills could be lost, and the test
    // would start from the wrong state.
    ASSERT_TRUE(store->waitUntilDurable(60'000));
    ASSERT_TRUE(disk.fill());
  }
  PinResult tryPin(const QString& pin) { return await(service->tryPin(pin)); }
  // Returns true only for the error that reports a refusing store. Another exception passes
  // through and fails the test, so it is not mistaken for a refusal.
  template <class T>
  bool refused(QCoro::Task<T> task) {
    try {
      await(std::move(task));
    } catch (const ParentalStoreError&) {
      return true;
    }
    return false;
  }

  FakeClock clock;
  // Declared before store and service, so it is destroyed after them and the database is closed
  // while its disk still exists.
  test::FullDisk disk{512 * 1024};
  std::shared_ptr<platform::SqlitePreferences> store;
  std::unique_ptr<ParentalService> service;
};

TEST_F(ParentalOnAFullDisk, ARefusedSetChangeOrRemoveLeavesTheStoredPinWorking) {
  fill();
  EXPECT_TRUE(refused(service->setPin("1234")));
  EXPECT_FALSE(service->hasPin());
  EXPECT_FALSE(service->pinSetCached());
  disk.unfill();

  ASSERT_FALSE(refused(service->setPin("1234")));
  ASSERT_TRUE(service->setLockedGroups({"Kids"}));
  fill();
  const int revision = service->revision();
  EXPECT_TRUE(refused(service->setPin("5678")));
  EXPECT_TRUE(refused(service->removePin()));
  EXPECT_FALSE(service->setLockedGroups({"Kids", "News"}));
  EXPECT_EQ(service->revision(), revision);
  EXPECT_TRUE(service->pinSetCached());
  EXPECT_EQ(service->lockedGroupsCached(), QSet<QString>{"Kids"});
  EXPECT_EQ(tryPin("1234"), PinResult::ok);
  EXPECT_EQ(tryPin("5678"), PinResult::wrong);

  disk.unfill();
  open();
  EXPECT_EQ(tryPin("1234"), PinResult::ok);
  EXPECT_EQ(service->lockedGroups(), QStringList{"Kids"});
}

// A right PIN opens although the store cannot clear the count of an earlier wrong try, and
// wrong tries the store refuses to count still lock out for this run.
TEST_F(ParentalOnAFullDisk, WrongTriesTheStoreRefusesStillLockOutAndTheRightPinStillOpens) {
  ASSERT_FALSE(refused(service->setPin("1234")));
  EXPECT_EQ(tryPin("0000"), PinResult::wrong);
  fill();
  EXPECT_EQ(tryPin("1234"), PinResult::ok);

  int tries = 0;
  // The wrong try made before the disk filled may still count, so the lockout can come one try
  // early; hence the check below for at most the threshold. The limit of 10 ends the loop if no
  // lockout comes.
  while (!service->lockoutRemaining() && tries < 10) {
    EXPECT_EQ(tryPin("0000"), PinResult::wrong);
    ++tries;
  }
  EXPECT_LE(tries, ParentalService::kFailuresBeforeLockout);
  EXPECT_EQ(service->lockoutRemaining(), ParentalService::kFirstLockoutMs);
  EXPECT_FALSE(store->contains("parental_lock_until_ms"));
  EXPECT_EQ(tryPin("1234"), PinResult::lockedOut);
  // The edge is exact: one millisecond before the end even the right PIN is refused, and at the
  // end itself an entry is tested again.
  clock.advance(ParentalService::kFirstLockoutMs - 1);
  EXPECT_EQ(tryPin("1234"), PinResult::lockedOut);
  clock.advance(1);
  EXPECT_EQ(tryPin("0000"), PinResult::wrong);
  EXPECT_EQ(service->lockoutRemaining(), 2 * ParentalService::kFirstLockoutMs) << "the next step";
  clock.advance(2 * ParentalService::kFirstLockoutMs);
  EXPECT_EQ(tryPin("1234"), PinResult::ok);
  EXPECT_FALSE(service->lockoutRemaining());
}

TEST(ParentalConstEq, ComparesLengthAndEveryUnit) {
  EXPECT_TRUE(ParentalService::constEq("abc", "abc"));
  EXPECT_FALSE(ParentalService::constEq("abc", "abd"));
  EXPECT_FALSE(ParentalService::constEq("abc", "ab"));
  EXPECT_FALSE(ParentalService::constEq("xbc", "abc"));
  EXPECT_TRUE(ParentalService::constEq("", ""));
}

}  // namespace
