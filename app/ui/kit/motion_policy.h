#pragma once
// How much the interface may move. The device services say whether the device is low tier
// and whether the interface is calm (low tier, emulator, or the "copy" video renderer). The
// system removes animations when the platform's own setting says so (the host reads it where
// the platform offers one: Windows' client-area animations, GNOME's "enable-animations";
// Qt 6.4 has no call of its own) or the user's "reduce motion" setting is on. Every animated component asks MotionPolicy, directly or through the
// QML singleton `Motion` (the UiEnvironment).
#include <QObject>
#include <QString>
#include <functional>

namespace ombrix::platform {
class Preferences;
}

namespace ombrix::kit {

enum class MotionLevel { off, reduced, full };

QString motionLevelName(MotionLevel level);

// What the kit reads of the device.
struct DeviceUiFacts {
  bool lowTier = false;
  bool calmUi = false;
};

// Process-wide, UI thread. Until the device services connect a provider the kit behaves as
// on a mid-tier device with animations on.
class UiEnvironment : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool lowTier READ lowTier NOTIFY changed)
  Q_PROPERTY(bool calmUi READ calmUi NOTIFY changed)
  Q_PROPERTY(bool enableAnimations READ enableAnimations NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
  Q_PROPERTY(QString level READ levelName NOTIFY changed)
  Q_PROPERTY(bool full READ isFull NOTIFY changed)
  Q_PROPERTY(bool off READ isOff NOTIFY changed)

public:
  static constexpr const char* kReduceMotionPreferenceKey = "reduce_motion";

  static UiEnvironment& instance();

  using DeviceFactsProvider = std::function<DeviceUiFacts()>;
  // Reads the provider at once and again on refresh(); nullptr restores the default.
  void setDeviceFactsProvider(DeviceFactsProvider provider);
  void refresh();

  DeviceUiFacts deviceFacts() const { return _facts; }
  bool lowTier() const { return _facts.lowTier; }
  bool calmUi() const { return _facts.calmUi; }
  bool enableAnimations() const { return !_facts.calmUi; }

  bool reduceMotion() const { return _reduceMotion; }
  void setReduceMotion(bool on);
  // The platform's accessibility setting, as the host reads it (false until then).
  bool platformRemovesAnimations() const { return _platformRemoves; }
  void setPlatformRemovesAnimations(bool on);
  // The stored setting (false when absent); storeReduceMotion also applies it.
  void loadReduceMotion(const platform::Preferences& prefs);
  bool storeReduceMotion(platform::Preferences& prefs, bool on);

  QString levelName() const;
  bool isFull() const;
  bool isOff() const;
  // A duration scaled by the current level.
  Q_INVOKABLE int d(int ms) const;

signals:
  void changed();

private:
  UiEnvironment() = default;
  DeviceFactsProvider _provider;
  DeviceUiFacts _facts;
  bool _reduceMotion = false;
  bool _platformRemoves = false;
};

class MotionPolicy {
public:
  // The platform's accessibility request to remove animations, or the user's "reduce motion".
  static bool systemRemovesAnimations();
  // Off when animations are removed; otherwise full unless the interface is calm.
  static MotionLevel level();
  // The same for one view subtree whose own settings may disable animations.
  static MotionLevel of(bool contextDisablesAnimations);
  // Full: unchanged; off: zero; reduced: half, at most 100 ms.
  static int d(int ms, MotionLevel level);
};

}  // namespace ombrix::kit
