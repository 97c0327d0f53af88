#pragma once
// The last step of every playlist load: clean every item's name and group title, file the
// items of a non-Xtream playlist into live, movies, series and radios by type, link, group
// and name, sort the movie and series lists by name and mark the playlist "recategorized".
// Pure; runs in background workers on a copy. One pass over the items plus one sort per VOD
// list; items that nothing changes are kept as they are (the same shared item).
#include "models/playlist_data.h"

#include <string_view>

namespace ombrix {

// The input's name and category map are kept; its metadata gets "recategorized": true.
PlaylistData recategorizeAndSortPlaylist(PlaylistData data);

// Word tests on lower-cased UTF-8 (group title, name).
bool recatLooksLikeSeries(std::string_view group, std::string_view name);
bool recatIsRadio(std::string_view group, std::string_view name);
bool recatLooksLikeMovie(std::string_view group, std::string_view name);

}  // namespace ombrix
