#pragma once
// Which live channels of an account keep an archive, and its compact text form stored in the
// catalog database ("v1|<fingerprint>|<count>" then one "<days>:<id>,<id>..." line per days
// value, ascending). The text is bounded to 60,000 ids and 600,000 characters; it is written
// on a worker and read in time slices on the UI loop, and both stop when the caller's run went
// stale.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"

namespace ombrix {

class CatchupArchive;
using CatchupArchivePtr = std::shared_ptr<const CatchupArchive>;

struct CatchupEncoded {
  QString text;
  bool cut = false;
};

class CatchupArchive {
public:
  static constexpr int kMaxIds = 60000;
  static constexpr int kMaxChars = 600000;
  static constexpr int kMaxDays = 365;

  CatchupArchive(QString fingerprint, QList<QPair<QString, int>> entries);

  const QString& fingerprint() const { return _fingerprint; }
  int count() const { return int(_order.size()); }
  int daysForId(const QString& id) const { return _days.value(id, 0); }
  const QList<QPair<QString, int>>& entries() const { return _order; }

  // None when abandoned as stale.
  platform::Task<std::optional<CatchupEncoded>> encode(std::function<bool()> isStale) const;
  static platform::Task<CatchupArchivePtr> decodeSliced(std::optional<QString> text, std::function<bool()> isStale);

  // Live channels with archive days and an all-digit id; null when abandoned as stale.
  static platform::Task<CatchupArchivePtr> build(QList<Channel> channels, QString fingerprint,
                                                 std::function<bool()> isStale);

private:
  QString _fingerprint;
  QList<QPair<QString, int>> _order;  // insertion order
  QHash<QString, int> _days;
};

// The larger of the channel's own days and the archive's.
int catchupDaysFor(const Channel& channel, const CatchupArchive* archive);

}  // namespace ombrix
