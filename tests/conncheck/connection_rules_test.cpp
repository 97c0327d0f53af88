/*
 * Tests the rules that turn a finished step map into a verdict and a short report code, using maps
 * filled in by hand, with no ports, clock or coroutine involved. Tests start from an all-pending
 * map or from one that is healthy up to the api step, overwrite the steps they care about, and
 * compare both results. Verdict and code are checked together because the code ends in the
 * verdict's number.
 */
#include "services/conncheck/connection_rules.h"

#include <gtest/gtest.h>

namespace ombrix::conncheck {
namespace {

// Sets only step, state and error; the other fields keep their defaults. Assigning the result over
// an existing entry therefore wipes its HTTP status, address counts and skew, so tests set those
// after the assignment, not before.
StepResult ruleStep(CheckStep step, CheckState state, ErrorKind error = ErrorKind::none) {
  StepResult r;
  r.step = step;
  r.state = state;
  r.error = error;
  return r;
}

// All seven steps pending; tests fill in what ran.
StepMap pendingMap() {
  StepMap m;
  for (CheckStep s : kAllCheckSteps) m[s] = ruleStep(s, CheckState::pending);
  return m;
}

const auto P = CheckState::pass;
const auto F = CheckState::fail;
// Skipped, pending and running steps all print as a dash in the report code.
const auto K = CheckState::skipped;

// Everything up to TLS has passed over IPv4, with IPv6 skipped to match its count of zero. The api
// step is left pending, so each test has to supply the backend's outcome itself.
StepMap healthyUntilApi() {
  StepMap m = pendingMap();
  m[CheckStep::internet] = ruleStep(CheckStep::internet, P);
  m[CheckStep::internet].httpStatus = 204;
  m[CheckStep::clock] = ruleStep(CheckStep::clock, P);
  m[CheckStep::dns] = ruleStep(CheckStep::dns, P);
  m[CheckStep::dns].ipv4Count = 2;
  m[CheckStep::dns].ipv6Count = 0;
  m[CheckStep::tcp4] = ruleStep(CheckStep::tcp4, P);
  m[CheckStep::tcp6] = ruleStep(CheckStep::tcp6, K);
  m[CheckStep::tls] = ruleStep(CheckStep::tls, P);
  return m;
}

TEST(ConnectionRules, AllReachableBackend404IsAllOk) {
  StepMap m = healthyUntilApi();
  m[CheckStep::api] = ruleStep(CheckStep::api, P);
  // The H field prints the status number when there is one, even for a pass, so it reads 404 and
  // not ok.
  m[CheckStep::api].httpStatus = 404;
  const ConnectionReport report(m, 10);
  EXPECT_EQ(report.verdict, ConnectionVerdict::allOk);
  EXPECT_EQ(report.reportCode, "N:204 C:ok D:2/0 4:ok 6:- T:ok H:404 V:0");
}

TEST(ConnectionRules, NoNetworkAndResolverReachability) {
  StepMap m = pendingMap();
  m[CheckStep::internet] = ruleStep(CheckStep::internet, F, ErrorKind::dns);
  // A second attempt straight to the resolver's address decides between the two verdicts: with it
  // unreachable the device has no internet, with it reachable only name lookup is broken. The same
  // map is checked both ways, and only the plus sign and the verdict number change.
  m[CheckStep::internet].resolverReachable = false;
  m[CheckStep::clock] = ruleStep(CheckStep::clock, K);
  m[CheckStep::dns] = ruleStep(CheckStep::dns, F, ErrorKind::dns);
  for (CheckStep s : {CheckStep::tcp4, CheckStep::tcp6, CheckStep::tls, CheckStep::api}) m[s] = ruleStep(s, K);
  EXPECT_EQ(ConnectionRules::decide(m), ConnectionVerdict::noInternet);
  EXPECT_EQ(ConnectionRules::reportCode(m), "N:dn C:- D:dn 4:- 6:- T:- H:- V:1");

  m[CheckStep::internet].resolverReachable = true;
  EXPECT_EQ(ConnectionRules::decide(m), ConnectionVerdict::dnsFails);
  EXPECT_EQ(ConnectionRules::reportCode(m), "N:dn+ C:- D:dn 4:- 6:- T:- H:- V:3");
}

TEST(ConnectionRules, ClockAheadWithCertificateFailuresIsClockWrong) {
  StepMap m = healthyUntilApi();
  // The new entry drops the 204 set by the healthy map, so the N field shows the error ce instead
  // of a status.
  m[CheckStep::internet] = ruleStep(CheckStep::internet, F, ErrorKind::certificate);
  m[CheckStep::clock] = ruleStep(CheckStep::clock, F);
  // A wrong clock makes valid certificates look expired or not yet valid, so the clock takes the
  // blame for the certificate failures around it.
  m[CheckStep::clock].skewMinutes = 120;
  m[CheckStep::tls] = ruleStep(CheckStep::tls, F, ErrorKind::certificate);
  m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::certificate);
  EXPECT_EQ(ConnectionRules::decide(m), ConnectionVerdict::clockWrong);
  EXPECT_EQ(ConnectionRules::reportCode(m), "N:ce C:+120 D:2/0 4:ok 6:- T:ce H:ce V:2");
  // The sign is always printed: +120 for a device ahead, -7 for one behind.
  m[CheckStep::clock].skewMinutes = -7;
  EXPECT_TRUE(ConnectionRules::reportCode(m).startsWith("N:ce C:-7 "));
}

// Each row changes a fresh healthy map and names the expected verdict and code. Several rows hold
// more than one failure, so they also fix which failure wins.
TEST(ConnectionRules, VerdictTable) {
  struct Case {
    const char* name;
    std::function<void(StepMap&)> change;
    ConnectionVerdict verdict;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"ipv6 broken wins over tls",
       [](StepMap& m) {
         // Changes the count in place, so the two IPv4 addresses stay and the field reads D:2/1.
         // IPv4 passed and only IPv6 was refused, and that outranks the handshake errors that
         // follow from it.
         m[CheckStep::dns].ipv6Count = 1;
         m[CheckStep::tcp6] = ruleStep(CheckStep::tcp6, F, ErrorKind::refused);
         m[CheckStep::tls] = ruleStep(CheckStep::tls, F, ErrorKind::handshake);
         m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::handshake);
       },
       ConnectionVerdict::ipv6Broken, "N:204 C:ok D:2/1 4:ok 6:rf T:hs H:hs V:4"},
      {"tcp blocked",
       [](StepMap& m) {
         // TLS is skipped because no address accepted a connection, and the verdict goes to the
         // TCP step although the api step timed out as well.
         m[CheckStep::tcp4] = ruleStep(CheckStep::tcp4, F, ErrorKind::timeout);
         m[CheckStep::tls] = ruleStep(CheckStep::tls, K);
         m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::timeout);
       },
       ConnectionVerdict::tcpBlocked, "N:204 C:ok D:2/0 4:to 6:- T:- H:to V:5"},
      {"tls problem",
       [](StepMap& m) {
         m[CheckStep::tls] = ruleStep(CheckStep::tls, F, ErrorKind::hostname);
         m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::hostname);
       },
       ConnectionVerdict::tlsProblem, "N:204 C:ok D:2/0 4:ok 6:- T:hn H:hn V:6"},
      {"server error 503",
       [](StepMap& m) {
         // The error kind alone would say little; the status set next is what makes this a server
         // error, and it is printed in place of the error. A timeout without a status, in the next
         // row, means a silent server instead.
         m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::other);
         m[CheckStep::api].httpStatus = 503;
       },
       ConnectionVerdict::serverError, "N:204 C:ok D:2/0 4:ok 6:- T:ok H:503 V:7"},
      {"server silent",
       [](StepMap& m) { m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::timeout); },
       ConnectionVerdict::serverSilent, "N:204 C:ok D:2/0 4:ok 6:- T:ok H:to V:9"},
      {"api certificate failure alone is unknown",
       [](StepMap& m) { m[CheckStep::api] = ruleStep(CheckStep::api, F, ErrorKind::certificate); },
       ConnectionVerdict::unknown, "N:204 C:ok D:2/0 4:ok 6:- T:ok H:ce V:8"},
      {"dns fails while internet works",
       [](StepMap& m) {
         // Replacing the entry also drops its address counts, and the field shows the error dn
         // where the counts would be. The passed internet step does not soften the verdict.
         m[CheckStep::dns] = ruleStep(CheckStep::dns, F, ErrorKind::dns);
         m[CheckStep::tcp4] = ruleStep(CheckStep::tcp4, K);
         m[CheckStep::tls] = ruleStep(CheckStep::tls, K);
         m[CheckStep::api] = ruleStep(CheckStep::api, K);
       },
       ConnectionVerdict::dnsFails, "N:204 C:ok D:dn 4:- 6:- T:- H:- V:3"},
      {"cancelled run reads dashes",
       [](StepMap& m) {
         // A cancelled run can leave a step running. With the api step still pending there is no
         // evidence for a verdict, so the result is unknown.
         m[CheckStep::tcp4] = ruleStep(CheckStep::tcp4, CheckState::running);
         m[CheckStep::tls] = ruleStep(CheckStep::tls, CheckState::pending);
       },
       ConnectionVerdict::unknown, "N:204 C:ok D:2/0 4:- 6:- T:- H:- V:8"},
  };
  // A new map for every row keeps one row's changes out of the next.
  for (const Case& c : cases) {
    StepMap m = healthyUntilApi();
    c.change(m);
    EXPECT_EQ(ConnectionRules::decide(m), c.verdict) << c.name;
    EXPECT_EQ(ConnectionRules::reportCode(m), QString::fromLatin1(c.code)) << c.name;
  }
}

TEST(ConnectionRules, StepTextForLogs) {
  StepResult r = ruleStep(CheckStep::tcp6, F, ErrorKind::refused);
  r.ms = 12;
  // The error comes last, after the step name, the state and the duration.
  EXPECT_EQ(r.toString(), "StepResult(tcp6 fail 12ms refused)");
}

}  // namespace
}  // namespace ombrix::conncheck
