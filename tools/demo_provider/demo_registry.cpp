/*
 * Collects modules while static objects are constructed, then turns them into routes when a server
 * is set up. Module constructors append to one process-wide list; installAll runs the listed
 * installers, whose addFunction and addAction calls fill a fresh set of tables, and then adds two
 * dispatchers that check the key or credentials before looking a name up there.
 */
#include "demo_registry.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <vector>

#include "demo_catalog.h"

namespace demo {
namespace {

struct Registry {
  std::vector<std::pair<std::string, Installer>> modules;
};

Registry& registry() {
  // Built on first use, since a Module in another source file may be constructed before this
  // file's own globals.
  static Registry r;
  return r;
}

// Filled while installAll runs; the dispatchers of that server keep their own copies.
struct Tables {
  std::map<std::string, Handler> functions;
  std::map<std::string, Handler> actions;
};
Tables* g_installing = nullptr;
std::mutex g_installMutex;

}  // namespace

Module::Module(const char* name, Installer installer) { registry().modules.emplace_back(name, installer); }

void addFunction(const std::string& name, Handler handler) {
  // Takes effect only while installAll runs; otherwise the pointer is null and nothing happens. A
  // repeated name keeps the later handler.
  if (g_installing) g_installing->functions[name] = std::move(handler);
}

void addAction(const std::string& action, Handler handler) {
  if (g_installing) g_installing->actions[action] = std::move(handler);
}

void replyJson(httplib::Response& res, const std::string& body, int status) {
  res.status = status;
  res.set_content(body, "application/json");
}

void installAll(Context& ctx) {
  auto tables = std::make_shared<Tables>();
  {
    // g_installing is one global, so servers installed at the same time must take turns or their
    // handlers would mix.
    std::lock_guard lock(g_installMutex);
    g_installing = tables.get();
    for (const auto& [name, installer] : registry().modules) installer(ctx);
    g_installing = nullptr;
  }
  const std::string apiKey = ctx.apiKey;
  ctx.server.Post(R"(/functions/v1/([a-z0-9-]+))", [tables, apiKey](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("apikey") != apiKey) {
      replyJson(res, R"({"error":"invalid api key"})", 401);
      return;
    }
    const auto it = tables->functions.find(req.matches[1]);
    if (it == tables->functions.end()) {
      replyJson(res, R"({"error":"not found"})", 404);
      return;
    }
    it->second(req, res);
  });
  const Catalog* catalog = &ctx.catalog;
  ctx.server.Get("/player_api.php", [tables, catalog](const httplib::Request& req, httplib::Response& res) {
    if (!catalog->credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
      // Refused credentials still answer with status 200; the client learns of it from auth 0.
      replyJson(res, R"({"user_info":{"auth":0}})");
      return;
    }
    const auto it = tables->actions.find(req.get_param_value("action"));
    if (it == tables->actions.end()) {
      replyJson(res, "[]");
      return;
    }
    it->second(req, res);
  });
}

}  // namespace demo
