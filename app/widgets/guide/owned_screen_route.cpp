/*
 * Settles a route's transition and its durations once, when the route is made.
 */
#include "widgets/guide/owned_screen_route.h"

#include "ui/kit/motion_policy.h"

namespace ombrix::widgets {

std::unique_ptr<OwnedScreenRoute> makeScreenRoute(QString name, QUrl view, QObject* viewModel, bool tovra) {
  // All three conditions must hold: tovra with calm UI on still gives no transition and 0 ms both
  // ways.
  const bool animate = tovra && !kit::MotionPolicy::systemRemovesAnimations() && !kit::UiEnvironment::instance().calmUi();
  if (!animate) {
    return std::make_unique<OwnedScreenRoute>(std::move(name), std::move(view), viewModel, kit::PageTransition::none, 0, 0);
  }
  return std::make_unique<OwnedScreenRoute>(std::move(name), std::move(view), viewModel, kit::PageTransition::tovra,
                                            120, 200);
}

}  // namespace ombrix::widgets
