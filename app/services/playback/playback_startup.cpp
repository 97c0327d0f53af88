#include "services/playback/playback_startup.h"

#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/playback/player_lab.h"

namespace ombrix {

void loadPlaybackPolicies(channels::BinaryMessenger* messenger) {
  // The pin scope and the ledger scope come from the device key, so a device-key source must
  // be installed before this runs; without one (every PC) pins use the bare scope and the
  // ledger stays off.
  LiveEnginePrefs::load();
  VodEnginePrefs::load();
  EngineLedger::load();
  LabNative::setMessenger(messenger);
  PlayerLab::load();
}

}  // namespace ombrix
