#pragma once
// Back (the remote's Go Back) or Escape closes the screen's route, unless the user is
// typing in a text field. It acts only while its route is the topmost one, so a dialog or
// screen pushed above takes Back for itself. Key-down pops (when the route's pop guard
// allows it), the key-up is swallowed, key-repeats pass on.
#include "ui/engine/navigator.h"

#include <QPointer>

namespace ombrix::kit {

class TvRouteBackHandler {
public:
  TvRouteBackHandler(ui::Route& route, ui::FocusManager& focus);
  ~TvRouteBackHandler();
  TvRouteBackHandler(const TvRouteBackHandler&) = delete;
  TvRouteBackHandler& operator=(const TvRouteBackHandler&) = delete;

private:
  QPointer<ui::Route> _route;
};

}  // namespace ombrix::kit
