/*
 * Keeps the process-wide facts that limit motion and turns them into a level and durations.
 * UiEnvironment's setters store a value and emit changed() only when it differs; MotionPolicy
 * reads that one instance afresh on each call and caches nothing. UiEnvironment's level getters go
 * back through MotionPolicy, so QML and C++ get the same answer.
 */
#include "ui/kit/motion_policy.h"

#include "platform/preferences.h"

#include <algorithm>

namespace ombrix::kit {

QString motionLevelName(MotionLevel level) {
  switch (level) {
    case MotionLevel::off: return QStringLiteral("off");
    case MotionLevel::reduced: return QStringLiteral("reduced");
    case MotionLevel::full: return QStringLiteral("full");
  }
  return {};
}

UiEnvironment& UiEnvironment::instance() {
  static UiEnvironment* env = new UiEnvironment();  // lives until exit, like the QML engine's view of it
  return *env;
}

void UiEnvironment::setDeviceFactsProvider(DeviceFactsProvider provider) {
  _provider = std::move(provider);
  refresh();
}

void UiEnvironment::refresh() {
  // Without a provider the default facts apply, neither low tier nor calm. Equal facts end here,
  // so refreshing often does not re-evaluate bindings.
  const DeviceUiFacts facts = _provider ? _provider() : DeviceUiFacts{};
  if (facts.lowTier == _facts.lowTier && facts.calmUi == _facts.calmUi) return;
  _facts = facts;
  emit changed();
}

void UiEnvironment::setReduceMotion(bool on) {
  if (on == _reduceMotion) return;
  _reduceMotion = on;
  emit changed();
}

void UiEnvironment::setPlatformRemovesAnimations(bool on) {
  if (on == _platformRemoves) return;
  _platformRemoves = on;
  emit changed();
}

void UiEnvironment::loadReduceMotion(const platform::Preferences& prefs) {
  setReduceMotion(prefs.getBool(QString::fromLatin1(kReduceMotionPreferenceKey)).value_or(false));
}

bool UiEnvironment::storeReduceMotion(platform::Preferences& prefs, bool on) {
  // Applied before it is written: if the write fails the caller gets its result, but the new
  // setting stays in force for this run.
  setReduceMotion(on);
  return prefs.setBool(QString::fromLatin1(kReduceMotionPreferenceKey), on);
}

QString UiEnvironment::levelName() const { return motionLevelName(MotionPolicy::level()); }
bool UiEnvironment::isFull() const { return MotionPolicy::level() == MotionLevel::full; }
bool UiEnvironment::isOff() const { return MotionPolicy::level() == MotionLevel::off; }
int UiEnvironment::d(int ms) const { return MotionPolicy::d(ms, MotionPolicy::level()); }

bool MotionPolicy::systemRemovesAnimations() {
  const UiEnvironment& env = UiEnvironment::instance();
  return env.platformRemovesAnimations() || env.reduceMotion();
}

MotionLevel MotionPolicy::level() { return of(false); }

MotionLevel MotionPolicy::of(bool contextDisablesAnimations) {
  // Removal is tested first, so it wins over a calm interface: both together give off, not
  // reduced.
  if (contextDisablesAnimations || systemRemovesAnimations()) return MotionLevel::off;
  return UiEnvironment::instance().calmUi() ? MotionLevel::reduced : MotionLevel::full;
}

int MotionPolicy::d(int ms, MotionLevel level) {
  switch (level) {
    case MotionLevel::full: return ms;
    case MotionLevel::off: return 0;
    // 150 ms becomes 75, while 300 ms would be 150 and is capped at 100. The halving is integer,
    // so 1 ms becomes 0.
    case MotionLevel::reduced: return std::min(ms / 2, 100);
  }
  return ms;
}

}  // namespace ombrix::kit
