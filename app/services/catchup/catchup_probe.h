#pragma once
// One small ranged request at a catch-up URL and what came back: media (transport stream,
// HLS playlist, ISO media), a page or error document, nothing, an HTTP failure or a time-out.
// A probe never fails; every outcome is a class.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

#include "platform/async.h"

namespace ombrix {

struct CatchupProbeResult {
  QString cls;               // "ts", "hls", "mp4", "html", "json", "text", "other", "empty",
                             // "http<status>", "timeout", "error"
  int status = -1;           // -1 when no response arrived
  QString contentType = QStringLiteral("none");  // "none", "video", "text", "application", "other"
  qint64 elapsedMs = 0;

  bool playable() const;
};

class CatchupProbe {
public:
  static constexpr int kLimitMs = 6000;
  static constexpr int kMaxRedirects = 5;

  // The caller's token stops the probe without being touched by the probe's own limit, so it
  // serves further probes. clock gives wall milliseconds (the platform clock when empty).
  static platform::Task<CatchupProbeResult> check(QString url, platform::CancelToken cancel,
                                                  std::function<qint64()> clock = {});
  static QString classify(QByteArrayView bytes);
  // Tests only: accept the loopback server's self-signed certificate.
  static void setUntrustedTlsForTests(bool allow);
  static QString contentTypeToken(const QByteArray& contentType);
};

}  // namespace ombrix
