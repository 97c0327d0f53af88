/*
 * Opens the programme guide from a source tied to the application, or one with empty hooks when
 * there is none, and leaves source and state to the route.
 */
#include "main/app_services.h"
#include "main/opener_support.h"
#include "main/screen_openers.h"
#include "providers/app_provider.h"
#include "screens/guide/epg_guide_screen.h"
#include "ui/engine/ui_engine.h"

namespace ombrix::screens {

void openGuideScreen(const ScreenContext& context) {
  if (!context.engine) return;
  ui::UiEngine& engine = *context.engine;
  std::unique_ptr<GuideSource> source;
  if (context.app) source = LiveGuideSource::forApp(*context.app);
  else source = std::make_unique<LiveGuideSource>(LiveGuideHooks{});
  const AppLocalizations strings = openerStrings(context);
  auto state = std::make_unique<EpgGuideScreenState>(
      *source, EpgGuideDeps{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()}, strings);
  state->open();
  // Comes after open() because the new owner is looked up through the state's route.
  keepWithRoute(std::move(source), std::move(state));
}

}  // namespace ombrix::screens
