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

Media3ExitResult goneResult(const player::NativePlayerOpen& open) {
  Media3ExitResult r;
  r.item = open.item;
  r.zapIndex = open.zapIndex;
  r.reason = QStringLiteral("unavailable");
  return r;
}

platform::Task<Media3ExitResult> openLive(EngineHooks hooks, player::NativePlayerOpen open) {
  if (!hooks.alive()) co_return goneResult(open);
  Media3LiveArgs args;
  args.item = open.item;
  args.zapList = open.zapList;
  args.zapIndex = open.zapIndex;
  args.offerStandard = open.offerStandard;
  args.allowFallback = open.allowFallback;
  args.lowTvHwDevice = open.lowTvHwDevice;
  args.lockedDown = open.lockedDown;
  args.recordWatch = open.recordWatch;
  auto pushing = Media3LiveScreen::push(hooks.navigator.data(), std::move(args), hooks.screenPorts());
  const Media3ExitResult result = co_await pushing;
  co_return result;
}

platform::Task<Media3ExitResult> openVod(EngineHooks hooks, player::NativePlayerOpen open) {
  if (!hooks.alive()) co_return goneResult(open);
  Media3VodArgs args;
  args.item = open.item;
  args.offerStandard = open.offerStandard;
  args.allowFallback = open.allowFallback;
  args.lockedDown = open.lockedDown;
  if (!open.vodEnginePref.isEmpty()) args.enginePref = open.vodEnginePref;
  auto pushing = Media3VodScreen::push(hooks.navigator.data(), std::move(args), hooks.screenPorts());
  const Media3ExitResult result = co_await pushing;
  co_return result;
}

}  // namespace

void installNativePlayers(ui::Navigator& navigator, ui::LifecycleTracker& lifecycle, ui::FrameScheduler& frames,
                          NativeScreenPorts ports) {
  const EngineHooks hooks{&navigator, &lifecycle, &frames, std::move(ports)};
  player::NativeScreens screens;
  screens.live = [hooks](QObject*, player::NativePlayerOpen open) { return openLive(hooks, std::move(open)); };
  screens.vod = [hooks](QObject*, player::NativePlayerOpen open) { return openVod(hooks, std::move(open)); };
  player::LiveEngineRouter::setNativeScreens(std::move(screens));
}

void removeNativePlayers() { player::LiveEngineRouter::setNativeScreens({}); }

}  // namespace ombrix::nativeplayer
