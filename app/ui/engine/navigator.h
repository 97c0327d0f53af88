#pragma once
// Routes and navigators. A route is one screen or dialog on a navigator's stack, with a
// name (read by the crash context), an optional QML view and view model, its own focus
// scope, a back handler and a pop guard. Pushing gives an awaitable result that
// completes when the route is popped. The root navigator carries the dialogs and answers
// the global Back hook: only the topmost route's back handler is asked.
#include "ui/engine/focus.h"
#include "ui/engine/result_slot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ombrix::ui {

class Navigator;

class Route : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(bool isDialog READ isDialog CONSTANT)
  Q_PROPERTY(QUrl view READ view CONSTANT)
  Q_PROPERTY(QObject* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(bool isCurrent READ isCurrent NOTIFY currentChanged)

public:
  enum class Kind { Page, Dialog };

  explicit Route(QString name, Kind kind = Kind::Page, QUrl view = {}, QObject* viewModel = nullptr);
  ~Route() override;

  const QString& name() const { return _name; }
  bool isDialog() const { return _kind == Kind::Dialog; }
  QUrl view() const { return _view; }
  QObject* viewModel() const { return _viewModel; }

  Navigator* navigator() const { return _navigator; }
  bool isActive() const { return _navigator != nullptr; }
  // Topmost on its navigator and, for a nested navigator, its host route is current too.
  bool isCurrent() const;

  // The route's focus scope; screens attach their nodes under it.
  FocusNode& focusScope() { return _scope; }

  // Asked through the root navigator's global key hook, only while this route is the
  // topmost one. True consumes the event.
  using BackHandler = std::function<bool(const KeyEvent& event)>;
  void setBackHandler(BackHandler handler) { _backHandler = std::move(handler); }
  const BackHandler& backHandler() const { return _backHandler; }

  // Asked before a user-initiated pop (Back); false keeps the route.
  void setPopGuard(std::function<bool()> guard) { _popGuard = std::move(guard); }
  bool popAllowed() const { return !_popGuard || _popGuard(); }

  // A route that may be popped even when it is the navigator's only one: the view under the
  // navigator (the root view) shows again. Full-screen routes opened from the idle root use it.
  void setClosesToRoot(bool value) { _closesToRoot = value; }
  bool closesToRoot() const { return _closesToRoot; }

  // A navigator nested inside this route (its topmost route is then the current one).
  void setChildNavigator(Navigator* navigator) { _child = navigator; }
  Navigator* childNavigator() const { return _child; }

  // A view showing the route holds it: a popped route is deleted only once every view has
  // let go, so an exit animation (late by seconds under load) never outlives the view model.
  Q_INVOKABLE void holdView() { ++_viewHolds; }
  Q_INVOKABLE void releaseView();

signals:
  void currentChanged();

protected:
  bool event(QEvent* event) override;

private:
  friend class Navigator;
  int _viewHolds = 0;
  bool _deleteWhenReleased = false;
  QString _name;
  Kind _kind;
  QUrl _view;
  QPointer<QObject> _viewModel;
  FocusNode _scope;
  Navigator* _navigator = nullptr;
  BackHandler _backHandler;
  std::function<bool()> _popGuard;
  bool _closesToRoot = false;
  QPointer<Navigator> _child;
  std::shared_ptr<ResultSlot<QVariant>> _result = std::make_shared<ResultSlot<QVariant>>();
};

class NavigatorObserver {
public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(Route* route, Route* previous) { Q_UNUSED(route) Q_UNUSED(previous) }
  virtual void didPop(Route* route, Route* previous) { Q_UNUSED(route) Q_UNUSED(previous) }
};

class Navigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(int depth READ depth NOTIFY routesChanged)
  Q_PROPERTY(QObject* current READ currentRoute NOTIFY routesChanged)
  Q_PROPERTY(QList<QObject*> routes READ routeObjects NOTIFY routesChanged)

public:
  enum class Transition { Push, Pop };
  Q_ENUM(Transition)

  // `scope` is where route scopes are attached (the focus root for the root navigator).
  // `hostRoute` is set for a navigator nested inside a route.
  Navigator(FocusManager& focus, FocusNode& scope, Route* hostRoute = nullptr, QObject* parent = nullptr);
  ~Navigator() override;

  // Takes the route; the task completes with the value given to pop (null when the
  // route goes without one). Dropping the task is fine.
  QCoro::Task<QVariant> push(std::unique_ptr<Route> route);
  // Takes the route with nobody waiting for its pop: a route that may still be on the stack
  // at exit (the bottom route) leaves no suspended push behind.
  void show(std::unique_ptr<Route> route);
  // Pops the topmost route regardless of its guard; the first route stays unless it closes
  // to the root.
  bool pop(const QVariant& result = {});
  // The user's pop (Back): respects the topmost route's pop guard.
  bool maybePop(const QVariant& result = {});
  // Pops until `name` is the topmost route; false when no such route is on the stack.
  bool popUntil(const QString& name);
  bool canPop() const { return _routes.size() > 1 || (_routes.size() == 1 && _routes.back()->closesToRoot()); }

  int depth() const { return int(_routes.size()); }
  Route* currentRoute() const { return _routes.empty() ? nullptr : _routes.back().get(); }
  QList<QObject*> routeObjects() const;
  QStringList routeNames() const;
  Navigator* root();
  Route* hostRoute() const { return _host; }

  // The route that takes keys now: the topmost route, descending into nested navigators.
  Route* topmostRoute();
  // The global key hook: the topmost route's back handler answers, no other.
  bool handleGlobalKey(const KeyEvent& event);

  void addObserver(NavigatorObserver* observer);
  void removeObserver(NavigatorObserver* observer);

  // The page-transition hook; views animate on the signal, code may also hook in here.
  using TransitionHook = std::function<void(Transition kind, Route* entering, Route* leaving)>;
  void setTransitionHook(TransitionHook hook) { _transitionHook = std::move(hook); }
  // The view says whether a page animates in or out now (for the journey trace's frames).
  Q_INVOKABLE void pagesAnimating(bool running);

signals:
  void routesChanged();
  void transition(ombrix::ui::Navigator::Transition kind, ombrix::ui::Route* entering, ombrix::ui::Route* leaving);

private:
  void popTop(const QVariant& result);
  void announceCurrent();

  FocusManager& _focus;
  FocusNode& _scope;
  Route* _host;
  std::vector<std::unique_ptr<Route>> _routes;
  std::vector<QPointer<Route>> _leaving;  // popped, deleted once their views let go
  std::vector<NavigatorObserver*> _observers;
  TransitionHook _transitionHook;
};

// The standard Back behaviour of a screen route: Go Back or Escape, unless the user is
// typing in a text field; key-down pops (when the guard allows), key-up is swallowed,
// key-repeat passes on.
Route::BackHandler standardBackHandler(Route& route, FocusManager& focus);

}  // namespace ombrix::ui
