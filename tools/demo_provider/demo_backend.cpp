// The maker's backend: the device call.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "demo_catalog.h"
#include "demo_playlists.h"
#include "demo_registry.h"
#include "demo_sync.h"

namespace demo {
namespace {

using nlohmann::ordered_json;

// Registers the "auth-mac" function, which answers a device with its status, default playlist,
// sync group and playlist list. The sync and playlist states are looked up once at install and
// captured by value, while the catalogue is captured by reference and must outlive the handler.
// Each call first checks the body, then builds the reply from the catalogue's configuration and
// those two states.
void installBackend(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  const auto sync = sharedState<SyncGroups>(ctx, "sync");
  // The device's playlists, as "playlists-manage" leaves them.
  const auto playlists = sharedState<DemoPlaylists>(ctx, "playlists");
  // The device call: the device's playlists and its sync group, as the maker's backend
  // answers them.
  addFunction("auth-mac", [&catalog, sync, playlists](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, malformed JSON yields a discarded value that fails is_object() below,
    // so it ends in the same 400 as a missing mac.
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
    // Replaces the whole xtream entry set above, login included, so the reply carries one playlist
    // type.
    if (!cfg.m3uFile.empty()) reply["playlist"] = {{"type", "m3u"}, {"url", cfg.base + "/playlist.m3u"}};
    reply["reseller_id"] = "demo-reseller";
    reply["locked"] = false;
    // Without a group the key is left out, not sent as null.
    if (const auto group = sync->groupOf(body["mac"].get<std::string>())) reply["sync_group_id"] = *group;
    reply["max"] = DemoPlaylists::kMax;
    reply["default_playlist_id"] = playlists->defaultId(catalog);
    reply["playlists"] = playlists->list(catalog);
    res.set_content(reply.dump(), "application/json");
  });
}

const Module kBackend("backend", &installBackend);

}  // namespace
}  // namespace demo
