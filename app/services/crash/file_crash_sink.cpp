/*
 * Keeps crash reports as lines of one file and posts them to an endpoint when collection is on.
 * recordError builds a line, has a worker append it and then calls upload, which posts the stored
 * lines and has the accepted ones removed. initialize creates the directories and takes in what
 * the fatal handlers left. Changes to the file run as FileJob functions under one shared mutex,
 * working on copies and not on the sink. The sink may be destroyed during a wait, so a coroutine
 * checks its own copy of _alive before it touches members again.
 */
#include "services/crash/file_crash_sink.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/save_file.h"
#include "platform/worker.h"
#include "platform/settings.h"
#include "services/crash/crash_scrubber.h"
#include "services/crash/fatal_handlers.h"
#include "utils/app_version.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUrl>
#include <QSaveFile>

#include <mutex>

namespace ombrix {

using platform::OJson;

namespace {

constexpr QFileDevice::Permissions kReportFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kReportDirMode = kReportFileMode | QFileDevice::ExeOwner;
constexpr int kUploadTimeoutMs = 8000;

// Types not listed are stored as their text, which is empty for a value that QVariant cannot turn
// into a string.
OJson variantJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    default: return v.toString().toStdString();
  }
}

}  // namespace

// Reports leave the device only over https; plain http only to this machine itself.
bool FileCrashSink::acceptsEndpoint(const QString& text) {
  // StrictMode refuses a malformed address instead of repairing it. One that carries a user name
  // or password is refused as well.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  // No name lookup takes place: QHostAddress reads numeric addresses only, and a host name leaves
  // it null, which is not loopback. Over http, "localhost" is therefore the one name that passes.
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

namespace {

// A handler-written report, scrubbed like every other before it is kept.
std::optional<QByteArray> importedLine(const QByteArray& raw) {
  // Text that is not a JSON object gives nullopt, and importJob then deletes the file. The output
  // is built field by field, so members not named here are dropped.
  auto doc = platform::parseJson(raw.trimmed());
  if (!doc || !doc->is_object()) return std::nullopt;
  OJson out = OJson::object();
  out["v"] = 1;
  // A report without a readable time is kept with 0 and not thrown away.
  out["time_ms"] = platform::jsonInt(*doc, "time_ms").value_or(0);
  out["fatal"] = true;
  out["reason"] = scrubTypeName(platform::jsonText(*doc, "reason", QStringLiteral("signal"))).toStdString();
  out["error"] = scrubText(platform::jsonText(*doc, "error")).toStdString();
  out["stack"] = scrubStackText(platform::jsonText(*doc, "stack")).toStdString();
  out["app_version"] = scrubText(platform::jsonText(*doc, "app_version"), 40).toStdString();
  if (auto it = doc->find("keys"); it != doc->end() && it->is_object()) out["keys"] = *it;
  if (auto it = doc->find("log"); it != doc->end() && it->is_array()) {
    OJson log = OJson::array();
    for (const auto& line : *it) {
      if (line.is_string()) log.push_back(scrubBreadcrumb(QString::fromStdString(line.get<std::string>())).toStdString());
    }
    out["log"] = std::move(log);
  }
  out["imported"] = true;
  return QByteArray::fromStdString(platform::dumpJson(out));
}

std::function<void()>& reportWriteHook() {
  static std::function<void()> hook;
  return hook;
}

// A file that is missing or cannot be opened gives an empty list. Lines are returned as the stored
// bytes, not written out again from the parsed document, because dropSentJob finds them by exact
// comparison.
QList<QByteArray> readReports(const QString& path) {
  QList<QByteArray> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (const QByteArray& line : lines) {
    if (line.trimmed().isEmpty()) continue;
    auto doc = platform::parseJson(line);
    if (doc && doc->is_object()) out.push_back(line);
  }
  return out;
}

// An empty list means no file: the old one is removed, and its absence counts as success.
// Otherwise each line ends in a newline, and the empty piece this leaves after the last split is
// skipped by readReports.
bool writeReportsAt(const QString& dir, const QString& path, const QList<QByteArray>& lines) {
  if (reportWriteHook()) reportWriteHook()();
  if (lines.isEmpty()) return !QFile::exists(path) || QFile::remove(path);
  QDir().mkpath(dir);
  QByteArray bytes;
  for (const QByteArray& line : lines) bytes += line + '\n';
  return platform::saveWhole(path, bytes, kReportFileMode);
}

// The caller holds the file lock, since another job could otherwise change the file between the
// read and the write. With 50 reports stored, the new one makes 51 and the oldest is dropped.
bool appendReportAt(const QString& dir, const QString& path, const QByteArray& line) {
  QList<QByteArray> lines = readReports(path);
  lines.push_back(line);
  while (lines.size() > FileCrashSink::kMaxStoredReports) lines.pop_front();
  return writeReportsAt(dir, path, lines);
}

}  // namespace

// Run on a worker under the sink's file lock: the report file is read, changed and replaced
// whole (synced to disk), which never belongs on the UI thread.
struct FileCrashSink::FileJob {
  // Shared, because a job may still be running on the worker after the sink is gone. The remaining
  // fields are copies for the same reason; line is filled for appendJob and sent for dropSentJob.
  std::shared_ptr<std::mutex> lock;
  QString dir;
  QString path;
  QString pendingDir;
  QByteArray line;
  QList<QByteArray> sent;
};

namespace {

using FileJob = FileCrashSink::FileJob;

bool appendJob(FileJob& job) {
  std::lock_guard lock(*job.lock);
  return appendReportAt(job.dir, job.path, job.line);
}

// Reports recorded while the sent ones were on their way stay.
bool dropSentJob(FileJob& job) {
  std::lock_guard lock(*job.lock);
  // The file is read again under the lock, because it may have changed since upload read it: with
  // A, B, C stored and A, B sent, C remains. A sent line that the size limit has already pushed
  // out is simply not found.
  QList<QByteArray> rest = readReports(job.path);
  for (const QByteArray& line : job.sent) rest.removeOne(line);
  return writeReportsAt(job.dir, job.path, rest);
}

bool deleteAllJob(FileJob& job) {
  std::lock_guard lock(*job.lock);
  QFile::remove(job.path);
  // Pending files go too, or the next initialize would bring deleted reports back.
  QDir pending(job.pendingDir);
  for (const QString& name : pending.entryList(QDir::Files)) QFile::remove(pending.filePath(name));
  return true;
}

// Fatal reports the handlers left are taken in; one that cannot be stored now (a full disk)
// stays for the next start.
bool importJob(FileJob& job) {
  std::lock_guard lock(*job.lock);
  QDir pending(job.pendingDir);
  const QStringList files = pending.entryList({QString::fromLatin1(FatalHandlers::kFilePrefix) + QLatin1Char('*')}, QDir::Files);
  for (const QString& name : files) {
    const QString path = pending.filePath(name);
    // A process that died while writing leaves a ".tmp": never a report.
    if (name.endsWith(QLatin1String(".json"))) {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) {
        // The limit lies well above the 96 KiB that the handlers can build, so a report of theirs
        // is read whole.
        const std::optional<QByteArray> line = importedLine(f.read(256 * 1024));
        f.close();
        // Skipping the removal below is what keeps the file for later. The report is stored first
        // and its file removed afterwards, so an interruption between the two can repeat a report
        // but not lose it. Files that cannot be opened or parsed are removed.
        if (line && !appendReportAt(job.dir, job.path, *line)) continue;
      }
    }
    QFile::remove(path);
  }
  return true;
}

}  // namespace

void FileCrashSink::setReportWriteHookForTests(std::function<void()> hook) { reportWriteHook() = std::move(hook); }

// Coroutines still waiting hold their own reference to this flag, so they can read it after the
// members are gone.
FileCrashSink::~FileCrashSink() { *_alive = false; }

// An endpoint passed in wins even when it is empty, which turns sending off; the setting is read
// only for nullopt.
FileCrashSink::FileCrashSink(QString dir, std::optional<QString> endpoint)
    : _dir(dir.isEmpty() ? defaultDir() : std::move(dir)),
      _endpoint(endpoint ? *endpoint : platform::AppSettings::value(QStringLiteral("crash_report_url")).trimmed()) {}

QString FileCrashSink::defaultDir() { return platform::AppDirs::appSupport() + QStringLiteral("/crash"); }
QString FileCrashSink::reportsFile() const { return _dir + QStringLiteral("/reports.jsonl"); }
QString FileCrashSink::pendingDir() const { return _dir + QStringLiteral("/pending"); }

platform::Task<void> FileCrashSink::initialize() {
  // The pending directory lies inside _dir, so this one call creates both.
  if (!QDir().mkpath(pendingDir())) throw std::runtime_error("crash directory cannot be created");
  QFile::setPermissions(_dir, kReportDirMode);
  QFile::setPermissions(pendingDir(), kReportDirMode);
  const std::shared_ptr<bool> alive = _alive;
  platform::Task<bool> imported = platform::runInWorker(&importJob, fileJob());
  co_await imported;
  if (!*alive) co_return;
  _initialised = true;
}

FileJob FileCrashSink::fileJob() const { return FileJob{_fileLock, _dir, reportsFile(), pendingDir(), {}, {}}; }

// Switching on sends what is already stored. Switching off reaches an upload in progress too,
// since it tests _collect before each post.
platform::Task<void> FileCrashSink::setCollectionEnabled(bool enabled) {
  _collect = enabled;
  if (enabled) co_await upload();
}

platform::Task<void> FileCrashSink::recordError(QString text, QString stack, bool fatal, QString reason) {
  OJson line = OJson::object();
  line["v"] = 1;
  line["time_ms"] = platform::Clock::nowMs();
  line["fatal"] = fatal;
  line["reason"] = reason.toStdString();
  line["error"] = text.toStdString();
  line["stack"] = stack.toStdString();
  line["app_version"] = kAppVersion;
  OJson keys = OJson::object();
  for (auto it = _keys.cbegin(); it != _keys.cend(); ++it) keys[it.key().toStdString()] = variantJson(it.value());
  line["keys"] = std::move(keys);
  OJson log = OJson::array();
  for (const QString& l : _log) log.push_back(l.toStdString());
  line["log"] = std::move(log);
  // Keys and log lines are already copied into the line at this point, so changes made during the
  // wait do not affect this report. It is stored whether or not collection is on, and before
  // sending, so a failed post leaves it in the file.
  FileJob job = fileJob();
  job.line = QByteArray::fromStdString(platform::dumpJson(line));
  const std::shared_ptr<bool> alive = _alive;
  platform::Task<bool> append = platform::runInWorker(&appendJob, std::move(job));
  const bool stored = co_await append;
  if (!stored) throw std::runtime_error("crash report not stored");
  if (!*alive) co_return;
  if (_collect) {
    platform::Task<int> sending = upload();
    co_await sending;
  }
}

platform::Task<void> FileCrashSink::log(QString text) {
  _log.push_back(text);
  while (_log.size() > kMaxLogLines) _log.pop_front();
  co_return;
}

platform::Task<void> FileCrashSink::setKey(QString key, QVariant value) {
  _keys.insert(key, value);
  co_return;
}

platform::Task<void> FileCrashSink::deleteUnsentReports() {
  platform::Task<bool> deleted = platform::runInWorker(&deleteAllJob, fileJob());
  co_await deleted;
}

QList<QByteArray> FileCrashSink::storedReports() const { return readReports(reportsFile()); }

platform::Task<int> FileCrashSink::upload() {
  // _uploading allows one run at a time; a second would read the same lines and post them twice.
  if (_uploading || !_collect || !acceptsEndpoint(_endpoint)) co_return 0;
  _uploading = true;
  const std::shared_ptr<bool> alive = _alive;
  int accepted = 0;
  // A read of a small file; the post of the first report starts before anything waits.
  const QList<QByteArray> lines = storedReports();
  QList<QByteArray> sent;
  for (const QByteArray& line : lines) {
    // The user may turn reports off while a post is on its way: nothing more goes out then.
    if (!_collect) break;
    platform::HttpRequest req;
    req.method = platform::HttpMethod::Post;
    req.url = _endpoint;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = line;
    req.connectTimeoutMs = kUploadTimeoutMs;
    req.sendTimeoutMs = kUploadTimeoutMs;
    req.receiveTimeoutMs = kUploadTimeoutMs;
    req.totalTimeoutMs = 4 * kUploadTimeoutMs;
    // A redirect could lead to an address that acceptsEndpoint has not checked. The 3xx answer
    // counts as not accepted below.
    req.maxRedirects = 0;
    req.maxBodyBytes = 64 * 1024;
    platform::TransferBudget::document().applyTo(req);
    req.failOnErrorStatus = false;
    platform::Task<platform::HttpResult> posting = platform::HttpClient::send(std::move(req));
    const platform::HttpResult result = co_await posting;
    if (!*alive) co_return accepted;
    // The first failure ends the run and the rest stays in the file: if the second of three
    // reports gets a 503, accepted is 1 and two remain.
    if (!result.ok() || result->status < 200 || result->status >= 300) break;  // try again later
    sent.push_back(line);
    ++accepted;
  }
  // Accepted lines leave the file in one rewrite after the loop. If the process ends before that,
  // they are posted again later.
  if (!sent.isEmpty()) {
    FileJob job = fileJob();
    job.sent = sent;
    platform::Task<bool> dropping = platform::runInWorker(&dropSentJob, std::move(job));
    co_await dropping;
    if (!*alive) co_return accepted;
  }
  _uploading = false;
  co_return accepted;
}

}  // namespace ombrix
