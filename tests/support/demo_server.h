#pragma once
// The demo provider served in-process on 127.0.0.1 (every registered module), for tests that
// drive a whole path against it. Runs on its own thread; stops in its destructor.
#include <memory>
#include <string>
#include <thread>

#include "demo_catalog.h"

namespace httplib {
class Server;
}

namespace ombrix::test {

class DemoServer {
public:
  // mediaDir: where make_test_media.sh put the streams (empty: streams answer 404).
  explicit DemoServer(std::string mediaDir = {}, std::string apiKey = "demo-key");
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  int port() const { return _port; }
  std::string baseUrl() const { return _base; }            // "http://127.0.0.1:<port>"
  std::string apiBase() const { return _base + "/functions/v1"; }
  const std::string& apiKey() const { return _apiKey; }
  demo::Catalog& catalog() { return *_catalog; }

private:
  std::unique_ptr<httplib::Server> _server;
  std::unique_ptr<demo::Catalog> _catalog;
  std::thread _thread;
  std::string _apiKey;
  std::string _base;
  int _port = 0;
};

}  // namespace ombrix::test
