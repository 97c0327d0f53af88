/*
 * Runs the management calls for playlists and carries their outcome into the application state.
 * The invokables start the awaitable actions and drop the task; each action creates an api call
 * and hands it to settle, which waits and passes the result to onSettled. A success stores the
 * returned snapshot, follows the active playlist and purges a deleted one's history, while a
 * failure becomes lastError and usually a snack. Both ways end with changed and then finished, so
 * QML learns the outcome from the signals.
 */
#include "main/playlists_manage_state.h"

#include <QVariant>

#include "l10n/app_localizations.h"
#include "l10n/playlist_texts.h"
#include "providers/app_provider.h"
#include "platform/log.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_service.h"
#include "ui/kit/app_snackbar.h"
#include "utils/playlist_policy.h"

namespace ombrix {

namespace {

// History of a deleted playlist goes; when it owned the unscoped lists, the next playlist
// becomes their owner.
platform::Task<void> manageStatePurgeScope(QString suffix) {
  try {
    platform::Task<void> purge = StorageService::instance().purgeScope(suffix);
    co_await purge;
  } catch (const std::exception&) {
    platform::logLine("Playlists", QStringLiteral("purging a deleted playlist's history failed"),
                      platform::LogLevel::Warning);
  }
  // An empty suffix means the deleted playlist owned the unscoped lists. This runs even when the
  // purge threw a std::exception, since the handler above only logs it.
  if (suffix.isEmpty()) PlaylistsRepository::instance().setLegacyScopeOwner();
}

// Case does not matter, so "M3U" gives m3u. Other text gives nullopt, which addPlaylist turns into
// a validation refusal without calling the api.
std::optional<PlaylistType> manageStateType(const QString& name) {
  if (name.compare(QLatin1String("m3u"), Qt::CaseInsensitive) == 0) return PlaylistType::m3u;
  if (name.compare(QLatin1String("xtream"), Qt::CaseInsensitive) == 0) return PlaylistType::xtream;
  return std::nullopt;
}

// An already decided refusal in task form, so a bad type passes through settle and is reported
// like a refusal from the backend.
platform::Task<PlaylistsResult> manageStateRefused(PlaylistsError kind) { co_return PlaylistsErr{kind, {}}; }

}  // namespace

PlaylistsManageState::PlaylistsManageState(AppProvider& provider, std::function<QString()> knownMac,
                                           std::function<AppLocalizations()> strings, AppPlaylistsHost::OpenUrl openUrl,
                                           QObject* parent)
    : QObject(parent), _provider(&provider), _strings(strings) {
  // The initialiser list has already copied strings into _strings, so the parameter can be moved
  // away here. Both the host and this object need it.
  _host = std::make_unique<AppPlaylistsHost>(provider, std::move(knownMac), std::move(strings), std::move(openUrl));
  // Built by the host, so management calls use the same MAC getter as the host does.
  _api = _host->api();
}

PlaylistsManageState::~PlaylistsManageState() = default;

// ---- invokables ------------------------------------------------------------------------------

void PlaylistsManageState::addPlaylist(const QString& name, const QString& type, const QString& url,
                                       const QString& xtreamUrl, const QString& username, const QString& password) {
  const std::optional<PlaylistType> kind = manageStateType(type);
  if (!kind) {
    platform::Task<PlaylistsResult> refused =
        settle(this, QStringLiteral("add"), manageStateRefused(PlaylistsError::validation), std::nullopt);
    Q_UNUSED(refused);
    return;
  }
  platform::Task<PlaylistsResult> run = add(name, *kind, url, xtreamUrl, username, password);
  Q_UNUSED(run);
}

void PlaylistsManageState::renamePlaylist(const QString& id, const QString& name) {
  platform::Task<PlaylistsResult> run = rename(id, name);
  Q_UNUSED(run);
}

void PlaylistsManageState::deletePlaylist(const QString& id) {
  platform::Task<PlaylistsResult> run = remove(id);
  Q_UNUSED(run);
}

void PlaylistsManageState::setDefaultPlaylist(const QString& id) {
  platform::Task<PlaylistsResult> run = setDefault(id);
  Q_UNUSED(run);
}

void PlaylistsManageState::openWeb(QObject* screen) {
  platform::Task<void> run = openWebFor(screen);
  Q_UNUSED(run);
}

// ---- awaitable actions -----------------------------------------------------------------------

platform::Task<PlaylistsResult> PlaylistsManageState::add(QString name, PlaylistType type, QString url,
                                                          QString xtreamUrl, QString username, QString password) {
  platform::Task<PlaylistsResult> call = _api->add(name, type, url, xtreamUrl, username, password);
  return settle(this, QStringLiteral("add"), std::move(call), std::nullopt);
}

platform::Task<PlaylistsResult> PlaylistsManageState::rename(QString id, QString name) {
  // Only the name is filled in; the remaining fields of the update keep their defaults.
  PlaylistsApi::Update changes;
  changes.name = name;
  platform::Task<PlaylistsResult> call = _api->update(id, changes);
  return settle(this, QStringLiteral("update"), std::move(call), std::nullopt);
}

platform::Task<PlaylistsResult> PlaylistsManageState::remove(QString id) {
  // The scope is derived before the reply's list no longer knows the playlist.
  const QString scope = PlaylistsRepository::instance().scopeSuffixFor(id);
  platform::Task<PlaylistsResult> call = _api->remove(id);
  // An empty scope is still a value: it purges the unscoped lists, whereas the nullopt passed by
  // the other actions means there is nothing to purge.
  return settle(this, QStringLiteral("delete"), std::move(call), scope);
}

platform::Task<PlaylistsResult> PlaylistsManageState::setDefault(QString id) {
  platform::Task<PlaylistsResult> call = _api->setDefault(id);
  return settle(this, QStringLiteral("set_default"), std::move(call), std::nullopt);
}

platform::Task<void> PlaylistsManageState::openWebFor(QObject* screen) {
  // Remembered separately because a null QPointer alone cannot tell a screen that was never given
  // from one destroyed since. The first counts as shown, the second does not.
  const bool given = screen != nullptr;
  const QPointer<QObject> shown(screen);
  std::function<bool()> isShown = [given, shown] {
    if (!given) return true;
    if (!shown) return false;
    const QVariant visible = shown->property("visible");
    // An object without a "visible" property counts as shown for as long as it exists.
    return !visible.isValid() || visible.toBool();
  };
  return _host->openWeb(std::move(isShown));
}

// Static, with a guarded self, because the object may be destroyed while the call is pending. The
// result still reaches whoever awaits it; only the state update and the signals are skipped.
platform::Task<PlaylistsResult> PlaylistsManageState::settle(QPointer<PlaylistsManageState> self, QString action,
                                                             platform::Task<PlaylistsResult> call,
                                                             std::optional<QString> deletedScope) {
  if (self) emit self->changed();  // busy
  PlaylistsResult result = co_await call;
  if (self) self->onSettled(action, result, deletedScope);
  co_return result;
}

void PlaylistsManageState::onSettled(const QString& action, const PlaylistsResult& result,
                                     const std::optional<QString>& deletedScope) {
  if (const auto* ok = std::get_if<PlaylistsOk>(&result)) {
    _lastError.clear();
    _errorFields.clear();
    // The new list goes in before the purge, because setLegacyScopeOwner is given no playlist and
    // works from what the repository holds by then.
    applySnapshot(ok->snapshot);
    if (deletedScope) {
      platform::Task<void> purge = manageStatePurgeScope(*deletedScope);
      Q_UNUSED(purge);
    }
    emit changed();
    emit finished(action, true, QString());
    return;
  }
  const auto& err = std::get<PlaylistsErr>(result);
  const auto& snapshot = PlaylistsRepository::instance().snapshot();
  // The text may name the playlist limit; with no snapshot loaded, 10 is used. Without a strings
  // source the bare error name takes the place of the text.
  _lastError = _strings ? playlist_policy::playlistErrorText(_strings(), err.kind, snapshot ? snapshot->max : 10)
                        : playlistsErrorName(err.kind);
  _errorFields = err.fields.keys();
  // A busy refusal is the screen's own double press: no message for it.
  if (err.kind != PlaylistsError::busy && _strings) {
    kit::showTovraSnack(_lastError, std::nullopt, kit::SnackMessenger::kDefaultDurationMs,
                        QStringLiteral("error_outline"));
  }
  // Emitted after the fields are set, so a handler of either signal reads the new lastError and
  // errorFields.
  emit changed();
  emit finished(action, false, playlistsErrorName(err.kind));
}

void PlaylistsManageState::applySnapshot(const PlaylistsSnapshot& snapshot) {
  auto& repo = PlaylistsRepository::instance();
  // Through the application state, so parked catalogues of deleted playlists go and the
  // active account follows the new list.
  const PlaylistsChange change = _provider ? _provider->applyPlaylistsSnapshot(snapshot) : repo.apply(snapshot);
  if (change.kind == PlaylistsChangeKind::activeRemoved) {
    // No successor means the last playlist was deleted, so there is nothing to switch to and the
    // provider resets instead.
    if (!change.playlistId) {
      if (_provider) {
        platform::Task<void> reset = _provider->afterLastPlaylistDeleted();
        Q_UNUSED(reset);
      }
      return;
    }
    // The active playlist went: its catalogue is dropped (not parked) and the next one loads.
    if (_provider && !_provider->playlistSwitching()) {
      _provider->startSwitch(*change.playlistId, true);
    } else {
      // With a switch already running, or no provider, no second switch is started; the catalogue
      // is only marked stale.
      repo.setCatalogStale(true);
    }
  } else if (change.kind == PlaylistsChangeKind::activeEdited) {
    // The active playlist's source changed: the catalogue on disk belongs to the old one.
    if (_provider && !_provider->playlistSwitching() && repo.activeId()) {
      _provider->startSwitch(*repo.activeId(), true);
    } else {
      repo.setCatalogStale(true);
    }
  }
}

}  // namespace ombrix
