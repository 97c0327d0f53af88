// The maker's backend fetching an M3U playlist on the device's behalf ("fetch-m3u"), and a
// provider playlist that refuses every direct request ("/blocked.m3u"), as providers that only
// serve known players do. The demo backend serves only the demo's own playlists: it never
// reaches out to another host.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "demo_catalog.h"
#include "demo_registry.h"

namespace demo {
namespace {

using nlohmann::ordered_json;

// The decoded value of a query parameter of a URL, "" when absent.
std::string queryValueOf(const std::string& url, const std::string& name) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return {};
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(q + 1), params);
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void installFetchM3u(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  ctx.server.Get("/blocked.m3u", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("<html><body><h1>Access denied</h1></body></html>", "text/html");
  });

  addFunction("fetch-m3u", [&catalog](const httplib::Request& req, httplib::Response& res) {
    const auto body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) {
      replyJson(res, R"({"error":"url required"})", 400);
      return;
    }
    const std::string url = body["url"].get<std::string>();
    const std::string own = catalog.config().base + "/";
    if (url.rfind(own, 0) != 0) {
      replyJson(res, R"({"error":"fetch failed"})", 502);
      return;
    }
    const std::string::size_type query = url.find('?');
    std::string path = "/";
    path += url.substr(own.size(), query == std::string::npos ? std::string::npos : query - own.size());
    const bool login = path == "/get.php";
    if (login && !catalog.credentialsOk(queryValueOf(url, "username"), queryValueOf(url, "password"))) {
      replyJson(res, R"({"error":"upstream answered 401"})", 502);
      return;
    }
    if (!login && path != "/playlist.m3u" && path != "/blocked.m3u") {
      replyJson(res, R"({"error":"upstream answered 404"})", 502);
      return;
    }
    ordered_json out;
    if (path == "/playlist.m3u" && !catalog.config().m3uFile.empty()) {
      // The given file as it is, empty or not, as the provider would send it.
      std::ifstream in(catalog.config().m3uFile, std::ios::binary);
      if (!in) {
        replyJson(res, R"({"error":"upstream answered 404"})", 502);
        return;
      }
      out["content"] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      out["content"] = catalog.m3u();
    }
    replyJson(res, out.dump());
  });
}

const Module kFetchM3u("fetch-m3u", &installFetchM3u);

}  // namespace
}  // namespace demo
