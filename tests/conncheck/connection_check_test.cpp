/*
 * Runs ConnectionCheck against scripted ports, so step order, time limits, verdicts and report
 * codes can be asserted exactly without a network. A test takes a set of answers, usually the
 * healthy one, changes what it is about, and runs the check to its end through a helper or by
 * hand. The ports log every call with its time limit and move their own monotonic clock, which the
 * check reads back, so step durations follow from the number of calls made. The cancel and guard
 * tests build the check themselves, because they must act on it while a DNS lookup is in progress.
 */
#include "platform/fake_clock.h"
#include "platform/async_event.h"
#include "services/conncheck/connection_check.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix::conncheck {
namespace {

using platform::Task;

// The device's UTC time and the server's dates in these tests derive from this one value, so the
// skew is zero unless a test shifts one of them.
const QDateTime kServerNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Ports that answer from a script; every call moves the monotonic clock by callMs.
class ScriptedPorts final : public ConnectionPorts {
public:
  // Moves only when a port is called, so a step that makes no call measures 0 ms.
  qint64 clockMs = 0;
  int callMs = 10;
  QDateTime utc = kServerNow;
  HttpProbe probe;                 // the internet probe (checked certificates)
  HttpProbe probeAnyCert;          // the clock step's second probe
  HttpProbe api;
  DnsProbe dns;
  std::map<QString, ProbeOutcome> tcp;  // by address; missing = refused
  ProbeOutcome tls{true, ErrorKind::none};
  bool hangResolve = false;
  // Runs inside the DNS call, after it is logged and before it answers, which lets a test act in
  // the middle of a run.
  std::function<void()> duringResolve;

  std::vector<QString> calls;
  std::vector<int> timeouts;
  // The address the check handed to the TLS step, which shows which TCP attempt it chose to build
  // on.
  QString tlsAddress;
  platform::HttpHeaders apiHeaders;
  std::shared_ptr<AsyncEvent> hang = std::make_shared<AsyncEvent>();

  qint64 nowMs() override { return clockMs; }
  QDateTime nowUtc() override { return utc; }

  Task<HttpProbe> httpGet(QUrl uri, int timeoutMs, platform::HttpHeaders headers, bool any) override {
    note(QStringLiteral("http %1%2").arg(uri.host(), any ? QStringLiteral(" any") : QString()), timeoutMs);
    if (uri.host() == QLatin1String("api.example")) {
      apiHeaders = headers;
      co_return api;
    }
    // Each host other than the backend gets the probe answer; the flag picks between the checked
    // and the unchecked certificate reply.
    co_return any ? probeAnyCert : probe;
  }
  Task<DnsProbe> resolve(QString host, int timeoutMs) override {
    note(QStringLiteral("dns %1").arg(host), timeoutMs);
    if (duringResolve) duringResolve();
    if (hangResolve) {
      // The local copy keeps the event alive in the suspended coroutine for as long as it waits.
      std::shared_ptr<AsyncEvent> h = hang;
      auto waiter = h->wait();
      co_await waiter;
    }
    co_return dns;
  }
  Task<ProbeOutcome> tcpConnect(QString address, int port, int timeoutMs) override {
    note(QStringLiteral("tcp %1:%2").arg(address).arg(port), timeoutMs);
    auto it = tcp.find(address);
    co_return it == tcp.end() ? ProbeOutcome{false, ErrorKind::refused} : it->second;
  }
  Task<ProbeOutcome> tlsHandshake(QString host, QString address, int, int timeoutMs) override {
    note(QStringLiteral("tls %1").arg(host), timeoutMs);
    tlsAddress = address;
    co_return tls;
  }

private:
  // Call and limit are pushed together, so the same index in both vectors means the same call. The
  // clock moves before the port answers, so a step with one call lasts callMs, 10 by default.
  void note(const QString& call, int timeoutMs) {
    calls.push_back(call);
    timeouts.push_back(timeoutMs);
    clockMs += callMs;
  }
};

// The service port keeps its default, which the expected calls show to be 443.
ConnectionTargets scriptedTargets() {
  ConnectionTargets t;
  t.probeUri = QUrl(QStringLiteral("https://probe.example/generate_204"));
  t.resolverIp = QStringLiteral("9.9.9.9");
  t.apiBase = QUrl(QStringLiteral("https://api.example/functions/v1"));
  t.headers = {{"apikey", "k-123"}};
  return t;
}

// A healthy network: probe 204 with the server's date, two IPv4 addresses, backend 404.
std::shared_ptr<ScriptedPorts> healthyPorts() {
  auto p = std::make_shared<ScriptedPorts>();
  p->probe.status = 204;
  p->probe.serverDate = kServerNow;
  // Only the first address gets a TCP entry below; the second would be refused if it were tried.
  p->dns.addresses = {{4, "10.0.0.1"}, {4, "10.0.0.2"}};
  p->tcp["10.0.0.1"] = {true, ErrorKind::none};
  p->api.status = 404;
  return p;
}

// Blocks until the whole run is done, so the check on this stack frame outlives its coroutine.
// Each progress report is stored as a copy of the full step map, which lets tests look at earlier
// states afterwards.
ConnectionReport runScripted(const std::shared_ptr<ScriptedPorts>& ports, std::vector<StepMap>* progress = nullptr,
                             ConnectionCheck** out = nullptr) {
  ConnectionCheck check(ports, scriptedTargets());
  if (out) *out = &check;
  return QCoro::waitFor(check.run([progress](const StepMap& m) {
    if (progress) progress->push_back(m);
  }));
}

TEST(ConnectionCheck, HealthyRunPassesInOrderWithProgress) {
  auto ports = healthyPorts();
  std::vector<StepMap> progress;
  const ConnectionReport r = runScripted(ports, &progress);
  EXPECT_EQ(r.verdict, ConnectionVerdict::allOk);
  // D:2/0 counts two IPv4 addresses and no IPv6 ones, which is why the 6 field is a dash. The 404
  // still counts as a pass, since it proves the backend answered.
  EXPECT_EQ(r.reportCode, "N:204 C:ok D:2/0 4:ok 6:- T:ok H:404 V:0");
  EXPECT_EQ(ports->calls, (std::vector<QString>{"http probe.example", "dns api.example", "tcp 10.0.0.1:443",
                                                "tls api.example", "http api.example"}));
  // The first address accepted, so the second is never tried and TLS goes to the first.
  EXPECT_EQ(ports->tlsAddress, "10.0.0.1");
  ASSERT_EQ(ports->apiHeaders.size(), 1);
  EXPECT_EQ(ports->apiHeaders[0].first, "apikey");
  // Running and final for each of the seven steps.
  ASSERT_EQ(progress.size(), 14u);
  // A report carries all steps, so those not yet reached are visible as pending.
  EXPECT_EQ(progress[0].at(CheckStep::internet).state, CheckState::running);
  EXPECT_EQ(progress[0].at(CheckStep::api).state, CheckState::pending);
  EXPECT_EQ(progress[1].at(CheckStep::internet).state, CheckState::pass);
  // With no IPv6 address the step makes no call and takes no time; the internet step made one call
  // of 10 ms.
  EXPECT_EQ(r.steps.at(CheckStep::tcp6).ms, 0);
  EXPECT_EQ(r.steps.at(CheckStep::internet).ms, 10);
}

TEST(ConnectionCheck, OnlyIpv6AndSecondAddressAccepts) {
  auto ports = healthyPorts();
  ports->dns.addresses = {{6, "fd00::1"}, {6, "fd00::2"}};
  // With the map cleared, fd00::1 is refused and only fd00::2 accepts. The TLS step must then use
  // the address that accepted, not the first one in the DNS answer.
  ports->tcp.clear();
  ports->tcp["fd00::2"] = {true, ErrorKind::none};
  const ConnectionReport r = runScripted(ports);
  EXPECT_EQ(r.steps.at(CheckStep::tcp4).state, CheckState::skipped);
  EXPECT_EQ(r.steps.at(CheckStep::tcp6).state, CheckState::pass);
  EXPECT_EQ(ports->tlsAddress, "fd00::2");
  EXPECT_EQ(r.verdict, ConnectionVerdict::allOk);
}

// Addresses .1 and .2 are missing from the script and so refused, .3 is unreachable, and .4 would
// accept but lies past the limit of three. The step therefore fails with the error of .3, the last
// one tried.
TEST(ConnectionCheck, TcpTriesAtMostThreeAddressesAndKeepsLastError) {
  auto ports = healthyPorts();
  ports->dns.addresses = {{4, "10.0.0.1"}, {4, "10.0.0.2"}, {4, "10.0.0.3"}, {4, "10.0.0.4"}};
  ports->tcp.clear();
  ports->tcp["10.0.0.3"] = {false, ErrorKind::unreachable};
  ports->tcp["10.0.0.4"] = {true, ErrorKind::none};
  // The backend has to fail too: a passing api step gives allOk even when an earlier step failed,
  // as the skipped-clock test shows, and would hide the TCP verdict.
  ports->api = HttpProbe{};
  ports->api.error = ErrorKind::timeout;
  const ConnectionReport r = runScripted(ports);
  EXPECT_EQ(r.steps.at(CheckStep::tcp4).state, CheckState::fail);
  EXPECT_EQ(r.steps.at(CheckStep::tcp4).error, ErrorKind::unreachable);
  EXPECT_EQ(r.steps.at(CheckStep::tls).state, CheckState::skipped);
  EXPECT_EQ(r.verdict, ConnectionVerdict::tcpBlocked);
  EXPECT_EQ(std::count_if(ports->calls.begin(), ports->calls.end(), [](const QString& c) { return c.startsWith("tcp"); }), 3);
}

TEST(ConnectionCheck, CertificateFailureReadsDateThroughSecondProbe) {
  auto ports = healthyPorts();
  ports->probe = HttpProbe{};
  ports->probe.error = ErrorKind::certificate;
  ports->probeAnyCert.status = 204;
  ports->probeAnyCert.serverDate = kServerNow;
  // 7230 seconds are 120.5 minutes, and the report shows 120. The sign is device minus server, so
  // a device that runs ahead gives a positive skew.
  ports->utc = kServerNow.addSecs(2 * 3600 + 30);  // device two hours ahead
  ports->tls = {false, ErrorKind::certificate};
  ports->api = HttpProbe{};
  ports->api.error = ErrorKind::certificate;
  const ConnectionReport r = runScripted(ports);
  // The checked probe failed on its certificate and brought no date, so the clock step asks again
  // with any certificate accepted, just to read the time.
  EXPECT_EQ(ports->calls[1], "http probe.example any");
  EXPECT_EQ(r.steps.at(CheckStep::clock).state, CheckState::fail);
  EXPECT_EQ(r.steps.at(CheckStep::clock).skewMinutes, 120);
  EXPECT_EQ(r.verdict, ConnectionVerdict::clockWrong);
  EXPECT_TRUE(r.reportCode.contains(" C:+120 ")) << r.reportCode.toStdString();
}

TEST(ConnectionCheck, SkippedClockIsComputedFromTheApiDate) {
  auto ports = healthyPorts();
  // Without a date from the probe the clock step has nothing to compare and is skipped at first.
  // The date in the later api answer fills it in: -3600 seconds give -60 minutes.
  ports->probe.serverDate.reset();
  ports->utc = kServerNow.addSecs(-3600);  // device an hour behind
  ports->api.serverDate = kServerNow;
  const ConnectionReport r = runScripted(ports);
  EXPECT_EQ(r.steps.at(CheckStep::clock).state, CheckState::fail);
  EXPECT_EQ(r.steps.at(CheckStep::clock).skewMinutes, -60);
  // The late result cost no call of its own, so its duration stays 0.
  EXPECT_EQ(r.steps.at(CheckStep::clock).ms, 0);
  EXPECT_EQ(r.verdict, ConnectionVerdict::allOk);  // api passed
}

TEST(ConnectionCheck, ProbeDnsFailureTriesTheResolver) {
  // Starts from blank ports instead of the healthy set, so nothing answers except what is scripted
  // here.
  auto ports = std::make_shared<ScriptedPorts>();
  ports->probe.error = ErrorKind::dns;
  ports->dns.error = ErrorKind::dns;
  ports->tcp["9.9.9.9"] = {true, ErrorKind::none};
  const ConnectionReport r = runScripted(ports);
  EXPECT_EQ(ports->calls[1], "tcp 9.9.9.9:443");
  // The plus after dn records that the resolver's address accepted a connection. It turns the
  // verdict into failing DNS (V:3) instead of no internet (V:1).
  EXPECT_EQ(r.reportCode, "N:dn+ C:- D:dn 4:- 6:- T:- H:- V:3");
}

TEST(ConnectionCheck, NearlySpentBudgetStillGivesTheFloor) {
  auto ports = healthyPorts();
  // Internet, DNS and TCP take 3 x 9950 = 29850 ms. TLS and api must still get the floor as their
  // limit, not a zero or negative remainder.
  ports->callMs = 9950;  // three calls eat the budget before tls
  const ConnectionReport r = runScripted(ports);
  ASSERT_EQ(ports->calls[3], "tls api.example");
  EXPECT_EQ(ports->timeouts[0], 5000);
  EXPECT_EQ(ports->timeouts[3], ConnectionCheck::kFloorMs);
  EXPECT_EQ(ports->timeouts[4], ConnectionCheck::kFloorMs);
}

TEST(ConnectionCheck, CancelDuringDnsEndsWithPendingSteps) {
  auto ports = healthyPorts();
  std::vector<StepMap> progress;
  auto check = std::make_unique<ConnectionCheck>(ports, scriptedTargets());
  // Cancels while the lookup is still in flight. The lookup then answers normally, but the check
  // must drop that answer, report no further progress and start no further call.
  ports->duringResolve = [&] { check->cancel(); };
  const ConnectionReport r = QCoro::waitFor(check->run([&](const StepMap& m) { progress.push_back(m); }));
  EXPECT_EQ(r.steps.at(CheckStep::tcp4).state, CheckState::pending);
  EXPECT_EQ(r.steps.at(CheckStep::api).state, CheckState::pending);
  EXPECT_EQ(progress.size(), 5u);  // internet, clock, dns running; nothing after the cancel
  EXPECT_EQ(progress.back().at(CheckStep::dns).state, CheckState::running);
  EXPECT_EQ(ports->calls.size(), 2u);
}

TEST(ConnectionCheck, GuardEndsAHangingOperationAsTimeout) {
  // Drives the guard's timer; the ports' own clock is separate and does not move with it.
  platform::FakeClock clock;
  auto ports = healthyPorts();
  ports->hangResolve = true;
  ConnectionCheck check(ports, scriptedTargets());
  Task<ConnectionReport> task = check.run();
  // Lets the run get as far as the hanging lookup, which the two logged calls confirm, before time
  // is moved.
  QCoreApplication::processEvents();
  EXPECT_EQ(ports->calls.size(), 2u);
  // The lookup's own 4000 ms limit plus the grace: the guard steps in only when a port has failed
  // to honour its limit.
  clock.advance(4000 + ConnectionCheck::kGuardGraceMs);
  const ConnectionReport r = QCoro::waitFor(task);
  EXPECT_EQ(r.steps.at(CheckStep::dns).state, CheckState::fail);
  EXPECT_EQ(r.steps.at(CheckStep::dns).error, ErrorKind::timeout);
  EXPECT_EQ(r.steps.at(CheckStep::api).state, CheckState::skipped);
  EXPECT_EQ(r.verdict, ConnectionVerdict::dnsFails);
  // The lookup is still suspended after the report is out. It reads its answer from the ports when
  // it resumes, so it must be released while they still exist.
  ports->hang->set();  // let the abandoned operation finish
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace ombrix::conncheck
