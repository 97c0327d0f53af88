#pragma once
// Programmes and channels whose catch-up attempts failed, so they are refused without a
// request for a while: a programme for 6 hours; a channel for 24 hours once three of its
// programmes failed with an empty first answer within those 6 hours. Stored per account as
// JSON {"p": {key: expiry}, "e": [key], "c": {channel: end}}; times are Unix seconds.
#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace ombrix {

class CatchupNegativeCache {
public:
  static constexpr qint64 kProgrammeSec = 21600;
  static constexpr qint64 kChannelSec = 86400;
  static constexpr int kEmptyToBlock = 3;

  static CatchupNegativeCache decode(const std::optional<QString>& text, qint64 nowSec);
  QString encode(qint64 nowSec) const;

  // True when the channel became blocked by this failure.
  bool add(const QString& channelId, qint64 startSec, qint64 nowSec, bool firstWasEmpty);
  bool blocked(const QString& channelId, qint64 startSec, qint64 nowSec) const;
  bool channelMissing(const QString& channelId, qint64 nowSec) const;

  static QString keyOf(const QString& channelId, qint64 startSec) {
    return channelId + QLatin1Char('_') + QString::number(startSec);
  }

private:
  QHash<QString, qint64> _programmes;
  QSet<QString> _empty;
  QHash<QString, qint64> _channels;
};

}  // namespace ombrix
