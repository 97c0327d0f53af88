/*
 * Runs the detail page of one series: it turns the provider's reply into seasons and episodes,
 * matches them with the stored watch history, and answers remote keys and taps. start() captures
 * the guard state and the login, then loadBody() fills the season list and hands over to
 * progressBody(), which picks the resume episode and has the progress values computed. Storage,
 * favourites, the parental check and the player are reached through the callbacks in _ports, so
 * these must be set before start(). The coroutines hold a QPointer to the screen and test it again
 * after an await before touching members, because the page can close meanwhile. openFor() wires
 * all this together and pushes the route.
 */
#include "screens/browser/series_detail_screen.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include "main/app_services.h"
#include "platform/log.h"
#include "player/live_engine_router.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "providers/app_provider.h"
#include "services/cw/cw_identity.h"
#include "services/fav/fav_extras.h"
#include "services/fav/favorites_state.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/engine/ui_engine.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "ui/kit/tv_route_back_handler.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"
#include "utils/xtream_shape.h"
#include "widgets/guide/owned_screen_route.h"

namespace ombrix {

using platform::OJson;

namespace {

// Flattens a JSON value to text, so a field may arrive as 7 or as "7" and reads the same. Null
// gives an empty string; arrays and objects come back as dumped JSON.
QString jsonTextOf(const OJson& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return {};
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  if (v.is_number_unsigned()) return QString::number(v.get<quint64>());
  if (v.is_number_float()) return QString::number(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(platform::dumpJson(v));
}

// A non-object, a missing key and a null all give nullopt, so value_or() supplies the default. An
// empty string counts as present: a title of "" stays empty and is not replaced.
std::optional<QString> member(const OJson& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return jsonTextOf(*it);
}

// Sort key for seasons: " 2 " counts as 2. A key that is no number counts as 0 and therefore sorts
// before season 1.
int seasonOrder(const QString& key) {
  bool ok = false;
  const int v = key.trimmed().toInt(&ok);
  return ok ? v : 0;
}

// Unlike seasonOrder(), keeps "not a number" apart from 0: "03" gives 3, while "?" gives nullopt
// and so equals no season or episode number.
std::optional<int> intOf(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

}  // namespace

// Explicit server fields win as a whole; the playlist address is taken apart only when the server
// field is missing or blank. For a playlist address on port 8080 with the query
// username=u&password=p, the server keeps scheme, host and :8080, and the login is u and p. An
// empty server in the result is what loadBody() reads as "no login".
SeriesCreds seriesCredsFrom(const std::optional<QString>& xtreamUrl, const std::optional<QString>& xtreamUser,
                            const std::optional<QString>& xtreamPassword, const std::optional<QString>& playlistUrl) {
  SeriesCreds c;
  if (xtreamUrl && !xtreamUrl->trimmed().isEmpty()) {
    c.server = xtreamUrl->trimmed();
    // Missing parts become empty strings and are not filled in from the playlist address, so the
    // two sources never mix.
    c.user = xtreamUser.value_or(QString());
    c.password = xtreamPassword.value_or(QString());
    return c;
  }
  if (!playlistUrl || playlistUrl->trimmed().isEmpty()) return c;
  const QUrl url(playlistUrl->trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return c;
  c.server = url.scheme() + QStringLiteral("://") + url.host();
  const int port = url.port();
  // port() returns -1 when the address names no port, and the server then stays without one.
  if (port > 0 && port != 80 && port != 443) c.server += u':' + QString::number(port);
  const QUrlQuery query(url);
  // Decoded here because the stream address builder encodes the login itself. Passing on the
  // encoded form would encode it twice, turning %40 into %2540.
  c.user = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
  c.password = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
  return c;
}

SeriesDetailScreen::SeriesDetailScreen(Channel series, SeriesDetailPorts ports, AppLocalizations strings,
                                       QObject* parent)
    : ui::ViewModel(QStringLiteral("series-detail"), parent, /*isScope=*/false),
      _series(std::move(series)),
      _ports(std::move(ports)),
      _strings(std::move(strings)) {}

// The lock count is taken before anything else, as onGuardChanged() compares later counts with it.
// Protection and login are read once here; a retry and later playback use the same login.
void SeriesDetailScreen::start() {
  _guardEpoch = _ports.relockCount ? _ports.relockCount() : 0;
  _protected = _ports.isProtected && _ports.isProtected(_series);
  if (_ports.creds) _creds = _ports.creds();
  background(load());
}

SeriesDetailScreen::~SeriesDetailScreen() = default;

// Starts work nobody waits for. The task is passed as a parameter, so it lives in the wrapper's
// own coroutine frame rather than in this function's, which returns at once. Exceptions stop here:
// a std::exception is logged, anything else is dropped.
void SeriesDetailScreen::background(platform::Task<void> work) {
  auto run = [](platform::Task<void> task) -> platform::Task<void> {
    try {
      co_await task;
    } catch (const std::exception& e) {
      platform::logLine("SeriesDetail", QStringLiteral("step failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
    }
  };
  auto running = run(std::move(work));
  Q_UNUSED(running);
}

// The body gets a QPointer instead of using this, so after an await it can tell whether the screen
// still exists.
platform::Task<void> SeriesDetailScreen::load() { return loadBody(QPointer<SeriesDetailScreen>(this)); }

// Each way out with a live screen clears _loading and emits changed(). That matters because
// handleKey() ignores keys while _loading is set, so a forgotten reset would also block the retry
// key.
platform::Task<void> SeriesDetailScreen::loadBody(QPointer<SeriesDetailScreen> self) {
  if (!self) co_return;
  self->_loading = true;
  self->_error.reset();
  emit self->changed();
  if (self->_creds.server.isEmpty()) {
    self->_error = LoadError::noCredentials;
    self->_loading = false;
    emit self->changed();
    co_return;
  }
  // A blank id could not name a series, so the request is not sent at all.
  if (self->_series.id().trimmed().isEmpty() || !self->_ports.seriesInfo) {
    self->_error = LoadError::loadFailed;
    self->_loading = false;
    emit self->changed();
    co_return;
  }
  try {
    const SeriesCreds creds = self->_creds;
    auto asking = self->_ports.seriesInfo(creds.server, creds.user, creds.password, self->_series.id());
    std::optional<OJson> reply = co_await asking;
    // The user may have left during the request; from here on members may be touched only if the
    // screen is still there.
    if (!self) co_return;
    if (!reply || !reply->is_object()) {
      self->_error = LoadError::loadFailed;
      self->_loading = false;
      emit self->changed();
      co_return;
    }
    // The header texts are optional: each missing one becomes empty, and only the episodes decide
    // whether the page counts as loaded.
    const OJson info = xtream_shape::asStringMap(reply->contains("info") ? (*reply)["info"] : OJson());
    self->_plot = member(info, "plot").value_or(QString()).trimmed();
    self->_cast = member(info, "cast").value_or(QString()).trimmed();
    self->_genre = member(info, "genre").value_or(QString()).trimmed();
    self->_rating = member(info, "rating").value_or(QString()).trimmed();
    // The year is the first 19xx or 20xx in the release date, never its first four characters.
    const QString released = member(info, "releaseDate").value_or(member(info, "releasedate").value_or(QString()));
    // "12.05.2014" gives 2014. Without a match the year is empty, which hides its badge.
    static const QRegularExpression yearRe(QStringLiteral("(19|20)\\d{2}"));
    const auto m = yearRe.match(released);
    self->_year = m.hasMatch() ? m.captured(0) : QString();
    self->_tmdb = member(info, "tmdb").value_or(member(info, "tmdb_id").value_or(QString())).trimmed();
    // The picture is searched in order: backdrop_path (the first entry if it is a list), then
    // cover, then the logo of the series itself. A blank text counts as missing and falls through
    // to the next source.
    if (auto it = info.find("backdrop_path"); it != info.end()) {
      if (it->is_array() && !it->empty()) self->_backdrop = jsonTextOf((*it)[0]);
      else if (it->is_string()) self->_backdrop = jsonTextOf(*it);
    }
    if (self->_backdrop.trimmed().isEmpty()) {
      self->_backdrop = member(info, "cover").value_or(QString());
      if (self->_backdrop.trimmed().isEmpty()) self->_backdrop = self->_series.logoUrl().value_or(QString());
    }
    // Only a series that is already a favourite gets its year and tmdb value stored. The inner try
    // keeps a failure here from reaching the outer catch, which would replace a good page with an
    // error. An unknown year is passed as nullopt.
    if (self->_ports.isFavorite && self->_ports.isFavorite(self->_series) && self->_ports.enrichFavorite) {
      try {
        self->_ports.enrichFavorite(self->_series.streamUrl(), intOf(self->_year),
                                   self->_tmdb.isEmpty() ? std::nullopt : std::optional<QString>(self->_tmdb),
                                   self->_series);
      } catch (...) {
      }
    }
    const OJson episodes = xtream_shape::normalizeSeriesEpisodes(reply->contains("episodes") ? (*reply)["episodes"] : OJson());
    std::vector<std::pair<QString, std::vector<SeriesEpisode>>> seasons;
    // Each key is a season and its value the list of episodes. Entries that are not objects are
    // skipped one by one, so a bad entry does not cost the whole season.
    for (auto it = episodes.begin(); it != episodes.end(); ++it) {
      std::vector<SeriesEpisode> eps;
      if (it.value().is_array()) {
        for (const OJson& e : it.value()) {
          if (!e.is_object()) continue;
          const OJson epInfo = xtream_shape::asStringMap(e.contains("info") ? e["info"] : OJson());
          SeriesEpisode ep;
          ep.id = member(e, "id").value_or(QString());
          ep.title = member(e, "title").value_or(self->_strings._s(QStringLiteral("episodeWord")));
          // The "?" is shown in labels but has no numeric value, so such an episode can be matched
          // to the history by its id only. An episode without an id stays in the list; playBody()
          // refuses it with a message.
          ep.episodeNum = member(e, "episode_num").value_or(QStringLiteral("?"));
          ep.ext = member(e, "container_extension").value_or(QStringLiteral("mp4"));
          ep.duration = member(epInfo, "duration").value_or(QString());
          ep.plot = member(epInfo, "plot").value_or(QString());
          ep.still = member(epInfo, "movie_image").value_or(QString());
          eps.push_back(std::move(ep));
        }
      }
      // Empty seasons are dropped, so a stored season has at least one episode.
      if (!eps.empty()) seasons.emplace_back(QString::fromStdString(it.key()), std::move(eps));
    }
    // Keys are compared as numbers, so "2" comes before "10", which text order would reverse. The
    // stable sort keeps seasons of equal value in the order of the reply.
    std::stable_sort(seasons.begin(), seasons.end(),
                     [](const auto& a, const auto& b) { return seasonOrder(a.first) < seasonOrder(b.first); });
    // Checked before the list is stored, because front() below needs at least one season.
    if (seasons.empty()) {
      self->_error = LoadError::noEpisodes;
      self->_loading = false;
      emit self->changed();
      co_return;
    }
    self->_seasons = std::move(seasons);
    self->_season = self->_seasons.front().first;
    // Both cursors go back to the start together with the new list, since old positions could lie
    // beyond its end.
    self->_seasonCursor = 0;
    self->_epCursor = 0;
    // The page is shown now; resume label and progress values follow with the second changed()
    // from progressBody().
    self->_loading = false;
    emit self->changed();
  } catch (...) {
    // The exception can arrive after the screen has gone, so the pointer is tested here as well.
    if (!self) co_return;
    self->_userMsg = user_error_map::classifyException(std::current_exception());
    self->_error = LoadError::failure;
    self->_loading = false;
    emit self->changed();
    co_return;
  }
  // Outside the try on purpose of order: an exception from the history goes up to the caller and
  // leaves the loaded page without an error.
  auto passing = self->loadResumeAndProgress();
  co_await passing;
}

platform::Task<void> SeriesDetailScreen::loadResumeAndProgress() {
  return progressBody(QPointer<SeriesDetailScreen>(this));
}

// Compares numbers, not texts, so the key "01" matches season 1. With duplicates the first one in
// list order wins. The pointer leads into _seasons and is valid only until that list is replaced.
const SeriesEpisode* SeriesDetailScreen::byNumbers(int season, int episode) const {
  for (const auto& [key, eps] : _seasons) {
    if (intOf(key) != season) continue;
    for (const SeriesEpisode& ep : eps)
      if (intOf(ep.episodeNum) == episode) return &ep;
  }
  return nullptr;
}

// Matches history rows to the loaded episodes, first by id and then by season and episode number.
// There is no co_await in the body, so _seasons cannot be replaced halfway and the pointers into
// it stay valid.
platform::Task<void> SeriesDetailScreen::progressBody(QPointer<SeriesDetailScreen> self) {
  if (!self) co_return;
  const QList<Channel> rows = self->_ports.continueWatching ? self->_ports.continueWatching() : QList<Channel>();
  // Keyed by the "ep_" form that playBody() gives its items. emplace() keeps the first episode if
  // an id occurs twice.
  std::map<QString, std::pair<QString, const SeriesEpisode*>> index;
  for (const auto& [key, eps] : self->_seasons)
    for (const SeriesEpisode& ep : eps) index.emplace(QStringLiteral("ep_") + ep.id, std::make_pair(key, &ep));
  // Leads from a listed episode id to the history id of the same episode. If the history holds
  // ep_50 for season 2, episode 3, and the list now gives that episode the id 90, the alias is 90
  // to ep_50 and its progress is still found.
  std::map<QString, QString> alias;
  std::optional<QString> resumeSeason;
  std::optional<SeriesEpisode> resumeEp;
  const QString seriesName = self->_series.name();
  const std::optional<QString> seriesLogo = self->_series.logoUrl();
  for (const Channel& row : rows) {
    std::optional<std::pair<QString, const SeriesEpisode*>> candidate;
    if (auto it = index.find(row.id()); it != index.end()) candidate = it->second;
    const std::optional<CwIdentity> identity = CwIdentity::fromChannel(row);
    if (identity && identity->kind == CwKind::episode) {
      // An equal id is not enough: a row whose identity names another series is dropped even if
      // its id is in the index.
      if (!CwIdentity::isEpisodeOf(*identity, seriesName, seriesLogo)) {
        candidate.reset();
      } else if (!candidate && identity->episode && identity->season) {
        if (const SeriesEpisode* ep = self->byNumbers(*identity->season, *identity->episode)) {
          // byNumbers() returns only the episode, so its season key is looked up here. Comparing
          // addresses finds exactly that entry, even if ids or numbers repeat.
          for (const auto& [key, eps] : self->_seasons)
            for (const SeriesEpisode& e : eps)
              if (&e == ep) candidate = std::make_pair(key, ep);
          alias.emplace(ep->id, row.id());
        }
      }
    }
    // The first matching row, in the order the port delivers, becomes the resume episode. The loop
    // still goes on, because later rows may add aliases. The episode is copied, so it does not
    // depend on _seasons afterwards.
    if (candidate && !resumeEp) {
      resumeSeason = candidate->first;
      resumeEp = *candidate->second;
    }
  }
  // Must be stored before loadSeasonProgress(), which looks up the aliases.
  self->_cwAlias = std::move(alias);
  self->_resumeSeason = resumeSeason;
  self->_resumeEp = resumeEp;
  self->loadSeasonProgress();
  emit self->changed();
  co_return;
}

// Computes progress for the selected season only, so it has to run again whenever _season, the
// aliases or the stored positions change.
void SeriesDetailScreen::loadSeasonProgress() {
  _progress.clear();
  for (const SeriesEpisode& ep : episodesOf(_season)) {
    // Plain values with flags: GCC 12 at -O2 warns of a maybe-unset value in optionals here.
    bool hasPos = false;
    bool hasDur = false;
    qint64 pos = 0;
    qint64 dur = 0;
    // Both flags are reset on each call, so position and duration always come from the same key.
    // Otherwise a duration found under the first key could be paired with a position from the
    // alias.
    const auto read = [&](const QString& key) {
      hasPos = false;
      hasDur = false;
      if (_ports.vodPosition) {
        if (const std::optional<qint64> p = _ports.vodPosition(key)) {
          hasPos = true;
          pos = *p;
        }
      }
      if (_ports.vodDuration) {
        if (const std::optional<qint64> d = _ports.vodDuration(key)) {
          hasDur = true;
          dur = *d;
        }
      }
    };
    read(QStringLiteral("ep_") + ep.id);
    // The alias is tried only when the episode's own key has no position.
    if (!hasPos) {
      if (auto a = _cwAlias.find(ep.id); a != _cwAlias.end()) read(a->second);
    }
    // A duration below 1 would divide by zero or turn the sign. Such an episode gets no entry, and
    // its row shows 0.0.
    if (!hasPos || !hasDur || dur < 1) continue;
    // Position 600 of 2400 gives 0.25; a position beyond the end is held at 1.0.
    _progress[ep.id] = std::clamp(double(pos) / double(dur), 0.0, 1.0);
  }
}

// An unknown season gives a shared empty list, so callers can keep the reference without a null
// test. A reference to a real season is valid until _seasons is replaced.
const std::vector<SeriesEpisode>& SeriesDetailScreen::episodesOf(const QString& season) const {
  static const std::vector<SeriesEpisode> none;
  for (const auto& [key, eps] : _seasons)
    if (key == season) return eps;
  return none;
}

std::optional<double> SeriesDetailScreen::progressOf(const QString& episodeId) const {
  auto it = _progress.find(episodeId);
  if (it == _progress.end()) return std::nullopt;
  return it->second;
}

// An index outside the list changes nothing. _season has to be set before loadSeasonProgress(),
// which reads it, and the episode cursor returns to 0 because the new season may be shorter.
void SeriesDetailScreen::selectSeason(int index) {
  if (index < 0 || index >= int(_seasons.size())) return;
  _season = _seasons[size_t(index)].first;
  _epCursor = 0;
  loadSeasonProgress();
  emit changed();
  emit cursorChanged();
}

// Episode and season are taken by value: playback spans several awaits, and the list they came
// from may be replaced in between.
platform::Task<void> SeriesDetailScreen::playEpisode(SeriesEpisode episode, QString season) {
  return playBody(QPointer<SeriesDetailScreen>(this), std::move(episode), std::move(season));
}

platform::Task<void> SeriesDetailScreen::playBody(QPointer<SeriesDetailScreen> self, SeriesEpisode episode,
                                                  QString season) {
  if (!self) co_return;
  // Asked for each playback, resume included, before an address is built. A refusal ends the call
  // without a message from here.
  if (self->_ports.ensureAllowed) {
    auto asking = self->_ports.ensureAllowed(self->_series.groupTitle(), self->_series.name());
    const bool allowed = co_await asking;
    if (!self || !allowed) co_return;
  }
  if (episode.id.trimmed().isEmpty()) {
    if (self->_ports.snack) self->_ports.snack(self->_strings._s(QStringLiteral("episodeUnavailable")));
    co_return;
  }
  // The shared builder encodes the login as path segments and takes digit ids and short
  // alphanumeric extensions only; anything else gives no address.
  const QString url = XtreamClient::buildStreamUrl(self->_creds.server, self->_creds.user, self->_creds.password,
                                                   episode.id.trimmed(), QStringLiteral("episode"), episode.ext.trimmed());
  if (url.isEmpty() || !XtreamClient::isValidStreamUrl(url)) {
    if (self->_ports.snack) self->_ports.snack(self->_strings._s(QStringLiteral("streamInvalid")));
    co_return;
  }
  ChannelFields f;
  // This id is the key under which progressBody() and loadSeasonProgress() look for the episode;
  // with another prefix its progress would not be found.
  f.id = QStringLiteral("ep_") + episode.id.trimmed();
  // Series "Harbour", season "2", episode "3" and title "Storm" give "Harbour S2 E3 · Storm".
  f.name = self->_series.name() + QStringLiteral(" S") + season + QStringLiteral(" E") + episode.episodeNum +
           QStringLiteral(" · ") + episode.title;
  f.streamUrl = url;
  const QString still = episode.still.trimmed();
  // The episode's own picture is preferred, then the series logo; if both are empty the field
  // stays unset.
  const std::optional<QString> logo = still.isEmpty() ? self->_series.logoUrl() : std::optional<QString>(still);
  if (logo && !logo->isEmpty()) f.logoUrl = logo;
  f.groupTitle = self->_series.groupTitle().value_or(QString());
  f.type = QStringLiteral("series");
  f.catchupDays = 0;
  const Channel item(f);
  // Awaited to its end before the player is opened, so the two do not overlap.
  if (self->_ports.adoptByIdentity) {
    auto adopting = self->_ports.adoptByIdentity(item);
    co_await adopting;
    if (!self) co_return;
  }
  if (!self->_ports.openPlayer) co_return;
  auto playing = self->_ports.openPlayer(item);
  co_await playing;
  if (!self) co_return;
  // The history may have changed during playback, so resume episode and progress are read again.
  auto passing = self->loadResumeAndProgress();
  co_await passing;
}

// progressBody() sets both resume values together. The episode is played with its own season,
// which may differ from the one on display.
void SeriesDetailScreen::resumeOrPlay() {
  if (_resumeEp && _resumeSeason) {
    background(playEpisode(*_resumeEp, *_resumeSeason));
    return;
  }
  playFromStart();
}

// Starts at the first episode of the selected season, not of the whole series.
void SeriesDetailScreen::playFromStart() {
  const auto& eps = episodesOf(_season);
  if (eps.empty()) return;
  background(playEpisode(eps.front(), _season));
}

// No favourite flag is kept here: changed() makes the view ask favorite() again, which goes to the
// port.
void SeriesDetailScreen::toggleFav() {
  if (_ports.toggleFavorite) _ports.toggleFavorite(_series);
  emit changed();
}

// ---- view data ------------------------------------------------------------------------------

QString SeriesDetailScreen::errorText() const {
  if (!_error) return {};
  switch (*_error) {
    case LoadError::noCredentials: return _strings._s(QStringLiteral("errNoPlaylistLinked"));
    case LoadError::loadFailed: return _strings._s(QStringLiteral("seriesErrLoad"));
    case LoadError::noEpisodes: return _strings._s(QStringLiteral("seriesErrNoEpisodes"));
    // The only case that uses _userMsg, which the catch in loadBody() fills just before setting
    // this error.
    case LoadError::failure: return user_error_map::userMessageText(_strings, _userMsg);
  }
  return {};
}

QString SeriesDetailScreen::title() const {
  return DisplayTitle::title(TextSanitizer::clean(_series.name()), QStringLiteral("series"));
}

// A blank group falls back to the translated word for series.
QString SeriesDetailScreen::category() const {
  const QString c = _series.groupTitle().value_or(QString()).trimmed();
  return (c.isEmpty() ? _strings._s(QStringLiteral("series")) : c).toUpper();
}

QString SeriesDetailScreen::backdropSource() const {
  if (_backdrop.trimmed().isEmpty()) return {};
  return ui::CachedImageProvider::sourceFor(QStringLiteral("series"), _backdrop.trimmed());
}

QString SeriesDetailScreen::castLine() const {
  if (_cast.isEmpty()) return {};
  return _strings._s(QStringLiteral("castLabel")) + QStringLiteral(": ") + _cast;
}

QStringList SeriesDetailScreen::badges() const {
  QStringList out;
  if (!_rating.isEmpty()) out << QStringLiteral("★ ") + _rating;
  if (!_year.isEmpty()) out << _year;
  if (!_genre.isEmpty()) {
    QString g = _genre;
    // A long genre list is cut to its first part: "Science Fiction & Fantasy, Drama" has 32
    // characters and becomes "Science Fiction & Fantasy". Without a slash or comma the text stays
    // whole, whatever its length.
    if (g.size() > 26) {
      static const QRegularExpression sep(QStringLiteral("[/,]"));
      g = g.section(sep, 0, 0).trimmed();
    }
    out << g;
  }
  const int n = int(_seasons.size());
  out << QString::number(n) + u' ' + _strings._s(n == 1 ? QStringLiteral("season") : QStringLiteral("seasonsWord"));
  return out;
}

// Tests the same two values as resumeOrPlay(), so the button names the episode it will start.
// Change both together.
QString SeriesDetailScreen::primaryLabel() const {
  if (_resumeEp && _resumeSeason)
    return _strings._s(QStringLiteral("resumeWord")) + QStringLiteral(" S") + *_resumeSeason + QStringLiteral(" · E") +
           _resumeEp->episodeNum;
  const auto& eps = episodesOf(_season);
  if (eps.empty()) return _strings._s(QStringLiteral("playWord"));
  return _strings._s(QStringLiteral("playWord")) + QStringLiteral(" E") + eps.front().episodeNum;
}

bool SeriesDetailScreen::favorite() const { return _ports.isFavorite && _ports.isFavorite(_series); }

QStringList SeriesDetailScreen::seasonKeys() const {
  QStringList out;
  for (const auto& s : _seasons) out << s.first;
  return out;
}

// Filled only when moreSeasons() holds, the same test by which handleKey() decides whether the
// season row can be reached.
QStringList SeriesDetailScreen::seasonLabels() const {
  QStringList out;
  if (!moreSeasons()) return out;
  for (const auto& s : _seasons) out << _strings._s(QStringLiteral("season")) + u' ' + s.first;
  return out;
}

// Falls back to 0 when the season is not in the list, as before the first load.
int SeriesDetailScreen::selectedSeasonIndex() const {
  for (size_t i = 0; i < _seasons.size(); ++i)
    if (_seasons[i].first == _season) return int(i);
  return 0;
}

// Numeric episodes use the translated short form; others, such as "?", give "E?".
QString SeriesDetailScreen::epShort(const SeriesEpisode& ep) const {
  if (intOf(ep.episodeNum))
    return _strings._fill(QStringLiteral("episodeShort"), {{QStringLiteral("n"), ep.episodeNum.trimmed()}});
  return QStringLiteral("E") + ep.episodeNum;
}

// Uses the title that is left as the episode's own once DisplayTitle has split it; without one,
// the row shows just the episode word and number.
QString SeriesDetailScreen::episodeRowTitle(const SeriesEpisode& ep) const {
  const DisplayParts parts = DisplayTitle::of(ep.title, QStringLiteral("series"), _series.name());
  const QString own = parts.episodeTitle.value_or(QString());
  if (!own.isEmpty()) return epShort(ep) + QStringLiteral(" · ") + own;
  return _strings._s(QStringLiteral("episodeWord")) + u' ' + ep.episodeNum;
}

QVariantList SeriesDetailScreen::episodeRows() const {
  QVariantList out;
  for (const SeriesEpisode& ep : episodesOf(_season)) {
    QVariantMap row;
    row[QStringLiteral("title")] = episodeRowTitle(ep);
    row[QStringLiteral("duration")] = ep.duration;
    row[QStringLiteral("plot")] = ep.plot;
    row[QStringLiteral("still")] =
        ep.still.trimmed().isEmpty() ? QString() : ui::CachedImageProvider::sourceFor(QStringLiteral("series"), ep.still.trimmed());
    row[QStringLiteral("progress")] = progressOf(ep.id).value_or(0.0);
    out << row;
  }
  return out;
}

QString SeriesDetailScreen::zoneName() const {
  switch (_zone) {
    case Zone::back: return QStringLiteral("back");
    case Zone::actions: return QStringLiteral("actions");
    case Zone::seasons: return QStringLiteral("seasons");
    case Zone::eps: return QStringLiteral("eps");
  }
  return {};
}

QVariantMap SeriesDetailScreen::texts() const {
  QVariantMap t;
  for (const char* key : {"playFromStart", "retry", "loadingEllipsis"}) t[QString::fromLatin1(key)] = _strings._s(QString::fromLatin1(key));
  return t;
}

// ---- keys -----------------------------------------------------------------------------------

void SeriesDetailScreen::setZone(Zone zone) {
  if (_zone == zone) return;
  _zone = zone;
  emit cursorChanged();
}

// The serial makes each target unique: "ep:3#7" is followed by "ep:3#8". Without it, a second
// request for the same row would leave the text unchanged.
void SeriesDetailScreen::requestScroll(const QString& target) {
  _scrollTarget = target + u'#' + QString::number(++_scrollSerial);
  emit scrollRequested();
}

// Moves a cursor between and inside the zones. Key releases, and keys during loading, are left to
// others; on a loaded page other events are reported as handled even if the zone has no use for
// them.
ui::KeyResult SeriesDetailScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (event.isUp()) return KeyResult::Ignored;
  if (_loading) return KeyResult::Ignored;
  if (_error) {
    // In the error state activation is the only key that acts, and it starts the load again.
    if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
      background(load());
      return KeyResult::Handled;
    }
    return KeyResult::Ignored;
  }
  // Horizontal keys are translated with the layout direction first, so the zones below can take
  // right as next and left as previous.
  const ui::LogicalKey key = kit::DpadHorizontal::toLogical(event.logical, QGuiApplication::layoutDirection());
  // Arrows act on any event that is not a release, while activation also needs isDown().
  const bool ok = event.isDown() && kit::tvRemoteActivateEvent(event);
  const bool left = key == ui::keys::ArrowLeft, right = key == ui::keys::ArrowRight;
  const bool up = key == ui::keys::ArrowUp, down = key == ui::keys::ArrowDown;
  const auto& eps = episodesOf(_season);
  // From top to bottom the zones are back, actions, seasons and episodes. The season row is
  // stepped over in both directions when moreSeasons() is false.
  switch (_zone) {
    case Zone::back:
      if (down || left || right) setZone(Zone::actions);
      else if (ok) close();
      break;
    case Zone::actions:
      if (left || right) {
        // Three actions, 0 to 2; the cursor stops at the ends and does not wrap.
        _actionIndex = std::clamp(_actionIndex + (right ? 1 : -1), 0, 2);
        emit cursorChanged();
      } else if (up) {
        setZone(Zone::back);
        requestScroll(QStringLiteral("top"));
      } else if (down) {
        if (moreSeasons()) {
          setZone(Zone::seasons);
          requestScroll(QStringLiteral("pill:%1").arg(_seasonCursor));
        } else {
          setZone(Zone::eps);
          requestScroll(QStringLiteral("ep:%1").arg(_epCursor));
        }
      } else if (ok) {
        tapAction(_actionIndex);
      }
      break;
    case Zone::seasons:
      if (left || right) {
        // Moving only marks a season; its episodes appear after activation calls selectSeason().
        // The max() keeps the upper bound at 0 for an empty list, as std::clamp must not get a
        // bound below its lower one.
        _seasonCursor = std::clamp(_seasonCursor + (right ? 1 : -1), 0, std::max(0, int(_seasons.size()) - 1));
        emit cursorChanged();
        requestScroll(QStringLiteral("pill:%1").arg(_seasonCursor));
      } else if (up) {
        setZone(Zone::actions);
        requestScroll(QStringLiteral("top"));
      } else if (down) {
        setZone(Zone::eps);
        requestScroll(QStringLiteral("ep:%1").arg(_epCursor));
      } else if (ok) {
        selectSeason(_seasonCursor);
      }
      break;
    case Zone::eps:
      if (up) {
        // Only from the first episode does up leave the list; further down it moves one row.
        if (_epCursor <= 0) {
          if (moreSeasons()) {
            setZone(Zone::seasons);
            requestScroll(QStringLiteral("pills"));
          } else {
            setZone(Zone::actions);
            requestScroll(QStringLiteral("top"));
          }
        } else {
          --_epCursor;
          emit cursorChanged();
          requestScroll(QStringLiteral("ep:%1").arg(_epCursor));
        }
      } else if (down) {
        if (_epCursor + 1 < int(eps.size())) {
          ++_epCursor;
          emit cursorChanged();
          requestScroll(QStringLiteral("ep:%1").arg(_epCursor));
        }
      } else if (ok && !eps.empty()) {
        const int i = std::clamp(_epCursor, 0, int(eps.size()) - 1);
        background(playEpisode(eps[size_t(i)], _season));
      }
      break;
  }
  return KeyResult::Handled;
}

void SeriesDetailScreen::tapBack() { close(); }

// Shared by taps and the activation key: 0 resumes or plays, 1 plays from the start, 2 toggles the
// favourite. The cursor follows, so the remote continues from the tapped button.
void SeriesDetailScreen::tapAction(int index) {
  _actionIndex = std::clamp(index, 0, 2);
  if (_actionIndex == 0) resumeOrPlay();
  else if (_actionIndex == 1) playFromStart();
  else toggleFav();
}

// The cursor moves along with the tap, so the remote continues from that season.
void SeriesDetailScreen::tapSeason(int index) {
  _seasonCursor = std::clamp(index, 0, std::max(0, int(_seasons.size()) - 1));
  selectSeason(index);
}

// The index is checked before any state changes, so a stale tap leaves zone and cursor alone.
void SeriesDetailScreen::tapEpisode(int index) {
  const auto& eps = episodesOf(_season);
  if (index < 0 || index >= int(eps.size())) return;
  setZone(Zone::eps);
  _epCursor = index;
  emit cursorChanged();
  background(playEpisode(eps[size_t(index)], _season));
}

void SeriesDetailScreen::retry() { background(load()); }

// Pops only while this route is the current one, since otherwise another screen on top would be
// removed. In that case _closing stays false and a later call can still close the page. It is set
// before pop(), so a call arriving during the pop does nothing.
void SeriesDetailScreen::close() {
  if (_closing) return;
  emit closeRequested();
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) {
    _closing = true;
    _route->navigator()->pop();
  }
}

// Closes a page that was protected at the start once the guard has locked again. If start() saw
// count 4, a change with the count still at 4 leaves the page open; at 5, with restrictions in
// force, it closes.
void SeriesDetailScreen::onGuardChanged() {
  if (!_protected || !_ports.relockCount || !_ports.restricting) return;
  if (_ports.relockCount() != _guardEpoch && _ports.restricting()) close();
}

// During a load nothing is needed, because loadBody() reads the history itself at its end.
// Afterwards only the history is read again, without a new request to the provider.
void SeriesDetailScreen::onStorageRevision() {
  if (_loading || _seasons.empty()) return;
  background(loadResumeAndProgress());
}

// ---- the running program ---------------------------------------------------------------------

SeriesDetailPorts SeriesDetailScreen::appPorts(AppServices* app, ui::Navigator* navigator, QObject* view) {
  SeriesDetailPorts p;
  // The callbacks hold the services weakly and test them on each call, so they fall back to an
  // empty result once the services are gone.
  QPointer<AppServices> services(app);
  p.creds = [services]() -> SeriesCreds {
    // Without a login the server stays empty, which loadBody() turns into the noCredentials error.
    if (!services || !services->provider().auth()) return {};
    const AuthStatus& a = *services->provider().auth();
    return seriesCredsFrom(a.xtreamUrl, a.xtreamUsername, a.xtreamPassword, a.playlistUrl);
  };
  p.seriesInfo = [](QString server, QString user, QString password, QString id) {
    return XtreamClient::getSeriesInfo(std::move(server), std::move(user), std::move(password), std::move(id));
  };
  p.isFavorite = [services](const Channel& c) { return services && services->provider().isFavorite(c.streamUrl()); };
  p.toggleFavorite = [services](const Channel& c) {
    if (services) services->provider().toggleFavorite(c);
  };
  p.enrichFavorite = [services](const QString& url, std::optional<int> year, std::optional<QString> tmdb,
                                const Channel& c) {
    if (!services || !services->favorites()) return;
    FavExtras extras;
    // A year outside 1900 to 2100 is left out, but the tmdb value is still passed on.
    if (year && *year >= 1900 && *year <= 2100) extras.year = year;
    extras.tmdb = std::move(tmdb);
    services->favorites()->enrichFavoriteIdentity(url, extras, c);
  };
  p.continueWatching = [] { return StorageService::instance().getContinueWatching(); };
  p.vodPosition = [](const QString& id) { return StorageService::instance().getVodPosition(id); };
  p.vodDuration = [](const QString& id) { return StorageService::instance().getVodDuration(id); };
  p.adoptByIdentity = [](Channel c) { return StorageService::instance().adoptByIdentity(std::move(c)); };
  QPointer<QObject> context(view);
  p.ensureAllowed = [context](std::optional<QString> category, QString name) {
    return ParentalGuard::instance().ensureAllowed(context, std::move(category), std::move(name));
  };
  // Copied when the ports are built; without a player entry the default options apply.
  player::PlayerScreen::Options options;
  if (app && app->playerEntry()) options = app->playerEntry()->options();
  auto openStandard = player::PlayerScreen::opener(navigator, options);
  p.openPlayer = [openStandard, context](Channel item) -> platform::Task<void> {
    // The captures belong to the closure stored in _ports, not to the coroutine, and go away with
    // the screen. They are therefore used only before the co_await, which may last longer than the
    // screen.
    auto opened = player::LiveEngineRouter::open(context.data(), std::move(item), openStandard);
    co_await opened;
  };
  p.snack = [](const QString& text) { kit::showTovraSnack(text, std::nullopt, 2000); };
  p.relockCount = [] { return ParentalGuard::instance().lockEpoch(); };
  p.restricting = [] { return ParentalGuard::instance().restricting(); };
  p.isProtected = [](const Channel& c) { return ParentalGuard::instance().isProtected(c.groupTitle(), c.name()); };
  return p;
}

// Takes over the screen, hands it to a new route and finishes when the push result arrives.
// Without navigator, focus manager or screen it returns at once.
platform::Task<void> SeriesDetailScreen::open(ui::Navigator* navigator, ui::FocusManager* focus,
                                              ui::FrameScheduler* frames, std::unique_ptr<SeriesDetailScreen> screen) {
  if (!navigator || !focus || !screen) co_return;
  SeriesDetailScreen* vm = screen.get();
  auto route = widgets::makeScreenRoute(QStringLiteral("SeriesDetailScreen"),
                                        QUrl(QStringLiteral("qrc:/screens/browser/qml/SeriesDetailScreen.qml")), vm,
                                        /*tovra=*/false);
  auto* routePtr = route.get();
  vm->setRoute(routePtr);
  auto back = std::make_unique<kit::TvRouteBackHandler>(*route, *focus);
  // Placed under the route's focus scope before the push, ahead of the requestFocus() calls below.
  vm->focusNode().setParent(&route->focusScope());
  // With vm as the receiver, Qt drops both connections when the screen is destroyed.
  QObject::connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, vm,
                   &SeriesDetailScreen::onGuardChanged);
  QObject::connect(&StorageService::instance(), &StorageService::revisionChanged, vm,
                   &SeriesDetailScreen::onStorageRevision);
  // The route owns the screen; the back handler goes first on the way out.
  routePtr->adopt(std::move(screen));
  // Wraps the handler in a QObject so the route can adopt it as it does the screen. It is adopted
  // second, which gives the order on the way out.
  struct BackHolder : QObject {
    std::unique_ptr<kit::TvRouteBackHandler> handler;
  };
  auto holder = std::make_unique<BackHolder>();
  holder->handler = std::move(back);
  routePtr->adopt(std::move(holder));
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  // Asked before pushed is awaited; after that await the page would already be finished.
  vm->requestFocus();
  if (frames) {
    QPointer<SeriesDetailScreen> guard(vm);
    // Asked once more after the frame, through a QPointer, because the screen may be gone by then.
    frames->addPostFrameCallback([guard](qint64) {
      if (guard) guard->requestFocus();
    });
  }
  co_await pushed;
}

// Without an app the texts are English and the page ends in the noCredentials error, as the login
// port then returns nothing.
platform::Task<void> SeriesDetailScreen::openFor(ui::UiEngine& engine, AppServices* app, Channel series) {
  const AppLocalizations strings = app ? app->provider().strings() : AppLocalizations(QLocale(QLocale::English));
  auto screen = std::make_unique<SeriesDetailScreen>(std::move(series), SeriesDetailPorts{}, strings);
  // The ports need the screen as their context object.
  SeriesDetailScreen* vm = screen.get();
  vm->_ports = appPorts(app, &engine.navigator(), vm);
  // Has to follow the assignment of the ports: with empty ones, start() would find no login and
  // show an error.
  vm->start();
  auto opening = open(&engine.navigator(), &engine.focus(), &engine.frames(), std::move(screen));
  co_await opening;
}

}  // namespace ombrix
