#pragma once
// Playlist entries for tests, built field by field as the backend would describe them.
#include "models/playlist_entry.h"

namespace ombrix::test {

inline PlaylistEntry xtreamEntry(const QString& id, const QString& name, const QString& server,
                                 const QString& user, const QString& pass) {
  PlaylistEntry e;
  e.id = id;
  e.name = name;
  e.type = PlaylistType::xtream;
  e.url = server;
  e.xtreamUrl = server;
  e.username = user;
  e.password = pass;
  return e;
}

inline PlaylistEntry m3uEntry(const QString& id, const QString& name, const QString& url) {
  PlaylistEntry e;
  e.id = id;
  e.name = name;
  e.type = PlaylistType::m3u;
  e.url = url;
  return e;
}

}  // namespace ombrix::test
