#include "demo_catalog.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

namespace demo {

using nlohmann::ordered_json;

namespace {

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xmltvTime(long long sec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
  return buf;
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, Z_FINISH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&zs);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long long nowSec() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Catalog::Catalog(Config config) : _config(std::move(config)) {
  liveCategories = {{"1", "News"}, {"2", "Sports"}, {"3", "Kids"}, {"4", "AR | Arabic"}, {"5", "Radio"}};
  vodCategories = {{"11", "Action"}, {"12", "Comedy"}, {"13", "Documentary"}};
  seriesCategories = {{"21", "Drama"}, {"22", "Animation"}};

  const char* liveNames[] = {"Demo News HD", "World Report", "Business Today", "Sport One HD",
                             "Goal TV", "Racing Live", "Cartoon Corner", "Tiny Tales",
                             "الجزيرة التجريبية", "قناة الأخبار"};
  const char* liveCats[] = {"1", "1", "1", "2", "2", "2", "3", "3", "4", "4"};
  for (int i = 0; i < 10; ++i) {
    Item it;
    it.id = 101 + i;
    it.name = liveNames[i];
    it.categoryId = liveCats[i];
    it.tvgId = "demo" + std::to_string(i + 1) + ".tv";
    it.archiveDays = (i % 3 == 0) ? 3 : 0;
    live.push_back(it);
  }
  for (int i = 0; i < 2; ++i) {
    Item it;
    it.id = 201 + i;
    it.name = i == 0 ? "Demo FM" : "Jazz Radio";
    it.categoryId = "5";
    it.radio = true;
    live.push_back(it);
  }
  const char* movieNames[] = {"The Long Road (2019)", "Steel Harbor", "Laugh Track (2021)",
                              "Neighbours Next Door", "Deep Blue Planet", "Mountains of Time",
                              "Night Shift 2", "City Lights"};
  const char* movieCats[] = {"11", "11", "12", "12", "13", "13", "11", "12"};
  for (int i = 0; i < 8; ++i) {
    Item it;
    it.id = 301 + i;
    it.name = movieNames[i];
    it.categoryId = movieCats[i];
    it.year = 2015 + i;
    movies.push_back(it);
  }
  const char* seriesNames[] = {"Harbor Town", "The Analysts", "Sky Riders"};
  const char* seriesCats[] = {"21", "21", "22"};
  for (int i = 0; i < 3; ++i) {
    Item it;
    it.id = 401 + i;
    it.name = seriesNames[i];
    it.categoryId = seriesCats[i];
    it.year = 2018 + i;
    series.push_back(it);
  }
}

bool Catalog::credentialsOk(const std::string& user, const std::string& pass) const {
  return user == _config.user && pass == _config.pass;
}

std::string Catalog::mediaFor(const std::string& kind) const {
  const std::string name = kind == "live" ? "test_media.ts" : "test_media.mp4";
  return _config.mediaDir + "/" + name;
}

std::string Catalog::m3u() const {
  std::ostringstream out;
  out << "#EXTM3U url-tvg=\"" << _config.base << "/epg.xml.gz\"\n";
  auto catName = [](const std::vector<Category>& cats, const std::string& id) {
    for (const auto& c : cats)
      if (c.id == id) return c.name;
    return std::string("Uncategorized");
  };
  int chno = 1;
  for (const auto& it : live) {
    out << "#EXTINF:-1 tvg-id=\"" << it.tvgId << "\" tvg-name=\"" << it.name << "\" tvg-chno=\""
        << chno++ << "\" tvg-logo=\"" << _config.base << "/logo/" << it.id << ".png\" group-title=\""
        << catName(liveCategories, it.categoryId) << "\"," << it.name << "\n";
    out << _config.base << "/live/" << _config.user << "/" << _config.pass << "/" << it.id << ".ts\n";
  }
  for (const auto& it : movies) {
    out << "#EXTINF:-1 tvg-name=\"" << it.name << "\" group-title=\"VOD | "
        << catName(vodCategories, it.categoryId) << "\"," << it.name << "\n";
    out << _config.base << "/movie/" << _config.user << "/" << _config.pass << "/" << it.id << ".mp4\n";
  }
  return out.str();
}

std::string Catalog::xmltv(long long now) const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"demo\">\n";
  for (const auto& it : live) {
    if (it.tvgId.empty()) continue;
    out << "  <channel id=\"" << it.tvgId << "\"><display-name>" << xmlEscape(it.name)
        << "</display-name></channel>\n";
  }
  const long long start = (now / 3600 - 24) * 3600;
  for (const auto& it : live) {
    if (it.tvgId.empty()) continue;
    for (int h = 0; h < 72; ++h) {
      const long long s = start + h * 3600LL;
      out << "  <programme start=\"" << xmltvTime(s) << "\" stop=\"" << xmltvTime(s + 3600)
          << "\" channel=\"" << it.tvgId << "\"><title>" << xmlEscape(it.name) << " at "
          << (h % 24) << ":00</title><desc>Demo programme number " << h
          << " &amp; more.</desc></programme>\n";
    }
  }
  out << "</tv>\n";
  return out.str();
}

void installBackendRoutes(httplib::Server& server, const Catalog& catalog, const std::string& apiKey) {
  // The device call: the device's playlists, as the maker's backend answers them.
  server.Post("/functions/v1/auth-mac", [&catalog, apiKey](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("apikey") != apiKey) {
      res.status = 401;
      res.set_content(R"({"error":"invalid api key"})", "application/json");
      return;
    }
    const auto body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("mac") || !body["mac"].is_string()) {
      res.status = 400;
      res.set_content(R"({"error":"mac required"})", "application/json");
      return;
    }
    const auto& cfg = catalog.config();
    ordered_json reply;
    reply["status"] = "active";
    reply["playlist"] = {{"type", "xtream"},
                         {"url", cfg.base},
                         {"xtream", {{"url", cfg.base}, {"username", cfg.user}, {"password", cfg.pass}}}};
    reply["reseller_id"] = "demo-reseller";
    reply["locked"] = false;
    reply["max"] = 10;
    reply["default_playlist_id"] = "demo-xtream";
    reply["playlists"] = ordered_json::array(
        {{{"id", "demo-xtream"},
          {"name", "Demo Xtream"},
          {"type", "xtream"},
          {"url", cfg.base},
          {"xtream", {{"url", cfg.base}, {"username", cfg.user}, {"password", cfg.pass}}},
          {"is_default", true},
          {"sort_order", 0}},
         {{"id", "demo-m3u"},
          {"name", "Demo M3U"},
          {"type", "m3u"},
          {"url", cfg.base + "/playlist.m3u"},
          {"is_default", false},
          {"sort_order", 1}}});
    res.set_content(reply.dump(), "application/json");
  });
  // Functions later versions of the demo will answer.
  server.Post(R"(/functions/v1/([a-z-]+))", [apiKey](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("apikey") != apiKey) {
      res.status = 401;
      res.set_content(R"({"error":"invalid api key"})", "application/json");
      return;
    }
    res.status = 404;
    res.set_content(R"({"error":"not found"})", "application/json");
  });
}

void installProviderRoutes(httplib::Server& server, const Catalog& catalog) {
  server.Get("/player_api.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    const auto& cfg = catalog.config();
    if (!catalog.credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
      res.set_content(R"({"user_info":{"auth":0}})", "application/json");
      return;
    }
    const std::string action = req.get_param_value("action");
    ordered_json out;
    auto cats = [](const std::vector<Category>& list) {
      ordered_json a = ordered_json::array();
      for (const auto& c : list) a.push_back({{"category_id", c.id}, {"category_name", c.name}, {"parent_id", 0}});
      return a;
    };
    if (action.empty()) {
      const long long now = nowSec();
      out["user_info"] = {{"username", cfg.user},     {"password", cfg.pass},
                          {"auth", 1},                {"status", "Active"},
                          {"exp_date", std::to_string(now + 180LL * 86400)},
                          {"is_trial", "0"},          {"active_cons", "0"},
                          {"created_at", std::to_string(now - 30LL * 86400)},
                          {"max_connections", "2"},  {"allowed_output_formats", {"m3u8", "ts"}}};
      out["server_info"] = {{"url", "127.0.0.1"}, {"port", "0"}, {"server_protocol", "http"},
                            {"timezone", "UTC"}, {"timestamp_now", now}};
    } else if (action == "get_live_categories") {
      out = cats(catalog.liveCategories);
    } else if (action == "get_vod_categories") {
      out = cats(catalog.vodCategories);
    } else if (action == "get_series_categories") {
      out = cats(catalog.seriesCategories);
    } else if (action == "get_live_streams") {
      out = ordered_json::array();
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
    } else if (action == "get_vod_streams") {
      out = ordered_json::array();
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
    } else if (action == "get_series") {
      out = ordered_json::array();
      for (const auto& it : catalog.series) {
        out.push_back({{"series_id", it.id},
                       {"name", it.name},
                       {"cover", cfg.base + "/poster/" + std::to_string(it.id) + ".jpg"},
                       {"category_id", it.categoryId},
                       {"year", std::to_string(it.year)},
                       {"plot", "A demo series."}});
      }
    } else if (action == "get_series_info") {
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
      out["info"] = {{"name", "Series " + std::to_string(sid)}};
      out["episodes"] = episodes;
    } else if (action == "get_vod_info") {
      out["info"] = {{"plot", "A demo movie."}, {"duration_secs", 3}};
      out["movie_data"] = {{"stream_id", std::atoi(req.get_param_value("vod_id").c_str())},
                           {"container_extension", "mp4"}};
    } else {
      out = ordered_json::array();
    }
    res.set_content(out.dump(), "application/json");
  });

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

}  // namespace demo
