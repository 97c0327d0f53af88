#pragma once
// The live preview inside the TV browser's channel list on devices whose engine is the native
// player: at most one Media3LiveController at a time, whether the preview has a picture to
// draw, a quiet give-up on a preview that fails, and release through the standard engine
// gate's disposal chain so that a full-screen player never overlaps a half-released native
// player. UI thread only.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "media3/media3_done.h"
#include "media3/media3_live_records.h"
#include "media3/media3_preview_policy.h"
#include "models/channel.h"
#include "ui/engine/lifecycle.h"

namespace ombrix {

class Media3LiveController;

class Media3PreviewHost : public QObject {
  Q_OBJECT
public:
  static constexpr int kReleaseWaitMs = 4000;
  static constexpr int kIdleWaitMs = 6000;

  // Builds the preview's controller (tests hand in one over a fake bridge).
  using ControllerFactory = std::function<std::unique_ptr<Media3LiveController>()>;

  explicit Media3PreviewHost(ControllerFactory factory = {}, ui::LifecycleTracker* lifecycle = nullptr,
                             QObject* parent = nullptr);
  ~Media3PreviewHost() override;

  // The controller's snapshot, none without a preview.
  std::optional<Media3Snapshot> snapshot() const;
  // Whether the preview of url has a picture to draw (picture up or cover failsafe, with a
  // texture and a size).
  bool showsPicture(const QString& url) const;
  bool hasController() const;
  std::optional<Channel> currentItem() const;

  // Previews item (after startDelayMs), replacing any running preview. Ignored after dispose
  // or when a stop or dispose came meanwhile.
  void start(const Channel& item, bool uhd = false, int startDelayMs = 0);
  Media3Done stop(bool awaitRelease = false);
  void dispose();

signals:
  void changed();

private:
  struct State;
  std::unique_ptr<State> d;
  friend struct PreviewOps;
};

// The browser's pending preview target: set on focus, started only on the verdict allow.
class Media3PreviewFocusDriver {
public:
  using Verdict = std::function<Media3PreviewVerdict(const Channel&)>;
  explicit Media3PreviewFocusDriver(Verdict verdict);

  // Holds item as the pending target when its verdict is allow (and answers the verdict);
  // any other verdict drops the pending target.
  Media3PreviewVerdict focus(const Channel& item, qint64 nowMs);
  std::optional<Channel> pending() const { return _pending; }
  qint64 lastChangeMs() const { return _lastChangeMs; }
  void cancel() { _pending.reset(); }

private:
  Verdict _verdict;
  std::optional<Channel> _pending;
  qint64 _lastChangeMs = 0;
};

}  // namespace ombrix
