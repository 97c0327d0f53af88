/*
 * Keeps a stack of routes and moves focus, notifications and results along with it. show puts a
 * route on top and covers the one below; popTop takes it off, uncovers the next and completes the
 * slot that push awaits. A popped route outlives its place on the stack: it waits in _leaving
 * until its views let go or a time limit passes. Global keys climb to the root navigator, then
 * descend through nested ones to the topmost route's back handler.
 */
#include "ui/engine/navigator.h"
#include "ui/engine/navigator_exit.h"

#include "ui/engine/journey_log.h"

#include <QEvent>
#include <QStringList>
#include <QTimer>
#include <algorithm>

namespace ombrix::ui {

namespace {
bool g_answerPushesOnDestroy = false;
}  // namespace

void answerPushesWhenNavigatorsGo() { g_answerPushesOnDestroy = true; }

// The scope's label reads _name because the parameter has already been moved from; _name must stay
// declared before _scope for this to work.
Route::Route(QString name, Kind kind, QUrl view, QObject* viewModel)
    : _name(std::move(name)), _kind(kind), _view(std::move(view)), _viewModel(viewModel),
      _scope(QStringLiteral("route:") + _name, true) {}

Route::~Route() = default;

void Route::releaseView() {
  if (_viewHolds > 0) --_viewHolds;
  if (_viewHolds == 0 && _deleteWhenReleased) deleteLater();
}

// Swallows the first DeferredDelete of a popped route that views still hold, leaving releaseView
// or the timer to ask again. Once _deleteWhenReleased is set, the next one goes through.
bool Route::event(QEvent* e) {
  if (e->type() == QEvent::DeferredDelete && _viewHolds > 0 && !isActive() && !_deleteWhenReleased) {
    _deleteWhenReleased = true;
    // A view that never lets go (a stuck animation) keeps the route no longer than this.
    QTimer::singleShot(10000, this, [this] {
      _viewHolds = 0;
      deleteLater();
    });
    return true;
  }
  return QObject::event(e);
}

bool Route::isCurrent() const {
  if (!_navigator || _navigator->currentRoute() != this) return false;
  Route* host = _navigator->hostRoute();
  return !host || host->isCurrent();
}

Navigator::Navigator(FocusManager& focus, FocusNode& scope, Route* hostRoute, QObject* parent)
    : QObject(parent), _focus(focus), _scope(scope), _host(hostRoute) {
  if (_host) _host->setChildNavigator(this);
}

Navigator::~Navigator() {
  // Routes still on the stack go with the navigator; their waiters are never resumed
  // (their owners are going away too), except at the program's end.
  while (!_routes.empty()) {
    std::unique_ptr<Route> route = std::move(_routes.back());
    _routes.pop_back();
    if (g_answerPushesOnDestroy) route->_result->complete(QVariant());
    route->_scope.setParent(nullptr);
    route->_navigator = nullptr;
  }
  // Popped routes still waiting for their views go too.
  for (const QPointer<Route>& route : _leaving) delete route.data();
}

// The slot is shared before the route is handed over, so it survives the route's deletion. QCoro
// tasks start at once, so the route is shown by the call itself, even if the task is dropped.
QCoro::Task<QVariant> Navigator::push(std::unique_ptr<Route> owned) {
  auto slot = owned->_result;
  show(std::move(owned));
  ResultSlot<QVariant>::Awaiter popped(slot);
  QVariant result = co_await popped;
  co_return result;
}

void Navigator::show(std::unique_ptr<Route> owned) {
  Route* route = owned.get();
  // Must be read before the push below, which makes the new route the current one.
  Route* previous = currentRoute();
  route->_navigator = this;
  _routes.push_back(std::move(owned));
  route->_scope.setParent(&_scope);
  if (previous) previous->_scope.setCovered(true);
  if (journeyLogEnabled()) journey::routeShown(*this, *route);
  route->_scope.requestFocus();
  // Iterates over a copy, so an observer may add or remove observers from inside the callback; one
  // removed meanwhile is still called in this round.
  for (NavigatorObserver* o : std::vector<NavigatorObserver*>(_observers)) o->didPush(route, previous);
  if (_transitionHook) _transitionHook(Transition::Push, route, previous);
  emit transition(Transition::Push, route, previous);
  emit routesChanged();
  if (previous) emit previous->currentChanged();
  emit route->currentChanged();
}

void Navigator::pagesAnimating(bool running) {
  if (journeyLogEnabled()) journey::pagesAnimating(running);
}

// The stack must not be empty; callers check that first.
void Navigator::popTop(const QVariant& result) {
  std::unique_ptr<Route> owned = std::move(_routes.back());
  _routes.pop_back();
  // The unique_ptr gives up the route here, so it stays alive for the notifications below until
  // deleteLater takes effect.
  Route* route = owned.release();
  Route* next = currentRoute();
  if (journeyLogEnabled()) journey::routePopped(*this, *route);
  route->_scope.setParent(nullptr);
  route->_navigator = nullptr;
  if (next) next->_scope.setCovered(false);
  if (next) next->_scope.requestFocus();
  else _scope.requestFocus();  // the view under the navigator takes the keys again
  for (NavigatorObserver* o : std::vector<NavigatorObserver*>(_observers)) o->didPop(route, next);
  if (_transitionHook) _transitionHook(Transition::Pop, next, route);
  emit transition(Transition::Pop, next, route);
  emit routesChanged();
  emit route->currentChanged();
  if (next) emit next->currentChanged();
  auto slot = route->_result;
  // Views may still be animating the route out: it goes on a later turn.
  std::erase_if(_leaving, [](const QPointer<Route>& r) { return r.isNull(); });
  _leaving.emplace_back(route);
  route->deleteLater();
  // Comes last, so whatever the result sets off finds the stack, focus and observers already
  // updated.
  slot->complete(result);
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop()) return false;
  popTop(result);
  return true;
}

bool Navigator::maybePop(const QVariant& result) {
  if (!canPop() || !currentRoute()->popAllowed()) return false;
  popTop(result);
  return true;
}

// Looks for the name first, so an unknown one leaves the stack untouched. Guards are not asked,
// and waiters of the popped routes get a null value. With home, list, detail on the stack, "list"
// pops only detail.
bool Navigator::popUntil(const QString& name) {
  const auto it = std::find_if(_routes.begin(), _routes.end(), [&](const auto& r) { return r->name() == name; });
  if (it == _routes.end()) return false;
  while (currentRoute() && currentRoute()->name() != name) popTop({});
  return true;
}

QList<QObject*> Navigator::routeObjects() const {
  QList<QObject*> list;
  for (const auto& r : _routes) list.append(r.get());
  return list;
}

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const auto& r : _routes) names.append(r->name());
  return names;
}

Navigator* Navigator::root() {
  Navigator* n = this;
  while (n->_host && n->_host->navigator()) n = n->_host->navigator();
  return n;
}

// A nested navigator with no routes is not entered; its host route is the answer.
Route* Navigator::topmostRoute() {
  Route* r = currentRoute();
  while (r && r->childNavigator() && r->childNavigator()->currentRoute()) r = r->childNavigator()->currentRoute();
  return r;
}

bool Navigator::handleGlobalKey(const KeyEvent& event) {
  Route* top = root()->topmostRoute();
  if (!top) return false;
  // Copied, so the function stays alive while it runs even if it replaces the route's handler.
  const Route::BackHandler handler = top->backHandler();
  return handler && handler(event);
}

void Navigator::addObserver(NavigatorObserver* observer) {
  if (observer && std::find(_observers.begin(), _observers.end(), observer) == _observers.end()) {
    _observers.push_back(observer);
  }
}

void Navigator::removeObserver(NavigatorObserver* observer) {
  _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

Route::BackHandler standardBackHandler(Route& route, FocusManager& focus) {
  QPointer<Route> guarded(&route);
  QPointer<FocusManager> fm(&focus);
  return [guarded, fm](const KeyEvent& event) {
    if (!guarded || !fm || !guarded->isCurrent()) return false;
    if (event.logical != keys::GoBack && event.logical != keys::Escape) return false;
    if (fm->primaryFocusInsideEditableText()) return false;
    switch (event.kind) {
      // After a key-down pops, the matching key-up reaches the route beneath; swallowing it there
      // keeps it from acting again.
      case KeyKind::Up: return true;
      case KeyKind::Repeat: return false;
      case KeyKind::Down:
        // The press is consumed even when the guard or a last route refuses the pop.
        guarded->navigator()->maybePop();
        return true;
    }
    return false;
  };
}

}  // namespace ombrix::ui
