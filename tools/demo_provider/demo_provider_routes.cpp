// The IPTV provider: Xtream player API, M3U playlist, XMLTV guide and test streams.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "demo_catalog.h"
#include "demo_registry.h"
#include "demo_util.h"
#include "demo_xtream.h"

#include <ctime>
#include <fstream>

namespace demo {
namespace {

using nlohmann::ordered_json;

// Serves a demo IPTV provider out of the Catalog: JSON answers for the player API, M3U playlists
// and an XMLTV guide. installProvider registers the plain routes and has installPlayerApi register
// one handler per action name; those handlers go through xtreamActionBody, which picks the data,
// shapes it with the helpers here and returns the JSON text. Nothing is cached between requests,
// and times are worked out from the current clock on each call. Handlers hold the catalog by
// reference, so it must outlive the server.
ordered_json categoriesJson(const std::vector<Category>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& c : list) a.push_back({{"category_id", c.id}, {"category_name", c.name}, {"parent_id", 0}});
  return a;
}

// Turns each three bytes into four characters of six bits, then pads what is left over: "Man"
// becomes "TWFu", "Hi" becomes "SGk=" and "M" becomes "TQ==". Empty input gives an empty string.
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter for UTF-8 names: a plain char may be negative, and its sign bits would
    // spill over the other bytes of the group.
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Returns a pointer into the catalog's own vector, or null when no entry has the id; callers must
// handle null.
const Item* findItem(const std::vector<Item>& list, int id) {
  for (const auto& it : list) {
    if (it.id == id) return &it;
  }
  return nullptr;
}

// Echoes the login from the request and reports an active account. The dates move with the clock,
// created 30 days ago and expiring in 180 days, so the account never runs out during a test. Dates
// and several counts are sent as strings, while auth and timestamp_now are numbers.
ordered_json accountJson(const Catalog& catalog, const httplib::Request& req) {
  const long long now = nowSec();
  ordered_json out;
  out["user_info"] = {{"username", req.get_param_value("username")},
                      {"password", req.get_param_value("password")},
                      {"message", "Welcome to the demo panel"},
                      {"auth", 1},
                      {"status", "Active"},
                      {"exp_date", std::to_string(now + 180LL * 86400)},
                      {"is_trial", "0"},
                      {"active_cons", "0"},
                      {"created_at", std::to_string(now - 30LL * 86400)},
                      {"max_connections", "2"},
                      {"allowed_output_formats", {"m3u8", "ts"}}};
  out["server_info"] = {{"url", "127.0.0.1"},
                        {"port", "0"},
                        {"server_protocol", "http"},
                        {"timezone", "UTC"},
                        {"timestamp_now", now},
                        {"time_now", panelTime(now)}};
  (void)catalog;
  return out;
}

// Hourly programmes of the archive window (and the next few hours), titles Base64 as many
// panels send them.
ordered_json listingsJson(const Item& item, long long now) {
  ordered_json list = ordered_json::array();
  // Integer division rounds down to the full hour: now = 100000 gives 97200.
  const long long hour = now / 3600 * 3600;
  // With one archive day and that hour the list starts at 10800 and stops before 111600, which
  // makes 28 entries: 24 past hours, the current one and three to come.
  const long long first = hour - (long long)item.archiveDays * 86400;
  for (long long s = first; s < hour + 4 * 3600; s += 3600) {
    // Cuts "HH:MM" out of panelTime's fixed layout, where the date and the space fill positions 0
    // to 10; changing that layout breaks the titles.
    const std::string title = item.name + " at " + panelTime(s).substr(11, 5);
    // A programme covers its start but not its end, so just one entry is now_playing. has_archive
    // is set once the hour is over: at now = 100000 the entry starting at 97200 is playing and not
    // yet archived, because it ends at 100800.
    list.push_back({{"id", std::to_string(s)},
                    {"epg_id", item.tvgId},
                    {"title", base64(title)},
                    {"lang", "en"},
                    {"start", panelTime(s)},
                    {"end", panelTime(s + 3600)},
                    {"description", base64("Demo programme of " + item.name + ".")},
                    {"channel_id", item.tvgId},
                    {"start_timestamp", std::to_string(s)},
                    {"stop_timestamp", std::to_string(s + 3600)},
                    {"now_playing", s <= now && now < s + 3600 ? 1 : 0},
                    {"has_archive", s + 3600 <= now ? 1 : 0}});
  }
  return ordered_json{{"epg_listings", list}};
}

}  // namespace

// Formats Unix seconds as UTC, matching the timezone that accountJson announces. The result is 19
// characters for four-digit years, and listingsJson relies on those positions.
std::string panelTime(long long sec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  // The reentrant form writes into the local tm, so requests handled on different threads don't
  // share gmtime's static buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Builds the JSON text for one action, or nullopt when the name is unknown, so the caller decides
// what an unknown action gets. Ids that match nothing are not errors: the info actions fill in
// substitute values and the guide action returns an empty list.
std::optional<std::string> xtreamActionBody(const Catalog& catalog, const std::string& action,
                                            const httplib::Request& req) {
  const auto& cfg = catalog.config();
  const std::string category = req.get_param_value("category_id");
  // An absent category_id reads as "" and lets everything through; otherwise the ids must be equal
  // as strings. The three stream and series lists share this filter.
  auto wanted = [&category](const Item& it) { return category.empty() || it.categoryId == category; };
  const long long now = nowSec();
  // A request without an action is how players log in, so it gets the account answer.
  if (action.empty() || action == "get_account_info") return accountJson(catalog, req).dump();
  if (action == "get_live_categories") return categoriesJson(catalog.liveCategories).dump();
  if (action == "get_vod_categories") return categoriesJson(catalog.vodCategories).dump();
  if (action == "get_series_categories") return categoriesJson(catalog.seriesCategories).dump();
  if (action == "get_live_streams") {
    ordered_json out = ordered_json::array();
    int num = 1;
    for (const auto& it : catalog.live) {
      // Counted before the filter, so num is the position in the whole list: if a category's first
      // channel is fourth overall, it is sent as 4 in both the filtered and the full answer.
      const int n = num++;
      if (!wanted(it)) continue;
      // The added date is spread by id, so channels differ in age but keep the same age from call
      // to call: id 95 gives 95 % 90 = 5 days ago.
      out.push_back({{"num", n},
                     {"name", it.name},
                     {"stream_type", it.radio ? "radio_streams" : "live"},
                     {"stream_id", it.id},
                     {"stream_icon", cfg.base + "/logo/" + std::to_string(it.id) + ".png"},
                     {"epg_channel_id", it.tvgId},
                     {"added", std::to_string(now - 86400LL * (it.id % 90))},
                     {"category_id", it.categoryId},
                     {"tv_archive", it.archiveDays > 0 ? 1 : 0},
                     {"direct_source", ""},
                     {"tv_archive_duration", it.archiveDays}});
    }
    return out.dump();
  }
  if (action == "get_vod_streams") {
    ordered_json out = ordered_json::array();
    int num = 1;
    for (const auto& it : catalog.movies) {
      const int n = num++;
      if (!wanted(it)) continue;
      // Ages are spread in hours here: id 1203 gives 1203 % 500 = 203 hours ago. The extension
      // comes from the id alone, so get_vod_info reports the same one.
      out.push_back({{"num", n},
                     {"name", it.name},
                     {"stream_type", "movie"},
                     {"stream_id", it.id},
                     {"stream_icon", cfg.base + "/poster/" + std::to_string(it.id) + ".jpg"},
                     {"rating", "7.1"},
                     {"added", std::to_string(now - 3600LL * (it.id % 500))},
                     {"category_id", it.categoryId},
                     {"container_extension", Catalog::movieExtension(it.id)},
                     {"year", std::to_string(it.year)},
                     {"direct_source", ""}});
    }
    return out.dump();
  }
  if (action == "get_series") {
    ordered_json out = ordered_json::array();
    int num = 1;
    for (const auto& it : catalog.series) {
      const int n = num++;
      if (!wanted(it)) continue;
      // last_modified goes back in steps of two hours, so id 301 gives 301 % 300 = 1 step, two
      // hours ago.
      out.push_back({{"num", n},
                     {"name", it.name},
                     {"series_id", it.id},
                     {"cover", cfg.base + "/poster/" + std::to_string(it.id) + ".jpg"},
                     {"backdrop_path", ordered_json::array({cfg.base + "/backdrop/" + std::to_string(it.id) + ".jpg"})},
                     {"plot", "A demo series."},
                     {"last_modified", std::to_string(now - 7200LL * (it.id % 300))},
                     {"category_id", it.categoryId},
                     {"year", std::to_string(it.year)}});
    }
    return out.dump();
  }
  if (action == "get_series_info") {
    // atoi gives 0 for a missing or non-numeric id, which then goes through the same lookup as any
    // other number.
    const int sid = std::atoi(req.get_param_value("series_id").c_str());
    const Item* item = findItem(catalog.series, sid);
    ordered_json episodes = ordered_json::object();
    for (int season = 1; season <= 2; ++season) {
      ordered_json list = ordered_json::array();
      for (int ep = 1; ep <= 3; ++ep) {
        // Season and episode take the last two digits, so series 42, season 2, episode 3 becomes
        // 4223. That keeps ids apart only while both numbers stay below 10.
        const int id = sid * 100 + season * 10 + ep;
        list.push_back({{"id", std::to_string(id)},
                        {"episode_num", ep},
                        {"title", "Episode " + std::to_string(ep)},
                        {"container_extension", "mp4"},
                        {"season", season},
                        {"info", {{"duration_secs", 3},
                                  {"movie_image", cfg.base + "/backdrop/" + std::to_string(sid) + ".jpg"}}}});
      }
      // Seasons are keyed by number as text, "1" and "2", because episodes is a JSON object and
      // not an array.
      episodes[std::to_string(season)] = list;
    }
    ordered_json out;
    const std::string art = std::to_string(sid);
    // An id not in the catalog still gets a full answer, named after the number and with an empty
    // category.
    out["info"] = {{"name", item ? item->name : "Series " + std::to_string(sid)},
                   {"plot", "A demo series."},
                   {"cover", cfg.base + "/poster/" + art + ".jpg"},
                   {"backdrop_path", ordered_json::array({cfg.base + "/backdrop/" + art + ".jpg"})},
                   {"category_id", item ? item->categoryId : ""}};
    out["episodes"] = episodes;
    return out.dump();
  }
  if (action == "get_vod_info") {
    const int vid = std::atoi(req.get_param_value("vod_id").c_str());
    const Item* item = findItem(catalog.movies, vid);
    ordered_json out;
    const std::string art = std::to_string(vid);
    out["info"] = {{"name", item ? item->name : "Movie " + std::to_string(vid)},
                   {"plot", "A demo movie."},
                   {"movie_image", cfg.base + "/poster/" + art + ".jpg"},
                   {"cover_big", cfg.base + "/poster/" + art + ".jpg"},
                   {"backdrop_path", ordered_json::array({cfg.base + "/backdrop/" + art + ".jpg"})},
                   {"duration_secs", 3},
                   {"releasedate", item ? std::to_string(item->year) + "-01-01" : ""}};
    // The name is empty here for an unknown movie, while info above falls back to "Movie" and the
    // id.
    out["movie_data"] = {
        {"stream_id", vid}, {"name", item ? item->name : ""}, {"container_extension", Catalog::movieExtension(vid)}};
    return out.dump();
  }
  if (action == "get_simple_data_table") {
    const Item* item = findItem(catalog.live, std::atoi(req.get_param_value("stream_id").c_str()));
    // Unknown channels and channels without an archive get an empty listing in the usual shape, so
    // a player can parse both cases alike.
    if (!item || item->archiveDays <= 0) return ordered_json{{"epg_listings", ordered_json::array()}}.dump();
    return listingsJson(*item, now).dump();
  }
  return std::nullopt;
}

namespace {

void installPlayerApi(const Catalog& catalog) {
  // These names must match the branches of xtreamActionBody: an action added there is not
  // reachable through these handlers until it is listed here too. The empty name stands for a
  // request without an action.
  for (const char* action : {"", "get_account_info", "get_live_categories", "get_vod_categories",
                             "get_series_categories", "get_live_streams", "get_vod_streams", "get_series",
                             "get_series_info", "get_vod_info", "get_simple_data_table"}) {
    // A string of its own for each pass, copied into the handler, which runs long after this loop
    // has ended.
    const std::string name = action;
    addAction(name, [&catalog, name](const httplib::Request& req, httplib::Response& res) {
      const auto body = xtreamActionBody(catalog, name, req);
      // Falls back to an empty array for a listed name that xtreamActionBody doesn't know.
      res.set_content(body ? *body : "[]", "application/json");
    });
  }
}

void installProvider(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  httplib::Server& server = ctx.server;
  installPlayerApi(catalog);
  server.Get("/playlist.m3u", [&catalog](const httplib::Request&, httplib::Response& res) {
    // Without a configured file the playlist is generated from the catalog.
    if (catalog.config().m3uFile.empty()) return res.set_content(catalog.m3u(), "audio/x-mpegurl");
    // Streamed from the file as it is now: replacing the file between loads changes the playlist.
    auto in = std::make_shared<std::ifstream>(catalog.config().m3uFile, std::ios::binary);
    if (!*in) {
      res.status = 404;
      return;
    }
    // The size is measured by seeking to the end, which counts bytes because the file is open in
    // binary mode. It is announced as the content length, so it has to be known before any data is
    // sent.
    in->seekg(0, std::ios::end);
    const auto size = size_t(in->tellg());
    in->seekg(0);
    // The lambda shares ownership of the stream, which keeps the file open after this handler
    // returns, while the server is still asking for data.
    res.set_content_provider(size, "audio/x-mpegurl", [in](size_t offset, size_t length, httplib::DataSink& sink) {
      // Sends at most 256 KiB per call and is called again with a higher offset: a 600 KiB file
      // takes three calls of 256, 256 and 88 KiB, so a large playlist is never held in memory
      // whole.
      std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
      // Seeks on each call because a range request can start at an offset other than 0.
      in->seekg(std::streamoff(offset));
      in->read(buf.data(), std::streamsize(buf.size()));
      // Returning false ends the transfer, both when the file gives no more bytes and when the
      // client can't be written to.
      return in->gcount() > 0 && sink.write(buf.data(), size_t(in->gcount()));
    });
  });
  server.Get("/playlist_b.m3u", [&catalog](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog.m3uSecondLine(), "audio/x-mpegurl");
  });
  // Sends the generated playlist even when an M3U file is configured; only /playlist.m3u in this
  // group of routes reads that file.
  server.Get("/get.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    if (!catalog.credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
      res.status = 401;
      return;
    }
    res.set_content(catalog.m3u(), "audio/x-mpegurl");
  });
  // Shared by the three guide routes. The XML is built anew from the current time on each request,
  // so its programmes stay around now however long the server runs.
  auto guide = [&catalog](const httplib::Request&, httplib::Response& res, bool gz) {
    const std::string xml = catalog.xmltv(nowSec());
    if (gz) {
      // Sent as a gzip file and not as a content encoding, so the HTTP layer leaves it packed and
      // the player has to unpack it itself.
      res.set_content(gzip(xml), "application/gzip");
    } else {
      res.set_content(xml, "application/xml");
    }
  };
  server.Get("/epg.xml", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, false); });
  server.Get("/epg.xml.gz", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, true); });
  server.Get("/xmltv.php", [guide](const httplib::Request& q, httplib::Response& r) { guide(q, r, false); });

  // Streams: demo_media.cpp.
}

const Module kProvider("provider", &installProvider);

}  // namespace
}  // namespace demo
