#pragma once
// Four developer settings of the native player that only outside tools set in the preferences
// store ("player_lab_teardown", "player_lab_path", "player_lab_surface", "player_lab_overlay").
// Loaded once at start-up; after loading, one fixed "setTestFlags" message goes to the native
// side (the desktop host answers it as not implemented). Process-wide, UI thread.
#include <QObject>
#include <QString>

#include "platform/async.h"

namespace ombrix {

namespace channels {
class BinaryMessenger;
}

enum class LabTeardown { normal, contain };
enum class LabVideoPath { standard, gpu };
enum class LabSurface { imageReader, surfaceTexture };

class PlayerLab : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
  static PlayerLab& instance();  // the notifier of the revision

  static void load();
  static LabTeardown teardown();
  static LabVideoPath videoPath();
  static LabSurface surface();
  static bool overlay();
  static int revision();

  // "LabSurface.imageReader" and so on.
  static QString toString(LabTeardown v);
  static QString toString(LabVideoPath v);
  static QString toString(LabSurface v);

  static void resetForTests();

signals:
  void revisionChanged(int revision);

private:
  PlayerLab() = default;
};

class LabNative {
public:
  static constexpr int kTimeoutMs = 3000;

  static void setMessenger(channels::BinaryMessenger* messenger);
  // Once per process; every failure (time-out, "not implemented", no host) is ignored.
  static platform::Task<void> setTestFlags();
  static void resetForTests();
};

}  // namespace ombrix
