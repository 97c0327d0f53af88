// Per-category fallback: when a provider answers the whole movies or series request with an
// empty body, the streams action is asked once per category (three requests in flight, a 90 s
// budget, a 150 MiB cap) and the replies are merged into one JSON array, items already seen in
// an earlier category dropped.
#include <QFile>

#include <cstring>

#include "platform/clock.h"
#include "platform/large_json.h"
#include "platform/worker.h"
#include "platform/async_event.h"
#include "services/catalog/load_failure.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_decode.h"
#include "services/xtream/xtream_fallback_merge.h"

namespace ombrix {

using platform::CancelToken;
using platform::JsonNode;
using platform::Task;

namespace xtream_fallback {

inline constexpr qint64 kBudgetMs = 90000;
inline constexpr qint64 kSizeCap = 157286400;  // 150 MiB of merged text
inline constexpr qint64 kRequestLimitMs = 30000;
inline constexpr int kWorkers = 3;

// 62-bit FNV-1a over UTF-16 code units.
qint64 fnv62(const QString& text) {
  quint64 h = 0x0BF29CE484222325ULL;
  for (QChar c : text) {
    h ^= quint64(c.unicode());
    h *= 0x100000001B3ULL;
  }
  return qint64(h & 0x3FFFFFFFFFFFFFFFULL);
}

// The dedupe key of an item: its stream_id, series_id or id, as a number when it reads as one.
std::optional<qint64> itemKey(const JsonNode& item) {
  for (const char* key : {"stream_id", "series_id", "id"}) {
    const std::optional<JsonNode> v = item.find(key);
    if (!v || v->isNull()) continue;
    const QString text = xtream_decode::nodeText(*v);
    qint64 n = 0;
    if (xtream_decode::readsAsWholeNumber(text, &n)) return n;
    return fnv62(text);
  }
  return std::nullopt;
}

// UTF-16 length of UTF-8 text.
qint64 utf16Length(std::string_view utf8) {
  qint64 n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // a supplementary character takes two units
  }
  return n;
}

MergeResult mergeCategory(MergeArgs& args) {
  try {
    QFile in(args.categoryPath);
    if (!in.open(QIODevice::ReadOnly)) return {};
    std::string text;
    text.reserve(size_t(in.size()) + platform::JsonDoc::kPadding);
    text.resize(size_t(in.size()));
    const qint64 got = in.size() > 0 ? in.read(text.data(), in.size()) : 0;
    in.close();
    if (got < 0) return {};
    text.resize(size_t(got));
    platform::LargeJsonOptions options;
    options.maxDepth = xtream_decode::kMaxDepth;  // strict UTF-8: a malformed reply adds nothing
    std::optional<platform::JsonDoc> doc = platform::JsonDoc::parseOwned(std::move(text), options);
    if (!doc) return {};
    std::vector<JsonNode> items;
    xtream_decode::findItemNodes(doc->root(), items);

    std::string out;
    MergeResult result;
    bool first = !args.itemsWritten;
    // Keys become seen only once their items are in the file: a failed append must not hide
    // the same items when another category delivers them.
    std::vector<qint64> added;
    const auto forget = [&] {
      for (const qint64 key : added) args.seen->erase(key);
    };
    for (const JsonNode& item : items) {
      if (!item.isObject()) continue;
      if (const auto key = itemKey(item)) {
        if (!args.seen->insert(*key).second) continue;
        added.push_back(*key);
      }
      if (!first) out.push_back(',');
      first = false;
      out += item.minified();
      ++result.items;
    }
    if (out.empty()) return result;
    QFile raw(args.rawPath);
    // Unbuffered: after a failed write no buffered rest is left to block the cut below or
    // to land in the file later.
    if (!raw.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      forget();
      return {};
    }
    const qint64 before = raw.size();
    if (raw.write(out.data(), qint64(out.size())) != qint64(out.size()) || !raw.flush()) {
      // A part of the items would break the merged array: cut it off again.
      raw.resize(before);
      forget();
      return {};
    }
    raw.close();
    result.chars = utf16Length(out);
    return result;
  } catch (...) {
    return {};
  }
}

struct RunState {
  qint64 startMs = 0;
  QString streamsAction;
  QString rawPath;
  QStringList ids;
  CancelToken cancel;
  qsizetype next = 0;
  int tried = 0;
  qint64 rows = 0;
  qint64 written = 0;
  bool partial = false;
  std::shared_ptr<SeenKeys> seen = std::make_shared<SeenKeys>();
  std::shared_ptr<AsyncEvent> lastMerge;
};

bool appendText(const QString& path, const char* text, bool truncate) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append))) return false;
  const qint64 n = qint64(std::strlen(text));
  return f.write(text, n) == n;
}

Task<void> workerLoop(XtreamClient* client, std::shared_ptr<RunState> run) {
  while (!run->partial && !run->cancel.isCancelled()) {
    const qint64 elapsed = platform::Clock::monotonicMs() - run->startMs;
    if (elapsed >= kBudgetMs || run->written >= kSizeCap) {
      run->partial = true;
      break;
    }
    if (run->next >= run->ids.size()) break;
    const qsizetype index = run->next++;
    ++run->tried;
    const QString categoryPath = run->rawPath + QStringLiteral(".c") + QString::number(index);
    const qint64 remaining = kBudgetMs - elapsed;

    XtreamDownloadOptions options;
    options.extraParams = {{QStringLiteral("category_id"), run->ids[index]}};
    options.receiveTimeoutMs = int(remaining >= kRequestLimitMs ? kRequestLimitMs : std::max<qint64>(remaining, 1000));
    options.cancel = run->cancel;
    bool downloaded = false;
    try {
      const QString action = run->streamsAction;
      Task<qint64> download = CatalogLoadRetry::run<qint64>([client, action, categoryPath, options] {
        return client->downloadActionToFileOnce(action, categoryPath, options);
      });
      co_await download;
      downloaded = true;
    } catch (...) {
    }

    if (downloaded) {
      auto mine = std::make_shared<AsyncEvent>();
      const std::shared_ptr<AsyncEvent> previous = run->lastMerge;
      run->lastMerge = mine;
      AsyncEvent::Awaiter previousDone = previous->wait();
      co_await previousDone;
      MergeArgs args{categoryPath, run->rawPath, run->rows > 0, run->seen};
      MergeResult merged;
      try {
        Task<MergeResult> task = platform::runInWorker(&mergeCategory, std::move(args));
        merged = co_await task;
      } catch (...) {
        merged = {};
      }
      run->rows += merged.items;
      run->written += merged.chars;
      mine->set();
    }
    QFile::remove(categoryPath);
  }
}

}  // namespace xtream_fallback

Task<XtreamPerCategoryResult> XtreamClient::downloadSectionPerCategory(QString streamsAction, QString rawPath,
                                                                       QStringList orderedCategoryIds, QString kind,
                                                                       CancelToken cancel) {
  namespace xf = xtream_fallback;
  Q_UNUSED(kind);  // labels the run only
  auto run = std::make_shared<xf::RunState>();
  run->startMs = platform::Clock::monotonicMs();
  run->streamsAction = std::move(streamsAction);
  run->rawPath = std::move(rawPath);
  run->ids = std::move(orderedCategoryIds);
  run->cancel = cancel;
  run->lastMerge = std::make_shared<AsyncEvent>();
  run->lastMerge->set();

  if (!xf::appendText(run->rawPath, "[", true)) throw XtreamError(QStringLiteral("Cannot write the provider reply to disk"));
  run->written = 1;
  {
    std::vector<Task<void>> workers;
    for (int i = 0; i < xf::kWorkers; ++i) workers.push_back(xf::workerLoop(this, run));
    for (Task<void>& w : workers) co_await w;
    const std::shared_ptr<AsyncEvent> last = run->lastMerge;
    AsyncEvent::Awaiter lastDone = last->wait();
    co_await lastDone;
  }
  const bool closed = xf::appendText(run->rawPath, "]", false);
  run->written += 1;
  CatalogLoadDiagnostics::record(QStringLiteral("T:pc"));
  if (!closed) throw XtreamError(QStringLiteral("Cannot write the provider reply to disk"));
  cancel.throwIfCancelled();

  XtreamPerCategoryResult result;
  result.bytes = run->written;
  result.categories = run->tried;
  result.partial = run->partial;
  result.rows = run->rows;
  co_return result;
}

}  // namespace ombrix
