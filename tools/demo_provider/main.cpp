// Demo provider: one loopback server that plays the maker's backend (the device call) and an
// IPTV provider (Xtream player API, M3U playlist, XMLTV guide and test streams), so that the
// player can be tried without any account. Binds to 127.0.0.1 only.
#include "demo_catalog.h"
#include "demo_registry.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
  int port = 8765;
  std::string mediaDir;
  std::string m3uFile;
  std::string apiKey = "demo-key";
  std::string user = "demo";
  std::string pass = "demo";
  int posterDelayMs = 0;
};

Options parseArgs(int argc, char** argv) {
  Options o;
  if (const char* k = std::getenv("OMBRIX_DEMO_API_KEY")) o.apiKey = k;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 < argc) out = argv[++i];
    };
    if (a == "--port") {
      std::string v;
      next(v);
      o.port = std::atoi(v.c_str());
    } else if (a == "--media") {
      next(o.mediaDir);
    } else if (a == "--m3u") {
      next(o.m3uFile);
    } else if (a == "--poster-delay-ms") {
      std::string v;
      next(v);
      o.posterDelayMs = std::atoi(v.c_str());
    } else if (a == "--api-key") {
      next(o.apiKey);
    } else if (a == "--help") {
      std::printf("demo_provider [--port N] [--media DIR] [--m3u FILE] [--api-key KEY] [--poster-delay-ms MS]\n");
      std::exit(0);
    }
  }
  return o;
}

httplib::Server* g_server = nullptr;
demo::Catalog* g_catalog = nullptr;
void onSignal(int) {
  // Endless streams and stalled replies end, so the stop does not wait on them.
  if (g_catalog) g_catalog->stallsReleased.store(true);
  if (g_server) g_server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseArgs(argc, argv);
  httplib::Server server;
  g_server = &server;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  const int port = opt.port > 0 ? opt.port : server.bind_to_any_port("127.0.0.1");
  demo::Catalog catalog(demo::Catalog::Config{
      "http://127.0.0.1:" + std::to_string(port), opt.user, opt.pass, opt.mediaDir, opt.m3uFile, opt.posterDelayMs});
  g_catalog = &catalog;
  demo::Context ctx{server, catalog, opt.apiKey};
  demo::installAll(ctx);

  if (opt.port > 0) {
    if (!server.bind_to_port("127.0.0.1", port)) {
      std::fprintf(stderr, "[Demo] cannot listen on 127.0.0.1:%d\n", port);
      return 1;
    }
  }
  std::fprintf(stderr, "[Demo] listening on http://127.0.0.1:%d\n", port);
  server.listen_after_bind();
  return 0;
}
