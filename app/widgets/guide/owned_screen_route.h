#pragma once
// A page route that owns what its screen is made of (the view model and what it reads) and
// releases it, newest first, in its own destructor body, so the screen's focus node leaves
// the route's scope while that scope still exists.
#include "ui/kit/page_transitions.h"

#include <QObject>
#include <memory>
#include <vector>

namespace ombrix::widgets {

class OwnedScreenRoute final : public kit::PageRoute {
public:
  OwnedScreenRoute(QString name, QUrl view, QObject* viewModel, kit::PageTransition transition, int forwardMs,
                   int reverseMs)
      : kit::PageRoute(std::move(name), std::move(view), viewModel, transition, forwardMs, reverseMs, {}) {}
  ~OwnedScreenRoute() override {
    while (!_owned.empty()) _owned.pop_back();
  }
  // Released in the reverse order of adoption.
  void adopt(std::unique_ptr<QObject> object) { _owned.push_back(std::move(object)); }

private:
  std::vector<std::unique_ptr<QObject>> _owned;
};

// The route of a screen: tovra (a short fade and slide) or instant.
std::unique_ptr<OwnedScreenRoute> makeScreenRoute(QString name, QUrl view, QObject* viewModel, bool tovra);

}  // namespace ombrix::widgets
