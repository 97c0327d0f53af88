#pragma once
// Providers on 127.0.0.1 that fail one way each until they recover, for the words the browsers
// show on a failed load and for their Retry: the live section is loaded through the section
// loader by the real M3U download and the real Xtream client, under budgets small enough that a
// provider sending one byte a second is given up within seconds.
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "models/playlist_data.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/m3u/m3u_parser.h"
#include "services/m3u/network_service.h"
#include "services/xtream/xtream_client.h"
#include "support/loopback_server.h"

namespace ombrix::provider_faults {

using test::CannedReply;
using test::CapturedRequest;

inline const std::string kGoodM3u =
    "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n";
inline const std::string kAccount = R"({"user_info":{"status":"Active","auth":1}})";
inline const std::string kCategories = R"([{"category_id":"1","category_name":"News"}])";
inline const std::string kStreams = R"([{"name":"Loop News","stream_id":1,"category_id":"1"}])";

enum class Fault {
  dripXtream,         // every player API action at one byte a second
  dripXtreamStreams,  // the account and categories at once, the channel list at one byte a second
  garbageXtream,      // a channel list that is no JSON
  dripM3u,            // the playlist at one byte a second
  gzipBombM3u,        // 16 MiB of zero bytes, gzipped to a few KiB
  garbageM3u,         // random bytes
  deadServer,         // nothing listens
};

struct Case {
  const char* name;
  Fault fault;
  bool xtream;
  const char* key;  // the localisation key of the failed panel's line
};

inline const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"Xtream at one byte a second", Fault::dripXtream, true, "errProviderSlow"},
      {"Xtream channel list at one byte a second", Fault::dripXtreamStreams, true, "errProviderSlow"},
      {"garbage Xtream JSON", Fault::garbageXtream, true, "errProviderReply"},
      {"M3U at one byte a second", Fault::dripM3u, false, "errProviderSlow"},
      {"M3U gzip bomb", Fault::gzipBombM3u, false, "errProviderReply"},
      {"M3U garbage", Fault::garbageM3u, false, "errProviderReply"},
      {"dead server", Fault::deadServer, false, "providerUnreachable"},
  };
  return all;
}

inline CannedReply json(std::string body) {
  CannedReply r = CannedReply::text(std::move(body));
  r.contentType = "application/json";
  return r;
}

inline CannedReply drip(std::string body) {
  CannedReply r = json(std::move(body));
  r.chunkSize = 1;
  r.chunkDelayMs = 1000;
  return r;
}

// One provider: its fault until `recovered` is set, a good playlist after.
class Provider {
public:
  explicit Provider(Fault fault) : _fault(fault) {
    if (fault == Fault::gzipBombM3u) _bomb = CannedReply::gzipped(std::string(16 * 1024 * 1024, '\0'));
    if (fault == Fault::garbageM3u) {
      std::mt19937 random(93);
      std::string bytes(64 * 1024, '\0');
      for (char& c : bytes) c = char(random() & 0xff);
      _garbage = CannedReply::text(std::move(bytes));
    }
    _server.on("/list.m3u", [this](const CapturedRequest&) { return m3u(); });
    _server.on("/player_api.php", [this](const CapturedRequest& r) { return playerApi(r.param("action")); });
  }

  void recover() { _recovered = true; }
  QString m3uUrl() const {
    return _fault == Fault::deadServer ? QStringLiteral("http://127.0.0.1:9/list.m3u") : _server.qurl("/list.m3u");
  }
  QString base() const { return QString::fromStdString(_server.baseUrl()); }

  AuthStatus auth(bool xtream) const {
    AuthStatus a;
    if (xtream) {
      a.playlistType = QStringLiteral("xtream");
      a.xtreamUrl = base();
      a.xtreamUsername = QStringLiteral("u");
      a.xtreamPassword = QStringLiteral("p");
    } else {
      a.playlistType = QStringLiteral("m3u");
      a.playlistUrl = m3uUrl();
    }
    return a;
  }

private:
  CannedReply m3u() const {
    if (_recovered) return CannedReply::text(kGoodM3u);
    switch (_fault) {
      case Fault::dripM3u: return drip(kGoodM3u);
      case Fault::gzipBombM3u: return _bomb;
      case Fault::garbageM3u: return _garbage;
      default: return CannedReply::text("not found", 404);
    }
  }
  CannedReply playerApi(const std::string& action) const {
    const std::string body = action == "get_live_streams"      ? kStreams
                             : action == "get_live_categories" ? kCategories
                                                               : kAccount;
    if (_recovered) return json(body);
    if (_fault == Fault::dripXtream) return drip(body);
    if (action != "get_live_streams") return json(body);
    if (_fault == Fault::dripXtreamStreams) return drip(body);
    if (_fault == Fault::garbageXtream) return json("{\"live\": [1, 2,");
    return json(body);
  }

  Fault _fault;
  std::atomic<bool> _recovered{false};
  CannedReply _bomb;
  CannedReply _garbage;
  test::LoopbackServer _server;
};

// Budgets a drip trips within about a second; a whole reply on the loopback passes them at once.
inline XtreamClient::Budgets quickBudgets() {
  XtreamClient::Budgets b;
  b.reply = {1024, 1000, 20'000, 20'000};
  b.list = {16 * 1024, 1000, 20'000, 60'000};
  return b;
}

inline NetworkService::Options quickM3uOptions(const QString& directory) {
  NetworkService::Options o;
  for (int& t : o.attemptTimeoutsMs) t = 5000;
  o.endpoint = [] { return BackendEndpoint{}; };  // no maker's backend to fall back to
  o.directory = directory;
  o.lowSpeedBytes = 16 * 1024;
  o.lowSpeedWindowMs = 1000;
  o.headTimeoutMs = 20'000;
  o.totalTimeoutMs = 60'000;
  return o;
}

inline platform::Task<CatalogBackend::Section> fetchXtreamLive(XtreamCredentials creds,
                                                               CatalogBackend::Progress progress,
                                                               CatalogBackend::StageFn stage,
                                                               platform::CancelToken cancel) {
  XtreamClient client(creds.baseUrl, creds.username, creds.password);
  client.setBudgets(quickBudgets());
  XtreamBytesFn onBytes = [progress](qint64 received, qint64 total) {
    if (progress) progress(received, total);
  };
  XtreamStageFn onStage = [stage](const QString& text) {
    if (stage) stage(text);
  };
  QCoro::Task<XtreamSectionResult> fetch = client.fetchSection(QStringLiteral("live"), onBytes, onStage, cancel);
  XtreamSectionResult result = co_await fetch;
  CatalogBackend::Section out;
  out.channels = std::move(result.channels);
  out.metadata = std::move(result.metadata);
  co_return out;
}

inline platform::Task<void> loadM3uLive(NetworkService* net, QString url, PlaylistDataPtr* data) {
  QCoro::Task<QString> download = net->downloadM3uToFile(url);
  const QString path = co_await download;
  PlaylistData parsed = M3uParser::parseFileWorker(path, M3uParser::baseUrl(url));
  QFile::remove(path);
  *data = std::make_shared<PlaylistData>(std::move(parsed));
}

// Wires a loader backend to the provider: the live list it loads lands in *data.
struct Wiring {
  Wiring() : net(quickM3uOptions(downloads.path())) {}

  void into(CatalogBackend& b, const Provider& provider, bool xtream, PlaylistDataPtr* data) {
    const AuthStatus auth = provider.auth(xtream);
    b.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
    b.fetchSection = [](XtreamCredentials creds, QString, bool, CatalogBackend::Progress progress,
                        CatalogBackend::StageFn stage, platform::CancelToken cancel) {
      return fetchXtreamLive(std::move(creds), std::move(progress), std::move(stage), std::move(cancel));
    };
    b.adoptLive = [data](ChannelList channels, platform::OJson) {
      auto d = std::make_shared<PlaylistData>();
      d->liveTv = std::move(channels);
      *data = d;
    };
    b.dbReplaceIfChanged = [](QString, ChannelList) -> platform::Task<bool> { co_return true; };
    b.dbSetMetadata = [](platform::OJson) -> platform::Task<void> { co_return; };
    b.loadM3u = [this, data, url = auth.playlistUrl.value_or(QString())](AuthStatus, CatalogBackend::CancelTest) {
      return loadM3uLive(&net, url, data);
    };
  }

  QTemporaryDir downloads;
  NetworkService net;
};

}  // namespace ombrix::provider_faults
