#pragma once
// The record of callbacks the application state hands to cloud sync: the device identifier,
// the favourites and their lines, links and identities (from FavoritesState), the history
// and the sync-sink slot (from storage), the PIN and TV facts, and this device's platform,
// default name and build version.
#include <QString>
#include <functional>
#include <memory>

#include "platform/async.h"
#include "services/cloudsync/cloudsync_host.h"

namespace ombrix {

class FavoritesState;

struct AppCloudHostDeps {
  std::function<platform::Task<QString>()> mac;
  std::function<platform::Task<QList<LocalHistory>>()> historySnapshot;
  std::function<bool()> pinSet;
  std::function<bool()> isTv;
  std::function<QString()> languageCode;  // the application's language now
  std::function<void(std::shared_ptr<SyncSink>)> onAttached;
  std::function<QString(const QString& url)> ownerScopeKeyOf;
  QString platformName;  // the operating system as users name it ("Windows")
  QString appVersion;

  // The process-wide services, this build's version and the operating system it runs on.
  static AppCloudHostDeps production(std::function<QString()> languageCode);
};

// All 23 fields; the favourites half forwards to `favorites` while it lives.
CloudSyncHost makeAppCloudHost(FavoritesState& favorites, AppCloudHostDeps deps);

// "<os> PC <id>" in the language; data for the backend, so without direction marks.
QString appDefaultDeviceName(const QString& languageCode, const QString& platformName, const QString& id);

}  // namespace ombrix
