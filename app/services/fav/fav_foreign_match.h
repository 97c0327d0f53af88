#pragma once
// Finding favourites of other provider lines and devices in the catalogue loaded now, within
// about 4 s a call: remembered links that still resolve, the same stream id on this device's
// lines, then title searches for a few references a call (the least tried first). What a
// call settles is remembered per catalogue revision, so a repeated call skips it until a
// section reloads; ambiguous results and near misses are kept while the reference is
// unchanged. Lookups that time out leave their references open for a later call. Found
// matches become links. UI thread.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "models/channel.h"
#include "platform/async.h"
#include "services/fav/fav_match_result.h"
#include "services/fav/fav_ref.h"

namespace ombrix {

class FavCatalogView;
class FavLinkStore;
class SyncLine;

struct ForeignMatch {
  QHash<QString, Channel> matched;    // foreign URL -> channel here (with the given `into`)
  QSet<QString> examined;             // URLs this call settled or matched
  QHash<QString, MatchResult> results;  // an outcome per reference that has one
};

class FavForeignMatcher {
public:
  static constexpr qint64 kBudgetMs = 4'000;
  static constexpr int kMinWaitMs = 200;
  static constexpr int kMaxRefs = 300;
  static constexpr int kDefaultNameBudget = 10;
  static constexpr int kMaxMemo = 2000;

  using LinesFn = std::function<std::pair<std::optional<SyncLine>, QList<SyncLine>>()>;
  using LinksFn = std::function<FavLinkStore*()>;

  FavForeignMatcher(std::shared_ptr<FavCatalogView> view, LinksFn links, LinesFn lines);
  ~FavForeignMatcher();

  // Never throws: a failure completes with what was found so far.
  platform::Task<ForeignMatch> match(QList<FavRef> refs, bool extend = false, QHash<QString, Channel> into = {},
                                     int nameBudget = kDefaultNameBudget);
  // The cloud-sync form: references only, the matched channels alone.
  platform::Task<QHash<QString, Channel>> matchForeignTitles(QList<FavRef> refs);

  // Forgets what matching remembered of a favourite URL (an accepted offer).
  void forget(const QString& url);
  // Whether matching settled the URL at the catalogue revision.
  bool settledAt(const QString& url, qint64 revision) const;

  struct Memo;
  // Inspection (tests): how often the URL was searched by name.
  int nameAttempts(const QString& url) const;

private:
  std::shared_ptr<FavCatalogView> _view;
  LinksFn _links;
  LinesFn _lines;
  std::shared_ptr<Memo> _memo;
};

}  // namespace ombrix
