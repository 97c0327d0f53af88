#pragma once
// Result of the device call ("auth-mac"): the playlist assigned to the device, its playlist
// list, whether the reseller manages that list, the reseller and the cloud-sync group.
#include <QString>
#include <optional>

#include "models/playlist_entry.h"
#include "platform/json.h"

namespace ombrix {

struct AuthStatus {
  QString status = QStringLiteral("unknown");
  std::optional<QString> playlistType;
  std::optional<QString> playlistUrl;
  std::optional<QString> xtreamUrl;
  std::optional<QString> xtreamUsername;
  std::optional<QString> xtreamPassword;
  std::optional<QString> resellerId;
  std::optional<QString> message;
  std::optional<PlaylistsSnapshot> playlists;
  bool locked = false;
  std::optional<QString> syncGroupId;

  // Status text of an answered reply that carries no "status".
  static inline const QString kAnswered = QStringLiteral("answered");

  bool isUnknown() const { return status == QStringLiteral("unknown"); }
  bool isXtream() const { return playlistType == QStringLiteral("xtream"); }
  bool hasPlaylist() const;

  // A failed device call: status "unknown" and the failure text.
  static AuthStatus failed(const QString& message);

  // Reads a device-call reply (nested or flat keys, snake or camel case). None when a value
  // has the wrong kind; the device call then reports a failed call. Never throws.
  static std::optional<AuthStatus> fromJson(const platform::OJson& reply, QString* error = nullptr);

  // Cache form: "status", "playlistType", "playlistUrl", "xtreamUrl", "xtreamUsername",
  // "xtreamPassword" (protected at rest), "resellerId", "message"; absent values as null.
  platform::OJson toCacheJson() const;
  // None when a value is not text, or the protected password cannot be opened: the stored
  // copy then counts as missing. Legacy clear-text passwords are accepted.
  static std::optional<AuthStatus> fromCacheJson(const platform::OJson& json);

  // A copy that names the entry as the assigned playlist; everything else unchanged.
  AuthStatus withPlaylist(const PlaylistEntry& entry) const;
};

}  // namespace ombrix
