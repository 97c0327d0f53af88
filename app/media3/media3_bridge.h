#pragma once
// The only client of the native player: every request of the live and VOD controllers becomes
// one call on the "app.ruzizudedor.tv/media3" method channel, channel failures become the
// system's own errors, and every map from the event channel is republished, parsed, on two
// broadcast signals (VOD extras first, then live-style events). A create waits at most 2 s for
// the native side's first hello; a create also subscribes again when no native side listens
// yet (one registered late). The bridge keeps no player state; sessions, open ids and
// retries belong to the controllers. UI thread only.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "media3/media3_events.h"
#include "media3/media3_vod_events.h"
#include "platform/async.h"

namespace ombrix {

namespace channels {
class BinaryMessenger;
}

struct Media3OpenArgs {
  int sessionId = 0;
  int openId = 0;
  QString url;
  QString userAgent;
  QMap<QString, QString> headers;
  QString mediaType;  // "hls" or "progressive"
  bool muted = false;
  QVariantMap toMap() const;
};

// A VOD open sends what a live one does, and where and how to start.
struct Media3VodOpenArgs : Media3OpenArgs {
  qint64 startPositionMs = 0;  // a negative value is sent as 0
  bool playWhenReady = true;
  int loadRetry = 3;
  QVariantMap toMap() const;
  // Never the URL or the headers.
  QString toString() const;  // "Media3VodOpenArgs(sid=1, oid=2, hls, start=0ms)"
};

struct Media3Created {
  int sessionId = 0;
  int textureId = 0;
  int graveyard = 0;  // diagnostics only
  bool operator==(const Media3Created&) const = default;
};

struct Media3TeardownInfo {
  qint64 ms = 0;
  bool timedOut = false;
  bool already = false;  // the session was already gone
  bool operator==(const Media3TeardownInfo&) const = default;
};

// The native player is not there: "missing-plugin" or "no-hello".
class Media3Unavailable : public std::runtime_error {
public:
  explicit Media3Unavailable(QString reason);
  const QString& reason() const { return _reason; }
  QString toString() const;  // "Media3Unavailable(no-hello)"

private:
  QString _reason;
};

// A failure the native side reported with its own code, passed on unchanged (live path).
class Media3PlatformError : public std::runtime_error {
public:
  Media3PlatformError(QString code, QString message);
  const QString& code() const { return _code; }
  const QString& message() const { return _message; }

private:
  QString _code;
  QString _message;
};

// A failed VOD operation: one of the known codes, or a sanitised unknown one.
class Media3VodException : public std::runtime_error {
public:
  static const QStringList& knownCodes();
  explicit Media3VodException(QString code);
  // The code a native error code becomes: known codes as they are, others as a 24-character
  // token, "INTERNAL" for an empty one.
  static QString mapCode(const QString& nativeCode);
  const QString& code() const { return _code; }
  bool isStale() const { return _code == u"STALE_TRACKS"; }
  QString toString() const;  // "Media3VodException(NOT_SEEKABLE)"

private:
  QString _code;
};

// The live side of the native player.
class Media3Bridge {
public:
  virtual ~Media3Bridge() = default;
  virtual platform::Task<Media3Created> create(QVariantMap args) = 0;
  virtual platform::Task<void> open(Media3OpenArgs args) = 0;
  virtual platform::Task<void> stop(int sessionId) = 0;
  virtual platform::Task<void> setVolume(int sessionId, double volume) = 0;
  virtual platform::Task<Media3TeardownInfo> dispose(int sessionId) = 0;
};

// The VOD side of the native player.
class Media3VodBridge {
public:
  virtual ~Media3VodBridge() = default;
  virtual platform::Task<void> openVod(Media3VodOpenArgs args) = 0;
  virtual platform::Task<void> play(int sessionId) = 0;
  virtual platform::Task<void> pause(int sessionId) = 0;
  // mode is sent only when it is "exact", "closestSync" or "previousSync".
  virtual platform::Task<void> seekTo(int sessionId, qint64 positionMs, QString mode) = 0;
  virtual platform::Task<void> selectAudioTrack(int sessionId, int group, int index, int rev) = 0;
  virtual platform::Task<void> selectTextTrack(int sessionId, int group, int index, int rev) = 0;
  virtual platform::Task<void> setTextEnabled(int sessionId, bool enabled) = 0;
};

class MethodChannelMedia3Bridge final : public QObject, public Media3Bridge, public Media3VodBridge {
  Q_OBJECT
public:
  static constexpr int kHelloWaitMs = 2000;

  // A bridge over a messenger; subscribes to the event channel at once.
  explicit MethodChannelMedia3Bridge(channels::BinaryMessenger* messenger, QObject* parent = nullptr);
  ~MethodChannelMedia3Bridge() override;

  // The process-wide bridge, over the messenger given to attach() (none before: every call
  // is then "missing-plugin").
  static MethodChannelMedia3Bridge& instance();
  // Points the process-wide bridge at the program's messenger and subscribes again.
  static void attach(channels::BinaryMessenger* messenger);

  bool helloSeen() const { return _helloSeen; }
  // The process-wide bridge exists and a native side said hello to it.
  static bool nativeSideAnnounced();

  platform::Task<Media3Created> create(QVariantMap args) override;
  platform::Task<void> open(Media3OpenArgs args) override;
  platform::Task<void> stop(int sessionId) override;
  platform::Task<void> setVolume(int sessionId, double volume) override;
  platform::Task<Media3TeardownInfo> dispose(int sessionId) override;

  platform::Task<void> openVod(Media3VodOpenArgs args) override;
  platform::Task<void> play(int sessionId) override;
  platform::Task<void> pause(int sessionId) override;
  platform::Task<void> seekTo(int sessionId, qint64 positionMs, QString mode) override;
  platform::Task<void> selectAudioTrack(int sessionId, int group, int index, int rev) override;
  platform::Task<void> selectTextTrack(int sessionId, int group, int index, int rev) override;
  platform::Task<void> setTextEnabled(int sessionId, bool enabled) override;

  // The parsing and republishing of one event-channel value (the event channel's listener).
  void dispatch(const QVariant& raw);

signals:
  // Both are never closed; controllers drop the events of other sessions themselves. A map
  // that yields both reaches vodEvent first.
  void event(const ombrix::Media3Event& event);
  void vodEvent(const ombrix::Media3VodEvent& event);

private:
  struct HelloWait;
  void subscribe();
  void rebind(channels::BinaryMessenger* messenger);
  // true when the gate opened in time.
  platform::Task<bool> waitForHello();
  void openHelloGate();
  platform::Task<QVariant> invokeLive(QString method, QVariant arguments);
  platform::Task<QVariant> invokeVod(QString method, QVariant arguments);

  QPointer<channels::BinaryMessenger> _messenger;
  bool _helloSeen = false;
  bool _subscribing = false;  // a subscription waits for its answer
  bool _listening = false;    // the native side accepted the last subscription
  std::vector<std::shared_ptr<HelloWait>> _helloWaits;
};

}  // namespace ombrix
