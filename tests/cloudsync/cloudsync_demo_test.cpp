// Two engines against the demo provider over real HTTP: one shows a code, the other claims
// it, and a favourite added on the first reaches the second; the device call then reports
// the group.
#include <QCoro/QCoroTask>

#include "cloudsync_apply/demo_sync_device.h"
#include "platform/log.h"
#include "services/device/mac_service.h"

namespace ombrix::cloudsync_test {
namespace {

// Each test gets its own server, clock and two devices that share no state but the server. A
// device does nothing until start() has tied it to the server under a MAC. Members are destroyed
// in reverse order, so both devices are gone before the server and the clock they were used with.
class DemoPairing : public ::testing::Test {
protected:
  void start(DemoSyncDevice& d, const QString& mac) { d.start(demo, mac); }

  platform::FakeClock clock;
  test::DemoServer demo;
  DemoSyncDevice a, b;
};

TEST_F(DemoPairing, TwoDevicesPairAndExchangeAFavourite) {
  start(a, QStringLiteral("OB:AA:AA:AA:AA:01"));
  start(b, QStringLiteral("OB:BB:BB:BB:BB:02"));

  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value) << int(code.error.value_or(CloudSyncErrorKind::cancelled));
  EXPECT_EQ(code.value->code.size(), 6);
  a.waitIdle();
  EXPECT_TRUE(a.service->isPaired());

  // No merge choice is passed: the second device has no favourites of its own, so there is nothing
  // to ask about.
  const auto joined = await(b.service->claimCode(code.value->code, std::nullopt));
  ASSERT_TRUE(joined.value);
  EXPECT_EQ(joined.value->groupId, code.value->groupId);
  b.waitIdle();
  EXPECT_EQ(b.service->status().deviceCount, 2);
  EXPECT_EQ(b.service->status().phase, CloudSyncPhase::idle);

  // A favourite on the first device reaches the second.
  const QString url = QStringLiteral("http://127.0.0.1:9/live/demo/demo/101.ts");
  ASSERT_TRUE(a.sink);
  // The test plays the host application here. The sink call reports the change, which queues it
  // for the push, and the line after it puts the URL in the device's own list of favourites.
  a.sink->onFavorite(live("101", url, "Demo News"), true);
  a.favorites << url;
  // A queued change is pushed about three seconds after it was made, so 3.1 s on the fake clock
  // makes the push due. The zero pending operations below show that the server took it before the
  // second device pulls.
  clock.advance(3'100);
  a.waitIdle();
  EXPECT_EQ(a.service->status().pendingOps, 0);
  ASSERT_FALSE(await(b.service->syncNow()).error);
  EXPECT_EQ(b.favorites, QStringList{url});

  // The device call reports the group of a paired device.
  const std::string base = demo.apiBase();
  const std::string key = demo.apiKey();
  ApiService api([base, key] { return BackendEndpoint{QString::fromStdString(base), QString::fromStdString(key)}; });
  const AuthStatus status = QCoro::waitFor(api.authMac(a.mac));
  EXPECT_EQ(status.syncGroupId, code.value->groupId);

  // Leaving takes the device out of the group on the server too.
  ASSERT_FALSE(await(b.service->leaveGroup()).error);
  EXPECT_FALSE(b.service->isPaired());
  // The list is fetched through the device that stays. It had two entries before, so a size of one
  // shows that the server dropped the other member and not just that the leaver forgot its group.
  const auto devices = await(a.service->loadDevices());
  ASSERT_TRUE(devices.value);
  EXPECT_EQ(devices.value->size(), 1);
}

TEST_F(DemoPairing, ADeviceCallGroupIsTakenOnAndSyncs) {
  start(a, QStringLiteral("OB:AA:AA:AA:AA:03"));
  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value);
  a.waitIdle();
  // The second device learns the group from its device call (linked on the server).
  const std::string base = demo.apiBase();
  const std::string key = demo.apiKey();
  start(b, QStringLiteral("OB:BB:BB:BB:BB:04"));
  const auto claimed = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(claimed.value);
  b.waitIdle();
  ApiService api([base, key] { return BackendEndpoint{QString::fromStdString(base), QString::fromStdString(key)}; });
  // The address is given in lower case although the device was started with the upper-case form;
  // the group must be found all the same.
  const AuthStatus status = QCoro::waitFor(api.authMac(QStringLiteral("ob:bb:bb:bb:bb:04")));
  ASSERT_TRUE(status.syncGroupId);

  // This device has the MAC of the second one but an empty state, so it holds no group until it
  // adopts the one from the device call. The server knows the MAC already, which is why the device
  // count below stays at 2 instead of rising to 3.
  DemoSyncDevice c;
  start(c, QStringLiteral("OB:BB:BB:BB:BB:04"));
  c.service->adoptGroupFromAuth(status.syncGroupId);
  EXPECT_TRUE(c.service->isPaired());
  ASSERT_FALSE(await(c.service->syncNow()).error);
  EXPECT_EQ(c.service->status().phase, CloudSyncPhase::idle);
  EXPECT_EQ(c.service->status().deviceCount, 2);
}

// Two programs on one machine: the host gives both the same stable id.
QCoro::Task<std::optional<StableDeviceId>> sameMachineStableId() {
  co_return StableDeviceId{QStringLiteral("{0F0E0D0C-0B0A-4908-8706-050403020100}"), QStringLiteral("hardware")};
}

// Filled by the log sink below. The loop over the cases empties it before each run, so a line from
// one case cannot satisfy the check of the next.
QStringList g_overrideLogLines;
void captureOverrideLog(platform::LogLevel, const QString& line) { g_overrideLogLines << line; }

// Stands for one program start: a new service reads the environment and works out its identifier.
// Null means no override, and the variable is then removed, because an inherited value would count
// as one.
QString macWithOverride(const char* envValue) {
  if (envValue) {
    qputenv("OMBRIX_DEVICE_ID", envValue);
  } else {
    qunsetenv("OMBRIX_DEVICE_ID");
  }
  MacService service;
  service.setStableIdSource(&sameMachineStableId);
  service.useDeviceIdOverrideFromSettings();
  // The override has been read by the call above, so the variable can go before the lookup and
  // does not leak into later starts in the same process.
  qunsetenv("OMBRIX_DEVICE_ID");
  return QCoro::waitFor(service.getMacAddress());
}

TEST_F(DemoPairing, TwoProgramsOnOneMachinePairThroughDeviceIdOverrides) {
  auto stored = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(stored);
  const QString own = macWithOverride(nullptr);
  // With the stored identifier removed, the next start has to work it out again, so the equality
  // below cannot come from a value that was merely read back.
  stored->remove(QString::fromLatin1(MacService::kPrefKey));
  EXPECT_EQ(macWithOverride(nullptr), own) << "one machine, one identifier without an override";
  // Removed again so that the last check on this key can fail only through the override runs that
  // follow.
  stored->remove(QString::fromLatin1(MacService::kPrefKey));

  const QString first = macWithOverride("dev-a");
  const QString second = macWithOverride("dev-b");
  EXPECT_TRUE(MacService::isValidMac(first));
  EXPECT_NE(first, second);
  EXPECT_NE(first, own);
  EXPECT_EQ(macWithOverride("dev-a"), first) << "an override gives the same identifier every run";
  EXPECT_FALSE(stored->getString(QString::fromLatin1(MacService::kPrefKey))) << "an override is never stored";

  start(a, first);
  start(b, second);
  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value);
  a.waitIdle();
  const auto joined = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(joined.value);
  EXPECT_EQ(joined.value->groupId, code.value->groupId);
  b.waitIdle();
  EXPECT_EQ(b.service->status().deviceCount, 2);
  platform::Preferences::setInstanceForTests(nullptr);
}

TEST(DeviceIdOverride, AnInvalidValueIsRefusedWithALogLineAndTheHostIdIsUsed) {
  auto stored = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(stored);
  const QString own = macWithOverride(nullptr);
  const std::string tooLong(MacService::kOverrideMaxLength + 1, 'a');
  const std::string longest(MacService::kOverrideMaxLength, 'a');
  struct Case {
    std::string value;
    bool accepted;
  };
  // The refused values hold slashes, a space, letters outside ASCII, a semicolon, or one character
  // more than the limit. The accepted ones are exactly at the limit, or mix letters, digits, an
  // underscore, a dot and a hyphen.
  for (const Case& c : {Case{"../etc/x", false}, Case{"two words", false}, Case{"d\xc3\xa9j\xc3\xa0", false},
                        Case{"id;rm", false}, Case{tooLong, false}, Case{longest, true}, Case{"Dev_2.test-b", true}}) {
    SCOPED_TRACE(c.value);
    stored->remove(QString::fromLatin1(MacService::kPrefKey));
    g_overrideLogLines.clear();
    platform::setLogSink(&captureOverrideLog);
    const QString mac = macWithOverride(c.value.c_str());
    platform::setLogSink(nullptr);
    const QString log = g_overrideLogLines.join(u'\n');
    if (c.accepted) {
      EXPECT_NE(mac, own);
      EXPECT_TRUE(log.contains("device id override in use")) << log.toStdString();
    } else {
      EXPECT_EQ(mac, own);
      EXPECT_TRUE(log.contains("device id override refused")) << log.toStdString();
      EXPECT_FALSE(log.contains(QString::fromStdString(c.value))) << "the refused value is not logged";
    }
  }
  platform::Preferences::setInstanceForTests(nullptr);
}

}  // namespace
}  // namespace ombrix::cloudsync_test
