/*
 * Deletes old files from an image cache directory that its repository JSON does not list.
 * sweepImageCache() builds both paths from a key, sweepImageCacheDir() passes the request to a
 * worker, and sweepImageCacheDirSync() does the work: it reads the listed names, collects plain
 * files, picks the orphans and checks each again just before removing it. If the directory or the
 * list cannot be used, nothing is deleted and the report carries the reason. Cancelling takes
 * effect between two files, and the report then covers what was done so far.
 */
#include "services/images/image_cache_sweeper.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

namespace ombrix {

namespace {

struct SweepRequest {
  QString dirPath;
  QString repoPath;
  qint64 minAgeMs = 0;
  int maxDeletes = 0;
  qint64 nowMs = 0;
  platform::CancelToken cancel;
};

struct SweepFile {
  QString name;
  QString path;
  qint64 modifiedMs = 0;
};

SweepReport abortedSweep(SweepAbort why, const QElapsedTimer& timer, int scanned = 0) {
  SweepReport r;
  r.abort = why;
  r.scanned = scanned;
  r.elapsedMs = timer.elapsed();
  return r;
}

// The names the repository lists, or the reason it cannot be used.
SweepAbort readReferenced(const QString& repoPath, QSet<QString>& out) {
  QFile f(repoPath);
  if (!f.exists()) return SweepAbort::repoMissing;
  if (!f.open(QIODevice::ReadOnly)) return SweepAbort::repoUnparseable;
  const QByteArray text = f.readAll();
  if (text.trimmed().isEmpty()) return SweepAbort::repoEmpty;
  const auto doc = platform::parseJson(text);
  if (!doc || !doc->is_array()) return SweepAbort::repoUnparseable;
  for (const auto& item : *doc) {
    // One malformed entry rejects the whole list, because skipping it would make the file it names
    // look like an orphan.
    if (!item.is_object()) return SweepAbort::repoUnparseable;
    auto it = item.find("relativePath");
    if (it == item.end() || !it->is_string() || it->get<std::string>().empty()) return SweepAbort::repoUnparseable;
    const QString rel = QString::fromStdString(it->get<std::string>());
    // Keeps what follows the last separator of either kind: "a/b.png" gives "b.png". With no
    // separator both searches return -1, so mid(0) keeps the whole name.
    const int cut = std::max(rel.lastIndexOf(u'/'), rel.lastIndexOf(u'\\'));
    out.insert(rel.mid(cut + 1));
  }
  return out.isEmpty() ? SweepAbort::repoEmpty : SweepAbort::none;
}

// lstat: the entry itself, never what a link points at.
bool plainFileStat(const QString& path, qint64* modifiedMs, qint64* size) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (modifiedMs) *modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (size) *size = qint64(st.st_size);
  return true;
}

std::atomic<void (*)(const QString&)> g_sweepBeforeRecheck{nullptr};

SweepReport runSweepRequest(SweepRequest& req) {
  return sweepImageCacheDirSync(req.dirPath, req.maxDeletes, req.minAgeMs, req.nowMs, req.repoPath, req.cancel);
}

}  // namespace

void setSweepBeforeRecheckHookForTests(void (*hook)(const QString& path)) { g_sweepBeforeRecheck.store(hook); }

// Accepts lower-case hex in groups of 8-4-4-4-12, then optionally a dot and up to 40 more
// characters. A file whose name fails this is never counted as an orphan, so foreign files stay.
bool isCacheFileName(const QString& name) {
  static const QRegularExpression re(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.[a-z0-9._+*-]{0,40})?$"));
  return re.match(name).hasMatch();
}

QString imageCacheDirPath(const QString& key) { return platform::AppDirs::temporary() + u'/' + key; }
QString imageCacheRepoJsonPath(const QString& key) { return platform::AppDirs::appSupport() + u'/' + key + QStringLiteral(".json"); }

SweepReport sweepImageCacheDirSync(const QString& dirPath, int maxDeletes, qint64 minAgeMs, qint64 nowMs,
                                   const QString& repoPath, const platform::CancelToken& cancel) {
  QElapsedTimer timer;
  timer.start();
  if (!QFileInfo(dirPath).isDir()) return abortedSweep(SweepAbort::dirMissing, timer);
  const QString real = QFileInfo(dirPath).canonicalFilePath();
  if (real.isEmpty()) return abortedSweep(SweepAbort::ioError, timer);

  QSet<QString> referenced;
  const SweepAbort repo = readReferenced(repoPath, referenced);
  if (repo != SweepAbort::none) return abortedSweep(repo, timer);

  std::vector<SweepFile> files;
  QDir dir(real);
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& e : entries) {
    if (e.isSymLink()) continue;
    const QString path = e.absoluteFilePath();
    if (!path.startsWith(real + u'/')) continue;
    qint64 mtime = 0;
    if (!plainFileStat(path, &mtime, nullptr)) continue;
    files.push_back({path.mid(real.size() + 1), path, mtime});
  }
  const int scanned = int(files.size());
  bool overlap = false;
  for (const SweepFile& f : files) overlap = overlap || referenced.contains(f.name);
  // Files exist but the list names none of them, so the two probably do not belong together, and
  // going on could empty the cache. An empty directory passes and reports zeros.
  if (scanned > 0 && !overlap) return abortedSweep(SweepAbort::noOverlap, timer, scanned);

  std::vector<SweepFile> orphans;
  for (const SweepFile& f : files) {
    if (f.name.contains(u'/') || f.name.contains(u'\\') || !isCacheFileName(f.name) || referenced.contains(f.name)) continue;
    // Spares a file too new to have reached the list yet. With now 5000 and a minimum age of 1000,
    // a file from 4500 stays and one from 4000 qualifies, the same boundary as cutoff below.
    if (nowMs - f.modifiedMs < minAgeMs) continue;
    orphans.push_back(f);
  }
  // Oldest first, so a limit below the orphan count leaves the newest; the name settles equal
  // times.
  std::sort(orphans.begin(), orphans.end(), [](const SweepFile& a, const SweepFile& b) {
    return a.modifiedMs != b.modifiedMs ? a.modifiedMs < b.modifiedMs : a.name < b.name;
  });

  SweepReport report;
  report.scanned = scanned;
  report.orphans = int(orphans.size());
  const qint64 cutoff = nowMs - minAgeMs;
  // A limit of zero or less deletes nothing, yet the orphans are still reported.
  const int limit = maxDeletes <= 0 ? 0 : std::min<int>(maxDeletes, int(orphans.size()));
  for (int i = 0; i < limit && !cancel.isCancelled(); ++i) {
    const SweepFile& f = orphans[size_t(i)];
    if (auto hook = g_sweepBeforeRecheck.load()) hook(f.path);
    qint64 mtime = 0, size = 0;
    if (!plainFileStat(f.path, &mtime, &size)) continue;                 // replaced by a link or gone
    // Also catches a directory on the way that was replaced by a link since the listing.
    if (QFileInfo(f.path).canonicalFilePath() != real + u'/' + f.name) continue;
    if (mtime > cutoff) continue;                                        // touched since the listing
    // A failed removal is not counted, so deleted stays below orphans and
    // ImageCacheMaintenance::runIfDue() does not renew its stamp.
    if (!QFile::remove(f.path)) continue;
    ++report.deleted;
    report.freedBytes += size;
  }
  report.elapsedMs = timer.elapsed();
  return report;
}

platform::Task<SweepReport> sweepImageCacheDir(QString dirPath, int maxDeletes, qint64 minAgeMs, QString repoPath,
                                               platform::CancelToken cancel) {
  QElapsedTimer timer;
  timer.start();
  SweepRequest req{dirPath, repoPath, minAgeMs, maxDeletes, platform::Clock::nowMs(), cancel};
  SweepReport report;
  // An exception from the worker becomes an ioError report instead of reaching the caller.
  try {
    platform::Task<SweepReport> work = platform::runInWorker(&runSweepRequest, req);
    report = co_await work;
  } catch (...) {
    report = abortedSweep(SweepAbort::ioError, timer);
  }
  co_return report;
}

platform::Task<SweepReport> sweepImageCache(QString key, qint64 minAgeMs, int maxDeletes, platform::CancelToken cancel) {
  const QString temp = platform::AppDirs::temporary();
  const QString support = platform::AppDirs::appSupport();
  // An empty base would turn the paths into "/key" and "/key.json", at the root of the file
  // system.
  if (temp.isEmpty() || support.isEmpty()) {
    SweepReport r;
    r.abort = SweepAbort::ioError;
    co_return r;
  }
  // The order of the two numbers changes here: this function takes the minimum age first,
  // sweepImageCacheDir() the delete limit. Swapped arguments would still compile.
  platform::Task<SweepReport> sweep =
      sweepImageCacheDir(temp + u'/' + key, maxDeletes, minAgeMs, support + u'/' + key + QStringLiteral(".json"), cancel);
  SweepReport report = co_await sweep;
  co_return report;
}

}  // namespace ombrix
