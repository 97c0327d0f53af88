// Misbehaving Xtream panels for tests and for trying the player against them: the server base
// "http://127.0.0.1:<port>/fault/<mode>" answers the player API (player_api.php, panel_api.php,
// api.php) like the plain one, except:
//   gzip     every reply gzip-encoded
//   empty    the whole-section streams requests answer with an empty body (per category they
//            answer normally, so the client's per-category fallback has something to merge)
//   emptyarr the same with "[]"
//   html     every action answers 200 with an HTML page
//   flaky    every request answers 503 first and normally the next time (per action and query)
//   e500     every action answers 500
//   e401, e403  every action answers that status
//   stall    streams actions send the head and 1 KiB of body, then nothing until released
//   huge     streams actions answer about 40 MB of generated items, streamed
// Credentials are checked as on the plain routes.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "demo_catalog.h"
#include "demo_registry.h"
#include "demo_util.h"
#include "demo_xtream.h"

namespace demo {
namespace {

bool isStreamsAction(const std::string& action) {
  return action == "get_live_streams" || action == "get_vod_streams" || action == "get_series";
}

struct FlakyState {
  std::mutex mutex;
  std::set<std::string> failedOnce;
};

// One generated item of the "huge" mode, about 200 bytes.
std::string hugeItem(const Catalog& catalog, const std::string& action, int i) {
  nlohmann::ordered_json item;
  const std::string id = std::to_string(100000 + i);
  item["num"] = i + 1;
  item["name"] = "Bulk item " + id + " with a fairly long descriptive title";
  if (action == "get_series") {
    item["series_id"] = 100000 + i;
    item["cover"] = catalog.config().base + "/poster/" + id + ".jpg";
  } else {
    item["stream_id"] = 100000 + i;
    item["stream_icon"] = catalog.config().base + "/logo/" + id + ".png";
  }
  item["category_id"] = std::to_string(1 + i % 5);
  item["added"] = std::to_string(1700000000 + i);
  if (action == "get_vod_streams") item["container_extension"] = "mkv";
  return item.dump();
}

void answer(const Catalog& catalog, FlakyState& flaky, const std::string& mode, const httplib::Request& req,
            httplib::Response& res) {
  if (!catalog.credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
    replyJson(res, R"({"user_info":{"auth":0}})");
    return;
  }
  const std::string action = req.get_param_value("action");
  const bool wholeSection = isStreamsAction(action) && !req.has_param("category_id");
  if (mode == "e500" || mode == "e401" || mode == "e403") {
    res.status = std::atoi(mode.c_str() + 1);
    res.set_content(R"({"error":"refused"})", "application/json");
    return;
  }
  if (mode == "html") {
    res.set_content("<!DOCTYPE html><html><head><title>Suspended</title></head><body><h1>Account page</h1>"
                    "<p>This panel is under maintenance.</p></body></html>",
                    "text/html");
    return;
  }
  if (mode == "flaky") {
    std::lock_guard lock(flaky.mutex);
    const std::string key = req.path + "?" + action + "&" + req.get_param_value("category_id") + "&" +
                            req.get_param_value("stream_id");
    if (flaky.failedOnce.insert(key).second) {
      res.status = 503;
      res.set_content("Service Unavailable", "text/plain");
      return;
    }
    flaky.failedOnce.erase(key);
  }
  if ((mode == "empty" || mode == "emptyarr") && wholeSection) {
    res.set_content(mode == "empty" ? "" : "[]", "application/json");
    return;
  }
  if (mode == "stall" && isStreamsAction(action)) {
    const std::string head = "[" + std::string(1024, ' ');
    const Catalog* cat = &catalog;
    res.set_content_provider(
        head.size() + 10, "application/json",
        [head, cat](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(head.data(), head.size());
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!cat->stallsReleased.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return false;
        });
    return;
  }
  if (mode == "huge" && isStreamsAction(action)) {
    const Catalog* cat = &catalog;
    res.set_chunked_content_provider("application/json", [cat, action](size_t, httplib::DataSink& sink) {
      // 200,000 items in batches; the whole reply never sits in memory here either.
      std::string batch = "[";
      for (int i = 0; i < 200000; ++i) {
        if (i > 0) batch += ',';
        batch += hugeItem(*cat, action, i);
        if (batch.size() >= 256 * 1024) {
          if (!sink.write(batch.data(), batch.size())) return false;
          batch.clear();
        }
      }
      batch += ']';
      sink.write(batch.data(), batch.size());
      sink.done();
      return true;
    });
    return;
  }
  const auto body = xtreamActionBody(catalog, action, req);
  const std::string text = body ? *body : "[]";
  if (mode == "gzip") {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(text), "application/json");
    return;
  }
  res.set_content(text, "application/json");
}

void installFaults(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  auto flaky = std::make_shared<FlakyState>();
  ctx.server.Get(R"(/fault/([a-z0-9]+)/(player_api|panel_api|api)\.php)",
                 [&catalog, flaky](const httplib::Request& req, httplib::Response& res) {
                   answer(catalog, *flaky, req.matches[1], req, res);
                 });
}

const Module kFaults("xtream_faults", &installFaults);

}  // namespace
}  // namespace demo
