#include "ui/kit/tv_route_back_handler.h"

namespace ombrix::kit {

TvRouteBackHandler::TvRouteBackHandler(ui::Route& route, ui::FocusManager& focus) : _route(&route) {
  // The root navigator's global key hook asks only the topmost route's handler.
  route.setBackHandler(ui::standardBackHandler(route, focus));
}

TvRouteBackHandler::~TvRouteBackHandler() {
  if (_route) _route->setBackHandler({});
}

}  // namespace ombrix::kit
