// Two engines against the demo provider over real HTTP: one shows a code, the other claims
// it, and a favourite added on the first reaches the second; the device call then reports
// the group.
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include "cloudsync_test_support.h"
#include "platform/log.h"
#include "services/backend/api_service.h"
#include "services/device/mac_service.h"
#include "support/demo_server.h"

namespace ombrix::cloudsync_test {
namespace {

struct Device {
  QString mac;
  QStringList favorites;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  BackendGate gate;
  std::unique_ptr<CloudSyncService> service;
  std::shared_ptr<SyncSink> sink;
};

platform::Task<QString> demoMac(QString mac) { co_return mac; }
platform::Task<bool> demoApply(Device* d, QStringList urls) {
  d->favorites = urls;
  co_return true;
}

class DemoPairing : public ::testing::Test {
protected:
  void start(Device& d, const QString& mac) {
    d.mac = mac;
    CloudSyncDeps deps;
    const QString base = QString::fromStdString(demo.apiBase());
    const QString key = QString::fromStdString(demo.apiKey());
    deps.transport = std::make_shared<HttpCloudSyncTransport>([base, key] { return BackendEndpoint{base, key}; });
    deps.gate = &d.gate;
    auto p = d.prefs;
    deps.preferences = [p]() -> platform::Preferences& { return *p; };
    deps.random = [] { return 0.5; };
    d.service = std::make_unique<CloudSyncService>(std::move(deps));
    CloudSyncHost host;
    Device* dev = &d;
    host.mac = [dev] { return demoMac(dev->mac); };
    host.favorites = [dev] { return dev->favorites; };
    host.applyRemoteFavorites = [dev](QStringList urls) { return demoApply(dev, std::move(urls)); };
    host.defaultDeviceName = [](const QString& id) { return QStringLiteral("Linux PC ") + id; };
    host.appVersion = QStringLiteral("1.0.0");
    host.onAttached = [dev](std::shared_ptr<SyncSink> s) { dev->sink = std::move(s); };
    d.service->attachAfterInit(host);
  }
  // Real network: waits on events until the engine's worker is idle.
  void waitIdle(Device& d) {
    QElapsedTimer t;
    t.start();
    while (d.service->workerBusy() && t.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  template <class T>
  Outcome<T> await(platform::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    QCoro::waitFor(capture<T>(std::move(task), out));
    return *out;
  }
  Outcome<Done> await(platform::Task<void> task) {
    auto out = std::make_shared<Outcome<Done>>();
    QCoro::waitFor(voidCapture(std::move(task), out));
    return *out;
  }

  platform::FakeClock clock;
  test::DemoServer demo;
  Device a, b;
};

TEST_F(DemoPairing, TwoDevicesPairAndExchangeAFavourite) {
  start(a, QStringLiteral("OB:AA:AA:AA:AA:01"));
  start(b, QStringLiteral("OB:BB:BB:BB:BB:02"));

  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value) << int(code.error.value_or(CloudSyncErrorKind::cancelled));
  EXPECT_EQ(code.value->code.size(), 6);
  waitIdle(a);
  EXPECT_TRUE(a.service->isPaired());

  const auto joined = await(b.service->claimCode(code.value->code, std::nullopt));
  ASSERT_TRUE(joined.value);
  EXPECT_EQ(joined.value->groupId, code.value->groupId);
  waitIdle(b);
  EXPECT_EQ(b.service->status().deviceCount, 2);
  EXPECT_EQ(b.service->status().phase, CloudSyncPhase::idle);

  // A favourite on the first device reaches the second.
  const QString url = QStringLiteral("http://127.0.0.1:9/live/demo/demo/101.ts");
  ASSERT_TRUE(a.sink);
  a.sink->onFavorite(live("101", url, "Demo News"), true);
  a.favorites << url;
  clock.advance(3'100);
  waitIdle(a);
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
  const auto devices = await(a.service->loadDevices());
  ASSERT_TRUE(devices.value);
  EXPECT_EQ(devices.value->size(), 1);
}

TEST_F(DemoPairing, ADeviceCallGroupIsTakenOnAndSyncs) {
  start(a, QStringLiteral("OB:AA:AA:AA:AA:03"));
  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value);
  waitIdle(a);
  // The second device learns the group from its device call (linked on the server).
  const std::string base = demo.apiBase();
  const std::string key = demo.apiKey();
  start(b, QStringLiteral("OB:BB:BB:BB:BB:04"));
  const auto claimed = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(claimed.value);
  waitIdle(b);
  ApiService api([base, key] { return BackendEndpoint{QString::fromStdString(base), QString::fromStdString(key)}; });
  const AuthStatus status = QCoro::waitFor(api.authMac(QStringLiteral("ob:bb:bb:bb:bb:04")));
  ASSERT_TRUE(status.syncGroupId);

  Device c;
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

QStringList g_overrideLogLines;
void captureOverrideLog(platform::LogLevel, const QString& line) { g_overrideLogLines << line; }

QString macWithOverride(const char* envValue) {
  if (envValue) {
    qputenv("OMBRIX_DEVICE_ID", envValue);
  } else {
    qunsetenv("OMBRIX_DEVICE_ID");
  }
  MacService service;
  service.setStableIdSource(&sameMachineStableId);
  service.useDeviceIdOverrideFromSettings();
  qunsetenv("OMBRIX_DEVICE_ID");
  return QCoro::waitFor(service.getMacAddress());
}

TEST_F(DemoPairing, TwoProgramsOnOneMachinePairThroughDeviceIdOverrides) {
  auto stored = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(stored);
  const QString own = macWithOverride(nullptr);
  stored->remove(QString::fromLatin1(MacService::kPrefKey));
  EXPECT_EQ(macWithOverride(nullptr), own) << "one machine, one identifier without an override";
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
  waitIdle(a);
  const auto joined = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(joined.value);
  EXPECT_EQ(joined.value->groupId, code.value->groupId);
  waitIdle(b);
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
