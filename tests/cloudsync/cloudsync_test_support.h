/*
 * Lets the sync engine run without network or real time. The service posts through the fake
 * backend, which records the call, picks the scripted reply, sleeps on the fake clock if asked,
 * and then answers or throws. Nothing moves by itself: pumpEvents alternates Qt events with due
 * fake timers, and settle and settleVoid drive one task that way and hand back its outcome. The
 * fixture joins these parts; a paired start needs the group id stored, the host attached, the
 * startup reported as settled and the clock advanced, in that order.
 */
#pragma once
// One fake backend and one fake clock for the cloud-sync tests: an in-process transport
// whose replies a test scripts per function (optionally taking fake time), a service
// fixture over memory preferences with a scripted host, and helpers that run the event loop.
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "services/backend/backend_gate.h"
#include "services/cloudsync/cloudsync_service.h"
#include "support/task_outcome.h"

namespace ombrix {

// Reaches the engine's worker and guards directly.
class CloudSyncServiceProbe {
public:
  // Holds a plain reference, so a probe must not outlive its service; makeService replaces the
  // service, and a probe from before that call is then stale.
  explicit CloudSyncServiceProbe(CloudSyncService& s) : _s(s) {}
  // The flags are positional, in the order full, incremental, manual, as in want(true, false,
  // false) for a full pass.
  platform::Task<void> want(bool full = false, bool inc = false, bool manual = false) { return _s.want(full, inc, manual); }
  qint64 triggerGap() const { return _s.triggerGap(); }
  int pacedTicks() const { return _s._pacedTicks; }
  bool paused() const { return _s._paused; }
  std::optional<qint64> lastFullPullAt() const { return _s._lastFullPullAt; }
  std::optional<qint64> quietFrom() const { return _s._quietFrom; }
  const OrderedMap<QString>& sentTokens() const { return _s._sentTokens; }
  template <class T>
  platform::Task<T> enqueue(std::function<platform::Task<T>()> task) {
    return _s.enqueueTask<T>(std::move(task));
  }

private:
  CloudSyncService& _s;
};

}  // namespace ombrix

namespace ombrix::cloudsync_test {

using platform::OJson;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// One call the fake backend received.
struct FakeCall {
  // The endpoint name as the service passed it to post, which is also the key that scripts are
  // stored under.
  QString function;
  OJson body;
};

// A reply or a transport failure.
struct FakeReply {
  int status = 200;
  std::string body = "{}";
  std::optional<qint64> retryAfterSec;
  std::optional<CloudSyncErrorKind> transportFailure;  // thrown instead of a reply
  int takesMs = 0;                                     // fake time the call takes

  // These factories fill the struct by position, so the field order above must stay in step with
  // them.
  static FakeReply json(const OJson& body, int status = 200) { return FakeReply{status, body.dump(), {}, {}, 0}; }
  // With no error text the body is an empty object, so a test can send a bare status; otherwise
  // the text goes under "error".
  static FakeReply error(int status, const std::string& error = {}, std::optional<qint64> retry = std::nullopt) {
    OJson b = OJson::object();
    if (!error.empty()) b["error"] = error;
    return FakeReply{status, b.dump(), retry, {}, 0};
  }
  // The zero status and empty body are placeholders: post throws for a transport failure before it
  // builds a response from them.
  static FakeReply failure(CloudSyncErrorKind kind) { return FakeReply{0, {}, {}, kind, 0}; }
};

// Formats the time it is given and does not read the clock, so isoNow(1000) is one second after
// the epoch.
inline std::string isoNow(qint64 ms) { return syncIso(ms).toStdString(); }

// Scripted per function; unscripted functions answer an empty success (a pull answers an
// empty state at the fake clock's time).
class FakeBackend final : public CloudSyncTransport {
public:
  using Handler = std::function<FakeReply(const OJson& body)>;

  // Scripting a function again replaces its earlier handler, so a test can change the answers
  // midway.
  void on(const QString& function, Handler handler) { _handlers[function] = std::move(handler); }
  // The reply is fixed here, so a server time inside it does not follow the clock; use a handler
  // when it should.
  void on(const QString& function, FakeReply reply) {
    _handlers[function] = [reply](const OJson&) { return reply; };
  }
  // Replies taken in order, then the last one again.
  void sequence(const QString& function, std::vector<FakeReply> replies) {
    // List and position are shared pointers because std::function copies its target; copies of the
    // handler then still advance one common position.
    auto shared = std::make_shared<std::vector<FakeReply>>(std::move(replies));
    auto index = std::make_shared<size_t>(0);
    _handlers[function] = [shared, index](const OJson&) {
      // The index is held at the last reply: with two scripted, calls one, two and three get
      // replies 0, 1 and 1. The list needs at least one reply.
      const FakeReply r = (*shared)[std::min(*index, shared->size() - 1)];
      ++*index;
      return r;
    };
  }

  // In order of arrival, including calls that later fail or are still waiting for their reply.
  std::vector<FakeCall> calls;
  std::vector<FakeCall> callsTo(const QString& function) const {
    std::vector<FakeCall> out;
    for (const auto& c : calls)
      if (c.function == function) out.push_back(c);
    return out;
  }
  int count(const QString& function) const { return int(callsTo(function).size()); }
  int inFlight = 0;
  // The largest number of overlapping calls seen so far, for tests that check how far requests run
  // in parallel.
  int peakInFlight = 0;

  // Function and body are taken by value because a coroutine may outlive its caller's arguments.
  // The last two arguments have no influence on the fake.
  platform::Task<CloudSyncRawResponse> post(QString function, QByteArray body, qint64, int) override {
    auto doc = platform::parseJson(body);
    // Recorded before a reply is chosen, so a call that ends in an exception still counts. A body
    // that is not JSON is kept as a default OJson.
    calls.push_back(FakeCall{function, doc ? *doc : OJson()});
    // A copy, so the handler's argument stays valid even if calls grows and moves its elements.
    const OJson request = calls.back().body;
    FakeReply reply;
    // A script takes precedence over the built-in answers; any other unscripted function gets the
    // default reply, status 200 with "{}".
    if (const auto it = _handlers.find(function); it != _handlers.end()) {
      reply = it->second(request);
    } else if (function == QLatin1String("sync-state-pull")) {
      reply = FakeReply::json(OJson{{"favorites", OJson::array()}, {"watch_history", OJson::array()},
                                    {"devices", OJson::array()}, {"server_time", isoNow(platform::Clock::nowMs())}});
    } else if (function == QLatin1String("sync-state-push")) {
      reply = FakeReply::json(OJson{{"ok", true}, {"server_time", isoNow(platform::Clock::nowMs())}});
    }
    // Nothing suspends between this and the decrement unless the reply takes time, so overlap
    // shows up only with takesMs above zero.
    ++inFlight;
    peakInFlight = std::max(peakInFlight, inFlight);
    if (reply.takesMs > 0) co_await platform::sleepMs(reply.takesMs);
    // Lowered before the throw below, so failed calls do not stay counted as in flight.
    --inFlight;
    if (reply.transportFailure) throw CloudSyncApiException(*reply.transportFailure);
    co_return CloudSyncRawResponse{reply.status, QByteArray::fromStdString(reply.body), reply.retryAfterSec};
  }

private:
  std::map<QString, Handler> _handlers;
};

// Records the crash-report notes.
class RecordingCrashNotes final : public CloudSyncCrashNotes {
public:
  void setFlag(const QString& key, bool value) override { flags[key] = value; }
  void event(const QString& name, const QString& number, double value) override {
    events.push_back({name, number, value});
  }
  // Keeps just the latest value per key, while events keeps every entry in order.
  std::map<QString, bool> flags;
  struct Event {
    QString name;
    QString number;
    double value;
  };
  std::vector<Event> events;
};

// Runs posted events (and due fake timers) a number of rounds, or until done() holds.
inline void pumpEvents(platform::FakeClock& clock, const std::function<bool()>& done = {}, int rounds = 200) {
  for (int i = 0; i < rounds; ++i) {
    // Checked before each round, so a condition that already holds costs no round. Running out of
    // rounds is not reported; callers must look at their own result.
    if (done && done()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Timers come after the posted events; what a timer posts is handled in the next round.
    clock.runDue();
  }
}

// Outcome of an awaited task: the value or the kind of the CloudSyncApiException.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<CloudSyncErrorKind> error;
  // Stays false when the rounds ran out first, in which case neither value nor error is set.
  bool finished = false;
};

// Waits for the task and writes its outcome; the error is the kind of a cloud-sync failure,
// "cancelled" for any other.
template <class T>
platform::Task<void> capture(platform::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  platform::Task<testing::TaskOutcome<T>> wrapped = testing::captureOutcome(std::move(task));
  testing::TaskOutcome<T> result = co_await wrapped;
  if (result.value) out->value.emplace(std::move(*result.value));
  else if (const auto e = result.template errorAs<CloudSyncApiException>()) out->error = e->kind();
  else out->error = CloudSyncErrorKind::cancelled;
  // Set last, because the loop in settle stops on it and the test then reads the other two fields.
  out->finished = true;
}

using Done = testing::Done;

// Starts the task and runs the loop until it finished.
template <class T>
std::shared_ptr<Outcome<T>> settle(platform::FakeClock& clock, platform::Task<T> task, int rounds = 400) {
  // Shared with the coroutine, whose frame keeps its own copy, so a task that finishes after the
  // rounds ran out still writes to live memory.
  auto out = std::make_shared<Outcome<T>>();
  capture<T>(std::move(task), out);
  pumpEvents(clock, [&] { return out->finished; }, rounds);
  return out;
}

// A void task needs its own version because std::optional<void> is not allowed; Done stands in as
// the value on success.
inline platform::Task<void> voidCapture(platform::Task<void> task, std::shared_ptr<Outcome<Done>> out) {
  platform::Task<testing::TaskOutcome<void>> wrapped = testing::captureOutcome(std::move(task));
  testing::TaskOutcome<void> result = co_await wrapped;
  if (result.value) out->value = Done{};
  else if (const auto e = result.errorAs<CloudSyncApiException>()) out->error = e->kind();
  else out->error = CloudSyncErrorKind::cancelled;
  out->finished = true;
}

inline std::shared_ptr<Outcome<Done>> settleVoid(platform::FakeClock& clock, platform::Task<void> task,
                                                 int rounds = 400) {
  auto out = std::make_shared<Outcome<Done>>();
  voidCapture(std::move(task), out);
  pumpEvents(clock, [&] { return out->finished; }, rounds);
  return out;
}

inline Channel movie(const QString& id, const QString& url, const QString& name = QStringLiteral("Heat (1995)")) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = url;
  f.type = QStringLiteral("movie");
  return Channel(f);
}

inline Channel live(const QString& id, const QString& url, const QString& name = QStringLiteral("News")) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = url;
  f.type = QStringLiteral("live");
  return Channel(f);
}

// A service over memory preferences, the fake backend and the fake clock, with a host whose
// favourites and history a test sets.
class SyncServiceFixture : public ::testing::Test {
protected:
  void SetUp() override { makeService(); }
  void TearDown() override {
    // The worker is drained before the service goes, and the few rounds after the reset let
    // leftover events run while the fixture's members still exist.
    pumpEvents(clock, [this] { return !service->workerBusy(); }, 400);
    service.reset();
    pumpEvents(clock, {}, 5);
  }

  // Can be called again to imitate a restart: preferences, backend and notes carry over, but the
  // host must be attached anew. The old worker is drained first.
  void makeService() {
    if (service) pumpEvents(clock, [this] { return !service->workerBusy(); }, 400);
    CloudSyncDeps deps;
    deps.transport = backend;
    deps.gate = &gate;
    // The lambda shares ownership, so the preferences stay alive as long as the service's
    // dependencies do.
    auto p = prefs;
    deps.preferences = [p]() -> platform::Preferences& { return *p; };
    deps.random = [this] { return random; };
    deps.crashNotes = notes;
    // Read while building, so a test that sets applyPort after SetUp must call makeService again.
    if (applyPort) deps.applyPort = applyPort;
    service = std::make_unique<CloudSyncService>(std::move(deps));
  }

  // The callbacks read the fixture's members when called, so a test can change mac, favorites or
  // history after attaching.
  CloudSyncHost makeHost() {
    CloudSyncHost host;
    host.mac = [this]() -> platform::Task<QString> { return macTask(mac); };
    host.favorites = [this] { return favorites; };
    host.applyRemoteFavorites = [this](QStringList urls) { return applyFavs(this, std::move(urls)); };
    host.historySnapshot = [this] { return historyTask(history); };
    host.defaultDeviceName = [](const QString& id) { return QStringLiteral("Linux PC ") + id; };
    host.appVersion = QStringLiteral("1.0.0");
    host.onAttached = [this](std::shared_ptr<SyncSink> s) { sink = std::move(s); };
    host.clearLinks = [this] { ++linksCleared; };
    return host;
  }

  // Static coroutines with value parameters: the data lives in the coroutine frame and does not
  // depend on a lambda's captures.
  static platform::Task<QString> macTask(QString m) { co_return m; }
  static platform::Task<QList<LocalHistory>> historyTask(QList<LocalHistory> rows) { co_return rows; }
  // Records the list for assertions and also adopts it as the local favourites, so the service's
  // next read sees what it applied.
  static platform::Task<bool> applyFavs(SyncServiceFixture* self, QStringList urls) {
    self->appliedFavorites = urls;
    self->favorites = urls;
    co_return true;
  }

  void attach() { service->attachAfterInit(makeHost()); }
  // A paired, active service whose first start has fired.
  void pairAndStart(const QString& gid = QStringLiteral("grp-1")) {
    prefs->setString(QStringLiteral("cloudsync_group_id"), gid);
    attach();
    service->onStartupSettled();
    clock.advance(4000 + 6000);
    pumpEvents(clock, [this] { return !service->workerBusy(); });
  }
  // Has no stop condition and so runs all 60 rounds, unlike idle, which returns at once if the
  // worker is not busy.
  void pump() { pumpEvents(clock, {}, 60); }
  void idle() { pumpEvents(clock, [this] { return !service->workerBusy(); }, 400); }
  CloudSyncPhase phase() const { return service->status().phase; }

  // Declared first and therefore destroyed last, after everything that may still use fake time.
  platform::FakeClock clock;
  double random = 0.5;  // no jitter
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingCrashNotes> notes = std::make_shared<RecordingCrashNotes>();
  std::shared_ptr<CloudSyncApplyPort> applyPort;
  // The service gets a raw pointer to it, so it is declared before the service and outlives it.
  BackendGate gate;
  std::unique_ptr<CloudSyncService> service;
  QString mac = QStringLiteral("ob:12:34:56:78:9a");
  QStringList favorites;
  QStringList appliedFavorites;
  QList<LocalHistory> history;
  std::shared_ptr<SyncSink> sink;
  int linksCleared = 0;
};

}  // namespace ombrix::cloudsync_test
