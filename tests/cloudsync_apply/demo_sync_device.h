#pragma once
// A device of a sync group on the demo provider over real HTTP: its own memory preferences,
// gate and sync engine. start() gives it a host whose favourites are a plain list;
// startWithLibrary() the real favourites state and history store over a small catalogue and
// one playlist of `user` on `server`.
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include "cloudsync_apply/apply_support.h"
#include "services/backend/api_service.h"
#include "support/demo_server.h"

namespace ombrix::cloudsync_test {

struct DemoSyncDevice {
  QString mac;
  QString server;  // the provider of the playlist and of url()
  QString user;    // the account on it (password "pw")
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  BackendGate gate;
  std::unique_ptr<CloudSyncService> service;
  std::shared_ptr<SyncSink> sink;
  QStringList favorites;  // start(): the host's favourites
  // startWithLibrary():
  std::unique_ptr<StorageService> storage;
  std::unique_ptr<FavLinkStore> links;
  std::shared_ptr<TestCatalog> catalog = std::make_shared<TestCatalog>();
  std::unique_ptr<FavoritesState> favs;
  QList<PlaylistEntry> playlists;

  DemoSyncDevice() = default;
  DemoSyncDevice(const DemoSyncDevice&) = delete;
  DemoSyncDevice& operator=(const DemoSyncDevice&) = delete;
  ~DemoSyncDevice() { stop(); }

  // "<server>/<kind>/<user>/pw/<file>"
  QString url(const char* kind, const QString& file) const {
    return server + QLatin1Char('/') + QLatin1String(kind) + QLatin1Char('/') + user + QStringLiteral("/pw/") + file;
  }

  void start(const test::DemoServer& demo, const QString& deviceMac) {
    DemoSyncDevice* dev = this;
    CloudSyncHost host = baseHost(deviceMac);
    host.favorites = [dev] { return dev->favorites; };
    host.applyRemoteFavorites = [dev](QStringList urls) { return applyFavorites(dev, std::move(urls)); };
    attach(demo, std::move(host));
  }

  void startWithLibrary(const test::DemoServer& demo, const QString& deviceMac) {
    playlists = {xtreamPlaylist(QStringLiteral("pl-") + user, server, user, QStringLiteral("pw"))};
    storage = std::make_unique<StorageService>(prefs);
    links = FavLinkStore::load(*prefs);
    DemoSyncDevice* dev = this;
    FavPlaylistsSource src;
    src.playlists = [dev] { return dev->playlists; };
    src.active = [dev]() -> std::optional<PlaylistEntry> { return dev->playlists.first(); };
    src.storage = storage.get();
    favs = std::make_unique<FavoritesState>(*prefs, links.get(), catalog, src);
    CloudSyncHost host = baseHost(deviceMac);
    host.historySnapshot = [dev] { return dev->storage->historySnapshotForSync(); };
    host.ownerScopeKeyOf = [dev](const QString& url) { return dev->storage->ownerScopeKeyOf(url); };
    host.pinSet = [] { return false; };
    favs->fillHost(host);
    attach(demo, std::move(host));
  }

  // Real network: waits on events until the engine's worker is idle (at most 20 s).
  void waitIdle() {
    QElapsedTimer t;
    t.start();
    while (service && service->workerBusy() && t.elapsed() < 20'000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

  // The engine goes before the stores its host reads.
  void stop() {
    waitIdle();
    service.reset();
    favs.reset();
    links.reset();
    storage.reset();
  }

private:
  static platform::Task<QString> macOf(QString value) { co_return value; }
  static platform::Task<bool> applyFavorites(DemoSyncDevice* dev, QStringList urls) {
    dev->favorites = urls;
    co_return true;
  }

  CloudSyncHost baseHost(const QString& deviceMac) {
    mac = deviceMac;
    DemoSyncDevice* dev = this;
    CloudSyncHost host;
    host.mac = [dev] { return macOf(dev->mac); };
    host.defaultDeviceName = [](const QString& id) { return QStringLiteral("Linux PC ") + id; };
    host.appVersion = QStringLiteral("1.0.0");
    host.onAttached = [dev](std::shared_ptr<SyncSink> s) { dev->sink = std::move(s); };
    return host;
  }

  void attach(const test::DemoServer& demo, CloudSyncHost host) {
    CloudSyncDeps deps;
    const QString api = QString::fromStdString(demo.apiBase());
    const QString key = QString::fromStdString(demo.apiKey());
    deps.transport = std::make_shared<HttpCloudSyncTransport>([api, key] { return BackendEndpoint{api, key}; });
    deps.gate = &gate;
    auto p = prefs;
    deps.preferences = [p]() -> platform::Preferences& { return *p; };
    deps.random = [] { return 0.5; };
    service = std::make_unique<CloudSyncService>(std::move(deps));
    service->attachAfterInit(host);
  }
};

// Runs the loop until the task finished: its value or the kind of its failure.
template <class T>
Outcome<T> await(platform::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  QCoro::waitFor(capture<T>(std::move(task), out));
  return *out;
}
inline Outcome<Done> await(platform::Task<void> task) {
  auto out = std::make_shared<Outcome<Done>>();
  QCoro::waitFor(voidCapture(std::move(task), out));
  return *out;
}

}  // namespace ombrix::cloudsync_test
