#pragma once
// PlaylistScopes over the playlists repository, for StorageService's owner-scope lookup.
#include <memory>

#include "services/storage/storage_service.h"

namespace ombrix {

class PlaylistsRepository;

std::shared_ptr<PlaylistScopes> repositoryPlaylistScopes(const PlaylistsRepository& repository);

}  // namespace ombrix
