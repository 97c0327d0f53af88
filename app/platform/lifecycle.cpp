/*
 * Derives one lifecycle state from the application state and the window's visibility, and reports
 * changes step by step. Signals from the application and the attached window lead to refresh,
 * which reads the current values and passes them to update; update then walks the path from _state
 * to the target and tells the observers, then the signal's receivers, about each step.
 */
#include "platform/lifecycle.h"

#include <QGuiApplication>
#include <algorithm>

namespace ombrix::platform {

QString lifecycleStateName(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::Detached: return QStringLiteral("detached");
    case AppLifecycleState::Resumed: return QStringLiteral("resumed");
    case AppLifecycleState::Inactive: return QStringLiteral("inactive");
    case AppLifecycleState::Hidden: return QStringLiteral("hidden");
    case AppLifecycleState::Paused: return QStringLiteral("paused");
  }
  return {};
}

// The order of the tests decides when several apply: a missing window outranks everything, and a
// suspended application with a minimized window is Paused, not Hidden.
AppLifecycleState lifecycleStateFor(Qt::ApplicationState appState, QWindow::Visibility visibility, bool hasWindow) {
  if (!hasWindow) return AppLifecycleState::Detached;
  if (appState == Qt::ApplicationSuspended) return AppLifecycleState::Paused;
  if (appState == Qt::ApplicationHidden || visibility == QWindow::Minimized || visibility == QWindow::Hidden) {
    return AppLifecycleState::Hidden;
  }
  if (appState == Qt::ApplicationInactive) return AppLifecycleState::Inactive;
  return AppLifecycleState::Resumed;
}

std::vector<AppLifecycleState> lifecyclePath(AppLifecycleState from, AppLifecycleState to) {
  static constexpr AppLifecycleState kChain[] = {AppLifecycleState::Resumed, AppLifecycleState::Inactive,
                                                 AppLifecycleState::Hidden, AppLifecycleState::Paused,
                                                 AppLifecycleState::Detached};
  if (from == to) return {};
  // Leaving Detached is a single jump: Detached to Resumed gives just Resumed, without passing
  // Paused, Hidden and Inactive.
  if (from == AppLifecycleState::Detached) return {to};
  const auto index = [](AppLifecycleState s) {
    return int(std::find(std::begin(kChain), std::end(kChain), s) - std::begin(kChain));
  };
  std::vector<AppLifecycleState> path;
  const int a = index(from), b = index(to);
  const int step = b > a ? 1 : -1;
  // The path leaves out from and includes to. Resumed to Hidden has a = 0 and b = 2 and gives
  // Inactive, Hidden; Paused to Resumed runs backwards through Hidden and Inactive.
  for (int i = a + step; i != b + step; i += step) path.push_back(kChain[i]);
  return path;
}

LifecycleTracker::LifecycleTracker(QObject* parent) : QObject(parent) {
  qRegisterMetaType<AppLifecycleState>();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, &LifecycleTracker::refresh);
  }
}

void LifecycleTracker::attach(QWindow* window) {
  if (_window) disconnect(_window, nullptr, this, nullptr);
  _window = window;
  if (window) {
    connect(window, &QWindow::visibilityChanged, this, &LifecycleTracker::refresh);
    // Queued, so that refresh runs from the event loop and not in the middle of the window's
    // destruction.
    connect(window, &QObject::destroyed, this, &LifecycleTracker::refresh, Qt::QueuedConnection);
  }
  refresh();
}

void LifecycleTracker::refresh() {
  const Qt::ApplicationState appState =
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::applicationState()
                                                                    : Qt::ApplicationActive;
  update(appState, _window ? _window->visibility() : QWindow::Hidden, !_window.isNull());
}

void LifecycleTracker::update(Qt::ApplicationState appState, QWindow::Visibility visibility, bool hasWindow) {
  const AppLifecycleState target = lifecycleStateFor(appState, visibility, hasWindow);
  for (AppLifecycleState s : lifecyclePath(_state, target)) {
    _state = s;
    // Observers may add or remove observers while being called, so each step iterates over a copy.
    // One removed during a step can still be called in it; one added is first called at the next
    // step.
    const auto observers = _observers;
    for (const auto& o : observers) {
      if (o.second) o.second(s);
    }
    emit stateChanged(s);
  }
}

int LifecycleTracker::addObserver(Observer observer) {
  const int id = _nextId++;
  _observers.emplace_back(id, std::move(observer));
  return id;
}

void LifecycleTracker::removeObserver(int id) {
  _observers.erase(std::remove_if(_observers.begin(), _observers.end(), [id](const auto& o) { return o.first == id; }),
                   _observers.end());
}

}  // namespace ombrix::platform
