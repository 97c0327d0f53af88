#pragma once
// The browser's two searches. Live and radio sections: an in-memory ranked search over the
// names of every item of the section (the guide's channel search), debounced, generation
// numbered so a late answer is dropped, with its corpus built once per source list (in 4 ms
// slices) and reused while the list object stays the same. Movies and series: the master
// search's page function over the prepared store or catalog.db, with the categories the guard
// blocks now and the Arabic ones hidden from the view excluded. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/epg/guide_search.h"
#include "services/search/master_search_controller.h"
#include "utils/arabic_content.h"
#include "utils/channel_sort.h"

namespace ombrix {

class SqliteMasterSearchBackend;

class BrowserLiveSearch : public QObject {
  Q_OBJECT
public:
  static constexpr int kDebounceMs = 180;
  static constexpr int kLowTierDebounceMs = 250;
  static constexpr int kMaxHits = 1500;

  struct Ports {
    // Every item of the section as the browser holds it (after the hide-Arabic filter);
    // compared by identity.
    std::function<ChannelListPtr()> source;
    // The items not hidden by the parental guard now (default: the process-wide guard).
    std::function<ChannelListPtr(const ChannelListPtr&)> visible;
    bool lowTier = false;
  };

  explicit BrowserLiveSearch(Ports ports, QObject* parent = nullptr);
  ~BrowserLiveSearch() override;

  // The field's text as typed. A query too short to search clears the results at once.
  void onQueryChanged(const QString& text);
  // Runs the search for a trimmed query now (the debounce calls it).
  platform::Task<void> run(QString query);
  // The corpus of the current source, built at most once per source list.
  platform::Task<GuideSearchCorpusPtr> ensureCorpus();
  // Drops the results and any running search (no signal).
  void reset();

  const QString& query() const { return _query; }
  bool active() const { return _results.has_value(); }
  const std::optional<ChannelList>& results() const { return _results; }
  bool capped() const { return _capped; }
  int generation() const { return _gen; }
  bool debouncing() const { return _debounce.isActive(); }
  int corpusBuilds() const { return _corpusBuilds; }

signals:
  // New results, or results cleared by a short query; scrollTop tells that rows were shown
  // before, so the list goes back to its top.
  void resultsChanged(bool scrollTop);

private:
  struct CorpusWait;
  static platform::Task<void> buildCorpus(QPointer<BrowserLiveSearch> self, std::shared_ptr<CorpusWait> wait);

  Ports _ports;
  QString _query;
  QString _pending;
  std::optional<ChannelList> _results;
  bool _capped = false;
  int _gen = 0;
  platform::Timer _debounce;
  GuideSearchCorpusPtr _corpus;
  ChannelListPtr _corpusSource;
  std::shared_ptr<CorpusWait> _corpusWait;  // the build in flight
  int _corpusBuilds = 0;
};

// What the browser's master search reads at each page.
struct BrowserMasterSearchPorts {
  QString section;  // "movies" or "series"
  // The ordered categories of the section (none while not built) and the Arabic ones hidden
  // from a database-backed view.
  std::function<std::optional<QStringList>()> categories;
  std::function<QStringList()> hiddenArabicCategories;
  std::function<ChannelSortMode()> sortMode;
  // Category blocked by the guard now (default: the process-wide guard).
  std::function<bool(const QString&)> isCategoryBlocked;
  // Whether the section is served by the prepared store now (the section loader decides;
  // default: the process-wide loader).
  std::function<bool()> usePrepared;
};

// The page function handed to the browser's MasterSearchController: the prepared store when
// the section is served by it, else a catalog.db backend made for the section (kept with the
// function). A store left from another playlist never answers.
MasterSearchController::PageFetch makeBrowserMasterFetch(BrowserMasterSearchPorts ports);

// The categories excluded from a master search: blocked ones of the section, then the hidden
// Arabic ones.
QStringList masterExcludedCategories(const std::optional<QStringList>& categories, const QStringList& hiddenArabic,
                                     const std::function<bool(const QString&)>& isBlocked);

}  // namespace ombrix
