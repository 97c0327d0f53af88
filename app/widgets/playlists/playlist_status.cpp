/*
 * Turns the account's facts into the colour, status word and summary of a playlist row, and a
 * playlist name into its badge initial.
 */
#include "widgets/playlists/playlist_status.h"

#include "l10n/app_localizations.h"
#include "l10n/subscription_text.h"
#include "services/playlists/account/playlist_subscription.h"

namespace ombrix::widgets {

std::optional<PlaylistStatusInfo> PlaylistStatusInfo::from(const std::optional<PlaylistSubscription>& account,
                                                           const AppLocalizations& strings) {
  if (!account) return std::nullopt;
  const SubscriptionFacts facts = account->facts();
  // A disabled account is settled first and carries no status word, whatever time it has left.
  if (SubscriptionText::isDisabled(facts)) return PlaylistStatusInfo{std::nullopt, strings.errAccountExpired(), kStatusRed};
  const std::optional<qint64> left = facts.secondsLeft;
  const bool ended = facts.isBanned || facts.isExpired || (left && *left < 1);
  PlaylistStatusInfo info;
  // The limits are 3 and 24 hours in seconds: 7200 left gives red, 50000 amber, 86400 green. An
  // unknown time left gives green unless the account has ended.
  if (ended || (left && *left < 10800)) info.colour = kStatusRed;
  else if (left && *left < 86400) info.colour = kStatusAmber;
  else info.colour = kStatusGreen;
  info.status = SubscriptionText::status(facts, strings);
  info.summary = ended ? SubscriptionText::devices(facts, strings) : SubscriptionText::summary(facts, strings);
  if (info.isEmpty()) return std::nullopt;
  return info;
}

std::optional<QString> monogramInitialOf(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // A character outside the basic plane takes two UTF-16 units; cutting after one would leave half
  // a character.
  const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 && trimmed.at(1).isLowSurrogate() ? 2 : 1;
  return trimmed.left(length).toUpper();
}

}  // namespace ombrix::widgets
