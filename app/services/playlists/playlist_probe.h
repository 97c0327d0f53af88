#pragma once
// Does a playlist answer, and does it accept its credentials? One small request decides it
// before the player commits to a playlist: the first 2 KiB of an M3U link (asked for with a
// Range header and cut off at 2 KiB when the server ignores it), or the account check of an
// Xtream account (an M3U link to get.php / player_api.php with a login is probed as the
// account it names). Never throws, never logs, changes no state; the whole check is bounded by
// its time-out (12 s by default), redirects are followed at most three times, no cookies.
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "utils/user_error_map.h"

#include <QString>
#include <optional>

namespace ombrix {

enum class ProbeResult {
  ok,          // answered as a playlist, or the account was accepted
  invalid,     // unusable details, or an answer that is no playlist / no Xtream reply
  rejected,    // HTTP 401 or 403, or an Xtream reply with authentication 0
  unreachable  // no answer: network failure, time-out, cancellation
};

QString probeResultName(ProbeResult result);

// A verdict and, unless it is ok, what the provider or the network did (an empty M3U, a
// reply that is no Xtream answer, one too large or too slow ...), so that it can be told.
struct ProbeVerdict {
  ProbeResult result = ProbeResult::unreachable;
  std::optional<UserMsg> cause;

  ProbeVerdict() = default;
  ProbeVerdict(ProbeResult r, std::optional<UserMsg> why = std::nullopt) : result(r), cause(why) {}  // NOLINT
};

struct ProbeTarget {
  PlaylistType type = PlaylistType::m3u;
  QString url;
  std::optional<QString> server;
  std::optional<QString> username;
  std::optional<QString> password;

  static ProbeTarget fromEntry(const PlaylistEntry& entry);
  // "ProbeTarget(m3u)": never the link or the credentials.
  QString toString() const;
};

class PlaylistProbe {
public:
  static constexpr int kDefaultTimeoutMs = 12000;
  static constexpr int kMaxRedirects = 3;
  static constexpr qint64 kM3uProbeBytes = 2048;

  platform::Task<ProbeResult> check(ProbeTarget target, int timeoutMs = kDefaultTimeoutMs);
  platform::Task<ProbeResult> checkEntry(PlaylistEntry entry, int timeoutMs = kDefaultTimeoutMs);
  // The same check, with the cause of a verdict that is not ok.
  platform::Task<ProbeVerdict> checkWhy(ProbeTarget target, int timeoutMs = kDefaultTimeoutMs);
  platform::Task<ProbeVerdict> checkEntryWhy(PlaylistEntry entry, int timeoutMs = kDefaultTimeoutMs);

  // scheme://host[:port]/path of a server text ("http://" assumed without a scheme), trailing
  // "/" removed; none unless http or https with a host.
  static std::optional<QString> normalizeServer(const QString& server);
};

}  // namespace ombrix
