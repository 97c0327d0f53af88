/*
 * Keeps downloaded images as files and their records in memory, and joins callers who want the
 * same URL onto one download. getImage answers from a live record or starts fetchInto, which
 * downloads, has a worker write the file, records it, trims and then wakes the waiters. Record
 * changes set _dirty; the timer, saveAllInBackground or flush then turns the whole table into JSON
 * on the calling thread. Those bytes go through a shared RepoWriter, whose sequence numbers keep
 * an older write from replacing a newer one.
 */
#include "services/images/image_disk_cache.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/save_file.h"
#include "platform/startup_tasks.h"
#include "platform/timer.h"
#include "platform/worker.h"
#include "platform/async_event.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ombrix::images {

using platform::Task;

// The outcome shared by the callers that joined one download: one of path, bytes or error is
// filled in before done is set.
struct ImageDiskCache::Inflight {
  AsyncEvent done;
  QString path;
  QByteArray bytes;  // downloaded, not written: the disk refused them
  std::exception_ptr error;
};

namespace {

struct DiskWrite {
  QString path;
  QByteArray bytes;
};

// Written under a ".part" name and renamed, so a reader never sees half a file.
bool writeCacheFile(DiskWrite& w) {
  const QString part = w.path + QStringLiteral(".part");
  QFile f(part);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write or a failed flush, as on a full disk, counts as a failure and takes the partial
  // file away.
  if (f.write(w.bytes) != w.bytes.size() || !f.flush()) {
    f.close();
    QFile::remove(part);
    return false;
  }
  f.close();
  // QFile::rename does not replace an existing file, so the target has to go first.
  QFile::remove(w.path);
  return QFile::rename(part, w.path);
}

std::function<void()>& repositoryWriteHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// The repository's writes in the order they were made: one older than the last written is
// skipped, so a save still on its way never lands over the one the quit wrote.
struct ImageDiskCache::RepoWriter {
  std::mutex mutex;
  // The highest sequence number that reached the disk.
  quint64 written = 0;
  std::atomic<bool> failed{false};  // the last background write did not land
};

namespace {

struct RepoWrite {
  std::shared_ptr<ImageDiskCache::RepoWriter> writer;
  quint64 seq = 0;
  QString path;
  QByteArray bytes;
};

// True also when the write was skipped. If flush lands number 7 while number 6 still waits for the
// lock, 6 <= 7 and 6 is dropped: the newer bytes already hold the whole table.
bool writeRepository(const RepoWrite& w) {
  if (repositoryWriteHook()) repositoryWriteHook()();
  // Held across the save, so that the comparison and the write are one step for the pool threads
  // and a flush.
  std::lock_guard lock(w.writer->mutex);
  if (w.seq <= w.writer->written) return true;
  // Synced to disk before it replaces the old one: seconds on a busy disk.
  if (!platform::saveWhole(w.path, w.bytes)) return false;
  w.writer->written = w.seq;
  return true;
}

// The extension becomes part of a file name: ".jpg" passes, while ".JPG" or anything with a slash
// gives an empty string and leaves the bare UUID.
QString safeCacheExtension(const QString& ext) {
  static const QRegularExpression ok(QStringLiteral("^\\.[a-z0-9]{1,8}$"));
  return ok.match(ext).hasMatch() ? ext : QString();
}

}  // namespace

namespace {
// Live caches, UI thread.
QList<ImageDiskCache*>& liveDiskCaches() {
  static QList<ImageDiskCache*> caches;
  return caches;
}

// Connects once per process. Without an application object it returns before setting connected, so
// that the next cache built tries again.
void flushDiskCachesOnQuit() {
  static bool connected = false;
  if (connected) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  connected = true;
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ImageDiskCache::flushAll(); });
}
}  // namespace

ImageDiskCache::ImageDiskCache(ImageCacheConfig config, FileFetcher fetcher, QString tempRoot, QString supportRoot)
    : _config(std::move(config)), _fetcher(std::move(fetcher)), _writer(std::make_shared<RepoWriter>()) {
  const QString temp = tempRoot.isEmpty() ? platform::AppDirs::temporary() : tempRoot;
  const QString support = supportRoot.isEmpty() ? platform::AppDirs::appSupport() : supportRoot;
  _dir = temp + u'/' + _config.key;
  _repoPath = support + u'/' + _config.key + QStringLiteral(".json");
  QDir().mkpath(_dir);
  QDir().mkpath(support);
  load();
  liveDiskCaches().push_back(this);
  flushDiskCachesOnQuit();
}

// Loops over a copy of the list, so the loop does not depend on the list staying the same.
void ImageDiskCache::flushAll() {
  const QList<ImageDiskCache*> caches = liveDiskCaches();
  for (ImageDiskCache* cache : caches) cache->flush();
}

// _alive goes false before the flush: a fetch that resumes later sees it and leaves the cache
// alone. Pool writes hold their own RepoWriter reference and bytes, so they may outlast this
// object.
ImageDiskCache::~ImageDiskCache() {
  liveDiskCaches().removeAll(this);
  *_alive = false;
  flush();
}

// A missing file, or one that is not a JSON list, leaves the cache empty; an unusable entry is
// skipped by itself.
void ImageDiskCache::load() {
  QFile f(_repoPath);
  if (!f.open(QIODevice::ReadOnly)) return;
  const auto doc = platform::parseJson(f.readAll());
  if (!doc || !doc->is_array()) return;
  for (const auto& item : *doc) {
    if (!item.is_object()) continue;
    const QString key = platform::jsonText(item, "key");
    const QString rel = platform::jsonText(item, "relativePath");
    // The name is appended to _dir and later passed to QFile::remove, so one with a path separator
    // is refused.
    if (key.isEmpty() || rel.isEmpty() || rel.contains(u'/') || rel.contains(u'\\')) continue;
    Record r;
    r.relativePath = rel;
    // A missing validTill reads as 0, which means expired: the file is fetched again at the next
    // request.
    r.validTill = platform::jsonInt(item, "validTill").value_or(0);
    r.touched = platform::jsonInt(item, "touched").value_or(0);
    r.eTag = platform::jsonText(item, "eTag").toUtf8();
    _records.insert(key, r);
  }
  trim();
}

// A full snapshot taken on the calling thread, so that pool threads need not read _records.
QByteArray ImageDiskCache::repositoryBytes() const {
  platform::OJson list = platform::OJson::array();
  for (auto it = _records.cbegin(); it != _records.cend(); ++it) {
    platform::OJson o = platform::OJson::object();
    o["key"] = it.key().toStdString();
    o["relativePath"] = it->relativePath.toStdString();
    o["validTill"] = it->validTill;
    o["touched"] = it->touched;
    o["eTag"] = it->eTag.toStdString();
    list.push_back(std::move(o));
  }
  return QByteArray::fromStdString(platform::dumpJson(list));
}

void ImageDiskCache::setRepositoryWriteHookForTests(std::function<void()> hook) {
  repositoryWriteHook() = std::move(hook);
}

// Writes on the calling thread and waits for a pool write that holds the lock. It also runs when
// _dirty is false but the last background write failed. The flags are cleared only on success, so
// a failed flush can be repeated.
void ImageDiskCache::flush() {
  if (!_dirty && !_writer->failed.load()) return;
  if (writeRepository(RepoWrite{_writer, ++_writeSeq, _repoPath, repositoryBytes()})) {
    _dirty = false;
    _writer->failed.store(false);
  }
}

// Changes within a second share one write: with changes at 0, 300 and 900 ms the save runs at 1000
// ms, since a pending timer is not restarted.
void ImageDiskCache::scheduleSave() {
  _dirty = true;
  if (_saveScheduled) return;
  _saveScheduled = true;
  platform::Timer::singleShot(1000, this, [this] {
    _saveScheduled = false;
    if (_dirty) saveInBackground();
  });
}

void ImageDiskCache::saveInBackground() {
  if (!_dirty && !_writer->failed.load()) return;
  // Written on a pool thread: the UI thread never waits for the disk, nor for a write on its
  // way there. A write that fails is made again by the next save or at the latest by the
  // quit's flush.
  _dirty = false;
  // Cleared before the pool starts; doing it afterwards could wipe out the failure this very write
  // reports.
  _writer->failed.store(false);
  RepoWrite write{_writer, ++_writeSeq, _repoPath, repositoryBytes()};
  QThreadPool::globalInstance()->start([write = std::move(write)] {
    if (!writeRepository(write)) write.writer->failed.store(true);
  });
}

void ImageDiskCache::saveAllInBackground() {
  const QList<ImageDiskCache*> caches = liveDiskCaches();
  for (ImageDiskCache* cache : caches) cache->saveInBackground();
}

// Deletes file and record but only marks the table dirty. No save is scheduled here: that is up to
// the caller, or to the next save or flush.
void ImageDiskCache::dropRecord(const QString& url) {
  auto it = _records.find(url);
  if (it == _records.end()) return;
  QFile::remove(_dir + u'/' + it->relativePath);
  _records.erase(it);
  _dirty = true;
}

// Two passes: first the records untouched for longer than the stale period, then the least
// recently touched beyond the cap. With a cap of 3000 and 3005 records left, the five oldest go.
void ImageDiskCache::trim() {
  const qint64 now = platform::Clock::nowMs();
  QStringList stale;
  for (auto it = _records.cbegin(); it != _records.cend(); ++it) {
    if (now - it->touched > _config.stalePeriodMs) stale.append(it.key());
  }
  // The keys were collected first because dropRecord erases from the hash the loop above walks.
  for (const QString& k : stale) dropRecord(k);
  if (_records.size() <= _config.maxObjects) return;
  std::vector<std::pair<qint64, QString>> byAge;
  byAge.reserve(_records.size());
  for (auto it = _records.cbegin(); it != _records.cend(); ++it) byAge.push_back({it->touched, it.key()});
  std::sort(byAge.begin(), byAge.end());
  const size_t excess = size_t(_records.size() - _config.maxObjects);
  for (size_t i = 0; i < excess; ++i) dropRecord(byAge[i].second);
}

// Ignores validTill and leaves touched as it is, so it also finds an expired file; fetchInto
// relies on that for its fallback.
QString ImageDiskCache::peekFile(const QString& url) const {
  auto it = _records.find(url);
  if (it == _records.end()) return {};
  const QString path = _dir + u'/' + it->relativePath;
  return QFileInfo::exists(path) ? path : QString();
}

// A hit needs both an existing file and a validTill in the future. A caller that joins a running
// download gets its result, and that caller's own headers are not used.
Task<ImageDiskCache::Image> ImageDiskCache::getImage(QString url, QMap<QString, QString> headers) {
  const qint64 now = platform::Clock::nowMs();
  auto it = _records.find(url);
  if (it != _records.end()) {
    const QString path = _dir + u'/' + it->relativePath;
    if (QFileInfo::exists(path) && it->validTill > now) {
      it->touched = now;
      scheduleSave();
      Image cached{path, {}};
      co_return cached;
    }
  }
  std::shared_ptr<Inflight> inflight = _inflight.value(url);
  if (!inflight) {
    inflight = std::make_shared<Inflight>();
    // Entered before the fetch starts, because fetchInto removes the entry when it ends; the other
    // order could leave a finished flight behind.
    _inflight.insert(url, inflight);
    fetchInto(this, url, headers, inflight);
  }
  auto waiter = inflight->done.wait();
  co_await waiter;
  if (inflight->error) std::rethrow_exception(inflight->error);
  // A copy: every joined caller reads the same flight.
  Image got{inflight->path, inflight->bytes};
  co_return got;
}

Task<QString> ImageDiskCache::getFile(QString url, QMap<QString, QString> headers) {
  Task<Image> get = getImage(std::move(url), std::move(headers));
  Image image = co_await get;
  if (image.path.isEmpty()) throw std::runtime_error("cannot write the image file");
  QString path = image.path;
  co_return path;
}

Task<void> ImageDiskCache::fetchInto(ImageDiskCache* cache, QString url, QMap<QString, QString> headers,
                                     std::shared_ptr<Inflight> inflight) {
  // Nobody holds this task: the exit drain waits for its frame (downloads are stopped then).
  const StartupTaskToken token;
  // A copy of the flag, since the cache may be destroyed during a co_await. It is checked after
  // each wait, before cache is used again.
  std::shared_ptr<bool> alive = cache->_alive;
  const QString stalePath = cache->peekFile(url);
  try {
    Task<FileResponse> fetch = cache->_fetcher(url, headers);
    FileResponse r = co_await fetch;
    if (!*alive) throw std::runtime_error("image cache closed");
    if (r.status >= 400 || r.bytes.isEmpty()) {
      throw std::runtime_error(QStringLiteral("image fetch failed with status %1").arg(r.status).toStdString());
    }
    // Looked up after the download, as a trim may have dropped the record in the meantime.
    const QString oldRel = cache->_records.value(url).relativePath;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + safeCacheExtension(r.extension);
    DiskWrite w{cache->_dir + u'/' + name, r.bytes};
    Task<bool> write = platform::runInWorker(&writeCacheFile, w);
    const bool written = co_await write;
    if (!*alive) throw std::runtime_error("image cache closed");
    if (!written) {
      // A full or read-only disk: the picture is shown from memory and asked for again later.
      inflight->bytes = r.bytes;
      if (*alive) cache->_inflight.remove(url);
      inflight->done.set();
      co_return;
    }
    // The old file goes only once the new one is on disk under its own fresh name.
    if (!oldRel.isEmpty()) QFile::remove(cache->_dir + u'/' + oldRel);
    Record rec;
    rec.relativePath = name;
    rec.validTill = r.validUntilMs;
    rec.touched = platform::Clock::nowMs();
    rec.eTag = r.eTag;
    cache->_records.insert(url, rec);
    cache->trim();
    cache->scheduleSave();
    inflight->path = cache->_dir + u'/' + name;
  } catch (...) {
    // Covers network errors, error statuses and empty bodies alike. The file is checked again
    // because a trim may have deleted it; the record keeps its old validTill, so the next request
    // tries the download again.
    if (!stalePath.isEmpty() && *alive && QFileInfo::exists(stalePath)) {
      inflight->path = stalePath;  // an expired copy beats none
    } else {
      inflight->error = std::current_exception();
    }
  }
  // Removed before the waiters wake, so that a new request for this URL does not join a finished
  // flight.
  if (*alive) cache->_inflight.remove(url);
  inflight->done.set();
}

}  // namespace ombrix::images
