// The maker's device services: the "device-info" function (device facts and diagnostics
// lines), the device-profile rules on the web site, and an endpoint that accepts crash
// reports. What arrived can be read back with GET, so tests see what the player sent.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>

#include "demo_registry.h"

namespace demo {
namespace {

using nlohmann::ordered_json;

constexpr size_t kKept = 200;

struct Received {
  std::mutex mutex;
  std::deque<ordered_json> deviceInfo;
  std::deque<ordered_json> crashReports;

  static void keep(std::deque<ordered_json>& list, ordered_json value) {
    list.push_back(std::move(value));
    while (list.size() > kKept) list.pop_front();
  }
};

// Rules for the demo devices: a TV box by maker and model prefix, and small machines by RAM.
const char* kProfiles = R"({"v":1,"profiles":[
  {"match":{"manufacturer":"Ombrix Demo","modelPrefix":"box"},"renderer":"copy","live":"mpv","vod":"mpv","note":"demo box"},
  {"match":{"manufacturer":"Ombrix Demo","ramMaxMb":2048},"live":"mpv","note":"small demo machines"}
]})";

void installDevice(Context& ctx) {
  auto received = std::make_shared<Received>();

  addFunction("device-info", [received](const httplib::Request& req, httplib::Response& res) {
    auto body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("mac") || !body["mac"].is_string() || body["mac"].get<std::string>().empty()) {
      replyJson(res, R"({"error":"mac required"})", 400);
      return;
    }
    {
      std::lock_guard lock(received->mutex);
      Received::keep(received->deviceInfo, std::move(body));
    }
    replyJson(res, R"({"ok":true})");
  });

  ctx.server.Get("/player-profiles.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kProfiles, "application/json");
  });

  ctx.server.Post("/crash-reports", [received](const httplib::Request& req, httplib::Response& res) {
    auto body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || req.body.size() > 256 * 1024) {
      replyJson(res, R"({"error":"a report is one JSON object"})", 400);
      return;
    }
    {
      std::lock_guard lock(received->mutex);
      Received::keep(received->crashReports, std::move(body));
    }
    replyJson(res, R"({"ok":true})");
  });

  const auto list = [received](std::deque<ordered_json> Received::*which) {
    return [received, which](const httplib::Request&, httplib::Response& res) {
      ordered_json out = ordered_json::array();
      {
        std::lock_guard lock(received->mutex);
        for (const auto& v : (*received).*which) out.push_back(v);
      }
      res.set_content(out.dump(), "application/json");
    };
  };
  ctx.server.Get("/demo/received/device-info", list(&Received::deviceInfo));
  ctx.server.Get("/crash-reports", list(&Received::crashReports));
}

const Module kDevice("device", &installDevice);

}  // namespace
}  // namespace demo
