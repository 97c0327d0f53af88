#pragma once
// The phone browser page: the touch and D-pad browser of one content section on phone
// layouts. It owns one controller over one backend for its whole life, and shows either a
// state screen (loading, busy, failed, empty) or the browsing layout: a bar, a floating header
// with the search field and the category chips, and the content list (PhoneContent, or the
// master-search results while a movie or series search runs). Landscape windows at least 640
// wide get the category panel instead of the chips, and a notch rail where a side inset is
// deep enough. PhoneBrowserPage.qml draws it; keys reach the focused element's PhoneTap and
// arrows go to the page's traversal (the panel layout's policy in that layout).
//
// UI loop only; every continuation after a wait first checks that the page is still shown.
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "screens/phone_browser/phone_browser_controller.h"
#include "screens/phone_browser/phone_browser_rules.h"
#include "screens/phone_browser/phone_content.h"
#include "screens/phone_browser/phone_play.h"
#include "screens/phone_browser/phone_results.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/tv_search_field.h"
#include "widgets/phone_browser/phone_category_sheet.h"
#include "widgets/phone_browser/phone_left_nav_policy.h"
#include "widgets/phone_browser/phone_notch_rail.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

namespace ui {
class UiEngine;
class Navigator;
class FocusManager;
class FrameScheduler;
class WindowMetrics;
class Route;
}  // namespace ui
class SectionLoadingPanelModel;
class AppServices;

// What the page does outside itself; the running program fills it (appPorts), tests fake it.
struct PhonePagePorts {
  PhonePlayPorts play;
  // The item options dialog and the movie details (PhoneContent's actions).
  std::function<platform::Task<std::optional<LibraryOption>>(Channel, LibraryOptionsConfig)> showOptions;
  std::function<platform::Task<bool>(Channel)> showMovieDetails;
  std::function<void(const QString& text, const QString& icon)> snack;
  // Asks for the PIN of a locked category.
  std::function<void(const QString& category)> unlockCategory;
  // The all-categories sheet over pinned entries and names: the picked combined index (pinned
  // first), none when closed.
  std::function<platform::Task<std::optional<int>>(QList<PhoneSheetEntry> pinned, QStringList names,
                                                   QList<PhoneSheetEntry> nameEntries, int selected)>
      showCategorySheet;
  // Replaces this page by the target's page (pops it first).
  std::function<platform::Task<void>(PhoneRailTarget target)> switchSection;
  // The safe-area insets (left, top, right, bottom) for a window size; 0 on the desktop.
  std::function<QMarginsF(QSizeF)> safeInsets;
  std::function<double()> textScale;
  std::function<bool()> rtl;
};

struct PhonePageDeps {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::WindowMetrics* metrics = nullptr;
};

class PhoneBrowserPage : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString view READ viewName NOTIFY changed)
  Q_PROPERTY(QString section READ sectionName CONSTANT)
  Q_PROPERTY(QString sectionTitle READ sectionTitle CONSTANT)
  Q_PROPERTY(QObject* loadingPanel READ loadingPanelObject CONSTANT)
  Q_PROPERTY(QVariantMap message READ message NOTIFY changed)
  Q_PROPERTY(QVariantMap bar READ bar NOTIFY changed)
  Q_PROPERTY(QVariantMap layout READ layoutMap NOTIFY layoutChanged)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(int chipSelectedIndex READ chipSelectedIndex NOTIFY changed)
  Q_PROPERTY(QVariantList panelEntries READ panelEntries NOTIFY changed)
  Q_PROPERTY(int panelSelectedIndex READ panelSelectedIndex NOTIFY changed)
  Q_PROPERTY(QObject* searchField READ searchFieldObject CONSTANT)
  Q_PROPERTY(QObject* content READ contentObject CONSTANT)
  Q_PROPERTY(QObject* results READ resultsObject CONSTANT)
  Q_PROPERTY(QObject* rootGroup READ rootGroupObject CONSTANT)
  Q_PROPERTY(QObject* panelGroup READ panelGroupObject CONSTANT)
  Q_PROPERTY(QObject* paneGroup READ paneGroupObject CONSTANT)
  Q_PROPERTY(QObject* railGroup READ railGroupObject CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(int scrollSerial READ scrollSerial NOTIFY scrollToTop)
  // For the journey trace: the focused element's key ("search-field" while the field itself
  // has the focus, "search-typing" while it is typed in, "" for none), what the search field
  // holds and the master-search hits held.
  Q_PROPERTY(QString focusKey READ focusKey NOTIFY focusKeyChanged)
  Q_PROPERTY(QString searchText READ searchTextValue NOTIFY changed)
  Q_PROPERTY(int searchHits READ searchHits NOTIFY changed)
  // The browsing layout is still settling: names, a listing or a search on their way, or a
  // key entry still placing the focus (on the first drawn rows). Keys pressed meanwhile may land on an
  // element about to be rebuilt.
  Q_PROPERTY(bool loading READ settling NOTIFY settlingChanged)

public:
  static constexpr const char* kViewUrl = "qrc:/screens/phone_browser/qml/PhoneBrowserPage.qml";
  static constexpr double kBarHeight = 56;
  static constexpr double kHeaderSearchHeight = 52;
  static constexpr double kCompactRun = 20;
  // Frames a key entry waits for the list to be drawn before it leaves the focus to the keys.
  static constexpr int kKeyEntryFrames = 30;

  PhoneBrowserPage(ContentSection section, bool focusSearch, std::unique_ptr<PhoneBrowserBackend> backend,
                   PhonePagePorts ports, PhonePageDeps deps, AppLocalizations strings, QObject* parent = nullptr);
  ~PhoneBrowserPage() override;

  // The running program's ports.
  static PhonePagePorts appPorts(ui::UiEngine& engine, AppServices* app, QObject* page);
  // Builds the page over the running program and pushes its route ("phone_browser").
  static ui::Route* open(ui::UiEngine& engine, AppServices* app, ContentSection section, bool focusSearch,
                         std::optional<platform::Task<QVariant>>* popped = nullptr);
  // As open; the task completes with the result the route is popped with.
  static platform::Task<QVariant> push(ui::UiEngine& engine, AppServices* app, ContentSection section, bool focusSearch);

  // Starts the controller (the first frame was drawn) and, when asked, focuses the search.
  void start();
  bool shown() const { return !_disposed; }
  void setRoute(ui::Route* route) { _route = route; }
  ui::Route* route() const { return _route; }

  PhoneBrowserController& controller() { return *_c; }
  PhoneContent& content() { return *_content; }
  PhoneResults& results() { return *_results; }
  kit::TvSearchFieldModel& searchField() { return *_searchField; }
  ui::TextFieldModel& searchText() { return *_searchText; }
  PhoneFocusGroup& rootGroup() { return _root; }
  PhoneFocusGroup& panelGroup() { return _panel; }
  PhoneFocusGroup& paneGroup() { return _pane; }
  PhoneFocusGroup& railGroup() { return _rail; }
  const PhonePagePorts& ports() const { return _ports; }

  // ---- read by the view and the tests ----
  // "idle", "browse", "loading", "busy", "failed", "emptySection".
  QString viewName() const;
  QString sectionName() const { return contentSectionName(_section); }
  QString sectionTitle() const;
  QObject* loadingPanelObject() const;
  QVariantMap message() const;
  QVariantMap bar() const;
  QVariantMap layoutMap() const;
  QVariantList chips() const;
  int chipSelectedIndex() const;
  QVariantList panelEntries() const;
  int panelSelectedIndex() const;
  QObject* searchFieldObject() const;
  QObject* contentObject() const;
  QObject* resultsObject() const;
  QObject* rootGroupObject() const { return const_cast<PhoneFocusGroup*>(&_root); }
  QObject* panelGroupObject() const { return const_cast<PhoneFocusGroup*>(&_panel); }
  QObject* paneGroupObject() const { return const_cast<PhoneFocusGroup*>(&_pane); }
  QObject* railGroupObject() const { return const_cast<PhoneFocusGroup*>(&_rail); }
  QVariantMap texts() const;
  int scrollSerial() const { return _scrollSerial; }
  QString focusKey() const;
  bool settling() const;
  QString searchTextValue() const;
  int searchHits() const;

  bool leftNav() const { return _leftNav; }
  bool searchInBar() const;
  bool compactBar() const { return _compactBar; }
  double headerExtent() const { return _headerExtent; }
  std::optional<NotchRailSide> railSide() const { return _railSide; }
  bool switching() const { return _switching; }

  // ---- the view's reports and taps ----
  // The window size (logical pixels); layout switches follow it.
  Q_INVOKABLE void setWindowSize(double width, double height);
  // The content list scrolled to `offset` (the compact-bar rule).
  Q_INVOKABLE void scrolled(double offset);
  Q_INVOKABLE void tapBack();
  Q_INVOKABLE void tapSearchButton();
  Q_INVOKABLE void tapFilter();
  Q_INVOKABLE void tapChip(int index);
  Q_INVOKABLE void tapPanelEntry(int index);
  Q_INVOKABLE void tapRail(const QString& target);
  Q_INVOKABLE void tapMessageAction();
  // The search field's wrapper was tapped or activated: the field takes the focus.
  Q_INVOKABLE void focusSearchField();
  // Back on the page: clears an active search first, else leaves.
  void back();
  void clearSearch();
  platform::Task<void> openAllCategories();
  platform::Task<void> switchTo(PhoneRailTarget target);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void layoutChanged();
  // The list goes back to its top.
  void scrollToTop();
  // The page asked its route to close.
  void popRequested();
  void focusKeyChanged();
  void settlingChanged();

private:
  void dispose();
  void onControllerChanged();
  void setCompact(bool value);
  void recomputeLayout();
  void syncPanelModel();
  void afterFrame(std::function<void()> fn);
  void onSearchExit(kit::TvSearchExit exit);
  bool enterChipRow(ui::FocusNode* current, PhoneTraversalDirection direction);
  void restoreFocus();
  // Opened by keys: the first element takes the focus once the list is drawn.
  void focusFirstWhenDrawn();
  // The focused element went away (its view was rebuilt): with keys, its replacement, or the
  // first element, takes the focus once the page is drawn again.
  void refocusAfterRebuild();
  void syncSettling();
  bool focusFirstInList();
  bool focusSelectedRow();
  bool focusSheet();
  bool focusRail();
  PhoneTap* tapByKey(PhoneFocusGroup& group, const QString& key) const;
  PhoneRailTarget railCurrent() const;
  QString labelOf(const PhoneCat& cat) const;
  QString iconOf(const PhoneCat& cat) const;
  bool holdBar() const;

  ContentSection _section;
  bool _focusSearch = false;
  PhonePagePorts _ports;
  PhonePageDeps _deps;
  AppLocalizations _l10n;
  QPointer<ui::Route> _route;
  bool _disposed = false;
  bool _started = false;
  int _keyEntryTries = 0;  // frames left to wait for a drawn list after a key entry
  QString _entryKey;       // the element a key entry puts the focus back on ("": the first)

  QSizeF _window{390, 844};
  bool _leftNav = false;
  bool _rtl = false;
  std::optional<NotchRailSide> _railSide;
  QMarginsF _insets;
  double _textScale = 1;
  bool _switching = false;
  bool _compactBar = false;
  double _lastPixels = 0;
  double _scrollRun = 0;
  double _headerExtent = 0;
  std::optional<size_t> _viewKey;
  bool _countsAsked = false;
  int _scrollSerial = 0;
  QString _lastFocusKey;  // the page's element that last had the focus
  QMetaObject::Connection _focusWatch;

  std::unique_ptr<PhoneBrowserBackend> _backend;
  std::unique_ptr<PhoneBrowserController> _c;
  // Groups before the models whose taps hang under them; declared before the models so
  // they outlive them.
  PhoneFocusGroup _root;
  PhoneFocusGroup _panel;
  PhoneFocusGroup _pane;
  PhoneFocusGroup _rail;
  std::unique_ptr<PhoneGroupSpace> _space;
  std::unique_ptr<PhoneDirectionalTraversal> _plainNav;
  std::unique_ptr<PhoneLeftNavPolicy> _navPolicy;
  std::unique_ptr<ui::TextFieldModel> _searchText;
  std::unique_ptr<kit::TvSearchFieldModel> _searchField;
  std::unique_ptr<SectionLoadingPanelModel> _loadingPanel;
  std::unique_ptr<PhoneContent> _content;
  std::unique_ptr<PhoneResults> _results;
};

namespace screens {
struct ScreenContext;
// The "phone_browser" route: args "section" ("live", "movies", "series") and "focusSearch".
void openPhoneBrowserScreen(const ScreenContext& context);
}  // namespace screens

}  // namespace ombrix
