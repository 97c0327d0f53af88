#include "player/catchup_engine.h"

#include "player/live_engine_router.h"
#include "ui/engine/navigator.h"

namespace ombrix::player {

RouterCatchupEngine::RouterCatchupEngine(QObject* view, ui::Navigator* navigator, PlayerScreen::Options options)
    : _view(view), _navigator(navigator), _options(std::move(options)) {}

bool RouterCatchupEngine::confirmedBy(const std::optional<Media3ExitResult>& result, const PlayerOutcome& outcome) {
  if (result && (result->videoMime || result->decodedUhd)) return true;
  return outcome.videoConfirmed;
}

platform::Task<bool> RouterCatchupEngine::open(Channel item) {
  if (!_view || !_navigator) co_return false;
  auto outcome = std::make_shared<PlayerOutcome>();
  PlayerScreen::Options options = _options;
  options.outcome = outcome;
  std::function<platform::Task<void>(Channel)> opener = PlayerScreen::opener(_navigator, std::move(options));
  platform::Task<std::optional<Media3ExitResult>> opened =
      LiveEngineRouter::open(_view.data(), std::move(item), std::move(opener));
  const std::optional<Media3ExitResult> result = co_await opened;
  co_return confirmedBy(result, *outcome);
}

}  // namespace ombrix::player
