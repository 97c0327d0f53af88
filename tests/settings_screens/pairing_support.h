/*
 * Builds one complete sync client around an in-memory preference store. start() creates storage,
 * favourite links, favourites and the sync service in that order, since each later object takes
 * pointers or references to earlier ones, then attaches the service to a host whose callbacks read
 * this object's current state. stop() tears the same chain down from the service backwards, and
 * pairingChannel() makes catalogue entries to favourite.
 */
#pragma once
// Two devices of one user in one test process, each with its own preferences, history,
// favourites and sync engine, against the demo provider's sync functions over real HTTP.
#include "cloudsync_apply/apply_support.h"
#include "playlists_screen/screen_support.h"
#include "services/backend/api_service.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/fav/favorites_state.h"
#include "services/storage/storage_service.h"
#include "support/demo_server.h"

namespace ombrix::screens::testing {

// Must stay at one address after start(): the callbacks given to the favourites and the service
// hold a raw pointer to it, and the service also holds the address of gate.
struct PairingDevice {
  QString mac;
  QString base;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::unique_ptr<StorageService> storage;
  std::unique_ptr<FavLinkStore> links;
  std::shared_ptr<cloudsync_test::TestCatalog> catalog = std::make_shared<cloudsync_test::TestCatalog>();
  std::unique_ptr<FavoritesState> favs;
  QList<PlaylistEntry> playlists;
  BackendGate gate;
  std::unique_ptr<CloudSyncService> service;

  // The address is taken by value so the coroutine frame owns its copy, whatever later happens to
  // the device's own string.
  static platform::Task<QString> macOf(QString mac) { co_return mac; }

  // The demo account's line; both devices use it, so a favourite keeps its address.
  QString url(const char* kind, const char* file) const {
    // For example, url("live", "1001.ts") gives base + "/live/demo/demo/1001.ts", with the same
    // demo/demo pair that start() puts in the playlist.
    return base + QLatin1Char('/') + QLatin1String(kind) + QStringLiteral("/demo/demo/") + QLatin1String(file);
  }

  void start(test::DemoServer& demo, QString deviceMac) {
    mac = std::move(deviceMac);
    base = QString::fromStdString(demo.baseUrl());
    playlists = {cloudsync_test::xtreamPlaylist(QStringLiteral("pl-demo"), base, QStringLiteral("demo"), QStringLiteral("demo"))};
    storage = std::make_unique<StorageService>(prefs);
    links = FavLinkStore::load(*prefs);
    PairingDevice* dev = this;
    FavPlaylistsSource src;
    src.playlists = [dev] { return dev->playlists; };
    // first() needs a non-empty list, so playlists is filled above before anything can call this.
    src.active = [dev]() -> std::optional<PlaylistEntry> { return dev->playlists.first(); };
    src.storage = storage.get();
    favs = std::make_unique<FavoritesState>(*prefs, links.get(), catalog, src);
    CloudSyncDeps deps;
    const QString api = QString::fromStdString(demo.apiBase());
    const QString key = QString::fromStdString(demo.apiKey());
    deps.transport = std::make_shared<HttpCloudSyncTransport>([api, key] { return BackendEndpoint{api, key}; });
    deps.gate = &gate;
    // Capturing the shared pointer lets the callback keep the preferences alive by itself, unlike
    // the ones that capture dev.
    auto p = prefs;
    deps.preferences = [p]() -> platform::Preferences& { return *p; };
    // A constant instead of real randomness keeps whatever the service derives from it repeatable
    // between runs.
    deps.random = [] { return 0.5; };
    service = std::make_unique<CloudSyncService>(std::move(deps));
    CloudSyncHost host;
    host.mac = [dev] { return macOf(dev->mac); };
    host.defaultDeviceName = [](const QString& id) { return QStringLiteral("Player ") + id; };
    host.appVersion = QStringLiteral("1.0.0");
    host.onAttached = [](std::shared_ptr<SyncSink>) {};
    host.historySnapshot = [dev] { return dev->storage->historySnapshotForSync(); };
    host.ownerScopeKeyOf = [dev](const QString& u) { return dev->storage->ownerScopeKeyOf(u); };
    host.pinSet = [] { return false; };
    // The favourites add their part of the host first, because the service is attached with the
    // host as it stands at the next line.
    favs->fillHost(host);
    service->attachAfterInit(host);
  }

  // Reverse of start(): the service goes first because its host callbacks reach into favourites
  // and storage, and favourites go before the links and storage they point to. The preferences and
  // catalogue stay.
  void stop() {
    service.reset();
    favs.reset();
    links.reset();
    storage.reset();
  }
};

inline Channel pairingChannel(const QString& id, const QString& url, const QString& name) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.type = QStringLiteral("live");
  f.streamUrl = url;
  return Channel(f);
}

}  // namespace ombrix::screens::testing
