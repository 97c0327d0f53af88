#pragma once
// Failure kinds of the playlists backend client ("playlists-manage").
#include <QString>

namespace ombrix {

enum class PlaylistsError {
  busy,
  invalidMac,
  invalidAction,
  validation,
  locked,
  playlistNotFound,
  macNotFound,
  limitReached,
  timeout,
  offline,
  server,
  malformed,
};

}  // namespace ombrix
