#pragma once
// A page route that owns its screen's view model: the screen goes first when the route is
// destroyed, before the route's focus scope, so no focus change reaches a half-gone screen.
#include "ui/kit/page_transitions.h"

#include <memory>

namespace ombrix::screens {

class OwningPageRoute final : public kit::PageRoute {
  Q_OBJECT
public:
  OwningPageRoute(QString name, QUrl view, std::unique_ptr<QObject> viewModel, kit::PageTransition transition,
                  int forwardMs, int reverseMs)
      : kit::PageRoute(std::move(name), std::move(view), viewModel.get(), transition, forwardMs, reverseMs, {}),
        _owned(std::move(viewModel)) {}
  ~OwningPageRoute() override { _owned.reset(); }

  // The short fade of screens opened from settings and home (instant below full motion).
  static std::unique_ptr<OwningPageRoute> snap(QString name, QUrl view, std::unique_ptr<QObject> viewModel) {
    const int ms = kit::snapRouteDuration();
    return std::make_unique<OwningPageRoute>(std::move(name), std::move(view), std::move(viewModel),
                                             ms > 0 ? kit::PageTransition::snap : kit::PageTransition::none, ms, ms);
  }

private:
  std::unique_ptr<QObject> _owned;
};

}  // namespace ombrix::screens
