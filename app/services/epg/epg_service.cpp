/*
 * Keeps one provider's TV guide in memory, restores it from a cache file, refreshes it through a
 * background job and answers schedule queries from it. Restores and updates run as coroutines
 * behind a stored future, so a caller that arrives while one is running can wait for its result.
 * clearAll() raises the gate's generation and each change of the store raises _dataVersion; a
 * coroutine notes such values before it waits and compares them afterwards to learn whether its
 * result is still wanted. The service may be destroyed during a wait, so a QPointer is tested
 * before members are used again. Queries answer only while the store's source matches the expected
 * provider key, which a restore or an update sets at its start.
 */
#include "services/epg/epg_service.h"
#include "services/epg/epg_refresh_job.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/worker.h"
#include "utils/text_sanitizer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace ombrix {

namespace {

const char* const kTag = "EPG";
const QString kLegacyFile = QStringLiteral("epg_index_v6.json");
const QString kLegacyCachePref = QStringLiteral("epg_cache_v6");
const QString kLegacyTsPref = QStringLiteral("epg_ts_v6");

QString text(const std::optional<QString>& v) { return v.value_or(QString()); }

// A name ending in ".kez.tmp" does not match, so pruning leaves the temporary file of a running
// write alone.
bool isGuideFile(const QString& name) {
  return name.startsWith(QLatin1String("epg_v7_")) && name.endsWith(QLatin1String(".kez"));
}

// Returns true when nothing is left at the path, including when nothing was there. exists()
// follows links and is false for a dangling one, so the isSymLink() test is what sends such a link
// on to remove(), which deletes the link itself.
bool deleteQuietly(const QString& path) {
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return true;
  return QFile::remove(path);
}

// Three outcomes: a store, a damaged file (corrupt), or neither when the file could not be opened
// or read. The caller must tell the last two apart, because only damage justifies deleting the
// file.
struct RestoreOut {
  std::optional<EpgStore> store;
  bool corrupt = false;
};

RestoreOut decodeFile(const QString& path) {
  RestoreOut out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QByteArray bytes = f.readAll();
  // readAll() returns whatever it got before an error. Without this test a read cut short could be
  // decoded, taken for damage and cost the user an intact file.
  if (f.error() != QFileDevice::NoError) return out;
  f.close();
  try {
    out.store = EpgStore::decode(std::move(bytes));
  } catch (const EpgFormatError&) {
    // Only a format error marks the file as corrupt; another exception, such as a failed
    // allocation, says nothing about its contents and leaves it on disk.
    out.corrupt = true;
  } catch (...) {
  }
  return out;
}

// One zero-length pause on the event loop.
platform::Task<void> yieldOnce() { co_await platform::sleepMs(0); }

// Waits for the future and returns its result, or the fallback when it ended without one. That
// happens when a promise is destroyed unfulfilled, and calling result() on such a future would be
// invalid, hence the count test.
template <class T>
platform::Task<T> awaitFuture(QFuture<T> future, T fallback) {
  co_await future;
  if (future.resultCount() > 0) co_return future.result();
  co_return fallback;
}

}  // namespace

// The object is created on first use and has no matching delete, so its destructor does not run at
// program exit.
EpgService& EpgService::instance() {
  static EpgService* service = new EpgService();
  return *service;
}

EpgService::EpgService(Options options, QObject* parent) : QObject(parent), _options(std::move(options)) {}

EpgService::~EpgService() {
  // Coroutines still waiting on the job find their QPointer null when they resume and return
  // without using the service.
  if (_job) _job->cancel();
}

// ---- static rules ------------------------------------------------------------------------

QString EpgService::providerKey(const QString& url) {
  // Twelve hex digits are the first 48 bits of the hash. Blanks around the URL do not change the
  // key, but any other difference does, even a trailing slash, and then leads to another cache
  // file.
  return platform::sha1Hex(url.trimmed().toUtf8()).left(12);
}

namespace {

// base + "/xmltv.php?username=" + user + "&password=" + pass, the two values already in
// their query form.
std::optional<QString> xtreamGuideUrl(QString base, const QString& encodedUser, const QString& encodedPass) {
  base = base.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty() || encodedUser.isEmpty() || encodedPass.isEmpty()) return std::nullopt;
  return base + QStringLiteral("/xmltv.php?username=") + encodedUser + QStringLiteral("&password=") + encodedPass;
}

}  // namespace

std::optional<QString> EpgService::buildXtreamEpgUrl(const std::optional<QString>& baseUrl,
                                                     const std::optional<QString>& password,
                                                     const std::optional<QString>& userName) {
  const QString user = text(userName).trimmed();
  const QString pass = text(password).trimmed();
  if (user.isEmpty() || pass.isEmpty()) return std::nullopt;
  // Encoding keeps reserved characters inside their value: a password "a&b" is sent as "a%26b"
  // instead of starting a new query item. The encoded text is plain ASCII, so fromLatin1() loses
  // nothing.
  return xtreamGuideUrl(text(baseUrl), QString::fromLatin1(QUrl::toPercentEncoding(user)),
                        QString::fromLatin1(QUrl::toPercentEncoding(pass)));
}

// Tries three sources in order: the first http(s) address in urlTvg, the Xtream account, then
// credentials found in the playlist link. A source that yields nothing falls through to the next,
// and nullopt means that none did.
std::optional<QString> EpgService::deriveEpgUrl(const std::optional<QString>& urlTvg,
                                                const std::optional<QString>& playlistUrl,
                                                const std::optional<QString>& xtreamServer,
                                                const std::optional<QString>& xtreamPassword,
                                                const std::optional<QString>& xtreamUser) {
  auto isHttp = [](const QString& s) {
    return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"));
  };

  static const QRegularExpression splitter(QStringLiteral(",(?=\\s*https?://)"));
  const QString tvg = text(urlTvg).trimmed();
  if (!tvg.isEmpty()) {
    const QString first = tvg.split(splitter).value(0).trimmed();
    if (isHttp(first)) return first;
  }

  if (auto xtream = buildXtreamEpgUrl(xtreamServer, xtreamPassword, xtreamUser)) return xtream;

  const QString playlist = text(playlistUrl).trimmed();
  if (playlist.isEmpty() || !isHttp(playlist)) return std::nullopt;
  // Parsed the way the playlist itself is fetched (a blank or "|" in the query is taken, not
  // refused), and the values are kept in the form the link carries them: the provider reads
  // "a+b" in its own link as it reads it in ours, so nothing is decoded and re-encoded.
  const QUrl url(playlist, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QUrlQuery query(url);
  // Picks the primary name unless its value is missing or blank, then the fallback. Blankness is
  // judged on the decoded text, so "username=%20&user=bob" yields "bob", while the value returned
  // stays encoded for xtreamGuideUrl().
  auto param = [&](const QString& primary, const QString& fallback) {
    const QString& name =
        query.queryItemValue(primary, QUrl::FullyDecoded).trimmed().isEmpty() ? fallback : primary;
    if (query.queryItemValue(name, QUrl::FullyDecoded).trimmed().isEmpty()) return QString();
    return query.queryItemValue(name, QUrl::FullyEncoded);
  };
  const QString user = param(QStringLiteral("username"), QStringLiteral("user"));
  const QString pass = param(QStringLiteral("password"), QStringLiteral("pass"));
  if (user.isEmpty() || pass.isEmpty()) return std::nullopt;
  // Scheme and authority as written in the playlist URL.
  const qsizetype schemeEnd = playlist.indexOf(QLatin1String("://"));
  qsizetype end = schemeEnd + 3;
  while (end < playlist.size() && playlist[end] != QLatin1Char('/') && playlist[end] != QLatin1Char('?') &&
         playlist[end] != QLatin1Char('#')) {
    ++end;
  }
  return xtreamGuideUrl(playlist.left(end), user, pass);
}

// ---- state -------------------------------------------------------------------------------

QString EpgService::cacheDir() const {
  return _options.directory.isEmpty() ? platform::AppDirs::noBackup() : _options.directory;
}

// isGuideFile(), clearAll() and the job's removal of temporaries match on this prefix and suffix,
// so a change here has to be made there too.
QString EpgService::cacheFilePath(const QString& key) const {
  return QDir(cacheDir()).filePath(QStringLiteral("epg_v7_") + key + QStringLiteral(".kez"));
}

platform::Preferences& EpgService::prefs() const {
  return _options.prefs ? *_options.prefs : platform::Preferences::instance();
}

// Called before any new data arrives, so dataMatches() hides another provider's guide from the
// queries at once, not only when the new one is ready.
void EpgService::expectProvider(const QString& url) {
  if (_expectedUrl && *_expectedUrl == url) return;
  _expectedUrl = url;
  _expectedKey = providerKey(url);
}

void EpgService::publish() {
  ++_epgChanged;
  emit changed(_epgChanged);
}

void EpgService::setRestoring(bool on) {
  if (_restoring == on) return;
  _restoring = on;
  emit restoringChanged(on);
}

void EpgService::setProgress(std::optional<EpgJobProgress> p) {
  _progress = std::move(p);
  emit progressChanged();
}

// Compares with the given key, where hasData() compares with the expected provider. A caller that
// has waited needs this one, because another provider may be expected by then.
bool EpgService::hasDataFor(const QString& key) const {
  return _store.channels() > 0 && _store.programmes() > 0 && _store.source() == key;
}

// Until a provider has been named, whatever the store holds counts as matching.
bool EpgService::dataMatches() const { return !_expectedKey || *_expectedKey == _store.source(); }

bool EpgService::hasData() const { return _store.channels() > 0 && _store.programmes() > 0 && dataMatches(); }

// ---- restore -----------------------------------------------------------------------------

namespace {

// A guide write killed in an earlier run leaves its temporary file (tens of MB) behind until
// the next update: the first restore of a run removes those, once per directory, off the UI
// thread. Only files older than the sweep go, and none while a job of ours may be writing.
void sweepTemporariesOnce(const QString& dir, bool updating) {
  static QSet<QString> swept;
  // During an update the function returns before the directory is marked, so a later restore still
  // does the sweep. Once marked, a directory is not tried again in this process, even if the
  // removal failed.
  if (updating || swept.contains(dir)) return;
  swept.insert(dir);
  // Taken before the worker is started: a temporary that a new job writes while the sweep waits
  // its turn is younger than this and stays.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  auto task = platform::runInWorker(
      [before](QString& d) {
        const int removed = EpgRefreshJob::removeStaleTemporaries(d, before);
        if (removed > 0) platform::logLine(kTag, QStringLiteral("removed %1 stale guide temporaries").arg(removed));
      },
      dir);
  Q_UNUSED(task);
}

}  // namespace

// Sweeps on each call, without the once-per-directory memory of sweepTemporariesOnce(), and gives
// the caller the number of files removed. The cutoff is again taken before the worker starts.
platform::Task<int> EpgService::sweepStaleTemporaries() {
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  return platform::runInWorker(
      [before](QString& d) {
        const int removed = EpgRefreshJob::removeStaleTemporaries(d, before);
        if (removed > 0) platform::logLine(kTag, QStringLiteral("removed %1 stale guide temporaries").arg(removed));
        return removed;
      },
      cacheDir());
}

// A call for the provider whose restore is the latest pending one joins it. A call for another
// provider is chained behind the pending restore, so two restores do not compete for the store and
// the last one requested runs last.
platform::Task<bool> EpgService::restoreFromCache(QString url) {
  const QString key = providerKey(url);
  if (_restoreKey && *_restoreKey == key && _restoreFuture) {
    co_return co_await awaitFuture(*_restoreFuture, false);
  }
  std::optional<QFuture<bool>> previous = _restoreFuture;
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  // Only the address of this int matters. It lets runRestore() see whether the bookkeeping still
  // belongs to it or was replaced by a later call for another provider.
  auto token = std::make_shared<int>(0);
  QFuture<bool> future = promise->future();
  // These must be set before runRestore() starts, since it clears them when it ends. Set
  // afterwards, they could outlive a restore that finished without waiting and make later calls
  // join it.
  _restoreKey = key;
  _restoreFuture = future;
  _restoreToken = token;
  runRestore(url, key, previous, promise, token);
  co_return co_await awaitFuture(future, false);
}

platform::Task<void> EpgService::load(QString url) { co_await restoreFromCache(std::move(url)); }

platform::Task<bool> EpgService::restoreOrFetch(QString url, std::function<QList<Channel>()> channels) {
  const QPointer<EpgService> self(this);
  const QString key = providerKey(url);
  auto restoring = restoreFromCache(url);
  const bool restored = co_await restoring;
  if (!self) co_return false;
  const std::optional<EpgCacheInfo> info = restored ? cacheInfo() : std::nullopt;
  // A restored guide whose last programme is already over does not count as enough and leads on to
  // a fetch.
  if (restored && info && info->coversNow) co_return true;
  // A running update brings its own result (and publishes it).
  if (_updating || _fetchedKeys.contains(key)) co_return hasDataFor(key);
  // The list is requested only once a fetch is really needed, which spares the caller building it
  // otherwise. An empty list leaves the key unmarked, so a later call can still fetch.
  QList<Channel> list = channels ? channels() : QList<Channel>();
  if (list.isEmpty()) co_return hasDataFor(key);
  // Marked before the wait so that a second call meanwhile does not fetch too. The mark stays
  // after a failed update, which limits this path to one attempt per provider until clearAll();
  // only a cancelled update takes it back below.
  _fetchedKeys.insert(key);
  platform::logLine(kTag, QStringLiteral("fetching the guide for now and next (%1)").arg(key));
  auto updating = update(url, std::move(list));
  const EpgUpdateResult result = co_await updating;
  if (!self) co_return false;
  if (result == EpgUpdateResult::cancelled) _fetchedKeys.remove(key);
  co_return hasDataFor(key);
}

platform::Task<void> EpgService::runRestore(QString url, QString key, std::optional<QFuture<bool>> previous,
                                            std::shared_ptr<QPromise<bool>> promise, std::shared_ptr<void> token) {
  // The service may go away while this waits: its promise then ends unfulfilled (as false).
  const QPointer<EpgService> self(this);
  if (previous) co_await awaitFuture(*previous, false);
  if (!self) co_return;
  bool ok = false;
  try {
    ok = co_await restoreImpl(url, key);
  } catch (...) {
    ok = false;
  }
  if (!self) co_return;
  // Cleared before the promise is finished, so a waiter that resumes and asks again starts a new
  // restore instead of joining the one that has just ended. With a newer token in place the fields
  // belong to a later restore and stay.
  if (_restoreToken == token) {
    _restoreToken.reset();
    _restoreKey.reset();
    _restoreFuture.reset();
  }
  promise->addResult(ok);
  promise->finish();
}

platform::Task<bool> EpgService::restoreImpl(QString url, QString key) {
  expectProvider(url);
  sweepTemporariesOnce(cacheDir(), _updating);
  if (hasDataFor(key)) co_return true;
  // The running update brings a newer guide than the file holds, so the file is not read.
  if (_updating) co_return false;

  const int gen = generation();
  // Another provider's guide is dropped before the file is read, so it does not stay in memory if
  // the restore finds nothing.
  if (_store.channels() > 0 && _store.programmes() > 0 && _store.source() != key) {
    _store = EpgStore();
    ++_dataVersion;
  }
  setRestoring(true);
  // Read after the drop above, so that this restore's own increment does not look like a change
  // made by someone else.
  const int version = _dataVersion;
  // True when no clear, update or other adoption took place while the worker was reading. A bad
  // file is deleted only then, because the path may by now hold a fresh guide that an update has
  // moved into place.
  auto untouched = [&] { return gen == generation() && !_updating && _dataVersion == version; };

  bool result = false;
  bool adopted = false;
  const QPointer<EpgService> self(this);
  try {
    const QString path = cacheFilePath(key);
    if (QFileInfo::exists(path)) {
      RestoreOut out = co_await platform::runInWorker([](QString& p) { return decodeFile(p); }, path);
      if (!self) co_return false;
      if (gen != generation()) {
        result = false;
      } else if (!out.store) {
        if (out.corrupt && untouched()) {
          platform::logLine(kTag, QStringLiteral("dropping a damaged guide file"), platform::LogLevel::Warning);
          deleteQuietly(path);
        }
      } else if (out.store->channels() == 0 || out.store->programmes() == 0 || out.store->source() != key) {
        // A guide without channels or programmes, or one written for another source, cannot serve
        // this key however often it is read.
        if (untouched()) deleteQuietly(path);
      } else if (hasDataFor(key)) {
        // An update finished during the read and its guide is newer than the decoded file, so the
        // store is kept.
        result = true;
      } else {
        _store = std::move(*out.store);
        ++_dataVersion;
        adopted = true;
        result = true;
      }
    }
  } catch (...) {
    result = false;
  }
  if (!self) co_return false;
  setRestoring(false);
  // Published even when nothing was adopted, because the previous provider's guide may have been
  // dropped above and listeners have to notice.
  publish();
  if (adopted) dropLegacy();
  co_return result;
}

// ---- update ------------------------------------------------------------------------------

platform::Task<EpgUpdateResult> EpgService::update(QString url, QList<Channel> channels) {
  // Only one update runs at a time. A call made meanwhile gets the running update's result, and
  // its own URL and channels are not used.
  if (_updateFuture) co_return co_await awaitFuture(*_updateFuture, EpgUpdateResult::failed);
  _updating = true;
  emit updatingChanged(true);
  auto promise = std::make_shared<QPromise<EpgUpdateResult>>();
  promise->start();
  auto token = std::make_shared<int>(0);
  QFuture<EpgUpdateResult> future = promise->future();
  _updateFuture = future;
  _updateToken = token;
  setProgress(EpgJobProgress{});
  runUpdate(std::move(url), std::move(channels), promise, token);
  co_return co_await awaitFuture(future, EpgUpdateResult::failed);
}

platform::Task<void> EpgService::runUpdate(QString url, QList<Channel> channels,
                                           std::shared_ptr<QPromise<EpgUpdateResult>> promise,
                                           std::shared_ptr<void> token) {
  EpgUpdateResult result = EpgUpdateResult::failed;
  // The service may go away while this waits: its promise then ends unfulfilled (as failed).
  const QPointer<EpgService> self(this);
  try {
    result = co_await updateImpl(std::move(url), std::move(channels));
  } catch (...) {
    if (!self) co_return;
    result = _cancelled ? EpgUpdateResult::cancelled : EpgUpdateResult::failed;
  }
  if (!self) co_return;
  // As in runRestore(), the fields are released before the promise finishes, so a waiter that
  // calls update() again starts a new one.
  if (_updateToken == token) {
    _updateToken.reset();
    _updateFuture.reset();
  }
  promise->addResult(result);
  promise->finish();
}

// Collects the ids and names to keep, pausing so that a long channel list does not block the event
// loop. Returns nullopt when the service went away, or the update was cancelled or the guide
// cleared, during a pause.
platform::Task<std::optional<ScanFilter>> EpgService::buildFilter(QList<Channel> channels, int gen) {
  QStringList ids;
  QStringList names;
  qint64 last = platform::Clock::monotonicMs();
  const QPointer<EpgService> self(this);
  // The list is shared with the caller: a non-const index would copy all of it in one step.
  const QList<Channel>& list = channels;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const Channel& ch = list[i];
    const QString id = ch.tvgId().value_or(QString());
    // A channel whose id is rejected here still contributes its cleaned name.
    if (isRealTvgId(id)) ids.append(id);
    const QString name = TextSanitizer::clean(ch.name());
    if (!name.isEmpty()) names.append(name);
    // The clock is read only after every 32nd channel, and a pause follows only if at least 5 ms
    // have passed since the last one. A short list therefore finishes without pausing.
    if ((i + 1) % 32 == 0 && platform::Clock::monotonicMs() - last >= 5) {
      co_await yieldOnce();
      if (!self || _cancelled || gen != generation()) co_return std::nullopt;
      last = platform::Clock::monotonicMs();
    }
  }
  co_return ScanFilter(ids, names);
}

platform::Task<EpgUpdateResult> EpgService::updateImpl(QString url, QList<Channel> channels) {
  const int gen = generation();
  const QString key = providerKey(url);
  expectProvider(url);
  _cancelled = false;
  const qint64 startedMs = platform::Clock::monotonicMs();

  EpgUpdateResult result = EpgUpdateResult::failed;
  bool adopted = false;
  const QPointer<EpgService> self(this);
  try {
    std::optional<ScanFilter> filter = co_await buildFilter(std::move(channels), gen);
    if (!self) co_return EpgUpdateResult::cancelled;
    if (!filter || _cancelled || gen != generation()) {
      result = EpgUpdateResult::cancelled;
    } else if (filter->isEmpty()) {
      // With nothing to look for, the update ends before any job or download is started.
      result = EpgUpdateResult::empty;
    } else {
      const QString path = cacheFilePath(key);
      if (_cancelled || gen != generation()) {
        result = EpgUpdateResult::cancelled;
      } else {
        // The local pointer lives in the coroutine frame and keeps the job alive across the wait
        // below, whatever happens to _job.
        auto job = std::make_shared<EpgRefreshJob>(url, path, *filter, key, platform::Clock::nowMs());
        // Ties the worker's final rename to this generation: once clearAll() has bumped the gate,
        // the job can no longer put its file back.
        job->setPublishGate(_gate, gen);
        job->setTimeoutMs(_jobTimeoutMs);
        _job = job;
        EpgRefreshJob* raw = job.get();
        // Captures the raw pointer, because a shared one stored in the job's own connection would
        // keep the job alive. The comparison ignores signals from a job that is no longer the
        // current one.
        connect(raw, &EpgRefreshJob::progressChanged, this, [this, raw] {
          if (_job.get() == raw) setProgress(raw->progress());
        });
        const EpgJobResult jobResult = co_await job->run();
        if (!self) co_return EpgUpdateResult::cancelled;
        if (const auto* failed = std::get_if<EpgJobFailed>(&jobResult)) {
          if (failed->reason == QLatin1String("cancelled")) {
            result = EpgUpdateResult::cancelled;
          } else if (failed->reason == QLatin1String("empty")) {
            result = EpgUpdateResult::empty;
          } else {
            // Covers the remaining reasons: "timeout", "io", "http" and "notxml". The caller sees
            // one failure and the log line keeps the exact reason.
            result = EpgUpdateResult::failed;
          }
          platform::logLine(kTag, QStringLiteral("guide update %1 (%2)").arg(failed->reason, key));
        } else if (gen != generation()) {
          // The job succeeded but clearAll() ran before this point, so adopting its store would
          // bring back a guide the user has just cleared.
          result = EpgUpdateResult::cancelled;
        } else {
          const auto& ok = std::get<EpgJobOk>(jobResult);
          _store = ok.store;
          ++_dataVersion;
          adopted = true;
          result = EpgUpdateResult::ok;
          platform::logLine(kTag, QStringLiteral("guide updated (%1): %2 channels, %3 programmes, %4 ms")
                                      .arg(key)
                                      .arg(ok.channels)
                                      .arg(ok.programmes)
                                      .arg(platform::Clock::monotonicMs() - startedMs));
          // Other files go only after a successful update, so a failed one costs no cached guide.
          pruneOtherProviders(key);
          dropLegacy();
        }
      }
    }
  } catch (...) {
    if (!self) co_return EpgUpdateResult::cancelled;
    result = _cancelled ? EpgUpdateResult::cancelled : EpgUpdateResult::failed;
  }
  if (_job) disconnect(_job.get(), nullptr, this, nullptr);
  _job.reset();
  _updating = false;
  emit updatingChanged(false);
  setProgress(std::nullopt);
  // After a failed, empty or cancelled update the store is as it was, so listeners of changed()
  // are not woken.
  if (adopted) publish();
  co_return result;
}

void EpgService::cancelUpdate() {
  if (!_updating) return;
  // The flag stops an update that is still building its filter and has no job yet; from then on
  // the job's own cancel() does the work.
  _cancelled = true;
  if (_job) _job->cancel();
}

// ---- files -------------------------------------------------------------------------------

void EpgService::pruneOtherProviders(const QString& key) {
  const QString dir = cacheDir();
  // Worked out here so that the worker gets plain values and does not touch the service, which may
  // be gone by the time it runs.
  const QString own = QFileInfo(cacheFilePath(key)).fileName();
  // Off the UI thread; every error is ignored.
  auto task = platform::runInWorker(
      [own](QString& d) {
        QDir qdir(d);
        if (!qdir.exists()) return;
        QFileInfoList files;
        for (const QFileInfo& fi : qdir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
          if (isGuideFile(fi.fileName()) && fi.fileName() != own) files.append(fi);
        }
        std::sort(files.begin(), files.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
        // Starts at 1 to spare the newest of the other guides, so that switching back to the
        // previous provider still finds its file. With files for A (own), B and an older C, only C
        // is removed.
        for (qsizetype i = 1; i < files.size(); ++i) QFile::remove(files[i].absoluteFilePath());
      },
      dir);
  Q_UNUSED(task);
}

void EpgService::dropLegacy() {
  if (_legacyDropped) return;
  // Set before the attempt, so the cleanup is tried once per service even if it fails. Leftovers
  // do no harm to the current guide, which is why errors are swallowed.
  _legacyDropped = true;
  try {
    deleteQuietly(QDir(cacheDir()).filePath(kLegacyFile));
    prefs().remove(kLegacyCachePref);
    prefs().remove(kLegacyTsPref);
  } catch (...) {
  }
}

platform::Task<void> EpgService::clearAll() {
  // Has to come first: the gate's lock makes this wait for a rename in progress and bars any later
  // one, so the deletion below cannot be undone by the worker.
  _gate->bump();
  _cancelled = true;
  if (_job) _job->cancel();
  // Copied because runUpdate() resets the member when it ends, while the loop below still has to
  // poll the future.
  std::optional<QFuture<EpgUpdateResult>> running = _updateFuture;

  // Memory is emptied and listeners are told before the wait and the file work, so the guide
  // disappears from view at once, even if the deletion later fails.
  _store = EpgStore();
  ++_dataVersion;
  _fetchedKeys.clear();  // the next view that needs the guide fetches it again
  emit cleared();
  publish();

  if (running) {
    const QPointer<EpgService> self(this);
    // A cancelled worker is abandoned after 2 s, so 5 s normally covers the end of the update. If
    // the time runs out the clear goes on, as the gate already prevents a rename.
    const qint64 until = platform::Clock::monotonicMs() + 5000;
    while (!running->isFinished() && platform::Clock::monotonicMs() < until) {
      co_await platform::sleepMs(20);
      if (!self) co_return;
    }
  }

  bool incomplete = false;
  const QString dir = cacheDir();
  QDir qdir(dir);
  if (qdir.exists()) {
    // Listed only after the wait, so that files the worker left behind while stopping are
    // included.
    const QFileInfoList entries =
        qdir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
      const QString name = fi.fileName();
      // Takes the guides of all providers, their temporaries and the old index file; anything else
      // in the directory is left alone.
      const bool ours = (name.startsWith(QLatin1String("epg_v7_")) &&
                         (name.endsWith(QLatin1String(".kez")) || name.endsWith(QLatin1String(".kez.tmp")))) ||
                        name == kLegacyFile;
      if (!ours) continue;
      const QString path = fi.absoluteFilePath();
      if (_beforeClearDelete) _beforeClearDelete(path);
      // A file gone since the listing (an abandoned worker dropping its own .tmp) is cleared.
      if (!QFile::remove(path) && QFileInfo::exists(path)) incomplete = true;
    }
  }
  try {
    if (!prefs().remove(kLegacyCachePref)) incomplete = true;
    if (!prefs().remove(kLegacyTsPref)) incomplete = true;
  } catch (...) {
    incomplete = true;
  }
  if (incomplete) {
    platform::logLine(kTag, QStringLiteral("guide clear incomplete"), platform::LogLevel::Warning);
    // Thrown only after every file and preference has been tried, so one stubborn file does not
    // keep the others from being removed.
    throw EpgClearError();
  }
}

// ---- queries -----------------------------------------------------------------------------

QList<EpgEntry> EpgService::resolveSchedule(const QString& tvgId, const QString& name) const {
  if (_store.channels() == 0 || _store.programmes() == 0 || !dataMatches()) return {};
  const int index = _store.resolve(tvgId, name);
  // A negative index means that neither the id nor the name led to a channel; the caller gets an
  // empty schedule, the same as with no guide loaded.
  if (index < 0) return {};
  return _store.scheduleOf(index);
}

// Returns the current programme in slot 0 and the next in slot 1, each left empty when there is
// none. At 10:00 a programme from 9:30 to 10:00 is over, one from 10:00 to 10:30 is current and
// one from 10:30 is next.
std::array<std::optional<EpgEntry>, 2> EpgService::entriesFor(const QString& tvgId, const QString& name) const {
  std::array<std::optional<EpgEntry>, 2> out;
  const QList<EpgEntry> schedule = resolveSchedule(tvgId, name);
  if (schedule.isEmpty()) return out;
  const qint64 now = platform::Clock::nowMs();
  for (const EpgEntry& e : schedule) {
    if (e.startMs() > now) {
      // Keeps the first future entry met, which is the next programme only as long as the schedule
      // is ordered by start time.
      if (!out[1]) out[1] = e;
    } else if (e.stopMs() > now) {
      // If programmes overlap, the later one in the schedule overwrites the earlier.
      out[0] = e;
    }
  }
  return out;
}

std::optional<EpgCacheInfo> EpgService::cacheInfo() const {
  if (!hasData()) return std::nullopt;
  EpgCacheInfo info;
  info.fetchedAt = QDateTime::fromMSecsSinceEpoch(_store.fetchedAtMs()).toLocalTime();
  info.guideEnd = QDateTime::fromMSecsSinceEpoch(_store.maxStopMs()).toLocalTime();
  // Looks only at the latest stop time of the whole guide, so it can be true while a single
  // channel has already run out of programmes. restoreOrFetch() relies on it to decide whether to
  // download.
  info.coversNow = platform::Clock::nowMs() < _store.maxStopMs();
  info.downloadBytes = _store.wireBytes();
  return info;
}

}  // namespace ombrix
