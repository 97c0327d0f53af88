/*
 * Chooses between the native media3 player and the standard mpv player for an item, opens the
 * chosen one and learns from how a native play ended. open() takes its route from decide(), which
 * gathers device, preference and ledger facts and leaves the verdict to LiveEnginePolicy.
 * openNative() runs the native screen, passes a fallback to learn() so that later routes can use
 * it, then opens the standard player if the result asks for it. The registered screens and the
 * router state are process-wide and unlocked, so calls belong on one thread.
 */
#include "player/live_engine_router.h"

#include "media3/media3_availability.h"
#include "media3/media3_bridge.h"
#include "platform/clock.h"
#include "player/player_engine_gate.h"
#include "services/crash/crash_reporter.h"
#include "services/device/device_diagnostics.h"
#include "services/device/device_profiles.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "utils/device_performance.h"

namespace ombrix::player {
namespace {

constexpr qint64 kProbeSpacingMs = 10000;

// nativeOpen admits one native player at a time; lastProbeMs is empty until the first probe, so
// that one is not held back.
struct RouterState {
  bool nativeOpen = false;
  std::optional<qint64> lastProbeMs;
};

NativeScreens& nativeScreens() {
  static NativeScreens screens;
  return screens;
}

RouterState& router() {
  static RouterState state;
  return state;
}

// The position in this list is the number fallbackCode() reports ("decoding" is 2), so inserting a
// reason in the middle shifts the codes after it. A reason missing here gets -1, and learn()
// ignores it.
const QStringList& fallbackReasons() {
  static const QStringList reasons = {"bridge",        "decoder-init", "decoding", "unsupported",
                                      "parsing",       "audio-init",   "audio-missing", "sw-big",
                                      "drops",         "no-frame",     "max-failures"};
  return reasons;
}

bool isCodecFailure(const QString& reason) {
  static const QStringList codec = {"decoder-init", "decoding", "unsupported", "parsing",
                                    "audio-init",   "audio-missing", "sw-big"};
  return codec.contains(reason);
}

bool runsOnAndroid() {
#ifdef Q_OS_ANDROID
  return true;
#else
  return false;
#endif
}

}  // namespace

void LiveEngineRouter::setNativeScreens(NativeScreens screens) { nativeScreens() = std::move(screens); }

bool LiveEngineRouter::nativePlayerHost() {
  if (runsOnAndroid()) return true;
  const NativeScreens& screens = nativeScreens();
  return screens.live && screens.vod && MethodChannelMedia3Bridge::nativeSideAnnounced();
}

bool LiveEngineRouter::isVod(const Channel& item) {
  const QString kind = item.type();
  return kind == u"movie" || kind == u"series";
}

bool LiveEngineRouter::nativeOpenInProgress() { return router().nativeOpen; }

// True only for a low-tier TV that is no emulator and reports hardware HEVC or AVC; an unknown
// decoder answer counts as no, and so does an exception.
bool LiveEngineRouter::lowTvHwDevice() {
  try {
    if (!DevicePerformance::isTv() || DevicePerformance::tier() != DeviceTier::low) return false;
    const bool emulator =
        DevicePerformance::isEmulator() || LiveEnginePolicy::hasStrongEmulatorTell(DevicePerformance::emuTells());
    if (emulator) return false;
    return DevicePerformance::hwHevc().value_or(false) || DevicePerformance::hwAvc().value_or(false);
  } catch (...) {
    return false;
  }
}

Channel LiveEngineRouter::forMpv(const Channel& item) {
  try {
    if (item.type() != u"live") return item;
    const QString url = item.streamUrl();
    if (!LiveEnginePolicy::needsRawTsMarker(url) || !lowTvHwDevice()) return item;
    ChannelFields f = item.fields();
    f.streamUrl = LiveEnginePolicy::withRawTsMarker(url);
    // An item without an id takes the URL from before the marker was added, so the marker stays
    // out of its identity.
    if (f.id.isEmpty()) f.id = url;
    f.catchupDays = 0;
    return Channel(f);
  } catch (...) {
    return item;
  }
}

void LiveEngineRouter::probeWedge() {
  const qint64 now = platform::Clock::monotonicMs();
  auto& st = router();
  // After a probe at 0 ms, a call at 4000 ms returns here and one at 10000 ms goes through.
  if (st.lastProbeMs && now - *st.lastProbeMs < kProbeSpacingMs) return;
  st.lastProbeMs = now;
  PlayerEngineGate::engineSlotFree();  // runs on; lowers the flag when the lock is free
}

// probe and entry tell a real open from a mere question: probe lets a wedged gate be tested again,
// while entry notes the route in diagnostics and allows lowTvHw to be set. vodPrefOverride
// replaces the stored VOD preference for this one decision.
EngineRoute LiveEngineRouter::decide(const Channel& item, bool probe, bool entry,
                                     std::optional<QString> vodPrefOverride) {
  RouteInputs in;
  in.item = item;
  // Read before the probe, so this route still treats the gate as wedged; a probe that finds the
  // lock free helps later routes.
  in.gateWedged = PlayerEngineGate::wedged();
  if (in.gateWedged && probe) probeWedge();
  const QString kind = item.type();
  const bool live = kind == u"live";
  const bool vod = isVod(item);
  in.emulator = DevicePerformance::isEmulator() || LiveEnginePolicy::hasStrongEmulatorTell(DevicePerformance::emuTells());
  in.hwHevc = DevicePerformance::hwHevc();
  in.hwHevc4k = DevicePerformance::hwHevc4k();
  in.hwAvc = DevicePerformance::hwAvc();
  // Comparing with false catches only a decoder known to be missing; an unset value does not make
  // the hardware weak.
  const bool weakHw = in.emulator || in.hwHevc == false || in.hwHevc4k == false || in.hwAvc == false;
  // An empty ledger leaves bridgeFlaky, learnedAvoid and learnedPrefer false without querying
  // them.
  const bool ledger = !EngineLedger::isEmpty();
  in.bridgeFlaky = ledger && EngineLedger::bridgeFlaky();
  in.livePref = DeviceProfiles::effectivePref(LiveEnginePrefs::current(), true);
  in.notLockedDown = !LegacyPlayerPolicy::lockedDownFor(false);
  in.media3Available = Media3Availability::available();
  in.forceMpvIds = LiveEnginePrefs::effectiveForceMpvIds();
  in.forceMedia3Ids = LiveEnginePrefs::forceMedia3IdSet();
  in.vodPref = vodPrefOverride ? *vodPrefOverride : DeviceProfiles::effectivePref(VodEnginePrefs::current(), false);
  in.vodForcedMpv = vod && VodEnginePrefs::isForcedMpv(kind, item.id());
  in.autoPinned = LiveEnginePrefs::isAutoMpv(kind, item.id(), item.streamUrl());
  in.learnedAvoid = ledger && EngineLedger::avoidMedia3(live, LiveEnginePolicy::isUhd(item.groupTitle(), item.name()));
  in.learnedPrefer = ledger && EngineLedger::preferMedia3();
  in.lowTierWeak = (weakHw || in.bridgeFlaky) && DevicePerformance::tier() == DeviceTier::low;
  in.lowTvHw = live && entry && lowTvHwDevice();
  // The input means that a native player can be hosted, so it may be true off Android as well.
  in.isAndroid = nativePlayerHost();
  const EngineRoute route = LiveEnginePolicy::decideRoute(in);
  if (entry) {
    try {
      DeviceDiagnostics::instance().noteRoute(liveEngineName(route.engine), live, route.why);
    } catch (...) {
    }
  }
  return route;
}

EngineRoute LiveEngineRouter::routeForOpen(const Channel& item) { return decide(item, true, true); }
EngineRoute LiveEngineRouter::routeFor(const Channel& item) { return decide(item, true); }
LiveEngine LiveEngineRouter::engineFor(const Channel& item) { return routeFor(item).engine; }
bool LiveEngineRouter::wantsMedia3(const Channel& item) { return engineFor(item) == LiveEngine::media3; }

// Routes an invented movie under the preference "auto", without probing the gate or noting the
// route. It answers true only when mpv wins for one of the three hardware reasons below; mpv
// chosen for another reason gives false.
bool LiveEngineRouter::autoVodIsStandardOnThisDevice() {
  try {
    ChannelFields f;
    f.id = f.name = QStringLiteral("probe");
    f.type = QStringLiteral("movie");
    f.streamUrl = QStringLiteral("http://probe.invalid/movie/probe.mp4");
    const EngineRoute r = decide(Channel(f), false, false, QStringLiteral("auto"));
    return r.engine == LiveEngine::mpv && (r.why == u"emulator" || r.why == u"no-hw-video" || r.why == u"no-hw-avc");
  } catch (...) {
    return false;
  }
}

platform::Task<std::optional<Media3ExitResult>> LiveEngineRouter::open(QObject* view, Channel item,
                                                                       OpenStandard openStandard, int zapIndex,
                                                                       QList<Channel> zapList) {
  const EngineRoute route = routeForOpen(item);
  if (route.engine == LiveEngine::media3) {
    // A native open that arrives while another is up is dropped with nullopt and opens nothing.
    if (router().nativeOpen) co_return std::nullopt;
    // Set before the first co_await, since another open can run on the loop while this one is
    // suspended; the normal and the throwing path both clear it.
    router().nativeOpen = true;
    try {
      auto result = co_await openNative(QPointer<QObject>(view), item, openStandard, zapIndex, zapList);
      router().nativeOpen = false;
      co_return result;
    } catch (...) {
      router().nativeOpen = false;
      throw;
    }
  }
  CrashReporter::instance().setKey(QStringLiteral("engine"), QStringLiteral("compat"));
  Channel playItem = forMpv(item);
  co_await openStandard(playItem);
  co_return std::nullopt;
}

platform::Task<std::optional<Media3ExitResult>> LiveEngineRouter::openNative(QPointer<QObject> view, Channel item,
                                                                             OpenStandard openStandard, int zapIndex,
                                                                             QList<Channel> zapList) {
  if (PlayerEngineGate::pendingDisposals() > 0) {
    try {
      auto idle = PlayerEngineGate::runBounded(PlayerEngineGate::waitIdle(), kDisposalWaitMs);
      co_await idle;
    } catch (...) {
      // A disposal slower than the bound does not hold up the next player.
    }
  }
  if (!view) co_return std::nullopt;
  const bool vod = isVod(item);
  try {
    auto& crash = CrashReporter::instance();
    crash.setKey(QStringLiteral("engine"), QStringLiteral("fast"));
    crash.breadcrumb(vod ? QStringLiteral("open vod fast") : QStringLiteral("open live fast"));
  } catch (...) {
  }
  const bool lockedDown = LegacyPlayerPolicy::lockedDownFor(false);
  NativePlayerOpen args;
  args.item = item;
  args.zapList = zapList;
  args.zapIndex = zapIndex;
  // Lockdown withholds both ways to the standard player, and after the screen closes it also
  // returns before anything is learned or reopened.
  args.offerStandard = !lockedDown;
  args.allowFallback = !lockedDown;
  args.lowTvHwDevice = !vod && lowTvHwDevice();
  args.lockedDown = lockedDown;
  args.recordWatch = item.type() != u"catchup";
  args.vodEnginePref = VodEnginePrefs::current();
  const NativeScreenOpener opener = vod ? nativeScreens().vod : nativeScreens().live;
  Media3ExitResult result;
  if (opener) {
    auto screen = opener(view.data(), std::move(args));
    result = co_await screen;
  } else {
    // No native screens in this program (the route needs them): as a native player that is
    // not there.
    Media3Availability::markUnavailable(QStringLiteral("no native screens"));
    result.item = item;
    result.zapIndex = zapIndex;
    // This reason keeps the block below from pinning the item to mpv, since a missing screen says
    // nothing about the item.
    result.reason = QStringLiteral("unavailable");
  }
  if (lockedDown) co_return result;
  if (result.fellBack()) learn(result);
  // A switch to the standard player that was no fallback pins the item directly. result.item is
  // used because zapping can end on another channel than the one first opened.
  if (result.useStandard && result.reason != u"unavailable" && !result.fellBack()) {
    if (isVod(result.item))
      VodEnginePrefs::addForceMpv(result.item.type(), result.item.id());
    else
      LiveEnginePrefs::addSessionMpv(LiveEnginePolicy::channelKey(result.item));
  }
  // The view can be destroyed while the native screen is up, so it is tested again.
  if (result.openedStandard() && view) {
    auto standard = openStandard(forMpv(result.item));
    co_await standard;
  }
  co_return result;
}

int LiveEngineRouter::fallbackCode(const QString& reason) { return int(fallbackReasons().indexOf(reason)); }

void LiveEngineRouter::learn(const Media3ExitResult& result) {
  if (!result.fallbackReason) return;
  const QString reason = *result.fallbackReason;
  if (fallbackCode(reason) < 0) return;
  try {
    DeviceDiagnostics::instance().noteFallback(reason);
  } catch (...) {
  }
  const Channel& item = result.item;
  const bool vod = isVod(item);
  // What was decoded beats the guess from the titles: decodedUhd false makes a channel named as
  // UHD count as HD.
  const bool uhd = result.decodedUhd.value_or(LiveEnginePolicy::isUhd(item.groupTitle(), item.name()));
  std::optional<QString> mime;
  if (result.videoMime && !result.videoMime->trimmed().isEmpty()) mime = result.videoMime->trimmed().toLower();
  const auto scope = Media3FallbackPolicy::learnScopeOf(reason);
  const auto pinKey = LiveEnginePrefs::autoPinKey(item.type(), item.id(), item.streamUrl());
  // The scope decides where the failure is remembered: as an mpv pin on this stream that expires
  // after some days, in the ledger under a class such as "live-uhd", or in both.
  if (scope == Media3LearnScope::stream || scope == Media3LearnScope::streamAndLedger)
    LiveEnginePrefs::addAutoMpv(item.type(), item.id(), item.streamUrl(), Media3FallbackPolicy::pinTtlDays(reason));
  if (scope == Media3LearnScope::ledger || scope == Media3LearnScope::streamAndLedger) {
    // Without a reported type, a UHD item is booked as HEVC unless the device is confirmed to
    // decode 4K HEVC in hardware.
    if (!mime && uhd && DevicePerformance::canHwDecode4kHevc() != true) mime = QStringLiteral("video/hevc");
    const QString streamClass = QString(vod ? "vod-" : "live-") + (uhd ? "uhd" : "hd");
    EngineLedger::recordFallback(reason, mime, streamClass, pinKey.value_or(QString()));
  }
  reportFallback(reason, vod);
}

// Codec failures send a second report with the same numbers: a live "sw-big" gives why 7 and vod 0
// in both. Exceptions are swallowed so that reporting cannot keep the standard player from
// opening.
void LiveEngineRouter::reportFallback(const QString& reason, bool vod) {
  try {
    auto& crash = CrashReporter::instance();
    crash.setKey(QStringLiteral("fallback_used"), true);
    crash.setKey(QStringLiteral("engine"), QStringLiteral("compat"));
    const int code = fallbackCode(reason);
    const std::vector<std::pair<QString, double>> numbers = {{QStringLiteral("why"), double(code)},
                                                             {QStringLiteral("vod"), vod ? 1.0 : 0.0}};
    crash.breadcrumb(QString(vod ? "fallback vod why=" : "fallback live why=") + QString::number(code));
    crash.nonFatal(QStringLiteral("player_fallback"), numbers);
    if (isCodecFailure(reason)) crash.nonFatal(QStringLiteral("codec_failure"), numbers);
  } catch (...) {
  }
}

// Clears the open flag and the probe time; the registered native screens stay.
void LiveEngineRouter::resetForTests() { router() = RouterState{}; }

}  // namespace ombrix::player
