/*
 * Runs the network probes as coroutines and reduces their failures to an ErrorKind. The lookup,
 * the TCP connect and the TLS handshake share one pattern: signal handlers and a timer hold the
 * same ProbeSlot, the first to finish it wins, and the coroutine wakes and returns a copy of the
 * value. This needs a running event loop on the calling thread. httpGet leaves the transport to
 * HttpClient and looks at the response head first. Socket and HTTP errors are first put into a
 * ProbeFailure, which classifyError then judges.
 */
#include "services/conncheck/connection_ports.h"

#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/async_event.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimeZone>

#include <cerrno>
#include <memory>

namespace ombrix::conncheck {

using platform::Task;

int DnsProbe::v4() const {
  int n = 0;
  for (const ProbeAddress& a : addresses) n += a.family == 4 ? 1 : 0;
  return n;
}

int DnsProbe::v6() const {
  int n = 0;
  for (const ProbeAddress& a : addresses) n += a.family == 6 ? 1 : 0;
  return n;
}

// Kinds not listed leave all flags false, which classifyError turns into ErrorKind::other.
ProbeFailure ProbeFailure::fromHttp(const platform::HttpError& error) {
  using K = platform::HttpError::Kind;
  ProbeFailure f;
  f.message = error.message;
  switch (error.kind) {
    case K::Timeout:
      f.timedOut = true;
      break;
    case K::Tls:
      f.tls = true;
      // 60: the peer's certificate did not verify.
      f.certificateType = error.curlCode == 60;
      break;
    case K::Dns:
      f.socket = true;
      // ProbeFailure has no flag for a failed lookup. classifyError recognises it by this prefix,
      // so the two texts must change together.
      f.message = QStringLiteral("failed host lookup: ") + error.message;
      break;
    case K::Connect:
      f.socket = true;
      break;
    default:
      break;
  }
  return f;
}

ProbeFailure ProbeFailure::fromSocket(QAbstractSocket::SocketError error, const QString& message) {
  ProbeFailure f;
  f.message = message;
  switch (error) {
    case QAbstractSocket::SocketTimeoutError:
      f.timedOut = true;
      break;
    // certificateType stays false here, so only the message can tell a certificate failure from
    // another handshake failure.
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      f.tls = true;
      break;
    case QAbstractSocket::ConnectionRefusedError:
      f.socket = true;
      // With the number set, classifyError need not rely on the message; on Linux it is 111,
      // listed there as refused.
      f.osErrno = ECONNREFUSED;
      break;
    case QAbstractSocket::HostNotFoundError:
      f.socket = true;
      f.message = QStringLiteral("failed host lookup: ") + message;
      break;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::UnfinishedSocketOperationError:
      f.socket = true;
      break;
    default:
      break;
  }
  return f;
}

// The order decides: a time-out wins over everything, then the TLS flag, then the socket error
// number, and last the message. The text tests look for English phrases, so a translated message
// ends as handshake or other unless a flag or number settles it.
ErrorKind SystemConnectionPorts::classifyError(const ProbeFailure& f) {
  if (f.timedOut) return ErrorKind::timeout;
  const QString m = f.message.toLower();
  if (f.tls) {
    // The name test comes before certificateType, because a name mismatch is also reported as a
    // failed certificate and would otherwise lose its own kind.
    if (m.contains(QLatin1String("hostname")) || m.contains(QLatin1String("host name"))) return ErrorKind::hostname;
    if (f.certificateType) return ErrorKind::certificate;
    if (m.contains(QLatin1String("certificate")) || m.contains(QLatin1String("cert_")) ||
        m.contains(QLatin1String("verify"))) {
      return ErrorKind::certificate;
    }
    return ErrorKind::handshake;
  }
  if (!f.socket) return ErrorKind::other;
  // Systems number the same error differently, so each case lists several values: refused is 111
  // on Linux and 61 on macOS. Zero means unknown and falls through to the message.
  switch (f.osErrno) {
    case 101: case 113: case 51: case 65: case 10051: case 10065:
      return ErrorKind::unreachable;
    case 111: case 61: case 10061:
      return ErrorKind::refused;
    case 110: case 60: case 10060:
      return ErrorKind::timeout;
    default:
      break;
  }
  if (m.contains(QLatin1String("failed host lookup"))) return ErrorKind::dns;
  if (m.contains(QLatin1String("timed out"))) return ErrorKind::timeout;
  if (m.contains(QLatin1String("unreachable"))) return ErrorKind::unreachable;
  if (m.contains(QLatin1String("refused"))) return ErrorKind::refused;
  return ErrorKind::other;
}

namespace {

// One result delivered once, from a signal or from the time-out, whichever comes first.
template <class T>
struct ProbeSlot {
  std::optional<T> value;
  AsyncEvent done;
  void finish(T v) {
    // A time-out and a signal may both arrive; the later one is dropped. The value is stored
    // before the event is set, so a woken waiter can read it without a check.
    if (done.isSet()) return;
    value = std::move(v);
    done.set();
  }
};

struct SocketDeleter {
  void operator()(QAbstractSocket* s) const {
    if (!s) return;
    // Disconnecting first keeps abort() from sending signals to the handlers. deleteLater() leaves
    // the object alive until the event loop runs, as the release may happen while one of its
    // signals is being delivered.
    s->disconnect();
    s->abort();
    s->deleteLater();
  }
};

ProbeOutcome socketFailure(QAbstractSocket* socket) {
  return ProbeOutcome{false, SystemConnectionPorts::classifyError(
                                 ProbeFailure::fromSocket(socket->error(), socket->errorString()))};
}

}  // namespace

SystemConnectionPorts::SystemConnectionPorts() : _startMs(platform::Clock::monotonicMs()) {}

// Counts from construction, so only differences between two readings of the same object mean
// anything.
qint64 SystemConnectionPorts::nowMs() { return platform::Clock::monotonicMs() - _startMs; }

QDateTime SystemConnectionPorts::nowUtc() {
  return QDateTime::fromMSecsSinceEpoch(platform::Clock::nowMs(), Qt::UTC);
}

Task<HttpProbe> SystemConnectionPorts::httpGet(QUrl uri, int timeoutMs, platform::HttpHeaders headers,
                                               bool acceptAnyCertificate) {
  struct Head {
    int status = 0;
    QByteArray date;
  };
  // Shared by the response handler and this coroutine, so it stays valid for whichever of them
  // lasts longer.
  auto head = std::make_shared<Head>();
  platform::HttpRequest req;
  req.url = uri.toString(QUrl::FullyEncoded);
  req.headers = std::move(headers);
  req.connectTimeoutMs = timeoutMs;
  req.totalTimeoutMs = timeoutMs;
  req.receiveTimeoutMs = timeoutMs;
  req.sendTimeoutMs = timeoutMs;
  // A redirect or an error status is an answer too: 302 or 503 comes back as the probe's status,
  // with error left at none.
  req.maxRedirects = 0;
  req.failOnErrorStatus = false;
  req.insecureSkipVerify = acceptAnyCertificate;
  req.maxBodyBytes = 64 * 1024;
  // Only the head matters: stop as soon as it is in rather than draining a body.
  req.onResponse = [head](int status, const platform::HttpHeaders& hs) {
    head->status = status;
    for (const auto& [name, value] : hs) {
      if (name.compare("date", Qt::CaseInsensitive) == 0) {
        head->date = value.trimmed();
        break;
      }
    }
    return false;
  };
  Task<platform::HttpResult> send = platform::HttpClient::send(std::move(req));
  platform::HttpResult result = co_await send;
  HttpProbe probe;
  // Checked before the result, because the handler ends the transfer on purpose. Status 0 means
  // that no head arrived.
  if (head->status > 0) {
    probe.status = head->status;
    if (!head->date.isEmpty()) {
      // "Sun, 06 Nov 1994 08:49:37 GMT": the zone name becomes the numeric offset the parser reads.
      QString text = QString::fromLatin1(head->date);
      if (text.endsWith(QLatin1String(" GMT")) || text.endsWith(QLatin1String(" UTC"))) text = text.left(text.size() - 4) + QStringLiteral(" +0000");
      QDateTime d = QDateTime::fromString(text, Qt::RFC2822Date);
      // An unreadable date only leaves serverDate empty; the probe still counts as answered.
      if (d.isValid()) probe.serverDate = d.toUTC();
    }
    co_return probe;
  }
  probe.error = result.ok() ? ErrorKind::other : classifyError(ProbeFailure::fromHttp(result.error()));
  co_return probe;
}

Task<DnsProbe> SystemConnectionPorts::resolve(QString host, int timeoutMs) {
  auto slot = std::make_shared<ProbeSlot<DnsProbe>>();
  // Receiver for both callbacks. It is destroyed with the coroutine, which cancels the delivery of
  // a late lookup result or time-out.
  QObject ctx;
  const int id = QHostInfo::lookupHost(host, &ctx, [slot](const QHostInfo& info) {
    DnsProbe p;
    if (info.error() != QHostInfo::NoError) {
      p.error = info.error() == QHostInfo::HostNotFound ? ErrorKind::dns
                                                        : (info.error() == QHostInfo::UnknownError ? ErrorKind::dns
                                                                                                   : ErrorKind::other);
      slot->finish(p);
      return;
    }
    for (const QHostAddress& a : info.addresses()) {
      if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        p.addresses.append({4, a.toString()});
      } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        p.addresses.append({6, a.toString()});
      }
    }
    // A lookup that succeeds without any IPv4 or IPv6 address is still a dns failure.
    if (p.addresses.isEmpty()) p.error = ErrorKind::dns;
    slot->finish(p);
  });
  platform::Timer::singleShot(timeoutMs, &ctx, [slot] {
    DnsProbe p;
    p.error = ErrorKind::timeout;
    slot->finish(p);
  });
  auto waiter = slot->done.wait();
  co_await waiter;
  // Matters after a time-out, when the lookup may still be running.
  if (!slot->value->addresses.isEmpty() || slot->value->error == ErrorKind::timeout) QHostInfo::abortHostLookup(id);
  auto value = *slot->value;
  co_return value;
}

Task<ProbeOutcome> SystemConnectionPorts::tcpConnect(QString address, int port, int timeoutMs) {
  QHostAddress host;
  // Only a literal IP address is accepted. A host name gives other at once, so no hidden lookup
  // blurs the result.
  if (!host.setAddress(address)) co_return ProbeOutcome{false, ErrorKind::other};
  auto slot = std::make_shared<ProbeSlot<ProbeOutcome>>();
  std::unique_ptr<QTcpSocket, SocketDeleter> socket(new QTcpSocket());
  // Declared after the socket and so destroyed before it: the handlers are cut off while the
  // pointer they captured is still valid.
  QObject ctx;
  QTcpSocket* raw = socket.get();
  QObject::connect(raw, &QAbstractSocket::connected, &ctx, [slot] { slot->finish(ProbeOutcome{true, ErrorKind::none}); });
  QObject::connect(raw, &QAbstractSocket::errorOccurred, &ctx, [slot, raw] { slot->finish(socketFailure(raw)); });
  platform::Timer::singleShot(timeoutMs, &ctx, [slot] { slot->finish(ProbeOutcome{false, ErrorKind::timeout}); });
  // Started only after the handlers and the timer are in place, so that an early failure is not
  // missed.
  raw->connectToHost(host, quint16(port));
  auto waiter = slot->done.wait();
  co_await waiter;
  auto value = *slot->value;
  co_return value;
}

// Connects to the given address but checks the certificate against hostName, so one address of a
// host can be tested without another lookup.
Task<ProbeOutcome> SystemConnectionPorts::tlsHandshake(QString hostName, QString address, int port, int timeoutMs) {
  QHostAddress host;
  if (!host.setAddress(address)) co_return ProbeOutcome{false, ErrorKind::other};
  auto slot = std::make_shared<ProbeSlot<ProbeOutcome>>();
  std::unique_ptr<QSslSocket, SocketDeleter> socket(new QSslSocket());
  QObject ctx;
  QSslSocket* raw = socket.get();
  raw->setPeerVerifyName(hostName);
  raw->setPeerVerifyMode(QSslSocket::VerifyPeer);
  QObject::connect(raw, &QSslSocket::encrypted, &ctx, [slot] { slot->finish(ProbeOutcome{true, ErrorKind::none}); });
  // Reports the verification errors in detail before the general handshake error arrives, which
  // the slot then ignores. A name mismatch wins wherever it stands in the list: after an expired
  // certificate, certificateType is already true, yet the message makes classifyError return
  // hostname. Without a mismatch the last error's text remains.
  QObject::connect(raw, &QSslSocket::sslErrors, &ctx, [slot](const QList<QSslError>& errors) {
    ProbeFailure f;
    f.tls = true;
    for (const QSslError& e : errors) {
      if (e.error() == QSslError::HostNameMismatch) {
        f.message = QStringLiteral("host name mismatch");
        break;
      }
      f.certificateType = true;
      f.message = e.errorString();
    }
    slot->finish(ProbeOutcome{false, SystemConnectionPorts::classifyError(f)});
  });
  QObject::connect(raw, &QAbstractSocket::errorOccurred, &ctx, [slot, raw] { slot->finish(socketFailure(raw)); });
  platform::Timer::singleShot(timeoutMs, &ctx, [slot] { slot->finish(ProbeOutcome{false, ErrorKind::timeout}); });
  raw->connectToHostEncrypted(host.toString(), quint16(port), hostName);
  auto waiter = slot->done.wait();
  co_await waiter;
  auto value = *slot->value;
  co_return value;
}

}  // namespace ombrix::conncheck
