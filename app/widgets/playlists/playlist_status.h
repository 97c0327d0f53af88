#pragma once
// The provider-account status of the playlist in use as the playlists screen shows it (a
// status word, a summary and a green, amber or red colour), and the initial that a
// playlist's round badge shows.
#include <QRgb>
#include <QString>
#include <optional>

namespace ombrix {
class AppLocalizations;
struct PlaylistSubscription;
}  // namespace ombrix

namespace ombrix::widgets {

inline constexpr QRgb kStatusGreen = 0xFF37D27A;
inline constexpr QRgb kStatusAmber = 0xFFE2B93B;
inline constexpr QRgb kStatusRed = 0xFFFF5A5A;

struct PlaylistStatusInfo {
  std::optional<QString> status;
  QString summary;
  QRgb colour = kStatusGreen;

  bool isEmpty() const { return !status && summary.trimmed().isEmpty(); }
  bool operator==(const PlaylistStatusInfo&) const = default;

  // None without an account, and when there is nothing to say about it.
  static std::optional<PlaylistStatusInfo> from(const std::optional<PlaylistSubscription>& account,
                                                const AppLocalizations& strings);
};

// The first character (a whole code point, upper-cased) of the trimmed name; none when blank.
std::optional<QString> monogramInitialOf(const QString& name);

}  // namespace ombrix::widgets
