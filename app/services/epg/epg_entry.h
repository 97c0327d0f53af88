#pragma once
// One programme of a channel's schedule, as the guide file reader hands it out.
#include <QDateTime>
#include <QString>
#include <optional>

namespace ombrix {

struct EpgEntry {
  QString title;
  std::optional<QString> description;
  qint64 startSec = 0;  // seconds since 1970 UTC
  qint64 stopSec = 0;

  QDateTime start() const { return QDateTime::fromSecsSinceEpoch(startSec, Qt::UTC); }
  QDateTime stop() const { return QDateTime::fromSecsSinceEpoch(stopSec, Qt::UTC); }
  qint64 startMs() const { return startSec * 1000; }
  qint64 stopMs() const { return stopSec * 1000; }

  // Local "HH:mm – HH:mm" (blank, en dash, blank between the two times).
  QString timeRange() const;

  bool operator==(const EpgEntry&) const = default;
};

}  // namespace ombrix
