#pragma once
// The browser's stream warm-up: just before the standard player opens a stream, a short
// ranged GET (the first 64 KiB) wakes the provider's connection path for it, and for the two
// neighbours in a live list. Nobody waits for a warm-up and nothing depends on its result:
// every failure is swallowed, the status is not read, the body is discarded. The client's
// redirect cap applies and nothing but the stream URL itself is sent (no cookies, no other
// credentials). UI thread only.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "models/channel.h"
#include "platform/async.h"

namespace ombrix {

struct WarmupReport {
  bool sent = false;      // a request went out (the URL was valid and the client open)
  bool headSeen = false;  // response headers arrived within the head limit
  bool bodyEnded = false; // the body ended within its limit
  qint64 bytes = 0;       // body bytes read and discarded
};

class StreamWarmupClient : public QObject {
  Q_OBJECT
public:
  static constexpr int kConnectMs = 2000;
  static constexpr int kHeadMs = 900;
  static constexpr int kBodyMs = 700;
  static constexpr qint64 kRangeBytes = 65536;

  explicit StreamWarmupClient(QObject* parent = nullptr);
  ~StreamWarmupClient() override;

  // Always completes, never throws; an invalid URL sends nothing.
  platform::Task<WarmupReport> warmup(QString url);
  // Aborts the warm-ups in flight; later ones send nothing.
  void close();
  int inFlight() const { return int(_live.size()); }

private:
  std::map<quint64, platform::CancelToken> _live;
  quint64 _next = 0;
  bool _closed = false;
};

// The rows next to the played one that get a warm-up: the one before and the one after,
// within the list (cursor clamped to it).
QList<int> warmupNeighbourRows(int count, int cursor);

// Starts the neighbour warm-ups of a live list (not awaited), skipping rows the guard blocks.
void preloadNeighbourStreams(StreamWarmupClient& client, const QList<Channel>& shown, int cursor,
                             const std::function<bool(const Channel&)>& isBlocked);

}  // namespace ombrix
