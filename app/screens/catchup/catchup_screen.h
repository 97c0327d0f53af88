/*
 * Holds the state behind the catch-up view as a view model and declares the narrow source that
 * feeds it. Account and channel data come in through CatchupSource's callbacks. Remote keys enter
 * through handleKey and pointer input through the invokable methods, and results go out to QML as
 * properties grouped under a few change signals. Index builds, programme loads and searches are
 * asynchronous tasks, with generation counters kept beside them. The source is held by reference
 * and must outlive the screen state.
 */
#pragma once
// The catch-up screen's state: the live channels whose provider keeps an archive, by category
// (a rail, or a chip row below 840 px), a chosen channel's past programmes by day, playing one
// through catch-up playback, and a channel search whose hits go into the rail. One root focus
// node takes every key; zones and per-list cursors say where the remote is. CatchupScreen.qml
// draws it.
#include "l10n/app_localizations.h"
#include "models/auth_status.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/catchup/catchup_availability.h"
#include "services/catchup/catchup_playback.h"
#include "screens/guide/search_strip_keys.h"
#include "services/epg/guide_search.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/tv_search_field.h"
#include "utils/arabic_content.h"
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
class AppServices;
class CatchupRepository;

// How the screen reaches the program: live channels, provider state, the account, archive.
class CatchupSource : public QObject {
  Q_OBJECT
public:
  // A hook may be left unset: the accessors for the restoring flag and the account test theirs
  // first, because calling an empty std::function throws. An unset restoring hook reads as false
  // and an unset account hook as no account.
  struct Hooks {
    std::function<ChannelListPtr()> liveChannels;
    std::function<bool()> providerRestoring;
    std::function<std::optional<AuthStatus>()> auth;
    // The playlist service's account, read when the application state has none yet.
    std::function<std::optional<AuthStatus>()> playlistAccount;
  };
  explicit CatchupSource(Hooks hooks, QObject* parent = nullptr) : QObject(parent), _hooks(std::move(hooks)) {}
  // Ownership passes to the caller, who must keep the result alive for as long as a
  // CatchupScreenState refers to it.
  static std::unique_ptr<CatchupSource> forApp(AppServices& app);

  ChannelListPtr liveChannels() const;
  bool providerRestoring() const { return _hooks.providerRestoring && _hooks.providerRestoring(); }
  std::optional<AuthStatus> auth() const { return _hooks.auth ? _hooks.auth() : std::nullopt; }
  // An empty result is a normal answer, so test it before using the credentials.
  std::optional<CatchupCreds> credsFor(const Channel& channel) const;
  // Both arguments are taken by value, so the task does not depend on the caller's variables.
  // Whatever isCancelled captures must still be valid whenever the task calls it.
  platform::Task<CatchupArchivePtr> loadArchive(QString fingerprint, std::function<bool()> isCancelled);
  static qint64 nowMs();

signals:
  // Carries no payload, so a listener has to read the accessors again to learn what is different.
  void changed();

private:
  Hooks _hooks;
};

enum class CatchupGate { restoring, indexing, needsLive, noChannels, ready };
enum class CatchupZone { header, search, rail, channels, days, progs, gate };
enum class CatchupPaneKind { idle, loading, ready, empty, error };
enum class CatchupSearchKind { hidden, tooShort, preparing, empty, results };
enum class CatchupRailKind { search, all, cat };

// The view model hands these names to QML in place of the enum values, so a changed string also
// changes what the view has to match.
QString catchupZoneName(CatchupZone zone);
QString catchupGateName(CatchupGate gate);
QString catchupPaneName(CatchupPaneKind kind);

// The defaulted equality compares both fields: an error with authFailure set and an error without
// it are different states, although both have the same kind.
struct CatchupPaneState {
  CatchupPaneKind kind = CatchupPaneKind::idle;
  bool authFailure = false;
  bool operator==(const CatchupPaneState&) const = default;
};

// Copying this copies the four raw pointers without taking ownership, so their targets must
// outlive the screen state that keeps the copy. The engine is shared, and the copy keeps it alive.
struct CatchupScreenDeps {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::WindowMetrics* metrics = nullptr;
  std::shared_ptr<CatchupEnginePort> engine;
};

// QML rereads a property only when its NOTIFY signal fires, so a method that changes a field must
// emit the signal of each property built on it. Moving a cursor calls for cursorChanged, while a
// new channel list calls for structureChanged.
class CatchupScreenState : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString gate READ gateName NOTIFY structureChanged)
  Q_PROPERTY(bool compact READ compact NOTIFY structureChanged)
  Q_PROPERTY(bool paneOpen READ paneOpen NOTIFY structureChanged)
  Q_PROPERTY(QVariantList railItems READ railItems NOTIFY structureChanged)
  Q_PROPERTY(int committed READ committed NOTIFY structureChanged)
  Q_PROPERTY(QVariantList channels READ channelItems NOTIFY structureChanged)
  Q_PROPERTY(QString zone READ zoneName NOTIFY cursorChanged)
  Q_PROPERTY(int headerCursor READ headerCursor NOTIFY cursorChanged)
  Q_PROPERTY(int railCursor READ railCursor NOTIFY cursorChanged)
  Q_PROPERTY(int channelCursor READ channelCursor NOTIFY cursorChanged)
  Q_PROPERTY(int dayIndex READ dayIndex NOTIFY cursorChanged)
  Q_PROPERTY(int progCursor READ progCursor NOTIFY cursorChanged)
  Q_PROPERTY(QVariantMap pane READ pane NOTIFY paneChanged)
  Q_PROPERTY(QString paneKind READ paneKindName NOTIFY paneChanged)
  Q_PROPERTY(QVariantList days READ dayItems NOTIFY paneChanged)
  Q_PROPERTY(QVariantList programmes READ programmeItems NOTIFY paneChanged)
  Q_PROPERTY(QVariantMap header READ header NOTIFY headerChanged)
  Q_PROPERTY(QVariantMap offsets READ offsets NOTIFY scrollChanged)
  Q_PROPERTY(QObject* searchField READ searchFieldObject CONSTANT)
  Q_PROPERTY(QString banner READ bannerText NOTIFY searchChanged)
  Q_PROPERTY(bool clearRing READ clearRing NOTIFY searchChanged)

public:
  static constexpr int kRailCommitMs = 90;
  static constexpr double kWideThreshold = 840;

  CatchupScreenState(CatchupSource& source, CatchupScreenDeps deps,
                     AppLocalizations strings = AppLocalizations(QLocale(QLocale::English)), QObject* parent = nullptr);
  // Defined out of line because TvRouteBackHandler is only forward declared here, and its
  // unique_ptr needs the complete type to delete it.
  ~CatchupScreenState() override;

  void open();
  static QUrl viewUrl();
  ui::Route* route() const { return _route; }

  // The shared activation test: OK by logical key or by the Enter, Keypad Enter and Select
  // positions; any kind of event, no memory.
  static bool isActivateKey(const ui::KeyEvent& event);

  // Worked out on each call and not stored, so two reads can differ if the underlying state
  // changes between them.
  CatchupGate gate() const { return _gate(); }
  QString gateName() const { return catchupGateName(_gate()); }
  CatchupZone zone() const { return _zone; }
  QString zoneName() const { return catchupZoneName(_zone); }
  bool compact() const { return _compact; }
  bool paneOpen() const { return _paneOpen; }
  int headerCursor() const { return _headerCursor; }
  int railCursor() const { return _railCursor; }
  int committed() const { return _committed; }
  int channelCursor() const { return _channelCursor; }
  int dayIndex() const { return _dayIndex; }
  int progCursor() const { return _progCursor; }
  CatchupPaneState paneState() const { return _pane; }
  QString paneKindName() const { return catchupPaneName(_pane.kind); }
  std::optional<Channel> openedChannel() const { return _opened; }
  // Refers to the live member, so copy the list if it must survive a reload or a suspended task.
  const QList<CatchupDay>& days() const { return _days; }
  int chCount() const { return _chCount(); }
  Channel chAt(int i) const { return _chAt(i); }
  QVariantList railItems() const;
  QVariantList channelItems() const;
  QVariantMap pane() const;
  QVariantList dayItems() const;
  QVariantList programmeItems() const;
  QVariantMap header() const;
  QVariantMap offsets() const;
  // The property is CONSTANT, so QML will not look for a new object later: the strip must exist
  // before the view binds and must not be replaced afterwards.
  QObject* searchFieldObject() const { return &_strip->field(); }
  ui::TextFieldModel& searchText() { return _strip->text(); }
  kit::TvSearchFieldModel& searchField() { return _strip->field(); }
  QString bannerText() const;
  CatchupSearchKind searchKind() const { return _searchKind; }
  int hitCount() const { return _hitCount; }
  const QList<Channel>& searchHits() const { return _hits; }
  // Depends on the zone as well as the strip, but its property listens to searchChanged. Entering
  // or leaving the search zone therefore needs that signal too, since cursorChanged does not
  // refresh it.
  bool clearRing() const { return _strip->clearRing(_zone == CatchupZone::search); }
  bool shiftEditorOpen() const { return _shiftEdit; }
  bool clockListening() const { return _clockListener != 0; }
  CatchupPlayback& playback() { return *_playback; }

  // The view reports its width (wide or compact) and list viewport lengths.
  Q_INVOKABLE void setLayout(double width, double railV, double channelsV, double daysV, double progsV);
  Q_INVOKABLE void onRailTap(int i);
  Q_INVOKABLE void onChannelTap(int i);
  Q_INVOKABLE void onDayTap(int i);
  Q_INVOKABLE void onProgTap(int i);
  Q_INVOKABLE void onRetryTap();
  Q_INVOKABLE void onShiftTap();
  Q_INVOKABLE void bumpShift(int delta);
  Q_INVOKABLE void onStripPointer();
  Q_INVOKABLE void onBodyPointer() { _endEditing(); }
  Q_INVOKABLE void leave() { _leave(); }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  bool canPop() const;
  void stepBack();

signals:
  void structureChanged();
  void cursorChanged();
  void paneChanged();
  void headerChanged();
  void scrollChanged();
  void searchChanged();
  void snack(const QString& message);

private:
  struct RailItem {
    CatchupRailKind kind = CatchupRailKind::all;
    QString label;
    int count = 0;
    QString key;
  };

  // True until disposal, whether or not the screen is visible.
  bool shown() const { return !_disposed; }
  void afterFrame(std::function<void()> fn);
  void refresh();
  void dispose();
  CatchupGate _gate() const;
  bool _ready() const { return _gate() == CatchupGate::ready; }
  void _syncIndex();
  platform::Task<void> _runIndexBuild(int generation);
  void _adoptIndex(CatchupIndexPtr index);
  void _openChannel(const Channel& channel);
  // The channel is passed by value because a reference could dangle, or name another channel, by
  // the time a suspended load resumes.
  platform::Task<void> _loadProgrammes(Channel channel);
  platform::Task<void> measureOffset(CatchupCreds creds, QString account);
  void _retry();
  void _closeProgrammes();
  void _loadPrefsFor(const QString& account);
  void _onGuardChanged();
  void _onClock();
  // Listens to the application's minute clock while visible, ticking at once on return.
  void _followClock(bool visible);
  void showMessage(CatchupMessage message);

  void _rebuildRail(bool selectAll = false, bool selectSearch = false);
  int _chCount() const;
  Channel _chAt(int i) const;
  QList<CatchupProgramme> _currentItems() const;
  bool _channelMissing(const Channel& channel) const;
  void _commitRail();
  void _toChannels();
  void _setDay(int d);
  void _toggleShiftEdit();
  void _leave();
  void _activateProg(int i);

  ui::KeyResult _headerKey(int key, int dx, const ui::KeyEvent& e, bool press);
  ui::KeyResult _railKey(int key, int dx, const ui::KeyEvent& e, bool press);
  ui::KeyResult _channelsKey(int key, int dx, const ui::KeyEvent& e, bool press);
  ui::KeyResult _daysKey(int key, int dx, const ui::KeyEvent& e, bool press);
  ui::KeyResult _progsKey(int key, int dx, const ui::KeyEvent& e, bool press);
  ui::KeyResult _searchZoneKey(int key, int dx, bool press);
  void _searchActivateKey(const ui::KeyEvent& e);
  void _moveRail(int i);
  void _moveChannel(int i);
  void _moveProg(int i);
  void _toRail();
  void _toProgs();
  // The highest header index, not a count: 1 when ready gives positions 0 and 1, and otherwise
  // only position 0 exists.
  int _hdrMax() const { return _ready() ? 1 : 0; }
  CatchupZone _validZone(CatchupZone zone) const;
  void _clampZone();
  void setZone(CatchupZone zone);
  // Writes the new position through the offset reference, so one routine can serve lists that each
  // keep their own offset.
  void reveal(double& offset, int i, double extent, double viewport, int count);

  void _enterSearch(CatchupZone from);
  void _ensureCorpus();
  void _onSearchChanged(const QString& text);
  platform::Task<void> _runQuery(bool submitted = false);
  void _setBanner(CatchupSearchKind kind);
  void _resetSearchView();
  void _resetSearchForNewIndex();
  void _settleSearchWithoutIndex();
  void _clearSearch();
  void _leaveSearchDown();
  void _onSearchExit(kit::TvSearchExit exit);
  void _endEditing();
  void _activateSearch();
  void _onFieldEditing(bool editing);

  CatchupSource& _src;
  CatchupScreenDeps _deps;
  AppLocalizations _l10n;
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  std::unique_ptr<CatchupPlayback> _playback;
  bool _disposed = false;

  // Starts as an empty list, not null, so it can be read before the first refresh. The list is
  // const, so new channels arrive as a new list and not as edits to this one.
  ChannelListPtr _live = std::make_shared<const ChannelList>();
  bool _providerRestoring = false;
  std::optional<AuthStatus> _auth;
  std::optional<QString> _fingerprint;
  // False agrees with the starting width: 1280 is above the 840 threshold, so the layout is wide
  // until the view reports otherwise.
  bool _compact = false;
  double _width = 1280;
  CatchupIndexPtr _index;
  // A build receives its generation as an argument, which can be compared with this counter: a
  // build holding 3 is out of date once the counter reads 4.
  int _indexGeneration = 0;
  // Weak, so remembering the last synced list does not keep it in memory.
  std::weak_ptr<const ChannelList> _syncedList;
  // Needed beside the fingerprint below, because an empty fingerprint can itself be the synced
  // value and cannot also mean that no sync has happened.
  bool _synced = false;
  int _syncedRevision = -1;
  std::optional<QString> _syncedFingerprint;
  // The list holds the category order, which the hash below cannot, and the hash gives lookup by
  // key. Update the two together.
  QList<GuideCatPtr> _cats;
  QHash<QString, GuideCatPtr> _catMap;
  int _loadGeneration = 0;
  std::optional<Channel> _opened;
  CatchupPaneState _pane;
  std::optional<CatchupListing> _listing;
  int _archiveDays = 0;
  QList<CatchupDay> _days;
  int _dayIndex = 0;
  int _progCursor = 0;
  bool _paneOpen = false;
  CatchupZone _searchReturn = CatchupZone::rail;
  std::optional<QString> _prefsAccount;
  // In seconds, while CatchupSource::nowMs() gives milliseconds: 90000 there is 90 here.
  qint64 _nowSec = 0;
  // Zero means that no listener is registered, which is what clockListening() tests.
  int _clockListener = 0;

  CatchupZone _zone = CatchupZone::gate;
  int _headerCursor = 0;
  bool _shiftEdit = false;
  // The highlighted row and the committed row are separate and notify through different signals,
  // so moving the highlight alone need not make QML reread the channels.
  int _railCursor = 0;
  int _committed = 0;
  int _channelCursor = 0;
  QList<RailItem> _rail;
  // Rail and chip row have separate offsets, so a switch between wide and compact does not apply
  // one list's scroll position to the other.
  double _railOffset = 0, _chipOffset = 0, _channelOffset = 0, _dayOffset = 0, _progOffset = 0;
  // Nonzero starting lengths that stand until the view reports its layout. setLayout has no chip
  // argument, and the chip length starts equal to the width.
  double _railV = 500, _chipV = 1280, _channelV = 500, _dayV = 600, _progV = 400;
  bool _postBuild = false;
  platform::Timer _railCommit;

  std::unique_ptr<ChannelSearchStrip> _strip;
  CatchupSearchKind _searchKind = CatchupSearchKind::hidden;
  QList<Channel> _hits;
  int _hitCount = 0;
  // The callback captures this and starts a query whose task nobody awaits. Being declared after
  // the strip, the corpus is destroyed before it.
  widgets::ChannelSearchCorpus _corpus{[this] { _runQuery(); }};
  int _queryGeneration = 0;
  platform::Timer _debounce;
};

}  // namespace ombrix
