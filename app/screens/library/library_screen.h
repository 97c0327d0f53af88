#pragma once
// "library": the user's favourites as they resolve against the active playlist, under the
// tabs All, Live, Movies and Series, in one of three orders. One root focus node takes every
// key; the focused tile (an index of the arranged list) and the focused header element are
// data. While it is shown the screen follows the favourites: items whose favourite goes are
// dropped at once, added favourites are resolved in the background and appended. Favourites
// this playlist cannot play explain why, or offer a similar title in their place.
// LibraryScreen.qml draws it.
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "services/fav/favorites_state.h"
#include "services/fav/library_policy.h"
#include "ui/engine/view_model.h"
#include "utils/library_ok_gesture.h"

namespace ombrix {

namespace platform {
class Timer;
}

// What the screen reads and does. Without `favorites` the screen has no application state:
// no reconciliation, no refresh, no caption.
struct LibraryPorts {
  QObject* appStatus = nullptr;  // the header's status chips
  std::function<AppLocalizations()> l10n;
  // The header title for a section name ("Store · My Library"); unset: the name alone.
  std::function<QString(const QString& section)> sectionTitle;
  std::function<bool()> rtl;
  std::function<bool()> tvDevice;
  std::function<bool()> lowTier;
  std::function<double()> textScale;  // the user's text size; unset: what the view reports
  std::function<QStringList()> favorites;
  std::function<int()> hiddenDuplicates;
  std::function<platform::Task<LibraryFavorites>(int limit, bool matchNames)> resolve;
  std::function<std::optional<Channel>(const QString& url)> similarOfferFor;
  std::function<platform::Task<SimilarOfferState>(QString url)> rederiveSimilarOffer;
  std::function<platform::Task<std::optional<Channel>>(QString url, Channel offer)> adoptSimilar;
  std::function<bool(const Channel&)> isFavorite;
  std::function<platform::Task<void>(Channel)> toggleFavorite;
  std::function<QList<Channel>(const QList<Channel>&)> filterVisible;
  std::function<platform::Task<bool>(std::optional<QString> category, QString name)> ensureAllowed;
  std::function<platform::Task<void>(Channel)> play;
  std::function<platform::Task<void>(Channel)> openSeries;
  std::function<platform::Task<std::optional<LibraryOption>>(Channel)> options;
  // The similar-title question; true when the user chose "Use it".
  std::function<platform::Task<bool>(QString title, QString body)> confirm;
  std::function<void(const QString& text, const QString& icon, int durationMs)> snack;
  std::function<void()> syncIfStale;
  std::function<bool()> activationHeld;
  std::function<bool()> close;
};

// Order-independent hash of a favourites set (size, XOR and sum of member hashes).
qint64 libraryFavSignature(const QStringList& favorites);

class LibraryScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap header READ header NOTIFY structureChanged)
  Q_PROPERTY(QVariantList sections READ sections NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap metrics READ metricsMap NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap empty READ emptyView NOTIFY structureChanged)
  Q_PROPERTY(QVariantMap footer READ footer NOTIFY structureChanged)
  Q_PROPERTY(double contentHeight READ contentHeight NOTIFY structureChanged)
  Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusChanged)
  Q_PROPERTY(int headerFocus READ headerFocus NOTIFY focusChanged)
  Q_PROPERTY(double scrollY READ scrollY NOTIFY scrollChanged)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)

public:
  static constexpr int kRefreshDelayMs = 700;
  static constexpr int kBusyRetryMs = 2000;
  static constexpr int kSlowMs = 1500;
  static constexpr int kFollowUpMs = 3500;
  static inline const char* kViewUrl = "qrc:/screens/library/qml/LibraryScreen.qml";

  // items: the resolved favourites (found, then unavailable).
  LibraryScreen(LibraryPorts ports, QList<Channel> items, QObject* parent = nullptr);
  ~LibraryScreen() override;

  // The application state notified (any change); the parental guard changed.
  void onApp();
  void onGuard();
  // After the first frame: asks cloud sync for a pull.
  void shown();

  // The view reports the space it has (already divided by its scale) and the window size.
  Q_INVOKABLE void setLayout(double width, double height, double screenWidth, double screenHeight,
                             double textScale = 1.0);
  Q_INVOKABLE void setViewport(double height);
  // The grid was scrolled by the pointer (wheel, drag): the offset it was left at.
  Q_INVOKABLE void scrolledTo(double y);
  Q_INVOKABLE void tapTile(int index);
  Q_INVOKABLE void holdTile(int index);
  Q_INVOKABLE void tapBack();
  Q_INVOKABLE void tapTab(int tab);
  Q_INVOKABLE void tapSort();

  QObject* appStatus() const { return _ports.appStatus; }
  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  // Auto-repeats of the OK that opened the screen never reach handleKey (the early handler).
  ui::KeyResult earlyKey(const ui::KeyEvent& event);

  // State, for the view and tests.
  const QList<Channel>& src() const { return _src; }
  const QList<Channel>& visible() const { return _visible; }
  const QList<Channel>& items() const { return _items; }
  const LibraryCounts& counts() const { return _counts; }
  LibraryTab tab() const { return _tab; }
  LibrarySort sort() const { return _sort; }
  int focusIndex() const { return _focusIndex; }
  int headerFocus() const { return _headerFocus; }
  double scrollY() const { return _scrollY; }
  bool refreshing() const { return _refreshing; }
  bool refreshPending() const;
  bool quiet() const;
  bool optionsOpen() const { return _optionsOpen; }
  bool playing() const { return _playing; }
  int refreshCount() const { return _refreshCount; }
  std::optional<QString> caption() const;
  std::optional<QString> unresolvedCaption() const;
  const std::optional<LibraryMetrics>& metrics() const { return _metrics; }

  QVariantMap header() const;
  QVariantList sections() const;
  QVariantMap metricsMap() const;
  QVariantMap emptyView() const;
  QVariantMap footer() const;
  double contentHeight() const;

  // Opening an item (OK tap, touch tap, Play in its options), guarded to one at a time.
  platform::Task<void> playGuarded(Channel item);
  platform::Task<void> openOptions(Channel item);
  platform::Task<void> remove(Channel item);

signals:
  void structureChanged();
  void focusChanged();
  void scrollChanged();

private:
  AppLocalizations l10n() const;
  bool hasApp() const { return bool(_ports.favorites); }
  void recompute();
  void rebuild() { emit structureChanged(); }
  void clampFocus();
  const LibraryLayout* layoutNow();
  void reveal(int index);
  void revealTop();
  void moveFocus(LibraryDir dir);
  void moveHeader(LibraryDir dir);
  void focusTile(int index);
  void selectTab(LibraryTab tab);
  void cycleSort();
  void activate();
  std::optional<Channel> focusedChannel() const;
  void setFocusState(int index, int header);
  int indexOfUrl(const QString& url) const;
  void scheduleRefresh(int delayMs = kRefreshDelayMs);
  platform::Task<void> refreshNow();
  void armFollowUp();
  platform::Task<void> open(Channel item);
  platform::Task<void> playItem(Channel item);
  platform::Task<void> askSimilar(Channel item, bool again);
  platform::Task<void> offerSimilar(Channel item, Channel offer, bool again);
  void replaceOffer(const Channel& item, const Channel& replacement);
  void restateOffer(const Channel& item, bool otherVersion);
  void unavailableSnack(bool otherVersion);

  LibraryPorts _ports;
  QList<Channel> _src;
  QList<Channel> _visible;
  QList<Channel> _items;
  LibraryCounts _counts;
  QHash<QString, int> _order;
  LibraryTab _tab = LibraryTab::all;
  LibrarySort _sort = LibrarySort::recent;
  int _focusIndex = -1;
  int _headerFocus = -1;
  QMap<LibraryTab, QString> _lastFocusUrl;
  LibraryOkGesture _okGesture;
  bool _swallowRepeats = true;
  qint64 _favSig = 0;
  QStringList _favSnapshot;
  std::unique_ptr<platform::Timer> _refreshTimer;
  std::unique_ptr<platform::Timer> _followUpTimer;
  std::unique_ptr<platform::Timer> _quietTimer;
  bool _refreshing = false;
  bool _refreshAgain = false;
  bool _followUpArmed = false;
  int _refreshCount = 0;
  std::optional<LibraryMetrics> _metrics;
  std::optional<LibraryLayout> _layout;
  int _layoutGeneration = -1;
  int _itemsGeneration = 0;
  double _viewport = 0;
  QSizeF _available;
  double _scrollY = 0;
  bool _optionsOpen = false;
  bool _playing = false;
};

}  // namespace ombrix
