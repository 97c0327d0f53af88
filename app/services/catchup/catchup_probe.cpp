/*
 * Sends one ranged request per hop to a catch-up URL and turns whatever comes back into a class
 * name the caller can act on. The check follows redirects itself, giving each hop a fresh capture
 * that the HTTP callbacks fill and the coroutine reads once the send has ended. The last hop's
 * status then decides: no status means a time-out or an error, a status outside 2xx becomes its
 * own class, and only a 2xx body is classified by its bytes. The content type is reported beside
 * the class and does not influence it.
 */
#include "services/catchup/catchup_probe.h"

#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/timer.h"

namespace ombrix {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpRequest;

// Unrecognised binary data ("other") counts as playable, so a container that classify() has no
// test for is not refused. Pages, empty bodies, HTTP failures and time-outs are not playable.
bool CatchupProbeResult::playable() const {
  return cls == QLatin1String("ts") || cls == QLatin1String("hls") || cls == QLatin1String("mp4") ||
         cls == QLatin1String("other");
}

// The tests run from the most specific signature to the loosest, and the first match wins. The
// text scan has to stay last, because playlists, HTML and JSON are printable text too.
QString CatchupProbe::classify(QByteArrayView bytes) {
  const qsizetype n = bytes.size();
  auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  if (n == 0) return QStringLiteral("empty");
  // Two packet starts 188 bytes apart: a lone "G" opens many a short text page.
  if (n >= 189 && at(0) == 0x47 && at(188) == 0x47) return QStringLiteral("ts");
  // The body may begin in the middle of a packet, so start offsets 1 to 187 are tried as well. 564
  // bytes are three packets: even from offset 187, positions 375 and 563 exist, so each candidate
  // needs at least two further sync bytes to agree.
  if (n >= 564) {
    for (qsizetype i = 1; i <= 187; ++i) {
      if (at(i) != 0x47) continue;
      bool all = true;
      for (qsizetype k = i + 188; k < n; k += 188) {
        if (at(k) != 0x47) {
          all = false;
          break;
        }
      }
      if (all) return QStringLiteral("ts");
    }
  }
  if (n >= 8 && at(4) == 'f' && at(5) == 't' && at(6) == 'y' && at(7) == 'p') return QStringLiteral("mp4");
  qsizetype p = 0;
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) p = 3;
  while (p < n && (at(p) == ' ' || at(p) == '\t' || at(p) == '\n' || at(p) == '\r')) ++p;
  // A body of nothing but a byte order mark and white space is as good as no body.
  if (p >= n) return QStringLiteral("empty");
  QByteArray head;
  // Lower-casing the first 64 bytes makes the prefix tests below ignore case: "#EXTM3U" is
  // compared as "#extm3u".
  for (qsizetype i = p; i < n && i < p + 64; ++i) {
    const unsigned char c = at(i);
    head.append(c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + 32 : c) : '?');
  }
  if (head.startsWith("#extm3u")) return QStringLiteral("hls");
  if (head.startsWith('<')) return QStringLiteral("html");
  if (head.startsWith('{') || head.startsWith('[')) return QStringLiteral("json");
  const qsizetype m = qMin<qsizetype>(n, 256);
  for (qsizetype i = 0; i < m; ++i) {
    const unsigned char c = at(i);
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))) return QStringLiteral("other");
  }
  return QStringLiteral("text");
}

// Matches prefixes only, so parameters do not matter: "Text/HTML; charset=utf-8" gives "text".
// Audio is reported as "video".
QString CatchupProbe::contentTypeToken(const QByteArray& contentType) {
  const QByteArray t = contentType.trimmed().toLower();
  if (t.isEmpty()) return QStringLiteral("none");
  if (t.startsWith("video/") || t.startsWith("audio/")) return QStringLiteral("video");
  if (t.startsWith("text")) return QStringLiteral("text");
  if (t.startsWith("application")) return QStringLiteral("application");
  return QStringLiteral("other");
}

namespace {

// Filled on the transfer's thread, read after the transfer ended.
struct ProbeCapture {
  // Stays -1 until a response arrives, which is how check() tells a missing response from a bad
  // one.
  std::atomic<int> status{-1};
  QByteArray contentType;
  QByteArray location;
  QByteArray bytes;
  bool success = false;
};

std::atomic<bool>& untrustedTlsForTests() {
  static std::atomic<bool> allow{false};
  return allow;
}

QByteArray refererOf(const QString& url) {
  const QUrl u(url);
  if (u.scheme().isEmpty() || u.host().isEmpty()) return {};
  QString origin = u.scheme() + QStringLiteral("://") + u.host();
  if (u.port() != -1) origin += QLatin1Char(':') + QString::number(u.port());
  return (origin + QLatin1Char('/')).toUtf8();
}

}  // namespace

void CatchupProbe::setUntrustedTlsForTests(bool allow) { untrustedTlsForTests().store(allow); }

platform::Task<CatchupProbeResult> CatchupProbe::check(QString url, platform::CancelToken cancel,
                                                       std::function<qint64()> clock) {
  if (!clock) clock = [] { return platform::Clock::nowMs(); };
  const qint64 started = clock();
  // This probe's own token: its limit and the caller's token both end it.
  const platform::CancelToken probeToken;
  const auto limitHit = std::make_shared<std::atomic<bool>>(false);
  // The timer is armed once, before the first hop, so kLimitMs bounds the whole redirect chain and
  // not each request.
  QObject limitGuard;
  platform::Timer::singleShot(kLimitMs, &limitGuard, [probeToken, limitHit] {
    limitHit->store(true);
    probeToken.cancel();
  });
  auto callerHook = cancel.onCancel([probeToken] { probeToken.cancel(); });

  // Redirects are followed here, hop by hop, rather than by the HTTP client: the player
  // follows a panel's https -> http redirect too, and the probe carries no secret header, so
  // refusing that hop would only fail panels that play.
  QString hopUrl = url;
  // Taken from the first URL and sent unchanged on every hop.
  const QByteArray referer = refererOf(url);
  std::shared_ptr<ProbeCapture> capture;
  platform::HttpResult result;
  for (int hop = 0;; ++hop) {
    // A new capture per hop keeps a redirect's status, headers and body out of the next hop's
    // result.
    capture = std::make_shared<ProbeCapture>();
    HttpRequest request;
    request.url = hopUrl;
    request.connectTimeoutMs = kLimitMs;
    request.sendTimeoutMs = kLimitMs;
    request.receiveTimeoutMs = kLimitMs;
    request.maxRedirects = 0;
    request.insecureSkipVerify = untrustedTlsForTests().load();
    request.failOnErrorStatus = false;
    request.headers = {
        {"User-Agent", "Mozilla/5.0 (Linux; Android 11) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36"},
        {"Range", "bytes=0-1023"}};
    if (!referer.isEmpty()) request.headers.append(qMakePair(QByteArray("Referer"), referer));
    request.headers.append(qMakePair(QByteArray("Connection"), QByteArray("keep-alive")));
    request.onResponse = [capture](int status, const platform::HttpHeaders& headers) {
      for (const auto& h : headers) {
        if (h.first.compare("content-type", Qt::CaseInsensitive) == 0 && capture->contentType.isEmpty())
          capture->contentType = h.second;
        else if (h.first.compare("location", Qt::CaseInsensitive) == 0 && capture->location.isEmpty())
          capture->location = h.second;
      }
      // Stored after the headers, so a reader that sees the status also finds the headers that
      // belong to it.
      capture->status.store(status);
      return true;
    };
    request.onChunk = [capture](QByteArrayView chunk) {
      const int status = capture->status.load();
      capture->bytes.append(chunk.data(), chunk.size());
      if (status < 200 || status > 299) return false;  // one chunk of an error page is enough
      // Stops once 1024 bytes are in, for servers that ignore the Range header and send the whole
      // stream.
      return capture->bytes.size() <= 1023;
    };
    auto sending = HttpClient::send(request, probeToken);
    result = co_await sending;
    const int status = capture->status.load();
    // Hops count from 0, so five redirects are followed with six requests at most. A further
    // redirect stays the final answer and is classed by its status, such as "http302".
    if (status < 300 || status > 399 || capture->location.isEmpty() || hop >= kMaxRedirects) break;
    // Resolving against the current hop lets a panel send a relative Location.
    const QUrl next = QUrl(hopUrl).resolved(QUrl(QString::fromUtf8(capture->location.trimmed())));
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || (scheme != u"http" && scheme != u"https") || next.host().isEmpty()) break;
    hopUrl = next.toString(QUrl::FullyEncoded);
  }
  callerHook.reset();

  CatchupProbeResult out;
  const int status = capture->status.load();
  out.status = status;
  out.contentType = contentTypeToken(capture->contentType);
  if (status >= 0) {
    // When onChunk returns false, the transfer ends as Cancelled although nobody cancelled the
    // token. That is the normal end of a long body, so its bytes are still classified.
    const bool stoppedByUs = !result.ok() && result.error().kind == HttpError::Kind::Cancelled &&
                             !probeToken.isCancelled();
    if (status < 200 || status > 299) {
      out.cls = QStringLiteral("http") + QString::number(status);
    } else if (result.ok() || stoppedByUs) {
      out.cls = classify(QByteArrayView(capture->bytes).first(qMin<qsizetype>(capture->bytes.size(), 4096)));
    } else {
      out.cls = QStringLiteral("error");  // the transfer broke after the status
    }
  } else {
    const bool cancelled = probeToken.isCancelled() || limitHit->load();
    out.cls = cancelled ? QStringLiteral("timeout") : QStringLiteral("error");
  }
  out.elapsedMs = clock() - started;
  co_return out;
}

}  // namespace ombrix
