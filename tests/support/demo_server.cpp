#include "support/demo_server.h"

#include <httplib.h>

#include <stdexcept>

#include "demo_registry.h"

namespace ombrix::test {

DemoServer::DemoServer(std::string mediaDir, std::string apiKey)
    : _server(std::make_unique<httplib::Server>()), _apiKey(std::move(apiKey)) {
  _port = _server->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("demo server: cannot bind to 127.0.0.1");
  _base = "http://127.0.0.1:" + std::to_string(_port);
  _catalog = std::make_unique<demo::Catalog>(demo::Catalog::Config{_base, "demo", "demo", std::move(mediaDir)});
  demo::Context ctx{*_server, *_catalog, _apiKey};
  demo::installAll(ctx);
  _thread = std::thread([this] { _server->listen_after_bind(); });
  // listen_after_bind() flips is_running() once it accepts; the socket is already bound, so a
  // request sent earlier would only wait in the backlog.
  while (!_server->is_running()) std::this_thread::yield();
}

DemoServer::~DemoServer() {
  _catalog->stallsReleased.store(true);  // stalled fault replies end before the stop joins them
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

}  // namespace ombrix::test
