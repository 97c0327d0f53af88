// The continue-watching resolver's view of the favourites state: this device's lines, the
// catalogue lookups and the active Xtream login for episode links.
#include <QPointer>

#include "services/cw/cw_resolver.h"
#include "services/fav/favorites_state.h"
#include "services/xtream/xtream_client.h"

namespace ombrix {

namespace {

// An empty answer as a finished task: the host methods below are plain functions that must return
// a task even when there is nothing to ask, so these coroutines supply one.
platform::Task<ChannelList> cwHostNoChannels() { co_return ChannelList(); }
platform::Task<CwSearch> cwHostNoSearch() { co_return CwSearch{}; }
platform::Task<std::optional<platform::OJson>> cwHostNoInfo() { co_return std::nullopt; }

// The resolver holds this object through a shared pointer and may keep it after the state is
// destroyed. The guarded pointer then reads as null and the methods that need the state answer
// with nothing.
class FavoritesCwHost final : public CwResolverHost {
public:
  FavoritesCwHost(FavoritesState* state, std::function<std::optional<PlaylistEntry>()> active)
      : _state(state), _active(std::move(active)) {}

  std::pair<std::optional<SyncLine>, QList<SyncLine>> lines() const override {
    return _state ? _state->syncLines() : std::pair<std::optional<SyncLine>, QList<SyncLine>>();
  }
  qint64 sectionsRevision() const override { return _state ? _state->catalog()->sectionsRevision() : 0; }
  bool kindLoaded(const QString& kind) const override { return _state && _state->kindLoaded(kind); }
  platform::Task<ChannelList> resolveChannelsByUrls(QStringList urls) override {
    if (!_state) return cwHostNoChannels();
    return _state->resolveChannelsByUrls(std::move(urls));
  }
  platform::Task<CwSearch> searchTitles(QString kind, QString query, QString name, int limitMs) override {
    if (!_state) return cwHostNoSearch();
    return FavTitleLookup::searchTitles(_state->catalog(), kind, query, name, limitMs);
  }
  platform::Task<std::optional<platform::OJson>> seriesInfo(QString seriesId) override {
    // Needs only the login, not the state, so a missing login is the one case answered with no
    // info here.
    const auto c = creds();
    if (!c) return cwHostNoInfo();
    return XtreamClient::getSeriesInfo(c->server, c->user, c->password, seriesId);
  }
  // Asks for the active playlist on every call, so a switch of playlist shows at once. Only an
  // Xtream entry with both a user name and a password gives a login; its server is xtreamUrl, or
  // url when that is unset.
  std::optional<Creds> creds() const override {
    const auto p = _active ? _active() : std::nullopt;
    if (!p || p->type != PlaylistType::xtream || !p->username || !p->password) return std::nullopt;
    return Creds{p->xtreamUrl.value_or(p->url), *p->username, *p->password};
  }

private:
  QPointer<FavoritesState> _state;
  std::function<std::optional<PlaylistEntry>()> _active;
};

}  // namespace

std::shared_ptr<CwResolverHost> FavoritesState::cwResolverHost() {
  return std::make_shared<FavoritesCwHost>(this, _playlists.active);
}

}  // namespace ombrix
