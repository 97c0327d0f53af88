#pragma once
// How the demo provider is put together: each feature lives in its own file and registers a
// module at static-initialisation time. A module adds backend functions (POST
// /functions/v1/<name>, API key checked here), Xtream player-API actions (credentials checked
// here) and any other routes it needs.
//
//   namespace { void install(demo::Context& ctx) { demo::addFunction("seller-info", ...); } }
//   static const demo::Module kModule("branding", &install);
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace demo {

class Catalog;

struct Context {
  httplib::Server& server;
  Catalog& catalog;
  std::string apiKey;
  // State one server's modules share, by name (see sharedState).
  std::shared_ptr<std::map<std::string, std::shared_ptr<void>>> shared =
      std::make_shared<std::map<std::string, std::shared_ptr<void>>>();
};

// The named state of this server, created on first use; handlers keep the pointer. Call
// while installing (single-threaded).
template <class T>
std::shared_ptr<T> sharedState(Context& ctx, const std::string& name) {
  auto& slot = (*ctx.shared)[name];
  if (!slot) slot = std::make_shared<T>();
  return std::static_pointer_cast<T>(slot);
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Backend function: answered only when the "apikey" header matches.
void addFunction(const std::string& name, Handler handler);
// player_api.php action ("" is the account check); answered only with valid credentials.
void addAction(const std::string& action, Handler handler);

using Installer = void (*)(Context&);
struct Module {
  Module(const char* name, Installer installer);
};

// Installs every registered module and the two dispatchers on the server. Call once per server.
void installAll(Context& ctx);

// Answers a JSON body with the given status.
void replyJson(httplib::Response& res, const std::string& body, int status = 200);

}  // namespace demo
