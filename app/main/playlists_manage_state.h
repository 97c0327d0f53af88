#pragma once
// The playlists management of the running program, for the settings and playlists screens:
// add, rename, delete and choose the default playlist through the backend's management
// function, and open the management web page. A successful reply's playlists replace the
// repository's; deleting the active playlist moves to the one the backend names next (and
// the last one leaves no catalogue behind); the deleted playlist's history goes with it.
// Failures end in a localised message (a snack, and lastError for a form).
//
// UI loop only. One management call at a time (a second one answers busy).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "main/playlists_host.h"
#include "platform/async.h"
#include "services/playlists/manage/playlists_api.h"

namespace ombrix {

class AppLocalizations;
class AppProvider;

class PlaylistsManageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // Localised text of the last failed action; empty after a success.
  Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
  // Form fields the backend refused in the last failed action.
  Q_PROPERTY(QStringList errorFields READ errorFields NOTIFY changed)

public:
  PlaylistsManageState(AppProvider& provider, std::function<QString()> knownMac,
                       std::function<AppLocalizations()> strings, AppPlaylistsHost::OpenUrl openUrl = {},
                       QObject* parent = nullptr);
  ~PlaylistsManageState() override;

  PlaylistsHost& host() { return *_host; }
  bool busy() const { return _api->busy(); }
  QString lastError() const { return _lastError; }
  QStringList errorFields() const { return _errorFields; }

  // type: "m3u" or "xtream". Each ends with finished(action, ok, error kind name).
  Q_INVOKABLE void addPlaylist(const QString& name, const QString& type, const QString& url, const QString& xtreamUrl,
                               const QString& username, const QString& password);
  Q_INVOKABLE void renamePlaylist(const QString& id, const QString& name);
  Q_INVOKABLE void deletePlaylist(const QString& id);
  Q_INVOKABLE void setDefaultPlaylist(const QString& id);
  // screen: the asking view; the failure snack shows only while it is still there and visible.
  Q_INVOKABLE void openWeb(QObject* screen = nullptr);

  // The same actions, awaitable. Never throw.
  platform::Task<PlaylistsResult> add(QString name, PlaylistType type, QString url, QString xtreamUrl, QString username,
                                      QString password);
  platform::Task<PlaylistsResult> rename(QString id, QString name);
  platform::Task<PlaylistsResult> remove(QString id);
  platform::Task<PlaylistsResult> setDefault(QString id);
  platform::Task<void> openWebFor(QObject* screen);

  // Applies a management reply's playlists and follows the active playlist when it went or
  // changed (in the background).
  void applySnapshot(const PlaylistsSnapshot& snapshot);

signals:
  void changed();
  void finished(const QString& action, bool ok, const QString& error);

private:
  static platform::Task<PlaylistsResult> settle(QPointer<PlaylistsManageState> self, QString action,
                                                platform::Task<PlaylistsResult> call,
                                                std::optional<QString> deletedScope);
  void onSettled(const QString& action, const PlaylistsResult& result, const std::optional<QString>& deletedScope);

  QPointer<AppProvider> _provider;
  std::function<AppLocalizations()> _strings;
  std::unique_ptr<AppPlaylistsHost> _host;
  std::unique_ptr<PlaylistsApi> _api;
  QString _lastError;
  QStringList _errorFields;
};

}  // namespace ombrix
