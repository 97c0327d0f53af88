/*
 * Fetches a playlist over HTTP into a file and returns the file's path, which the caller then
 * owns. downloadM3uToFile tries four request profiles in turn under one shared deadline, then asks
 * the backend, and finally turns what the attempts met into one error text. Each attempt streams
 * into a ".part" file through callbacks that share a sink with the coroutine. Those callbacks stop
 * the transfer as soon as size, free space or the first bytes rule it out. A file gets its final
 * name only after the whole body has arrived and a playlist marker was found in its opening bytes.
 */
#include "services/m3u/network_service.h"

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/free_space.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace ombrix {

using platform::CancelToken;
using platform::HttpClient;
using platform::HttpHeaders;
using platform::HttpRequest;
using platform::HttpResult;
using platform::Task;

namespace {

constexpr auto kBlockedMessage =
    "Provider is blocking all requests. This provider may require Xtream login instead of M3U URL. Error: ";
// Files of downloads that nobody collected (the caller went away) are swept after this long.
constexpr qint64 kStaleFileMs = 10 * 60 * 1000;

// One request profile. The number shows up in the file name and the log lines.
struct DownloadAttempt {
  int number = 0;
  int timeoutMs = 0;
  HttpHeaders headers;
  QByteArray acceptEncoding;
  QString url;
};

// What one attempt tells the download loop. The loop looks at ok first, then at stop, and only
// then at transport and status, so a transport value set beside a stop has no effect.
struct AttemptOutcome {
  enum class Stop { None, TooLarge, Deadline, NoSpace, Slow };
  // What went wrong when no whole reply came: a stall (time-out), a reply cut mid-body, a
  // loop of redirects, a reply the client could not decode, or another transport failure.
  enum class Transport { None, Stalled, Lost, Cut, Redirects, Garbled };
  Stop stop = Stop::None;  // ends the whole download, not only this attempt
  Transport transport = Transport::None;
  // Stays -1 when no reply was obtained.
  int status = -1;
  // Set only together with ok; the file then exists under this name. In the other cases the part
  // file has been removed.
  QString path;
  qint64 bytes = 0;
  bool ok = false;
  QString preview;
  bool blank = false;  // the body held nothing but white space
};

// Body sink of one attempt, shared with the transfer's thread.
struct AttemptSink {
  QFile file;
  // The opening bytes of the decoded body. Whole chunks are appended until kSniffBytes is reached,
  // so it can run past that by less than one chunk.
  QByteArray kept;
  qint64 bytes = 0;
  // Taken from the reply's head, so it is still known when a callback breaks off the body.
  int status = -1;
  bool writeFailed = false;
  bool notM3u = false;  // the first 512 KiB were judged and rejected; the rest was not fetched
  qint64 maxBytes = 0;
  qint64 spaceBytes = 0;  // what the volume can take, its reserve left out
  // Decoded size up to which the inflation ratio is not judged, since a small body can compress
  // very well without harm.
  qint64 bombSlackBytes = 0;
  int maxRatio = 0;
  qint64 wireBytes = 0;  // as sent, before any decoding
  bool tooLarge = false;
  bool noSpace = false;
};

// The limits of one attempt, from the options.
struct AttemptLimits {
  qint64 maxBytes = 0;
  qint64 minFreeBytes = 0;
  qint64 bombSlackBytes = 0;
  int maxRatio = 0;
  qint64 lowSpeedBytes = 0;
  int lowSpeedWindowMs = 0;
  int headTimeoutMs = 0;
};

// Microsecond time stamp, strictly increasing within the process.
qint64 m3uFileStamp() {
  // Two calls in the same millisecond, say 7, give 7000 and 7001. A clock that was set back also
  // continues from the last stamp, so names built from stamps do not repeat within the process.
  static std::atomic<qint64> last{0};
  qint64 stamp = platform::Clock::nowMs() * 1000;
  qint64 prev = last.load();
  while (true) {
    const qint64 next = stamp > prev ? stamp : prev + 1;
    // On failure the exchange loads the current value into prev, and the next stamp is worked out
    // anew from it.
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

}  // namespace

// Form encoding of the UTF-8 bytes: "a b/é" becomes "a+b%2F%C3%A9". The padding keeps two digits
// for small bytes, so a line feed is "%0A" and not "%A".
QString formUrlEncode(const QString& text) {
  QByteArray out;
  for (const char c : text.toUtf8()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '*';
    if (keep) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
    }
  }
  return QString::fromLatin1(out);
}

namespace {

// Covers finished files and part files alike. Age counts from the last change, so a file that is
// still growing is left alone.
void sweepStaleDownloads(const QString& dir) {
  const QDir d(dir);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QFileInfoList files = d.entryInfoList({QStringLiteral("m3u_*.m3u"), QStringLiteral("m3u_*.m3u.part")}, QDir::Files);
  for (const QFileInfo& f : files) {
    if (now - f.lastModified().toMSecsSinceEpoch() > kStaleFileMs) QFile::remove(f.absoluteFilePath());
  }
}

}  // namespace

NetworkService::NetworkService() = default;
NetworkService::NetworkService(Options options) : _options(std::move(options)) {}

// Built on first use with the default options; later calls return the same object.
NetworkService& NetworkService::instance() {
  static NetworkService service;
  return service;
}

QString NetworkService::directory() const {
  return _options.directory.isEmpty() ? platform::AppDirs::temporary() : _options.directory;
}

// Measured on the volume of the download directory, with the configured reserve already taken off.
qint64 NetworkService::roomForDownload() const {
  return platform::roomAboveReserve(directory(), _options.minFreeBytes);
}

// The marker may stand anywhere in the text, not only at its start, but it must be in capitals.
bool NetworkService::looksLikeM3u(std::string_view text) {
  return text.find("#EXTINF") != std::string_view::npos || text.find("#EXTM3U") != std::string_view::npos;
}

// A single zero byte decides at once. Other control bytes, apart from the usual white space, may
// make up at most one percent: 10 in 1000 bytes still pass as text, 11 do not. Bytes from 0x80 up
// are not counted, so UTF-8 names do no harm, and an empty head is not binary.
bool NetworkService::looksBinary(std::string_view head) {
  qsizetype controls = 0;
  for (const char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) return true;
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v') ++controls;
  }
  return controls * 100 > qsizetype(head.size());
}

QString NetworkService::preview(const QString& text) {
  // Redacted before it is cut, so that a cut never splits a login out of the redactor's reach.
  return platform::redact(text.trimmed().left(4096)).trimmed().left(200);
}

QString NetworkService::originOf(const QString& link) {
  const QUrl url(link);
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl returns an IPv6 host without its brackets; they are put back so that a port can follow.
  if (host.contains(u':')) host = u'[' + host + u']';
  QString out = scheme + QStringLiteral("://") + host;
  const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
  if (url.port() != -1 && url.port() != defaultPort) out += u':' + QString::number(url.port());
  return out;
}

// Sets "_t" to the given time and rebuilds the query. Repeated names collapse to the last value at
// the first one's place: "a=1&b=2&a=3" becomes "a=3&b=2&_t=...". A "_t" already there is replaced
// where it stands.
QString NetworkService::withCacheBust(const QString& link, qint64 nowMs) {
  const QUrl url(link);
  QList<QPair<QString, QString>> items;
  for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.first == item.first; });
    if (it != items.end()) {
      it->second = item.second;
    } else {
      items.append(item);
    }
  }
  const QString stamp = QString::number(nowMs);
  auto t = std::find_if(items.begin(), items.end(), [](const auto& p) { return p.first == u"_t"; });
  if (t != items.end()) {
    t->second = stamp;
  } else {
    items.append({QStringLiteral("_t"), stamp});
  }
  QStringList parts;
  for (const auto& [name, value] : items) parts << formUrlEncode(name) + u'=' + formUrlEncode(value);
  // The old query and fragment are cut off first, because the new query has to stand before the
  // fragment.
  QString out = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded) + u'?' + parts.join(u'&');
  if (url.hasFragment()) out += u'#' + url.fragment(QUrl::FullyEncoded);
  return out;
}

// Text taken from a JSON member is returned without a marker test, so the caller has to make one;
// a plain body is tested here.
std::optional<QByteArray> NetworkService::playlistFromBackendReply(int status, const QByteArray& body) {
  if (status < 200 || status > 299) return std::nullopt;
  // A JSON object carries the playlist in a member; its raw text would merely contain the
  // markers, so it is read as JSON first.
  if (body.trimmed().startsWith('{')) {
    // A body that starts with a brace but is not a valid JSON object falls through to the plain
    // text test.
    if (const auto doc = platform::parseJson(body); doc && doc->is_object()) {
      for (const char* key : {"content", "m3u", "body", "data"}) {
        const auto it = doc->find(key);
        // The first member that is present and not null decides. With "content" null and "m3u" a
        // string, "m3u" is used; a number or an object there ends the search without a result.
        if (it == doc->end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        return QByteArray::fromStdString(it->get<std::string>());
      }
      return std::nullopt;
    }
  }
  if (looksLikeM3u(std::string_view(body.constData(), size_t(body.size())))) return body;
  return std::nullopt;
}

namespace {

// Sorts the failures that are not time-outs; the caller handles those itself. It depends on the
// opening words of the client's error messages, so a change of wording there moves a failure to
// another class.
AttemptOutcome::Transport lostHow(const platform::HttpError& error) {
  using K = platform::HttpError::Kind;
  using T = AttemptOutcome::Transport;
  if (error.kind == K::Redirect) return error.message.startsWith(QLatin1String("too many redirects")) ? T::Redirects : T::Garbled;
  if (error.kind == K::Protocol) return T::Garbled;
  if (error.kind == K::Connect && error.message.startsWith(QLatin1String("reply cut short"))) return T::Cut;
  return T::Lost;
}

Task<AttemptOutcome> m3uRunAttempt(DownloadAttempt attempt, QString origin, QString finalPath, AttemptLimits limits,
                                   int totalTimeoutMs, CancelToken cancel) {
  AttemptOutcome out;
  // The body grows under this name, so an interrupted download is never found under the final one.
  const QString partPath = finalPath + QStringLiteral(".part");
  // Shared ownership: the callbacks hold the sink as long as the request holds them, and the
  // coroutine reads it after the transfer.
  auto sink = std::make_shared<AttemptSink>();
  sink->maxBytes = limits.maxBytes;
  sink->bombSlackBytes = limits.bombSlackBytes;
  sink->maxRatio = limits.maxRatio;
  sink->spaceBytes = platform::roomAboveReserve(QFileInfo(partPath).absolutePath(), limits.minFreeBytes);
  // Without room above the reserve no request is sent and the whole download ends, as another
  // profile would meet the same disk.
  if (sink->spaceBytes <= 0) {
    out.stop = AttemptOutcome::Stop::NoSpace;
    co_return out;
  }
  sink->file.setFileName(partPath);
  // NewOnly makes the open fail when the file exists, so no other download's file is overwritten.
  if (!sink->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    out.preview = NetworkService::preview(QStringLiteral("cannot create the download file"));
    co_return out;
  }

  HttpRequest req;
  req.url = attempt.url;
  req.headers = attempt.headers;
  req.headers.append({"Referer", origin.toUtf8()});
  req.headers.append({"Origin", origin.toUtf8()});
  req.acceptEncoding = attempt.acceptEncoding;
  req.connectTimeoutMs = attempt.timeoutMs;
  req.sendTimeoutMs = attempt.timeoutMs;
  req.receiveTimeoutMs = attempt.timeoutMs;
  // What is left of the whole download's time, while the three limits above belong to this
  // attempt.
  req.totalTimeoutMs = totalTimeoutMs;
  req.lowSpeedBytes = limits.lowSpeedBytes;
  req.lowSpeedWindowMs = limits.lowSpeedWindowMs;
  req.headTimeoutMs = limits.headTimeoutMs;
  // An error status must come back as an ordinary reply, because the status and the body's text
  // are used to tell a refusal from a server failure.
  req.failOnErrorStatus = false;
  req.onProgress = [sink](qint64 received, qint64) { sink->wireBytes = received; };
  req.onResponse = [sink](int status, const HttpHeaders& headers) {
    sink->status = status;
    // A body announced past the cap is refused before a byte of it is written.
    for (const auto& [name, value] : headers) {
      // The announced length is checked for successful replies only; an error page is still
      // bounded by the running count in onChunk.
      if (status < 200 || status > 299 || name.compare("content-length", Qt::CaseInsensitive) != 0) continue;
      bool ok = false;
      const qint64 length = value.trimmed().toLongLong(&ok);
      if (ok && length > sink->maxBytes) {
        sink->tooLarge = true;
        return false;
      }
    }
    return true;
  };
  req.onChunk = [sink](QByteArrayView chunk) {
    // A short write means the disk took no more; going on would leave a gap in the file.
    if (sink->file.write(chunk.data(), chunk.size()) != chunk.size()) {
      sink->writeFailed = true;
      return false;
    }
    sink->bytes += chunk.size();
    // Counts the decoded and the sent bytes, as a missing or wrong content-length says nothing
    // about either. This chunk has already been written, so the file may pass the cap by up to one
    // chunk.
    if (sink->bytes > sink->maxBytes || sink->wireBytes > sink->maxBytes) {
      sink->tooLarge = true;
      return false;
    }
    // A bomb stops long before the size cap: no playlist inflates a hundredfold.
    if (sink->bytes > sink->bombSlackBytes && sink->bytes / std::max<qint64>(sink->wireBytes, 1) > sink->maxRatio) {
      // The ratio is a whole-number division: with a limit of 100, 100.9 times is still accepted
      // and 101 times is not. The lower bound of 1 avoids dividing by zero before any progress was
      // reported.
      sink->tooLarge = true;
      return false;
    }
    // The room was measured once before the transfer, so this compares against that figure and not
    // against the disk's present state.
    if (sink->bytes > sink->spaceBytes) {
      sink->noSpace = true;
      return false;
    }
    // A body shorter than kSniffBytes never reaches the verdict here; it is judged after the
    // transfer.
    if (sink->kept.size() < NetworkService::kSniffBytes) {
      sink->kept.append(chunk);
      // The verdict rests on these bytes alone: a body that fails it is not fetched further
      // (a stream link given as a playlist would otherwise fill the disk).
      if (sink->kept.size() >= NetworkService::kSniffBytes &&
          !NetworkService::looksLikeM3u(std::string_view(sink->kept.constData(), size_t(sink->kept.size())))) {
        sink->notM3u = true;
        return false;
      }
    }
    return true;
  };

  CancelToken sendCancel = cancel;
  auto send = HttpClient::send(std::move(req), std::move(sendCancel));
  const HttpResult result = co_await send;
  // Buffered bytes may fail to reach the disk only now; without this check a truncated file could
  // be renamed and reported as good.
  const bool flushed = sink->file.flush();
  sink->file.close();
  const QString keptText = QString::fromUtf8(sink->kept);
  // A transfer broken off by the marker test also comes back as failed, but it is a real reply
  // that was rejected, so it goes on to the status handling below.
  if (!result.ok() && !sink->notM3u) {
    QFile::remove(partPath);
    // Cancellation leaves as an exception, after the part file is gone, so it is not mistaken for
    // a failed profile and followed by another.
    if (cancel.isCancelled()) throw platform::CancelledError();
    const platform::HttpError& error = result.error();
    const bool timedOut = error.kind == platform::HttpError::Kind::Timeout;
    // The sink's flags come first: when a callback stopped the transfer, they know the reason and
    // the client's error does not.
    if (sink->tooLarge) {
      out.stop = AttemptOutcome::Stop::TooLarge;
    } else if (sink->noSpace) {
      out.stop = AttemptOutcome::Stop::NoSpace;
    } else if (timedOut && sink->bytes > 0 && error.message.contains(QLatin1String("too slow"))) {
      // Another profile would get the same drip.
      out.stop = AttemptOutcome::Stop::Slow;
    } else if (timedOut && error.phase == platform::HttpError::Phase::Total) {
      // The total limit was the rest of the common budget, so no time is left for another profile.
      // A time-out in another phase sets no stop and lets the next one try.
      out.stop = AttemptOutcome::Stop::Deadline;
    }
    out.transport = timedOut ? AttemptOutcome::Transport::Stalled : lostHow(error);
    out.preview = NetworkService::preview(sink->writeFailed ? QStringLiteral("cannot write the download file")
                                                            : result.error().message);
    co_return out;
  }
  // A transfer stopped by the marker test has no result to ask, so the status noted from the head
  // is used.
  out.status = result.ok() ? result->status : sink->status;
  out.bytes = sink->bytes;
  out.preview = NetworkService::preview(keptText);
  // A successful reply that is no text at all (random bytes, a bomb of zeros) could not be
  // read: no provider refuses a player that way.
  const std::string_view head(sink->kept.constData(), size_t(sink->kept.size()));
  if (out.status >= 200 && out.status <= 299 && !NetworkService::looksLikeM3u(head) &&
      NetworkService::looksBinary(head)) {
    out.transport = AttemptOutcome::Transport::Garbled;
  }
  // Equal sizes prove that the whole body was kept, so white space in the opening bytes alone is
  // not enough. A body of zero bytes counts as blank too.
  out.blank = !sink->notM3u && sink->kept.size() == sink->bytes && sink->kept.trimmed().isEmpty();
  if (!sink->notM3u && flushed &&
      NetworkService::looksLikeM3u(std::string_view(sink->kept.constData(), size_t(sink->kept.size()))) &&
      QFile::rename(partPath, finalPath)) {
    out.ok = true;
    out.path = finalPath;
    co_return out;
  }
  // Everything that is not a complete playlist ends here, including a rename that failed.
  QFile::remove(partPath);
  co_return out;
}

// Writes the text to <path>.part (created exclusively) and moves it to path; false on failure.
bool m3uWriteNewFile(const QString& path, const QByteArray& text) {
  const QString part = path + QStringLiteral(".part");
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  // The flush is part of the test, since a full disk may show itself only when the buffer is
  // written out.
  const bool written = file.write(text) == text.size() && file.flush();
  file.close();
  // QFile::rename does not replace an existing file, so a taken name counts as a failure and the
  // part file is removed.
  if (written && QFile::rename(part, path)) return true;
  QFile::remove(part);
  return false;
}

}  // namespace

// The fallback through the backend. Whatever goes wrong here, from a missing endpoint to a failed
// request, ends as an empty result and not as an exception, so the caller can still report what
// the direct attempts met.
Task<std::optional<QByteArray>> NetworkService::fetchFromBackend(QString url, CancelToken cancel) {
  // Asked for on each call, so a changed endpoint takes effect with the next download.
  const BackendEndpoint ep = _options.endpoint ? _options.endpoint() : BackendEndpoint{};
  if (!ep.apiBase.startsWith(QLatin1String("http"))) co_return std::nullopt;
  HttpRequest req;
  req.method = platform::HttpMethod::Post;
  req.url = ep.apiBase + QStringLiteral("/fetch-m3u");
  req.headers = {{"apikey", ep.apiKey.toUtf8()}, {"Content-Type", "application/json"}};
  platform::OJson body = platform::OJson::object();
  body["url"] = url.toStdString();
  req.body = QByteArray::fromStdString(platform::dumpJson(body));
  req.connectTimeoutMs = _options.backendConnectTimeoutMs;
  req.sendTimeoutMs = _options.backendSendTimeoutMs;
  req.receiveTimeoutMs = _options.backendReceiveTimeoutMs;
  // The backend hands back the whole playlist.
  platform::TransferBudget::list().applyTo(req);
  req.failOnErrorStatus = false;
  auto send = HttpClient::send(std::move(req), std::move(cancel));
  const HttpResult result = co_await send;
  if (!result.ok()) co_return std::nullopt;
  co_return playlistFromBackendReply(result->status, result->body);
}

// Returns the path of a new file that the caller must delete, or throws PlaylistSourceError, or
// CancelledError when cancelled.
Task<QString> NetworkService::downloadM3uToFile(QString url, CancelToken cancel) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
    throw PlaylistSourceError(QStringLiteral("Invalid URL format"));
  const QString dir = directory();
  QDir().mkpath(dir);
  // Runs before the first attempt, so files left behind do not take up the room this download
  // needs.
  sweepStaleDownloads(dir);

  const QString origin = originOf(url);
  // Tried strictly in this order, one at a time, until one brings a playlist. They differ in
  // headers, accepted encodings and time limit; only the last one changes the address as well.
  QList<DownloadAttempt> attempts;
  attempts.append({1, _options.attemptTimeoutsMs[0],
                   {{"User-Agent",
                     "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0.0.0 Mobile Safari/537.36"},
                    {"Accept", "*/*"},
                    {"Connection", "keep-alive"}},
                   "gzip, deflate",
                   url});
  attempts.append({2, _options.attemptTimeoutsMs[1],
                   {{"User-Agent", "VLC/3.0.18 LibVLC/3.0.18"},
                    {"Accept", "application/x-mpegURL, application/vnd.apple.mpegurl, audio/x-mpegurl, */*"}},
                   {},
                   url});
  attempts.append({3, _options.attemptTimeoutsMs[2],
                   {{"User-Agent", "Kodi/20.0 (Linux; Android 10) App_Bitness/64 Version/20.0"}, {"Accept", "*/*"}},
                   {},
                   url});
  attempts.append({4, _options.attemptTimeoutsMs[3],
                   {{"User-Agent", "okhttp/4.9.0"}},
                   {},
                   withCacheBust(url, platform::Clock::nowMs())});

  int lastStatus = -1;
  QString lastPreview;
  // What the attempts met: a refusal (any reply but a server failure), server failures, stalls.
  bool refused = false;
  // Starts out true and means something only once refused is set, which is why it is read last.
  bool onlyBlankSuccesses = true;  // every refusal was a success with an empty body
  int serverStatus = 0;
  bool stalled = false;
  // The provider answered, but no reply could be used: redirects in a loop, a cut or garbled body.
  bool redirectLoop = false;
  bool badReply = false;
  AttemptLimits limits;
  limits.maxBytes = _options.maxBytes;
  limits.minFreeBytes = _options.minFreeBytes;
  limits.bombSlackBytes = _options.bombSlackBytes;
  limits.maxRatio = _options.maxRatio;
  limits.lowSpeedBytes = _options.lowSpeedBytes;
  limits.lowSpeedWindowMs = _options.lowSpeedWindowMs;
  limits.headTimeoutMs = _options.headTimeoutMs;
  // Taken from the monotonic clock, so a change of the system time neither shortens nor extends
  // the download.
  const qint64 deadline = platform::Clock::monotonicMs() + _options.totalTimeoutMs;
  for (const DownloadAttempt& attempt : attempts) {
    cancel.throwIfCancelled();
    // Each attempt gets only the rest of the budget: with 60 seconds in all and 45 spent, the next
    // one may take 15. The time for the backend request is not taken from it.
    const qint64 left = deadline - platform::Clock::monotonicMs();
    if (left <= 0) throw PlaylistSourceError(kTimedOutText);
    const QString path =
        dir + QStringLiteral("/m3u_%1_%2.m3u").arg(QString::number(m3uFileStamp()), QString::number(attempt.number));
    DownloadAttempt attemptArg = attempt;
    QString originArg = origin;
    QString pathArg = path;
    CancelToken cancelArg = cancel;
    auto run = m3uRunAttempt(std::move(attemptArg), std::move(originArg), std::move(pathArg), limits, int(left),
                             std::move(cancelArg));
    const AttemptOutcome outcome = co_await run;
    if (outcome.ok) co_return outcome.path;
    // Another profile would only get the same endless body again.
    if (outcome.stop == AttemptOutcome::Stop::TooLarge) {
      platform::logLine("NetworkService", QStringLiteral("playlist reply too large (attempt %1)").arg(attempt.number),
                        platform::LogLevel::Warning);
      throw PlaylistSourceError(QStringLiteral("Provider reply too large"));
    }
    if (outcome.stop == AttemptOutcome::Stop::NoSpace) {
      platform::logLine("NetworkService", QStringLiteral("not enough free space for the playlist (attempt %1)").arg(attempt.number),
                        platform::LogLevel::Warning);
      throw PlaylistSourceError(kNoSpaceText);
    }
    // Both end the loop: at the deadline no time is left, and a drip feed would go on under the
    // next profile.
    if (outcome.stop == AttemptOutcome::Stop::Deadline || outcome.stop == AttemptOutcome::Stop::Slow) {
      const bool slow = outcome.stop == AttemptOutcome::Stop::Slow;
      platform::logLine("NetworkService",
                        QStringLiteral("playlist download %1 (attempt %2)")
                            .arg(slow ? QStringLiteral("too slow") : QStringLiteral("timed out"))
                            .arg(attempt.number),
                        platform::LogLevel::Warning);
      throw PlaylistSourceError(slow ? kTooSlowText : kTimedOutText);
    }
    // Attempts that did not end the download are only noted here. A lost connection sets none of
    // the flags and so leads to the most general text at the end.
    if (outcome.transport == AttemptOutcome::Transport::Stalled) {
      stalled = true;
    } else if (outcome.transport == AttemptOutcome::Transport::Redirects) {
      redirectLoop = true;
    } else if (outcome.transport == AttemptOutcome::Transport::Cut ||
               outcome.transport == AttemptOutcome::Transport::Garbled) {
      badReply = true;
    } else if (outcome.transport == AttemptOutcome::Transport::None && outcome.status >= 500 && outcome.status <= 599) {
      // A later server failure replaces an earlier one, so the text names the last such status.
      serverStatus = outcome.status;
    } else if (outcome.transport == AttemptOutcome::Transport::None) {
      refused = true;
      // A single refusal with content or with another status is enough: four empty 200 replies
      // keep this true, three of them and a 403 do not.
      if (!(outcome.blank && outcome.status >= 200 && outcome.status <= 299)) onlyBlankSuccesses = false;
    }
    lastStatus = outcome.status;
    lastPreview = outcome.preview;
  }

  // A cancellation during the last attempt must not start the backend request.
  cancel.throwIfCancelled();
  QString urlArg = url;
  CancelToken cancelArg = cancel;
  auto fetch = fetchFromBackend(std::move(urlArg), std::move(cancelArg));
  const std::optional<QByteArray> proxied = co_await fetch;
  // fetchFromBackend reports a cancelled request as an empty result, so the token is asked again
  // before that is read as a failure.
  cancel.throwIfCancelled();
  // Needed although the backend reply was examined, because text from a JSON member arrives here
  // without a marker test.
  if (proxied && looksLikeM3u(std::string_view(proxied->constData(), size_t(proxied->size())))) {
    const QString path = dir + QStringLiteral("/m3u_%1_proxy.m3u").arg(QString::number(m3uFileStamp()));
    // If the file cannot be written, the code falls through to the error that sums up the direct
    // attempts.
    if (m3uWriteNewFile(path, *proxied)) co_return path;
  }
  platform::logLine("NetworkService", QStringLiteral("playlist download failed on every profile (status %1)").arg(lastStatus),
                    platform::LogLevel::Warning);
  // Blocking is what a provider that answered and refused does; silence, resets and server
  // failures are said as they are.
  if (!refused && serverStatus > 0) throw PlaylistSourceError(kServerFailedText.arg(serverStatus));
  // The order of these tests ranks the causes. A 503, a stall, a 502 and a reset report the 502,
  // because a server failure comes before a stall; without the two server errors the stall would
  // be named.
  if (!refused && stalled) throw PlaylistSourceError(kTimedOutText);
  if (!refused && redirectLoop) throw PlaylistSourceError(kRedirectLoopText);
  if (!refused && badReply) throw PlaylistSourceError(kBadReplyText);
  if (!refused) throw PlaylistSourceError(kConnectionLostText);
  // Nothing refused the request: the provider has nothing to send.
  if (onlyBlankSuccesses) throw PlaylistSourceError(kEmptyPlaylistText);
  // Reached when at least one attempt was turned away with more than an empty success. The status
  // and the preview come from the last attempt.
  throw PlaylistSourceError(QString::fromLatin1(kBlockedMessage) + QString::number(lastStatus) +
                            QStringLiteral(" Preview: ") + lastPreview);
}

}  // namespace ombrix
