#pragma once
// The pull, apply and seed steps of a sync pass: pulled favourites are localised onto this
// device's lines and merged (incremental: added only; full: the server's list, except rows
// still queued here), pulled watch history becomes continue-watching rows of this device
// (same URL, title match, own-line rewrite, the local row a dead-line URL stands for, or an
// identity-only row), and a new group is seeded with this device's favourites and history.
// Reaches the application only through the engine's CloudSyncHost.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "services/cloudsync/cloudsync_service.h"

namespace ombrix {

class Channel;

class CloudSyncPullApply final : public CloudSyncApplyPort {
public:
  platform::Task<bool> seedPhase1(CloudSyncService& service, int epoch, QString gid, QString mac) override;
  platform::Task<bool> applyIncremental(CloudSyncService& service, PullResult result, int epoch) override;
  platform::Task<bool> applyFull(CloudSyncService& service, PullResult result, int epoch) override;

  // ---- steps (public for the tests) -------------------------------------------------------
  // Pulled favourites with linked foreign URLs replaced by their local URL; every pulled
  // favourite is noted in the favourite link store first.
  static QList<SyncFavorite> localizedFavorites(CloudSyncService& service, const QList<SyncFavorite>& favorites,
                                                const std::function<std::optional<QString>(const QString&)>& linker);
  static platform::Task<void> adoptForeignLocalFavorites(
      CloudSyncService& service, std::function<std::optional<QString>(const QString&)> linker, int epoch);
  // Applies selected history rows (newest first); true when the store changed. keepAbsent:
  // the reply was cut, so a replace keeps local rows the reply does not name.
  static platform::Task<bool> applyHistory(CloudSyncService& service, QList<SyncHistory> rows, bool replace,
                                           bool keepAbsent = false);
  // True when every batch reached the server.
  static platform::Task<bool> seedFavorites(CloudSyncService& service, QStringList urls, int epoch);
  // The scope function of a full pull's cap: dead-line rows that a local row holds count
  // against the scope of that local row.
  static platform::Task<std::function<QString(const QString&)>> holderBucketFn(
      CloudSyncService& service, std::function<QString(const QString&)> scope);
  // Pushes rows in batches of 100 (favourites, then history, then history deletes); a batch
  // refused as a bad request is dropped. True when every batch was accepted.
  static platform::Task<bool> pushSeed(CloudSyncService& service, int epoch, QString gid, QString mac,
                                       QList<SyncFavorite> favs, QList<SyncHistory> hist,
                                       QStringList histDeletes = {});
  // True when the server took the deletes (or there were none).
  static platform::Task<bool> cutoffDelete(CloudSyncService& service, QStringList urls, int epoch);

  static std::optional<SyncFavorite> favOf(const CloudSyncService& service, const Channel& channel, const QString& url,
                                           qint64 addedAt);
  static SyncFavorite unresolvedFav(const CloudSyncService& service, const QString& url, qint64 addedAt);
  static std::optional<QString> seedIdn(const CloudSyncService& service, const Channel& channel, const QString& url);
  static std::optional<QString> idnOf(const CloudSyncService& service, const Channel& channel);

private:
  void expireCutoff(CloudSyncService& service);
  // Deletes after a clear that the server has not taken yet: the cutoff stays until it does.
  bool _cutoffOwed = false;
};

}  // namespace ombrix
