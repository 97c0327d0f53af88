// The IPTV provider: Xtream player API, M3U playlist, XMLTV guide and test streams.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "demo_catalog.h"
#include "demo_registry.h"
#include "demo_util.h"

namespace demo {
namespace {

using nlohmann::ordered_json;

ordered_json categoriesJson(const std::vector<Category>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& c : list) a.push_back({{"category_id", c.id}, {"category_name", c.name}, {"parent_id", 0}});
  return a;
}

void sendJson(httplib::Response& res, const ordered_json& out) { res.set_content(out.dump(), "application/json"); }

void installPlayerApi(const Catalog& catalog) {
  const auto& cfg = catalog.config();
  addAction("", [&cfg](const httplib::Request&, httplib::Response& res) {
    const long long now = nowSec();
    ordered_json out;
    out["user_info"] = {{"username", cfg.user},     {"password", cfg.pass},
                        {"auth", 1},                {"status", "Active"},
                        {"exp_date", std::to_string(now + 180LL * 86400)},
                        {"is_trial", "0"},          {"active_cons", "0"},
                        {"created_at", std::to_string(now - 30LL * 86400)},
                        {"max_connections", "2"},  {"allowed_output_formats", {"m3u8", "ts"}}};
    out["server_info"] = {{"url", "127.0.0.1"}, {"port", "0"}, {"server_protocol", "http"},
                          {"timezone", "UTC"}, {"timestamp_now", now}};
    sendJson(res, out);
  });
  addAction("get_live_categories", [&catalog](const httplib::Request&, httplib::Response& res) {
    sendJson(res, categoriesJson(catalog.liveCategories));
  });
  addAction("get_vod_categories", [&catalog](const httplib::Request&, httplib::Response& res) {
    sendJson(res, categoriesJson(catalog.vodCategories));
  });
  addAction("get_series_categories", [&catalog](const httplib::Request&, httplib::Response& res) {
    sendJson(res, categoriesJson(catalog.seriesCategories));
  });
  addAction("get_live_streams", [&catalog, &cfg](const httplib::Request&, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    int num = 1;
    for (const auto& it : catalog.live) {
      out.push_back({{"num", num++},
                     {"name", it.name},
                     {"stream_type", it.radio ? "radio_streams" : "live"},
                     {"stream_id", it.id},
                     {"stream_icon", cfg.base + "/logo/" + std::to_string(it.id) + ".png"},
                     {"epg_channel_id", it.tvgId},
                     {"category_id", it.categoryId},
                     {"tv_archive", it.archiveDays > 0 ? 1 : 0},
                     {"tv_archive_duration", it.archiveDays}});
    }
    sendJson(res, out);
  });
  addAction("get_vod_streams", [&catalog, &cfg](const httplib::Request&, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    for (const auto& it : catalog.movies) {
      out.push_back({{"name", it.name},
                     {"stream_type", "movie"},
                     {"stream_id", it.id},
                     {"stream_icon", cfg.base + "/poster/" + std::to_string(it.id) + ".jpg"},
                     {"category_id", it.categoryId},
                     {"container_extension", "mp4"},
                     {"year", std::to_string(it.year)},
                     {"rating", "7.1"}});
    }
    sendJson(res, out);
  });
  addAction("get_series", [&catalog, &cfg](const httplib::Request&, httplib::Response& res) {
    ordered_json out = ordered_json::array();
    for (const auto& it : catalog.series) {
      out.push_back({{"series_id", it.id},
                     {"name", it.name},
                     {"cover", cfg.base + "/poster/" + std::to_string(it.id) + ".jpg"},
                     {"category_id", it.categoryId},
                     {"year", std::to_string(it.year)},
                     {"plot", "A demo series."}});
    }
    sendJson(res, out);
  });
  addAction("get_series_info", [](const httplib::Request& req, httplib::Response& res) {
    const int sid = std::atoi(req.get_param_value("series_id").c_str());
    ordered_json episodes = ordered_json::object();
    for (int season = 1; season <= 2; ++season) {
      ordered_json list = ordered_json::array();
      for (int ep = 1; ep <= 3; ++ep) {
        const int id = sid * 100 + season * 10 + ep;
        list.push_back({{"id", std::to_string(id)},
                        {"episode_num", ep},
                        {"title", "Episode " + std::to_string(ep)},
                        {"container_extension", "mp4"},
                        {"season", season},
                        {"info", {{"duration_secs", 3}}}});
      }
      episodes[std::to_string(season)] = list;
    }
    ordered_json out;
    out["info"] = {{"name", "Series " + std::to_string(sid)}};
    out["episodes"] = episodes;
    sendJson(res, out);
  });
  addAction("get_vod_info", [](const httplib::Request& req, httplib::Response& res) {
    ordered_json out;
    out["info"] = {{"plot", "A demo movie."}, {"duration_secs", 3}};
    out["movie_data"] = {{"stream_id", std::atoi(req.get_param_value("vod_id").c_str())},
                         {"container_extension", "mp4"}};
    sendJson(res, out);
  });
}

void installProvider(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  httplib::Server& server = ctx.server;
  installPlayerApi(catalog);
  server.Get("/playlist.m3u", [&catalog](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog.m3u(), "audio/x-mpegurl");
  });
  server.Get("/get.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    if (!catalog.credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
      res.status = 401;
      return;
    }
    res.set_content(catalog.m3u(), "audio/x-mpegurl");
  });
  auto guide = [&catalog](const httplib::Request&, httplib::Response& res, bool gz) {
    const std::string xml = catalog.xmltv(nowSec());
    if (gz) {
      res.set_content(gzip(xml), "application/gzip");
    } else {
      res.set_content(xml, "application/xml");
    }
  };
  server.Get("/epg.xml", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, false); });
  server.Get("/epg.xml.gz", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, true); });
  server.Get("/xmltv.php", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, false); });

  // Streams: every id of a kind plays the same generated file.
  server.Get(R"(/(live|movie|series|timeshift)/([^/]+)/([^/]+)/.+)",
             [&catalog](const httplib::Request& req, httplib::Response& res) {
               if (!catalog.credentialsOk(req.matches[2], req.matches[3])) {
                 res.status = 403;
                 return;
               }
               const std::string kind = req.matches[1] == "live" || req.matches[1] == "timeshift" ? "live" : "movie";
               std::string data = readFile(catalog.mediaFor(kind));
               if (data.empty()) {
                 res.status = 404;
                 return;
               }
               res.set_content(std::move(data), kind == "live" ? "video/mp2t" : "video/mp4");
             });
}

const Module kProvider("provider", &installProvider);

}  // namespace
}  // namespace demo
