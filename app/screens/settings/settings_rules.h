#pragma once
// The pure texts and rules of the settings, support, pairing and cloud-sync screens: relative
// times and sync status texts, the user text of a sync failure, the pairing code and its
// countdown, the provider-account row, the playlists and order values, device names and the
// seller's messaging links. No state; safe to call from tests without a screen.
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/playlist_entry.h"
#include "services/cloudsync/cloudsync_api.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/cloudsync/cloudsync_service.h"
#include "ui/kit/tovra_tokens.h"
#include "utils/channel_sort.h"

namespace ombrix {
struct PlaylistSubscription;
}

namespace ombrix::screens {

// ---- cloud sync -------------------------------------------------------------------------
QString cloudSyncAgo(const AppLocalizations& s, qint64 thenMs, qint64 nowMs);
QString cloudSyncStatusText(const AppLocalizations& s, const CloudSyncStatus& status, qint64 nowMs);
// The pairing variant names the code's problems; the plain one says "Something went wrong".
QString cloudSyncErrorText(const AppLocalizations& s, CloudSyncErrorKind kind, bool pairing = false);
// The device's identifier upper-cased with everything but A-Z and 0-9 removed.
QString alnumId(const QString& mac);
// The trimmed name, else "Android TV {id}" / "Android device {id}" with the MAC's last 4.
QString syncDeviceName(const AppLocalizations& s, const SyncDevice& device);
// "iOS", "Android TV", "Linux" …; empty for a platform not in the table.
QString syncPlatformLabel(const QString& platform);
// The device tile's icon: a TV, a phone, a computer, or a neutral one for an unknown platform.
QString syncDeviceIcon(const QString& platform);
// The device tile's subtitle: platform label and "Last seen …" joined by " · ".
QString syncDeviceSubtitle(const AppLocalizations& s, const SyncDevice& device, qint64 nowMs);
bool isOwnSyncDevice(const std::optional<QString>& ownAlnum, const SyncDevice& device);

// ---- pairing code -----------------------------------------------------------------------
inline constexpr int kPairCodeLength = 6;
struct PairCode {
  // Upper-cased, characters outside the code alphabet dropped, cut to 6.
  static QString normalize(const QString& text);
};
// A text-input formatter: the new text normalised; when that changes it, the caret goes to
// the end.
struct PairCodeFormatter {
  struct Value {
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;
    bool operator==(const Value&) const = default;
  };
  static Value formatEditUpdate(const Value& oldValue, const Value& newValue);
};
// "m:ss"; negative counts as 0.
QString quickPairClock(int seconds);

// ---- settings rows ----------------------------------------------------------------------
struct SubscriptionRow {
  kit::TovraTone tone = kit::TovraTone::info;
  std::optional<QString> pill;
  QString value;
  bool operator==(const SubscriptionRow&) const = default;
};
SubscriptionRow subscriptionRow(const AppLocalizations& s, const std::optional<PlaylistSubscription>& account);

QString playlistsTileValue(const AppLocalizations& s, int count, const std::optional<PlaylistsSnapshot>& snapshot,
                           const std::optional<PlaylistEntry>& active, bool authHasPlaylist);
QString cloudSyncTileValue(const AppLocalizations& s, CloudSyncPhase phase);
QString orderLabel(const AppLocalizations& s, ChannelSortMode mode, bool seriesArabicFirst, bool hideArabic);

// ---- seller links -----------------------------------------------------------------------
// WhatsApp's click-to-chat address with the phone's digits; none without digits.
std::optional<QUrl> whatsAppLaunchUrl(const QString& phone);
// The seller's Telegram link when it is an https link on Telegram's own hosts; none otherwise
// (anything else the backend sends is never opened).
std::optional<QUrl> telegramLaunchUrl(const QString& link);
// The first character of the name upper-cased, "?" when empty.
QString sellerMonogram(const QString& storeName);

}  // namespace ombrix::screens
