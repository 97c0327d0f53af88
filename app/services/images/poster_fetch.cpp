/*
 * Downloads images over HTTP with a limit on how many jobs run at once. The get() of both services
 * wraps its fetch in a job, hands it to a PosterFetchGate and takes the response from a shared
 * slot when the job has ended. The poster service tries the given URL first and turns to the
 * original named in a header when the server refuses it; a process-wide strike table lets later
 * requests of a refused pattern go straight to the original. Each transfer takes the common stop
 * token as it starts, so an ImageDownloadsStopped object cancels those under way and makes new
 * ones throw.
 */
#include "services/images/poster_fetch.h"

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/async_event.h"
#include "services/images/poster_urls.h"
#include "utils/device_performance.h"

#include <QRegularExpression>
#include <QUrl>

#include <map>
#include <mutex>

namespace ombrix::images {

using platform::Task;

// One queued job with its outcome. run() waits on done and then reads error, so error has to be
// set first.
struct PosterFetchGate::Pending {
  std::function<Task<void>()> job;
  std::exception_ptr error;
  AsyncEvent done;
};

// Held by shared pointer, so that jobs still running can count themselves out after the gate is
// gone.
struct PosterFetchGate::State {
  int limit = 1;
  // 0 means that the queue has no bound.
  int maxWaiting = 0;
  bool lifo = true;
  bool closed = false;
  int running = 0;
  // New jobs are appended at the back in both modes; lifo only decides which end pumpGate takes
  // from.
  std::deque<std::shared_ptr<Pending>> waiting;
};

namespace {

void failPending(const std::shared_ptr<PosterFetchGate::Pending>& pending, const char* why) {
  pending->error = std::make_exception_ptr(PosterFetchError(why));
  pending->done.set();
}

// Declared ahead because the two call each other: pumpGate starts runGateJob, which pumps again
// when its job ends.
void pumpGate(const std::shared_ptr<PosterFetchGate::State>& state);

// Owns its copies of the state and the pending job for as long as the job runs.
Task<void> runGateJob(std::shared_ptr<PosterFetchGate::State> state, std::shared_ptr<PosterFetchGate::Pending> pending) {
  try {
    Task<void> job = pending->job();
    co_await job;
  } catch (...) {
    // Kept for the waiter in run(). Were it to escape here, the slot would not be given back and
    // done would not be set.
    pending->error = std::current_exception();
  }
  pending->job = nullptr;  // what the job captured goes now, not with the last waiter
  --state->running;
  pending->done.set();
  pumpGate(state);
}

// Starts waiting jobs until the slots are used up or the queue is empty. With lifo the newest
// request goes first.
void pumpGate(const std::shared_ptr<PosterFetchGate::State>& state) {
  while (!state->closed && state->running < state->limit && !state->waiting.empty()) {
    std::shared_ptr<PosterFetchGate::Pending> next;
    if (state->lifo) {
      next = state->waiting.back();
      state->waiting.pop_back();
    } else {
      next = state->waiting.front();
      state->waiting.pop_front();
    }
    // Counted before the start, since a job that ends at once lowers the count again and pumps
    // from inside this call.
    ++state->running;
    runGateJob(state, next);
  }
}

}  // namespace

// A limit below 1 is raised to 1: with no slot at all, no job would start and run() would wait
// forever.
PosterFetchGate::PosterFetchGate(int limit, int maxWaiting, bool lifo) : _state(std::make_shared<State>()) {
  _state->limit = std::max(1, limit);
  _state->maxWaiting = maxWaiting;
  _state->lifo = lifo;
}

// closed is set first, so that running jobs start nothing more as they finish. Jobs still queued
// fail with an error, otherwise their callers would wait for good; running ones carry on.
PosterFetchGate::~PosterFetchGate() {
  _state->closed = true;
  auto waiting = std::move(_state->waiting);
  _state->waiting.clear();
  for (const auto& p : waiting) failPending(p, "poster fetch dropped: gate closed");
}

// Created on first use and not deleted, so its destructor does not run at process exit. The tier
// is read only that once.
PosterFetchGate& PosterFetchGate::shared() {
  static PosterFetchGate* gate = new PosterFetchGate(DevicePerformance::tier() == DeviceTier::low ? 6 : 10);
  return *gate;
}

int PosterFetchGate::running() const { return _state->running; }
int PosterFetchGate::waiting() const { return int(_state->waiting.size()); }
int PosterFetchGate::limit() const { return _state->limit; }

// Queues the job, waits for its end and rethrows what it threw, or the error of being dropped.
Task<void> PosterFetchGate::run(std::function<Task<void>()> job) {
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  std::shared_ptr<State> state = _state;
  state->waiting.push_back(pending);
  // The new job counts too, even if a slot is free for it. With maxWaiting 2 and A and B queued,
  // adding C makes three, so A, the oldest, is dropped and its caller gets the error.
  if (state->maxWaiting > 0 && int(state->waiting.size()) > state->maxWaiting) {
    std::shared_ptr<Pending> dropped = state->waiting.front();
    state->waiting.pop_front();
    failPending(dropped, "poster fetch dropped: request queue overflow");
  }
  pumpGate(state);
  auto waiter = pending->done.wait();
  co_await waiter;
  if (pending->error) std::rethrow_exception(pending->error);
}

// ---- stop at exit ----

namespace {

// How many ImageDownloadsStopped objects are alive, and the token that transfers run under.
struct DownloadStop {
  int depth = 0;
  platform::CancelToken token;
};

DownloadStop& downloadStop() {
  static DownloadStop stop;
  return stop;
}

// The token a new transfer runs under; throws while downloads are stopped.
platform::CancelToken downloadToken() {
  if (downloadStop().depth > 0) throw PosterFetchError("image downloads stopped");
  return downloadStop().token;
}

}  // namespace

// Only the outermost object cancels. Nested ones raise depth, and downloads stay stopped until the
// last is gone.
ImageDownloadsStopped::ImageDownloadsStopped() {
  if (downloadStop().depth++ == 0) downloadStop().token.cancel();
}

ImageDownloadsStopped::~ImageDownloadsStopped() {
  // A new token, because the old one has been cancelled and would stop later transfers as well.
  if (--downloadStop().depth == 0) downloadStop().token = platform::CancelToken();
}

// ---- rewrite guard ----

namespace {

struct Strikes {
  int count = 0;
  qint64 lastMs = 0;
};

// Guards guardPatterns(); each access to the map holds it.
std::mutex& guardMutex() {
  static std::mutex m;
  return m;
}

std::map<QString, Strikes>& guardPatterns() {
  static std::map<QString, Strikes> m;
  return m;
}

std::mutex& cappedMutex() {
  static std::mutex m;
  return m;
}

// URLs whose image went over the size cap. They are remembered while the process runs, so that
// fetchOnce does not download them again just to give up.
QSet<QString>& cappedUrls() {
  static QSet<QString> s;
  return s;
}

void markCapped(const QString& url) {
  std::lock_guard lock(cappedMutex());
  cappedUrls().insert(url);
}

}  // namespace

// Groups URLs by lower-case host and folder, so that one refused image speaks for its neighbours.
// A path "/t/p/w342/a.jpg" gives "/t/p/w342/", and "/img/x/b.jpg" gives "/img/x/". URLs that are
// invalid or have no host share the pattern "?".
QString PosterRewriteGuard::patternOf(const QString& url) {
  const QUrl u(url.trimmed());
  if (!u.isValid() || u.host().isEmpty()) return QStringLiteral("?");
  static const QRegularExpression sizeFolder(QStringLiteral("^/t/p/[^/]+/"));
  const QString path = u.path();
  const auto m = sizeFolder.match(path);
  const QString part = m.hasMatch() ? m.captured(0) : path.left(path.lastIndexOf(u'/') + 1);
  return u.host().toLower() + u'|' + part;
}

// True from the third strike on, as long as the last one is no older than kWindowMs. An older
// entry is erased here, so the rewritten URL gets a new chance.
bool PosterRewriteGuard::blocked(const QString& url) {
  std::lock_guard lock(guardMutex());
  auto& map = guardPatterns();
  auto it = map.find(patternOf(url));
  if (it == map.end()) return false;
  if (platform::Clock::nowMs() - it->second.lastMs > kWindowMs) {
    map.erase(it);
    return false;
  }
  return it->second.count >= 3;
}

// Counts only 400, 403 and 415, the statuses on which fetchWithFallback turns to the original.
void PosterRewriteGuard::strike(const QString& url, int status) {
  if (status != 400 && status != 403 && status != 415) return;
  std::lock_guard lock(guardMutex());
  auto& map = guardPatterns();
  const qint64 now = platform::Clock::nowMs();
  const QString pattern = patternOf(url);
  auto it = map.find(pattern);
  // The window runs from the latest strike, not the first, so strikes in steady succession keep
  // adding up; after a longer pause the count starts at 1 again.
  if (it == map.end() || now - it->second.lastMs > kWindowMs) {
    // Bounds the table by forgetting all patterns at once, which costs only a few repeated tries.
    if (int(map.size()) >= kMaxPatterns) map.clear();
    map[pattern] = Strikes{1, now};
    return;
  }
  ++it->second.count;
  it->second.lastMs = now;
}

// One success wipes the strikes of the whole pattern, so only refusals with no success between
// them lead to a block.
void PosterRewriteGuard::ok(const QString& url) {
  std::lock_guard lock(guardMutex());
  guardPatterns().erase(patternOf(url));
}

void PosterRewriteGuard::resetForTests() {
  std::lock_guard lock(guardMutex());
  guardPatterns().clear();
}

int PosterRewriteGuard::patternCount() {
  std::lock_guard lock(guardMutex());
  return int(guardPatterns().size());
}

// ---- helpers ----

QString extensionOf(const QString& url, const QByteArray& contentType) {
  const QString path = QUrl(url).path();
  const int slash = path.lastIndexOf(u'/');
  const int dot = path.lastIndexOf(u'.');
  static const QRegularExpression safeExt(QStringLiteral("^\\.[a-z0-9]{1,8}$"));
  // The dot must lie in the last path segment: in "/v1.2/poster" it comes before the last slash,
  // so the content type decides instead.
  if (dot > slash) {
    const QString ext = path.mid(dot).toLower();
    if (safeExt.match(ext).hasMatch()) return ext;
  }
  const QByteArray ct = contentType.toLower();
  if (ct.startsWith("image/jpeg")) return QStringLiteral(".jpg");
  if (ct.startsWith("image/png")) return QStringLiteral(".png");
  if (ct.startsWith("image/webp")) return QStringLiteral(".webp");
  if (ct.startsWith("image/gif")) return QStringLiteral(".gif");
  return {};
}

qint64 validUntilFrom(const QByteArray& cacheControl, qint64 nowMs) {
  // Ten digits at most, so that the value times 1000 stays far inside 64 bits. max-age=3600 adds
  // 3,600,000 ms; without a max-age the file is valid for seven days.
  static const QRegularExpression maxAge(QStringLiteral("max-age=(\\d{1,10})"));
  const auto m = maxAge.match(QString::fromLatin1(cacheControl.toLower()));
  if (m.hasMatch()) return nowMs + m.captured(1).toLongLong() * 1000;
  return nowMs + 7LL * 24 * 3600 * 1000;
}

// A cheap guess from the extension and the first bytes, without decoding. It catches text pages
// sent with a success status, which then do not get the long validity in fetchOnce.
bool ThrottledPosterFileService::bytesLookLikeImage(const QByteArray& bytes, const QString& extension) {
  if (bytes.isEmpty()) return false;
  static const QStringList textExts = {".html", ".htm", ".xhtml", ".txt", ".json", ".xml"};
  if (textExts.contains(extension.toLower())) return false;
  int i = 0;
  while (i < 16 && i < bytes.size() && uchar(bytes[i]) <= 0x20) ++i;
  if (i >= bytes.size()) return false;  // nothing but blanks
  const char first = bytes[i];
  // The usual first characters of markup and JSON.
  if (first == '<' || first == '[' || first == '{') return false;
  // Matters when more than sixteen blanks lead: the skip above stops there, and a body of blanks
  // alone must still be refused.
  for (char c : bytes) {
    if (uchar(c) > 0x20) return true;
  }
  return false;
}

// ---- poster file service ----

ThrottledPosterFileService::ThrottledPosterFileService(PosterFetchGate* gate) : _gate(gate) {}

bool ThrottledPosterFileService::isCapped(const QString& url) {
  std::lock_guard lock(cappedMutex());
  return cappedUrls().contains(url);
}

void ThrottledPosterFileService::resetCappedForTests() {
  std::lock_guard lock(cappedMutex());
  cappedUrls().clear();
}

namespace {

// Carries the response out of a job, as the gate's jobs return nothing themselves.
struct GateSlot {
  std::optional<FileResponse> value;
};

Task<void> posterGateJob(std::shared_ptr<GateSlot> slot, std::function<Task<FileResponse>()> fetch) {
  Task<FileResponse> t = fetch();
  FileResponse r = co_await t;
  slot->value = std::move(r);
}

}  // namespace

// The header named by kPosterOriginalHeader is a message to this function: its value becomes the
// fallback URL, and the header is taken out so that it is not sent to the server.
Task<FileResponse> ThrottledPosterFileService::get(QString url, QMap<QString, QString> headers) {
  QMap<QString, QString> copy = headers;
  QString original;
  for (auto it = copy.begin(); it != copy.end();) {
    if (it.key().compare(QLatin1String(kPosterOriginalHeader), Qt::CaseInsensitive) == 0) {
      original = it.value().trimmed();
      it = copy.erase(it);
    } else {
      ++it;
    }
  }
  // With the same URL twice a fallback would only repeat the refused request.
  if (original == url) original.clear();
  auto slot = std::make_shared<GateSlot>();
  PosterFetchGate& gate = _gate ? *_gate : PosterFetchGate::shared();
  const Limits limits = _limits;
  // The job may start long after this line, so it captures copies and not this. Both tries of
  // fetchWithFallback run within one gate slot.
  auto job = [slot, url, original, copy, limits]() -> Task<void> {
    return posterGateJob(slot, [url, original, copy, limits] { return fetchWithFallback(url, original, copy, limits); });
  };
  Task<void> run = gate.run(job);
  co_await run;
  // run() rethrows a failed or dropped job, so the slot holds a value whenever this line is
  // reached.
  co_return std::move(*slot->value);
}

Task<FileResponse> ThrottledPosterFileService::fetchWithFallback(QString url, QString original,
                                                                 QMap<QString, QString> headers, Limits limits) {
  // With no original there is nothing to fall back to; with a blocked pattern the rewritten URL is
  // not tried at all.
  if (original.isEmpty() || PosterRewriteGuard::blocked(url)) {
    Task<FileResponse> once = fetchOnce(original.isEmpty() ? url : original, headers, limits);
    FileResponse r = co_await once;
    co_return r;
  }
  Task<FileResponse> first = fetchOnce(url, headers, limits);
  FileResponse r = co_await first;
  // Only these refusals lead to the original. Other error statuses are returned as they are, and
  // exceptions such as a time-out pass straight to the caller.
  if (r.status == 400 || r.status == 403 || r.status == 415) {
    Task<FileResponse> fallback = fetchOnce(original, headers, limits);
    FileResponse o = co_await fallback;
    // A strike needs proof that the rewrite was at fault: the original has to succeed where the
    // rewritten URL was refused.
    if (o.status < 400) PosterRewriteGuard::strike(url, r.status);
    co_return o;
  }
  if (r.status < 400) PosterRewriteGuard::ok(url);
  co_return r;
}

// Gives an error status back as a response without a body, so that the caller can choose a
// fallback; throws for the size cap, stopped downloads and transport errors.
Task<FileResponse> ThrottledPosterFileService::fetchOnce(QString url, QMap<QString, QString> headers, Limits limits) {
  if (isCapped(url)) throw PosterFetchError("poster exceeds 8MB cap");
  const platform::CancelToken stop = downloadToken();
  struct Shared {
    int status = 0;
    QByteArray eTag, contentType, cacheControl;
    QByteArray bytes;
    bool capped = false;
  };
  auto shared = std::make_shared<Shared>();
  const qint64 cap = limits.capBytes;
  platform::HttpRequest req;
  req.url = url;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) req.headers.append({it.key().toUtf8(), it.value().toUtf8()});
  req.headTimeoutMs = limits.headTimeoutMs;
  req.receiveTimeoutMs = limits.idleTimeoutMs;
  platform::TransferBudget::image().applyTo(req);
  req.failOnErrorStatus = false;
  req.onResponse = [shared, cap](int status, const platform::HttpHeaders& hs) {
    shared->status = status;
    // Stays -1 without a Content-Length header; the count in onChunk then enforces the cap alone.
    qint64 declared = -1;
    for (const auto& [name, value] : hs) {
      if (name.compare("etag", Qt::CaseInsensitive) == 0) shared->eTag = value;
      if (name.compare("content-type", Qt::CaseInsensitive) == 0) shared->contentType = value;
      if (name.compare("cache-control", Qt::CaseInsensitive) == 0) shared->cacheControl = value;
      if (name.compare("content-length", Qt::CaseInsensitive) == 0) declared = value.trimmed().toLongLong();
    }
    if (status > 399) return false;  // nothing of an error body is kept
    if (declared > cap) {
      shared->capped = true;
      return false;
    }
    return true;
  };
  req.onChunk = [shared, cap](QByteArrayView chunk) {
    // Appended before the check, so the buffer may pass the cap by part of one chunk before the
    // transfer is refused.
    shared->bytes.append(chunk.data(), chunk.size());
    if (shared->bytes.size() > cap) {
      shared->capped = true;
      return false;
    }
    return true;
  };
  Task<platform::HttpResult> send = platform::HttpClient::send(std::move(req), stop);
  platform::HttpResult result = co_await send;
  // The cap and the status are looked at before result: the callbacks end such transfers
  // themselves, and the reason they noted says more than the transfer's own error.
  if (shared->capped) {
    markCapped(url);
    throw PosterFetchError("poster exceeds 8MB cap");
  }
  if (shared->status > 399) {
    FileResponse r;
    r.status = shared->status;
    co_return r;
  }
  if (!result.ok()) {
    const platform::HttpError& e = result.error();
    // Status 0 means that onResponse has not run, so the time ran out before any headers came.
    if (e.kind == platform::HttpError::Kind::Timeout && shared->status == 0) {
      throw PosterFetchError("poster header timeout");
    }
    throw PosterFetchError(e.message.toStdString());
  }
  FileResponse r;
  r.status = shared->status;
  r.eTag = shared->eTag;
  r.extension = extensionOf(url, shared->contentType);
  r.bytes = std::move(shared->bytes);
  const qint64 now = platform::Clock::nowMs();
  r.validUntilMs = validUntilFrom(shared->cacheControl, now);
  // What looks like an image stays valid for at least 30 days: a max-age of one hour is raised to
  // 30 days, one of 60 days is kept. Other bodies keep the time from the header.
  if (bytesLookLikeImage(r.bytes, r.extension)) r.validUntilMs = std::max(r.validUntilMs, now + 30LL * 24 * 3600 * 1000);
  co_return r;
}

// ---- plain file service ----

PlainFileService::PlainFileService(int limit) : _gate(limit, 0, false) {}

namespace {

// A single try without fallback or strikes. An error status comes back as a bare response, which
// the disk cache turns into a failure.
Task<FileResponse> plainFetch(QString url, QMap<QString, QString> headers) {
  const platform::CancelToken stop = downloadToken();
  platform::HttpRequest req;
  req.url = url;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) req.headers.append({it.key().toUtf8(), it.value().toUtf8()});
  req.maxBodyBytes = 8LL * 1024 * 1024;
  platform::TransferBudget::image().applyTo(req);
  req.failOnErrorStatus = false;
  Task<platform::HttpResult> send = platform::HttpClient::send(std::move(req), stop);
  platform::HttpResult result = co_await send;
  if (!result.ok()) throw PosterFetchError(result.error().message.toStdString());
  FileResponse r;
  r.status = result->status;
  if (r.status > 399) co_return r;
  r.eTag = result->header("etag");
  r.extension = extensionOf(url, result->header("content-type"));
  r.bytes = result->body;
  r.validUntilMs = validUntilFrom(result->header("cache-control"), platform::Clock::nowMs());
  co_return r;
}

}  // namespace

// Goes through this service's own gate, so these downloads do not compete with posters for the
// shared slots.
Task<FileResponse> PlainFileService::get(QString url, QMap<QString, QString> headers) {
  auto slot = std::make_shared<GateSlot>();
  auto job = [slot, url, headers]() -> Task<void> {
    return posterGateJob(slot, [url, headers] { return plainFetch(url, headers); });
  };
  Task<void> run = _gate.run(job);
  co_await run;
  co_return std::move(*slot->value);
}

}  // namespace ombrix::images
