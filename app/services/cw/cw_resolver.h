#pragma once
// Where a continue-watching row can play in the catalogue loaded now: its stored link
// unchanged (own line or an unknown provider), the same provider stream rebuilt on an own
// line, or the title found by its identity; else why not. Concurrent requests for one
// title share one resolution; a title found absent by a complete search is remembered per
// sections revision. Never opens playback. UI thread.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "models/channel.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/json.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/cw/cw_identity.h"
#include "services/fav/fav_title_lookup.h"
#include "services/fav/ordered_map.h"
#include "platform/shared_result.h"

namespace ombrix {

struct CwEntry;

enum class CwVia { own, sameId, identity };
enum class CwWhy { noName, network, timeout, unsafeLink, needsCatalog };

struct CwPlayable {
  Channel channel;
  CwVia via = CwVia::own;
  bool categoryVerified = true;
};
struct CwAmbiguous {
  int count = 0;
};
struct CwNotHere {
  bool conclusive = false;
};
struct CwUndecided {
  CwWhy why = CwWhy::network;
};
using CwResolution = std::variant<CwPlayable, CwAmbiguous, CwNotHere, CwUndecided>;

// What the resolver needs of the application state.
class CwResolverHost {
public:
  struct Creds {
    QString server, user, password;
  };
  virtual ~CwResolverHost() = default;
  virtual std::pair<std::optional<SyncLine>, QList<SyncLine>> lines() const = 0;
  virtual bool isRetiredLogin(const QString&) const { return false; }
  virtual qint64 sectionsRevision() const = 0;
  virtual bool kindLoaded(const QString& kind) const = 0;
  virtual platform::Task<ChannelList> resolveChannelsByUrls(QStringList urls) = 0;
  virtual platform::Task<CwSearch> searchTitles(QString kind, QString query, QString name, int limitMs) = 0;
  virtual platform::Task<std::optional<platform::OJson>> seriesInfo(QString seriesId) = 0;
  virtual std::optional<Creds> creds() const = 0;
};

class CwResolver {
public:
  static constexpr int kResolveLimitMs = 6'000;
  static constexpr int kPageLimitMs = 2'500;
  static constexpr int kMaxMemo = 200;

  // A stored row: the channel, its "idn" extras and its computed identity.
  struct Entry {
    Channel channel;
    std::optional<CwIdentity> identity;
    bool identityOnly = false;
    bool hasStoredLink = false;
    static Entry of(const Channel& channel, const std::optional<platform::OJson>& extras);
  };

  explicit CwResolver(std::shared_ptr<CwResolverHost> host) : _host(std::move(host)) {}

  platform::Task<CwResolution> resolve(Entry entry, bool pinSet);

  static std::optional<std::pair<QString, QString>> loginOf(const QString& url);
  static bool ownLogin(const QString& url, const QList<SyncLine>& lines);
  static QString episodeUrl(const QString& server, const QString& user, const QString& password, const QString& id,
                            const QString& extension);
  static bool validUrl(const QString& url);
  static std::optional<QString> rebuildOnLine(const QString& url, const QList<SyncLine>& lines,
                                              const std::optional<SyncLine>& active);

  struct PickedEpisode {
    QString id, seasonKey, numberText, title, extension, image;
    std::optional<int> number;
  };
  static std::optional<PickedEpisode> pickEpisode(const platform::OJson& reply, const CwIdentity& identity);

  int memoSize() const { return int(_memo.size()); }
  int inFlight() const { return int(_inFlight.size()); }

private:
  enum class Login { own, other, unknown };
  static Login loginState(const QString& url, const QList<SyncLine>& lines);
  platform::Task<CwResolution> run(Entry entry, bool pinSet);
  platform::Task<void> forgetWhenDone(QString key, SharedResult<CwResolution> running);
  platform::Task<CwResolution> movie(Entry entry);
  platform::Task<CwResolution> episode(Entry entry, bool pinSet);
  platform::Task<std::pair<bool, ChannelList>> search(QString kind, CwIdentity identity);
  CwResolution safe(const Channel& channel, CwVia via, bool categoryVerified);
  void rememberNoMatch(const QString& key, qint64 revision);

  std::shared_ptr<CwResolverHost> _host;
  QHash<QString, SharedResult<CwResolution>> _inFlight;
  OrderedMap<qint64> _memo;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace ombrix
