/*
 * Copies facts about the device and the playlists into the crash reporter's keys. attach writes
 * both sets, then rewrites the playlist keys whenever the repository signals a change.
 */
#include "services/crash/crash_context.h"

#include "services/crash/crash_reporter.h"
#include "services/playlists/playlists_repository.h"
#include "utils/app_version.h"
#include "utils/device_performance.h"

namespace ombrix {
namespace {

bool g_attached = false;

}  // namespace

void CrashContext::attach(CrashReporter* reporter, PlaylistsRepository* playlists) {
  try {
    // Passing a reporter bypasses this guard, and such a call connects to the signal again.
    if (g_attached && !reporter) return;
    g_attached = true;
    CrashReporter& r = reporter ? *reporter : CrashReporter::instance();
    PlaylistsRepository& repo = playlists ? *playlists : PlaylistsRepository::instance();
    deviceKeys(r);
    // With r as the receiver, the connection ends when either object is destroyed, so the captured
    // references are not used afterwards.
    QObject::connect(&repo, &PlaylistsRepository::changed, &r, [&r, &repo] {
      try {
        playlistKeys(r, repo);
      } catch (...) {
      }
    });
    playlistKeys(r, repo);
  } catch (...) {
  }
}

void CrashContext::deviceKeys(CrashReporter& reporter) {
  reporter.setKey(QStringLiteral("device_tier"), deviceTierName(DevicePerformance::tier()));
  reporter.setKey(QStringLiteral("is_emulator"), DevicePerformance::isEmulator());
  reporter.setKey(QStringLiteral("is_tv"), DevicePerformance::isTv());
  reporter.setKey(QStringLiteral("app_version"), appVersion());
}

void CrashContext::playlistKeys(CrashReporter& reporter, const PlaylistsRepository& repository) {
  reporter.setKey(QStringLiteral("playlist_count"), repository.count());
  std::optional<PlaylistEntry> entry = repository.active();
  // Without an active entry the first playlist decides the type; with no playlists, playlist_type
  // keeps its earlier value.
  if (!entry && repository.snapshot() && !repository.snapshot()->playlists.isEmpty()) {
    entry = repository.snapshot()->playlists.first();
  }
  if (!entry) return;
  reporter.setKey(QStringLiteral("playlist_type"),
                  entry->type == PlaylistType::xtream ? QStringLiteral("xtream") : QStringLiteral("m3u"));
}

void CrashContext::resetForTests() { g_attached = false; }

}  // namespace ombrix
