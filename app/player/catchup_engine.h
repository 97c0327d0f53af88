#pragma once
// Catch-up programmes play through the engine router into the standard player, like every
// other play action. The port answers whether the play was confirmed: only a native player's
// exit result that names a decoded video format does that. The standard player returns no
// such result, so there only the play's length decides what is learned.
#include <QPointer>
#include <optional>

#include "utils/media3_fallback.h"
#include "player/player_screen.h"
#include "services/catchup/catchup_playback.h"

namespace ombrix::ui {
class Navigator;
}

namespace ombrix::player {

class RouterCatchupEngine final : public CatchupEnginePort {
public:
  // view: the screen that plays (the router checks it still exists); navigator: where the
  // player is pushed.
  RouterCatchupEngine(QObject* view, ui::Navigator* navigator, PlayerScreen::Options options = {});

  platform::Task<bool> open(Channel item) override;

  // A native player's exit result confirms with a video type or the UHD flag.
  static bool confirmedBy(const std::optional<Media3ExitResult>& result);

private:
  QPointer<QObject> _view;
  QPointer<ui::Navigator> _navigator;
  PlayerScreen::Options _options;
};

}  // namespace ombrix::player
