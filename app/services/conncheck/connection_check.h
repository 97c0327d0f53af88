#pragma once
// The connection check: seven steps in a fixed order (internet, clock, dns, tcp4, tcp6, tls,
// api) under a 30 s budget, each step's limit cut to what is left with a 1.5 s floor, every
// port call guarded for 2 s beyond its own time-out. One check per run; cancel() stops it
// before the next step or TCP attempt and the run still ends with a report.
#include "platform/async.h"
#include "platform/http_client.h"
#include "services/conncheck/connection_ports.h"
#include "services/conncheck/connection_rules.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace ombrix::conncheck {

// Where the check looks; the defaults come from the settings ("conncheck_probe_url",
// "conncheck_resolver_ip", the backend base and key).
struct ConnectionTargets {
  QUrl probeUri;           // public endpoint answering 204
  QString resolverIp;      // a public DNS resolver's IPv4 address
  QUrl apiBase;            // backend functions base; its host is what dns, tcp and tls test
  platform::HttpHeaders headers;  // the api step's headers ("apikey")
  int servicePort = 443;   // port of the tcp and tls steps (and of the resolver probe)

  static ConnectionTargets fromSettings();
};

class ConnectionCheck {
public:
  using ProgressFn = std::function<void(const StepMap&)>;

  static constexpr int kBudgetMs = 30000;
  static constexpr int kFloorMs = 1500;
  static constexpr int kGuardGraceMs = 2000;

  ConnectionCheck();  // system ports, targets from the settings
  ConnectionCheck(std::shared_ptr<ConnectionPorts> ports, ConnectionTargets targets);
  ~ConnectionCheck();
  ConnectionCheck(const ConnectionCheck&) = delete;
  ConnectionCheck& operator=(const ConnectionCheck&) = delete;

  // onProgress gets a copy of all seven results after every change (not after cancel).
  platform::Task<ConnectionReport> run(ProgressFn onProgress = {});
  bool cancel();
  bool isCancelled() const;

  struct State;

private:
  std::shared_ptr<State> _state;
};

}  // namespace ombrix::conncheck
