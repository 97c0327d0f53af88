/*
 * Gives the engine router two opener closures, one for live and one for VOD, that turn a
 * NativePlayerOpen into screen arguments, push the screen and await its Media3ExitResult. Both
 * closures copy one EngineHooks, so they can outlive the call that installed them. The engine
 * objects are held weakly and tested when an item is opened, not when the openers are installed.
 */
#include "screens/native_player/native_player_entry.h"

#include <QPointer>

#include "player/live_engine_router.h"
#include "screens/native_player/media3_live_screen.h"
#include "screens/native_player/media3_vod_screen.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"

namespace ombrix::nativeplayer {

namespace {

struct EngineHooks {
  QPointer<ui::Navigator> navigator;
  QPointer<ui::LifecycleTracker> lifecycle;
  QPointer<ui::FrameScheduler> frames;
  NativeScreenPorts ports;

  bool alive() const { return navigator && lifecycle && frames; }
  NativeScreenPorts screenPorts() const {
    NativeScreenPorts p = ports;
    p.lifecycle = lifecycle.data();
    p.frames = frames.data();
    return p;
  }
};

// Echoes the item and zap index of the request, since no screen ran that could have moved on to
// another channel.
Media3ExitResult goneResult(const player::NativePlayerOpen& open) {
  Media3ExitResult r;
  r.item = open.item;
  r.zapIndex = open.zapIndex;
  r.reason = QStringLiteral("unavailable");
  return r;
}

Media3LiveArgs liveArgs(const player::NativePlayerOpen& open) {
  Media3LiveArgs args;
  args.item = open.item;
  args.zapList = open.zapList;
  args.zapIndex = open.zapIndex;
  args.offerStandard = open.offerStandard;
  args.allowFallback = open.allowFallback;
  args.lowTvHwDevice = open.lowTvHwDevice;
  args.lockedDown = open.lockedDown;
  args.recordWatch = open.recordWatch;
  return args;
}

Media3VodArgs vodArgs(const player::NativePlayerOpen& open) {
  Media3VodArgs args;
  args.item = open.item;
  args.offerStandard = open.offerStandard;
  args.allowFallback = open.allowFallback;
  args.lockedDown = open.lockedDown;
  // An empty preference keeps the default of Media3VodArgs, "auto".
  if (!open.vodEnginePref.isEmpty()) args.enginePref = open.vodEnginePref;
  return args;
}

// Pushes the screen over the engine's navigator; an engine that is gone leaves the item to the
// standard player.
template <class Screen, class Args>
platform::Task<Media3ExitResult> openOn(EngineHooks hooks, player::NativePlayerOpen open, Args args) {
  // The parameters are taken by value, so the coroutine frame owns them for as long as the screen
  // is up.
  if (!hooks.alive()) co_return goneResult(open);
  auto pushing = Screen::push(hooks.navigator.data(), std::move(args), hooks.screenPorts());
  const Media3ExitResult result = co_await pushing;
  co_return result;
}

}  // namespace

void installNativePlayers(ui::Navigator& navigator, ui::LifecycleTracker& lifecycle, ui::FrameScheduler& frames,
                          NativeScreenPorts ports) {
  const EngineHooks hooks{&navigator, &lifecycle, &frames, std::move(ports)};
  player::NativeScreens screens;
  screens.live = [hooks](QObject*, player::NativePlayerOpen open) {
    // Built in its own statement because the next line moves `open`; inside that call the order of
    // reading and moving it would be unspecified.
    Media3LiveArgs args = liveArgs(open);
    return openOn<Media3LiveScreen>(hooks, std::move(open), std::move(args));
  };
  screens.vod = [hooks](QObject*, player::NativePlayerOpen open) {
    Media3VodArgs args = vodArgs(open);
    return openOn<Media3VodScreen>(hooks, std::move(open), std::move(args));
  };
  player::LiveEngineRouter::setNativeScreens(std::move(screens));
}

// Only replaces the openers; a screen already pushed keeps running on its own copy of the hooks.
void removeNativePlayers() { player::LiveEngineRouter::setNativeScreens({}); }

}  // namespace ombrix::nativeplayer
