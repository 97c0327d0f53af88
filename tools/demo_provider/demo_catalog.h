#pragma once
// The demo provider's generated catalog (shared by every module of the provider).
#include <atomic>
#include <string>
#include <vector>

namespace demo {

struct Item {
  int id = 0;
  std::string name;
  std::string categoryId;
  std::string tvgId;      // live only
  int archiveDays = 0;    // live only
  int year = 0;           // movies and series
  bool radio = false;
};

struct Category {
  std::string id;
  std::string name;
};

class Catalog {
public:
  struct Config {
    std::string base;      // http://127.0.0.1:port
    std::string user;
    std::string pass;
    std::string mediaDir;  // where make_test_media.sh put the streams
    // A playlist file served as "/playlist.m3u" instead of the catalogue's own, read at each
    // request (benchmarks load large ones); the M3U playlist is then the device's default.
    std::string m3uFile;
    // Each poster reply is held this long first (a slow image server); 0 = at once.
    int posterDelayMs = 0;
  };
  explicit Catalog(Config config);

  const Config& config() const { return _config; }
  // The configured account, and a second one whose login holds characters that URLs must
  // encode (for tests of the client's URL building).
  bool credentialsOk(const std::string& user, const std::string& pass) const;
  static constexpr const char* kHostileUser = "demo user&1";
  static constexpr const char* kHostilePass = "p&ss#w+rd %/?x";

  // Stalled replies of the fault routes end once this is set (the server's owner sets it
  // before stopping, so no handler thread outlives it for long).
  std::atomic<bool> stallsReleased{false};

  std::vector<Category> liveCategories, vodCategories, seriesCategories;
  std::vector<Item> live, movies, series;

  std::string m3u() const;
  // A second provider line (account "demo-b", its own stream numbers) listing the movies under
  // longer titles ("The Long Road Stories (2019)"): favourites of the first line find only a
  // similar title here. Served as "/playlist_b.m3u".
  std::string m3uSecondLine() const;
  static constexpr const char* kSecondLineUser = "demo-b";
  static constexpr const char* kSecondLinePass = "pass-b";
  std::string xmltv(long long nowSec) const;
  // The container a movie is listed with: a few play as HLS ("m3u8"), the others as "mp4".
  static std::string movieExtension(int id);
  // Path of the media file that serves a stream of the given kind ("live", "movie", "series").
  std::string mediaFor(const std::string& kind) const;

private:
  void generate();
  Config _config;
};


}  // namespace demo
