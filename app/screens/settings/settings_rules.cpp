/*
 * Turns values from the sync, account and playlist services into the texts, tones, icon names and
 * links that the settings pages show. The functions work from their arguments alone; the current
 * time is passed in as nowMs, so a fixed clock gives a fixed text. They build on each other:
 * cloudSyncAgo supplies the relative time inside the sync status and the device subtitle, and
 * alnumId supplies both the fallback device name and the own-device comparison. Input that can't
 * be used ends in a neutral text, an empty string or no link, not in an error.
 */
#include "screens/settings/settings_rules.h"

#include "l10n/subscription_text.h"
#include "services/playlists/account/playlist_subscription.h"
#include "ui/kit/code_keypad.h"
#include "utils/playlist_policy.h"

namespace ombrix::screens {

// Works down from minutes to days with whole-number division, so the remainder is dropped:
// 5,400,000 ms is 90 minutes and reads as 1 hour.
QString cloudSyncAgo(const AppLocalizations& s, qint64 thenMs, qint64 nowMs) {
  const qint64 diff = nowMs - thenMs;
  // A time ahead of nowMs, as when two devices' clocks differ, reads as just now instead of a
  // negative age.
  if (diff <= 0) return s.csJustNow();
  const qint64 minutes = diff / 60'000;
  if (minutes < 1) return s.csJustNow();
  if (minutes < 60) return s.csMinutesAgo(minutes);
  const qint64 hours = diff / 3'600'000;
  // Days start at 24 full hours, so the day count here is at least 1: 90,000,000 ms is 25 hours
  // and reads as 1 day.
  if (hours > 23) return s.csDaysAgo(diff / 86'400'000);
  return s.csHoursAgo(hours);
}

QString cloudSyncStatusText(const AppLocalizations& s, const CloudSyncStatus& status, qint64 nowMs) {
  switch (status.phase) {
    case CloudSyncPhase::idle:
      // An idle service that has no sync time yet gets its own text, because there is no age to
      // compute.
      return status.lastSyncMs ? s.cloudSyncStatusSynced(cloudSyncAgo(s, *status.lastSyncMs, nowMs))
                               : s.cloudSyncNeverSynced();
    case CloudSyncPhase::syncing: return s.cloudSyncStatusSyncing();
    case CloudSyncPhase::offline: return s.cloudSyncStatusOffline();
    case CloudSyncPhase::paused: return s.cloudSyncStatusPaused();
    case CloudSyncPhase::unpaired:
    case CloudSyncPhase::notPaired: return s.cloudSyncNotPaired();
  }
  // The switch has no default, so a compiler that checks enum coverage can point out a phase added
  // later; a value outside the listed ones ends here.
  return s.cloudSyncNotPaired();
}

QString cloudSyncErrorText(const AppLocalizations& s, CloudSyncErrorKind kind, bool pairing) {
  // The five kinds that concern the typed code get their specific text only while pairing.
  // Elsewhere the user has entered no code, so the same kinds fall back to the generic text.
  switch (kind) {
    case CloudSyncErrorKind::network:
    case CloudSyncErrorKind::timeout: return s.csErrOffline();
    case CloudSyncErrorKind::unauthorized: return s.cloudSyncNotPaired();
    case CloudSyncErrorKind::badRequest: return pairing ? s.csErrCodeInvalid() : s.csErrGeneric();
    case CloudSyncErrorKind::notFound: return pairing ? s.csErrCodeNotFound() : s.csErrGeneric();
    case CloudSyncErrorKind::expired: return pairing ? s.csErrCodeExpired() : s.csErrGeneric();
    case CloudSyncErrorKind::alreadyUsed: return pairing ? s.csErrCodeUsed() : s.csErrGeneric();
    case CloudSyncErrorKind::groupFull: return pairing ? s.csErrGroupFull() : s.csErrGeneric();
    case CloudSyncErrorKind::rateLimited: return s.csErrRateLimited();
    case CloudSyncErrorKind::server:
    case CloudSyncErrorKind::parse:
    case CloudSyncErrorKind::tooLarge: return s.csErrServer();
    case CloudSyncErrorKind::cancelled: return s.csErrGeneric();
  }
  return s.csErrGeneric();
}

QString alnumId(const QString& mac) {
  QString out;
  for (const QChar c : mac.toUpper()) {
    // Only ASCII letters and digits pass, so separators and letter case stop mattering: "0a:1b:2c"
    // and "0A-1B-2C" both become "0A1B2C".
    if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) out += c;
  }
  return out;
}

QString syncDeviceName(const AppLocalizations& s, const SyncDevice& device) {
  const QString name = device.name.trimmed();
  if (!name.isEmpty()) return name;
  QString id = alnumId(device.mac);
  // The last four characters tell unnamed devices apart: "0A1B2C3D4E5F" is shown with "4E5F". A
  // shorter identifier is used whole.
  if (id.size() > 4) id = id.right(4);
  return device.platform == QLatin1String("atv") ? s.cloudSyncDeviceDefaultTv(id) : s.cloudSyncDeviceDefaultPhone(id);
}

QString syncPlatformLabel(const QString& platform) {
  static const QList<std::pair<const char*, const char*>> table{
      {"ios", "iOS"},       {"macos", "macOS"},      {"android", "Android"},
      {"atv", "Android TV"}, {"firetv", "Fire TV"}, {"windows", "Windows"}, {"linux", "Linux"}};
  // The match is exact and case-sensitive, so "iOS" as a key finds nothing; syncDeviceSubtitle
  // then leaves the label out.
  for (const auto& [key, label] : table) {
    if (platform == QLatin1String(key)) return QString::fromLatin1(label);
  }
  return {};
}

QString syncDeviceIcon(const QString& platform) {
  if (platform == QLatin1String("atv") || platform == QLatin1String("firetv")) return QStringLiteral("tv");
  if (platform == QLatin1String("ios") || platform == QLatin1String("android")) return QStringLiteral("smartphone");
  if (platform == QLatin1String("windows") || platform == QLatin1String("macos") || platform == QLatin1String("linux")) {
    return QStringLiteral("computer");
  }
  return QStringLiteral("devices");
}

QString syncDeviceSubtitle(const AppLocalizations& s, const SyncDevice& device, qint64 nowMs) {
  // Collecting the parts first means the separator appears only when both exist.
  QStringList parts;
  const QString label = syncPlatformLabel(device.platform);
  if (!label.isEmpty()) parts << label;
  // A stored time of zero or less counts as never seen, which avoids showing an age reckoned from
  // 1970.
  if (device.lastSeenAtMs && *device.lastSeenAtMs > 0) parts << s.cloudSyncLastSeen(cloudSyncAgo(s, *device.lastSeenAtMs, nowMs));
  return parts.join(QStringLiteral(" · "));
}

bool isOwnSyncDevice(const std::optional<QString>& ownAlnum, const SyncDevice& device) {
  // Only the device's side is normalised here, so ownAlnum must already have been through alnumId.
  // An empty own identifier is refused because it would equal any device whose identifier holds no
  // letters or digits.
  return ownAlnum && !ownAlnum->isEmpty() && *ownAlnum == alnumId(device.mac);
}

QString PairCode::normalize(const QString& text) {
  static const QString alphabet = QString::fromLatin1(kit::kCodeAlphabet);
  QString out;
  for (const QChar c : text.toUpper()) {
    // The limit counts kept characters, so a dropped one does not use up a place in the code.
    if (out.size() >= kPairCodeLength) break;
    if (alphabet.contains(c)) out += c;
  }
  return out;
}

PairCodeFormatter::Value PairCodeFormatter::formatEditUpdate(const Value&, const Value& newValue) {
  const QString normal = PairCode::normalize(newValue.text);
  // Text that is already normal goes back with its own selection, so editing in the middle does
  // not move the caret. Otherwise the old offsets may no longer fit, and both ends go behind the
  // last character.
  if (normal == newValue.text) return newValue;
  return Value{normal, int(normal.size()), int(normal.size())};
}

QString quickPairClock(int seconds) {
  const int s = std::max(0, seconds);
  // Seconds are padded to two digits and minutes are neither padded nor capped: 125 gives "2:05"
  // and 3600 gives "60:00".
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

SubscriptionRow subscriptionRow(const AppLocalizations& s, const std::optional<PlaylistSubscription>& account) {
  SubscriptionRow row;
  // Without an account the row keeps its defaults: info tone, no pill and an empty value.
  if (!account) return row;
  const SubscriptionFacts facts = account->facts();
  // Checked before the time left, so a disabled account gets the danger tone and a fixed text
  // without a pill, whatever its remaining time.
  if (SubscriptionText::isDisabled(facts)) {
    row.tone = kit::TovraTone::danger;
    row.value = s.errAccountExpired();
    return row;
  }
  const std::optional<qint64> left = facts.secondsLeft;
  // Under 3 hours (10,800 s) is danger and under 24 hours (86,400 s) is a warning: 7,200 s gives
  // danger, 50,000 s gives warn, and exactly 10,800 s is already warn. An unknown remaining time
  // counts as success unless the account is banned or expired.
  if (facts.isBanned || facts.isExpired || (left && *left < 10800)) row.tone = kit::TovraTone::danger;
  else if (left && *left < 86400) row.tone = kit::TovraTone::warn;
  else row.tone = kit::TovraTone::success;
  row.pill = SubscriptionText::status(facts, s);
  row.value = SubscriptionText::summary(facts, s);
  return row;
}

QString playlistsTileValue(const AppLocalizations& s, int count, const std::optional<PlaylistsSnapshot>& snapshot,
                           const std::optional<PlaylistEntry>& active, bool authHasPlaylist) {
  // With no playlists counted, the sign-in state decides, so a device linked that way does not
  // read as unlinked.
  if (count == 0) return authHasPlaylist ? s.settingsValueLinked() : s.settingsValueNotLinked();
  const int max = snapshot ? snapshot->max : 10;
  const QString countText = s.settingsPlaylistsCount(count, max);
  if (!active) return countText;
  // The zero-based place in the snapshot goes to the naming policy. It stays 0 when there is no
  // snapshot or the active entry is not in it.
  int position = 0;
  if (snapshot) {
    for (int i = 0; i < snapshot->playlists.size(); ++i) {
      if (snapshot->playlists.at(i).id == active->id) {
        position = i;
        break;
      }
    }
  }
  const QString name = playlist_policy::playlistDisplayName(*active, position, s.playlistDefault());
  return s.playlistInUseName(name) + QStringLiteral(" · ") + countText;
}

QString cloudSyncTileValue(const AppLocalizations& s, CloudSyncPhase phase) {
  // Offline, paused, syncing and idle all read as linked: they describe the connection's state,
  // not whether a pairing exists.
  return phase == CloudSyncPhase::unpaired || phase == CloudSyncPhase::notPaired ? s.settingsValueNotLinked()
                                                                                 : s.settingsValueLinked();
}

QString orderLabel(const AppLocalizations& s, ChannelSortMode mode, bool seriesArabicFirst, bool hideArabic) {
  QString label;
  const QString dot = QStringLiteral(" · ");
  // The alphabetical orders append the Arabic-first text, while the default order has one combined
  // label for it. With A to Z and both switches on, the result is three texts joined by two dots.
  if (mode == ChannelSortMode::az || mode == ChannelSortMode::za) {
    label = mode == ChannelSortMode::az ? s.orderAz() : s.orderZa();
    if (seriesArabicFirst) label += dot + s.orderArabicFirst();
  } else {
    label = seriesArabicFirst ? s.orderDefaultWithArabic() : s.orderDefault();
  }
  if (hideArabic) label += dot + s.hideArabicOn();
  return label;
}

std::optional<QUrl> whatsAppLaunchUrl(const QString& phone) {
  QString digits;
  for (const QChar c : phone) {
    // Only ASCII digits are kept, so "+1 (555) 010" becomes "1555010"; the plus sign and digits of
    // other scripts are dropped.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  }
  if (digits.isEmpty()) return std::nullopt;
  return QUrl(QStringLiteral("https://wa.me/") + digits);
}

std::optional<QUrl> telegramLaunchUrl(const QString& link) {
  // Strict mode makes malformed text invalid instead of having QUrl repair it. Surrounding spaces
  // are trimmed first so they alone don't reject a link.
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()) return std::nullopt;
  // port(443) returns 443 when the link names no port, so an absent port and an explicit 443 both
  // pass.
  if (url.port(443) != 443) return std::nullopt;
  const QString host = url.host().toLower();
  static const QStringList hosts{QStringLiteral("t.me"), QStringLiteral("telegram.me"), QStringLiteral("www.t.me"),
                                 QStringLiteral("telegram.dog")};
  // The whole host must match an entry, so a subdomain passes only if it is listed itself.
  if (!hosts.contains(host)) return std::nullopt;
  return url;
}

QString sellerMonogram(const QString& storeName) {
  const QString name = storeName.trimmed();
  if (name.isEmpty()) return QStringLiteral("?");
  // A character outside the basic plane, such as an emoji, takes two UTF-16 units; cutting after
  // one would leave half a pair. The result can still be longer than one letter, since
  // upper-casing "ß" gives "SS".
  const int len = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(len).toUpper();
}

}  // namespace ombrix::screens
