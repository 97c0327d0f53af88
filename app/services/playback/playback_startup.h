#pragma once
// Start-up of the playback policies' stored state: the engine preferences, the engine ledger
// and the native player's lab flags are read once, each on its own, failures ignored. The
// subtitle and audio memories load on first use.
namespace ombrix {

namespace channels {
class BinaryMessenger;
}

void loadPlaybackPolicies(channels::BinaryMessenger* messenger);

}  // namespace ombrix
