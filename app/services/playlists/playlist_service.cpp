/*
 * Loads an account's playlist catalogue, holds it in memory as a shared read-only snapshot and
 * mirrors it to the catalogue database and the preferences. loadFromAuth is the online path: it
 * downloads, recategorises, publishes the snapshot and then saves it, and on a failed download
 * falls back to what the database still holds. restoreLiveFromDb is the offline path: it reads
 * live channels and radios from the database, or else a whole stored catalogue or the legacy cache
 * file, which migrateLegacy then moves into the database. The snapshot is replaced through
 * setCached, which raises the revision that listeners follow.
 */
#include "services/playlists/playlist_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "platform/app_dirs.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/sqlite_worker.h"
#include "platform/worker.h"
#include "services/backend/cache_service.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_recategorize.h"
#include "services/playlists/playlist_source_error.h"
#include "utils/channel_sort.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

namespace {

// An absent value becomes an empty string, so callers need only one isEmpty test.
QString playlistTrimmedOr(const std::optional<QString>& v) { return v ? v->trimmed() : QString(); }

// A null snapshot and one with four empty sections both count as no content.
bool catalogueHasItems(const PlaylistDataPtr& data) {
  return data && data->liveCount() + data->movieCount() + data->seriesCount() + data->radioCount() > 0;
}

// Movies and series stay empty in this light snapshot. Metadata that is not an object is replaced
// by an empty one, so later lookups can rely on its shape.
std::shared_ptr<PlaylistData> liveAndRadiosCatalogue(ChannelList live, ChannelList radios, platform::OJson metadata) {
  auto data = std::make_shared<PlaylistData>();
  data->name = QStringLiteral("Playlist");
  data->liveTv = std::move(live);
  data->radios = std::move(radios);
  data->metadata = metadata.is_object() ? std::move(metadata) : platform::OJson::object();
  return data;
}

Channel playlistChannelFromLegacyMap(const platform::OJson& item) {
  ChannelFields f;
  auto text = [&item](const char* key) -> std::optional<QString> {
    const auto it = item.find(key);
    // Missing and null are treated alike, which lets the defaults below apply: an item without a
    // type becomes "live", while a missing logo stays absent.
    if (it == item.end() || it->is_null()) return std::nullopt;
    return platform::jsonText(item, key);
  };
  f.id = text("id").value_or(QString());
  f.name = TextSanitizer::clean(text("name").value_or(QString()));
  f.streamUrl = text("streamUrl").value_or(QString());
  f.logoUrl = text("logoUrl");
  if (const auto g = text("groupTitle")) f.groupTitle = TextSanitizer::clean(*g);
  f.type = text("type").value_or(QStringLiteral("live"));
  return Channel(f);
}

}  // namespace

PlaylistService& PlaylistService::instance() {
  // Held by pointer and never deleted, so its destructor does not run at program exit. The two
  // empty hooks are filled in by the constructor.
  static PlaylistService* service = new PlaylistService(Deps{
      &CatalogDatabase::instance(), []() -> platform::Preferences& { return platform::Preferences::instance(); },
      {}, {}, platform::AppDirs::documents()});
  return *service;
}

// Hooks left empty get the real loader and cache service, and a caller may supply its own. The
// database has no default and is used without a null check, so it must be given.
PlaylistService::PlaylistService(Deps deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {
  if (!_deps.load) {
    _deps.load = [](platform::OJson input, platform::CancelToken cancel) {
      return UniversalPlaylistLoader::instance().load(std::move(input), std::move(cancel));
    };
  }
  if (!_deps.invalidateCaches) {
    _deps.invalidateCaches = [] { return CacheService::instance().invalidateAll(); };
  }
}

PlaylistService::~PlaylistService() = default;

// Makes preferences optional: a missing accessor and one that throws both give null, and callers
// then skip their reads and writes.
platform::Preferences* PlaylistService::prefsOrNull() const {
  if (!_deps.prefs) return nullptr;
  try {
    return &_deps.prefs();
  } catch (...) {
    return nullptr;
  }
}

void PlaylistService::setCached(PlaylistDataPtr data) {
  _cached = std::move(data);
  // The snapshot and the number are both in place before the signal goes out, so a slot that reads
  // them back sees the new state.
  ++_revision;
  emit revisionChanged(_revision);
}

std::optional<XtreamCredentials> PlaylistService::xtreamCredsFor(const AuthStatus& auth) {
  const QString server = playlistTrimmedOr(auth.xtreamUrl);
  const QString user = playlistTrimmedOr(auth.xtreamUsername);
  const QString pass = playlistTrimmedOr(auth.xtreamPassword);
  // All three parts must be non-blank. If one is missing, the login is looked for in the playlist
  // link.
  if (!server.isEmpty() && !user.isEmpty() && !pass.isEmpty()) return XtreamCredentials{server, user, pass};
  return UniversalPlaylistLoader::credentialsFromPlaylistUrl(auth.playlistUrl.value_or(QString()));
}

// The loader takes two shapes: a plain string for an M3U link, or an object with url, username and
// password. An Xtream account without a server address uses the playlist link as its url.
platform::OJson PlaylistService::buildInputFromAuth(const AuthStatus& auth) {
  const bool hasServer = auth.xtreamUrl && !auth.xtreamUrl->isEmpty();
  if (!auth.isXtream() && !hasServer) return platform::toStd(auth.playlistUrl.value_or(QString()));
  platform::OJson o = platform::OJson::object();
  o["url"] = platform::toStd(hasServer ? *auth.xtreamUrl : auth.playlistUrl.value_or(QString()));
  o["username"] = platform::toStd(auth.xtreamUsername.value_or(QString()));
  o["password"] = platform::toStd(auth.xtreamPassword.value_or(QString()));
  return o;
}

// Absent fields are written as empty strings, so the stored object keeps the same keys. Without
// preferences nothing is written and the task still completes.
platform::Task<void> PlaylistService::persistPlaylistConfig(AuthStatus auth) {
  platform::OJson o = platform::OJson::object();
  o["type"] = platform::toStd(auth.playlistType.value_or(QString()));
  o["url"] = platform::toStd(auth.playlistUrl.value_or(QString()));
  o["xtream"] = {{"url", platform::toStd(auth.xtreamUrl.value_or(QString()))},
                 {"username", platform::toStd(auth.xtreamUsername.value_or(QString()))}};
  if (auto* prefs = prefsOrNull()) prefs->setString(QStringLiteral("playlist_config"), platform::toQ(platform::dumpJson(o)));
  co_return;
}

platform::Task<void> PlaylistService::attachAuth(AuthStatus auth) {
  // Copied before the move below empties auth.
  _account = auth;
  platform::Task<void> persist = persistPlaylistConfig(std::move(auth));
  co_await persist;
}

platform::Task<PlaylistData> PlaylistService::recatIfNeeded(PlaylistData data) {
  // The flag in the metadata spares a catalogue that was already sorted into categories a second
  // pass.
  if (platform::jsonFlag(data.metadata, "recategorized")) co_return data;
  // The data is moved into the worker and back, so large lists are neither copied nor processed on
  // the event loop.
  platform::Task<PlaylistData> work = platform::runInWorker(
      [](PlaylistData& d) { return recategorizeAndSortPlaylist(std::move(d)); }, std::move(data));
  PlaylistData out = co_await work;
  co_return out;
}

// Writes the catalogue in at most two attempts and throws PlaylistSourceError if neither holds.
// The preferences come last, so the cache time and counts are not updated for a catalogue that
// failed to save.
platform::Task<void> PlaylistService::saveCache(AuthStatus auth, PlaylistData data, CancelTest isCancelled) {
  // Parameters live as long as the frame, and QCoro frees a finished frame only after its caller
  // has run on: the caller's worker release of the catalogue would find this copy still held and
  // the lists would be freed here, on the loop. A local is gone at co_return.
  const PlaylistData catalogue = std::move(data);
  CatalogDatabase& db = *_deps.database;
  bool saved = false;
  bool storageFull = false;
  for (int attempt = 1; attempt <= 2 && !saved; ++attempt) {
    // A cancelled job (a cache reset may have just cleared catalog.db) writes nothing more.
    if (attempt > 1 && isCancelled && isCancelled()) throw platform::CancelledError();
    // The cancel check stands outside this try; inside it, the exception would be logged as a
    // failed write and the loop would go on.
    try {
      platform::Task<void> write = db.upsertCatalogIncremental(catalogue);
      co_await write;
      const bool empty = co_await db.isEmpty();
      // An empty playlist saves as an empty database; only a non-empty one must leave rows.
      const bool hasItems = catalogue.liveCount() + catalogue.movieCount() + catalogue.seriesCount() + catalogue.radioCount() > 0;
      // With 500 channels and an empty database the write is tried again; with no items at all an
      // empty database is the right outcome.
      if (!empty || !hasItems) {
        saved = true;
      } else {
        platform::logLine("PlaylistService",
                          QStringLiteral("catalog write left DB empty (attempt %1)").arg(attempt),
                          platform::LogLevel::Warning);
      }
    } catch (const std::exception& e) {
      const auto* sqlite = dynamic_cast<const platform::SqliteError*>(&e);
      // Stays set across attempts: if the first finds the storage full and the second fails
      // otherwise, the full storage is still what gets reported.
      if (sqlite && sqlite->isStorageFull()) storageFull = true;
      platform::logLine("PlaylistService",
                        QStringLiteral("catalog DB write failed (attempt %1): %2")
                            .arg(attempt)
                            .arg(QString::fromUtf8(e.what())),
                        platform::LogLevel::Warning);
    }
  }
  if (!saved) throw PlaylistSourceError(storageFull ? kStorageFullText : kSaveFailedText);
  platform::Preferences* prefs = prefsOrNull();
  if (!prefs) co_return;
  prefs->setInt(QStringLiteral("playlist_cache_time"), QDateTime::currentMSecsSinceEpoch());
  platform::OJson config = {{"type", platform::toStd(auth.playlistType.value_or(QString()))},
                            {"playlistUrl", platform::toStd(auth.playlistUrl.value_or(QString()))},
                            {"xtreamUrl", platform::toStd(auth.xtreamUrl.value_or(QString()))},
                            {"xtreamUsername", platform::toStd(auth.xtreamUsername.value_or(QString()))}};
  prefs->setString(QStringLiteral("playlist_cache_config"), platform::toQ(platform::dumpJson(config)));
  // The playlist link comes first; the server address stands in when the link is absent or empty.
  const QString source = auth.playlistUrl && !auth.playlistUrl->isEmpty() ? *auth.playlistUrl
                                                                          : auth.xtreamUrl.value_or(QString());
  platform::OJson meta = {{"cachedAt", platform::toStd(QDateTime::currentDateTime().toString(Qt::ISODate))},
                          {"liveCount", catalogue.liveCount()},
                          {"moviesCount", catalogue.movieCount()},
                          {"seriesCount", catalogue.seriesCount()},
                          {"radiosCount", catalogue.radioCount()},
                          {"playlistUrl", platform::toStd(source)}};
  prefs->setString(QStringLiteral("playlist_meta"), platform::toQ(platform::dumpJson(meta)));
}

// Reads only the two sections that are kept in memory, leaving movies and series in the database.
platform::Task<PlaylistDataPtr> PlaylistService::readLiveAndRadios() {
  CatalogDatabase& db = *_deps.database;
  platform::OJson metadata = co_await db.readMetadata();
  ChannelList live = co_await db.readSection(QStringLiteral("live"));
  ChannelList radios = co_await db.readSection(QStringLiteral("radios"));
  co_return liveAndRadiosCatalogue(std::move(live), std::move(radios), std::move(metadata));
}

// Returns the new catalogue or throws. After a failure that was not a cancellation, _lastError
// holds the message and the snapshot may have been replaced by the older one from the database.
platform::Task<PlaylistData> PlaylistService::loadFromAuth(AuthStatus auth, CancelTest isCancelled) {
  _account = auth;
  _lastError.reset();
  platform::Task<void> persist = persistPlaylistConfig(auth);
  co_await persist;
  co_await _deps.invalidateCaches();
  // The exception is kept for later because C++ does not allow co_await inside a catch handler,
  // and the fallback has to await the database.
  std::exception_ptr failure;
  try {
    // Must be known before the download result is published, as it tells a failing source from a
    // new one. The database is asked only when memory holds nothing.
    bool hadContent = catalogueHasItems(_cached);
    if (!hadContent) {
      try {
        platform::Task<bool> emptyCheck = _deps.database->isEmpty();
        hadContent = !(co_await emptyCheck);
      } catch (const std::exception&) {
        // An unreadable database holds nothing to keep.
      }
    }
    // The job's cancel stops the download too, not only what follows it.
    platform::CancelToken cancel;
    // isCancelled can only be polled, so this timer asks it regularly and passes a yes on to the
    // token. Being local to the try block, it also ends when the download throws.
    QTimer watch;
    watch.setInterval(kCancelPollMs);
    QObject::connect(&watch, &QTimer::timeout, &watch, [isCancelled, cancel]() mutable {
      if (isCancelled && isCancelled()) cancel.cancel();
    });
    if (isCancelled) watch.start();
    platform::Task<PlaylistData> download = _deps.load(buildInputFromAuth(auth), cancel);
    PlaylistData loaded = co_await download;
    watch.stop();
    platform::Task<PlaylistData> recat = recatIfNeeded(std::move(loaded));
    PlaylistData catalogue = co_await recat;
    // Cancelled after the download: the catalogue is handed back but neither published nor saved,
    // so the current snapshot stays.
    if (isCancelled && isCancelled()) co_return catalogue;
    // A source that had content and now sends none (a bare "#EXTM3U") is failing, not empty.
    if (hadContent && catalogue.liveCount() + catalogue.movieCount() + catalogue.seriesCount() + catalogue.radioCount() == 0) {
      throw PlaylistSourceError(kEmptyReplyText);
    }
    // Published before saving, so the new catalogue is usable even if the database write fails. It
    // is a copy because the same data is still to be saved and returned.
    setCached(std::make_shared<const PlaylistData>(catalogue));
    platform::Task<void> save = saveCache(auth, catalogue, isCancelled);
    co_await save;
    co_return catalogue;
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled job leaves without recording an error or touching the snapshot.
  if (isCancelled && isCancelled()) std::rethrow_exception(failure);
  _lastError = sourceErrorMessage(failure);
  // A failed save keeps the whole catalogue in memory; a failed download leaves the older
  // catalogue readable. Either way the caller learns of the failure.
  if (_lastError != kSaveFailedText && _lastError != kStorageFullText) {
    try {
      if (!(co_await _deps.database->isEmpty())) {
        PlaylistDataPtr fallback = co_await readLiveAndRadios();
        // Asked again because the job may have been cancelled while the database was being read.
        if (!(isCancelled && isCancelled())) setCached(std::move(fallback));
      }
    } catch (const std::exception&) {
      // The database is unreadable: nothing older to show.
    }
  }
  // The failure is passed on even when the fallback worked, so a caller must not take a throw to
  // mean that there is nothing to show.
  std::rethrow_exception(failure);
}

// Returns the restored snapshot, or null when neither the database nor the legacy file has one; in
// that case the account and the snapshot stay as they were.
platform::Task<PlaylistDataPtr> PlaylistService::restoreLiveFromDb(AuthStatus auth) {
  CatalogDatabase& db = *_deps.database;
  bool fromStore = false;
  bool failed = false;
  try {
    // True means the database has no rows, so the restore has to go on to the stored catalogue
    // below.
    fromStore = co_await db.isEmpty();
    if (!fromStore) {
      PlaylistDataPtr data = co_await readLiveAndRadios();
      _account = auth;
      setCached(std::move(data));
      // A named copy: GCC 12 moves a member named in co_return, which empties the catalogue.
      PlaylistDataPtr restored = _cached;
      co_return restored;
    }
  } catch (const std::exception& e) {
    platform::logLine("PlaylistService",
                      QStringLiteral("restoreLiveFromDb failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    failed = true;
  }
  // Clearing waits until after the handler, where co_await is allowed. It is a best effort: if it
  // fails too, the restore still goes on.
  if (failed) {
    try {
      co_await db.clear();
    } catch (const std::exception&) {
    }
  }
  std::optional<PlaylistData> stored = co_await readCatalogFromStore();
  if (!stored) co_return PlaylistDataPtr();
  _account = auth;
  // A list of one or none needs no sorting.
  if (stored->movies.size() > 1) sortChannelsDisplayNameAz(stored->movies);
  if (stored->series.size() > 1) sortChannelsDisplayNameAz(stored->series);
  setCached(std::make_shared<const PlaylistData>(std::move(*stored)));
  PlaylistDataPtr restored = _cached;
  co_return restored;
}

// Tries the database first and treats a read error like an absent catalogue, so the legacy file
// still gets its chance.
platform::Task<std::optional<PlaylistData>> PlaylistService::readCatalogFromStore() {
  try {
    std::optional<PlaylistData> whole = co_await _deps.database->readCatalog();
    if (whole) co_return whole;
  } catch (const std::exception&) {
  }
  std::optional<PlaylistData> legacy = co_await readCacheFile();
  if (!legacy) co_return std::nullopt;
  _legacyMigration = std::make_shared<AsyncEvent>();
  // Not awaited, so the caller gets the decoded catalogue at once. The migration works on its own
  // copy, and _legacyMigration is set when it has ended.
  migrateLegacy(_deps.database, *legacy, cacheFilePath(), _legacyMigration);
  co_return legacy;
}

platform::Task<void> PlaylistService::migrateLegacy(CatalogDatabase* db, PlaylistData data, QString file,
                                                    AsyncEventPtr done) {
  try {
    platform::Task<void> write = db->replaceCatalog(std::move(data));
    co_await write;
    // Reached only when the write succeeded; after a failure the file stays and can be migrated at
    // a later start.
    QFile::remove(file);
  } catch (const std::exception&) {
  }
  // Set on success and failure alike, or whoever waits for the migration would hang.
  done->set();
}

QString PlaylistService::cacheFilePath() const { return QDir(_deps.documentsDir).filePath(kLegacyCacheFile); }

platform::Task<std::optional<PlaylistData>> PlaylistService::readCacheFile() {
  const QString path = cacheFilePath();
  // Only a plain file: a link planted in the documents directory is not followed.
  const QFileInfo info(path);
  if (!info.exists() || info.isSymLink() || !info.isFile()) co_return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  QByteArray text = file.readAll();
  file.close();
  if (text.trimmed().isEmpty()) co_return std::nullopt;
  // Parsing and sorting a large file would block the event loop, so the bytes are moved to a
  // worker.
  std::optional<PlaylistData> out =
      co_await platform::runInWorker([](QByteArray& t) { return decodeLegacyCache(t); }, std::move(text));
  co_return out;
}

// Tolerant by section: a missing or mistyped list becomes empty and items that are not objects are
// skipped. Only text that is no JSON object, or an exception, gives no catalogue at all.
std::optional<PlaylistData> PlaylistService::decodeLegacyCache(const QByteArray& text) {
  try {
    const std::optional<platform::OJson> doc = platform::parseJson(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto list = [&doc](const char* key) {
      ChannelList out;
      const auto it = doc->find(key);
      if (it == doc->end() || !it->is_array()) return out;
      for (const auto& item : *it) {
        if (item.is_object()) out.append(playlistChannelFromLegacyMap(item));
      }
      return out;
    };
    PlaylistData data;
    data.name = QStringLiteral("Playlist");
    data.liveTv = list("liveTv");
    data.movies = list("movies");
    data.series = list("series");
    data.radios = list("radios");
    if (data.movies.size() > 1) sortChannelsDisplayNameAz(data.movies);
    if (data.series.size() > 1) sortChannelsDisplayNameAz(data.series);
    const auto meta = doc->find("metadata");
    data.metadata = meta != doc->end() && meta->is_object() ? *meta : platform::OJson::object();
    return data;
  } catch (...) {
    return std::nullopt;
  }
}

// Replaces the live channels and keeps the current radios. Movies and series held in memory are
// dropped from the snapshot.
void PlaylistService::adoptLiveSection(ChannelList live, platform::OJson metadata) {
  ChannelList radios = _cached ? _cached->radios : ChannelList();
  setCached(liveAndRadiosCatalogue(std::move(live), std::move(radios), std::move(metadata)));
}

void PlaylistService::shrinkCachedToLive() {
  // With nothing to drop it returns early, so listeners do not get a needless revision change.
  if (!_cached || (_cached->movies.isEmpty() && _cached->series.isEmpty())) return;
  // Builds a new object because the old snapshot is shared: whoever still holds it keeps the full
  // lists until letting go.
  auto data = std::make_shared<PlaylistData>();
  data->name = _cached->name;
  data->liveTv = _cached->liveTv;
  data->radios = _cached->radios;
  data->metadata = _cached->metadata;
  setCached(std::move(data));
}

// Resets the state in memory only; the database, the preferences and the legacy file are not
// touched here.
void PlaylistService::resetForCatalogClear() {
  _lastError.reset();
  setCached(nullptr);
}

platform::Task<void> PlaylistService::removeCatalogCachePrefs() {
  platform::Preferences* prefs = prefsOrNull();
  if (!prefs) co_return;
  for (const char* key : {"playlist_cache", "playlist_meta", "playlist_cache_time", "playlist_cache_config"}) {
    // Guarded key by key, so one failed removal does not keep the others from going. The
    // playlist_config entry is not in the list and survives.
    try {
      prefs->remove(QString::fromLatin1(key));
    } catch (...) {
    }
  }
}

platform::Task<void> PlaylistService::clearCacheFile() {
  const QString path = cacheFilePath();
  // exists() follows links and is false for a dangling one, hence the separate link test. Removing
  // a link deletes the link itself and not its target.
  if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) QFile::remove(path);
  co_return;
}

}  // namespace ombrix
