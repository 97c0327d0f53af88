// Streamed section download: a streams reply goes chunk by chunk into "<path>.part" on the
// transfer thread (never whole into memory), is renamed into place when complete, tested for an
// empty whole-section answer, decoded in a worker and deleted.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <filesystem>
#include <limits>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/free_space.h"
#include "platform/worker.h"
#include "services/backend/cache_service.h"
#include "services/catalog/load_failure.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_decode.h"
#include "services/xtream/xtream_http.h"
#include "services/xtream/xtream_progress.h"

namespace ombrix {

using platform::CancelToken;
using platform::HttpClient;
using platform::HttpResult;
using platform::Task;

namespace {

// 8 MiB, that is 8,388,608 bytes, between flushes, so a write error the file's buffer would hide
// shows up during the transfer.
constexpr qint64 kFlushEvery = 8LL * 1024 * 1024;
const QString kNoSpaceText = QStringLiteral("Not enough free space for the provider reply");
// Ten minutes. A younger raw file may belong to a download still running and must stay.
constexpr qint64 kStaleRawMs = 600 * 1000;

// Shared by the caller's coroutine and the transfer thread. The transfer thread owns the file
// while the transfer runs; the caller touches it only after the transfer ended.
struct XtDownloadSink {
  QString partPath;
  qint64 maxBytes = 0;
  qint64 startMs = 0;

  // Made on the caller's thread, opened and written on the transfer thread until the transfer
  // ended, then closed by the caller.
  std::unique_ptr<QFile> file;
  bool opened = false;
  // Stays -1 until a response head arrives.
  int status = -1;
  // This flag, tooLarge, noSpace and writeFailed record why a transfer callback returned false.
  // The caller reads them after the transfer to choose the error text.
  bool statusRejected = false;
  bool tooLarge = false;
  bool noSpace = false;
  qint64 spaceBytes = 0;  // what the volume can take, its reserve left out
  bool writeFailed = false;
  qint64 sinceFlush = 0;
  XtreamResponseInfo info;

  // Read by the caller while the transfer runs.
  std::atomic<qint64> received{0};
  // -1 means unknown: no usable Content-Length, or a compressed body.
  std::atomic<qint64> total{-1};
  // True while a Progress event is on its way, so a fast transfer queues one event instead of one
  // for each chunk.
  std::atomic<bool> progressPending{false};
};

// The events carry no numbers; the handlers read the sink's current values on delivery.
enum class XtDownloadEvent { Response, Progress };

// The first header with this name wins, whatever its case; an absent one gives an empty string.
QString headerValue(const platform::HttpHeaders& headers, const char* name) {
  for (const auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return QString::fromLatin1(h.second).trimmed();
  }
  return {};
}

// Goes through UTF-16 so that names outside ASCII survive on Windows, where a narrow string would
// be read in the local code page.
std::filesystem::path xtFsPath(const QString& p) { return std::filesystem::path(p.toStdU16String()); }

}  // namespace

qint64 XtreamClient::roomForDownload() {
  return platform::roomAboveReserve(platform::AppDirs::temporary(), XtreamDownloadOptions{}.minFreeBytes);
}

// One try: checks the room, streams the body into the ".part" file, then renames it to path and
// returns the bytes received. On failure the part file is removed, so path appears only with a
// complete reply. The flags in the sink are turned into exceptions here, on the caller's side.
Task<qint64> XtreamClient::downloadActionToFileOnce(QString action, QString path, XtreamDownloadOptions options) {
  auto sink = std::make_shared<XtDownloadSink>();
  sink->partPath = path + QStringLiteral(".part");
  sink->maxBytes = options.maxBytes;
  sink->startMs = platform::Clock::monotonicMs();
  sink->file = std::make_unique<QFile>(sink->partPath);
  QDir().mkpath(QFileInfo(sink->partPath).absolutePath());
  sink->spaceBytes = platform::roomAboveReserve(QFileInfo(sink->partPath).absolutePath(), options.minFreeBytes);
  if (sink->spaceBytes <= 0) throw XtreamError(kNoSpaceText);

  // The caller's callbacks run on this thread; the port delivers the transfer thread's news.
  bool responseDelivered = false;
  qint64 lastDeliveredReceived = -1;
  // An exception from onProgress is parked here while the transfer is being stopped, and rethrown
  // once the transfer thread no longer uses the file.
  std::exception_ptr callbackError;
  // A token of its own lets a failing callback stop this transfer without cancelling the caller's
  // token; the registration below passes an outer cancel on.
  CancelToken transferCancel;
  const CancelToken::Registration outerCancel = options.cancel.onCancel([transferCancel] { transferCancel.cancel(); });

  auto deliverResponse = [&] {
    if (responseDelivered) return;
    responseDelivered = true;
    if (!options.onResponse) return;
    try {
      options.onResponse(sink->info);
    } catch (...) {
    }
  };
  auto deliverProgress = [&] {
    // Cleared before the count is read: a chunk landing after the read then sends a new event. In
    // the other order its event could be suppressed and its bytes go unreported for a time.
    sink->progressPending.store(false);
    const qint64 received = sink->received.load();
    if (received == lastDeliveredReceived || callbackError) return;
    lastDeliveredReceived = received;
    if (!options.onProgress) return;
    try {
      options.onProgress(received, sink->total.load());
    } catch (...) {
      callbackError = std::current_exception();
      transferCancel.cancel();
    }
  };
  platform::ProgressPort<XtDownloadEvent> port([&](XtDownloadEvent e) {
    if (e == XtDownloadEvent::Response) {
      deliverResponse();
    } else {
      deliverProgress();
    }
  });
  const auto sender = port.sender();

  platform::HttpRequest request = xtream_http::get(actionUrl(action, options.extraParams), _budgets.list);
  request.receiveTimeoutMs = options.receiveTimeoutMs;
  if (options.lowSpeedBytes > 0 && options.lowSpeedWindowMs > 0) {
    request.lowSpeedBytes = options.lowSpeedBytes;
    request.lowSpeedWindowMs = options.lowSpeedWindowMs;
  }
  request.onResponse = [sink, sender](int status, const platform::HttpHeaders& headers) {
    sink->status = status;
    if (status < 200 || status > 299) {
      sink->statusRejected = true;  // the body is dropped with the connection
      return false;
    }
    sink->info.contentEncoding = headerValue(headers, "content-encoding").toLower();
    bool ok = false;
    const qint64 length = headerValue(headers, "content-length").toLongLong(&ok);
    // A missing header reads as empty text, fails the conversion and becomes -1, so the cap is
    // then enforced in onChunk alone.
    sink->info.contentLength = ok ? length : -1;
    // A body announced past the cap is refused before a byte of it is written.
    if (ok && length > sink->maxBytes) {
      sink->tooLarge = true;
      return false;
    }
    sink->info.elapsedMs = platform::Clock::monotonicMs() - sink->startMs;
    // Content-Length of a compressed body measures the compressed form, so it is no end mark for
    // progress and the total is left unknown.
    const bool compressed = sink->info.contentEncoding.contains(QLatin1String("gzip")) ||
                            sink->info.contentEncoding.contains(QLatin1String("deflate"));
    sink->total.store(compressed ? -1 : sink->info.contentLength);
    // Truncate clears what an earlier try may have left under the same part name.
    if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      sink->writeFailed = true;
      return false;
    }
    sink->opened = true;
    sender.send(XtDownloadEvent::Response);
    return true;
  };
  request.onChunk = [sink, sender](QByteArrayView chunk) {
    if (!sink->opened) return true;  // the body of a redirect being followed
    if (sink->file->write(chunk.data(), chunk.size()) != chunk.size()) {
      sink->writeFailed = true;
      return false;
    }
    // fetch_add returns the old count, so the chunk is added again: 1000 before and a chunk of 500
    // give 1500.
    const qint64 received = sink->received.fetch_add(chunk.size()) + chunk.size();
    // Catches bodies whose length was not announced or was understated. Exactly maxBytes is still
    // accepted.
    if (received > sink->maxBytes) {
      sink->tooLarge = true;
      return false;
    }
    if (received > sink->spaceBytes) {
      sink->noSpace = true;
      return false;
    }
    sink->sinceFlush += chunk.size();
    if (sink->sinceFlush >= kFlushEvery) {
      sink->sinceFlush = 0;
      if (!sink->file->flush()) {
        sink->writeFailed = true;
        return false;
      }
    }
    // exchange returns the previous value, so only the chunk that flips the flag from false sends
    // an event.
    if (!sink->progressPending.exchange(true)) sender.send(XtDownloadEvent::Progress);
    return true;
  };

  Task<HttpResult> send = HttpClient::send(std::move(request), transferCancel);
  const HttpResult result = co_await send;
  // Events still queued are made good by the direct calls near the end of the method.
  port.close();

  auto dropPart = [&] {
    // Closed first because Windows does not delete a file that is open.
    sink->file->close();
    QFile::remove(sink->partPath);
  };
  // Tested before the result: the cancel it caused also makes the request fail, and the caller
  // should get the callback's own exception.
  if (callbackError) {
    dropPart();
    std::rethrow_exception(callbackError);
  }
  if (!result.ok()) {
    dropPart();
    // The sink's reasons come first because the transport error only tells that the transfer was
    // aborted. Failures without a flag, cancels among them, go to throwHttp.
    if (sink->statusRejected) {
      if (sink->status == 401 || sink->status == 403) throw XtreamError(QStringLiteral("Invalid Xtream credentials"));
      throw XtreamError(QStringLiteral("HTTP %1 for %2").arg(sink->status > 0 ? sink->status : -1).arg(action));
    }
    if (sink->tooLarge) throw XtreamError(QStringLiteral("Provider reply too large"));
    if (sink->noSpace) throw XtreamError(kNoSpaceText);
    if (sink->writeFailed) throw XtreamError(QStringLiteral("Cannot write the provider reply to disk"));
    xtream_http::throwHttp(result.error());
  }
  if (!sink->opened) {
    // A 2xx reply always passes onResponse; keep the empty-file contract all the same.
    sink->opened = sink->file->open(QIODevice::WriteOnly | QIODevice::Truncate);
  }
  // Flushed explicitly because QFile::close ignores flush errors; a full disk would otherwise pass
  // as success.
  const bool flushed = sink->opened && sink->file->flush();
  sink->file->close();
  std::error_code ec;
  // std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
  if (flushed) std::filesystem::rename(xtFsPath(sink->partPath), xtFsPath(path), ec);
  if (!flushed || ec) {
    QFile::remove(sink->partPath);
    throw XtreamError(QStringLiteral("Cannot write the provider reply to disk"));
  }
  // News the port had not delivered yet.
  deliverResponse();
  deliverProgress();
  if (callbackError) {
    // The part file has been renamed by now, so the finished file is what must go.
    QFile::remove(path);
    std::rethrow_exception(callbackError);
  }
  co_return sink->received.load();
}

// Hands the single try to CatalogLoadRetry. A repeated try starts from byte 0 with a new sink, and
// the captures are copies so that each one gets the same inputs.
Task<qint64> XtreamClient::downloadActionToFile(QString action, QString path, XtreamDownloadOptions options) {
  Task<qint64> task = CatalogLoadRetry::run<qint64>(
      [this, action, path, options] { return downloadActionToFileOnce(action, path, options); });
  const qint64 bytes = co_await task;
  co_return bytes;
}

// True for a body of at most 64 bytes that trims to nothing, [] , {} or fewer than three
// characters. "[ ]" has three and does not count; a file that cannot be opened does not either.
bool XtreamClient::isEmptyWholeBody(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  if (file.size() > 64) return false;
  const QByteArray head = file.read(64);
  file.close();
  const QString text = QString::fromUtf8(head).trimmed();
  return text.isEmpty() || text == QLatin1String("[]") || text == QLatin1String("{}") || text.size() < 3;
}

QString XtreamClient::readPreview(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // 2000 bytes are enough for 500 characters at up to three bytes each, and a character cut at the
  // end of the read falls beyond the 500 kept.
  const QByteArray head = file.read(2000);
  file.close();
  return QString::fromUtf8(head).left(500);
}

void XtreamClient::sweepStaleRaw(const QString& directory, const QString& kind) {
  try {
    // Has to match the start of rawFileName's result; the prefix also covers the ".part" files of
    // broken-off downloads.
    const QString prefix = QStringLiteral("tvr_xc_") + kind + QStringLiteral("_raw");
    const qint64 now = platform::Clock::nowMs();
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
      it.next();
      const QFileInfo info = it.fileInfo();
      if (!info.fileName().startsWith(prefix) || info.isSymLink()) continue;
      if (now - info.lastModified().toMSecsSinceEpoch() > kStaleRawMs) QFile::remove(info.filePath());
    }
  } catch (...) {
  }
}

QString XtreamClient::rawFileName(const QString& kind, qint64 micros) {
  return QStringLiteral("tvr_xc_%1_raw_%2.json").arg(kind).arg(micros);
}

namespace {

// Distinct names for downloads started within the same millisecond.
qint64 rawMicros() {
  // The counter fills the last three digits: millisecond 5000 and counter 7 give 5000007. It wraps
  // at 1000, so names stay distinct for up to 1000 downloads in one millisecond.
  static std::atomic<int> counter{0};
  return platform::Clock::nowMs() * 1000 + (counter.fetch_add(1) % 1000);
}

}  // namespace

// Sweeps old raw files, downloads the section, fills in by category if the whole answer was empty,
// and decodes in a worker. Every failure after the name is chosen passes through one place that
// deletes the raw file and rethrows.
Task<ChannelList> XtreamClient::fetchAndBuildSection(XtreamSectionActions actions, XtreamPrelude categories,
                                                     std::function<void(const QString&)> onPreview,
                                                     XtreamStageFn onStage, XtreamBytesFn onBytes,
                                                     CancelToken cancel) {
  CacheService::instance().invalidate(cacheKey(actions.streamsAction));
  const QString dir = platform::AppDirs::temporary();
  QDir().mkpath(dir);
  {
    Task<void> sweep =
        platform::runInWorker([kind = actions.kind](QString& d) { sweepStaleRaw(d, kind); }, dir);
    co_await sweep;
  }
  const QString rawPath = QDir(dir).filePath(rawFileName(actions.kind, rawMicros()));
  if (onStage) {
    try {
      onStage(QStringLiteral("downloading"));
    } catch (...) {
    }
  }

  std::exception_ptr failure;
  ChannelList channels;
  try {
    XtreamDownloadOptions options;
    options.cancel = cancel;
    if (onBytes) {
      // Shared because the options are copied for each try; all copies then use one throttle.
      auto throttle = std::make_shared<XtreamProgressThrottle>();
      options.onProgress = [throttle, onBytes](qint64 received, qint64 total) {
        if (!throttle->allow()) return;
        // Dropped here, an onBytes exception never reaches downloadActionToFileOnce, where it
        // would stop the transfer.
        try {
          onBytes(received, total);
        } catch (...) {
        }
      };
    }
    Task<qint64> download = downloadActionToFile(actions.streamsAction, rawPath, options);
    co_await download;
    // Applies to movies and series with known categories; an empty live reply goes straight to the
    // decoder. The fallback is given the same rawPath, so the steps below do not change.
    if (actions.kind != QLatin1String("live") && !categories.orderedCategoryIds.isEmpty() &&
        isEmptyWholeBody(rawPath)) {
      Task<XtreamPerCategoryResult> fallback = downloadSectionPerCategory(
          actions.streamsAction, rawPath, categories.orderedCategoryIds, actions.kind, cancel);
      co_await fallback;
    }
    if (onPreview) onPreview(readPreview(rawPath));
    if (onStage) {
      try {
        onStage(QStringLiteral("preparing"));
      } catch (...) {
      }
    }
    // The decoding worker is not given the token, so this is the last point where a cancel stops
    // the load.
    cancel.throwIfCancelled();
    XtreamBuildArgs args;
    args.rawPath = rawPath;
    args.kind = actions.kind;
    args.categoriesById = categories.categoriesById;
    args.orderedCategoryIds = categories.orderedCategoryIds;
    args.base = base();
    args.username = username();
    args.password = password();
    args.unlinkAfterRead = true;
    try {
      Task<ChannelList> decode = platform::runInWorker(&xtream_decode::decodeAndBuildSectionWorker, std::move(args));
      channels = co_await decode;
    } catch (...) {
      // Only decoding failures are recorded here; the rethrow then takes them to the shared
      // cleanup below.
      CatalogLoadDiagnostics::record(CatalogLoadDiagnostics::classify(std::current_exception()).code);
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Left only by a failure before or during the read (the worker unlinks a read reply).
  if (failure) QFile::remove(rawPath);
  if (failure) std::rethrow_exception(failure);
  co_return channels;
}

}  // namespace ombrix
