#pragma once
// Pieces the screen openers share.
#include <memory>

#include "l10n/app_localizations.h"
#include "screens/screen_registry.h"
#include "widgets/guide/owned_screen_route.h"

namespace ombrix::screens {

// The running program's strings; English when there is no program (tests).
AppLocalizations openerStrings(const ScreenContext& context);

// The screen's route owns its source and its state from now on, so both live as long as the
// screen is shown. A state whose route is not an owned one keeps nothing.
template <class Source, class State>
void keepWithRoute(std::unique_ptr<Source> source, std::unique_ptr<State> state) {
  auto* route = dynamic_cast<widgets::OwnedScreenRoute*>(state->route());
  if (!route) return;
  route->adopt(std::move(source));
  route->adopt(std::move(state));
}

}  // namespace ombrix::screens
