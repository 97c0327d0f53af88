/*
 * Opens the catch-up screen: builds a source and a state on top of it, shows the state, then hands
 * both to the route. Without an application the source gets empty hooks and the engine pointer is
 * null.
 */
#include "main/app_services.h"
#include "main/opener_support.h"
#include "main/screen_openers.h"
#include "providers/app_provider.h"
#include "screens/catchup/catchup_screen.h"
#include "ui/engine/ui_engine.h"

namespace ombrix::screens {

void openCatchupScreen(const ScreenContext& context) {
  if (!context.engine) return;
  ui::UiEngine& engine = *context.engine;
  std::unique_ptr<CatchupSource> source =
      context.app ? CatchupSource::forApp(*context.app) : std::make_unique<CatchupSource>(CatchupSource::Hooks{});
  const AppLocalizations strings = openerStrings(context);
  CatchupScreenDeps deps{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics(),
                         context.app ? context.app->catchupEngine() : nullptr};
  auto state = std::make_unique<CatchupScreenState>(*source, std::move(deps), strings);
  state->open();
  // Moving the pointers leaves the objects in place, so the reference to *source stays valid.
  keepWithRoute(std::move(source), std::move(state));
}

}  // namespace ombrix::screens
