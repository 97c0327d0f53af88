#pragma once
// Drives one live channel on the native player: creates a native session, opens the stream,
// turns the native events into one Media3Snapshot, watches the stream with a one-second
// watchdog, retries along the URL ladder and asks the screen before a fallback to the standard
// player. Native calls run one after another on a serial queue, each with a time bound; the
// open generation, the current open id and the session id make late work harmless. All timing
// runs on platform::Clock/Timer. UI thread only.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "media3/media3_controller_options.h"
#include "media3/media3_done.h"
#include "media3/media3_live_records.h"
#include "media3/media3_tuning.h"

namespace ombrix {

struct Media3LiveOptions : Media3ControllerOptions {
  Media3FallbackAsk allowFallback;
  std::optional<Media3Tuning> tuning;  // replaces the per-request tuning when given
};

class Media3LiveController : public QObject {
  Q_OBJECT
public:
  using AllowFallback = Media3FallbackAsk;

  using Options = Media3LiveOptions;

  static constexpr int kWatchdogMs = 1000;
  static constexpr int kCoverFailsafeMs = 3000;
  static constexpr int kAskAgainMs = 30000;

  explicit Media3LiveController(Options options = {}, QObject* parent = nullptr);
  ~Media3LiveController() override;

  Media3Done open(Media3Request request);
  Media3Done retry();
  Media3Done setMuted(bool muted);
  Media3Done suspend();
  Media3Done resume();
  // The same completion on every call; resolves once the native session is released.
  Media3Done dispose();

  const Media3Snapshot& snapshot() const;
  std::optional<Media3Request> request() const;
  bool lowTier() const;
  bool unavailable() const;
  bool disposed() const;
  bool suspended() const;
  std::optional<QString> videoMime() const;
  int engineId() const;
  bool decodedUhd() const;
  QString fallbackDetail() const;

  // Whether two requests name the same title (same object, or same item id and stream URL).
  static bool sameTitle(const std::optional<Media3Request>& current, const Media3Request& next);
  // The live controller's clock in whole milliseconds (monotonic; only differences count).
  static qint64 nowMs();

signals:
  // Every new snapshot; listeners read snapshot(). Not emitted after dispose.
  void changed();
  // The snapshot stream.
  void snapshotChanged(const ombrix::Media3Snapshot& snapshot);

private:
  struct State;
  std::unique_ptr<State> d;
  friend struct LiveOps;
  template <class Ops, class Self, class S, class Change>
  friend struct media3ctl::SharedSteps;
};

}  // namespace ombrix
