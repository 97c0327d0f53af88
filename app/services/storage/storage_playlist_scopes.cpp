/*
 * Adapts the playlists repository to the PlaylistScopes interface by forwarding each question to
 * it. Empty answers for a stream URL or legacy owner become none, so callers can tell "no answer"
 * from a scope.
 */
#include "services/storage/storage_playlist_scopes.h"

#include "services/playlists/playlists_repository.h"

namespace ombrix {

namespace {

class RepositoryScopes final : public PlaylistScopes {
public:
  explicit RepositoryScopes(const PlaylistsRepository& repo) : _repo(repo) {}

  QList<PlaylistEntry> playlists() const override {
    // Without a snapshot the list is empty, which looks the same as having no playlists.
    const auto& snapshot = _repo.snapshot();
    return snapshot ? snapshot->playlists : QList<PlaylistEntry>();
  }
  QString scopeSuffixFor(const QString& playlistId) const override { return _repo.scopeSuffixFor(playlistId); }
  std::optional<QString> scopeSuffixForStreamUrl(const QString& streamUrl) const override {
    // The repository answers "" both for no match and for the legacy owner's playlist; the
    // legacy-owner step that follows decides the latter.
    const QString suffix = _repo.scopeSuffixForStreamUrl(streamUrl);
    if (suffix.isEmpty()) return std::nullopt;
    return suffix;
  }
  std::optional<QString> legacyOwnerId() const override {
    const auto& owner = _repo.legacyScopeOwner();
    if (!owner || owner->isEmpty()) return std::nullopt;
    return owner;
  }

private:
  // Held by reference, so the repository must outlive each adapter made from it.
  const PlaylistsRepository& _repo;
};

}  // namespace

std::shared_ptr<PlaylistScopes> repositoryPlaylistScopes(const PlaylistsRepository& repository) {
  return std::make_shared<RepositoryScopes>(repository);
}

}  // namespace ombrix
