/*
 * Talks to the player API for one account and turns its replies into what the preparer takes: a
 * category map, a raw file on disk, or one merged array. Requests are built by request(), and each
 * coroutine awaits its send before it looks at the result. A failed send throws HttpRequestError,
 * except in the per-category merge, which skips that category and goes on. The public counters let
 * a test see which of these paths was taken.
 */
#pragma once
// A small provider client for the preparer tests: the player API's category list, the
// streams action streamed to a file, the empty-reply test and a sequential per-category
// merge, all over the platform HTTP client against a loopback server.
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <set>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/worker.h"
#include "services/prepared/prepared_section_source.h"

namespace ombrix::prepared_test {

class SimpleSectionSource final : public PreparedSectionSource {
 public:
  explicit SimpleSectionSource(PreparedAccount account) : _account(std::move(account)) {}

  // The counter is held as a plain pointer, so the int must outlive the returned factory. It goes
  // up once per source made; null means no counting.
  static PreparedSectionSourceFactory factory(int* made = nullptr) {
    return [made](const PreparedAccount& a) {
      if (made) ++*made;
      return std::make_unique<SimpleSectionSource>(a);
    };
  }

  void invalidateSectionCache(const QString&) override { ++invalidations; }

  platform::Task<PreparedSectionPrelude> fetchSectionPrelude(QString section) override {
    const QString action = section == "series" ? "get_series_categories" : "get_vod_categories";
    auto sending = platform::HttpClient::send(request(action));
    const platform::HttpResult result = co_await sending;
    if (!result) throw platform::HttpRequestError(result.error());
    PreparedSectionPrelude prelude;
    const auto json = platform::parseJson(result->body);
    // A reply that does not parse, or is not an array, gives an empty prelude instead of an error.
    if (json && json->is_array()) {
      for (const auto& c : *json) {
        const QString id = platform::jsonText(c, "category_id");
        const QString name = platform::jsonText(c, "category_name");
        if (id.isEmpty() || name.isEmpty()) continue;
        // This test has to come before the assignment below, which creates the entry. Ids 5, 7, 5
        // give the order 5, 7, and id 5 ends up with its later name.
        if (!prelude.categoriesById.count(id)) prelude.orderedCategoryIds.append(id);
        prelude.categoriesById[id] = name;
      }
    }
    co_return prelude;
  }

  QString streamsActionFor(const QString& section) const override {
    return section == "series" ? QStringLiteral("get_series") : QStringLiteral("get_vod_streams");
  }

  platform::Task<qint64> downloadActionToFile(QString action, QString path, Progress onProgress) override {
    // The port stays in the coroutine frame until the return, so it is still there for messages
    // handled during the short sleep below.
    auto port = std::make_shared<platform::ProgressPort<std::pair<qint64, qint64>>>(
        [onProgress](std::pair<qint64, qint64> p) {
          if (onProgress) onProgress(p.first, p.second);
        });
    platform::HttpRequest req = request(action);
    req.bodyFilePath = path;
    const auto sender = port->sender();
    req.onProgress = [sender](qint64 received, qint64 expected) { sender.send({received, expected}); };
    auto sending = platform::HttpClient::send(req);
    const platform::HttpResult result = co_await sending;
    if (!result) throw platform::HttpRequestError(result.error());
    co_await platform::sleepMs(0);  // let the last progress message arrive
    co_return QFile(path).size();
  }

  bool isEmptyWholeBody(const QString& path) override {
    QFile f(path);
    // A file that cannot be opened, or is longer than 64 bytes, counts as not empty and is not
    // read.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64) return false;
    const QByteArray t = f.readAll().trimmed();
    return t.isEmpty() || t == "[]" || t == "{}" || t.size() < 3;
  }

  platform::Task<qint64> downloadSectionPerCategory(QString action, QString rawPath, QStringList ids,
                                                    QString) override {
    ++fallbacks;
    platform::OJson merged = platform::OJson::array();
    std::set<std::string> seen;
    for (const QString& id : ids) {
      platform::HttpRequest req = request(action, id);
      auto sending = platform::HttpClient::send(req);
      const platform::HttpResult result = co_await sending;
      if (!result) continue;
      const auto json = platform::parseJson(result->body);
      if (!json || !json->is_array()) continue;
      for (const auto& item : *json) {
        // The key is stream_id, or series_id where that is missing. An item listed under two
        // categories is written once; items with neither id are all kept.
        const std::string key = platform::jsonText(item, "stream_id", platform::jsonText(item, "series_id")).toStdString();
        if (!key.empty() && !seen.insert(key).second) continue;
        merged.push_back(item);
      }
    }
    const std::string text = platform::dumpJson(merged);
    QFile f(rawPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), qint64(text.size()));
    co_return qint64(text.size());
  }

  int invalidations = 0;
  int fallbacks = 0;

 private:
  platform::HttpRequest request(const QString& action, const QString& categoryId = {}) const {
    // Base addresses with and without a final slash both lead to one slash before player_api.php.
    QUrl url(_account.baseUrl + (_account.baseUrl.endsWith('/') ? "" : "/") + "player_api.php");
    QUrlQuery q;
    q.addQueryItem("username", _account.username);
    q.addQueryItem("password", _account.password);
    q.addQueryItem("action", action);
    // Without an id the parameter is left out, so the request covers the whole section.
    if (!categoryId.isEmpty()) q.addQueryItem("category_id", categoryId);
    url.setQuery(q);
    platform::HttpRequest req;
    req.url = url.toString();
    req.receiveTimeoutMs = 10000;
    return req;
  }

  PreparedAccount _account;
};

}  // namespace ombrix::prepared_test
