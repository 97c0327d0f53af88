#pragma once
// The pure merge and selection rules of a pull: which pulled favourites this device takes
// (an incremental pull only adds, a full pull makes the server's list authoritative), which
// pulled history rows it applies (queued local changes win, newer local watches win,
// finished titles are skipped, at most 30 rows per storage scope) and which group rows a
// cleared continue-watching list deletes. No I/O; safe to test alone.
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "services/cloudsync/cloudsync_models.h"
#include "services/cloudsync/cloudsync_queue.h"

namespace ombrix {

struct FavoritesMerge {
  QStringList urls;                       // what this device should hold, in order
  QHash<QString, QSet<QString>> aliases;  // local URL -> other spellings the server holds
  QStringList toSeed;                     // local favourites a seeding pull must push
};

namespace cloudsync_apply {

inline constexpr int kHistoryCapPerScope = 30;
inline constexpr int kMaxCutoffDeletes = 100;
inline constexpr qint64 kCutoffLifetimeMs = 604'800'000;  // 7 days
inline constexpr qint64 kFinishedMinMs = 60'000;

// Owning storage scope key of a stream URL.
using ScopeFn = std::function<QString(const QString& url)>;

// Syncable: 1 to 2048 characters and a valid stream URL.
bool syncable(const QString& url);
// Non-empty after trimming and not syncable: such a URL can never reach the server.
bool neverSynced(const QString& url);
// Longer than a minute and played to within 15 s of the end.
bool finished(qint64 positionMs, qint64 durationMs);

// Map signature -> first local URL with that signature.
QHash<QString, QString> localSignatureIndex(const QStringList& local);
QStringList serverOnlyUrls(const QList<SyncFavorite>& remote, const QSet<QString>& local);

FavoritesMerge mergeIncrementalFavorites(const QStringList& local, const SyncQueue& queue,
                                         const QList<SyncFavorite>& remote,
                                         const std::optional<QHash<QString, QString>>& index);
FavoritesMerge mergeFullFavorites(const QStringList& local, const SyncQueue& queue, const QList<SyncFavorite>& remote,
                                  const std::optional<QHash<QString, QString>>& index, bool seeding);

QList<SyncHistory> capHistory(const QList<SyncHistory>& rows, const ScopeFn& scope);
QList<SyncHistory> selectHistoryIncremental(const QList<SyncHistory>& rows, const SyncQueue& queue,
                                            const QMap<QString, qint64>& histTs, std::optional<qint64> cutoff,
                                            const ScopeFn& scope);
QList<SyncHistory> selectHistoryFull(const QList<SyncHistory>& rows, const SyncQueue& queue,
                                     std::optional<qint64> cutoff, const ScopeFn& scope);

// Trimmed URLs of group rows at or before the cutoff that may be deleted (at most 100).
QStringList cutoffPass(const QList<SyncHistory>& rows, qint64 cutoff, const SyncQueue& queue,
                       const QMap<QString, qint64>& histTs, const std::function<bool(const QString&)>& playingHere);

}  // namespace cloudsync_apply
}  // namespace ombrix
