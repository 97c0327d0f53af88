#pragma once
// The series detail screen: one series title from the provider's "get_series_info" (hero with
// backdrop, badges and three actions, season pills, episode rows with watch progress), the
// episode to resume found in the continue-watching list, episodes played through the engine
// router into the standard player. Four focus zones driven by the remote; the route closes
// itself when the parental guard locks again while it shows a protected series.
// SeriesDetailScreen.qml draws it. UI thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "platform/json.h"
#include "ui/engine/view_model.h"
#include "utils/user_error_map.h"

namespace ombrix {

class AppServices;
namespace ui {
class Navigator;
class FocusManager;
class FrameScheduler;
class Route;
class UiEngine;
}  // namespace ui
namespace kit {
class TvRouteBackHandler;
}

struct SeriesCreds {
  QString server, user, password;
  bool operator==(const SeriesCreds&) const = default;
};

// From the device call's result: the Xtream server and login when there is one, else scheme,
// host, the port unless 80 or 443, and the "username" and "password" query parameters of the
// playlist URL. Empty when neither gives a server.
SeriesCreds seriesCredsFrom(const std::optional<QString>& xtreamUrl, const std::optional<QString>& xtreamUser,
                            const std::optional<QString>& xtreamPassword, const std::optional<QString>& playlistUrl);

struct SeriesEpisode {
  QString id;
  QString title;
  QString episodeNum;
  QString ext;
  QString duration;
  QString plot;
  QString still;
};

struct SeriesDetailPorts {
  std::function<SeriesCreds()> creds;
  std::function<platform::Task<std::optional<platform::OJson>>(QString server, QString user, QString password,
                                                               QString seriesId)>
      seriesInfo;
  std::function<bool(const Channel&)> isFavorite;
  std::function<void(const Channel&)> toggleFavorite;
  std::function<void(const QString& url, std::optional<int> year, std::optional<QString> tmdb, const Channel&)>
      enrichFavorite;
  std::function<QList<Channel>()> continueWatching;
  std::function<std::optional<qint64>(const QString& id)> vodPosition;
  std::function<std::optional<qint64>(const QString& id)> vodDuration;
  std::function<platform::Task<void>(Channel)> adoptByIdentity;
  std::function<platform::Task<bool>(std::optional<QString> category, QString name)> ensureAllowed;
  // Through the engine router into the standard player; completes when it closed.
  std::function<platform::Task<void>(Channel)> openPlayer;
  std::function<void(const QString& text)> snack;
  // The guard's relock count, whether it restricts now, and whether the series is protected.
  std::function<int()> relockCount;
  std::function<bool()> restricting;
  std::function<bool(const Channel&)> isProtected;
};

class SeriesDetailScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString category READ category CONSTANT)
  Q_PROPERTY(QString backdrop READ backdropSource NOTIFY changed)
  Q_PROPERTY(QString plot READ plot NOTIFY changed)
  Q_PROPERTY(QString castLine READ castLine NOTIFY changed)
  Q_PROPERTY(QStringList badges READ badges NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  Q_PROPERTY(bool favorite READ favorite NOTIFY changed)
  Q_PROPERTY(QStringList seasonLabels READ seasonLabels NOTIFY changed)
  Q_PROPERTY(int selectedSeason READ selectedSeasonIndex NOTIFY changed)
  Q_PROPERTY(QVariantList episodes READ episodeRows NOTIFY changed)
  Q_PROPERTY(QString zone READ zoneName NOTIFY cursorChanged)
  Q_PROPERTY(int actionIndex READ actionIndex NOTIFY cursorChanged)
  Q_PROPERTY(int seasonCursor READ seasonCursor NOTIFY cursorChanged)
  Q_PROPERTY(int epCursor READ epCursor NOTIFY cursorChanged)
  // What the view scrolls into view next: "top", "pills", "pill:<i>", "ep:<i>" (with a serial).
  Q_PROPERTY(QString scrollTarget READ scrollTarget NOTIFY scrollRequested)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
  enum class Zone { back, actions, seasons, eps };
  enum class LoadError { noCredentials, loadFailed, noEpisodes, failure };

  SeriesDetailScreen(Channel series, SeriesDetailPorts ports, AppLocalizations strings, QObject* parent = nullptr);
  ~SeriesDetailScreen() override;

  // Pushes the screen on the navigator and completes when its route closed.
  static platform::Task<void> open(ui::Navigator* navigator, ui::FocusManager* focus, ui::FrameScheduler* frames,
                                   std::unique_ptr<SeriesDetailScreen> screen);
  // The running program's ports.
  static SeriesDetailPorts appPorts(AppServices* app, ui::Navigator* navigator, QObject* view);
  // The running program's opener (parental check first); completes when it closed.
  static platform::Task<void> openFor(ui::UiEngine& engine, AppServices* app, Channel series);

  // Reads the guard's state and the credentials, then loads.
  void start();
  platform::Task<void> load();
  platform::Task<void> loadResumeAndProgress();
  platform::Task<void> playEpisode(SeriesEpisode episode, QString season);
  void selectSeason(int index);
  void resumeOrPlay();
  void playFromStart();
  void toggleFav();

  // ---- read by the view and the tests ----
  bool loading() const { return _loading; }
  std::optional<LoadError> error() const { return _error; }
  QString errorText() const;
  QString title() const;
  QString category() const;
  QString backdrop() const { return _backdrop; }
  QString backdropSource() const;
  QString plot() const { return _plot; }
  QString castLine() const;
  QString year() const { return _year; }
  QStringList badges() const;
  QString primaryLabel() const;
  bool favorite() const;
  QStringList seasonKeys() const;
  QStringList seasonLabels() const;
  int selectedSeasonIndex() const;
  const QString& season() const { return _season; }
  const std::vector<SeriesEpisode>& episodesOf(const QString& season) const;
  QVariantList episodeRows() const;
  std::optional<QString> resumeSeason() const { return _resumeSeason; }
  std::optional<SeriesEpisode> resumeEpisode() const { return _resumeEp; }
  std::optional<double> progressOf(const QString& episodeId) const;
  Zone zone() const { return _zone; }
  QString zoneName() const;
  int actionIndex() const { return _actionIndex; }
  int seasonCursor() const { return _seasonCursor; }
  int epCursor() const { return _epCursor; }
  QString scrollTarget() const { return _scrollTarget; }
  QVariantMap texts() const;
  const SeriesCreds& creds() const { return _creds; }
  bool protectedSeries() const { return _protected; }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  // Taps of the view.
  Q_INVOKABLE void tapBack();
  Q_INVOKABLE void tapAction(int index);
  Q_INVOKABLE void tapSeason(int index);
  Q_INVOKABLE void tapEpisode(int index);
  Q_INVOKABLE void retry();

  void setRoute(ui::Route* route) { _route = route; }
  void setPorts(SeriesDetailPorts ports) { _ports = std::move(ports); }
  // The guard changed: a protected series closes when the guard locked again.
  void onGuardChanged();
  void onStorageRevision();

signals:
  void changed();
  void cursorChanged();
  void scrollRequested();
  void closeRequested();

private:
  static platform::Task<void> loadBody(QPointer<SeriesDetailScreen> self);
  static platform::Task<void> progressBody(QPointer<SeriesDetailScreen> self);
  static platform::Task<void> playBody(QPointer<SeriesDetailScreen> self, SeriesEpisode episode, QString season);
  static void background(platform::Task<void> work);
  void setZone(Zone zone);
  void requestScroll(const QString& target);
  void loadSeasonProgress();
  bool moreSeasons() const { return _seasons.size() > 1; }
  const SeriesEpisode* byNumbers(int season, int episode) const;
  QString episodeRowTitle(const SeriesEpisode& ep) const;
  QString epShort(const SeriesEpisode& ep) const;
  void close();

  Channel _series;
  SeriesDetailPorts _ports;
  AppLocalizations _strings;
  std::vector<std::pair<QString, std::vector<SeriesEpisode>>> _seasons;
  QString _season;
  bool _loading = true;
  std::optional<LoadError> _error;
  UserMsg _userMsg = UserMsg::generic;
  QString _plot, _cast, _genre, _year, _tmdb, _rating, _backdrop;
  std::optional<QString> _resumeSeason;
  std::optional<SeriesEpisode> _resumeEp;
  std::map<QString, double> _progress;
  std::map<QString, QString> _cwAlias;
  Zone _zone = Zone::actions;
  int _actionIndex = 0;
  int _seasonCursor = 0;
  int _epCursor = 0;
  SeriesCreds _creds;
  int _guardEpoch = 0;
  bool _protected = false;
  QString _scrollTarget;
  int _scrollSerial = 0;
  QPointer<ui::Route> _route;
  bool _closing = false;
};

}  // namespace ombrix
