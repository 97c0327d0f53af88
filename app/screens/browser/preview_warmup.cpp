/*
 * Asks for the first 65536 bytes of the streams beside the cursor and drops them, keeping just a
 * report. Each request holds a cancel token in _live until it ends; close() cancels what is left
 * and refuses later requests.
 */
#include "screens/browser/preview_warmup.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <memory>

#include "platform/http_client.h"
#include "platform/timer.h"
#include "services/xtream/xtream_client.h"

namespace ombrix {

namespace {

// Atomic and shared, as the request's callbacks may run on another thread than the coroutine that
// reads the totals.
struct WarmupProbe {
  std::atomic<bool> head{false};
  std::atomic<qint64> bytes{0};
};

}  // namespace

StreamWarmupClient::StreamWarmupClient(QObject* parent) : QObject(parent) {}

StreamWarmupClient::~StreamWarmupClient() { close(); }

void StreamWarmupClient::close() {
  _closed = true;
  // Moved out before cancelling, because a cancelled warmup may resume and erase its own entry
  // during the loop.
  auto live = std::move(_live);
  _live.clear();
  for (auto& [id, token] : live) token.cancel();
}

platform::Task<WarmupReport> StreamWarmupClient::warmup(QString url) {
  WarmupReport report;
  if (_closed || !XtreamClient::isValidStreamUrl(url)) co_return report;
  report.sent = true;
  platform::CancelToken token;
  const quint64 id = ++_next;
  _live.emplace(id, token);
  auto probe = std::make_shared<WarmupProbe>();
  QPointer<StreamWarmupClient> self(this);

  platform::HttpRequest request;
  request.url = url.trimmed();
  request.range = QByteArrayLiteral("bytes=0-65535");
  request.connectTimeoutMs = kConnectMs;
  request.headTimeoutMs = kHeadMs;
  request.receiveTimeoutMs = kHeadMs + kBodyMs;
  request.failOnErrorStatus = false;
  // The body gets 700 ms from its head; the timer lives on this thread.
  request.onResponse = [probe, self, token](int, const platform::HttpHeaders&) {
    probe->head = true;
    // Queued to the application's thread, where the client's life can be tested and the timer
    // started.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, token] {
          if (self) platform::Timer::singleShot(kBodyMs, self.data(), [token] { token.cancel(); });
        },
        Qt::QueuedConnection);
    return true;
  };
  // Read and dropped; a server that ignores the range is cut off after the range's length.
  request.onChunk = [probe](QByteArrayView chunk) {
    // fetch_add returns the former total, so the chunk is added again: 60000 stored plus 4000
    // gives 64000.
    const qint64 total = probe->bytes.fetch_add(chunk.size()) + chunk.size();
    return total <= kRangeBytes;
  };

  platform::HttpResult result;
  // A failed or cancelled request is an ordinary outcome; the report still tells what arrived.
  try {
    auto sending = platform::HttpClient::send(std::move(request), token);
    result = co_await sending;
  } catch (...) {
  }
  report.headSeen = probe->head;
  report.bytes = probe->bytes;
  report.bodyEnded = result.ok();
  if (self) {
    self->_live.erase(id);
  }
  co_return report;
}

// Five rows with cursor 2 give 1 and 3; cursor 9 is clamped to 4 and gives 3.
QList<int> warmupNeighbourRows(int count, int cursor) {
  QList<int> rows;
  if (count <= 0) return rows;
  const int i = std::clamp(cursor, 0, count - 1);
  if (i > 0) rows << i - 1;
  if (i + 1 < count) rows << i + 1;
  return rows;
}

void preloadNeighbourStreams(StreamWarmupClient& client, const QList<Channel>& shown, int cursor,
                             const std::function<bool(const Channel&)>& isBlocked) {
  for (int row : warmupNeighbourRows(int(shown.size()), cursor)) {
    const Channel& item = shown.at(row);
    // A locked neighbour is skipped without a substitute.
    if (isBlocked && isBlocked(item)) continue;
    auto warming = client.warmup(item.streamUrl());
    Q_UNUSED(warming);
  }
}

}  // namespace ombrix
