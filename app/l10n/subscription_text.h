#pragma once
// Status word, time-left line and summary of the user's IPTV provider account, as the
// provider's panel reports it.
#include <QString>
#include <QStringList>
#include <optional>

#include "models/subscription_facts.h"

namespace ombrix {

class AppLocalizations;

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
