/*
 * Playing a catch-up item hands it to the router with a standard-player opener built from the
 * stored options, then reduces the exit result to a yes or no.
 */
#include "player/catchup_engine.h"

#include "player/live_engine_router.h"
#include "ui/engine/navigator.h"

namespace ombrix::player {

RouterCatchupEngine::RouterCatchupEngine(QObject* view, ui::Navigator* navigator, PlayerScreen::Options options)
    : _view(view), _navigator(navigator), _options(std::move(options)) {}

bool RouterCatchupEngine::confirmedBy(const std::optional<Media3ExitResult>& result) {
  // A decodedUhd of false still confirms: the test is whether a value is set.
  return result && (result->videoMime || result->decodedUhd);
}

platform::Task<bool> RouterCatchupEngine::open(Channel item) {
  // Both are QPointers, so one already destroyed reads as null.
  if (!_view || !_navigator) co_return false;
  PlayerScreen::Options options = _options;
  std::function<platform::Task<void>(Channel)> opener = PlayerScreen::opener(_navigator, std::move(options));
  platform::Task<std::optional<Media3ExitResult>> opened =
      LiveEngineRouter::open(_view.data(), std::move(item), std::move(opener));
  const std::optional<Media3ExitResult> result = co_await opened;
  const bool confirmed = confirmedBy(result);
  co_return confirmed;
}

}  // namespace ombrix::player
