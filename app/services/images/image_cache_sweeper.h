#pragma once
// Deletes orphan files of an image cache: files in the cache directory that its repository
// does not list, named like the cache's own files (lower-case UUID and extension), at least a
// day old, re-checked right before deletion (still a plain file, real path inside the
// directory, not touched since). The file work runs in a worker on copies.
#include "platform/async.h"

#include <QString>

namespace ombrix {

enum class SweepAbort { none, dirMissing, repoMissing, repoEmpty, repoUnparseable, noOverlap, ioError };

struct SweepReport {
  int scanned = 0;
  int orphans = 0;
  int deleted = 0;
  qint64 freedBytes = 0;
  qint64 elapsedMs = 0;
  SweepAbort abort = SweepAbort::none;
};

inline constexpr qint64 kSweepDayMs = 24LL * 3600 * 1000;
inline constexpr int kSweepMaxDeletes = 20000;

QString imageCacheDirPath(const QString& key);       // <temporary>/<key>
QString imageCacheRepoJsonPath(const QString& key);  // <app support>/<key>.json

// A cancelled token stops a sweep before its next deletion (the report says what was done).
platform::Task<SweepReport> sweepImageCache(QString key, qint64 minAgeMs = kSweepDayMs, int maxDeletes = kSweepMaxDeletes,
                                            platform::CancelToken cancel = {});
platform::Task<SweepReport> sweepImageCacheDir(QString dirPath, int maxDeletes, qint64 minAgeMs, QString repoPath,
                                               platform::CancelToken cancel = {});
SweepReport sweepImageCacheDirSync(const QString& dirPath, int maxDeletes, qint64 minAgeMs, qint64 nowMs,
                                   const QString& repoPath, const platform::CancelToken& cancel = {});
bool isCacheFileName(const QString& name);
// Tests: runs right before each orphan's re-check (to change the file behind the sweep's back).
void setSweepBeforeRecheckHookForTests(void (*hook)(const QString& path));

}  // namespace ombrix
