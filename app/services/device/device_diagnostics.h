#pragma once
// The one-line device diagnostics (engine routes, renderer, profile match, screen, tier,
// engine fallbacks, catalogue state), sent to "device-info" when it changed, at most every
// 15 minutes and at most 8 times a local day, never while crash reports are switched off.
// Process-wide, UI thread.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "platform/json.h"

namespace ombrix {

namespace platform {
class Timer;
}

class DeviceDiagnostics {
public:
  static constexpr int kMaxLine = 180;
  static constexpr qint64 kMinGapMs = 15LL * 60 * 1000;
  static constexpr int kMaxPerDay = 8;
  static constexpr int kNoteFlushDelayMs = 20000;
  static constexpr int kStartFlushDelayMs = 90000;

  DeviceDiagnostics();
  ~DeviceDiagnostics();
  static DeviceDiagnostics& instance();

  // The engine chosen for live or VOD playback with its reason; rides on the next flush.
  void noteRoute(const QString& engine, bool isLive, const QString& reason);
  // One engine fallback; flush in 20 s.
  void noteFallback(const QString& reason);
  // The catalogue state token; flush in 20 s.
  void noteCatalog(const QString& token);
  // From now on the catalogue load codes (recorded on any thread) reach this object's
  // noteCatalog on the UI thread; ends when the object goes. The process-wide instance
  // follows them from its creation (start-up schedules its snapshot).
  void followCatalogLoads();
  // The start-up snapshot: flush in 90 s.
  void scheduleStartSnapshot();

  // True when a line was sent and accepted.
  platform::Task<bool> flush();

  // The line for a screen size text ("1920x1080"; none leaves "res" out).
  QString compose(const std::optional<QString>& screen) const;
  // The first view's physical size, rounded, or none.
  static std::optional<QString> screen();

  // "^[A-Za-z0-9:._\-]{1,40}$" as is, anything else "-".
  static QString clean(const QString& value);

  using Post = std::function<platform::Task<std::optional<int>>(platform::OJson body)>;
  Post post;  // default: postDeviceInfo

  bool flushPending() const;

private:
  void schedule(int ms);

  QString _live = QStringLiteral("-");
  QString _vod = QStringLiteral("-");
  int _fallbacks = 0;
  QString _fallbackReason = QStringLiteral("-");
  std::optional<QString> _catalog;
  bool _followsCatalog = false;
  DeviceDiagnostics* _previousCatalogTarget = nullptr;
  std::unique_ptr<platform::Timer> _timer;
  bool _flushing = false;
};

}  // namespace ombrix
