/*
 * Runs a connection diagnosis as a chain of coroutines and turns the step results into one report.
 * runCheck() awaits the steps one after another through runStep(), which publishes each as running
 * and then as finished; the addresses found by dns feed the tcp steps, and the address that
 * connected feeds tls. Each network call passes through guarded(), which turns a hang or an
 * exception into an error kind, so a failed probe does not end the run. The steps share one State
 * held by shared_ptr, which lets a run outlive the ConnectionCheck that started it.
 */
#include "services/conncheck/connection_check.h"

#include "platform/settings.h"
#include "platform/timer.h"
#include "platform/async_event.h"
#include "services/crash/crash_reporter.h"

#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace ombrix::conncheck {

using platform::Task;

struct ConnectionCheck::State {
  std::shared_ptr<ConnectionPorts> ports;
  ConnectionTargets targets;
  bool cancelled = false;
  bool running = false;
  qint64 t0 = 0;
  ProgressFn onProgress;
  StepMap steps;
  QList<ProbeAddress> addresses;
  QString connectedV4;
  QString connectedV6;
};

namespace {

using CheckState_ = ConnectionCheck::State;

// Cuts a step's limit to what is left of the budget but not below the floor. With a 5000 ms limit,
// 28000 ms elapsed gives 2000, while 29500 ms elapsed gives 1500 rather than 500, so late steps
// can run past the budget.
int stepTimeout(CheckState_& s, int limitMs) {
  const qint64 remaining = ConnectionCheck::kBudgetMs - (s.ports->nowMs() - s.t0);
  return int(std::min<qint64>(limitMs, std::max<qint64>(ConnectionCheck::kFloorMs, remaining)));
}

void putStep(CheckState_& s, const StepResult& r) {
  s.steps[r.step] = r;
  if (s.onProgress && !s.cancelled) {
    const StepMap copy = s.steps;
    s.onProgress(copy);
  }
}

// The outcome of one guarded port call: the value, or the kind it failed with.
template <class R>
struct GuardSlot {
  std::optional<R> value;
  std::optional<ErrorKind> failure;
  AsyncEvent done;
};

// Runs op and delivers its outcome into slot. The slot is shared because the time-out in guarded()
// may have finished first; keepAlive holds the ports until op has ended.
template <class R>
Task<void> guardRunner(Task<R> op, std::shared_ptr<GuardSlot<R>> slot, std::shared_ptr<ConnectionPorts> keepAlive) {
  std::optional<R> result;
  bool threw = false;
  try {
    R r = co_await op;
    result = std::move(r);
  } catch (...) {
    threw = true;
  }
  // Whoever sets done first wins: a value arriving after the time-out is dropped instead of
  // overwriting the recorded failure.
  if (slot->done.isSet()) co_return;
  if (threw) {
    slot->failure = ErrorKind::other;
  } else {
    slot->value = std::move(result);
  }
  slot->done.set();
  (void)keepAlive;
}

// Awaits op for at most its time-out plus the grace; an operation that hangs past that, or
// throws, becomes onFailure(kind).
template <class R>
Task<R> guarded(Task<R> op, int timeoutMs, std::shared_ptr<ConnectionPorts> ports, std::function<R(ErrorKind)> onFailure) {
  auto slot = std::make_shared<GuardSlot<R>>();
  QObject timerCtx;
  // The grace lets the port's own time-out answer first: a 5000 ms call is cut off here only after
  // 7000 ms.
  platform::Timer::singleShot(timeoutMs + ConnectionCheck::kGuardGraceMs, &timerCtx, [slot] {
    if (slot->done.isSet()) return;
    slot->failure = ErrorKind::timeout;
    slot->done.set();
  });
  Task<void> runner = guardRunner<R>(std::move(op), slot, ports);
  auto waiter = slot->done.wait();
  co_await waiter;
  if (slot->value) co_return std::move(*slot->value);
  co_return onFailure(slot->failure.value_or(ErrorKind::other));
}

StepResult makeStep(CheckStep step, CheckState state, ErrorKind error = ErrorKind::none) {
  StepResult r;
  r.step = step;
  r.state = state;
  r.error = error;
  return r;
}

ErrorKind orKind(ErrorKind e, ErrorKind fallback) { return e == ErrorKind::none ? fallback : e; }

Task<StepResult> internetBody(std::shared_ptr<CheckState_> s) {
  const int timeout = stepTimeout(*s, 5000);
  Task<HttpProbe> op = s->ports->httpGet(s->targets.probeUri, timeout, {}, false);
  Task<HttpProbe> probeGuard = guarded<HttpProbe>(std::move(op), timeout, s->ports, [](ErrorKind e) {
    HttpProbe p;
    p.error = e;
    return p;
  });
  HttpProbe probe = co_await probeGuard;
  StepResult r = makeStep(CheckStep::internet, CheckState::pass);
  // Any HTTP status passes here, even a 500, since an answer of any kind shows the probe host was
  // reached.
  if (probe.status && probe.error == ErrorKind::none) {
    r.httpStatus = probe.status;
    r.serverDate = probe.serverDate;
    co_return r;
  }
  r.state = CheckState::fail;
  r.error = orKind(probe.error, ErrorKind::other);
  // Connecting to the resolver by IP address needs no name lookup, so it shows whether the network
  // works while only name resolution fails. The step stays failed either way.
  if (r.error == ErrorKind::dns && !s->targets.resolverIp.isEmpty()) {
    const int t = stepTimeout(*s, 3000);
    Task<ProbeOutcome> tcp = s->ports->tcpConnect(s->targets.resolverIp, s->targets.servicePort, t);
    Task<ProbeOutcome> oGuard = guarded<ProbeOutcome>(std::move(tcp), t, s->ports, [](ErrorKind e) {
      return ProbeOutcome{false, e};
    });
    ProbeOutcome o = co_await oGuard;
    r.resolverReachable = o.ok;
  }
  co_return r;
}

// A positive skew means the device clock is ahead. Exactly 300000 ms still passes; 330000 ms fails
// and is given as 5 minutes, and -90000 ms passes as -1.
StepResult clockFrom(CheckState_& s, const QDateTime& serverDate) {
  const qint64 skewMs = serverDate.msecsTo(s.ports->nowUtc());
  StepResult r = makeStep(CheckStep::clock, std::llabs(skewMs) <= 300000 ? CheckState::pass : CheckState::fail);
  r.skewMinutes = int(skewMs / 60000);  // truncated towards zero
  return r;
}

Task<StepResult> clockBody(std::shared_ptr<CheckState_> s, StepResult internet) {
  std::optional<QDateTime> date = internet.serverDate;
  // A wrong device clock can itself make a valid certificate look expired or not yet valid, so a
  // TLS failure is the one case in which a second request for the date is made.
  if (!date && internet.failed() && isTlsKind(internet.error)) {
    // Only the Date header of the public probe is read; this request never goes to the backend
    // and carries nothing beyond the minimum.
    const int timeout = stepTimeout(*s, 3000);
    Task<HttpProbe> op = s->ports->httpGet(s->targets.probeUri, timeout, {}, true);
    Task<HttpProbe> probeGuard = guarded<HttpProbe>(std::move(op), timeout, s->ports, [](ErrorKind e) {
      HttpProbe p;
      p.error = e;
      return p;
    });
    HttpProbe probe = co_await probeGuard;
    date = probe.serverDate;
  }
  if (!date) co_return makeStep(CheckStep::clock, CheckState::skipped);
  co_return clockFrom(*s, *date);
}

Task<StepResult> dnsBody(std::shared_ptr<CheckState_> s) {
  const int timeout = stepTimeout(*s, 4000);
  Task<DnsProbe> op = s->ports->resolve(s->targets.apiBase.host(), timeout);
  Task<DnsProbe> probeGuard = guarded<DnsProbe>(std::move(op), timeout, s->ports, [](ErrorKind e) {
    DnsProbe p;
    p.error = e;
    return p;
  });
  DnsProbe probe = co_await probeGuard;
  // Kept in the shared state because the step result only receives the counts; runCheck() splits
  // the list by family for the tcp steps.
  s->addresses = probe.addresses;
  StepResult r = makeStep(CheckStep::dns, CheckState::pass);
  if (!probe.addresses.isEmpty()) {
    r.ipv4Count = probe.v4();
    r.ipv6Count = probe.v6();
    co_return r;
  }
  r.state = CheckState::fail;
  r.error = orKind(probe.error, ErrorKind::dns);
  r.ipv4Count = 0;
  r.ipv6Count = 0;
  co_return r;
}

// Tries up to three addresses in turn until one connects, and stores that one for the tls step.
// The attempts share one limit: with 6000 ms, a first address refused after 2000 ms leaves 4000
// for the second, and with under 300 ms left no further attempt starts.
Task<StepResult> tcpBody(std::shared_ptr<CheckState_> s, CheckStep step, QList<ProbeAddress> list) {
  if (list.isEmpty()) co_return makeStep(step, CheckState::skipped);
  const qint64 start = s->ports->nowMs();
  const int limit = stepTimeout(*s, 6000);
  ErrorKind last = ErrorKind::none;
  bool attempted = false;
  for (int i = 0; i < std::min<int>(3, int(list.size())); ++i) {
    if (s->cancelled) break;
    const qint64 left = limit - (s->ports->nowMs() - start);
    if (left < 300) break;
    attempted = true;
    Task<ProbeOutcome> op = s->ports->tcpConnect(list[i].address, s->targets.servicePort, int(left));
    Task<ProbeOutcome> oGuard = guarded<ProbeOutcome>(std::move(op), int(left), s->ports, [](ErrorKind e) {
      return ProbeOutcome{false, e};
    });
    ProbeOutcome o = co_await oGuard;
    if (o.ok) {
      (step == CheckStep::tcp4 ? s->connectedV4 : s->connectedV6) = list[i].address;
      co_return makeStep(step, CheckState::pass);
    }
    last = o.error;
  }
  // With several failures the last one is reported; the kind is other when no attempt was made,
  // for instance after a cancel.
  co_return makeStep(step, CheckState::fail, attempted ? orKind(last, ErrorKind::other) : ErrorKind::other);
}

Task<StepResult> tlsBody(std::shared_ptr<CheckState_> s, QString address) {
  if (address.isEmpty()) co_return makeStep(CheckStep::tls, CheckState::skipped);
  const int timeout = stepTimeout(*s, 5000);
  Task<ProbeOutcome> op =
      s->ports->tlsHandshake(s->targets.apiBase.host(), address, s->targets.servicePort, timeout);
  Task<ProbeOutcome> oGuard = guarded<ProbeOutcome>(std::move(op), timeout, s->ports, [](ErrorKind e) {
    return ProbeOutcome{false, e};
  });
  ProbeOutcome o = co_await oGuard;
  if (o.ok) co_return makeStep(CheckStep::tls, CheckState::pass);
  co_return makeStep(CheckStep::tls, CheckState::fail, orKind(o.error, ErrorKind::other));
}

Task<StepResult> apiBody(std::shared_ptr<CheckState_> s, bool dnsPassed) {
  // Depends on dns alone, so the request is still made when the tcp or tls step failed.
  if (!dnsPassed) co_return makeStep(CheckStep::api, CheckState::skipped);
  const int timeout = stepTimeout(*s, 6000);
  Task<HttpProbe> op = s->ports->httpGet(s->targets.apiBase, timeout, s->targets.headers, false);
  Task<HttpProbe> probeGuard = guarded<HttpProbe>(std::move(op), timeout, s->ports, [](ErrorKind e) {
    HttpProbe p;
    p.error = e;
    return p;
  });
  HttpProbe probe = co_await probeGuard;
  StepResult r = makeStep(CheckStep::api, CheckState::pass);
  if (!probe.status || probe.error != ErrorKind::none) {
    r.state = CheckState::fail;
    r.error = orKind(probe.error, ErrorKind::other);
    co_return r;
  }
  r.httpStatus = probe.status;
  r.serverDate = probe.serverDate;
  // Only statuses from 500 up fail: a 401 or 404 passes because the backend responded. Status and
  // date are set before this test, so a 503 can still supply the clock.
  if (*probe.status >= 500) {
    r.state = CheckState::fail;
    r.error = ErrorKind::other;
  }
  co_return r;
}

// Publishes running, runs the body, publishes the final result with its duration.
Task<StepResult> runStep(std::shared_ptr<CheckState_> s, CheckStep step, std::function<Task<StepResult>()> makeBody) {
  putStep(*s, makeStep(step, CheckState::running));
  const qint64 started = s->ports->nowMs();
  StepResult r;
  try {
    Task<StepResult> body = makeBody();
    StepResult got = co_await body;
    r = std::move(got);
  } catch (...) {
    // Neither makeBody nor the body can end the run by throwing; the step fails and the next one
    // follows.
    r = makeStep(step, CheckState::fail, ErrorKind::other);
  }
  r.step = step;
  r.ms = r.state == CheckState::skipped ? 0 : std::max<qint64>(0, s->ports->nowMs() - started);
  putStep(*s, r);
  co_return r;
}

Task<ConnectionReport> runCheck(std::shared_ptr<CheckState_> s) {
  s->t0 = s->ports->nowMs();
  s->steps.clear();
  // Each step starts as pending, so the first progress callback already shows the whole list, and
  // steps not reached after a cancel appear as pending in the report.
  for (CheckStep step : kAllCheckSteps) s->steps[step] = makeStep(step, CheckState::pending);
  s->addresses.clear();
  s->connectedV4.clear();
  s->connectedV6.clear();

  Task<StepResult> internetTask = runStep(s, CheckStep::internet, [s] { return internetBody(s); });
  StepResult internet = co_await internetTask;
  if (!s->cancelled) {
    Task<StepResult> t = runStep(s, CheckStep::clock, [s, internet] { return clockBody(s, internet); });
    co_await t;
  }
  StepResult dns;
  if (!s->cancelled) {
    Task<StepResult> t = runStep(s, CheckStep::dns, [s] { return dnsBody(s); });
    dns = co_await t;
  }
  QList<ProbeAddress> v4, v6;
  if (dns.passed()) {
    for (const ProbeAddress& a : s->addresses) (a.family == 6 ? v6 : v4).append(a);
  }
  StepResult tcp4, tcp6;
  if (!s->cancelled) {
    Task<StepResult> t = runStep(s, CheckStep::tcp4, [s, v4] { return tcpBody(s, CheckStep::tcp4, v4); });
    tcp4 = co_await t;
  }
  if (!s->cancelled) {
    Task<StepResult> t = runStep(s, CheckStep::tcp6, [s, v6] { return tcpBody(s, CheckStep::tcp6, v6); });
    tcp6 = co_await t;
  }
  if (!s->cancelled) {
    // IPv4 is preferred when both families connected; with neither, the address is empty and tls
    // is skipped.
    const QString address = tcp4.passed() ? s->connectedV4 : tcp6.passed() ? s->connectedV6 : QString();
    Task<StepResult> t = runStep(s, CheckStep::tls, [s, address] { return tlsBody(s, address); });
    co_await t;
  }
  StepResult api;
  if (!s->cancelled) {
    const bool dnsPassed = dns.passed();
    Task<StepResult> t = runStep(s, CheckStep::api, [s, dnsPassed] { return apiBody(s, dnsPassed); });
    api = co_await t;
  }
  // Second chance for a skipped clock: the date of the api answer is used. It costs no request of
  // its own, so ms is 0 and the step goes straight to its result without showing running again.
  if (!s->cancelled && s->steps[CheckStep::clock].state == CheckState::skipped && api.serverDate) {
    StepResult clock = clockFrom(*s, *api.serverDate);
    clock.ms = 0;
    putStep(*s, clock);
  }
  const StepMap copy = s->steps;
  ConnectionReport report(copy, s->ports->nowMs() - s->t0);
  if (report.verdict != ConnectionVerdict::allOk) {
    CrashReporter::instance().nonFatal(QStringLiteral("connection_check_bad"),
                                       {{QStringLiteral("v"), double(int(report.verdict))}});
  }
  s->running = false;
  co_return report;
}

}  // namespace

ConnectionTargets ConnectionTargets::fromSettings() {
  ConnectionTargets t;
  t.probeUri = QUrl(platform::AppSettings::value(QStringLiteral("conncheck_probe_url"),
                                                 QStringLiteral("https://www.gstatic.com/generate_204")));
  t.resolverIp = platform::AppSettings::value(QStringLiteral("conncheck_resolver_ip"), QStringLiteral("1.1.1.1"));
  t.apiBase = QUrl(platform::AppSettings::apiBase());
  const QString key = platform::AppSettings::apiKey();
  if (!key.isEmpty()) t.headers.append({QByteArrayLiteral("apikey"), key.toUtf8()});
  bool ok = false;
  const int port = platform::AppSettings::value(QStringLiteral("conncheck_port")).toInt(&ok);
  // A missing, non-numeric or out-of-range port, such as 70000, leaves the default 443.
  if (ok && port > 0 && port < 65536) t.servicePort = port;
  return t;
}

ConnectionCheck::ConnectionCheck()
    : ConnectionCheck(std::make_shared<SystemConnectionPorts>(), ConnectionTargets::fromSettings()) {}

ConnectionCheck::ConnectionCheck(std::shared_ptr<ConnectionPorts> ports, ConnectionTargets targets)
    : _state(std::make_shared<State>()) {
  _state->ports = std::move(ports);
  _state->targets = std::move(targets);
}

ConnectionCheck::~ConnectionCheck() {
  // A run still in flight keeps its state alive; it stops at the next step.
  _state->cancelled = true;
  _state->onProgress = nullptr;
}

Task<ConnectionReport> ConnectionCheck::run(ProgressFn onProgress) {
  _state->onProgress = std::move(onProgress);
  _state->running = true;
  // Not a coroutine itself: the callback is in place before the task is returned, and the task
  // holds the state by shared_ptr, so destroying this object does not pull it away.
  return runCheck(_state);
}

// Only sets a flag: a port call under way runs on to its own end or time-out, and the run still
// returns a report.
bool ConnectionCheck::cancel() {
  _state->cancelled = true;
  return true;
}

bool ConnectionCheck::isCancelled() const { return _state->cancelled; }

}  // namespace ombrix::conncheck
