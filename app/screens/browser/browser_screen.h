#pragma once
// The TV catalog browser of one content section (Live TV, Movies, Series, Radios): the state
// behind BrowserScreen.qml. One root focus node takes every key (_onKey); the two search
// fields are its only focusable children. What the screen shows follows from the section
// loader's status and the flags _dirty (recompute pending) and _ready (data current); each
// build settles _dirty, then picks the layout or a full-screen placeholder.
//
// Live and radio lists come from the application state's playlist data through the
// process-wide BrowserIndexCache; movie and series rows are read in windows around the focus
// from the prepared store (Xtream) or catalog.db (M3U). Play, search and preview are hooks
// (browser_hooks.h). The fields are public for those parts and the tests; everything runs on
// the UI loop, and asynchronous work re-checks shown() and its generation after each await.
#include "l10n/app_localizations.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "screens/browser/browser_hooks.h"
#include "screens/browser/browser_index_cache.h"
#include "screens/browser/browser_nav.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/prepared/prepared_store_reader.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/tv_search_field.h"
#include "utils/channel_sort.h"
#include "utils/library_ok_gesture.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace ombrix {
namespace ui {
class Navigator;
class FocusManager;
class FrameScheduler;
class WindowMetrics;
class Route;
}  // namespace ui
class PreparedCatalogService;
class CatalogDatabase;
class AppServices;
class BrowserCategoryModel;
class BrowserItemModel;
class SectionLoadingPanelModel;

// What the browser reads and does outside itself. openScreen fills it from the running
// program; tests hand in their own stores and fakes.
struct BrowserPorts {
  std::function<PlaylistDataPtr()> playlistData;
  CatalogSectionLoader* loader = nullptr;        // null: the process-wide loader
  PreparedCatalogService* prepared = nullptr;    // null: the process-wide store
  CatalogDatabase* database = nullptr;           // null: the process-wide catalog.db
  std::function<bool(const Channel&)> isFavorite;
  std::function<void(const Channel&)> toggleFavorite;
  // Opens the standard player; completes when it closed.
  std::function<platform::Task<void>(Channel)> openPlayer;
  std::function<QString()> storeName;
  // The application's status (the provider account's pill) for the top bar's chips.
  QObject* appStatus = nullptr;
  // The guide URL of the active playlist and the restore of its stored guide (not awaited).
  std::function<std::optional<QString>()> deriveEpgUrl;
  std::function<void(QString)> restoreGuide;
  // For the live and radio preview's now and next: the stored guide of that URL's provider, or
  // the provider's own guide fetched when none is stored; true when at its end the loaded guide
  // is that provider's.
  std::function<platform::Task<bool>(QString)> fetchGuide;
  // Whether a guide update runs now (it turns an ask for another provider's guide away), and
  // the hook that runs `then` at the end of every update while `context` lives.
  std::function<bool()> guideUpdating;
  std::function<void(QObject* context, std::function<void()> then)> onGuideUpdateEnd;
  // The composition root (null in view tests); hooks reach further services through it.
  AppServices* app = nullptr;
};

struct BrowserDeps {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::WindowMetrics* metrics = nullptr;
  // The application's lifecycle (null in view tests): the preview stops while the app is away.
  ui::LifecycleTracker* lifecycle = nullptr;
};

// The loader signature of a movie or series section (a change marks the data dirty).
struct BrowserLoaderSig {
  bool hasData = false;
  qint64 count = 0;
  bool loading = false;
  bool jobRuns = false;
  int revision = 0;
  QString stage;
  bool operator==(const BrowserLoaderSig&) const = default;
};

// The state's fields, by concern (the browser's parts share them).
struct BrowserFields {
  // Section and data freshness.
  ContentSection _section = ContentSection::live;
  ChannelSortMode _sortMode = ChannelSortMode::providerDefault;
  PlaylistDataPtr _dataSeen;
  bool _dataSeenSet = false;
  bool _dirty = true;
  bool _ready = true;
  bool _deferredPending = false;
  std::optional<BrowserLoaderSig> _loaderSig;
  QSet<int> _requested;  // CatalogSection values with a request on its way or answered
  std::array<int, 3> _askTickets{};  // per CatalogSection: the newest request

  // Focus, zones and navigation.
  BrowserZone _zone = BrowserZone::cat;
  int _catCursor = 0;
  int _chCursor = 0;
  int _gridCols = 1;
  double _gridRowExtent = 1;
  double _catOffset = 0, _chOffset = 0;
  double _catViewport = 560, _chViewport = 520;
  qint64 _backQuietUntil = 0;
  std::optional<qint64> _lastBackAt;  // monotonic, when the last acted-on Back was handled
  qint64 _lastBackPressedAt = 0;      // that Back's own input time (0: it had none)
  std::optional<BrowserNode> _lastSearchNode;
  bool _popping = false;
  bool _jumpPending = false;
  LibraryOkGesture _okGesture;
  bool _movieOkDown = false;
  bool _movieOptionsOpen = false;
  std::optional<QString> _heldLockCat;
  bool _lockDialogOpen = false;

  // Live and radio lists.
  QString _catQuery;
  std::optional<QStringList> _catOrder;
  QStringList _cats;
  int _catIndex = 0;
  ChannelListPtr _channels = std::make_shared<const ChannelList>();
  bool _catBlocked = false;
  QStringList _catFold;
  std::optional<QStringList> _catFoldSource;

  // Movie and series windows.
  std::optional<QStringList> _dbCats;
  std::optional<QString> _dbCatsKey;
  std::optional<QString> _selectedCat;
  bool _catChosen = false;
  std::optional<QString> _dbCat;
  int _dbCount = 0;
  ChannelList _window;
  int _windowStart = 0;
  int _dbGen = 0;
  std::optional<int> _pendingWindowAt;
  bool _windowBusy = false;
  bool _dbBusy = false;
  std::shared_ptr<PreparedStoreReader> _reader;
  std::optional<QString> _prepCat;  // name of the prepared category of the selection
  int _prepCatIndex = -1;
  std::shared_ptr<PreparedStoreReader> _arabicReader;
  bool _arabicApplied = false;
  std::shared_ptr<PreparedStoreReader> _hideReader;
  bool _hideApplied = false;
  QSet<QString> _hiddenArabicCats;

  // Search (the search hooks own the rest).
  QString _liveQuery;
  std::optional<ChannelListPtr> _liveResults;
  bool _liveResultsCapped = false;
  int _masterCursor = 0;
  int _masterFocusPart = 0;

  // Preview.
  int _previewAction = 0;
  bool _fullscreen = false;
};

class BrowserScreenState : public ui::ViewModel, public BrowserFields {
  Q_OBJECT
  Q_PROPERTY(QString view READ viewName NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap scaffold READ scaffold NOTIFY structureChanged)
  Q_PROPERTY(QObject* panel READ panelObject CONSTANT)
  Q_PROPERTY(QString section READ sectionName NOTIFY structureChanged)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY structureChanged)
  Q_PROPERTY(bool vod READ vod NOTIFY structureChanged)
  Q_PROPERTY(QString zone READ zoneName NOTIFY zoneChanged)
  Q_PROPERTY(QString zoneChip READ zoneChip NOTIFY zoneChanged)
  // The list whose cursor draws the focus: "cat", "ch" or "" (a search field or another zone
  // has it), so the cursor and a focused field never both show a ring.
  Q_PROPERTY(QString listFocus READ listFocus NOTIFY listFocusChanged)
  Q_PROPERTY(QObject* categories READ categoriesObject CONSTANT)
  Q_PROPERTY(QObject* items READ itemsObject CONSTANT)
  Q_PROPERTY(int catCursor READ catCursor NOTIFY cursorChanged)
  Q_PROPERTY(int chCursor READ chCursor NOTIFY cursorChanged)
  Q_PROPERTY(double catOffset READ catOffset NOTIFY scrollChanged)
  Q_PROPERTY(double chOffset READ chOffset NOTIFY scrollChanged)
  Q_PROPERTY(int gridColumns READ gridColumns NOTIFY gridChanged)
  Q_PROPERTY(double gridCellWidth READ gridCellWidth NOTIFY gridChanged)
  Q_PROPERTY(double gridRowExtent READ gridRowExtent NOTIFY gridChanged)
  Q_PROPERTY(QVariantMap header READ header NOTIFY structureChanged)
  Q_PROPERTY(QStringList hints READ hints NOTIFY structureChanged)
  Q_PROPERTY(QString body READ body NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap catEmpty READ catEmpty NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap focused READ focusedItem NOTIFY focusedChanged)
  Q_PROPERTY(QObject* catSearch READ catSearchObject CONSTANT)
  Q_PROPERTY(QObject* chSearch READ chSearchObject CONSTANT)
  Q_PROPERTY(QString storeName READ storeName NOTIFY structureChanged)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)
  Q_PROPERTY(QVariantMap picker READ picker NOTIFY pickerChanged)
  Q_PROPERTY(int pickerFocus READ pickerFocus NOTIFY pickerChanged)
  Q_PROPERTY(QUrl previewView READ previewView NOTIFY structureChanged)
  Q_PROPERTY(QObject* previewObject READ previewObject NOTIFY structureChanged)
  Q_PROPERTY(QUrl masterView READ masterView NOTIFY structureChanged)
  Q_PROPERTY(QObject* masterObject READ masterObject NOTIFY structureChanged)
  Q_PROPERTY(int scaffoldFocus READ scaffoldFocus NOTIFY scaffoldFocusChanged)
  // The master search's hit under the cursor and how many of its rows the view built.
  Q_PROPERTY(QString searchHit READ searchHit NOTIFY searchShownChanged)
  Q_PROPERTY(int searchRowsDrawn READ searchRowsDrawn NOTIFY searchShownChanged)
  // What the live preview's guide block shows: "now" (a programme on air from the guide),
  // "programme" (the item's own programme text), "none" (no programme information) or "-".
  Q_PROPERTY(QString previewGuide READ previewGuide NOTIFY previewGuideChanged)
  // The preview panel's selected action while the panel has the focus: "watch",
  // "add-favourite" or "remove-favourite" (what OK does to the item's heart), "sound"; "-"
  // while the focus is elsewhere.
  Q_PROPERTY(QString previewFocus READ previewFocus NOTIFY previewFocusChanged)
  Q_PROPERTY(QObject* texts READ textsObject CONSTANT)

public:
  static constexpr int kCatPitch = 45;
  static constexpr int kChPitch = 62;
  static constexpr int kMasterPitch = 80;
  static constexpr int kCatStepMs = 120;
  static constexpr int kRecomputeDebounceMs = 120;
  static constexpr int kJumpTimeoutMs = 4000;
  static constexpr int kPopResetMs = 500;
  static constexpr int kBackRepeatMs = 180;
  static constexpr int kBackQuietMs = 350;
  static constexpr int kRetryMs = 2000;
  static constexpr int kBigList = 2500;
  // The top bar's status chips need this much width (the cluster's clock needs 520).
  static constexpr double kStatusChipsMinWidth = 600;

  BrowserScreenState(ContentSection section, bool focusSearch, BrowserPorts ports, BrowserDeps deps,
                     AppLocalizations strings = AppLocalizations(QLocale(QLocale::English)), QObject* parent = nullptr);
  ~BrowserScreenState() override;

  // Pushes the screen's route and starts it (first-frame focus, the live request, the guide).
  void open();
  static QUrl viewUrl();
  ui::Route* route() const { return _route; }
  bool shown() const { return !_disposed; }

  // ---- the build: run after every change of state ----
  void build();
  BrowserView viewKind() const { return _view; }
  // The application state changed: a new playlist data object rebuilds.
  void onAppStateChanged();
  // Only the hearts are read again.
  void onFavoritesChanged();

  // ---- read by the view, the hooks and the tests ----
  QString viewName() const { return browserViewName(_view); }
  QVariantMap scaffold() const { return _scaffold; }
  QObject* panelObject() const;
  SectionLoadingPanelModel& panelModel() { return *_panel; }
  QString sectionName() const { return contentSectionName(_section); }
  QString sectionTitle() const { return _l10n._s(_sectionName(_section)); }
  bool vod() const { return isVodSection(_section); }
  QString zoneName() const { return browserZoneName(_zone); }
  QString listFocus() const;
  QString zoneChip() const;
  QObject* categoriesObject() const;
  QObject* itemsObject() const;
  BrowserCategoryModel& categoryModel() { return *_catModel; }
  BrowserItemModel& itemModel() { return *_itemModel; }
  int catCursor() const { return _catCursor; }
  int chCursor() const { return _chCursor; }
  double catOffset() const { return _catOffset; }
  double chOffset() const { return _chOffset; }
  int gridColumns() const { return std::max(1, _gridCols); }
  double gridCellWidth() const { return _gridCellWidth; }
  double gridRowExtent() const { return _gridRowExtent; }
  QVariantMap header() const;
  QStringList hints() const;
  QString body() const;
  QVariantMap catEmpty() const;
  QVariantMap focusedItem() const;
  QObject* catSearchObject() const;
  QObject* chSearchObject() const;
  kit::TvSearchFieldModel& catSearchField() { return *_catSearchField; }
  kit::TvSearchFieldModel& chSearchField() { return *_chSearchField; }
  ui::TextFieldModel& catSearchText() { return *_catSearchText; }
  ui::TextFieldModel& chSearchText() { return *_chSearchText; }
  QString storeName() const;
  QObject* appStatus() const { return _ports.appStatus; }
  // Whether the top bar shows the status chips on a screen this wide.
  Q_INVOKABLE bool statusChipsFit(double screenWidth) const {
    return _ports.appStatus && screenWidth >= kStatusChipsMinWidth;
  }
  QVariantMap picker() const;
  QUrl previewView() const;
  QObject* previewObject() const;
  QUrl masterView() const;
  QObject* masterObject() const;
  QString searchHit() const;
  int searchRowsDrawn() const;
  QString previewGuide() const;
  QString previewFocus() const;
  int scaffoldFocus() const { return _scaffoldFocus; }
  QObject* textsObject() const { return const_cast<BrowserScreenState*>(this); }
  Q_INVOKABLE QString tr(const QString& key) const { return _l10n._s(key); }

  const BrowserPorts& ports() const { return _ports; }
  const BrowserDeps& deps() const { return _deps; }
  const AppLocalizations& strings() const { return _l10n; }
  BrowserPlayHooks& playHooks() { return *_play; }
  BrowserSearchHooks& searchHooks() { return *_search; }
  BrowserPreviewHooks& previewHooks() { return *_preview; }
  CatalogSectionLoader& loader() const;
  PreparedCatalogService& prepared() const;
  CatalogDatabase& database() const;
  PlaylistDataPtr data() const { return _ports.playlistData ? _ports.playlistData() : nullptr; }
  int windowReads() const { return _windowReads; }
  int recomputes() const { return _recomputeRuns; }
  bool pickerOpen() const { return _pickerOpen; }
  int pickerCursor() const { return _pickerCursor; }
  // The section picker's focused row; -1 while it is closed.
  int pickerFocus() const { return _pickerOpen ? _pickerCursor : -1; }

  // ---- shared operations (names of the browser's parts) ----
  bool _isVodSection() const { return isVodSection(_section); }
  CatalogSection _loaderSection() const { return loaderSectionOf(_section); }
  ChannelListPtr _srcRaw() const;
  ChannelListPtr _srcAll() const;
  int _chCount() const;
  Channel _chAt(int i);
  std::optional<Channel> _focusedChannel();
  bool _liveSearchActive() const { return _liveResults.has_value(); }
  bool _masterActive() const { return _search && _search->masterActive(); }
  void _maybeRequestLive();
  // Asks the loader for a section once; a request a cancel ends unanswered is forgotten.
  void _askLoader(CatalogSection section);
  platform::Task<void> _awaitLoaderAnswer(CatalogSection section, int ticket);
  void _onSectionLoaderChanged();
  void _retrySection();
  void _switchSection(ContentSection target);
  // Live and radio lists.
  void _recomputeDataNow();
  void _applyCatFilter();
  const QStringList& _catFoldFor(const QStringList& order);
  // Movie and series windows.
  bool _isPreparedSection() const;
  platform::Task<void> _kickDbRecompute();
  void _ensureSelectedCategory();
  void _requestDbWindow(int position);
  platform::Task<void> _fetchDbWindow(int generation, int position);
  platform::Task<int> _displayIndexInCategory(QString category, qint64 ordinal);
  static int _findPrepCategoryIndex(const PreparedStoreReader& reader, const QString& name);
  void _noteMissingProviderOrder(const PreparedStoreReader& reader);
  static int dbWindowSize();
  static int dbWindowPad();
  // Keys and focus.
  ui::KeyResult _onKey(const ui::KeyEvent& event);
  ui::KeyResult _catKey(ui::LogicalKey key, const ui::KeyEvent& event);
  ui::KeyResult _chKey(ui::LogicalKey key, const ui::KeyEvent& event);
  ui::KeyResult _chGridKey(ui::LogicalKey key, const ui::KeyEvent& event);
  ui::KeyResult _topKey(ui::LogicalKey key, const ui::KeyEvent& event);
  ui::KeyResult _pickerKey(ui::LogicalKey key, const ui::KeyEvent& event);
  static bool _isArrowKey(ui::LogicalKey key);
  static bool _isOkEvent(const ui::KeyEvent& event);
  void _catStep(int delta);
  void _commitCatStep();
  platform::Task<void> _enterChannelZoneFromCategoryByIndex(int index, bool leaveSearch = true);
  void _onSearchExit(BrowserNode node, kit::TvSearchExit exit);
  void _goToNode(BrowserNode node);
  void _leaveTop();
  void _popBrowser();
  // pressedAtMs: the key's own input time, 0 when Back did not come from a key.
  void _handleNavigateBack(qint64 pressedAtMs = 0);
  // OK on a movie: a tap plays on release, a hold opens the options. The item is the focused
  // poster unless given (a master-search hit, with its category).
  void _movieOkEvent(const ui::KeyEvent& event, std::optional<Channel> item = std::nullopt,
                     std::optional<QString> category = std::nullopt);
  void _movieOkUp();
  platform::Task<void> _movieOptions(Channel item, std::optional<QString> category);
  Channel _asMovie(const Channel& item, const std::optional<QString>& category) const;
  void _refocusGridWhenReady(int attempt = 0);
  void _landOnChannelCategory(const Channel& item);
  platform::Task<void> _jumpToCategory(QString category, qint64 ordinal);
  void _landJump();
  void _scrollCatIntoView(int i);
  void _scrollChIntoView(int i);
  void _scrollGridIntoView(int i);
  void _scrollChToFocusAfterSwap(int n);
  void _setZone(BrowserZone zone);
  void _setCatCursor(int i);
  void _setChCursor(int i);
  void _showSectionPicker();
  void _closeSectionPicker();
  void _markBackQuiet(int ms);
  // Runs a task to its end on its own (the exit drain waits for it); failures are logged.
  static void background(platform::Task<void> work);
  // Runs after the next frame while the screen is shown.
  void afterFrame(std::function<void()> fn);
  void snack(const QString& key, const QString& icon = QStringLiteral("info_outline"), int ms = 3000);
  static QString _sectionName(ContentSection section);
  QString _loaderSectionTitle(CatalogSection section) const;
  QString _channelSearchHint() const;

  // ---- the view's reports and taps ----
  Q_INVOKABLE void setChannelPanelWidth(double width);
  Q_INVOKABLE void setViewports(double cat, double ch);
  Q_INVOKABLE void tapCategory(int index);
  Q_INVOKABLE void longPressCategory(int index);
  Q_INVOKABLE void tapRow(int index);
  Q_INVOKABLE void doubleTapRow(int index);
  Q_INVOKABLE void tapCell(int index);
  Q_INVOKABLE void longPressCell(int index);
  Q_INVOKABLE void tapLockedCard();
  Q_INVOKABLE void tapBack();
  Q_INVOKABLE void tapFavorite();
  Q_INVOKABLE void tapPickerOption(int index);
  Q_INVOKABLE void tapScaffoldButton(int index);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override { return _onKey(event); }

signals:
  void structureChanged();
  void zoneChanged();
  void listFocusChanged();
  void cursorChanged();
  void scrollChanged();
  void gridChanged();
  void focusedChanged();
  void pickerChanged();
  void scaffoldFocusChanged();
  void searchShownChanged();
  void previewGuideChanged();
  void previewFocusChanged();
  // A snack was shown (tests read it).
  void snackShown(const QString& key);
  // The screen asked its route to close.
  void popRequested();

private:
  void dispose();
  void _afterBuild();
  void _syncModels();
  void _emitFocused();
  // The guide the preview's now and next come from, asked for once per guide URL.
  void _guideForPreview();
  platform::Task<void> _askGuideForPreview(QString url);
  void _guideUpdateEnded();
  LivePanelKind _livePanelKind() const;
  void _showScaffold(BrowserView view, std::optional<SectionStatus> status = std::nullopt,
                     std::optional<CatalogSection> running = std::nullopt);
  void _scrollTo(double& offset, double target, double max);
  double _maxCatOffset() const;
  double _maxChOffset() const;
  platform::Task<void> _kickDbRecomputeBody(int generation);
  platform::Task<void> _fetchAndAdoptWindow(int generation, int position);
  void _onCatSearchChanged(const QString& text);
  void _onChSearchChanged(const QString& text);
  ui::KeyResult _scaffoldKey(const ui::KeyEvent& event);
  void _reclaimFocus();

  BrowserPorts _ports;
  BrowserDeps _deps;
  AppLocalizations _l10n;
  bool _focusSearch = false;
  QPointer<ui::Route> _route;
  bool _disposed = false;
  bool _building = false;
  bool _buildAgain = false;
  BrowserView _view = BrowserView::layout;
  QVariantMap _scaffold;
  int _scaffoldFocus = 0;
  double _gridCellWidth = 156;
  int _windowReads = 0;
  int _retryGen = -1;
  int _recomputeRuns = 0;
  bool _pickerOpen = false;
  int _pickerCursor = 0;
  qint64 _pickerLiveCount = 0;
  int _modelGen = -1;
  ChannelListPtr _modelChannels;
  int _modelCount = -1;
  QString _modelKey;
  std::optional<QString> _focusedUrl;
  std::optional<QString> _previewGuideUrl;  // the guide URL _guideForPreview asked for
  bool _previewGuideTurnedAway = false;     // that ask met another guide's update: asked again at its end
  QMetaObject::Connection _loaderConn;
  QMetaObject::Connection _guardConn;

  std::unique_ptr<ui::TextFieldModel> _catSearchText;
  std::unique_ptr<ui::TextFieldModel> _chSearchText;
  std::unique_ptr<kit::TvSearchFieldModel> _catSearchField;
  std::unique_ptr<kit::TvSearchFieldModel> _chSearchField;
  std::unique_ptr<BrowserCategoryModel> _catModel;
  std::unique_ptr<BrowserItemModel> _itemModel;
  std::unique_ptr<SectionLoadingPanelModel> _panel;
  std::unique_ptr<BrowserPlayHooks> _play;
  std::unique_ptr<BrowserSearchHooks> _search;
  std::unique_ptr<BrowserPreviewHooks> _preview;

  platform::Timer _recomputeDebounce;
  platform::Timer _catStepTimer;
  platform::Timer _jumpTimer;
  platform::Timer _retryTimer;
};

}  // namespace ombrix
