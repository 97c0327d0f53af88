// The application state's start: init, the start-up sync's paths (first start against the
// demo provider, reuse of a fresh stored result, a failing device call, a locked device, a
// device without a playlist), the shared device call and the hydration gate.
#include "services/fav/fav_link_store.h"
#include "utils/app_restart.h"
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_provider/provider_support.h"
#include "platform/fake_clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "services/images/image_caches.h"
#include "utils/device_performance.h"
#include "support/demo_server.h"

namespace ombrix::provider_test {
namespace {

using test::CannedReply;
using test::LoopbackServer;

constexpr const char* kAuthPath = "/functions/v1/auth-mac";

// A backend reply naming two Xtream playlists of the demo provider, "a" at its root and "b"
// under a path it does not serve (answered at once), the default one assigned.
std::string startupOtherHost(const std::string& base) { return base + "/b"; }

std::string startupReply(const std::string& base, bool locked = false, const char* defaultId = "b") {
  const std::string other = startupOtherHost(base);
  const std::string assigned = std::string(defaultId) == "a" ? base : other;
  const auto entry = [](const char* id, const char* name, const std::string& url, bool isDefault, int order) {
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","type":"xtream","url":")" + url +
           R"(","xtream":{"url":")" + url + R"(","username":"demo","password":"demo"},"sort_order":)" +
           std::to_string(order) + R"(,"is_default":)" + (isDefault ? "true" : "false") + "}";
  };
  return std::string(R"({"status":"active","locked":)") + (locked ? "true" : "false") +
         R"(,"playlist":{"type":"xtream","url":")" + assigned + R"(","xtream":{"url":")" + assigned +
         R"(","username":"demo","password":"demo"}},"default_playlist_id":")" + defaultId + R"(","playlists":[)" +
         entry("a", "First", base, std::string(defaultId) == "a", 0) + "," +
         entry("b", "Second", other, std::string(defaultId) == "b", 1) + "]}";
}

// Stores a device result for playlist "a" (its check stamp is the caller's).
void seedStoredAuth(platform::Preferences& prefs, const std::string& base) {
  AuthStatus stored;
  stored.status = QStringLiteral("active");
  stored.playlistType = QStringLiteral("xtream");
  stored.xtreamUrl = QString::fromStdString(base);
  stored.xtreamUsername = QStringLiteral("demo");
  stored.xtreamPassword = QStringLiteral("demo");
  prefs.setString(AppProvider::kPersistedAuthKey, QString::fromStdString(stored.toCacheJson().dump()));
}

class ProviderStartup : public ProviderFixture {};

TEST_F(ProviderStartup, FirstStartMakesTheDeviceCallAndLoadsTheLiveSection) {
  test::DemoServer demo;
  useBackend(demo.apiBase());
  const int warmups = images::LogoPrecacheService::instance().generation();

  AppProvider provider;
  ReasonLog log(provider);
  run(provider.init());
  EXPECT_TRUE(provider.initialized());
  EXPECT_FALSE(provider.auth());
  EXPECT_EQ(provider.providerState(), AppProvider::ProviderLinkState::restoring);
  EXPECT_TRUE(provider.hydrationPending());
  EXPECT_TRUE(provider.activationInFlight());
  EXPECT_TRUE(log.has("init"));
  EXPECT_FALSE(log.has("auth"));

  run(provider.startupSync());
  EXPECT_FALSE(provider.startupSyncRunning());
  EXPECT_FALSE(provider.hydrationPending());
  ASSERT_TRUE(provider.auth());
  EXPECT_TRUE(provider.auth()->hasPlaylist());
  EXPECT_EQ(provider.providerState(), AppProvider::ProviderLinkState::ready);
  EXPECT_TRUE(provider.macAddressText().startsWith("OB:"));
  EXPECT_EQ(PlaylistsRepository::instance().count(), 2);
  EXPECT_LT(log.indexOf("auth"), log.indexOf("sync_done"));
  // The result is kept with its check stamp; the password never in the clear.
  const auto stored = prefs->getString(AppProvider::kPersistedAuthKey);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains(QStringLiteral("\"xtreamPassword\":\"enc1:")));
  EXPECT_GT(prefs->getInt(AppProvider::kAuthCheckedAtKey).value_or(0), 0);

  // The live section bootstraps into catalog.db; the published catalogue follows and the
  // logos of the new catalogue are warmed.
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(waitFor([&] { return !loader.runningSection() && provider.playlistData() && provider.liveState() == 2; }))
      << (loader.lastError() ? loader.lastError()->toStdString() : "");
  EXPECT_GT(provider.liveCount(), 0);
  EXPECT_TRUE(waitFor([&] { return images::LogoPrecacheService::instance().generation() > warmups; }));
  EXPECT_TRUE(log.has("playlist_revision"));

  // The next start restores the catalogue from the store during init.
  AppProvider next;
  ReasonLog nextLog(next);
  run(next.init());
  ASSERT_TRUE(next.playlistData());
  EXPECT_EQ(next.playlistData()->liveCount(), provider.playlistData()->liveCount());
  EXPECT_LT(nextLog.indexOf("restore"), nextLog.indexOf("init"));
}

// The logo warm-up of a published catalogue holds its addresses, not the catalogue: a refresh of
// a big playlist would otherwise parse the new catalogue beside the old one for as long as the
// warm-up fetches.
TEST_F(ProviderStartup, LogoWarmUpLetsTheCatalogueGo) {
  LoopbackServer logos;
  CannedReply stalled = CannedReply::text(std::string(4096, 'x'));
  stalled.stall = true;
  logos.on("/logo.png", stalled);
  // A device that warms logos (the offscreen screen alone makes a low tier, which never does).
  DevicePerformance::resetForTests();
  DevicePerformance::applyProfile(QVariantMap{{QStringLiteral("totalMemMb"), 8192}});
  auto& warmup = images::LogoPrecacheService::instance();
  warmup.setLimitsForTests(600000, 600000);  // the stalled fetches outlast the test
  const int warmups = warmup.generation();
  AppProvider provider;
  auto& playlists = PlaylistService::instance();
  const auto liveWithLogo = [&](const char* id) {
    ChannelFields f;
    f.id = QString::fromLatin1(id);
    f.name = f.id;
    f.streamUrl = QStringLiteral("http://127.0.0.1/") + f.id;
    f.logoUrl = logos.qurl("/logo.png");
    f.type = QStringLiteral("live");
    return ChannelList{Channel(f)};
  };
  playlists.adoptLiveSection(liveWithLogo("first"), platform::OJson::object());
  const std::weak_ptr<const PlaylistData> first = playlists.cached();
  ASSERT_TRUE(waitFor([&] { return warmup.generation() > warmups && logos.requestCount("/logo.png") > 0; }, 3000))
      << "warm-ups " << warmup.generation() - warmups << ", logo requests " << logos.requestCount("/logo.png");
  // The next catalogue replaces it everywhere it was shown.
  playlists.adoptLiveSection(liveWithLogo("second"), platform::OJson::object());
  EXPECT_TRUE(waitFor([&] { return first.expired(); }, 500));
  logos.releaseStalls();
  warmup.setLimitsForTests(images::LogoPrecacheService::kFetchLimitMs, images::LogoPrecacheService::kDecodeLimitMs);
  DevicePerformance::resetForTests();
}

struct StartupCase {
  const char* name;
  int status;                     // the backend's HTTP status
  bool locked;
  bool withPlaylists;
  std::optional<qint64> storedStampAgoMs;  // none: nothing stored
  bool stampInFuture;
  int expectedCalls;
  AppProvider::ProviderLinkState expectedState;
  bool expectPersistedWrite;
};

TEST_F(ProviderStartup, StartupPathsTable) {
  const qint64 hour = 3600 * 1000;
  const StartupCase cases[] = {
      {"first start", 200, false, true, std::nullopt, false, 1, AppProvider::ProviderLinkState::ready, true},
      {"stored 23 h ago: reused", 200, false, true, 23 * hour, false, 0, AppProvider::ProviderLinkState::ready, false},
      {"stored 24 h ago: called", 200, false, true, 24 * hour, false, 1, AppProvider::ProviderLinkState::ready, true},
      {"stamp in the future: called", 200, false, true, 0, true, 1, AppProvider::ProviderLinkState::ready, true},
      {"stored without stamp: called", 200, false, true, -1, false, 1, AppProvider::ProviderLinkState::ready, true},
      {"failing call, nothing stored", 503, false, true, std::nullopt, false, 1, AppProvider::ProviderLinkState::restoring,
       false},
      {"failing call keeps the stored result", 503, false, true, 30 * hour, false, 1,
       AppProvider::ProviderLinkState::ready, false},
      {"locked device", 200, true, true, std::nullopt, false, 1, AppProvider::ProviderLinkState::ready, true},
      {"no playlist", 200, false, false, std::nullopt, false, 1, AppProvider::ProviderLinkState::invalid, true},
  };
  test::DemoServer demo;
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LoopbackServer backend;
    // The playlists are the demo provider's: the live bootstrap that follows is real.
    const std::string base = demo.baseUrl();
    const std::string body = c.status != 200 ? R"({"error":"down"})"
                             : c.withPlaylists ? startupReply(base, c.locked, "a")
                                               : R"({"status":"active","playlists":[]})";
    backend.on(kAuthPath, CannedReply::text(body, c.status));
    useBackend(backend.url("/functions/v1"), "test-key");
    const qint64 now = platform::Clock::nowMs();
    if (c.storedStampAgoMs) {
      seedStoredAuth(*prefs, base);
      // A negative age stores the result without a stamp. Plain values: GCC 12 at -O2 took an
      // optional stamp built here for one read unset.
      if (const qint64 ago = *c.storedStampAgoMs; ago >= 0)
        prefs->setInt(AppProvider::kAuthCheckedAtKey, c.stampInFuture ? now + hour : now - ago);
    }
    const std::optional<QString> storedBefore = prefs->getString(AppProvider::kPersistedAuthKey);

    AppProvider provider;
    ReasonLog log(provider);
    run(provider.init());
    run(provider.startupSync());
    EXPECT_EQ(backend.requestCount(kAuthPath), size_t(c.expectedCalls));
    EXPECT_EQ(provider.providerState(), c.expectedState);
    EXPECT_TRUE(log.has("sync_done"));
    EXPECT_FALSE(provider.hydrationPending());
    ASSERT_TRUE(provider.auth());
    if (c.expectedCalls == 0) {
      EXPECT_TRUE(provider.refreshScheduler().isArmed());
    }
    if (c.status != 200) {
      // A failed call is never stored and never replaces a stored result.
      EXPECT_EQ(prefs->getString(AppProvider::kPersistedAuthKey), storedBefore);
      EXPECT_EQ(provider.auth()->isUnknown(), !storedBefore.has_value());
      if (!storedBefore) {
        EXPECT_TRUE(log.has("auth"));
      }
    } else if (c.expectPersistedWrite) {
      EXPECT_GE(prefs->getInt(AppProvider::kAuthCheckedAtKey).value_or(0), now);
    }
    EXPECT_EQ(provider.auth()->locked, c.locked);
    if (c.locked) {
      ASSERT_TRUE(PlaylistsRepository::instance().snapshot());
      EXPECT_TRUE(PlaylistsRepository::instance().snapshot()->locked);
    }
    if (!c.withPlaylists) {
      EXPECT_FALSE(provider.activationInFlight());
    }
    TearDown();
  }
}

// The playlist chosen on this device wins over the backend's default, in memory and in the
// stored result; an equal reply renews only the check stamp.
TEST_F(ProviderStartup, LocalChoiceBeatsTheServerDefaultAndEqualRepliesDoNotNotify) {
  test::DemoServer demo;
  LoopbackServer backend;
  const std::string base = demo.baseUrl();
  const QString other = QString::fromStdString(startupOtherHost(base));
  backend.on(kAuthPath, CannedReply::text(startupReply(base, false, "b")));
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  ASSERT_TRUE(provider.auth());
  EXPECT_EQ(provider.auth()->xtreamUrl, other);  // no local choice yet: "b"

  PlaylistsRepository::instance().setActive(QString("a"));
  ReasonLog log(provider);
  const AuthStatus reply = get(provider.authMacOnce(provider.macAddressText()));
  EXPECT_EQ(reply.xtreamUrl, other);  // as received
  EXPECT_EQ(provider.auth()->xtreamUrl, QString::fromStdString(base));
  const auto stored = platform::parseJson(prefs->getString(AppProvider::kPersistedAuthKey).value_or(QString()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(AuthStatus::fromCacheJson(*stored)->xtreamUrl, QString::fromStdString(base));
  EXPECT_TRUE(log.has("auth"));

  log.reasons.clear();
  prefs->setInt(AppProvider::kAuthCheckedAtKey, 1);
  const AuthStatus again = get(provider.authMacOnce(provider.macAddressText()));
  Q_UNUSED(again);
  EXPECT_FALSE(log.has("auth"));
  EXPECT_GT(prefs->getInt(AppProvider::kAuthCheckedAtKey).value_or(0), 1);
}

// Holds the backend's replies while closed. A reply that is already there when its caller looks
// lets the whole device call end before the caller goes on (a busy machine does that), and a
// second caller then rightly starts a call of its own.
struct ReplyGate {
  void close() {
    const std::lock_guard lock(mutex);
    closed = true;
  }
  void open() {
    {
      const std::lock_guard lock(mutex);
      closed = false;
    }
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return !closed; });
  }
  std::mutex mutex;
  std::condition_variable opened;
  bool closed = false;
};

QCoro::Task<std::pair<AuthStatus, AuthStatus>> startupTwoCalls(AppProvider* provider, QString mac,
                                                               ReplyGate* gate) {
  gate->close();
  QCoro::Task<AuthStatus> first = provider->authMacOnce(mac);
  QCoro::Task<AuthStatus> second = provider->authMacOnce(mac);
  gate->open();
  AuthStatus a = co_await first;
  AuthStatus b = co_await second;
  co_return std::pair{a, b};
}

QCoro::Task<void> startupTwoSyncs(AppProvider* provider) {
  QCoro::Task<void> first = provider->startupSync();
  QCoro::Task<void> second = provider->startupSync();  // returns at once
  co_await second;
  EXPECT_TRUE(provider->startupSyncRunning());
  co_await first;
}

TEST_F(ProviderStartup, OneDeviceCallInFlightAndOneStartupSyncAtATime) {
  test::DemoServer demo;
  const auto gate = std::make_shared<ReplyGate>();
  LoopbackServer backend;
  const CannedReply reply = CannedReply::text(startupReply(demo.baseUrl()));
  backend.on(kAuthPath, [gate, reply](const test::CapturedRequest&) {
    gate->pass();
    return reply;
  });
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(startupTwoSyncs(&provider));
  EXPECT_EQ(backend.requestCount(kAuthPath), 1u);

  const auto [a, b] = get(startupTwoCalls(&provider, provider.macAddressText(), gate.get()));
  EXPECT_EQ(backend.requestCount(kAuthPath), 2u);
  EXPECT_TRUE(AppProvider::sameAuth(a, b));
}

QCoro::Task<void> startupEnsureReady(AppProvider* provider, bool* done) {
  co_await provider->ensureAuthReady();
  *done = true;
}

// Code waiting for the device call is released by the start-up sync, or after 40 s.
TEST_F(ProviderStartup, HydrationGateOpensWithTheStartupSyncOrAfterFortySeconds) {
  test::DemoServer demo;
  LoopbackServer backend;
  backend.on(kAuthPath, CannedReply::text(startupReply(demo.baseUrl())));
  useBackend(backend.url("/functions/v1"), "test-key");
  {
    AppProvider provider;
    run(provider.init());
    bool done = false;
    startupEnsureReady(&provider, &done);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    run(provider.startupSync());
    EXPECT_TRUE(waitFor([&] { return done; }));
  }
  SetUp();
  const size_t calls = backend.requestCount(kAuthPath);
  AppProvider provider;
  run(provider.init());
  platform::FakeClock clock;
  bool done = false;
  startupEnsureReady(&provider, &done);
  clock.advance(39'000);
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
  EXPECT_EQ(provider.providerState(), AppProvider::ProviderLinkState::restoring);
  clock.advance(1'000);
  EXPECT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(backend.requestCount(kAuthPath), calls);
}

// The loader asks the application state for an account when a section is opened before the
// start-up sync attached one: the hook waits for the device call and attaches its playlist.
TEST_F(ProviderStartup, SectionLoadBeforeTheDeviceCallWaitsForItsAccount) {
  test::DemoServer demo;
  useBackend(demo.apiBase());
  AppProvider provider;
  run(provider.init());
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(loader.authCallback);
  // The hook is asked first; the splash's start-up sync follows.
  QCoro::Task<void> hook = loader.authCallback();
  QCoro::Task<void> sync = provider.startupSync();
  run(std::move(hook));
  ASSERT_TRUE(PlaylistService::instance().account());
  EXPECT_EQ(PlaylistService::instance().account()->xtreamUrl, QString::fromStdString(demo.baseUrl()));
  run(std::move(sync));
}

// The stuck-engine close ends the process at once: a favourite's identity is in the store
// from the moment it is added, and still there after the close flushes ran.
TEST_F(ProviderStartup, AnAddedFavouritesIdentityIsStoredBeforeAnyClose) {
  test::DemoServer demo;
  LoopbackServer backend;
  backend.on(kAuthPath, CannedReply::text(startupReply(demo.baseUrl(), false, "a")));
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  ChannelFields f;
  f.id = QStringLiteral("7");
  f.name = QStringLiteral("Close Flush News");
  f.streamUrl = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/live/demo/demo/7.ts");
  const Channel channel(std::move(f));
  provider.toggleFavorite(channel);
  ASSERT_TRUE(provider.isFavorite(channel.streamUrl()));
  // Written with the favourite: a kill before any close flush keeps it.
  EXPECT_TRUE(FavLinkStore::load(*prefs)->identOf(channel.streamUrl()));
  runCloseFlushes();
  EXPECT_TRUE(FavLinkStore::load(*prefs)->identOf(channel.streamUrl()));
  waitFor([] { return !CatalogSectionLoader::instance().runningSection(); });
}

std::mutex g_startupLogMutex;
std::vector<std::pair<platform::LogLevel, QString>> g_startupLog;
void captureStartupLog(platform::LogLevel level, const QString& line) {
  const std::lock_guard lock(g_startupLogMutex);
  g_startupLog.emplace_back(level, line);
}

// A start-up sync that fails where its body has no answer (the device identifier cannot be
// stored: the preferences disk refuses every write) leaves its reason in the log; the state
// settles as after any failed start, and the next sync carries on with this run's identifier.
TEST_F(ProviderStartup, AFailedStartupSyncIsLoggedAndThePlayerCarriesOn) {
  test::DemoServer demo;
  LoopbackServer backend;
  backend.on(kAuthPath, CannedReply::text(startupReply(demo.baseUrl(), false, "a")));
  useBackend(backend.url("/functions/v1"), "test-key");
  AppProvider provider;
  ReasonLog reasons(provider);
  run(provider.init());

  // A file stands where the store's folder should be: it can be neither created nor written.
  QTemporaryDir dir;
  QFile blocker(dir.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const auto unwritable = std::make_shared<platform::SqlitePreferences>(dir.filePath(QStringLiteral("blocker/prefs.db")));
  ASSERT_FALSE(unwritable->isOpen());
  auto& macs = MacService::instance();
  macs.setDeviceIdOverride(std::nullopt);
  macs.forgetForTests();
  {
    const std::lock_guard lock(g_startupLogMutex);
    g_startupLog.clear();
  }
  platform::Preferences::setInstanceForTests(unwritable);
  platform::setLogSink(&captureStartupLog);
  run(provider.startupSync());
  platform::setLogSink(nullptr);
  platform::Preferences::setInstanceForTests(sharedPrefsPtr());

  std::vector<std::pair<platform::LogLevel, QString>> failures;
  {
    const std::lock_guard lock(g_startupLogMutex);
    for (const auto& entry : g_startupLog) {
      if (entry.second.startsWith(QStringLiteral("[App] start-up sync"))) failures.push_back(entry);
    }
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, platform::LogLevel::Warning);
  EXPECT_EQ(failures[0].second, QStringLiteral("[App] start-up sync failed: Could not store the device identifier"));
  EXPECT_EQ(backend.requestCount(kAuthPath), 0u);
  EXPECT_FALSE(provider.startupSyncRunning());
  EXPECT_FALSE(provider.hydrationPending());
  EXPECT_FALSE(provider.isLoading());
  EXPECT_TRUE(reasons.has("sync_done"));
  // The user sees the class of the failure, not the raw text.
  EXPECT_FALSE(provider.errorMessageText().isEmpty());
  EXPECT_FALSE(provider.errorMessageText().contains(QStringLiteral("device identifier")));

  // The identifier of this run stands; the next sync (a quiet revalidation, the loader's hook)
  // makes the device call with it and the player is ready.
  const QString mac = macs.current();
  ASSERT_TRUE(MacService::isValidMac(mac));
  run(provider.startupSync());
  EXPECT_EQ(backend.requestCount(kAuthPath), 1u);
  EXPECT_EQ(provider.macAddressText(), mac);
  EXPECT_EQ(provider.providerState(), AppProvider::ProviderLinkState::ready);
}

}  // namespace
}  // namespace ombrix::provider_test
