#pragma once
// What a provider tells about one movie, for the movie details dialog (TV and phone browsers):
// the stream URL turned into a provider reference (VodRef), the loosely typed "get_vod_info"
// reply read field by field (VodDetails), and the process-wide lookup with its small cache
// and short memory of misses (VodDetailsService). UI loop only; the lookup never throws.
#include <QString>

#include <functional>
#include <list>
#include <optional>
#include <unordered_map>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/json.h"

namespace ombrix {

struct VodRef {
  QString server;    // scheme://host[:port] as written in the URL
  QString user;      // decoded path segment
  QString password;  // decoded path segment
  QString streamId;  // digits only

  // A "/movie/<user>/<pass>/<id>[.ext]" URL or the bare "/<user>/<pass>/<id>[.ext]" form; none
  // for live and series URLs, URLs with a query or fragment and non-numeric ids.
  static std::optional<VodRef> parse(const QString& text);
};

struct VodDetails {
  QString plot, genre, cast, director, year, rating, runtime;

  bool isEmpty() const {
    return plot.isEmpty() && genre.isEmpty() && cast.isEmpty() && director.isEmpty() && year.isEmpty() &&
           rating.isEmpty() && runtime.isEmpty();
  }
  bool operator==(const VodDetails&) const = default;

  // The reply of "get_vod_info"; anything unusable gives empty fields, never an error.
  static VodDetails fromProviderInfo(const std::optional<platform::OJson>& reply);
};

// The year written in parentheses in a title ("Heat (1995)" -> "1995"), else "".
QString vodYearFromTitle(const QString& title);

// The account login as the application state holds it.
struct VodCreds {
  QString base, user, password;
};

class VodDetailsService {
public:
  static constexpr int kMaxEntries = 64;
  static constexpr qint64 kMissQuietMs = 30'000;
  static constexpr int kFetchLimitMs = 6000;

  using Fetch = std::function<platform::Task<std::optional<platform::OJson>>(QString server, QString user,
                                                                            QString password, QString streamId)>;

  static VodDetailsService& instance();
  VodDetailsService();

  // None when the URL is no Xtream movie URL, the provider gave nothing usable, it failed, or
  // took longer than 6 s; a key that missed less than 30 s ago is not asked again.
  platform::Task<std::optional<VodDetails>> lookup(Channel channel, std::optional<VodCreds> creds);

  // Tests replace the provider call and the wall clock (milliseconds).
  void setFetch(Fetch fetch) { _fetch = std::move(fetch); }
  void setClock(std::function<qint64()> clock) { _clock = std::move(clock); }
  void clear();
  int cacheSize() const { return int(_order.size()); }
  bool cached(const QString& key) const { return _cache.count(key.toStdString()) > 0; }

private:
  void remember(const QString& key, const VodDetails& details);

  std::list<std::string> _order;  // oldest first
  std::unordered_map<std::string, std::pair<VodDetails, std::list<std::string>::iterator>> _cache;
  std::unordered_map<std::string, qint64> _missedAt;
  Fetch _fetch;
  std::function<qint64()> _clock;
};

}  // namespace ombrix
