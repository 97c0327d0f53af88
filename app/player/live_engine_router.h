#pragma once
// The one entry the rest of the application uses to play an item.
//
//   co_await LiveEngineRouter::open(viewContext, item, openStandard);
//
// `openStandard(item)` belongs to the caller: it shows the standard player for the item it is
// given and completes when that player closes (PlayerScreen::opener(navigator) builds the
// usual one). open() decides the route, hands the caller's opener the item to play and
// completes when the user left the player. On this desktop every route is the standard
// player (reason "not-android") unless a native player side announced itself (a host that has
// one, or the fake native host of the tests): then the policy may pick the native player, whose
// screens the screens layer installs (setNativeScreens), and the router deals with what the
// native screen reports when it closes (standard player, learning, forcing the item to the
// standard engine). Errors of openStandard and of the screens reach the caller. UI thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "utils/media3_fallback.h"
#include "models/channel.h"
#include "platform/async.h"
#include "utils/live_engine_policy.h"

namespace ombrix::player {

// What a native player screen is opened with (the screen's arguments, decided by the router).
struct NativePlayerOpen {
  Channel item;
  QList<Channel> zapList;
  int zapIndex = 0;
  bool offerStandard = true;
  bool allowFallback = true;
  bool lowTvHwDevice = false;
  bool lockedDown = false;
  bool recordWatch = true;  // false for catch-up items
  QString vodEnginePref;
};

// Pushes the native live or VOD screen above the caller's view and completes with the exit
// result it pops.
using NativeScreenOpener = std::function<platform::Task<Media3ExitResult>(QObject* view, NativePlayerOpen open)>;
struct NativeScreens {
  NativeScreenOpener live;
  NativeScreenOpener vod;
};

class LiveEngineRouter {
public:
  using OpenStandard = std::function<platform::Task<void>(Channel item)>;
  static constexpr int kDisposalWaitMs = 2000;

  // The screens layer's native screens; empty ones remove them.
  static void setNativeScreens(NativeScreens screens);
  // The platform input of the route policy: Android, or a host whose native player side
  // announced itself (its hello) while native screens are installed.
  static bool nativePlayerHost();

  // view: the caller's screen object; the native path checks that it still exists.
  static platform::Task<std::optional<Media3ExitResult>> open(QObject* view, Channel item, OpenStandard openStandard,
                                                              int zapIndex = 0, QList<Channel> zapList = {});

  static EngineRoute routeForOpen(const Channel& item);  // probes, notes the route in the diagnostics
  static EngineRoute routeFor(const Channel& item);      // probes, no diagnostics note
  static LiveEngine engineFor(const Channel& item);
  static bool wantsMedia3(const Channel& item);
  static bool autoVodIsStandardOnThisDevice();

  static EngineRoute decide(const Channel& item, bool probe, bool entry = false,
                            std::optional<QString> vodPrefOverride = std::nullopt);
  static bool isVod(const Channel& item);
  static Channel forMpv(const Channel& item);
  static bool lowTvHwDevice();
  static bool nativeOpenInProgress();
  // The native screen's report: learn pins and ledger entries from a fallback.
  static void learn(const Media3ExitResult& result);
  static int fallbackCode(const QString& reason);  // -1 when not a fallback reason

  static void resetForTests();

private:
  static void probeWedge();
  static platform::Task<std::optional<Media3ExitResult>> openNative(QPointer<QObject> view, Channel item,
                                                                    OpenStandard openStandard, int zapIndex,
                                                                    QList<Channel> zapList);
  static void reportFallback(const QString& reason, bool vod);
};

}  // namespace ombrix::player
