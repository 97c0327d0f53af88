/*
 * Keeps reply texts on disk as small JSON files holding an expiry and the data, next to the
 * in-memory map. The public methods work out the path and the time on the calling thread, then
 * pass a plain struct to readDisk or writeDisk on a worker, so the workers touch no member of the
 * service. Failures are swallowed or logged at debug level, and a failed read looks the same as a
 * missing file.
 */
#include "services/backend/cache_service.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/save_file.h"
#include "platform/worker.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace ombrix {

using platform::OJson;
using platform::Task;

namespace {

constexpr auto kPrefix = "tvr_cache_";
// Comes to 12,587,008 bytes: six for each of the 2,097,152 code units, plus 4096 for the rest of
// the document.
constexpr qint64 kMaxDiskFileBytes = 6 * qint64(CacheService::kMaxDiskChars) + 4096;
constexpr auto kSuffix = ".json";

struct DiskRead {
  QString path;
  qint64 nowMs = 0;
};

// Worker side of getDisk. An expired file is deleted; anything unreadable is a miss.
std::optional<QString> readDisk(const DiskRead& in) {
  try {
    QFile file(in.path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    // No file we write is larger (every stored code unit escaped as \uXXXX at worst): a
    // larger one is not ours and is not read into memory.
    if (file.size() > kMaxDiskFileBytes) return std::nullopt;
    const auto doc = platform::parseJson(file.readAll());
    // Closed before the remove below, since Windows refuses to delete a file that is still open.
    file.close();
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto expires = doc->find("expires");
    if (expires == doc->end() || !expires->is_string()) return std::nullopt;
    const auto expiry = CacheService::parseExpiry(QString::fromStdString(expires->get<std::string>()));
    if (!expiry) return std::nullopt;
    // A file is already expired at the exact millisecond of its expiry, whereas a memory entry is
    // still served at that moment.
    if (in.nowMs < *expiry) {
      const auto data = doc->find("data");
      if (data == doc->end() || !data->is_string()) return std::nullopt;
      return QString::fromStdString(data->get<std::string>());
    }
    QFile::remove(in.path);
  } catch (...) {
  }
  return std::nullopt;
}

struct DiskWrite {
  QString path;
  QString data;
  qint64 expiryMs = 0;
};

// Worker side of setDisk. The text goes to a temporary file that replaces the old one, so a
// concurrent reader sees either the old or the new reply.
QString writeDisk(const DiskWrite& in) {
  try {
    OJson doc = OJson::object();
    doc["expires"] = CacheService::formatExpiry(in.expiryMs).toStdString();
    doc["data"] = in.data.toStdString();
    const std::string bytes = platform::dumpJson(doc);
    QSaveFile file(in.path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) return file.errorString();
    // A failed commit without an error text gets a substitute, because an empty result would count
    // as success.
    if (!platform::commitWhole(file)) return file.errorString().isEmpty() ? QStringLiteral("write failed") : file.errorString();
    return {};
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void sweepDir(const QString& dir) {
  try {
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
      it.next();
      const QString name = it.fileName();
      // Both ends of the name must match what diskFileName() builds, so other files in the
      // documents directory survive. Subdirectories are not entered.
      if (name.startsWith(QLatin1String(kPrefix)) && name.endsWith(QLatin1String(kSuffix))) QFile::remove(it.filePath());
    }
  } catch (...) {
  }
}

// invalidate() drops the returned task, so no caller could receive an exception and all of them
// end here.
Task<void> removeInBackground(QString path) {
  try {
    co_await platform::runInWorker([](QString& p) { QFile::remove(p); }, std::move(path));
  } catch (...) {
  }
}

}  // namespace

CacheService& CacheService::instance() {
  static CacheService service;
  return service;
}

qint64 CacheService::nowMs() { return platform::Clock::nowMs(); }

// The name is 79 characters long whatever the key holds (10 + 64 + 5), so long keys or ones with
// slashes still give a valid file name.
QString CacheService::diskFileName(const QString& key) {
  return QLatin1String(kPrefix) + platform::sha256Hex(key.toUtf8()) + QLatin1String(kSuffix);
}

QString CacheService::diskFile(const QString& key) {
  return QDir(platform::AppDirs::documents()).filePath(diskFileName(key));
}

QString CacheService::formatExpiry(qint64 epochMs) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime);
  // The clock has only milliseconds, so three zeros fill up the microseconds: .123 is written as
  // .123000. parseExpiry() must read the text as local time too, or the expiry would shift by the
  // zone offset.
  return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

std::optional<qint64> CacheService::parseExpiry(const QString& text) {
  static const QRegularExpression re(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2})?)(?:\.(\d+))?$)"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  QString base = m.captured(1);
  base[10] = QLatin1Char('T');
  // A text without seconds has 16 characters and gets ":00", so that one format string fits both
  // forms.
  if (base.size() == 16) base += QStringLiteral(":00");
  QDateTime t = QDateTime::fromString(base, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  // The pattern checks digits only, so a month 13 gets this far and is refused here.
  if (!t.isValid()) return std::nullopt;
  t.setTimeSpec(Qt::LocalTime);
  qint64 ms = t.toMSecsSinceEpoch();
  const QString frac = m.captured(2);
  // Cut or padded to three digits: "5" becomes 500 ms and "123000" becomes 123 ms.
  if (!frac.isEmpty()) ms += frac.left(3).leftJustified(3, QLatin1Char('0')).toLongLong();
  return ms;
}

Task<std::optional<QString>> CacheService::getDisk(QString key) {
  try {
    DiskRead in{diskFile(key), nowMs()};
    co_return co_await platform::runInWorker(&readDisk, std::move(in));
  } catch (...) {
    co_return std::nullopt;
  }
}

Task<void> CacheService::setDisk(QString key, QString data) {
  // A text over the limit is not written, and a file already stored under the key stays as it is.
  if (data.size() > kMaxDiskChars) co_return;
  QString error;
  try {
    DiskWrite in{diskFile(key), std::move(data), nowMs() + kDiskLifetimeMs};
    error = co_await platform::runInWorker(&writeDisk, std::move(in));
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  if (!error.isEmpty()) platform::logLine("Cache", QStringLiteral("Cache write error: ") + error, platform::LogLevel::Debug);
}

Task<void> CacheService::setDiskReply(QString key, int httpStatus, QString body) {
  if (!isCacheableStatus(httpStatus)) co_return;
  co_await setDisk(std::move(key), std::move(body));
}

void CacheService::invalidate(const QString& key) {
  _memory.remove(key);
  removeInBackground(diskFile(key));
}

Task<void> CacheService::invalidateAll() {
  _memory.clear();
  try {
    // The sweep goes by file name because the keys in memory do not cover files left by an earlier
    // run.
    co_await platform::runInWorker(&sweepDir, platform::AppDirs::documents());
  } catch (...) {
  }
}

}  // namespace ombrix
