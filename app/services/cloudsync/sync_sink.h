#pragma once
// The border between the local watch history and cloud sync: the sink that hears every
// history change other devices must learn of, and the rows exchanged in a pull or a push.
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "models/channel.h"
#include "platform/json.h"

namespace ombrix {

// Implemented by cloud sync. Callers never rely on an operation succeeding: whatever a sink
// throws is swallowed by the reporter.
class SyncSink {
public:
  virtual ~SyncSink() = default;
  virtual void onFavorite(const Channel& item, bool added) = 0;
  virtual void onWatch(const Channel& item) = 0;
  virtual void onPosition(const QString& itemId, qint64 positionMs, bool force) = 0;
  virtual void onDuration(const QString& itemId, qint64 durationMs) = 0;
  virtual void onContinueRehomed(const Channel& from, const Channel& to, const QString& scopeSuffix) = 0;
  virtual void onContinueRemoved(const QList<Channel>& items, const QString& scopeSuffix) = 0;
  virtual void onContinueCleared() = 0;
};

// One pulled history row of a movie or an episode.
struct RemoteHistoryEntry {
  QString streamUrl;
  QString id;
  QString kind;  // only "movie" and "series" are merged
  QString name;
  std::optional<QString> logoUrl;
  std::optional<QString> groupTitle;
  // Extras document ("idn") of the entry's title identity; set for rows that are to be
  // stored as identity-only rows.
  std::optional<platform::OJson> identityExtras;
  bool local = false;                     // matched to a local item of one of our lines
  std::optional<QString> localScopeHint;  // scope suffix of that local row
  qint64 positionMs = 0;
  qint64 durationMs = 0;
};

// One row of the push snapshot.
struct LocalHistory {
  Channel item;
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  QString scopeSuffix;
};

}  // namespace ombrix
