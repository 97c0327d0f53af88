#pragma once
// Fills the crash reporter's custom keys with what makes a report useful: the device
// (tier, emulator, TV, version) and the user's playlists (count, type); the "screen" key
// comes from the route observer (main/crash_route_observer.h). UI thread; nothing here throws.

namespace ombrix {

class CrashReporter;
class PlaylistsRepository;

class CrashContext {
public:
  // Once per process without arguments (a call with a reporter runs again).
  static void attach(CrashReporter* reporter = nullptr, PlaylistsRepository* playlists = nullptr);
  static void deviceKeys(CrashReporter& reporter);
  static void playlistKeys(CrashReporter& reporter, const PlaylistsRepository& repository);
  static void resetForTests();
};

}  // namespace ombrix
