/*
 * Turns the provider account's facts into display texts, without state. Banned is tested before
 * expired, and both before the status word, so a banned account whose word is still "active" reads
 * as banned. The summary joins the non-blank parts: expiry date, time left and devices, in that
 * order.
 */
#include "l10n/subscription_text.h"

#include <QVariant>

#include "l10n/app_localizations.h"

namespace ombrix {

namespace {

QString word(const SubscriptionFacts& s) { return s.status.trimmed().toLower(); }
// Zero seconds left counts as run out; an absent value does not.
bool runOut(const SubscriptionFacts& s) { return s.secondsLeft && *s.secondsLeft <= 0; }
bool endedOrBanned(const SubscriptionFacts& s) { return s.isBanned || s.isExpired || runOut(s); }

}  // namespace

std::optional<QString> SubscriptionText::status(const SubscriptionFacts& s, const AppLocalizations& strings) {
  if (s.isBanned) return strings.subStatusBanned();
  if (s.isExpired || runOut(s)) return strings.subStatusExpired();
  const QString w = word(s);
  if (w == QStringLiteral("active")) return strings.subStatusActive();
  if (w == QStringLiteral("trial")) return strings.trial();
  // Any other word, "disabled" and "inactive" included, has no label here.
  return std::nullopt;
}

bool SubscriptionText::isDisabled(const SubscriptionFacts& s) {
  // A ban or an expiry outranks the status word, so such an account is not reported as disabled.
  if (endedOrBanned(s)) return false;
  const QString w = word(s);
  return w == QStringLiteral("disabled") || w == QStringLiteral("inactive");
}

QString SubscriptionText::devices(const SubscriptionFacts& s, const AppLocalizations& strings) {
  // With neither number known the text is empty and drops out of the summary. With one active
  // connection and no maximum, the values passed are 1 and "?".
  if (!s.activeConnections && !s.maxConnections) return {};
  const QVariant max = s.maxConnections ? QVariant(*s.maxConnections) : QVariant(QStringLiteral("?"));
  return strings.subDevices(s.activeConnections.value_or(0), max);
}

QString SubscriptionText::timeLeft(const SubscriptionFacts& s, const AppLocalizations& strings) {
  if (s.isBanned) return strings.subStatusBanned();
  if (s.isExpired || runOut(s)) return strings.subStatusExpired();
  if (isDisabled(s) || !s.secondsLeft) return {};
  const qint64 left = *s.secondsLeft;
  // The value is positive here, as zero and below returned as expired. 7384 seconds give 0 days, 2
  // hours and 3 minutes; 93784 give 1 day, and the day texts leave out the remaining hours.
  const qint64 days = left / 86400;
  const qint64 hours = (left % 86400) / 3600;
  const qint64 minutes = (left % 3600) / 60;
  if (days == 1) return strings.subTimeLeftDay();
  if (days > 1) return strings.subTimeLeftDays(days);
  if (hours > 0) return strings.subTimeLeftHours(hours, minutes);
  // Tested before the minutes text, which would otherwise show 0 minutes.
  if (left < 60) return strings.subTimeLeftUnderMinute();
  return strings.subTimeLeftMinutes(minutes);
}

QString SubscriptionText::expires(const SubscriptionFacts& s, const AppLocalizations& strings) {
  if (!s.formattedExpDate) return {};
  return strings.subExpires(*s.formattedExpDate);
}

QStringList SubscriptionText::parts(const SubscriptionFacts& s, const AppLocalizations& strings) {
  QStringList out;
  for (const QString& t : {expires(s, strings), timeLeft(s, strings), devices(s, strings)})
    if (!t.trimmed().isEmpty()) out << t;
  return out;
}

QString SubscriptionText::summary(const SubscriptionFacts& s, const AppLocalizations& strings) {
  return parts(s, strings).join(QStringLiteral(" \u00B7 "));
}

}  // namespace ombrix
