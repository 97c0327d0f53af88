#pragma once
// Results of the connection check's seven steps, the error kinds they fail with, and the two
// pure rules that turn them into a verdict and a report code the user can read out to support.
#include <QDateTime>
#include <QString>

#include <array>
#include <map>
#include <optional>

namespace ombrix::conncheck {

enum class CheckStep { internet, clock, dns, tcp4, tcp6, tls, api };
inline constexpr int kCheckStepCount = 7;
inline constexpr std::array<CheckStep, kCheckStepCount> kAllCheckSteps = {
    CheckStep::internet, CheckStep::clock, CheckStep::dns, CheckStep::tcp4,
    CheckStep::tcp6,     CheckStep::tls,   CheckStep::api};

enum class CheckState { pending, running, pass, fail, skipped };

enum class ErrorKind { none, timeout, unreachable, refused, dns, certificate, hostname, handshake, other };

enum class ConnectionVerdict {
  allOk, noInternet, clockWrong, dnsFails, ipv6Broken, tcpBlocked, tlsProblem, serverError, unknown, serverSilent
};

QString checkStepName(CheckStep step);
QString checkStateName(CheckState state);
QString errorKindName(ErrorKind kind);
// The two letters of the report code ("ok", "to", "nr", ...).
QString errorKindLetters(ErrorKind kind);
bool isTlsKind(ErrorKind kind);

struct StepResult {
  CheckStep step = CheckStep::internet;
  CheckState state = CheckState::pending;
  qint64 ms = 0;
  ErrorKind error = ErrorKind::none;
  std::optional<int> httpStatus;
  std::optional<int> skewMinutes;
  std::optional<int> ipv4Count;
  std::optional<int> ipv6Count;
  std::optional<QDateTime> serverDate;  // UTC
  std::optional<bool> resolverReachable;

  bool passed() const { return state == CheckState::pass; }
  bool failed() const { return state == CheckState::fail; }
  // "StepResult(dns pass 12ms none)"
  QString toString() const;
};

using StepMap = std::map<CheckStep, StepResult>;

class ConnectionRules {
public:
  static ConnectionVerdict decide(const StepMap& steps);
  static QString reportCode(const StepMap& steps);
};

struct ConnectionReport {
  ConnectionReport() = default;
  ConnectionReport(StepMap steps, qint64 totalMs);
  StepMap steps;
  qint64 totalMs = 0;
  ConnectionVerdict verdict = ConnectionVerdict::unknown;
  QString reportCode;
};

}  // namespace ombrix::conncheck
