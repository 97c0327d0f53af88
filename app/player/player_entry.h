#pragma once
// Where the running program opens the standard player today: while no screen is shown, OK on
// the root view plays the first live channel of the active catalogue through the engine
// router. Also the desktop window's fullscreen toggle the player's F key uses. Installed once
// by the composition root.
#include <QObject>
#include <functional>

#include "models/channel.h"
#include "platform/async.h"
#include "player/player_screen.h"

namespace ombrix {
class ContinuePlayer;
class CatchupEnginePort;
}

namespace ombrix::ui {
class UiEngine;
}

namespace ombrix::player {

class DesktopWindow {
public:
  // Asks the host window to toggle fullscreen; every failure is swallowed.
  static void toggleFullScreen(ui::UiEngine& engine);
};

class PlayerEntry : public QObject {
  Q_OBJECT
public:
  explicit PlayerEntry(ui::UiEngine& engine, QObject* parent = nullptr);
  ~PlayerEntry() override;

  // The player options of this program (the window's fullscreen toggle, the user's language).
  PlayerScreen::Options options();
  void setLocalizations(std::function<AppLocalizations()> localizations) { _localizations = std::move(localizations); }
  // Plays an item the way every screen does: through the router, into the standard player.
  platform::Task<void> play(Channel item);
  // The engine catch-up playback opens programmes with: the router, into this program's player.
  std::shared_ptr<CatchupEnginePort> catchupEngine();
  // Plays the first live channel of the catalogue; false when there is none.
  platform::Task<bool> playFirstLive();
  // Plays a continue-watching row: resolved on this catalogue by the continue player, then
  // through the router into the standard player. Returns once handed over or given up.
  platform::Task<void> playContinue(ContinuePlayer& player, Channel row);
  // The engine the player screens create (default: libmpv with sound).
  void setEngineFactory(PlayerScreen::EngineFactory factory) { _engineFactory = std::move(factory); }

private:
  ui::UiEngine& _engine;
  PlayerScreen::EngineFactory _engineFactory;
  int _keyHook = -1;
  bool _opening = false;
  std::function<AppLocalizations()> _localizations;
};

}  // namespace ombrix::player
