#pragma once
// Status word, time-left line and summary of the user's IPTV provider account, as the
// provider's panel reports it.
#include <QString>
#include <QStringList>
#include <optional>

namespace ombrix {

class AppLocalizations;

// What the texts read of the provider account (PlaylistSubscription).
struct SubscriptionFacts {
  QString status;                          // provider's status text
  std::optional<QString> formattedExpDate;  // DD/MM/YYYY; absent without an expiry date
  std::optional<int> activeConnections;
  std::optional<int> maxConnections;
  std::optional<qint64> secondsLeft;
  bool isExpired = false;
  bool isBanned = false;
};

class SubscriptionText {
public:
  static std::optional<QString> status(const SubscriptionFacts& s, const AppLocalizations& strings);
  static bool isDisabled(const SubscriptionFacts& s);
  static QString devices(const SubscriptionFacts& s, const AppLocalizations& strings);
  static QString timeLeft(const SubscriptionFacts& s, const AppLocalizations& strings);
  static QString expires(const SubscriptionFacts& s, const AppLocalizations& strings);
  static QStringList parts(const SubscriptionFacts& s, const AppLocalizations& strings);
  static QString summary(const SubscriptionFacts& s, const AppLocalizations& strings);
};

}  // namespace ombrix
