#pragma once
// What cloud sync may ask of the application: the device identifier, the favourites and the
// local history, the writes of synced data, channel lookups and the favourites and identity
// helpers. The application state builds it and hands it over at start-up; any callback may
// be empty (cloud sync then goes without it).
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "services/cloudsync/sync_sink.h"
#include "services/fav/fav_ref.h"
#include "services/fav/title_identity.h"
#include "utils/fav_match.h"

namespace ombrix {

// What the favourite link store knows of a favourite URL.
struct FavoriteInfo {
  QString name;
  QString kind;
  std::optional<QString> logo;
  std::optional<TitleIdentity> identity;
};

struct CloudSyncHost {
  std::function<platform::Task<QString>()> mac;
  std::function<QStringList()> favorites;
  std::function<platform::Task<bool>(QStringList)> applyRemoteFavorites;
  std::function<platform::Task<QList<LocalHistory>>()> historySnapshot;
  std::function<platform::Task<bool>(QList<RemoteHistoryEntry>, std::function<bool(const QString&)> keepLocal,
                                     bool replace)>
      applyRemoteHistory;
  std::function<platform::Task<QList<Channel>>(QStringList)> resolveChannelsByUrls;
  std::function<bool()> pinSet;
  std::function<bool()> isTv;
  // The localised default name of this device for the given short id; data, not display:
  // no direction marks.
  std::function<QString(const QString& id)> defaultDeviceName;
  QString appVersion;
  // Stores the sink in the slot through which storage and the favourites report changes;
  // null empties it.
  std::function<void(std::shared_ptr<SyncSink>)> onAttached;
  std::function<std::optional<QString>(const QString&)> syncLocalizer;
  std::function<std::optional<QString>(const QString&)> favoriteLinker;
  std::function<void(const QList<FavRef>&)> noteFavorites;
  std::function<platform::Task<QHash<QString, Channel>>(QList<FavRef>)> matchForeignTitles;
  std::function<QStringList(const QString&)> foreignsOf;
  std::function<QStringList(const QStringList&)> deletableSpellings;
  std::function<void(const QString& foreign, const QString& local)> link;
  std::function<void()> clearLinks;
  std::function<std::optional<TitleIdentity>(const Channel&)> identityOf;
  std::function<QString(const QString&)> ownerScopeKeyOf;
  std::function<std::optional<FavLine>(const QString&)> lineStateOf;
  std::function<std::optional<FavoriteInfo>(const QString&)> favoriteInfoOf;
};

// Crash-report notes of cloud sync: two custom flags and the "sync_paused" event.
class CloudSyncCrashNotes {
public:
  virtual ~CloudSyncCrashNotes() = default;
  virtual void setFlag(const QString& key, bool value) = 0;
  virtual void event(const QString& name, const QString& number, double value) = 0;
};

}  // namespace ombrix
