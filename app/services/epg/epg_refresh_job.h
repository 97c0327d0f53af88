#pragma once
// One guide refresh: a background worker downloads the provider's XMLTV guide (gzip, zlib or
// plain, decoded by us), rejects HTML and other non-guide bodies, streams the decoded bytes
// through the scanner, decodes the finished guide file once more and only then moves it into
// place through "<file>.tmp". The owner (UI thread) sees paced progress and gets exactly one
// result. A cancel stops the worker cooperatively (its transfer is closed at once); a worker
// that has not finished 2 s later is abandoned and can no longer rename or publish anything.
#include "platform/async.h"
#include "platform/timer.h"
#include "services/epg/epg_store.h"
#include "services/epg/xmltv_scanner.h"

#include <QByteArrayView>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ombrix {

enum class EpgStage { checking = 0, downloading = 1, preparing = 2, saving = 3 };

struct EpgJobProgress {
  EpgStage stage = EpgStage::checking;
  qint64 received = 0;  // compressed bytes so far
  qint64 total = -1;    // Content-Length, -1 when not given
  std::optional<double> fraction;
  bool operator==(const EpgJobProgress&) const = default;
};

struct EpgJobOk {
  qint64 wireBytes = 0;
  qint64 xmlBytes = 0;
  int channels = 0;
  int programmes = 0;
  EpgStore store;
};

// Bounds of one refresh against hostile or broken servers. Each ends the job with a failure
// and leaves the earlier guide file in place: sizes with "io", the whole job's time with
// "timeout" (and the sniff window, a constant of the XML test, with "notxml").
struct EpgRefreshLimits {
  qint64 maxWireBytes = 2LL * 1024 * 1024 * 1024;  // bytes received
  qint64 maxXmlBytes = 2LL * 1024 * 1024 * 1024;   // bytes after decompression
  // Decompressed bytes per received byte, checked once past ratioSlackBytes: XMLTV
  // compresses about 10:1, a decompression bomb hundreds to a thousand to one.
  qint64 maxRatio = 100;
  qint64 ratioSlackBytes = 32LL * 1024 * 1024;
  int totalMs = 15 * 60'000;  // the whole download and scan
  qint64 maxKeptBytes = ScanOptions().maxKeptBytes;
  int maxRememberedIds = ScanOptions().maxRememberedIds;
};

// reason: "cancelled", "timeout", "io", "http", "empty" or "notxml".
struct EpgJobFailed {
  QString reason;
};

using EpgJobResult = std::variant<EpgJobOk, EpgJobFailed>;

// Shared between a service and its jobs' workers: a worker renames its file only while its
// generation is current and it was not cancelled, both checked under the gate's lock, so once
// bump() or a job's cancel() returns no rename can follow.
class EpgPublishGate {
public:
  int generation() const;
  void bump();
  // Runs fn under the lock when generation is current; false otherwise (or fn's answer).
  bool runIfCurrent(int generation, const std::function<bool()>& fn);
  void locked(const std::function<void()>& fn);

private:
  mutable std::mutex _mutex;
  int _generation = 0;
};

class EpgRefreshJob : public QObject {
  Q_OBJECT

public:
  static constexpr int kTimeoutMs = 60'000;
  static constexpr int kHardKillMs = 2'000;

  EpgRefreshJob(QString url, QString filePath, ScanFilter filter, QString source, qint64 nowMs,
                QObject* parent = nullptr);
  ~EpgRefreshJob() override;

  // Optional: the service's publish gate and the generation this job belongs to.
  void setPublishGate(std::shared_ptr<EpgPublishGate> gate, int generation);
  // Tests: shorter time-outs and smaller limits.
  void setTimeoutMs(int ms) { _timeoutMs = ms; }
  void setLimits(const EpgRefreshLimits& limits) { _limits = limits; }

  const EpgJobProgress& progress() const { return _progress; }

  // The one result; a second call awaits the first call's result. Never throws.
  platform::Task<EpgJobResult> run();
  // No effect once cancelled or finished.
  void cancel();
  bool isFinished() const { return _finished; }

  // Removes the guide temporaries ("epg_v7_*.kez.tmp") of `dir` last written before
  // `beforeMs` (ms since the epoch): what a write killed in an earlier run left behind. Blocks
  // (for workers); returns how many went. Never follows links, never throws.
  static int removeStaleTemporaries(const QString& dir, qint64 beforeMs);

  // Test hooks, worker thread: right before the save starts, and right before the guarded rename.
  static void setBeforeSaveHookForTests(std::function<void()> hook);
  static void setBeforeRenameHookForTests(std::function<void()> hook);

signals:
  void progressChanged();

private:
  struct WorkerHolder;

  void start();
  void complete(EpgJobResult result);
  void hardKill();
  void onProgressMessage(const EpgJobProgress& p);

  QString _url;
  QString _filePath;
  ScanFilter _filter;
  QString _source;
  qint64 _nowMs = 0;
  int _timeoutMs = kTimeoutMs;
  EpgRefreshLimits _limits;
  std::shared_ptr<EpgPublishGate> _gate;
  int _generation = 0;

  EpgJobProgress _progress;
  bool _started = false;
  bool _cancelled = false;
  bool _finished = false;
  std::shared_ptr<QPromise<EpgJobResult>> _promise;
  QFuture<EpgJobResult> _future;
  std::unique_ptr<WorkerHolder> _worker;
  platform::Timer _hardKillTimer;
  // Worker-side flag, also seen by the worker: set by cancel().
  std::shared_ptr<std::atomic<bool>> _workerCancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace epg_job_detail {
enum class Sniff { accept, reject, undecided };
// The most of a body's head the XML test looks at before it decides.
inline constexpr qsizetype kSniffWindow = 8192;
// Is the decoded head of a body an XMLTV document? (BOM and blanks skipped; HTML rejected;
// a "tv" start tag accepts; 8 KiB without one, or the end of the body, rejects; so do
// 8 KiB of nothing but blanks.)
Sniff sniffXml(QByteArrayView head, bool final);
// True when the text ends with "</tv>" (any letter case) after trailing blanks.
bool endsWithTvClose(QByteArrayView tail);
}  // namespace epg_job_detail

}  // namespace ombrix
