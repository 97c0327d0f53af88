#pragma once
// The device's playlists as the demo backend keeps them: the device call reads them and
// "playlists-manage" changes them. Shared by the two modules of one server.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "demo_catalog.h"

namespace demo {

class DemoPlaylists {
public:
  static constexpr int kMax = 10;
  // The list in the backend's form ({"id", "name", "type", "url", "xtream", "is_default",
  // "sort_order"}), seeded with one Xtream and one M3U playlist of the demo provider.
  nlohmann::ordered_json list(const Catalog& catalog);
  std::string defaultId(const Catalog& catalog);
  // Applies one management request; answers the HTTP status and the reply body.
  std::pair<int, nlohmann::ordered_json> manage(const Catalog& catalog, const nlohmann::ordered_json& request);

private:
  void seed(const Catalog& catalog);
  std::mutex _mutex;
  bool _seeded = false;
  nlohmann::ordered_json _list = nlohmann::ordered_json::array();
  int _nextId = 1;
};

}  // namespace demo
