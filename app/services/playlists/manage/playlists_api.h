#pragma once
// The client of the backend's "playlists-manage" function: add, change, delete, reorder
// playlists and choose the default one on behalf of the device identifier. One call at a time
// per client; every reply or failure becomes a small result (PlaylistsOk with the new
// playlists snapshot, or PlaylistsErr with a kind and per-field messages); never throws.
// Field messages that look like links or e-mail addresses never reach a screen.
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "models/playlist_entry.h"
#include "models/playlists_error.h"
#include "platform/async.h"
#include "platform/json.h"
#include "services/backend/api_service.h"

namespace ombrix {

enum class PlaylistsNetFailure { timeout, offline };

// What the transport returns: status -1 when there is none.
struct PlaylistsHttp {
  int status = -1;
  std::optional<platform::OJson> body;
  std::optional<PlaylistsNetFailure> failure;
};

struct PlaylistsOk {
  PlaylistsSnapshot snapshot;
  std::optional<PlaylistEntry> playlist;
  QString toString() const;  // "PlaylistsOk(<count>)"
};

struct PlaylistsErr {
  PlaylistsError kind = PlaylistsError::server;
  QMap<QString, QStringList> fields;
  QString toString() const;  // "PlaylistsErr(<kind>[, fields: a,b])"
};

using PlaylistsResult = std::variant<PlaylistsOk, PlaylistsErr>;

QString playlistsErrorName(PlaylistsError kind);

// POSTs to the backend's functions with the "apikey" and "Content-Type" headers only.
class HttpPlaylistsTransport {
public:
  explicit HttpPlaylistsTransport(std::function<BackendEndpoint()> endpoint = &BackendEndpoint::fromSettings);
  virtual ~HttpPlaylistsTransport() = default;
  // Never throws.
  virtual platform::Task<PlaylistsHttp> post(QString function, platform::OJson body);

private:
  std::function<BackendEndpoint()> _endpoint;
};

class PlaylistsApi {
public:
  using MacSource = std::function<platform::Task<std::optional<QString>>()>;
  using LockedSource = std::function<bool()>;

  PlaylistsApi(std::shared_ptr<HttpPlaylistsTransport> transport, MacSource macSource, LockedSource lockedSource);

  platform::Task<PlaylistsResult> add(QString name, PlaylistType type, QString url, QString xtreamUrl, QString username,
                                      QString password);
  struct Update {
    std::optional<QString> name;
    std::optional<PlaylistType> type;
    std::optional<QString> url, xtreamUrl, username, password;
  };
  platform::Task<PlaylistsResult> update(QString id, Update changes);
  platform::Task<PlaylistsResult> remove(QString id);
  platform::Task<PlaylistsResult> reorder(QStringList ids);
  platform::Task<PlaylistsResult> setDefault(QString id);
  bool busy() const { return _state->busy; }

  // The reply mapping (public for tests).
  static PlaylistsResult map(const PlaylistsHttp& reply, bool locked);
  struct ErrBody {
    QString error;
    QMap<QString, QStringList> fields;
  };
  static ErrBody errorOf(const std::optional<platform::OJson>& body);
  static std::optional<QString> safeMsg(const platform::OJson& value);

  struct State {
    std::shared_ptr<HttpPlaylistsTransport> transport;
    MacSource macSource;
    LockedSource lockedSource;
    bool busy = false;
  };

private:
  platform::Task<PlaylistsResult> call(QString action, platform::OJson fields);
  std::shared_ptr<State> _state;
};

}  // namespace ombrix
