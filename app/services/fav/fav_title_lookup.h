#pragma once
// Finding a favourite or continue-watching title of another provider line in the catalogue
// loaded now, by name: movies and series through the catalogue's title search (the prepared
// store's "favmatch" lane or catalog.db word search), live and radio by scanning the loaded
// lists; the tests that decide whether a name is usable and a weak find is trusted; and the
// matching of foreign favourite references (links refreshed, provider-id forms on own lines,
// name lookups spread over calls, new links recorded) within a 4 s budget. UI thread.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "services/fav/fav_match_result.h"
#include "services/fav/fav_ref.h"
#include "services/search/master_search_page.h"

namespace ombrix {

class FavCatalogView;
class FavLinkStore;
class SyncLine;

// One page of a title search; next fetches the following page within a time limit.
struct CwSearch {
  ChannelList rows;
  bool complete = false;
  std::function<platform::Task<CwSearch>(int limitMs)> next;
};

class FavTitleLookup {
public:
  static constexpr int kPageSize = 40;
  static constexpr int kMaxHits = 80;

  // The query split at blanks without the word "plus"; the query itself when nothing is left.
  static QString queryWords(const QString& query);
  static QString longestAsciiWord(const QString& name);
  static QString longestWord(const QString& name);
  static bool hasLookupName(const FavRef& ref);
  // A find by provider id, or one whose poster agrees with the reference's.
  static bool strongFound(const FavRef& ref, const MatchFound& found);

  // One page: the prepared store when it serves the section, else catalog.db by single
  // words of the name (the longest ASCII word, then the longest word; each 3+ characters).
  static platform::Task<std::optional<MasterSearchPage>> vodNameSearch(std::shared_ptr<FavCatalogView> view,
                                                                        QString section, QString query, QString name,
                                                                        qint64 revision, int limitMs, int offset = 0);
  // Kind "series" searches the series section, any other kind the movies. Never fails.
  static platform::Task<CwSearch> searchTitles(std::shared_ptr<FavCatalogView> view, QString kind, QString query,
                                               QString name, int limitMs, int offset = 0);
};

// Matches favourite references of other provider lines to this catalogue.
class FavTitleMatcher {
public:
  static constexpr int kBudgetMs = 4'000;
  static constexpr int kMinLookupMs = 200;
  static constexpr int kNameBudget = 10;
  static constexpr int kMaxAttemptUrls = 2000;

  using LinesFn = std::function<std::pair<std::optional<SyncLine>, QList<SyncLine>>()>;
  FavTitleMatcher(std::shared_ptr<FavCatalogView> view, FavLinkStore* links, LinesFn lines);

  struct Outcome {
    QHash<QString, Channel> matched;  // foreign URL -> channel here
    QSet<QString> examined;
    QHash<QString, MatchResult> results;
  };
  // The references matched within the budget. Found matches become links.
  platform::Task<Outcome> match(QList<FavRef> refs, bool extend = false, int nameBudget = kNameBudget);
  // Live and radio references by name against the loaded lists: outcomes into out; answers
  // the URLs found or definitely not found, or nothing once the deadline (monotonic ms) passed.
  static platform::Task<QSet<QString>> matchLiveByName(std::shared_ptr<FavCatalogView> view, QList<FavRef> refs,
                                                       qint64 deadlineMs, FavLinkStore* links, Outcome* out);
  // The matched channels alone (the cloud-sync form).
  platform::Task<QHash<QString, Channel>> matchForeignTitles(QList<FavRef> refs);

private:
  std::shared_ptr<FavCatalogView> _view;
  FavLinkStore* _links;
  LinesFn _lines;
  QHash<QString, int> _attempts;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace ombrix
