/*
 * Turns a finished screen object into a route on the navigator and holds back the library until
 * its favourites are resolved. Both push functions follow the same order: build the route, hang
 * the screen's focus node under the route's scope, hand over ownership, push, then request focus.
 * Raw and weak pointers are taken before each move, because the route owns the screen from then
 * on. A hook run after the first frame calls the screen's `shown`.
 */
#include "screens/library/library_routes.h"

#include <QObject>
#include <QPointer>

#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/kit/tv_route_back_handler.h"
#include "widgets/guide/owned_screen_route.h"

namespace ombrix {

namespace {

// What a route keeps beside its screen: the Back handler and the early key hook. Released
// before the screen (adopted after it).
class LibraryRouteExtras final : public QObject {
public:
  LibraryRouteExtras(ui::Route& route, ui::FocusManager& focus) : _focus(&focus), _back(route, focus) {}
  // The hook must go before the screen it forwards to. -1 means none was set, as for the continue
  // screen, and the focus manager may already be gone at shutdown.
  ~LibraryRouteExtras() override {
    if (_focus && _hook >= 0) _focus->removeGlobalKeyHandler(_hook);
  }
  void setHook(int id) { _hook = id; }

private:
  QPointer<ui::FocusManager> _focus;
  kit::TvRouteBackHandler _back;
  int _hook = -1;
};

void afterFirstFrame(ui::FrameScheduler* frames, QObject* screen, std::function<void()> fn) {
  const QPointer<QObject> alive(screen);
  if (frames) {
    frames->addPostFrameCallback([alive, fn](qint64) {
      if (alive) fn();
    });
    // A post-frame callback waits for a frame, so one is requested in case nothing else on screen
    // needs drawing.
    frames->scheduleFrame();
  } else {
    QMetaObject::invokeMethod(screen, [alive, fn] {
      if (alive) fn();
    }, Qt::QueuedConnection);
  }
}

}  // namespace

platform::Task<void> openLibraryWhenResolved(ui::Navigator& navigator, LibraryOpening steps) {
  // One flag for the whole process, not one per navigator. It is cleared after the try block, so a
  // resolution that throws does not block later openings.
  static bool opening = false;
  if (opening || !steps.resolve) co_return;
  opening = true;
  const QPointer<ui::Route> asker(navigator.currentRoute());
  std::optional<LibraryFavorites> resolved;
  try {
    auto resolving = steps.resolve();
    LibraryFavorites out = co_await resolving;
    resolved = std::move(out);
  } catch (...) {
  }
  opening = false;
  // Something else took the screen meanwhile (or the asker went): the list is dropped.
  if (!asker || !asker->isCurrent()) co_return;
  // Still unset only if the resolution threw. An empty list counts as resolved and opens an empty
  // library.
  if (!resolved) {
    if (steps.failed) steps.failed();
    co_return;
  }
  QList<Channel> items = resolved->found;
  items += resolved->unavailable;
  if (steps.place) steps.place(std::move(items));
}

ui::Route* pushLibraryScreen(LibraryRouteHost host, std::unique_ptr<LibraryScreen> screen) {
  if (!host.navigator || !host.focus) return nullptr;
  LibraryScreen* s = screen.get();
  auto route = widgets::makeScreenRoute(QStringLiteral("library"), QUrl(QString::fromLatin1(LibraryScreen::kViewUrl)), s,
                                        /*tovra=*/false);
  ui::Route* raw = route.get();
  s->focusNode().setParent(&route->focusScope());
  route->adopt(std::move(screen));
  auto extras = std::make_unique<LibraryRouteExtras>(*raw, *host.focus);
  const QPointer<LibraryScreen> self(s);
  const QPointer<ui::Route> r(raw);
  // Auto-repeats of the OK that opened the screen never reach it, only while it is on top.
  extras->setHook(host.focus->addGlobalKeyHandler([self, r](const ui::KeyEvent& event) {
    if (!self || !r || !r->isCurrent()) return false;
    return self->earlyKey(event) == ui::KeyResult::Handled;
  }));
  route->adopt(std::move(extras));
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  Q_UNUSED(pushed)
  s->requestFocus();
  afterFirstFrame(host.frames, s, [self] {
    if (self) self->shown();
  });
  return raw;
}

ui::Route* pushContinueScreen(LibraryRouteHost host, std::unique_ptr<ContinueWatchingScreen> screen) {
  if (!host.navigator || !host.focus) return nullptr;
  ContinueWatchingScreen* s = screen.get();
  // Opened from home's resume rail with the short fade and slide (instant under calm motion).
  auto route = widgets::makeScreenRoute(QStringLiteral("continue"),
                                        QUrl(QString::fromLatin1(ContinueWatchingScreen::kViewUrl)), s, /*tovra=*/true);
  ui::Route* raw = route.get();
  s->focusNode().setParent(&route->focusScope());
  route->adopt(std::move(screen));
  route->adopt(std::make_unique<LibraryRouteExtras>(*raw, *host.focus));
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  Q_UNUSED(pushed)
  s->requestFocus();
  s->load();
  const QPointer<ContinueWatchingScreen> self(s);
  afterFirstFrame(host.frames, s, [self] {
    if (self) self->shown();
  });
  return raw;
}

}  // namespace ombrix
