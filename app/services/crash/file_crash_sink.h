#pragma once
// Our own crash-reporting layer: reports are kept as JSON lines in "crash/reports.jsonl" in
// the application's data directory (0600, directory 0700), each with the custom keys and the
// last breadcrumbs. Fatal reports that the signal and terminate handlers left in
// "crash/pending" are taken in at initialisation. Nothing is sent anywhere unless the
// setting "crash_report_url" names an endpoint; then unsent reports are posted there (one
// JSON object per POST) and removed once accepted.
#include "services/crash/crash_sink.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace ombrix {

class FileCrashSink final : public CrashSink {
public:
  static constexpr int kMaxStoredReports = 50;
  static constexpr int kMaxLogLines = 64;

  // dir empty: "<app support>/crash". endpoint: the "crash_report_url" setting when unset.
  explicit FileCrashSink(QString dir = {}, std::optional<QString> endpoint = std::nullopt);
  ~FileCrashSink() override;

  platform::Task<void> initialize() override;
  platform::Task<void> setCollectionEnabled(bool enabled) override;
  platform::Task<void> recordError(QString text, QString stack, bool fatal, QString reason) override;
  platform::Task<void> log(QString text) override;
  platform::Task<void> setKey(QString key, QVariant value) override;
  platform::Task<void> deleteUnsentReports() override;

  QString reportsFile() const;
  QString pendingDir() const;
  // Default directory of the reports ("<app support>/crash").
  static QString defaultDir();

  // The stored reports, oldest first (lines that do not parse are skipped).
  QList<QByteArray> storedReports() const;

  // Posts unsent reports when an endpoint is configured and collection is on; the number
  // accepted. Collection is checked again before every post. Endpoints must be https (plain
  // http only to a loopback address).
  platform::Task<int> upload();
  static bool acceptsEndpoint(const QString& url);
  // Runs on the thread that writes the report file, before each write (tests only).
  static void setReportWriteHookForTests(std::function<void()> hook);

  // A change of the report file: read, changed and replaced on a worker, one at a time.
  struct FileJob;

private:
  FileJob fileJob() const;

  QString _dir;
  QString _endpoint;
  bool _collect = false;
  bool _initialised = false;
  bool _uploading = false;
  QMap<QString, QVariant> _keys;
  QStringList _log;
  std::shared_ptr<std::mutex> _fileLock = std::make_shared<std::mutex>();
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // false once destroyed
};

}  // namespace ombrix
