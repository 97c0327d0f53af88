/*
 * Turns the results of the check's steps into one verdict and one short code, without I/O or state
 * of its own. decide tests the causes in a fixed order and returns at the first that fits, so an
 * earlier rule hides a later one. A step absent from the map counts as neither passed nor failed.
 * reportCode writes the steps in compact form and ends with the number of decide's verdict.
 * ConnectionReport runs both when it is built from a map and keeps the results beside the steps.
 */
#include "services/conncheck/connection_rules.h"

namespace ombrix::conncheck {

namespace {

// The pointer leads into the caller's map, so it holds only while that entry exists.
const StepResult* findConnStep(const StepMap& steps, CheckStep step) {
  auto it = steps.find(step);
  return it == steps.end() ? nullptr : &it->second;
}

bool stepPassed(const StepMap& steps, CheckStep step) {
  const StepResult* r = findConnStep(steps, step);
  return r && r->passed();
}

bool stepFailed(const StepMap& steps, CheckStep step) {
  const StepResult* r = findConnStep(steps, step);
  return r && r->failed();
}

// "-" for missing, pending, running or skipped; "ok" for pass; the error letters for fail.
QString stepCode(const StepResult* r) {
  if (!r) return QStringLiteral("-");
  switch (r->state) {
    case CheckState::pass:
      return QStringLiteral("ok");
    case CheckState::fail:
      return errorKindLetters(r->error);
    default:
      return QStringLiteral("-");
  }
}

}  // namespace

QString checkStepName(CheckStep step) {
  switch (step) {
    case CheckStep::internet: return QStringLiteral("internet");
    case CheckStep::clock: return QStringLiteral("clock");
    case CheckStep::dns: return QStringLiteral("dns");
    case CheckStep::tcp4: return QStringLiteral("tcp4");
    case CheckStep::tcp6: return QStringLiteral("tcp6");
    case CheckStep::tls: return QStringLiteral("tls");
    case CheckStep::api: return QStringLiteral("api");
  }
  return {};
}

QString checkStateName(CheckState state) {
  switch (state) {
    case CheckState::pending: return QStringLiteral("pending");
    case CheckState::running: return QStringLiteral("running");
    case CheckState::pass: return QStringLiteral("pass");
    case CheckState::fail: return QStringLiteral("fail");
    case CheckState::skipped: return QStringLiteral("skipped");
  }
  return {};
}

QString errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none: return QStringLiteral("none");
    case ErrorKind::timeout: return QStringLiteral("timeout");
    case ErrorKind::unreachable: return QStringLiteral("unreachable");
    case ErrorKind::refused: return QStringLiteral("refused");
    case ErrorKind::dns: return QStringLiteral("dns");
    case ErrorKind::certificate: return QStringLiteral("certificate");
    case ErrorKind::hostname: return QStringLiteral("hostname");
    case ErrorKind::handshake: return QStringLiteral("handshake");
    case ErrorKind::other: return QStringLiteral("other");
  }
  return {};
}

QString errorKindLetters(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none: return QStringLiteral("ok");
    case ErrorKind::timeout: return QStringLiteral("to");
    case ErrorKind::unreachable: return QStringLiteral("nr");
    case ErrorKind::refused: return QStringLiteral("rf");
    case ErrorKind::dns: return QStringLiteral("dn");
    case ErrorKind::certificate: return QStringLiteral("ce");
    case ErrorKind::hostname: return QStringLiteral("hn");
    case ErrorKind::handshake: return QStringLiteral("hs");
    case ErrorKind::other: return QStringLiteral("er");
  }
  return QStringLiteral("er");
}

bool isTlsKind(ErrorKind kind) {
  return kind == ErrorKind::certificate || kind == ErrorKind::hostname || kind == ErrorKind::handshake;
}

QString StepResult::toString() const {
  return QStringLiteral("StepResult(%1 %2 %3ms %4)")
      .arg(checkStepName(step), checkStateName(state), QString::number(ms), errorKindName(error));
}

ConnectionVerdict ConnectionRules::decide(const StepMap& steps) {
  using S = CheckStep;
  const StepResult* internet = findConnStep(steps, S::internet);
  const StepResult* dns = findConnStep(steps, S::dns);
  const StepResult* api = findConnStep(steps, S::api);

  // A passed API step outweighs failures elsewhere, such as a failed tcp6.
  if (stepPassed(steps, S::api)) return ConnectionVerdict::allOk;

  const bool internetFailed = internet && internet->failed();
  // A wrong clock can make a valid certificate look expired or not yet valid. A failed clock takes
  // the blame only together with a TLS or API failure: clock and tls both failed gives clockWrong,
  // not tlsProblem.
  if (stepFailed(steps, S::clock) &&
      (stepFailed(steps, S::tls) || stepFailed(steps, S::api) || (internetFailed && isTlsKind(internet->error)))) {
    return ConnectionVerdict::clockWrong;
  }
  // A TLS error means a peer answered, so it does not count as missing internet. An unset
  // resolverReachable is read as false: a dns error gives dnsFails here only when the resolver is
  // known to be reachable.
  if (internetFailed && !isTlsKind(internet->error) && !stepPassed(steps, S::dns)) {
    const bool resolver = internet->resolverReachable.value_or(false);
    return internet->error == ErrorKind::dns && resolver ? ConnectionVerdict::dnsFails : ConnectionVerdict::noInternet;
  }
  if (stepFailed(steps, S::dns)) return ConnectionVerdict::dnsFails;
  if (dns && dns->ipv6Count.value_or(0) > 0 && stepFailed(steps, S::tcp6) && stepPassed(steps, S::tcp4)) {
    return ConnectionVerdict::ipv6Broken;
  }
  // One family must have failed and neither passed. With tcp4 failed and tcp6 skipped this gives
  // tcpBlocked; with both skipped it falls through.
  if ((stepFailed(steps, S::tcp4) || stepFailed(steps, S::tcp6)) && !stepPassed(steps, S::tcp4) &&
      !stepPassed(steps, S::tcp6)) {
    return ConnectionVerdict::tcpBlocked;
  }
  if (stepFailed(steps, S::tls)) return ConnectionVerdict::tlsProblem;
  // A failed API step with status 404 fits neither this rule nor the next, which needs an absent
  // status, and ends as unknown.
  if (api && api->failed() && api->httpStatus && *api->httpStatus > 499) return ConnectionVerdict::serverError;
  if (api && api->failed() && !api->httpStatus && stepPassed(steps, S::internet) && !stepFailed(steps, S::clock) &&
      stepPassed(steps, S::dns) && (stepPassed(steps, S::tcp4) || stepPassed(steps, S::tcp6)) &&
      stepPassed(steps, S::tls)) {
    const ErrorKind e = api->error;
    if (e == ErrorKind::timeout || e == ErrorKind::unreachable || e == ErrorKind::refused || e == ErrorKind::other) {
      return ConnectionVerdict::serverSilent;
    }
  }
  return ConnectionVerdict::unknown;
}

QString ConnectionRules::reportCode(const StepMap& steps) {
  using S = CheckStep;
  auto httpPart = [&](S step) {
    const StepResult* r = findConnStep(steps, step);
    if (r && r->httpStatus) return QString::number(*r->httpStatus);
    QString code = stepCode(r);
    // The plus keeps the resolver's state visible in the code: a dns failure with a reachable
    // resolver reads "dn+".
    if (step == S::internet && r && r->resolverReachable.value_or(false)) code += QLatin1Char('+');
    return code;
  };
  QString clock;
  {
    const StepResult* r = findConnStep(steps, S::clock);
    if (r && r->failed() && r->skewMinutes) {
      const int skew = *r->skewMinutes;
      // number() writes a minus itself but no plus, so 75 becomes "+75" and -75 stays "-75".
      clock = skew > 0 ? QStringLiteral("+%1").arg(skew) : QString::number(skew);
    } else {
      clock = stepCode(r);
    }
  }
  QString dns;
  {
    const StepResult* r = findConnStep(steps, S::dns);
    if (r && r->passed()) {
      dns = QStringLiteral("%1/%2").arg(r->ipv4Count.value_or(0)).arg(r->ipv6Count.value_or(0));
    } else {
      dns = stepCode(r);
    }
  }
  // V is the enumerator's position, tcpBlocked being 5, so inserting a verdict before others would
  // change what existing codes mean.
  return QStringLiteral("N:%1 C:%2 D:%3 4:%4 6:%5 T:%6 H:%7 V:%8")
      .arg(httpPart(S::internet), clock, dns, stepCode(findConnStep(steps, S::tcp4)),
           stepCode(findConnStep(steps, S::tcp6)), stepCode(findConnStep(steps, S::tls)), httpPart(S::api),
           QString::number(int(decide(steps))));
}

// Members are initialised in declaration order, so steps already holds the moved map when the two
// rules read it. Declaring steps below verdict would break this.
ConnectionReport::ConnectionReport(StepMap s, qint64 total)
    : steps(std::move(s)), totalMs(total), verdict(ConnectionRules::decide(steps)),
      reportCode(ConnectionRules::reportCode(steps)) {}

}  // namespace ombrix::conncheck
