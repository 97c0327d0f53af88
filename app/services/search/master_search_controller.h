#pragma once
// The state behind a master-search list (TV and phone browsers): debounces typing, fetches
// the first page, pages on demand, re-polls while the search index is being prepared and
// drops answers that arrive after the query moved on. The browser hands it a page-fetch
// function that picks the prepared or the SQLite backend. UI loop only.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "platform/async.h"
#include "platform/timer.h"
#include "services/search/master_search_page.h"

namespace ombrix {

class MasterSearchController : public QObject {
  Q_OBJECT

 public:
  using StaleTest = std::function<bool()>;
  // (query, offset, page size, stale test) -> a page, or none when stale or superseded.
  using PageFetch =
      std::function<platform::Task<std::optional<MasterPageResult>>(QString, int, int, StaleTest)>;

  static constexpr int kDebounceMs = 250;
  static constexpr int kPollMs = 1500;
  static constexpr int kMaxPolls = 12;
  static constexpr int kLowTierPageSize = 48;
  static constexpr int kPageSize = 60;
  // Rows per page for the device tier.
  static int pageSizeFor(bool lowTierDevice) { return lowTierDevice ? kLowTierPageSize : kPageSize; }

  explicit MasterSearchController(PageFetch fetch, int pageSize = kPageSize, QObject* parent = nullptr);
  ~MasterSearchController() override;

  void onQueryChanged(const QString& text);
  void submitNow();
  void loadMore();
  void refresh(bool clear);
  void reset();
  void dispose();

  const QString& query() const { return _query; }
  const QList<MasterHit>& hits() const { return _hits; }
  int total() const { return _total; }
  int nextOffset() const { return _nextOffset; }
  bool hasMore() const { return _hasMore; }
  bool capped() const { return _capped; }
  bool unavailable() const { return _unavailable; }
  bool loading() const { return _loading; }
  bool loadingMore() const { return _loadingMore; }
  int polls() const { return _polls; }
  int pageSize() const { return _pageSize; }
  int generation() const { return _gen; }
  bool isDisposed() const { return _disposed; }
  // The total when it is counted, else the number of loaded hits.
  int countShown() const { return _total >= 0 ? _total : int(_hits.size()); }

 signals:
  // After every visible change; never after dispose().
  void changed();

 private:
  static platform::Task<void> runFirstPage(QPointer<MasterSearchController> self, QString query);
  static platform::Task<void> runLoadMore(QPointer<MasterSearchController> self);
  void startTimer(int ms, const QString& query);
  void clearResults();
  void notify();

  PageFetch _fetch;
  int _pageSize;
  QString _query;
  QList<MasterHit> _hits;
  int _total = 0;
  int _nextOffset = 0;
  bool _hasMore = false;
  bool _capped = false;
  bool _unavailable = false;
  bool _loading = false;
  bool _loadingMore = false;
  int _polls = 0;
  int _gen = 0;
  bool _disposed = false;
  QString _timerQuery;
  platform::Timer _timer;
};

}  // namespace ombrix
