/*
 * Holds the state of a television guide screen in one Qt object and exposes it to QML through
 * read-only properties. Keys arrive through handleKey, taps through the invokable methods; both
 * act on a shared zone, cursor and time window. Properties are grouped under a few signals, so a
 * change makes the view read again just the group it touches. The gate is worked out on each read,
 * not stored. Loading, updating, index builds and search queries run as tasks beside the key
 * handling, with generation counters and a disposed flag as shared state. Layout sizes have
 * defaults that hold until the view reports its own.
 */
#pragma once
// The programme guide screen's state: the gate that stands in for the grid until the guide is
// ready, loading and updating the guide from here (the one place that starts an update), the
// guide index of the visible channels, the time grid's zones, cursor, anchor time and window,
// and the channel search strip with its floating results. One root focus node takes every key;
// rows paint their own focus from the zone and the cursor. EpgGuideScreen.qml draws it.
#include "l10n/app_localizations.h"
#include "platform/timer.h"
#include "screens/guide/guide_nav.h"
#include "screens/guide/guide_source.h"
#include "screens/guide/search_strip_keys.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/tv_search_field.h"
#include "widgets/guide/channel_search_corpus.h"

#include <QHash>
#include <QPointer>
#include <QVariantList>
#include <memory>

namespace ombrix {
namespace ui {
class Navigator;
class FocusManager;
class FrameScheduler;
class Route;
}  // namespace ui
namespace kit {
class TvRouteBackHandler;
}

enum class GuideGate { connecting, expired, failed, indexing, needsLive, noData, preparing, ready };
// Each zone has its own private key handler, so a new value here also needs a handler and a string
// in guideZoneName.
enum class GuideZone { header, rail, grid, gate, search, results };
// Tells apart the cases in which no channel is listed: hidden, explain, preparing, tooShort and
// empty all have zero rows but are different panels.
enum class GuideSearchKind { hidden, explain, preparing, tooShort, results, empty };
// The view receives the gate and the zone as strings, not as enum numbers, so changing a string
// breaks any QML that compares against it.
QString guideGateName(GuideGate gate);
QString guideZoneName(GuideZone zone);

struct GuideCursor {
  int row = 0;
  // Starts at -1, which is no valid list index, so check it before using it to index a schedule.
  int prog = -1;
  // Compares both fields: going from row 2, prog 3 to row 5, prog 3 is a different cursor although
  // prog is the same.
  bool operator==(const GuideCursor&) const = default;
};

// Plain pointers that own nothing and may be null. The state copies the struct, not the objects
// behind it, so those have to outlive the state.
struct EpgGuideDeps {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::WindowMetrics* metrics = nullptr;
};

class EpgGuideScreenState : public ui::ViewModel {
  Q_OBJECT
  // Structure: gate, categories, current rows, texts of the body.
  Q_PROPERTY(QString gate READ gateName NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap gateBody READ gateBody NOTIFY bodyChanged)
  Q_PROPERTY(QVariantList categories READ categoryItems NOTIFY structureChanged)
  Q_PROPERTY(int currentCategory READ currentCategory NOTIFY structureChanged)
  Q_PROPERTY(QString categoryLabel READ categoryLabel NOTIFY structureChanged)
  Q_PROPERTY(QVariantList rows READ rowItems NOTIFY structureChanged)
  // Focus.
  Q_PROPERTY(QString zone READ zoneName NOTIFY cursorChanged)
  Q_PROPERTY(int headerCursor READ headerCursor NOTIFY cursorChanged)
  Q_PROPERTY(int railCursor READ railCursor NOTIFY cursorChanged)
  Q_PROPERTY(int cursorRow READ cursorRow NOTIFY cursorChanged)
  Q_PROPERTY(int cursorProg READ cursorProg NOTIFY cursorChanged)
  Q_PROPERTY(int flashRow READ flashRow NOTIFY cursorChanged)
  Q_PROPERTY(double gridOffset READ gridOffset NOTIFY scrollChanged)
  Q_PROPERTY(double railOffset READ railOffset NOTIFY scrollChanged)
  Q_PROPERTY(double resultsOffset READ resultsOffset NOTIFY scrollChanged)
  // Time window.
  Q_PROPERTY(double viewStart READ viewStartValue NOTIFY windowChanged)
  Q_PROPERTY(double nowMs READ nowValue NOTIFY windowChanged)
  Q_PROPERTY(double span READ spanValue NOTIFY windowChanged)
  Q_PROPERTY(QVariantList axisTicks READ axisTicks NOTIFY windowChanged)
  Q_PROPERTY(double nowLineX READ nowLineX NOTIFY windowChanged)
  // Header.
  Q_PROPERTY(QVariantMap header READ header NOTIFY headerChanged)
  Q_PROPERTY(QVariantMap detail READ detail NOTIFY headerChanged)
  // Search.
  Q_PROPERTY(bool searchEnabled READ searchEnabled NOTIFY structureChanged)
  Q_PROPERTY(QObject* searchField READ searchFieldObject CONSTANT)
  Q_PROPERTY(QVariantMap search READ searchPanel NOTIFY searchChanged)
  Q_PROPERTY(int resultsCursor READ resultsCursor NOTIFY searchChanged)
  Q_PROPERTY(int searchHits READ searchHitCount NOTIFY searchChanged)
  Q_PROPERTY(bool clearRing READ clearRing NOTIFY searchChanged)
  Q_PROPERTY(QObject* texts READ textsObject CONSTANT)

public:
  // Half a minute is 1/360 of a three-hour window (10,800,000 / 30,000), so the now line moves by
  // a very small step per tick.
  static constexpr int kTickMs = 30'000;
  static constexpr int kCommitMs = 120;
  static constexpr int kFlashMs = 1400;
  static constexpr int kSoonMs = 6000;

  // Keeps a reference to source, so the source must outlive this object. The deps are copied.
  EpgGuideScreenState(GuideSource& source, EpgGuideDeps deps, AppLocalizations strings = AppLocalizations(QLocale(QLocale::English)),
                      QObject* parent = nullptr);
  // Declared here and defined elsewhere because _backHandler is a unique_ptr to a type that is
  // only forward declared in this header; deleting it needs the complete type.
  ~EpgGuideScreenState() override;

  // Pushes the screen (tovra route) and starts it: first frame focus, then the load.
  void open();
  static QUrl viewUrl();
  // The route the screen is shown in (null before open and after it closed).
  ui::Route* route() const { return _route; }

  // ---- read by the view and the tests ----
  GuideGate gate() const { return _gate(); }
  // Runs _gate() again on each read. Whatever changes an input of the gate must therefore emit
  // structureChanged, or QML keeps showing the old name.
  QString gateName() const { return guideGateName(_gate()); }
  GuideZone zone() const { return _zone; }
  QString zoneName() const { return guideZoneName(_zone); }
  int headerCursor() const { return _headerCursor; }
  int railCursor() const { return _railCursor; }
  int currentCategory() const { return _currentCategory; }
  GuideCursor cursor() const { return _cursor; }
  int cursorRow() const { return _cursor.row; }
  int cursorProg() const { return _cursor.prog; }
  int flashRow() const { return _flashRow; }
  qint64 viewStart() const { return _viewStart; }
  qint64 now() const { return _now; }
  qint64 anchorTime() const { return _anchor; }
  qint64 span() const { return _span; }
  // QML numbers are doubles. They hold whole numbers exactly up to 2^53, about 9.0e15, so epoch
  // milliseconds near 1.8e12 lose nothing in the conversion.
  double viewStartValue() const { return double(_viewStart); }
  double nowValue() const { return double(_now); }
  double spanValue() const { return double(_span); }
  double gridOffset() const { return _gridOffset; }
  double railOffset() const { return _railOffset; }
  double resultsOffset() const { return _resultsOffset; }
  double indexProgress() const { return _indexProgress; }
  bool updating() const { return _updating; }
  bool updateFailed() const { return _updateFailed; }
  bool noUrl() const { return _noUrl; }
  bool opening() const { return _opening; }
  bool ready() const { return _ready(); }
  const GuideIndexPtr& guideIndex() const { return _index; }
  // Returns the member itself, not a snapshot. Code that holds on to the rows while a new index
  // may be adopted should take a copy of the list.
  const QList<GuideRowPtr>& currentRows() const { return _rows; }
  QVariantList categoryItems() const;
  QString categoryLabel() const;
  QVariantList rowItems() const;
  QVariantMap gateBody() const;
  QVariantList axisTicks() const;
  double nowLineX() const;
  QVariantMap header() const;
  QVariantMap detail() const;
  bool searchEnabled() const;
  // The property is CONSTANT, so QML reads it once: _strip has to exist before the view loads and
  // must not be replaced later. The strip keeps ownership of the field.
  QObject* searchFieldObject() const { return &_strip->field(); }
  kit::TvSearchFieldModel& searchField() { return _strip->field(); }
  ui::TextFieldModel& searchText() { return _strip->text(); }
  QVariantMap searchPanel() const;
  GuideSearchKind searchKind() const { return _searchKind; }
  // Counts the stored result whatever the panel shows, and gives 0 both for no result and for a
  // result without hits. searchHitCount() is the one tied to what is listed.
  int hitCount() const { return _searchResult ? int(_searchResult->hits.size()) : 0; }
  std::optional<QString> soonName() const { return _soonName; }
  QString searchBanner() const;
  int resultsCursor() const { return _resultsCursor; }
  // Channels the search panel lists now (0 while it shows none).
  int searchHitCount() const;
  // Depends on the zone, yet its property is notified by searchChanged. A move into or out of the
  // search zone must emit that signal as well as cursorChanged.
  bool clearRing() const { return _strip->clearRing(_zone == GuideZone::search); }
  // Hands out this object itself. The cast is needed because the property getter is const while
  // QML takes a non-const QObject pointer.
  QObject* textsObject() const { return const_cast<EpgGuideScreenState*>(this); }

  // The cells of row r drawn in the window (x and width in pixels of the programme area).
  Q_INVOKABLE QVariantList cellsFor(int row, double viewStart, double now, int focusedProg) const;
  // The view reports its layout: the grid's width and the lists' viewport heights.
  Q_INVOKABLE void setGridWidth(double width);
  Q_INVOKABLE void setViewports(double grid, double rail, double results);
  // The floor of 1.0 keeps the width positive when the grid is no wider than the channel column,
  // for example at width 0 during layout, so it can serve as a divisor.
  double programmeAreaWidth() const { return std::max(1.0, _gridWidth - guide_nav::kChannelColumn); }

  // Taps.
  Q_INVOKABLE void onRailTap(int index);
  Q_INVOKABLE void onChannelTap(int row);
  Q_INVOKABLE void onCellTap(int row, int prog);
  Q_INVOKABLE void onResultTap(int index);
  Q_INVOKABLE void onStripPointer();
  Q_INVOKABLE void onBodyPointer() { _endEditing(); }
  Q_INVOKABLE void leaveGuide() { _leaveGuide(); }
  Q_INVOKABLE void jumpToNow() { _jumpToNow(); }
  Q_INVOKABLE void toggleUpdate() { _toggleUpdate(); }
  Q_INVOKABLE void retry() { _retryEpg(); }
  Q_INVOKABLE void closePanel() { _closePanel(); }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  bool jumpToChannel(const Channel& channel) { return _jumpToChannel(channel); }
  int progAt(const QList<EpgEntry>& schedule, qint64 t) const { return _progAt(schedule, t); }
  // Back while searching: ends editing, then closes the panel; false when the screen may go.
  bool backFromSearch();

signals:
  void structureChanged();
  void bodyChanged();
  // Separate from structureChanged so that a cursor step does not make QML fetch the whole rows
  // list again.
  void cursorChanged();
  void scrollChanged();
  void windowChanged();
  void headerChanged();
  void searchChanged();
  // A snack message was shown (tests read it).
  void snack(const QString& message);

private:
  // ---- state side ----
  void refresh();
  void afterFrame(std::function<void()> fn);
  // True from construction until disposal, so also before open(). It says that the state is still
  // usable, not that a route is on the screen.
  bool shown() const { return !_disposed; }
  void _ensureEpgLoaded();
  platform::Task<void> runEnsure();
  void _startUpdate();
  platform::Task<void> runUpdate();
  void _retryEpg() { _startUpdate(); }
  void _cancelRunningUpdate();
  void _tickNow();
  void _onEpg();
  void _onGuardChanged();
  bool _ready() const;
  // Not const, unlike the checks around it, so the const _gate() cannot call it without a cast.
  bool _expired();
  GuideGate _gate() const;
  bool _needsLive() const;
  bool _updChipShown() const;
  void _syncIndex();
  // The generation is passed by value, so a build that resumes after a pause can compare it with
  // _indexGeneration and tell whether a newer build has replaced it.
  platform::Task<void> _runIndexBuild(int generation, int version);
  platform::Task<ChannelListPtr> _visibleChannelsSliced(int generation);
  void _adoptIndex(GuideIndexPtr index, ChannelListPtr list);
  void _onIndexAdopted(const GuideIndexPtr& index, const ChannelListPtr& list);
  // Takes the channel by value because the task can outlive the caller's copy, such as one in a
  // row list that is replaced meanwhile.
  platform::Task<void> _playChannel(Channel channel);
  void showSnack(const QString& key, int ms, const QString& icon);
  void dispose();

  // ---- zones and keys ----
  ui::KeyResult _headerKey(int key, bool press, const ui::KeyEvent& event);
  ui::KeyResult _railKey(int key, bool press, const ui::KeyEvent& event);
  ui::KeyResult _gridKey(int key, bool press, const ui::KeyEvent& event);
  ui::KeyResult _gateKey(int key, bool press, const ui::KeyEvent& event);
  ui::KeyResult _resultsKey(int key, bool press, const ui::KeyEvent& event);
  ui::KeyResult _searchZoneKey(int key, bool press);
  void _searchActivateKey(const ui::KeyEvent& event);
  void _moveRow(int row);
  // Takes a relative step, while _moveRow takes the target row itself.
  void _moveProg(int step, bool press);
  void _jumpCat(int delta);
  void _glideTo(int index);
  void _commitCat(bool resetRow = false);
  void _enterRailFromGrid();
  void _enterGridFromRail();
  void _enterHeader(GuideZone from);
  void _enterUpward(GuideZone from);
  void _leaveHeader();
  void _moveRes(int index);
  void _jumpToNow();
  bool _jumpToChannel(const Channel& channel);
  void _toggleUpdate();
  void _leaveGuide();
  void _revealRow(int row);
  void _revealRail(int index);
  int _progAt(const QList<EpgEntry>& schedule, qint64 t) const;
  // Clamps a copy and leaves _anchor alone, so the remembered time survives while the window is
  // elsewhere and applies again once the window is back over it.
  qint64 _anchorInView() const { return _clampToView(_anchor); }
  qint64 _clampToView(qint64 t) const;
  // Last valid header index, not a count: the cursor runs 0 to 2 with the update chip and 0 to 1
  // without it. A cursor at 2 is out of range as soon as the chip goes.
  int _hdrMax() const { return _updChipShown() ? 2 : 1; }
  // Change the zone, cursor and window start through these setters; a bare write to the field
  // sends no signal, and QML would not notice it.
  void setZone(GuideZone zone);
  void setCursor(GuideCursor cursor);
  void setViewStart(qint64 start);
  void playRow(int row);
  double maxGridOffset() const;
  double maxRailOffset() const;

  // ---- search ----
  void _enterSearch(GuideZone from);
  void _ensureCorpus();
  void _onSearchChanged(const QString& text);
  void _onSearchSubmitted();
  // The corpus callback calls this with the default false, so a rerun it triggers does not ask for
  // focus to move to the results.
  platform::Task<void> _runQuery(bool moveToResults = false);
  void _selectHit(int index);
  void _showSoon(const Channel& channel);
  platform::Task<void> _watchHit(Channel channel);
  void _closePanel();
  void _clearSearch();
  void _leaveSearchDown();
  void _enterHeaderFromSearch();
  void _onSearchExit(kit::TvSearchExit exit);
  void _endEditing();
  void _activateSearch();
  void _onFieldEditing(bool editing);
  void setSearchKind(GuideSearchKind kind);

  GuideSource& _src;
  EpgGuideDeps _deps;
  AppLocalizations _l10n;
  // Clears itself when the route object is destroyed, which can happen while a task is suspended,
  // so test it again after each wait.
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  bool _disposed = false;

  // Starts as an empty list rather than null, so it can be read before channels arrive.
  // _indexedList, by contrast, starts null.
  ChannelListPtr _live = std::make_shared<const ChannelList>();
  bool _providerRestoring = false;
  std::optional<QString> _url;  // the guide URL as of the last build
  bool _requested = false;
  bool _noUrl = false;
  bool _busy = false;
  bool _updating = false;
  bool _updateFailed = false;
  bool _firstLoad = false;
  bool _awaitingLive = false;
  bool _opening = false;
  GuideIndexPtr _index;
  QList<GuideRowPtr> _rows;
  int _currentCategory = 0;
  // Reading a missing key with value() gives 0, which is also a valid row, so a category never
  // stored looks the same as one left on its first row.
  QHash<int, int> _rowMemory;
  int _indexGeneration = 0;
  bool _buildPending = false;
  // Differs from any version numbered from 0 up, so nothing counts as indexed at the start.
  int _indexedVersion = -1;
  ChannelListPtr _indexedList;
  double _indexProgress = 0;
  // Remembers the filtered list for one source list, identified by the list, its revision and its
  // length together. The weak pointer neither keeps an old list alive nor mistakes a new list at a
  // reused address for the old one.
  struct VisMemo {
    std::weak_ptr<const ChannelList> list;
    int revision = -1;
    // No list has a negative length, so the empty memo cannot match, even for an empty list.
    qsizetype length = -1;
    ChannelListPtr filtered;
  } _visMemo;

  GuideZone _zone = GuideZone::gate;
  GuideZone _returnZone = GuideZone::gate;
  int _headerCursor = 0;
  int _railCursor = 0;
  GuideCursor _cursor;
  // -1 means no row flashes. Otherwise it is an index into _rows and loses its meaning when the
  // rows are replaced.
  int _flashRow = -1;
  qint64 _now = 0;
  qint64 _viewStart = 0;
  qint64 _anchor = 0;
  qint64 _span = guide_nav::kThreeHoursMs;
  // Defaults used until setGridWidth and setViewports report the real layout: 1079 wide, 576 high
  // for the grid and the rail, 416 for the results. Scroll limits and cell positions worked out
  // earlier rest on these.
  double _gridWidth = 1280 - 201;
  double _gridViewport = 720 - 72 - 44 - 28;
  double _railViewport = 720 - 72 - 44 - 28;
  double _resultsViewport = 8 * 52;
  double _gridOffset = 0;
  double _railOffset = 0;
  double _resultsOffset = 0;
  qint64 _stagedSinceMs = 0;

  platform::Timer _tick;
  platform::Timer _commit;
  platform::Timer _flash;
  platform::Timer _debounce;
  platform::Timer _soon;

  // Search.
  std::unique_ptr<ChannelSearchStrip> _strip;
  GuideSearchKind _searchKind = GuideSearchKind::hidden;
  // No value means there is no result, which is not the same as a result whose hits are empty.
  std::optional<GuideSearchResult> _searchResult;
  GuideSearchCorpusPtr _resultCorpus;
  std::optional<QString> _soonName;
  int _resultsCursor = 0;
  QList<Channel> _corpusChannels;
  std::optional<QByteArray> _dataFlags;
  // The callback captures this while later members such as _queryGeneration are not yet
  // initialised, so it must not run during construction. Keep that in mind when reordering the
  // fields.
  widgets::ChannelSearchCorpus _corpus{[this] { _runQuery(); }};
  // Counterpart of _indexGeneration for searches: it lets a query that finishes late be told from
  // the latest one.
  int _queryGeneration = 0;
  bool _queryRunning = false;
  bool _watching = false;
  int _guardConnection = 0;
};

}  // namespace ombrix
