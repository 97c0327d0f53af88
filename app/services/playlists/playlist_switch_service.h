#pragma once
// Changes the device's active playlist, one switch at a time: probe the target, clear the
// current catalogue (parking it in the stash), restore the target's parked catalogue, make
// the target active and load its live section within 240 s, reporting progress throughout.
// A failed load (or a failed apply, whose old catalogue is already gone) can be retried
// alone with retryLoad. A target whose download has no room, or a catalogue that cannot be set
// aside (a full disk), stops the switch before anything is cleared. Everything outside goes
// through PlaylistSwitchPorts, built by the application state.
//
// UI loop only.
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/playlist_entry.h"
#include "platform/async.h"
#include "platform/async_event.h"
#include "services/playlists/playlist_probe.h"

namespace ombrix {

enum class PlaylistSwitchPhase { probing, clearing, applying, loading };
enum class PlaylistSwitchResult {
  ok,
  busy,
  notFound,
  already,
  probeRejected,
  probeUnreachable,
  // Stopped before the clear, nothing changed: the storage cannot take what leaving needs (room
  // for the target's download, the catalogue in use set aside).
  keepFailed,
  clearFailed,
  loadFailed
};
enum class LiveLoadOutcome { ok, empty, failed };

QString toString(PlaylistSwitchPhase phase);
QString toString(PlaylistSwitchResult result);

struct PlaylistSwitchProgress {
  PlaylistSwitchPhase phase = PlaylistSwitchPhase::probing;
  QString targetId;
  std::optional<QString> previousId;
  QString stage = QStringLiteral("checking");
  qint64 received = 0;
  qint64 total = -1;
  std::optional<double> fraction;
  std::optional<PlaylistSwitchResult> failure;
  bool invalid = false;
  bool kept = false;  // with a failure: the catalogue shown before the switch is back
  // With a probe or keep failure: what the provider, the network or the storage did.
  std::optional<UserMsg> cause;

  // "PlaylistSwitchProgress(<phase>, <failure or stage>)".
  QString toString() const;
};

// The failed step names of a catalogue reset, in the order they failed.
struct CatalogClearResult {
  QStringList failedSteps;
  bool ok() const { return failedSteps.isEmpty(); }
  // "CatalogClearResult(ok: <bool>, failed: [<names>])".
  QString toString() const {
    return QStringLiteral("CatalogClearResult(ok: %1, failed: [%2])")
        .arg(ok() ? QStringLiteral("true") : QStringLiteral("false"), failedSteps.join(QStringLiteral(", ")));
  }
};

struct PlaylistSwitchPorts {
  using LiveProgress = std::function<void(QString stage, qint64 received, qint64 total, std::optional<double> fraction)>;
  std::function<std::optional<PlaylistEntry>(QString id)> entryById;
  std::function<std::optional<QString>()> activeId;
  std::function<platform::Task<void>()> beforeProbe;
  std::function<platform::Task<ProbeVerdict>(PlaylistEntry)> probe;
  std::function<platform::Task<CatalogClearResult>()> clearCatalog;
  std::function<platform::Task<void>(PlaylistEntry)> applyPlaylist;  // throws when applying fails
  // The token is cancelled when the load outlives its limit: the load then starts nothing new.
  std::function<platform::Task<LiveLoadOutcome>(LiveProgress, platform::CancelToken)> loadLive;
  std::function<void(std::optional<PlaylistSwitchProgress>)> onProgress;
  // Optional, first of the clearing phase: whether the target can load here now (room for its
  // download); the cause when it cannot (the switch stops there, nothing changed).
  std::function<std::optional<UserMsg>(PlaylistEntry target, bool force)> roomToLoad;
  std::function<void(std::optional<QString> previousId, PlaylistEntry target, bool force)> prepareSwap;
  // Optional, after prepareSwap: writes all that setting the current catalogue aside needs
  // while nothing is cleared yet; the failure's cause when it could not (the switch stops
  // there, the catalogue stays as it is).
  std::function<platform::Task<std::optional<UserMsg>>()> keepOutgoing;
  std::function<platform::Task<bool>(PlaylistEntry)> restoreCatalog;  // optional
  // Optional: keeps catalogue loads waiting while the token is held. The switch holds it from
  // its clear until the target's account is attached, so nothing loads the old account then.
  std::function<std::shared_ptr<void>()> holdLoads;
  // Optional: stops a live load that outlived its limit (its transfer included).
  std::function<platform::Task<void>()> cancelLoad;
  // Optional: after a failed load, puts back the catalogue the switch set aside; true when
  // it is back.
  std::function<platform::Task<bool>()> afterLoadFailed;
};

class PlaylistSwitchService {
public:
  static constexpr int kLoadLimitMs = 240000;
  static inline const QSet<QString> kCriticalClearSteps{QStringLiteral("db"), QStringLiteral("prepared.movies"),
                                                         QStringLiteral("prepared.series"), QStringLiteral("verify")};

  explicit PlaylistSwitchService(PlaylistSwitchPorts ports, int loadLimitMs = kLoadLimitMs);
  ~PlaylistSwitchService();

  // Switches to the playlist `id`; force reloads it even when it is active (no stash swap).
  // A second call for the same id while it runs shares its result; another id gives busy.
  platform::Task<PlaylistSwitchResult> run(QString id, bool force = false);
  // Repeats the load step of the last switch whose load (or apply) failed.
  platform::Task<PlaylistSwitchResult> retryLoad();
  bool isRunning() const;
  // Called with "cleared" once the catalogue in use is cleared and "applied" once the target is
  // the playlist in use, each before the next step (tests: a kill at that moment).
  static void setStepHookForTests(std::function<void(const QString& step)> hook);
  std::optional<QString> runningId() const;
  std::optional<QString> failedId() const;

  struct State;

private:
  std::shared_ptr<State> _state;
};

}  // namespace ombrix
