#pragma once
// Poster downloads: one process-wide gate (a few fetches at a time, the newest waiting one
// first, at most 150 waiting), a guard that learns which rewritten sizes the image service
// refuses, and the poster file service that caps a poster at 8 MiB and falls back to the
// unrewritten URL. UI thread.
#include "platform/async.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ombrix::images {

// What a file service hands the disk cache.
struct FileResponse {
  int status = 0;
  QByteArray eTag;
  QString extension;    // ".jpg", ".png" … (may be empty)
  QByteArray bytes;
  qint64 validUntilMs = 0;  // wall clock
};

class PosterFetchError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class PosterFetchGate {
public:
  static constexpr int kMaxWaiting = 150;
  // maxWaiting 0 = no bound; lifo false = oldest first.
  explicit PosterFetchGate(int limit, int maxWaiting = kMaxWaiting, bool lifo = true);
  // Waiting jobs are dropped with an error; running ones finish on their own.
  ~PosterFetchGate();
  PosterFetchGate(const PosterFetchGate&) = delete;
  PosterFetchGate& operator=(const PosterFetchGate&) = delete;
  // 6 on the low tier, else 10.
  static PosterFetchGate& shared();

  // Runs the job when a slot is free (newest waiting first). Throws PosterFetchError
  // ("poster fetch dropped: request queue overflow") when pushed out of the waiting list.
  platform::Task<void> run(std::function<platform::Task<void>()> job);

  int running() const;
  int waiting() const;
  int limit() const;

  struct Pending;
  struct State;

private:
  // Running jobs hold the state, not the gate: a job may outlive the gate that started it.
  std::shared_ptr<State> _state;
};

class PosterRewriteGuard {
public:
  static constexpr qint64 kWindowMs = 30LL * 60 * 1000;
  static constexpr int kMaxPatterns = 64;
  static QString patternOf(const QString& url);
  static bool blocked(const QString& url);
  static void strike(const QString& url, int status);
  static void ok(const QString& url);
  static void resetForTests();
  static int patternCount();
};

class ThrottledPosterFileService {
public:
  struct Limits {
    int headTimeoutMs = 15000;
    int idleTimeoutMs = 20000;
    qint64 capBytes = 8LL * 1024 * 1024;
  };
  explicit ThrottledPosterFileService(PosterFetchGate* gate = nullptr);

  // headers may carry the unrewritten URL in the private header (taken out before sending).
  // The fetch works on copies only, so the service may go while a fetch waits or runs.
  platform::Task<FileResponse> get(QString url, QMap<QString, QString> headers);

  void setLimits(const Limits& limits) { _limits = limits; }
  static bool isCapped(const QString& url);
  static void resetCappedForTests();
  static bool bytesLookLikeImage(const QByteArray& bytes, const QString& extension);

private:
  static platform::Task<FileResponse> fetchWithFallback(QString url, QString original, QMap<QString, QString> headers,
                                                        Limits limits);
  static platform::Task<FileResponse> fetchOnce(QString url, QMap<QString, QString> headers, Limits limits);

  PosterFetchGate* _gate;
  Limits _limits;
};

// Plain downloads for the logo cache: at most `limit` at a time, no rewrite or cap beyond
// a generous body limit.
class PlainFileService {
public:
  explicit PlainFileService(int limit = 10);
  platform::Task<FileResponse> get(QString url, QMap<QString, QString> headers);

private:
  PosterFetchGate _gate;  // same queueing, own limit
};

// Image downloads (posters and logos) stop at the program's end: transfers under way are
// aborted and new ones fail at once, so that every fetch's coroutine ends in the exit drain
// instead of waiting on a reply the gone event loop would never deliver. UI thread.
class ImageDownloadsStopped {
public:
  ImageDownloadsStopped();
  ~ImageDownloadsStopped();  // downloads run again
  ImageDownloadsStopped(const ImageDownloadsStopped&) = delete;
  ImageDownloadsStopped& operator=(const ImageDownloadsStopped&) = delete;
};

// Shared helpers of the file services.
QString extensionOf(const QString& url, const QByteArray& contentType);
qint64 validUntilFrom(const QByteArray& cacheControl, qint64 nowMs);

}  // namespace ombrix::images
