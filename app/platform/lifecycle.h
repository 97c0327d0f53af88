#pragma once
// Application lifecycle: resumed, inactive, hidden, paused, detached, from Qt's
// application state and the main window's visibility. Services follow it from here; the UI
// engine owns the tracker and attaches the window. On a desktop only a minimised or
// hidden window is hidden; a window that merely lost the keyboard is inactive, which
// must not pause playback or relock anything.
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <vector>

namespace ombrix::platform {

enum class AppLifecycleState { Detached, Resumed, Inactive, Hidden, Paused };

QString lifecycleStateName(AppLifecycleState state);

// The state for one snapshot of Qt's facts.
AppLifecycleState lifecycleStateFor(Qt::ApplicationState appState, QWindow::Visibility visibility, bool hasWindow);

// The states passed on the way from one state to another, ending with `to`. Changes move
// along resumed - inactive - hidden - paused - detached one step at a time, except that
// leaving detached goes straight to the new state.
std::vector<AppLifecycleState> lifecyclePath(AppLifecycleState from, AppLifecycleState to);

class LifecycleTracker : public QObject {
  Q_OBJECT
public:
  explicit LifecycleTracker(QObject* parent = nullptr);

  // Follows the application and this window; nullptr means no window (detached).
  void attach(QWindow* window);
  AppLifecycleState state() const { return _state; }

  using Observer = std::function<void(AppLifecycleState)>;
  int addObserver(Observer observer);
  void removeObserver(int id);

  // Feeds one snapshot (the attached window calls it; tests may too).
  void update(Qt::ApplicationState appState, QWindow::Visibility visibility, bool hasWindow);

signals:
  void stateChanged(ombrix::platform::AppLifecycleState state);

private:
  void refresh();

  QPointer<QWindow> _window;
  AppLifecycleState _state = AppLifecycleState::Detached;
  std::vector<std::pair<int, Observer>> _observers;
  int _nextId = 1;
};

}  // namespace ombrix::platform

Q_DECLARE_METATYPE(ombrix::platform::AppLifecycleState)
