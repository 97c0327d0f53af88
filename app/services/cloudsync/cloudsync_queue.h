#pragma once
// Local changes waiting for the backend: one operation per favourite and per history row
// (the newest wins), at most 500 by dropping the least valuable (history upserts, then
// favourite upserts; deletes are never dropped), handed to the push as bounded snapshots
// and forgotten only when the backend acknowledged exactly that operation. UI thread only.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/json.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/fav/ordered_map.h"

namespace ombrix {

struct SyncOp {
  enum class Type { favUpsert, favDelete, histUpsert, histDelete };

  Type type = Type::favUpsert;
  qint64 seq = 0;  // set by the queue
  SyncFavorite fav;
  SyncHistory hist;
  QString url;          // deletes
  QStringList aliases;  // favourite deletes: other spellings, each once

  static SyncOp favUpsert(SyncFavorite f);
  static SyncOp favDelete(QString url, const QStringList& aliases = {});
  static SyncOp histUpsert(SyncHistory h);
  static SyncOp histDelete(QString url);

  QString streamUrl() const;
  // "f:" or "h:" and the stream URL.
  QString key() const;
  bool isFavorite() const { return type == Type::favUpsert || type == Type::favDelete; }
  platform::OJson toJson() const;
};

class SyncQueue {
public:
  static constexpr int kMax = 500;
  static constexpr int kPerClassInSnapshot = 100;

  void put(SyncOp op);
  void enforceMax();
  void clear() { _ops.clear(); }

  int size() const { return int(_ops.size()); }
  bool isEmpty() const { return _ops.isEmpty(); }
  QList<SyncOp> ops() const;
  const SyncOp* find(const QString& key) const { return _ops.find(key); }

  QList<SyncOp> takeSnapshotOps(std::optional<int> maxOps = std::nullopt) const;
  static PushBatch batchFor(const QList<SyncOp>& snapshot);
  void ack(const QList<SyncOp>& snapshot);

  // Stream URLs of queued favourite upserts, in queue order.
  QStringList pendingUpsertUrls() const;
  // Stream URLs of queued favourite deletes with all their aliases.
  QSet<QString> pendingDeleteUrls() const;
  bool hasPendingFor(const QString& url) const;

  platform::OJson toJson() const;
  QString encode() const;
  static SyncQueue decode(const std::optional<QString>& text);
  static SyncQueue fromJson(const platform::OJson& value);

private:
  OrderedMap<SyncOp> _ops;
  qint64 _seq = 0;
};

}  // namespace ombrix
