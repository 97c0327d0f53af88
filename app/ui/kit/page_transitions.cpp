/*
 * Builds page routes and picks their transition from the motion state at the moment of the call. A
 * route keeps its transition and times for life, so a later change of settings affects only routes
 * made afterwards. Both animated builders fall back to fadeSlideRoute, which has no transition and
 * zero durations.
 */
#include "ui/kit/page_transitions.h"

#include "ui/kit/motion_policy.h"


namespace ombrix::kit {

PageRoute::PageRoute(QString name, QUrl view, QObject* viewModel, PageTransition transition, int forwardMs,
                     int reverseMs, PageOptions options)
    : ui::Route(std::move(name), ui::Route::Kind::Page, std::move(view), viewModel),
      _transition(transition),
      _forwardMs(forwardMs),
      _reverseMs(reverseMs),
      _options(options) {}

QString PageRoute::transitionName() const {
  switch (_transition) {
    case PageTransition::none: return QStringLiteral("none");
    case PageTransition::tovra: return QStringLiteral("tovra");
    case PageTransition::snap: return QStringLiteral("snap");
  }
  return {};
}

std::unique_ptr<PageRoute> fadeSlideRoute(QString name, QUrl view, QObject* viewModel, PageOptions options) {
  return std::make_unique<PageRoute>(std::move(name), std::move(view), viewModel, PageTransition::none, 0, 0, options);
}

std::unique_ptr<PageRoute> tovraRoute(QString name, QUrl view, QObject* viewModel, PageOptions options) {
  // This is the same as a level below full: removed animations mean off, a calm interface means
  // reduced.
  if (MotionPolicy::systemRemovesAnimations() || UiEnvironment::instance().calmUi()) {
    return fadeSlideRoute(std::move(name), std::move(view), viewModel, options);
  }
  return std::make_unique<PageRoute>(std::move(name), std::move(view), viewModel, PageTransition::tovra, 120, 200,
                                     options);
}

int snapRouteDuration() { return MotionPolicy::level() == MotionLevel::full ? 120 : 0; }

std::unique_ptr<PageRoute> snapRoute(QString name, QUrl view, QObject* viewModel, PageOptions options) {
  // The duration also decides the kind of route. At the reduced level it is 0, not the 60 ms that
  // MotionPolicy::d would give, so snap is either full length or absent.
  const int ms = snapRouteDuration();
  if (ms == 0) return fadeSlideRoute(std::move(name), std::move(view), viewModel, options);
  return std::make_unique<PageRoute>(std::move(name), std::move(view), viewModel, PageTransition::snap, ms, ms,
                                     options);
}

}  // namespace ombrix::kit
