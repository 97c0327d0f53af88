#pragma once
// What the connection check needs of the network and the clock. SystemConnectionPorts is the
// real one (our HTTP client for the HTTP probes, QtNetwork for the raw name lookup, TCP
// connect and TLS handshake); tests drive the engine with fakes.
#include "platform/async.h"
#include "platform/http_client.h"
#include "services/conncheck/connection_rules.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace ombrix::conncheck {

struct ProbeAddress {
  int family = 4;  // 4 or 6
  QString address;
  QString toString() const { return QStringLiteral("ProbeAddress(v%1)").arg(family); }
};

struct HttpProbe {
  std::optional<int> status;
  std::optional<QDateTime> serverDate;  // UTC
  ErrorKind error = ErrorKind::none;
};

struct DnsProbe {
  QList<ProbeAddress> addresses;
  ErrorKind error = ErrorKind::none;
  int v4() const;
  int v6() const;
};

struct ProbeOutcome {
  bool ok = false;
  ErrorKind error = ErrorKind::none;
};

// None of these throws: every failure comes back in the record with its kind.
class ConnectionPorts {
public:
  virtual ~ConnectionPorts() = default;
  virtual qint64 nowMs() = 0;       // monotonic
  virtual QDateTime nowUtc() = 0;   // wall clock
  virtual platform::Task<HttpProbe> httpGet(QUrl uri, int timeoutMs, platform::HttpHeaders headers,
                                            bool acceptAnyCertificate) = 0;
  virtual platform::Task<DnsProbe> resolve(QString host, int timeoutMs) = 0;
  virtual platform::Task<ProbeOutcome> tcpConnect(QString address, int port, int timeoutMs) = 0;
  virtual platform::Task<ProbeOutcome> tlsHandshake(QString host, QString address, int port, int timeoutMs) = 0;
};

// A failure as the classification sees it, whatever facility reported it.
struct ProbeFailure {
  bool timedOut = false;         // an awaited operation ran out of time
  bool tls = false;              // failed in the TLS layer
  bool certificateType = false;  // the TLS layer's certificate-specific failure
  bool socket = false;           // a socket (connect, lookup, transport) failure
  int osErrno = 0;               // operating-system error number when known
  QString message;

  static ProbeFailure fromHttp(const platform::HttpError& error);
  static ProbeFailure fromSocket(QAbstractSocket::SocketError error, const QString& message);
};

class SystemConnectionPorts final : public ConnectionPorts {
public:
  SystemConnectionPorts();
  qint64 nowMs() override;
  QDateTime nowUtc() override;
  platform::Task<HttpProbe> httpGet(QUrl uri, int timeoutMs, platform::HttpHeaders headers,
                                    bool acceptAnyCertificate) override;
  platform::Task<DnsProbe> resolve(QString host, int timeoutMs) override;
  platform::Task<ProbeOutcome> tcpConnect(QString address, int port, int timeoutMs) override;
  platform::Task<ProbeOutcome> tlsHandshake(QString host, QString address, int port, int timeoutMs) override;

  static ErrorKind classifyError(const ProbeFailure& failure);

private:
  qint64 _startMs = 0;
};

}  // namespace ombrix::conncheck
