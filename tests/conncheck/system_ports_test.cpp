/*
 * Exercises the real network ports against servers on the loopback interface and checks how each
 * success or failure is reported. HTTP, DNS, TCP and TLS are first driven one at a time, then the
 * error rules are tested on their own with hand-made failures. The last test puts the real ports
 * under a full ConnectionCheck, so the single steps, the verdict and the report code are seen
 * working together.
 */
#include "services/conncheck/connection_check.h"
#include "support/loopback_server.h"

#include <QTcpServer>
#include <QTimeZone>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix::conncheck {
namespace {
// Limits far above what a loopback peer needs even under the sanitizers on a busy machine: these
// tests are about how each failure is classified, not about the time-outs.
constexpr int kSlackMs = 60000;

using test::CannedReply;
using test::LoopbackServer;

// A port on 127.0.0.1 that nobody listens on.
int closedLoopbackPort() {
  // Listening on port 0 lets the system choose a free port. Once the listener is closed, a connect
  // to that number is refused.
  QTcpServer s;
  EXPECT_TRUE(s.listen(QHostAddress::LocalHost, 0));
  const int port = s.serverPort();
  s.close();
  return port;
}

// Builds the date form HTTP uses, for example "Mon, 04 May 2026 10:11:12 GMT". The C locale keeps
// day and month names English on any machine. GMT is appended as plain text without conversion, so
// the argument must already be in UTC.
QString httpDate(const QDateTime& utc) {
  return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) + QStringLiteral(" GMT");
}

TEST(SystemConnectionPorts, HttpProbeReadsStatusAndDateWithoutFollowingRedirects) {
  LoopbackServer server;
  // Whole seconds only, because the header carries nothing finer and the comparison below is
  // exact.
  const QDateTime date(QDate(2026, 5, 4), QTime(10, 11, 12), Qt::UTC);
  CannedReply noContent;
  noContent.status = 204;
  noContent.headers = {{"Date", httpDate(date).toStdString()}};
  server.on("/generate_204", noContent);
  server.on("/portal", CannedReply::redirect("/login"));
  SystemConnectionPorts ports;
  const HttpProbe ok = QCoro::waitFor(ports.httpGet(server.qurl("/generate_204"), kSlackMs, {}, false));
  EXPECT_EQ(ok.error, ErrorKind::none);
  EXPECT_EQ(ok.status, 204);
  ASSERT_TRUE(ok.serverDate);
  EXPECT_EQ(*ok.serverDate, date);
  const HttpProbe portal = QCoro::waitFor(ports.httpGet(server.qurl("/portal"), kSlackMs, {}, false));
  // A network that redirects to a login page must show up as its own 302. Following the redirect
  // would report the login page's answer instead; the zero count for /login proves it was not
  // fetched.
  EXPECT_EQ(portal.status, 302);
  EXPECT_EQ(server.requestCount("/login"), 0u);
}

TEST(SystemConnectionPorts, HttpProbeFailuresAreClassified) {
  SystemConnectionPorts ports;
  const QUrl refused(QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort()));
  const HttpProbe r = QCoro::waitFor(ports.httpGet(refused, kSlackMs, {}, false));
  // No answer came back, so the status stays empty instead of holding a zero or a made-up code.
  EXPECT_FALSE(r.status);
  // curl's connect failure does not say why; the tcp steps tell refused from unreachable.
  EXPECT_NE(r.error, ErrorKind::none);

  LoopbackServer tls(LoopbackServer::Scheme::Https);
  tls.on("/", CannedReply::text("hi"));
  const HttpProbe bad = QCoro::waitFor(ports.httpGet(tls.qurl("/"), kSlackMs, {}, false));
  EXPECT_EQ(bad.error, ErrorKind::certificate);
  // The same server answers once certificate checking is switched off, so the failure before it
  // came from the certificate and not from the connection.
  const HttpProbe any = QCoro::waitFor(ports.httpGet(tls.qurl("/"), kSlackMs, {}, true));
  EXPECT_EQ(any.status, 200);

  LoopbackServer slow;
  CannedReply stalled = CannedReply::text("x");
  slow.on("/slow", [](const test::CapturedRequest&) {
    CannedReply r = CannedReply::text(std::string(4096, 'x'));
    r.stall = true;
    return r;
  });
  // A stalled body does not matter: the head is all the probe reads.
  const HttpProbe head = QCoro::waitFor(ports.httpGet(slow.qurl("/slow"), kSlackMs, {}, false));
  EXPECT_EQ(head.status, 200);
  // Lets the server finish the reply it is still holding back before it goes out of scope.
  slow.releaseStalls();
}

TEST(SystemConnectionPorts, ResolveTcpAndTls) {
  SystemConnectionPorts ports;
  const DnsProbe local = QCoro::waitFor(ports.resolve(QStringLiteral("localhost"), kSlackMs));
  EXPECT_EQ(local.error, ErrorKind::none);
  // The name may resolve to an IPv4 address, an IPv6 one or both, depending on the machine, so
  // only a minimum is asserted.
  EXPECT_GE(local.addresses.size(), 1);

  // The .invalid domain is reserved and never exists, but a machine without a working resolver may
  // time out instead of getting a negative answer, so both errors are accepted.
  const DnsProbe none = QCoro::waitFor(ports.resolve(QStringLiteral("no-such-host.invalid"), 4000));
  EXPECT_TRUE(none.addresses.isEmpty());
  EXPECT_TRUE(none.error == ErrorKind::dns || none.error == ErrorKind::timeout);

  LoopbackServer tls(LoopbackServer::Scheme::Https);
  const ProbeOutcome up = QCoro::waitFor(ports.tcpConnect(QStringLiteral("127.0.0.1"), tls.port(), kSlackMs));
  EXPECT_TRUE(up.ok);
  const ProbeOutcome refused = QCoro::waitFor(ports.tcpConnect(QStringLiteral("127.0.0.1"), closedLoopbackPort(), kSlackMs));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, ErrorKind::refused);

  // The name matches the certificate here, so the missing trust is the only thing left to fail on.
  const ProbeOutcome selfSigned =
      QCoro::waitFor(ports.tlsHandshake(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), tls.port(), kSlackMs));
  EXPECT_FALSE(selfSigned.ok);
  EXPECT_EQ(selfSigned.error, ErrorKind::certificate);
  // Connects to the same address but checks the certificate against another name. The certificate
  // is still untrusted, yet the name mismatch is the error reported.
  const ProbeOutcome otherName = QCoro::waitFor(
      ports.tlsHandshake(QStringLiteral("api.example.test"), QStringLiteral("127.0.0.1"), tls.port(), kSlackMs));
  EXPECT_EQ(otherName.error, ErrorKind::hostname);

  // This server speaks plain HTTP, so the connection opens but the TLS exchange fails, which must
  // not be taken for a certificate problem.
  LoopbackServer plain;
  const ProbeOutcome notTls =
      QCoro::waitFor(ports.tlsHandshake(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), plain.port(), kSlackMs));
  EXPECT_FALSE(notTls.ok);
  EXPECT_EQ(notTls.error, ErrorKind::handshake);
}

TEST(SystemConnectionPorts, SilentTlsPeerTimesOut) {
  // Nothing ever takes the connection from the queue, yet the system completes the connect by
  // itself, so the limit has to cover the handshake too. It is short here because running out of
  // time is the expected result.
  QTcpServer silent;  // accepts and never answers the handshake
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  SystemConnectionPorts ports;
  const ProbeOutcome r =
      QCoro::waitFor(ports.tlsHandshake(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), silent.serverPort(), 300));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ErrorKind::timeout);
}

TEST(SystemConnectionPorts, ClassifyErrorRules) {
  struct Case {
    ProbeFailure f;
    ErrorKind kind;
  };
  // With certType left false the rules have only the message text to go by, as in the expired and
  // unable to verify rows.
  auto tls = [](const char* m, bool certType = false) {
    ProbeFailure f;
    f.tls = true;
    f.certificateType = certType;
    f.message = QString::fromLatin1(m);
    return f;
  };
  // An error number of 0 means none is known, and the message text decides. Rows with a number use
  // the meaningless text "x" to show that the number alone is enough.
  auto sock = [](const char* m, int err = 0) {
    ProbeFailure f;
    f.socket = true;
    f.osErrno = err;
    f.message = QString::fromLatin1(m);
    return f;
  };
  // Marked as both timed out and TLS: the timeout must win.
  ProbeFailure timedOut;
  timedOut.timedOut = true;
  timedOut.tls = true;
  // Neither TLS nor socket, so its text is not matched and the result is other, while the same
  // words on a socket failure give refused.
  ProbeFailure plain;
  plain.message = QStringLiteral("connection refused");
  const std::vector<Case> cases = {
      {timedOut, ErrorKind::timeout},
      {tls("No alternative Host Name matches", true), ErrorKind::hostname},
      {tls("self signed", true), ErrorKind::certificate},
      {tls("CERT_HAS_EXPIRED"), ErrorKind::certificate},
      {tls("unable to verify the first certificate"), ErrorKind::certificate},
      {tls("wrong version number"), ErrorKind::handshake},
      {plain, ErrorKind::other},
      {sock("x", 113), ErrorKind::unreachable},
      {sock("x", 10065), ErrorKind::unreachable},
      {sock("x", 61), ErrorKind::refused},
      {sock("x", 10060), ErrorKind::timeout},
      {sock("Failed host lookup: 'a.b'"), ErrorKind::dns},
      {sock("Operation timed out"), ErrorKind::timeout},
      {sock("Network is unreachable"), ErrorKind::unreachable},
      {sock("Connection refused"), ErrorKind::refused},
      {sock("broken pipe"), ErrorKind::other},
  };
  // Rows have no names, so a failure prints the row's index, counted from 0.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(SystemConnectionPorts::classifyError(cases[i].f), cases[i].kind) << i;
  }
}

// A whole run over the real ports against loopback servers: the probe two hours behind the
// device, the backend's name ("localhost") resolving to loopback, TLS failing because the
// certificate names 127.0.0.1 only, and the backend answering 401.
TEST(SystemConnectionPorts, WholeRunAgainstLoopback) {
  LoopbackServer web;
  CannedReply noContent;
  noContent.status = 204;
  // Formatting cuts the date to whole seconds and the run takes a moment, so the skew is slightly
  // over 7200 seconds and still reads 120 minutes.
  noContent.headers = {{"Date", httpDate(QDateTime::currentDateTimeUtc().addSecs(-2 * 3600)).toStdString()}};
  web.on("/generate_204", noContent);
  web.on("/functions/v1", CannedReply::text("{\"msg\":\"unauthorized\"}", 401));
  LoopbackServer tls(LoopbackServer::Scheme::Https);

  ConnectionTargets t;
  t.probeUri = web.qurl("/generate_204");
  // The api request goes over plain HTTP to the web server, while the TCP and TLS steps use the
  // service port set below, which belongs to the TLS server. That is how TLS can fail and the
  // backend still answer in the same run.
  t.apiBase = QUrl(QStringLiteral("http://localhost:%1/functions/v1").arg(web.port()));
  t.headers = {{"apikey", "k"}};
  t.servicePort = tls.port();
  ConnectionCheck check(std::make_shared<SystemConnectionPorts>(), t);
  const ConnectionReport r = QCoro::waitFor(check.run());
  EXPECT_EQ(r.steps.at(CheckStep::internet).httpStatus, 204);
  EXPECT_EQ(r.steps.at(CheckStep::clock).state, CheckState::fail);
  EXPECT_EQ(r.steps.at(CheckStep::clock).skewMinutes, 120);
  EXPECT_EQ(r.steps.at(CheckStep::dns).state, CheckState::pass);
  EXPECT_EQ(r.steps.at(CheckStep::tcp4).state, CheckState::pass);
  EXPECT_EQ(r.steps.at(CheckStep::tls).error, ErrorKind::hostname);
  EXPECT_EQ(r.steps.at(CheckStep::api).state, CheckState::pass);
  // A 401 passes because any such answer shows the backend was reached; the probe sends no valid
  // credentials.
  EXPECT_EQ(r.steps.at(CheckStep::api).httpStatus, 401);
  // The clock and TLS steps both failed, but the passing api step decides the verdict.
  EXPECT_EQ(r.verdict, ConnectionVerdict::allOk);
  EXPECT_TRUE(r.reportCode.startsWith("N:204 C:+120 ")) << r.reportCode.toStdString();
  EXPECT_TRUE(r.reportCode.contains(" T:hn H:401 V:0")) << r.reportCode.toStdString();
  // The api step is the last to reach this server, so its request is the one that must carry the
  // configured header.
  EXPECT_EQ(web.lastRequest().header("apikey"), "k");
}

}  // namespace
}  // namespace ombrix::conncheck
