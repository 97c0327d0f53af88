/*
 * Checks how MacService arrives at a device's identifier and how long it keeps it. The derivation
 * tests call the static functions directly, without a store. The service tests go through ask()
 * over an in-memory Preferences that the fixture installs globally, and they pin the order of
 * sources: a valid stored value, else one derived from a stable id, else a random one. The result
 * is written back and held by the instance, so a case that needs a new lookup makes its own
 * MacService.
 */
#include "services/device/mac_service.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "platform/digest.h"
#include "platform/preferences.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

using namespace ombrix;
using platform::MemoryPreferences;
using platform::Preferences;

namespace {

const QString kKey = QStringLiteral("mac_address");

// A store whose writes fail, as a full or read-only disk would.
class FailingWrites final : public Preferences {
public:
  // Reads go to inner, which stays empty because no write gets through, so the service finds no
  // stored identifier and has to compute one.
  std::optional<platform::PrefValue> value(const QString& k) const override { return inner.value(k); }
  bool setValue(const QString&, const platform::PrefValue&) override { return false; }
  bool remove(const QString&) override { return false; }
  bool contains(const QString& k) const override { return inner.contains(k); }
  QStringList keys() const override { return inner.keys(); }
  bool clear() override { return false; }
  MemoryPreferences inner;
};

struct Outcome {
  QString mac;
  QString error;
};

// waitFor never returns when the awaited task throws, so failures are caught here.
QCoro::Task<Outcome> ask(MacService* service) {
  Outcome out;
  try {
    out.mac = co_await service->getMacAddress();
  } catch (const std::exception& e) {
    out.error = QString::fromUtf8(e.what());
  }
  co_return out;
}

// Counts the call before the first suspension. With ms above 0 the answer then stays pending long
// enough for other callers to arrive.
QCoro::Task<std::optional<StableDeviceId>> stableAfter(int ms, std::optional<StableDeviceId> id, int* calls) {
  ++*calls;
  if (ms > 0) co_await platform::sleepMs(ms);
  co_return id;
}

class MacServiceTest : public ::testing::Test {
protected:
  void SetUp() override { Preferences::setInstanceForTests(prefs); }
  void TearDown() override { Preferences::setInstanceForTests(nullptr); }

  Outcome get() { return QCoro::waitFor(ask(&service)); }
  std::optional<QString> stored() const { return prefs->getString(kKey); }

  std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
  MacService service;
};

TEST(MacDerivation, GroupsComeFromTheFirstFiveDigestBytes) {
  EXPECT_EQ(MacService::macFromDeviceId("windows:ABC"), "OB:J5:K6:K1:Y5:35");
  EXPECT_EQ(MacService::macFromDeviceId("windows:{1234-abcd}"), "OB:K5:B0:C1:D3:J0");

  // Seeds whose first digest byte is 231 and 255 show the two worked examples.
  std::map<int, QString> firstGroup;
  // A given first byte turns up about once in 256 seeds, so 20000 tries are ample; the loop stops
  // once both are found.
  for (int i = 0; i < 20000 && firstGroup.size() < 2; ++i) {
    const QString seed = QStringLiteral("seed-%1").arg(i);
    const int b = static_cast<unsigned char>(platform::sha256(seed.toUtf8()).at(0));
    if (b == 231 || b == 255) firstGroup[b] = MacService::macFromDeviceId(seed).mid(3, 2);
  }
  ASSERT_EQ(firstGroup.size(), 2u);
  // With the alphabet 0-9 then A-Z, the first character is the byte modulo 36 and the second the
  // byte divided by 36: 231 is 6 * 36 + 15, giving F then 6.
  EXPECT_EQ(firstGroup[231], "F6");
  // 255 is 7 * 36 + 3, giving 37. It is the largest byte, which is why the second character of a
  // derived group stays within 0 to 7.
  EXPECT_EQ(firstGroup[255], "37");
}

TEST(MacDerivation, DerivedAndRandomIdentifiersHaveTheDeviceForm) {
  std::set<QChar> secondChars;
  for (int i = 0; i < 500; ++i) {
    const QString seed = QStringLiteral("windows:%1").arg(i);
    const QString derived = MacService::macFromDeviceId(seed);
    EXPECT_EQ(derived, MacService::macFromDeviceId(seed));
    ASSERT_TRUE(MacService::isValidMac(derived)) << derived.toStdString();
    ASSERT_EQ(derived.size(), 17);
    for (int g = 0; g < 5; ++g) {
      // Group g starts at 3 + 3g, after "OB:" and the earlier groups; for g = 4 the index is 16,
      // the last of the 17 characters.
      const QChar second = derived.at(3 + g * 3 + 1);
      EXPECT_TRUE(second >= u'0' && second <= u'7') << derived.toStdString();
    }

    const QString random = MacService::macFromRandom();
    ASSERT_TRUE(MacService::isValidMac(random)) << random.toStdString();
    EXPECT_EQ(random, random.toUpper());
    for (int g = 0; g < 5; ++g) secondChars.insert(random.at(3 + g * 3 + 1));
  }
  // Random groups draw both characters from the whole alphabet.
  EXPECT_GT(secondChars.size(), 30u);
  EXPECT_TRUE(std::any_of(secondChars.begin(), secondChars.end(), [](QChar c) { return c >= u'A'; }));
}

// Letter case is free, but the prefix, the five groups and the width of each are not:
// "OB:ABC:D:EF:01:23" has the right 17 characters and still fails on its group borders.
TEST(MacDerivation, Validation) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"OB:F6:00:Z0:01:37", true},   {"ob:ab:cd:ef:01:23", true},  {"Ob:AB:cd:EF:01:23", true},
      {"OB:ABC:D:EF:01:23", false},  {"XX:AB:CD:EF:01:23", false}, {"OB:AB:CD:EF:01", false},
      {"OB:AB:CD:EF:01:23:45", false}, {" OB:AB:CD:EF:01:23", false}, {"OB:AB:CD:EF:01:2!", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MacService::isValidMac(c.text), c.valid) << c.text;
}

TEST_F(MacServiceTest, StoredValueIsUsedWhenValidAndReplacedOtherwise) {
  const struct {
    const char* stored;
    bool kept;
  } cases[] = {
      {"ob:ab:cd:ef:01:23", true},
      {"OB:F6:00:Z0:01:37", true},
      {"OB:ABC:D:EF:01:23", false},
      {"XX:AB:CD:EF:01:23", false},
      {"", false},
  };
  for (const auto& c : cases) {
    prefs->clear();
    prefs->setString(kKey, c.stored);
    // A new service for each case, since one that has already answered would keep its identifier
    // and ignore the new stored value.
    MacService fresh;
    const Outcome out = QCoro::waitFor(ask(&fresh));
    ASSERT_TRUE(out.error.isEmpty()) << c.stored;
    if (c.kept) {
      // A kept value is returned as it was stored, lower case included.
      EXPECT_EQ(out.mac, c.stored);
    } else {
      EXPECT_TRUE(MacService::isValidMac(out.mac)) << c.stored;
      EXPECT_NE(out.mac, c.stored);
      EXPECT_EQ(stored(), out.mac) << "the replacement is written back";
    }
  }
  // Stored as an integer: unusable, replaced.
  prefs->clear();
  prefs->setInt(kKey, 5);
  MacService fresh;
  EXPECT_TRUE(MacService::isValidMac(QCoro::waitFor(ask(&fresh)).mac));
}

TEST_F(MacServiceTest, StableIdFromTheHostChannelGivesTheDerivedIdentifier) {
  channels::LocalMessenger messenger;
  channels::MethodChannel host(QString::fromLatin1(channels::kDeviceChannel), &messenger);
  host.setMethodCallHandler([](const channels::MethodCall&) {
    return channels::MethodResult::success(QVariantMap{{"id", "ABC"}, {"source", "hardware"}});
  });
  service.setMessenger(&messenger);
  const Outcome out = get();
  EXPECT_EQ(out.mac, MacService::macFromDeviceId(MacService::platformSeedPrefix() + "ABC"));
#ifdef _WIN32
  EXPECT_EQ(out.mac, "OB:J5:K6:K1:Y5:35");
#else
  EXPECT_NE(out.mac, "OB:J5:K6:K1:Y5:35");  // the seed names the platform it runs on
#endif
  EXPECT_EQ(stored(), out.mac);
  EXPECT_EQ(service.current(), out.mac);

  // Once fixed for the run, a changed preference does not move it.
  prefs->setString(kKey, "OB:00:00:00:00:00");
  EXPECT_EQ(get().mac, out.mac);
}

TEST_F(MacServiceTest, HostWithoutAnIdLeadsToARandomIdentifier) {
  channels::LocalMessenger messenger;
  channels::MethodChannel host(QString::fromLatin1(channels::kDeviceChannel), &messenger);
  host.setMethodCallHandler([](const channels::MethodCall&) { return channels::MethodResult::error("E", "no id"); });
  service.setMessenger(&messenger);
  const Outcome out = get();
  EXPECT_TRUE(MacService::isValidMac(out.mac));
  EXPECT_EQ(stored(), out.mac);

  // No source at all: random as well.
  prefs->clear();
  MacService bare;
  EXPECT_TRUE(MacService::isValidMac(QCoro::waitFor(ask(&bare)).mac));
}

TEST_F(MacServiceTest, ConcurrentFirstCallersShareOneComputation) {
  int calls = 0;
  // No stable id: each separate computation would draw a different random identifier.
  service.setStableIdSource([&calls] { return stableAfter(50, std::nullopt, &calls); });
  // A QCoro task runs as soon as it is called, up to its first suspension. The first caller is
  // therefore waiting on the 50 ms source when the other two arrive, and they must join it.
  auto first = ask(&service);
  auto second = ask(&service);
  auto third = ask(&service);
  const Outcome a = QCoro::waitFor(std::move(first));
  const Outcome b = QCoro::waitFor(std::move(second));
  const Outcome c = QCoro::waitFor(std::move(third));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(MacService::isValidMac(a.mac));
  EXPECT_EQ(a.mac, b.mac);
  EXPECT_EQ(a.mac, c.mac);
  EXPECT_EQ(stored(), a.mac);
  EXPECT_EQ(get().mac, a.mac);
  EXPECT_EQ(calls, 1);
}

TEST(MacServiceStore, FailedWriteFailsTheCallersButFixesTheRunIdentifier) {
  auto failing = std::make_shared<FailingWrites>();
  Preferences::setInstanceForTests(failing);
  MacService service;
  int calls = 0;
  service.setStableIdSource([&calls] { return stableAfter(20, std::nullopt, &calls); });
  auto first = ask(&service);
  auto second = ask(&service);
  const Outcome a = QCoro::waitFor(std::move(first));
  const Outcome b = QCoro::waitFor(std::move(second));
  EXPECT_FALSE(a.error.isEmpty());
  EXPECT_FALSE(b.error.isEmpty());
  // The write failure reached both waiting callers, but the identifier computed then is kept in
  // memory: a later call succeeds without asking the source again, so calls stays 1.
  const Outcome later = QCoro::waitFor(ask(&service));
  EXPECT_TRUE(later.error.isEmpty());
  EXPECT_TRUE(MacService::isValidMac(later.mac));
  EXPECT_EQ(later.mac, service.current());
  EXPECT_EQ(calls, 1);
  // A plain TEST has no TearDown, so the failing store is taken out by hand before other tests
  // run.
  Preferences::setInstanceForTests(nullptr);
}

}  // namespace
