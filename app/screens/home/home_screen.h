#pragma once
// The home hub: the bottom route for the whole run. One focus node for the whole screen; the
// focused control is an integer id (widgets/home/home_v2_focus_map.h) that the view draws.
// The view model reads the application state as one record of facts, keeps the resume list,
// heals the focus when controls disappear, turns keys and taps into actions and opens other
// screens by name (screens/screen_registry.h). HomeScreen.qml only lays out and draws.
#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/auth_status.h"
#include "models/channel.h"
#include "models/subscription_facts.h"
#include "platform/async.h"
#include "ui/engine/view_model.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "widgets/home/home_banners.h"
#include "widgets/home/home_v2_config.h"
#include "widgets/home/home_v2_data.h"
#include "widgets/home/home_v2_focus_map.h"
#include "widgets/home/home_v2_layout.h"

namespace ombrix::platform {
class Timer;
}

namespace ombrix {
class AppServices;
namespace ui {
class UiEngine;
class Navigator;
class FocusManager;
class FrameScheduler;
class Route;
}  // namespace ui

// What the home screen reads of the application state, compared as one record: the screen
// re-derives its view only when this changes.
struct HomeFacts {
  // The device-call result: present, and whether the backend did not answer ("unknown").
  bool hasAuth = false;
  bool authUnknown = false;
  bool activationInFlight = false;
  bool isLoading = false;
  bool isSyncing = false;
  bool sectionJobRunning = false;
  QString loadingStatus;
  std::optional<QString> errorMessage;
  std::optional<SubscriptionFacts> account;
  int liveState = 0, moviesState = 0, seriesState = 0;
  qint64 liveCount = 0, moviesCount = 0, seriesCount = 0;
  int sectionsRevision = 0;
  bool providerInvalid = false;
  bool moviesSynced = false, seriesSynced = false;
  bool showCatchup = false;
  // Playlist chip: shown with two or more playlists.
  int playlistCount = 0;
  QString chipName;
  QString macAddress;
  QString storeName;
  QString logoUrl;

  bool operator==(const HomeFacts& other) const;
};

// The screen's ports to the services, so that it runs headless in tests.
struct HomePorts {
  std::function<HomeFacts()> facts;
  std::function<AppLocalizations()> l10n;
  std::function<bool()> rtl;
  // Resume list sources of the current playlist scope.
  std::function<QString()> scope;
  std::function<QList<Channel>()> continueWatching;
  std::function<QList<Channel>()> recentLive;
  std::function<std::optional<qint64>(const QString& id)> position;
  std::function<std::optional<qint64>(const QString& id)> duration;
  std::function<void(const QString& id, const QString& scope)> removeFinished;
  std::function<bool(const Channel&)> hidden;
  std::function<bool()> restricting;
  // Actions.
  std::function<bool(const QString& screen)> canOpen;
  std::function<void(const QString& screen, const QVariantMap& args)> open;
  // Pushes the phone browser of a section; completes with the result its route pops with.
  std::function<platform::Task<QVariant>(const QString& section, bool focusSearch)> openPhoneBrowser;
  std::function<void(const Channel&)> play;
  // Until a catalogue browser is registered, the Live tile plays the first live channel.
  std::function<void()> playFirstLive;
  std::function<platform::Task<bool>()> refresh;  // device call again, then the playlist load
  std::function<void()> revalidateQuietly;
  std::function<void(const QString& text)> snack;
  std::function<platform::Task<bool>()> confirmExit;
  std::function<void()> exitApp;
  // A layout forced by the device or a setting (a TV-mode start is always the TV layout);
  // none: chosen from the window size.
  std::function<std::optional<HomeV2Layout>()> layoutSetting;
  // The catalogue's last recorded update (classic cards), and recording one.
  std::function<std::optional<qint64>()> lastUpdatedMs;
  std::function<void(qint64)> recordUpdated;
  // Whether home is the topmost route (the hero turns only then).
  std::function<bool()> onTop;
  std::function<qint64()> wallClockMs;
};

class HomeScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(int focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(QString layout READ layoutName NOTIFY changed)
  Q_PROPERTY(double unit READ unit NOTIFY changed)
  Q_PROPERTY(QString storeName READ storeName NOTIFY changed)
  Q_PROPERTY(QString logoUrl READ logoUrl NOTIFY changed)
  Q_PROPERTY(QVariantMap status READ status NOTIFY changed)
  Q_PROPERTY(QVariantMap hero READ hero NOTIFY changed)
  Q_PROPERTY(QVariantList rail READ rail NOTIFY changed)
  Q_PROPERTY(bool resumePending READ resumePending NOTIFY changed)
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  Q_PROPERTY(QVariantMap chip READ chip NOTIFY changed)
  Q_PROPERTY(QVariantList banners READ banners NOTIFY changed)
  Q_PROPERTY(QVariantMap actions READ actions NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  // The section tiles open their sections now (the account is known); the journey trace
  // carries it.
  Q_PROPERTY(bool tilesReady READ tilesReady NOTIFY changed)
  // The measured layouts (widgets/home/home_v2_layout.h) the views draw from.
  Q_PROPERTY(QVariantMap nav READ nav NOTIFY changed)
  Q_PROPERTY(QVariantMap tileLayout READ tileLayout NOTIFY changed)
  Q_PROPERTY(QVariantMap railGeometry READ railGeometry NOTIFY changed)
  Q_PROPERTY(double railOffset READ railOffset NOTIFY railOffsetChanged)
  Q_PROPERTY(double phoneRailOffset READ phoneRailOffset NOTIFY railOffsetChanged)
  Q_PROPERTY(QVariantMap heroText READ heroText NOTIFY changed)
  Q_PROPERTY(QVariantMap heroArt READ heroArt NOTIFY heroArtChanged)
  Q_PROPERTY(QVariantMap phone READ phone NOTIFY changed)
  Q_PROPERTY(QVariantMap classic READ classic NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)

public:
  static constexpr int kResumeCap = 12;
  static constexpr qint64 kReturnBackIgnoreMs = 700;
  static constexpr qint64 kBackDebounceMs = 250;
  static constexpr qint64 kFinishedMinDurationMs = 60'000;
  static constexpr qint64 kFinishedTailMs = 15'000;
  // Hero turns (8 s each) without a key before the backdrop rests: about a minute.
  static constexpr int kHeroRestAfter = 8;

  HomeScreen(HomePorts ports, ui::FrameScheduler* frames, ui::FocusManager* focus, QObject* parent = nullptr);
  ~HomeScreen() override;

  // The running program's ports (application state, storage, parental guard, registry).
  static HomePorts appPorts(AppServices& app, ui::UiEngine& engine);
  // The exit question: opened by Back, so it starts on Exit and takes OK at once.
  static kit::ConfirmOptions exitQuestion(const AppLocalizations& l10n);
  // Pushes a home screen as the bottom route of the engine's navigator and follows the
  // application state; the route owns the screen.
  static HomeScreen* open(AppServices& app, ui::UiEngine& engine);
  static inline const char* kViewUrl = "qrc:/screens/home/qml/HomeScreen.qml";

  // ---- state -----------------------------------------------------------------------------
  int focusId() const { return _focused; }
  int lastTile() const { return _lastTile; }
  HomeV2Layout layout() const { return _layoutSetting ? *_layoutSetting : HomeV2::layoutFor(_window); }
  QString layoutName() const { return homeV2LayoutName(layout()); }
  double unit() const;
  QString storeName() const { return _facts.storeName; }
  QString logoUrl() const { return _facts.logoUrl; }
  QVariantMap status() const;
  QVariantMap hero() const;
  QVariantList rail() const;
  bool resumePending() const { return !_resumeLoaded; }
  QVariantList tiles() const;
  QVariantMap chip() const;
  QVariantList banners() const;
  QVariantMap actions() const;
  QVariantMap texts() const;
  bool refreshing() const { return _refreshing; }
  const QList<Channel>& resume() const { return _resume; }
  const HomeProgressMap& progress() const { return _progress; }
  const HomeRemainingMap& remaining() const { return _remaining; }
  int resumeGeneration() const { return _resumeGen; }
  QList<HomeBanner> bannerKinds() const;
  bool showCatchup() const;
  bool chipVisible() const;
  bool offlinePill() const;
  bool accountPillDrawn() const;
  bool cardsUnavailable() const;
  bool tilesReady() const { return !cardsUnavailable(); }
  // ---- measured layouts (home_layouts.cpp) ----
  HomeV2NavPlan navPlan() const;
  HomeV2TileLayout tileLayoutPlan() const;
  QVariantMap nav() const;
  QVariantMap tileLayout() const;
  QVariantMap railGeometry() const;
  double railOffset() const { return _railOffset; }
  double phoneRailOffset() const { return _phoneRailOffset; }
  QVariantMap heroText() const;
  QVariantMap heroArt() const;
  QVariantMap phone() const;
  QVariantMap classic() const;
  QString footer() const;
  int heroIndex() const { return _heroIndex; }
  int phonePillParts(double maxWidth) const;
  HomeV2TextMeasure& textMeasure() const { return _measure; }
  // The hero text lines that fit a height (the view passes the lines' laid-out heights).
  Q_INVOKABLE QVariantMap heroStack(double hL, double hT, double hD, bool hasDetail, double labelGap,
                                    double detailGap, double maxHeight) const;
  Q_INVOKABLE void setPixelRatio(double ratio);
  // The phone bottom scrim of a hero laid out hb high: [position, alpha] pairs.
  Q_INVOKABLE QVariantList phoneBottomStops(double hb) const;
  // The view decoded the next backdrop (or failed to): it becomes the shown one.
  Q_INVOKABLE void heroPrepared(int index);
  // The system fonts changed: widths are measured again.
  void fontsChanged();
  // One tick of the hero rotation (tests call it; the timer does in the program).
  void advanceHero();

  // ---- input -----------------------------------------------------------------------------
  Q_INVOKABLE void setWindowSize(double width, double height);
  // A pointer tap or OK on a control.
  Q_INVOKABLE void tap(int id);
  // The error banner's Retry.
  Q_INVOKABLE void retry();
  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  // Back on home (key or the platform's request): the exit dialog unless swallowed.
  bool handleBack();
  // The application state changed: re-read the facts (a view change only when they differ).
  void refreshFacts();
  // Storage, parental guard or scope changed: read the resume list again; only the newest
  // read's result is adopted.
  void reloadResume();
  // A screen this one opened has closed: Back is ignored for a moment, focus comes home.
  void returnedFromScreen(bool ignoreBack);
  void setFocused(int id);
  void setFocusedForTests(int id) { _focused = id; }
  // The focus maps as the screen builds them now.
  HomeV2FocusMap tvMap() const;
  HomeV2PhoneFocusMap phoneMap() const;
  HomeFocusMap classicMap() const;
  int move(ui::LogicalKey logical) const;

signals:
  void changed();
  void focusIdChanged();
  void railOffsetChanged();
  void heroArtChanged();

private:
  void heal();
  void rebuildViewData();
  void readResume(int generation);
  void readLastUpdated();
  void openSection(const QString& section, qint64 count, bool focusSearch);
  void openScreen(const QString& name, const QVariantMap& args = {}, bool ignoreBackOnReturn = true);
  void playResume(const Channel& item);
  platform::Task<void> onRefreshPressed();
  platform::Task<void> exitDialog();
  platform::Task<void> followPhoneBrowser(QString section, bool focusSearch);
  bool debounceBack();
  qint64 now() const;
  void followFocusInRails();
  std::optional<HomeV2StatusInfo> statusInfo() const;
  void followMotion();
  void scheduleHero();
  // A key, a tap or a return to home: the hero rotates again if it was resting.
  void wakeHero();

  HomePorts _ports;
  ui::FrameScheduler* _frames = nullptr;
  ui::FocusManager* _focus = nullptr;
  QSizeF _window{1280, 720};
  HomeFacts _facts;
  AppLocalizations _l10n;
  int _focused = 0;
  int _lastTile = 0;
  int _lastGuideId = 10;
  qint64 _ignoreBackUntil = 0;
  qint64 _lastBackAt = -1'000'000;
  QList<Channel> _resume;
  HomeProgressMap _progress;
  HomeRemainingMap _remaining;
  bool _resumeLoaded = false;
  int _resumeGen = 0;
  std::optional<HomeV2HeroInfo> _hero;
  QList<HomeV2RailItem> _rail;
  bool _refreshing = false;
  bool _exitOpen = false;
  bool _awaitingReturn = false;
  bool _ignoreBackOnReturn = false;
  // Rail switches between phone section pages: home stays waiting while one replaces another.
  bool _followingSections = false;
  std::optional<HomeV2Layout> _layoutSetting;
  mutable HomeV2TextMeasure _measure;
  struct NavMemo {
    QString key;
    HomeV2NavPlan plan;
  };
  struct TileMemo {
    QString key;
    HomeV2TileLayout layout;
  };
  mutable std::optional<NavMemo> _navMemo;
  mutable std::optional<TileMemo> _tileMemo;
  double _pixelRatio = 1;
  double _railOffset = 0;
  double _phoneRailOffset = 0;
  int _railFocusIndex = -1;
  int _heroIndex = 0;
  int _heroNext = -1;
  bool _heroRotating = false;
  // Rotations since the last key, tap or return; past kHeroRestAfter the picture rests.
  int _heroQuietTurns = 0;
  std::unique_ptr<platform::Timer> _heroTimer;
  std::optional<qint64> _lastUpdated;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace ombrix
