#include "ui/engine/journey_log.h"

#include "platform/log.h"
#include "ui/engine/focus.h"
#include "ui/engine/key_event.h"
#include "ui/engine/navigator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QMetaProperty>
#include <QQuickWindow>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ombrix::ui {
namespace {

std::atomic<int> g_enabled{-1};  // -1: the environment was not read yet

// The trace is read back by the test driver as it stands: logins still go (the redactor), but
// titles and ids are not taken for tokens.
void journeyLine(const QString& text) { platform::traceLine("Journey", text); }

// One reading of the thread whose /proc task directory (ending in '/') is given.
journey::ThreadTimes readThreadTimes(const QString& taskDir) {
  journey::ThreadTimes t;
  QFile schedstat(taskDir + QStringLiteral("schedstat"));
  if (taskDir.isEmpty() || !schedstat.open(QIODevice::ReadOnly)) return t;
  const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
  if (fields.size() < 3) return t;
  bool ok[3] = {false, false, false};
  const qint64 run = fields.at(0).toLongLong(&ok[0]);
  const qint64 queued = fields.at(1).toLongLong(&ok[1]);
  const qint64 slices = fields.at(2).toLongLong(&ok[2]);
  if (!ok[0] || !ok[1] || !ok[2]) return t;
  QFile stat(taskDir + QStringLiteral("stat"));
  if (!stat.open(QIODevice::ReadOnly)) return t;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0 || close + 2 >= text.size()) return t;
  t.runNs = run;
  t.queuedNs = queued;
  t.slices = slices;
  t.runnable = text.at(close + 2) == 'R';
  t.inIo = text.at(close + 2) == 'D';
  return t;
}

// "state X in <kernel wait>" of the thread whose task directory is given, to tell a UI thread
// that runs from one that sleeps.
QString threadState(const QString& taskDir) {
  QFile stat(taskDir + QStringLiteral("stat"));
  QFile wchan(taskDir + QStringLiteral("wchan"));
  QString state = QStringLiteral("?");
  if (stat.open(QIODevice::ReadOnly)) {
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close >= 0 && close + 2 < text.size()) state = QString(QLatin1Char(text.at(close + 2)));
  }
  const QString in = wchan.open(QIODevice::ReadOnly) ? QString::fromLatin1(wchan.readAll().trimmed()) : QString();
  return QStringLiteral("state %1 in %2").arg(state, in.isEmpty() || in == u"0" ? QStringLiteral("-") : in);
}

// The task directories of the threads a frame's sync waits for: the scene graph's render
// thread first and those it waits for in turn: under Mesa's software OpenGL the driver's
// rasterising threads (llvmpipe-N), and on X11 the thread that reads the X connection (a swap
// waits for the server's reply, which that thread reads and hands over); empty while there is
// no render thread (a software or basic render loop).
QStringList frameThreadTasks() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  QStringList render, others;
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readAll().trimmed();
    if (name == "QSGRenderThread") render << tasks.filePath(tid) + QLatin1Char('/');
    else if (name.startsWith("llvmpipe-") || name == "QXcbEventQueue") others << tasks.filePath(tid) + QLatin1Char('/');
  }
  return render.isEmpty() ? QStringList() : render + others;
}

// Set while the UI thread waits for the render thread to synchronise a frame: from just
// before the wait (afterAnimating, UI thread) to the end of the sync (render thread).
std::atomic<bool> g_waitingForRender{false};

// Route and focus lines written (UI thread), and how many of them the frame being rendered
// holds (set at its sync, -1 while a page animates) and the last frame said so (render thread).
std::atomic<qint64> g_traced{0};
std::atomic<qint64> g_synced{-1};
std::atomic<qint64> g_drawn{0};
std::atomic<bool> g_pagesAnimating{false};
QPointer<QQuickWindow> g_window;  // UI thread

// A route or focus line: counted, and a frame asked for that will show it.
void stateLine(const QString& text) {
  journeyLine(text);
  g_traced.fetch_add(1);
  if (g_window) g_window->update();
}

// Pings the UI thread's event loop from a thread of its own and says when an answer is more
// than 2 s late. Time the UI thread stood in the run queue (a loaded machine gave the core to
// others) does not count, nor, while the UI thread waits for a frame's sync, the render
// thread's or that of the threads it waits for in turn (frameThreadTasks); only time they ran
// or were blocked does, and a wait still going on counts before the kernel reports it; nor does
// time in which the whole process got almost no core while a thread of it waited for one (but
// the UI thread in a disk wait is its own). It stays quiet until the loop answered once after the first route showed (the root view loads
// before that) and once the application is quitting (the loop ended).
class Watchdog {
public:
  static constexpr int kBlockedMs = 2000;

  Watchdog()
      : _context(std::make_unique<QObject>()),
        _uiTask(QStringLiteral("/proc/self/task/%1/").arg(static_cast<qint64>(::gettid()))) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, _context.get(), [this] { _quitting.store(true); });
    }
    _thread = std::thread([this] { run(); });
  }

  void arm() { _armed.store(true); }

  ~Watchdog() {
    {
      std::lock_guard lock(_mutex);
      _stop = true;
    }
    _wake.notify_all();
    _thread.join();
    // Pings still queued go with their context.
  }

private:
  using Clock = std::chrono::steady_clock;

  // A watched thread's last reading and the wait already counted before the kernel reports it.
  struct Watched {
    journey::ThreadTimes last;
    qint64 credited = 0;
  };

  // Since the last reading: the UI thread's time in the run queue, the longest of the frame
  // threads' (they wait side by side, so the longest holds the frame), and for the process
  // (every thread but this one) the time it ran and the longest any thread stood in the queue.
  struct Readings {
    qint64 ui = 0;
    qint64 frame = 0;
    qint64 processRan = 0;
    qint64 processQueued = 0;
    bool uiInIo = false;
  };
  Readings readAll(const QStringList& frameTasks) {
    const Clock::time_point now = Clock::now();
    const qint64 interval = std::chrono::duration_cast<std::chrono::nanoseconds>(now - _readAt).count();
    Readings r;
    const QDir dir(QStringLiteral("/proc/self/task"));
    QSet<QString> present;
    for (const QString& tid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString task = dir.filePath(tid) + QLatin1Char('/');
      if (task == _ownTask) continue;
      present.insert(task);
      Watched& w = _watched[task];
      const journey::ThreadTimes times = readThreadTimes(task);
      const qint64 queued = journey::queuedBetween(w.last, times, interval, w.credited);
      if (w.last.runNs >= 0 && times.runNs >= 0) r.processRan += std::max<qint64>(times.runNs - w.last.runNs, 0);
      w.last = times;
      r.processQueued = std::max(r.processQueued, queued);
      if (task == _uiTask) {
        r.ui = queued;
        r.uiInIo = times.inIo;
      } else if (frameTasks.contains(task)) {
        r.frame = std::max(r.frame, queued);
      }
    }
    for (auto it = _watched.begin(); it != _watched.end();) {
      if (!present.contains(it.key())) it = _watched.erase(it);
      else ++it;
    }
    _readAt = now;
    return r;
  }

  void run() {
    using namespace std::chrono_literals;
    std::unique_lock lock(_mutex);
    bool seen = false;
    bool reported = false;
    _ownTask = QStringLiteral("/proc/self/task/%1/").arg(static_cast<qint64>(::gettid()));
    _readAt = Clock::now();
    while (!_stop) {
      _answered.store(false);
      const bool armed = _armed.load();
      // Read again each time: the driver starts its threads with the render thread's context.
      const QStringList frameTasks = frameThreadTasks();
      // What the threads waited before this ping is not its own.
      readAll(frameTasks);
      bool waiting = g_waitingForRender.load();
      qint64 excusedNs = 0;
      QMetaObject::invokeMethod(
          _context.get(),
          [this] {
            // Running here, the UI thread waits for nothing (a skipped sync leaves the mark).
            g_waitingForRender.store(false);
            _answered.store(true);
          },
          Qt::QueuedConnection);
      // Counted from the post: this thread, too, may wait for a core before and after it.
      const Clock::time_point sentAt = Clock::now();
      Clock::time_point tickAt = sentAt;
      while (!_stop && !_answered.load()) {
        _wake.wait_for(lock, 100ms, [this] { return _stop; });
        // An answer that came while this thread waited for a core is no stall.
        if (_answered.load()) break;
        const Clock::time_point now = Clock::now();
        const Readings r = readAll(frameTasks);
        const bool waitingNow = g_waitingForRender.load();
        const qint64 intervalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - tickAt).count();
        excusedNs += std::max(journey::excusedQueueNs(r.ui, r.frame, waiting && waitingNow, intervalNs),
                              r.uiInIo ? 0 : journey::starvedProcessNs(r.processRan, r.processQueued, intervalNs));
        waiting = waitingNow;
        tickAt = now;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - sentAt).count();
        if (!seen || reported || _quitting.load() || waited <= kBlockedMs) continue;
        const qint64 queuedMs = excusedNs / 1000000;
        if (waited - queuedMs > kBlockedMs) {
          journeyLine(QStringLiteral("watchdog: the UI thread has not answered for %1 ms (%2 ms of it waiting for a core; "
                                     "now %3, %4)")
                          .arg(waited)
                          .arg(queuedMs)
                          .arg(threadState(_uiTask),
                               waitingNow ? QStringLiteral("in a frame's sync") : QStringLiteral("not in a frame's sync")));
          reported = true;
        }
      }
      if (_stop) break;
      if (reported) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count();
        journeyLine(QStringLiteral("watchdog: the UI thread answered after %1 ms").arg(waited));
        reported = false;
      }
      seen = seen || armed;
      _wake.wait_for(lock, 250ms, [this] { return _stop; });
    }
  }

  std::unique_ptr<QObject> _context;  // lives on the UI thread; pings are queued to it
  QString _uiTask;                    // the UI thread's /proc task directory
  QString _ownTask;                   // this thread's, set once it runs
  QHash<QString, Watched> _watched;   // watchdog thread only
  Clock::time_point _readAt;          // when the watched threads were last read
  std::thread _thread;
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _stop = false;
  std::atomic<bool> _answered{false};
  std::atomic<bool> _armed{false};
  std::atomic<bool> _quitting{false};
};

struct State {
  FocusManager* focus = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  // Route focus scopes -> their routes, to name the route of a focused node.
  QHash<const FocusNode*, QPointer<Route>> routes;
  QString lastFocus;
};

State& state() {
  static State s;
  return s;
}

Route* routeOf(const FocusNode* node) {
  const State& s = state();
  for (const FocusNode* p = node; p; p = p->parent()) {
    const auto it = s.routes.constFind(p);
    if (it != s.routes.constEnd() && *it && &(*it)->focusScope() == p) return it->data();
  }
  return nullptr;
}

// View-model properties that say where focus is inside a screen that keeps it as data, the
// browser's section, and whether a player screen shows a picture.
bool isFocusState(const QMetaProperty& p) {
  const QLatin1StringView name(p.name());
  if (name == QLatin1StringView("hasFocus")) return false;
  if (!(name.startsWith(QLatin1StringView("focus")) || name.endsWith(QLatin1StringView("Focus")) ||
        name.endsWith(QLatin1StringView("Cursor")) || name == QLatin1StringView("zone") ||
        name == QLatin1StringView("section") || name == QLatin1StringView("playingNow") ||
        name == QLatin1StringView("dayIndex") || name == QLatin1StringView("paneKind") ||
        name == QLatin1StringView("view") || name == QLatin1StringView("controlsVisible") ||
        name == QLatin1StringView("playingTitle") || name == QLatin1StringView("searchHit") || name == QLatin1StringView("searchRowsDrawn") ||
        name == QLatin1StringView("searchHits") || name == QLatin1StringView("searchText") ||
        name == QLatin1StringView("tilesReady") || name == QLatin1StringView("previewGuide"))) {
    return false;
  }
  switch (p.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::QString: return true;
    default: return false;
  }
}

// View-model properties that say a screen is still getting ready (the guide's and catch-up's
// gate, a page's `loading`): they close the focus line, so that a test waits for them before it
// presses a key into the screen.
bool isReadinessState(const QMetaProperty& p) {
  const QLatin1StringView name(p.name());
  if (name == QLatin1StringView("gate")) return p.metaType().id() == QMetaType::QString;
  if (name == QLatin1StringView("loading")) return p.metaType().id() == QMetaType::Bool;
  return false;
}

QString topName(Navigator& navigator) {
  Route* top = navigator.root()->topmostRoute();
  return top ? top->name() : QStringLiteral("-");
}

}  // namespace

bool journeyLogEnabled() {
  int value = g_enabled.load(std::memory_order_relaxed);
  if (value < 0) {
    int expected = -1;
    g_enabled.compare_exchange_strong(expected, qEnvironmentVariableIntValue("OMBRIX_JOURNEY_LOG") == 1 ? 1 : 0);
    value = g_enabled.load();
  }
  return value == 1;
}

void setJourneyLogEnabled(bool enabled) { g_enabled.store(enabled ? 1 : 0); }

namespace journey {

qint64 excusedQueueNs(qint64 uiQueuedNs, qint64 renderQueuedNs, bool waitingForRender, qint64 intervalNs) {
  const qint64 ui = std::max<qint64>(uiQueuedNs, 0);
  // The two threads' waits overlap when both stood in the queue at once: the longer one holds
  // the other.
  const qint64 queued = waitingForRender ? std::max(ui, std::max<qint64>(renderQueuedNs, 0)) : ui;
  return std::min(queued, std::max<qint64>(intervalNs, 0));
}

qint64 queuedBetween(const ThreadTimes& before, const ThreadTimes& now, qint64 intervalNs, qint64& creditedNs) {
  const auto known = [](const ThreadTimes& t) { return t.runNs >= 0 && t.queuedNs >= 0 && t.slices >= 0; };
  if (!known(before) || !known(now)) {
    creditedNs = 0;
    return 0;
  }
  const qint64 interval = std::max<qint64>(intervalNs, 0);
  if (before.runnable && now.runnable && now.slices == before.slices && now.runNs == before.runNs) {
    // Still waiting for the core it was waiting for at the last reading.
    creditedNs += interval;
    return interval;
  }
  const qint64 reported = std::max<qint64>(now.queuedNs - before.queuedNs, 0);
  if (now.slices == before.slices) return std::min(reported, interval);
  // It got a core: the kernel now reports the whole wait, part of which was counted already.
  const qint64 fresh = std::max<qint64>(reported - creditedNs, 0);
  creditedNs = 0;
  return std::min(fresh, interval);
}

qint64 starvedProcessNs(qint64 processRanNs, qint64 longestQueuedNs, qint64 intervalNs) {
  const qint64 interval = std::max<qint64>(intervalNs, 0);
  if (std::max<qint64>(processRanNs, 0) * 10 >= interval) return 0;
  return std::min(std::max<qint64>(longestQueuedNs, 0), interval);
}

void watchWindow(QQuickWindow& window) {
  QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [] { g_waitingForRender.store(true); },
                   Qt::DirectConnection);
  QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [] {
        // The UI thread stands still here: what it traced so far is what this frame shows.
        g_synced.store(g_pagesAnimating.load() ? -1 : g_traced.load());
        g_waitingForRender.store(false);
      },
      Qt::DirectConnection);
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [] {
        const qint64 shown = g_synced.exchange(-1);
        if (shown > g_drawn.load()) {
          g_drawn.store(shown);
          journeyLine(QStringLiteral("drawn n=%1").arg(shown));
        }
      },
      Qt::DirectConnection);
  g_window = &window;
}

qint64 tracedLines() { return g_traced.load(); }

void pagesAnimating(bool running) {
  g_pagesAnimating.store(running);
  // The frame after the last one of an animation shows the page as it stays.
  if (!running && g_window) g_window->update();
}

void languageShown(const QString& code) {
  journeyLine(QStringLiteral("language=%1 direction=%2")
                  .arg(code, QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                  : QStringLiteral("ltr")));
}

void snackShown(const QString& text) {
  journeyLine(QStringLiteral("snack %1").arg(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
}

void playlistActive(const QString& id) {
  journeyLine(QStringLiteral("playlist active=%1").arg(id.isEmpty() ? QStringLiteral("-") : id));
}

void attach(FocusManager& focus) {
  State& s = state();
  if (s.focus) return;
  s.focus = &focus;
  s.lastFocus.clear();
  s.watchdog = std::make_unique<Watchdog>();
}

void detach(FocusManager& focus) {
  State& s = state();
  if (s.focus != &focus) return;
  s.watchdog.reset();
  s.focus = nullptr;
  s.routes.clear();
}

namespace {
QString keyName(const KeyEvent& event) {
  const QString name = QKeySequence(event.logical).toString();
  return name.isEmpty() ? QStringLiteral("0x%1").arg(event.logical, 0, 16) : name;
}
}  // namespace

void keyDispatched(const KeyEvent& event, const QString& by) {
  journeyLine(QStringLiteral("key %1 down -> %2").arg(keyName(event), by.isEmpty() ? QStringLiteral("-") : by));
}

void keyDropped(const KeyEvent& event, const QString& why) {
  journeyLine(QStringLiteral("key %1 dropped: %2").arg(keyName(event), why));
}

void routeShown(Navigator& navigator, Route& route) {
  State& s = state();
  s.routes.insert(&route.focusScope(), QPointer<Route>(&route));
  if (s.watchdog) s.watchdog->arm();
  stateLine(QStringLiteral("push route=%1 depth=%2 top=%3").arg(route.name()).arg(navigator.depth()).arg(topName(navigator)));
  if (s.focus && route.viewModel()) new FocusStateWatch(route.viewModel(), *s.focus, route);
}

void routePopped(Navigator& navigator, const Route& route) {
  state().routes.remove(&const_cast<Route&>(route).focusScope());
  stateLine(QStringLiteral("pop route=%1 depth=%2 top=%3").arg(route.name()).arg(navigator.depth()).arg(topName(navigator)));
}

QString describeFocus(const FocusNode* node) {
  if (!node) return QStringLiteral("route=- node=-");
  const Route* route = routeOf(node);
  QString text = QStringLiteral("route=%1 node=%2")
                     .arg(route ? route->name() : QStringLiteral("-"),
                          node->debugLabel().isEmpty() ? QStringLiteral("-") : node->debugLabel());
  const QObject* model = route ? route->viewModel() : nullptr;
  if (!model) return text;
  const QMetaObject* meta = model->metaObject();
  for (const auto wanted : {isFocusState, isReadinessState}) {
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty p = meta->property(i);
      if (!wanted(p)) continue;
      QString value = p.read(model).toString();
      value.replace(QLatin1Char(' '), QLatin1Char('_'));
      text += QStringLiteral(" %1=%2").arg(QLatin1StringView(p.name()), value.isEmpty() ? QStringLiteral("-") : value);
    }
  }
  return text;
}

void focusChanged(const FocusManager& focus) {
  State& s = state();
  if (s.focus != &focus) return;
  const QString text = describeFocus(focus.primaryFocus());
  if (text == s.lastFocus) return;
  s.lastFocus = text;
  stateLine(QStringLiteral("focus ") + text);
}

FocusStateWatch::FocusStateWatch(QObject* viewModel, FocusManager& focus, Route& route)
    : QObject(&route), _focus(&focus) {
  const QMetaObject* meta = viewModel->metaObject();
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfMethod("changed()"));
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    if ((isFocusState(p) || isReadinessState(p)) && p.hasNotifySignal()) {
      QObject::connect(viewModel, p.notifySignal(), this, slot, Qt::UniqueConnection);
    }
  }
}

void FocusStateWatch::changed() {
  if (auto* focus = qobject_cast<FocusManager*>(_focus.data())) focusChanged(*focus);
}

}  // namespace journey
}  // namespace ombrix::ui
