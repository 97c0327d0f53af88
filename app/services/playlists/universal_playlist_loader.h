#pragma once
// The one entry that turns whatever describes a playlist into a PlaylistData: uploaded M3U
// text ({"m3u_content": text}), an Xtream account ({"url", "username", "password"}), or an
// address (an M3U link, or an Xtream "get.php" / "player_api.php" link with the login in its
// query). It picks the M3U parser or the Xtream client, tries the other one where the input
// allows both, and fails with short fixed texts that the user-error map recognises:
// "Selected file is empty", "Playlist input is empty", "Invalid URL format",
// "get.php URL missing username/password", "player_api.php URL missing username/password",
// "M3U flow failed after Xtream fallback: <m3u>", "M3U failed: <m3u> | Xtream failed: <xtream>".
// Keeps no state; a failed load leaves nothing behind.
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/json.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace ombrix {

// An Xtream account as the loader, the playlist service and the probe use it; every field
// non-empty when built here.
struct XtreamCredentials {
  QString baseUrl;  // scheme://host[:port], no trailing "/"
  QString username;
  QString password;
  bool operator==(const XtreamCredentials&) const = default;
};

// How the loader reaches its two sources.
struct PlaylistSources {
  // Downloads and parses an M3U link (M3uParser::parseFromUrl).
  std::function<platform::Task<PlaylistData>(QString url, platform::CancelToken cancel)> m3uFromUrl;
  // The whole catalogue of an Xtream account (the Xtream client's fetchPlaylist).
  std::function<platform::Task<PlaylistData>(XtreamCredentials credentials, platform::CancelToken cancel)>
      xtreamCatalog;
};

class UniversalPlaylistLoader {
public:
  // Sources left empty are the real ones: M3uParser::parseFromUrl and a fresh XtreamClient's
  // fetchPlaylist (the process-wide loader uses both).
  explicit UniversalPlaylistLoader(PlaylistSources sources = {});
  static UniversalPlaylistLoader& instance();

  platform::Task<PlaylistData> load(platform::OJson input, platform::CancelToken cancel = {});
  platform::Task<PlaylistData> loadText(QString input, platform::CancelToken cancel = {});

  // A "get.php" or "player_api.php" address (any case) with a scheme, a host and non-blank
  // "username" and "password" query values: the account it names; none otherwise.
  static std::optional<XtreamCredentials> credentialsFromPlaylistUrl(const QString& url);
  // The same from any parsed address, without the file-name test.
  static std::optional<XtreamCredentials> credentialsFromUrl(const QUrl& url);
  // {"url", "username", "password"}, each non-blank as text; the server keeps its path, one
  // trailing "/" removed.
  static std::optional<XtreamCredentials> credentialsFromObject(const platform::OJson& input);

  // Uploaded M3U text, parsed and recategorised (the body of the loader's worker).
  static PlaylistData parseM3uString(const QString& text);

private:
  platform::Task<PlaylistData> loadXtream(XtreamCredentials credentials, platform::CancelToken cancel);
  platform::Task<PlaylistData> loadM3u(QString url, platform::CancelToken cancel);

  PlaylistSources _sources;
};

}  // namespace ombrix
