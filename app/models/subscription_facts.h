#pragma once
// The user's IPTV provider account as its panel reports it (PlaylistSubscription), read by
// the status texts.
#include <QString>
#include <optional>

namespace ombrix {

struct SubscriptionFacts {
  QString status;                          // provider's status text
  std::optional<QString> formattedExpDate;  // DD/MM/YYYY; absent without an expiry date
  std::optional<int> activeConnections;
  std::optional<int> maxConnections;
  std::optional<qint64> secondsLeft;
  bool isExpired = false;
  bool isBanned = false;
};

}  // namespace ombrix
