// The maker's backend managing the device's playlists ("playlists-manage"): add, update,
// delete, reorder and set_default, answered with the playlists in the management form.
#include <httplib.h>

#include "demo_playlists.h"
#include "demo_registry.h"

namespace demo {

using nlohmann::ordered_json;

// Keeps the device's playlists in memory and applies management requests to them. The handler
// parses the body and passes it to manage, which checks it, changes _list and returns a status
// with the whole list, while list and defaultId only read. These three public methods take _mutex
// and then call seed, which takes no lock itself and fills the list once, on first use. The two
// seeded entries carry opposite default flags: the M3U one is the default when an M3U file is
// configured, otherwise the Xtream one.
void DemoPlaylists::seed(const Catalog& catalog) {
  if (_seeded) return;
  _seeded = true;
  const auto& cfg = catalog.config();
  _list = ordered_json::array(
      {{{"id", "demo-xtream"},
        {"name", "Demo Xtream"},
        {"type", "xtream"},
        {"url", cfg.base},
        {"xtream", {{"url", cfg.base}, {"username", cfg.user}, {"password", cfg.pass}}},
        {"is_default", cfg.m3uFile.empty()},
        {"sort_order", 0}},
       {{"id", "demo-m3u"},
        {"name", "Demo M3U"},
        {"type", "m3u"},
        {"url", cfg.base + "/playlist.m3u"},
        {"is_default", !cfg.m3uFile.empty()},
        {"sort_order", 1}}});
}

ordered_json DemoPlaylists::list(const Catalog& catalog) {
  // The mutex is not recursive, so code that already holds it, such as manage, must use _list
  // directly instead of calling this method.
  std::lock_guard lock(_mutex);
  seed(catalog);
  // Returned by value, so the copy is made under the lock and the caller reads a snapshot that
  // later changes don't touch.
  return _list;
}

std::string DemoPlaylists::defaultId(const Catalog& catalog) {
  std::lock_guard lock(_mutex);
  seed(catalog);
  for (const auto& p : _list) {
    if (p.value("is_default", false)) return p["id"].get<std::string>();
  }
  // With no entry marked as default the first one stands in, and an empty list gives "".
  return _list.empty() ? std::string() : _list[0]["id"].get<std::string>();
}

std::pair<int, ordered_json> DemoPlaylists::manage(const Catalog& catalog, const ordered_json& req) {
  std::lock_guard lock(_mutex);
  seed(catalog);
  auto error = [](int status, ordered_json e) { return std::make_pair(status, ordered_json{{"error", std::move(e)}}); };
  // A body that failed to parse is not an object either, so it ends here too.
  if (!req.is_object() || !req.contains("mac") || !req["mac"].is_string() || req["mac"].get<std::string>().empty()) {
    return error(400, "invalid mac");
  }
  const std::string action = req.value("action", "");
  // The pointer leads into _list and is good only until the list is next replaced or grown.
  auto find = [this](const std::string& id) -> ordered_json* {
    for (auto& p : _list) {
      if (p["id"] == id) return &p;
    }
    return nullptr;
  };
  // A missing field and one of another type both read as "", so the checks below need only one
  // test for empty.
  auto text = [&req](const char* key) { return req.contains(key) && req[key].is_string() ? req[key].get<std::string>() : std::string(); };
  // Stays null for delete and reorder, which leaves "playlist" out of their replies.
  ordered_json touched;
  if (action == "add") {
    if (int(_list.size()) >= kMax) return error(409, "playlist limit reached");
    const std::string type = text("type");
    // The counter moves on before the type and address are checked, so a refused add uses up a
    // number: ids don't repeat, but they can have gaps.
    ordered_json p{{"id", "pl-" + std::to_string(_nextId++)}, {"name", text("name").empty() ? "Playlist" : text("name")}, {"type", type}};
    if (type == "m3u") {
      if (text("url").empty()) return error(400, ordered_json{{"url", ordered_json::array({"required"})}});
      p["url"] = text("url");
    } else if (type == "xtream") {
      if (text("xtream_url").empty()) return error(400, ordered_json{{"xtream_url", ordered_json::array({"required"})}});
      p["url"] = text("xtream_url");
      p["xtream"] = {{"url", text("xtream_url")}, {"username", text("xtream_username")}, {"password", text("xtream_password")}};
    } else {
      return error(400, ordered_json{{"type", ordered_json::array({"must be m3u or xtream"})}});
    }
    // Both values are read before the push: a playlist added to an empty list becomes the default,
    // and one added to the two seeded entries gets sort_order 2.
    p["is_default"] = _list.empty();
    p["sort_order"] = int(_list.size());
    _list.push_back(p);
    touched = p;
  } else if (action == "update" || action == "delete" || action == "set_default") {
    ordered_json* p = find(text("id"));
    if (!p) return error(404, "playlist not found");
    if (action == "update") {
      // An empty or missing field keeps the stored value, so update can replace a text but not
      // clear it.
      if (!text("name").empty()) (*p)["name"] = text("name");
      if (!text("url").empty()) (*p)["url"] = text("url");
      if (!text("xtream_url").empty()) (*p)["xtream"]["url"] = text("xtream_url");
      if (!text("xtream_username").empty()) (*p)["xtream"]["username"] = text("xtream_username");
      if (!text("xtream_password").empty()) (*p)["xtream"]["password"] = text("xtream_password");
      touched = *p;
    } else if (action == "set_default") {
      // Rewrites the flag on every entry, which clears the previous default in the same pass.
      for (auto& q : _list) q["is_default"] = q["id"] == (*p)["id"];
      touched = *p;
    } else {
      const std::string id = text("id");
      ordered_json kept = ordered_json::array();
      for (auto& q : _list) {
        if (q["id"] != id) kept.push_back(q);
      }
      _list = kept;
    }
  } else if (action == "reorder") {
    if (!req.contains("ids") || !req["ids"].is_array()) return error(400, ordered_json{{"ids", ordered_json::array({"required"})}});
    ordered_json ordered = ordered_json::array();
    for (const auto& id : req["ids"]) {
      // Unknown ids and values that aren't strings are skipped, so with two playlists stored, one
      // good and one unknown id give a count of 1 and the request is refused below.
      if (ordered_json* p = id.is_string() ? find(id.get<std::string>()) : nullptr) ordered.push_back(*p);
    }
    if (ordered.size() != _list.size()) return error(400, ordered_json{{"ids", ordered_json::array({"must name every playlist"})}});
    // Numbers the copies from 0 in their new order; _list is replaced only after the count check,
    // so a refused reorder changes nothing.
    for (size_t i = 0; i < ordered.size(); ++i) ordered[i]["sort_order"] = int(i);
    _list = ordered;
  } else {
    return error(400, "invalid action");
  }
  ordered_json reply{{"playlists", _list}, {"max", kMax}};
  for (const auto& p : _list) {
    if (p.value("is_default", false)) reply["default_playlist_id"] = p["id"];
  }
  if (!touched.is_null()) reply["playlist"] = touched;
  return {action == "add" ? 201 : 200, reply};
}

namespace {

void installPlaylistsManage(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  const auto playlists = sharedState<DemoPlaylists>(ctx, "playlists");
  addFunction("playlists-manage", [&catalog, playlists](const httplib::Request& req, httplib::Response& res) {
    // Parsing with exceptions off turns malformed JSON into a discarded value, which manage
    // answers with 400.
    const auto body = ordered_json::parse(req.body, nullptr, false);
    const auto [status, reply] = playlists->manage(catalog, body);
    replyJson(res, reply.dump(), status);
  });
}

const Module kPlaylistsManage("playlists-manage", &installPlaylistsManage);

}  // namespace
}  // namespace demo
