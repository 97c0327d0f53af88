/*
 * Turns the controller's state into the maps and lists the view shows, and sends taps, scrolling,
 * keys and focus moves back to the controller. The constructor only wires the parts together;
 * loading begins in start(), which open() calls after a frame once the route is pushed. Controller
 * changes arrive in onControllerChanged(), which updates the header, the loading panel, the list
 * and the search results. The player, dialogs, section switches and insets are reached through the
 * ports filled by appPorts(). Work put off with afterFrame() is dropped if the page is no longer
 * shown by then.
 */
#include "screens/phone_browser/phone_browser_page.h"

#include <QHash>
#include <QScopeGuard>

#include <cmath>

#include "screens/browser/detached_step.h"
#include "ui/engine/after_frame.h"
#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "platform/settings.h"
#include "providers/app_provider.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/focus.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/engine/result_slot.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tv_key_release.h"
#include "screens/screen_registry.h"
#include "ui/kit/tv_remote_keys.h"
#include "services/playlists/account/playlist_subscription.h"
#include "utils/section_gate.h"
#include "utils/text_sanitizer.h"
#include "widgets/browser/movie_details_dialog.h"
#include "widgets/guide/owned_screen_route.h"
#include "widgets/library/library_options_dialog.h"
#include "widgets/loading/section_loading_panel.h"
#include "widgets/phone_browser/phone_browser_qml.h"
#include "widgets/phone_browser/phone_category_panel.h"
#include "widgets/phone_browser/phone_chips.h"

namespace ombrix {

namespace {

// Home's section-card gate over the application's facts.
SectionGate railSectionGate(const AppProvider& p, const QString& section) {
  // A name other than these three counts as 0 items, so a target without a section count must not
  // be passed here; switchSection leaves the library out for that reason.
  const qint64 count = section == QLatin1String("live")     ? p.liveCount()
                       : section == QLatin1String("movies") ? p.moviesCount()
                       : section == QLatin1String("series") ? p.seriesCount()
                                                            : 0;
  // Summed over all three sections, so one empty section in a filled library can be told apart
  // from a library with nothing in it.
  const bool present = p.liveCount() + p.moviesCount() + p.seriesCount() > 0;
  const std::optional<PlaylistSubscription> sub = p.playlistSub();
  // Expired when the flag says so or less than one second is left: 0 seconds is expired, 1 is not.
  // Without a secondsLeft value the flag alone decides, and without a subscription nothing counts
  // as expired.
  const bool expired = sub && (sub->isExpired || (sub->secondsLeft && *sub->secondsLeft < 1));
  const bool unavailable = SectionGateRules::homeCardsUnavailable(present, p.activationInFlight(), expired);
  return SectionGateRules::gate(unavailable, count, p.providerState() == AppProvider::ProviderLinkState::invalid,
                                section);
}

}  // namespace


namespace {

// A task that is finished at once with an empty result, for push() when open() handed back no
// task.
platform::Task<QVariant> phonePageNothing() { co_return QVariant(); }

// Runs a step to its end on its own; the exit drain waits for it, a failure is logged.
platform::Task<void> phonePageDetached(platform::Task<void> work) {
  return detachedScreenStep(std::move(work), "PhoneBrowser", QStringLiteral("page step"));
}

// Back has no direction and gives none; onSearchExit() deals with it before asking here.
std::optional<PhoneTraversalDirection> phoneDirectionOfExit(kit::TvSearchExit exit) {
  switch (exit) {
    case kit::TvSearchExit::up: return PhoneTraversalDirection::up;
    case kit::TvSearchExit::down: return PhoneTraversalDirection::down;
    case kit::TvSearchExit::left: return PhoneTraversalDirection::left;
    case kit::TvSearchExit::right: return PhoneTraversalDirection::right;
    case kit::TvSearchExit::back: return std::nullopt;
  }
  return std::nullopt;
}

// The chip layout's traversal: the standard move, after a rule of the page's own.
class PhoneChipLayoutTraversal final : public PhoneDirectionalTraversal {
public:
  using Rule = std::function<bool(ui::FocusNode*, PhoneTraversalDirection)>;
  // An empty rule is allowed and leaves the standard move alone.
  PhoneChipLayoutTraversal(const PhoneTraversalSpace& space, Rule rule)
      : PhoneDirectionalTraversal(space), _rule(std::move(rule)) {}
  // The rule goes first, and a true answer skips the standard move. It must therefore return true
  // only when it has really moved the focus, or the key press would do nothing.
  bool inDirection(ui::FocusNode* current, PhoneTraversalDirection direction) override {
    return (_rule && _rule(current, direction)) || PhoneDirectionalTraversal::inDirection(current, direction);
  }


protected:
  // Down from the header (the search field, the chips) enters the content at an item's own
  // target, never at the heart or the category beside it: over an empty column the nearest
  // centre was a poster's heart, at its top corner.
  bool mayLandOn(const ui::FocusNode* current, const ui::FocusNode* node, PhoneTraversalDirection d) const override {
    // Moves up, left and right may still reach the heart and the category; only entering from
    // above is limited.
    if (d != PhoneTraversalDirection::down) return true;
    const PhoneTap* from = PhoneTap::of(current);
    const PhoneTap* to = PhoneTap::of(node);
    // Nodes that are not taps have no key to judge by, so the standard choice stands for them.
    if (!from || !to) return true;
    const bool fromHeader = from->key() == u"phone.search" || from->key().startsWith(QLatin1String("phone.chip"));
    const bool secondary =
        to->key().startsWith(QLatin1String("phone.heart.")) || to->key().endsWith(QLatin1String(".category"));
    // From "phone.chip.2" a move down onto a "phone.heart." key is refused, and the traversal has
    // to land elsewhere. The same move from a tap inside the list is allowed, because fromHeader
    // is false there.
    return !fromHeader || !secondary;
  }

private:
  Rule _rule;
};

}  // namespace

// The lambdas set up here read the page when they are called, so later changes of _leftNav, _rtl
// or _railSide need no new wiring. Order matters: _c comes before the results, which take its
// master search, and recomputeLayout() and syncPanelModel() come last because they use the
// traversals, the controller and the loading panel.
PhoneBrowserPage::PhoneBrowserPage(ContentSection section, bool focusSearch, std::unique_ptr<PhoneBrowserBackend> backend,
                                   PhonePagePorts ports, PhonePageDeps deps, AppLocalizations strings, QObject* parent)
    : ui::ViewModel(QStringLiteral("phone-browser"), parent, /*isScope=*/true),
      _section(section),
      _focusSearch(focusSearch),
      _ports(std::move(ports)),
      _deps(deps),
      _l10n(std::move(strings)),
      _backend(std::move(backend)) {
  // The controller works on the backend held by the page, so _backend has to be in place by now.
  _c = std::make_unique<PhoneBrowserController>(*_backend, _section);

  // Focus groups: the page, then the panel, the pane (bar and list) and the rail in it.
  _root.setLabel(QStringLiteral("phone.page"));
  _panel.setLabel(QStringLiteral("phone.panel"));
  _pane.setLabel(QStringLiteral("phone.pane"));
  _rail.setLabel(QStringLiteral("phone.rail"));
  _root.attachTo(focusNode());
  _panel.setParentGroup(&_root);
  _pane.setParentGroup(&_root);
  _rail.setParentGroup(&_root);
  // Both traversals work over this one space, which spans the panel, the pane and the rail through
  // the root group.
  _space = std::make_unique<PhoneGroupSpace>(_root);
  _plainNav = std::make_unique<PhoneChipLayoutTraversal>(
      *_space, [this](ui::FocusNode* current, PhoneTraversalDirection d) { return enterChipRow(current, d); });
  PhoneLeftNavInputs in;
  in.focusFirstInList = [this] { return focusFirstInList(); };
  in.focusRail = [this] { return focusRail(); };
  in.focusSelectedRow = [this] { return focusSelectedRow(); };
  in.focusSheet = [this] { return focusSheet(); };
  in.isInPane = [this](const ui::FocusNode* n) { return _pane.contains(n); };
  in.isInPanel = [this](const ui::FocusNode* n) { return _panel.contains(n); };
  in.isInRail = [this](const ui::FocusNode* n) { return _rail.contains(n); };
  in.isRtl = [this] { return _rtl; };
  // Gives the physical side of the rail. Right-to-left text does not flip it here, since the side
  // has already been settled by notchRailFor().
  in.railDirection = [this]() -> std::optional<PhoneTraversalDirection> {
    if (!_railSide) return std::nullopt;
    return *_railSide == NotchRailSide::left ? PhoneTraversalDirection::left : PhoneTraversalDirection::right;
  };
  // Both tests are needed: chips can be selected too, and only the key prefix tells a panel row
  // from them.
  in.isSelectedRowNode = [](const ui::FocusNode* n) {
    PhoneTap* t = PhoneTap::of(n);
    return t && t->selected() && t->key().startsWith(QLatin1String("phone.panel.row."));
  };
  in.isBackNode = [](const ui::FocusNode* n) {
    PhoneTap* t = PhoneTap::of(n);
    return t && t->key() == QLatin1String("phone.panel.back");
  };
  _navPolicy = std::make_unique<PhoneLeftNavPolicy>(*_space, std::move(in));
  // Just a starting value; recomputeLayout() chooses between the two traversals at the end of this
  // constructor and again after each change of window size.
  _root.setTraversal(_plainNav.get());

  // The search field: its own node under the page; the view wraps it in a tap ("phone.search").
  const kit::DialogHost host{deps.navigator, deps.focus, deps.frames, deps.metrics};
  _searchText = std::make_unique<ui::TextFieldModel>(QStringLiteral("phone-search"));
  kit::TvSearchFieldConfig config;
  config.hint = _l10n._s(_section == ContentSection::movies   ? QStringLiteral("searchMoviesHint")
                         : _section == ContentSection::series ? QStringLiteral("searchSeriesHint")
                                                              : QStringLiteral("searchChannelsHint"));
  config.editHint = _l10n._s(QStringLiteral("pressOkToType"));
  config.maxLength = 100;
  config.style = phone_chips::phoneSearchStyle(QColor(0xFF, 0x8A, 0x3D));
  config.onClear = [this] { clearSearch(); };
  _searchField = std::make_unique<kit::TvSearchFieldModel>(*_searchText, config, host);
  _searchField->focusNode().setParent(&focusNode());
  connect(_searchField.get(), &kit::TvSearchFieldModel::changed, this, [this](const QString& text) {
    if (shown()) _c->setQuery(text);
  });
  // OK in the field. Movies and series have a master search that is started at once instead of
  // waiting; elsewhere the text already filters the list. Editing ends before the wrapper takes
  // the focus, so the next arrow moves from the field as a whole and not through its text.
  connect(_searchField.get(), &kit::TvSearchFieldModel::submittedText, this, [this] {
    if (!shown()) return;
    if (isVodSection(_section)) _c->master().submitNow();
    _searchField->endEdit();
    if (PhoneTap* wrapper = tapByKey(_root, QStringLiteral("phone.search"))) wrapper->requestFocus();
  });
  connect(_searchField.get(), &kit::TvSearchFieldModel::exited, this, &PhoneBrowserPage::onSearchExit);
  connect(_searchField.get(), &kit::TvSearchFieldModel::editingChanged, this, &PhoneBrowserPage::focusKeyChanged);
  // Gaining the focus prepares the search and brings the full bar back; holdBar() then keeps it
  // full for as long as the field has the focus.
  connect(_searchField.get(), &kit::TvSearchFieldModel::focusChanged, this, [this] {
    if (!shown() || !_searchField->hasFocus()) return;
    _c->onSearchFocus();
    setCompact(false);
  });

  // The staged loading panel of the checking, preparing and failed states.
  _loadingPanel = std::make_unique<SectionLoadingPanelModel>([this] { return _l10n; },
                                                             [this](std::function<void()> fn) { afterFrame(std::move(fn)); });
  _loadingPanel->focusNode().setParent(&focusNode());
  _loadingPanel->onBack = [this] { emit popRequested(); };

  // The content list and the master-search results.
  PhoneContentSource src;
  src.section = [this] { return _section; };
  src.namesLoaded = [this] { return _c->namesLoaded; };
  src.masterActive = [this] { return _c->masterActive(); };
  src.categoryLocked = [this] { return _c->categoryLocked; };
  src.loading = [this] { return _c->loading; };
  src.query = [this] { return _c->query; };
  src.count = [this] { return _c->count(); };
  src.itemAt = [this](int i) { return _c->itemAt(i); };
  src.memoryList = [this] { return _c->memoryList(); };
  // All, favourites and recent are not categories and give none here; favourites have their own
  // question below.
  src.selectedCategory = [this]() -> std::optional<QString> {
    if (_c->selected.isCategory()) return _c->selected.name;
    return std::nullopt;
  };
  src.favouritesSelected = [this] { return _c->selected.kind == PhoneCatKind::favourites; };
  src.isFavourite = [this](const Channel& c) { return _c->isFavourite(c); };
  src.progressOf = [this](const Channel& c) { return _c->progressOf(c); };
  src.toggleFavourite = [this](Channel c) { return _c->toggleFavourite(std::move(c)); };
  PhoneContentActions actions;
  actions.l10n = [this] { return _l10n; };
  actions.isShown = [this] { return shown(); };
  actions.isHidden = [](const Channel& c) { return ParentalGuard::instance().isHidden(c); };
  actions.unlockCategory = _ports.unlockCategory;
  // Copied out of _ports, so the two launches below read nothing from the page itself.
  PhonePlayPorts play = _ports.play;
  actions.openSeries = [play](Channel series) -> platform::Task<void> {
    auto opening = PhonePlay::openSeries(play, std::move(series));
    co_await opening;
  };
  actions.play = [play](Channel item, ChannelList zap, int zapIndex) -> platform::Task<void> {
    auto playing = PhonePlay::play(play, std::move(item), std::move(zap), zapIndex);
    co_await playing;
  };
  actions.showOptions = _ports.showOptions;
  actions.showMovieDetails = _ports.showMovieDetails;
  actions.snack = _ports.snack;
  actions.revealSelected = [this] {
    // Back from the player or the series screen: the element that opened it takes the focus
    // again (the chip row and the panel keep their selected entry in view on their own).
    afterFrame([this] { restoreFocus(); });
  };
  _content = std::make_unique<PhoneContent>(std::move(src), std::move(actions));
  _content->group()->setParentGroup(&_pane);
  PhoneResultsPorts rp;
  rp.l10n = [this] { return _l10n; };
  // A search hit is opened through the content list, so it takes the same path as an item tapped
  // in the list.
  rp.open = [this](const Channel& c) { phonePageDetached(_content->open(c)); };
  // The field is emptied before the category is chosen, so the search text does not stay above the
  // new listing.
  rp.goToCategory = [this](const QString& category) {
    if (!shown()) return;
    _searchField->endEdit();
    _searchText->setText(QString());
    _c->goToCategory(category);
  };
  _results = std::make_unique<PhoneResults>(_c->master(), std::move(rp));
  _results->group()->setParentGroup(&_pane);

  if (_deps.focus) {
    // Remembers the key and not the tap, because a tap goes away when its view is rebuilt while
    // the key finds its successor. A focus that is neither in this page nor above it, such as one
    // in a dialog, changes nothing, so restoreFocus() can still return to the old element.
    _focusWatch = connect(_deps.focus, &ui::FocusManager::primaryFocusChanged, this, [this] {
      if (_disposed) return;
      const ui::FocusNode* primary = _deps.focus ? _deps.focus->primaryFocus() : nullptr;
      if (PhoneTap* t = PhoneTap::of(primary); t && _root.contains(primary)) {
        _lastFocusKey = t->key();
        return;
      }
      // A focused element removed with its view hands the focus up to the page (or its route).
      if (primary && (primary == &focusNode() || primary->isAncestorOf(&focusNode()))) refocusAfterRebuild();
    });
  }
  connect(_c.get(), &PhoneBrowserController::changed, this, &PhoneBrowserPage::onControllerChanged);
  connect(_c.get(), &PhoneBrowserController::listingRevisionChanged, _content.get(), &PhoneContent::bumpRevision);
  connect(_c.get(), &PhoneBrowserController::listingRevisionChanged, this, [this] {
    syncSettling();
    // Rows arrived: a key entry waiting for the first element looks again once they are drawn.
    if (_keyEntryTries > 0) afterFrame([this] { focusFirstWhenDrawn(); });
  });
  connect(_c.get(), &PhoneBrowserController::favouritesRevisionChanged, _content.get(), &PhoneContent::bumpFavourites);

  // Scale and direction are read once here; recomputeLayout() asks again for the insets only.
  _textScale = _ports.textScale ? _ports.textScale() : 1.0;
  _rtl = _ports.rtl && _ports.rtl();
  recomputeLayout();
  syncPanelModel();
}

PhoneBrowserPage::~PhoneBrowserPage() { dispose(); }

// Runs once, whether called directly or by the destructor. The page's own connections are cut
// before the controller is disposed, so a signal sent during that step no longer reaches the page.
void PhoneBrowserPage::dispose() {
  if (_disposed) return;
  _disposed = true;
  disconnect(_focusWatch);
  disconnect(_c.get(), nullptr, this, nullptr);
  _c->dispose();
}

// Whether the page is shown is tested when the frame has passed, not when the call is made, so
// callers need no check of their own inside fn.
void PhoneBrowserPage::afterFrame(std::function<void()> fn) {
  ui::runAfterNextFrame(_deps.frames, this, [this, fn = std::move(fn)] {
    if (shown()) fn();
  });
}

void PhoneBrowserPage::start() {
  if (_started || _disposed) return;
  _started = true;
  // The key entry first: a section already loaded answers within _c->start().
  if (!_focusSearch && PhoneInputMode::instance().keyboard()) {
    // Set before syncSettling(), since settling() reads it and must already answer true.
    _keyEntryTries = kKeyEntryFrames;
    syncSettling();
    afterFrame([this] { focusFirstWhenDrawn(); });
  }
  _c->start();
  if (_focusSearch) {
    // The keys may come up after the page is gone, so the callbacks hold a guarded pointer and not
    // the page itself.
    QPointer<PhoneBrowserPage> self(this);
    // The OK that opened the page is released before the field takes the focus.
    const auto focus = [self] {
      if (self && self->shown()) self->focusSearchField();
    };
    // Waiting for the key release needs both the frames and the focus manager; without either, the
    // field takes the focus after the next frame.
    if (_deps.frames && _deps.focus) {
      kit::tvRunWhenActivationKeysUp(*_deps.frames, *_deps.focus, focus, [self] { return self && self->shown(); });
    } else {
      afterFrame(focus);
    }
  }
}

// ---- what the page shows -----------------------------------------------------------------

QString PhoneBrowserPage::viewName() const {
  // These names are compared as text in message(), settling(), syncPanelModel(),
  // focusFirstWhenDrawn() and tapMessageAction(). A renamed or added view has to be carried over
  // to each of them.
  switch (_c->state.kind) {
    case PhoneLoadKind::idle: return QStringLiteral("idle");
    case PhoneLoadKind::ready:
      // A movie or series section that loaded without a single category is shown as empty. Until
      // the names are loaded it counts as browsing, so an empty list of names is not taken for an
      // empty section too early.
      if (_c->namesLoaded && isVodSection(_section) && _c->names.isEmpty()) return QStringLiteral("emptySection");
      return QStringLiteral("browse");
    case PhoneLoadKind::checking:
    case PhoneLoadKind::preparing: return QStringLiteral("loading");
    case PhoneLoadKind::busy: return QStringLiteral("busy");
    case PhoneLoadKind::failed: return QStringLiteral("failed");
    case PhoneLoadKind::empty: return QStringLiteral("emptySection");
  }
  return QStringLiteral("idle");
}

QString PhoneBrowserPage::sectionTitle() const {
  switch (_section) {
    case ContentSection::live: return _l10n._s(QStringLiteral("liveTv"));
    case ContentSection::movies: return _l10n._s(QStringLiteral("movies"));
    case ContentSection::series: return _l10n._s(QStringLiteral("series"));
    case ContentSection::radios: return _l10n._s(QStringLiteral("radios"));
  }
  return {};
}

QObject* PhoneBrowserPage::loadingPanelObject() const { return _loadingPanel.get(); }
QObject* PhoneBrowserPage::searchFieldObject() const { return _searchField.get(); }
QObject* PhoneBrowserPage::contentObject() const { return _content.get(); }
QObject* PhoneBrowserPage::resultsObject() const { return _results.get(); }

// Views other than busy and emptySection get the back label alone, so the view must cope with the
// missing keys.
QVariantMap PhoneBrowserPage::message() const {
  const QString v = viewName();
  QVariantMap m;
  m.insert(QStringLiteral("backLabel"), _l10n._s(QStringLiteral("settingsBack")));
  if (v == u"busy") {
    QString running;
    // With no busy section given, or with radios, running stays empty and the sentence is filled
    // with an empty name.
    if (_c->state.busySection) {
      switch (*_c->state.busySection) {
        case ContentSection::live: running = _l10n._s(QStringLiteral("liveTv")); break;
        case ContentSection::movies: running = _l10n._s(QStringLiteral("movies")); break;
        case ContentSection::series: running = _l10n._s(QStringLiteral("series")); break;
        default: break;
      }
    }
    m.insert(QStringLiteral("icon"), QStringLiteral("hourglass_empty"));
    // If series are loading while the movies page is open, running is the series title and name is
    // the movies title.
    m.insert(QStringLiteral("text"), _l10n._fill(QStringLiteral("loadBusyOther"),
                                                {{QStringLiteral("running"), running}, {QStringLiteral("name"), sectionTitle()}}));
  } else if (v == u"emptySection") {
    m.insert(QStringLiteral("icon"), QStringLiteral("video_library"));
    m.insert(QStringLiteral("title"), sectionTitle());
    m.insert(QStringLiteral("text"), _l10n._s(QStringLiteral("emptySectionBody")));
    m.insert(QStringLiteral("hint"), _l10n._s(QStringLiteral("emptyLibraryHint")));
    m.insert(QStringLiteral("actionLabel"), _l10n._s(QStringLiteral("refresh")));
  }
  return m;
}

// Left navigation always puts the field in the bar. Otherwise height decides: a window 479 high
// has it in the bar, one 480 high gives it a header row of its own. The header extent and
// enterChipRow() depend on this same answer.
bool PhoneBrowserPage::searchInBar() const { return _leftNav || _window.height() < 480; }

QVariantMap PhoneBrowserPage::bar() const {
  const bool master = _c->masterActive();
  // During a master search the number is that of the hits shown, since the listing underneath is
  // not what the user sees.
  const int count = master ? _c->master().countShown() : _c->count();
  return {
      {QStringLiteral("title"), sectionTitle()},
      {QStringLiteral("count"), QString::number(count)},
      {QStringLiteral("countAllowed"), _c->namesLoaded && !_c->categoryLocked},
      {QStringLiteral("backAllowed"), !_leftNav},
      {QStringLiteral("filterAllowed"), !_leftNav},
      {QStringLiteral("searchEmbedded"), searchInBar() && !_compactBar},
      {QStringLiteral("compact"), _compactBar},
      {QStringLiteral("backLabel"), _l10n._s(QStringLiteral("settingsBack"))},
      {QStringLiteral("searchLabel"), _l10n._s(QStringLiteral("search"))},
      {QStringLiteral("filterLabel"), _l10n._s(QStringLiteral("categories"))},
  };
}

QVariantMap PhoneBrowserPage::layoutMap() const {
  // Start and end follow the reading direction. With insets of 40 on the left and 0 on the right,
  // left-to-right gives start 40 and end 0; right-to-left gives start 0 and end 40.
  const double s = _rtl ? _insets.right() : _insets.left();
  const double e = _rtl ? _insets.left() : _insets.right();
  QString rail;
  if (_railSide) rail = *_railSide == NotchRailSide::left ? QStringLiteral("left") : QStringLiteral("right");
  // Follows the physical side, unlike the start and end insets above. The rail is as wide as that
  // inset but at least 48: an inset of 30 gives 48, one of 60 gives 60.
  const double railInset = !_railSide ? 0 : (*_railSide == NotchRailSide::left ? _insets.left() : _insets.right());
  return {
      {QStringLiteral("leftNav"), _leftNav},
      {QStringLiteral("rtl"), _rtl},
      {QStringLiteral("searchInBar"), searchInBar()},
      {QStringLiteral("searchInHeader"), !searchInBar()},
      {QStringLiteral("chipsInHeader"), _c->namesLoaded && !_leftNav},
      {QStringLiteral("headerExtent"), _headerExtent},
      {QStringLiteral("chipHeight"), _c->namesLoaded && !_leftNav ? phone_chips::phoneChipRowHeight(_textScale) : 0.0},
      {QStringLiteral("panelWidth"), PhoneBrowser::leftNavPanelWidth(_window.width()) + s},
      {QStringLiteral("panelRowExtent"), phone_category_panel::phonePanelRowExtent(_textScale)},
      {QStringLiteral("startInset"), s},
      {QStringLiteral("endInset"), e},
      {QStringLiteral("topInset"), _insets.top()},
      {QStringLiteral("bottomInset"), _insets.bottom()},
      {QStringLiteral("rail"), rail},
      {QStringLiteral("railWidth"), std::max(48.0, railInset)},
      {QStringLiteral("railCurrent"), phone_notch_rail::nameOf(railCurrent())},
      {QStringLiteral("textScale"), _textScale},
      {QStringLiteral("screenHeight"), _window.height()},
      {QStringLiteral("barHeight"), kBarHeight},
  };
}

QString PhoneBrowserPage::labelOf(const PhoneCat& cat) const {
  switch (cat.kind) {
    case PhoneCatKind::all: return _l10n._s(QStringLiteral("libraryTabAll"));
    case PhoneCatKind::favourites: return _l10n._s(QStringLiteral("favorites"));
    case PhoneCatKind::recent: return _l10n._s(QStringLiteral("recentlyWatched"));
    case PhoneCatKind::category:
      // The test is on the raw name, and only the label is translated or cleaned. Selection, locks
      // and the sheet go on using cat.name, so a label must never be used to look a category up.
      if (cat.name == u"Uncategorized") return _l10n._s(QStringLiteral("uncategorized"));
      return TextSanitizer::clean(cat.name);
  }
  return {};
}

QString PhoneBrowserPage::iconOf(const PhoneCat& cat) const {
  switch (cat.kind) {
    case PhoneCatKind::all: return QStringLiteral("apps");
    case PhoneCatKind::favourites: return QStringLiteral("favorite");
    case PhoneCatKind::recent: return QStringLiteral("history");
    // Categories have no icon; the empty string tells the view so.
    case PhoneCatKind::category: return {};
  }
  return {};
}

// Keeps the order of the controller's chips, because tapChip() and chipSelectedIndex() use
// positions in that same list.
QVariantList PhoneBrowserPage::chips() const {
  QVariantList out;
  ParentalGuard& guard = ParentalGuard::instance();
  for (const PhoneCat& cat : _c->chips())
    out.append(QVariantMap{{QStringLiteral("label"), labelOf(cat)},
                           {QStringLiteral("icon"), iconOf(cat)},
                           {QStringLiteral("locked"), cat.isCategory() && guard.isCategoryBlocked(cat.name)}});
  return out;
}

int PhoneBrowserPage::chipSelectedIndex() const {
  // A search of a whole movie or series section shows no category: no chip is selected then.
  if (isVodSection(_section) && _c->searchActive()) return -1;
  // Also -1 when the selected category is not among the chips; callers must be ready for that.
  return int(_c->chips().indexOf(_c->selected));
}

QVariantList PhoneBrowserPage::panelEntries() const {
  QVariantList out;
  ParentalGuard& guard = ParentalGuard::instance();
  for (const PhoneCat& cat : _c->panelCats) {
    // An unknown count is passed on as -1, so that 0 still means a category known to be empty.
    const std::optional<int> n = _c->countFor(cat);
    out.append(QVariantMap{{QStringLiteral("label"), labelOf(cat)},
                           {QStringLiteral("icon"), iconOf(cat)},
                           {QStringLiteral("count"), n ? *n : -1},
                           {QStringLiteral("locked"), cat.isCategory() && guard.isCategoryBlocked(cat.name)}});
  }
  return out;
}

// Keeps its selection during a search, unlike chipSelectedIndex(); -1 when the selected entry is
// not in the panel.
int PhoneBrowserPage::panelSelectedIndex() const { return int(_c->panelCats.indexOf(_c->selected)); }

QVariantMap PhoneBrowserPage::texts() const {
  return {{QStringLiteral("back"), _l10n._s(QStringLiteral("settingsBack"))},
          {QStringLiteral("search"), _l10n._s(QStringLiteral("search"))},
          {QStringLiteral("categories"), _l10n._s(QStringLiteral("categories"))},
          {QStringLiteral("searchCategories"), _l10n._s(QStringLiteral("searchCategoriesHint"))},
          {QStringLiteral("liveTv"), _l10n._s(QStringLiteral("liveTv"))},
          {QStringLiteral("movies"), _l10n._s(QStringLiteral("movies"))},
          {QStringLiteral("series"), _l10n._s(QStringLiteral("series"))},
          {QStringLiteral("library"), _l10n._s(QStringLiteral("library"))}};
}

// The rail has no entry for radios, so that section is marked as live.
PhoneRailTarget PhoneBrowserPage::railCurrent() const {
  switch (_section) {
    case ContentSection::movies: return PhoneRailTarget::movies;
    case ContentSection::series: return PhoneRailTarget::series;
    default: return PhoneRailTarget::live;
  }
}

// ---- layout and the bar ----------------------------------------------------------------------

void PhoneBrowserPage::setWindowSize(double width, double height) {
  // A window without an area would upset the layout choice, so the last usable size is kept. An
  // unchanged size returns below without signals.
  if (width <= 0 || height <= 0) return;
  const QSizeF size(width, height);
  if (size == _window) return;
  _window = size;
  recomputeLayout();
}

void PhoneBrowserPage::recomputeLayout() {
  // Read before the rail is chosen, because notchRailFor() decides from these insets.
  _insets = _ports.safeInsets ? _ports.safeInsets(_window) : QMarginsF();
  const bool leftNav = PhoneBrowser::leftNavFor(_window);
  _railSide = PhoneBrowser::notchRailFor(_window, _insets, _rtl);
  const double chipHeight = _c->namesLoaded && !leftNav ? phone_chips::phoneChipRowHeight(_textScale) : 0.0;
  // Must be stored before the next line: searchInBar() reads _leftNav, and an old value would give
  // the wrong header extent.
  _leftNav = leftNav;
  // A portrait window 800 high without left navigation gets the search row plus the chips; at 400
  // high the field sits in the bar and only the chips remain. Chips add nothing until the names
  // are loaded.
  _headerExtent = (searchInBar() ? 0.0 : kHeaderSearchHeight) + chipHeight;
  // The cast gives both branches one pointer type. Switching here keeps the arrow rules in step
  // with the layout just chosen.
  _root.setTraversal(_leftNav ? static_cast<PhoneDirectionalTraversal*>(_navPolicy.get()) : _plainNav.get());
  // Counts are asked for when the panel layout first applies; switching between the layouts later
  // does not ask again.
  if (_leftNav && !_countsAsked) {
    _countsAsked = true;
    afterFrame([this] { _c->ensureCounts(); });
  }
  emit layoutChanged();
  emit changed();
}

// The bar must not shrink while the field is focused or a search is running, since the compact bar
// leaves the embedded field out.
bool PhoneBrowserPage::holdBar() const { return _searchField->hasFocus() || !_c->query.trimmed().isEmpty(); }

void PhoneBrowserPage::setCompact(bool value) {
  if (value == _compactBar || !shown()) return;
  _compactBar = value;
  emit changed();
}

// The bar shrinks or returns only after a run of more than kCompactRun in one direction, so small
// movements do not make it flicker. At the top, or while holdBar() is true, it is full and the run
// starts again from zero.
void PhoneBrowserPage::scrolled(double offset) {
  const double previous = _lastPixels;
  _lastPixels = offset;
  if (offset <= 0 || holdBar()) {
    _scrollRun = 0;
    setCompact(false);
    return;
  }
  const double delta = offset - previous;
  if (delta == 0) return;
  // A change of direction starts a new run: after 30 downwards, a step of -4 resets the run to 0
  // and leaves it at -4, not at 26.
  if ((delta > 0) != (_scrollRun > 0)) _scrollRun = 0;
  _scrollRun += delta;
  // The offset must also have passed the header, so the bar does not shrink while the header is
  // still partly in view.
  if (_scrollRun > kCompactRun && offset > _headerExtent) {
    setCompact(true);
  } else if (_scrollRun < -kCompactRun) {
    setCompact(false);
  }
}

// ---- reaction to the controller ------------------------------------------------------------

void PhoneBrowserPage::syncPanelModel() {
  // Only the loading and failed views use this panel; in other views it keeps what it was last
  // given.
  const QString v = viewName();
  if (v == u"loading") {
    // A state that brings no panel data yet is shown as the checking stage.
    const LoadingPanelData data = _c->state.panel.value_or(LoadingPanelData{QStringLiteral("checking"), 0, -1, std::nullopt});
    _loadingPanel->update(sectionTitle(), data, false);
  } else if (v == u"failed") {
    // Only the failed view passes a retry action, which asks the controller to load again.
    _loadingPanel->update(sectionTitle(), _c->state.panel.value_or(LoadingPanelData::failedPlaceholder()), true,
                          [this] { _c->retry(); });
  }
}

void PhoneBrowserPage::onControllerChanged() {
  if (!shown()) return;
  const QString before = viewName();
  // The controller can drop the query by itself. The field follows, so it does not show text that
  // no longer filters anything.
  if (_c->query.isEmpty() && !_searchText->text().isEmpty()) _searchText->setText(QString());
  const double chipHeight = _c->namesLoaded && !_leftNav ? phone_chips::phoneChipRowHeight(_textScale) : 0.0;
  // The same sum as in recomputeLayout(), and the two must agree. It is worked out again here
  // because the chip row appears once the names are loaded, without any change of window size;
  // layoutChanged is sent only if the result differs.
  const double extent = (searchInBar() ? 0.0 : kHeaderSearchHeight) + chipHeight;
  if (extent != _headerExtent) {
    _headerExtent = extent;
    emit layoutChanged();
  }
  syncPanelModel();
  _content->refresh();
  _results->refresh();
  // Stands for what the list is showing: the selection, the trimmed query and whether the master
  // search is active. A space added after the query leaves the trimmed text as it was, so that
  // alone does not scroll the list back to the top.
  const size_t key = qHashMulti(0, int(_c->selected.kind), _c->selected.name, _c->query.trimmed(), _c->masterActive());
  if (!_viewKey || *_viewKey != key) {
    const bool had = _viewKey.has_value();
    _viewKey = key;
    // The first key is only recorded, as a page that has just opened is already at its top.
    if (had) {
      afterFrame([this] {
        _lastPixels = 0;
        _scrollRun = 0;
        setCompact(false);
        // The run and the last offset are reset along with the jump; otherwise the next scroll
        // step would be measured from the old position and read as a long upward move.
        ++_scrollSerial;
        emit scrollToTop();
      });
    }
  }
  emit changed();
  const QString after = viewName();
  if (after != before && (after == u"loading" || after == u"failed")) afterFrame([this] { _loadingPanel->takeInitialFocus(); });
  // Back from a state screen, the browsing layout is built anew: the element focused in it
  // before (or the first one) takes the focus again.
  if (after != before && before != u"idle" && after == u"browse") refocusAfterRebuild();
  if (_keyEntryTries > 0) afterFrame([this] { focusFirstWhenDrawn(); });
  syncSettling();
}

void PhoneBrowserPage::refocusAfterRebuild() {
  // Touch use needs no focus, and an entry already under way goes on with its own tries and key,
  // so neither starts a new one here.
  if (!shown() || !_started || _keyEntryTries > 0 || !PhoneInputMode::instance().keyboard()) return;
  // Copied because _lastFocusKey follows each focused tap and may change before the entry has
  // finished.
  _entryKey = _lastFocusKey;
  _keyEntryTries = kKeyEntryFrames;
  syncSettling();
  afterFrame([this] { focusFirstWhenDrawn(); });
}

bool PhoneBrowserPage::settling() const {
  // A focus still to be placed counts as unsettled in whatever view is shown. After that only the
  // browsing view can be unsettled: names or a listing loading, or a running master search.
  if (_keyEntryTries > 0) return true;
  if (viewName() != u"browse") return false;
  if (!_c->namesLoaded || _c->loading) return true;
  return _c->masterActive() && _c->master().loading();
}

// Called wherever what settling() reads may have changed; the trace prints only changes.
void PhoneBrowserPage::syncSettling() { emit settlingChanged(); }

void PhoneBrowserPage::focusFirstWhenDrawn() {
  // Any way out of here may end the entry: the trace hears whether the page still settles.
  const auto synced = qScopeGuard([this] { syncSettling(); });
  // Several callers may have queued a look for the same frame. The first that places the focus
  // sets the tries to 0, and the others end here.
  if (_keyEntryTries <= 0 || !shown()) return;
  // A pointer used meanwhile ends the keys' entry.
  if (!PhoneInputMode::instance().keyboard()) {
    _keyEntryTries = 0;
    return;
  }
  // A state screen (busy, loading: its own button holds the focus meanwhile), a listing
  // still loading or rows still being read: the next change of the controller or of the rows
  // looks again. Only frames of a loaded list count against the wait, however long the first
  // load of a large section takes.
  if (viewName() != u"browse" || !_c->namesLoaded || _c->loading || !_c->pagesInFlight().isEmpty()) return;
  // A focus already placed in the browsing layout (the field, a key's move) stays; a state
  // screen's button on its way out does not count.
  bool placed = _searchField->hasFocus();
  // The three groups cover the browsing layout but not the loading panel, whose button therefore
  // does not count as a placed focus.
  for (const PhoneFocusGroup* group : {&_pane, &_panel, &_rail})
    for (PhoneTap* t : group->taps()) placed = placed || t->hasFocus();
  if (placed) {
    _keyEntryTries = 0;
    return;
  }
  // The element that had the focus before its view was rebuilt, when it is drawn again.
  if (!_entryKey.isEmpty()) {
    // A chip that was chosen rebuilds the row around the new choice: the chosen one keeps it.
    const int chip = chipSelectedIndex();
    // If "phone.chip.5" had the focus and the chosen category now leads the row at position 1, the
    // key becomes "phone.chip.1". With no chip selected the old key is tried as it was.
    const QString key = _entryKey.startsWith(QLatin1String("phone.chip.")) && chip >= 0
                            ? QStringLiteral("phone.chip.%1").arg(chip)
                            : _entryKey;
    PhoneTap* again = tapByKey(_root, key);
    // The element has to be drawn as well as found; if it is not, or refuses the focus, the first
    // element of the layout is tried instead.
    if (again && again->sceneRect() && again->requestFocus()) {
      _keyEntryTries = 0;
      return;
    }
  }
  if (_leftNav ? focusSelectedRow() : focusFirstInList()) {
    _keyEntryTries = 0;
    return;
  }
  // The list is not drawn yet: look again after the next frame.
  if (--_keyEntryTries > 0) afterFrame([this] { focusFirstWhenDrawn(); });
}

QString PhoneBrowserPage::focusKey() const {
  const ui::FocusNode* primary = _deps.focus ? _deps.focus->primaryFocus() : nullptr;
  if (!primary) return {};
  // The field's own node is tested before the taps, and it is reported differently while typing. A
  // focus outside the page gives an empty string.
  if (primary == &_searchField->focusNode())
    return _searchField->editing() ? QStringLiteral("search-typing") : QStringLiteral("search-field");
  const PhoneTap* t = PhoneTap::of(primary);
  return t && _root.contains(primary) ? t->key() : QString();
}

QString PhoneBrowserPage::searchTextValue() const { return _searchText->text(); }

int PhoneBrowserPage::searchHits() const { return _c->masterActive() ? int(_c->master().hits().size()) : 0; }

// ---- taps -------------------------------------------------------------------------------------

void PhoneBrowserPage::tapBack() { back(); }

void PhoneBrowserPage::back() {
  if (!shown()) return;
  // Goes by the trimmed query, so a field holding only spaces does not count as a search and Back
  // leaves the page at once.
  if (_c->searchActive()) {
    // The first Back ends the search, the next leaves the page.
    _searchField->endEdit();
    clearSearch();
    if (PhoneTap* wrapper = tapByKey(_root, QStringLiteral("phone.search"))) wrapper->requestFocus();
    return;
  }
  emit popRequested();
}

void PhoneBrowserPage::clearSearch() {
  if (!shown()) return;
  // The field and the controller each hold the text, so both are cleared.
  _searchText->setText(QString());
  _c->clearQuery();
}

void PhoneBrowserPage::tapSearchButton() {
  if (!shown()) return;
  _lastPixels = 0;
  _scrollRun = 0;
  setCompact(false);
  ++_scrollSerial;
  emit scrollToTop();
  // Read at the moment of the tap, as the input mode could change before the frame has passed. A
  // touch opens the field for typing at once; with keys it is only focused and OK starts the
  // typing.
  const bool touch = !PhoneInputMode::instance().keyboard();
  afterFrame([this, touch] {
    _searchField->requestFocus();
    if (touch) _searchField->beginEdit();
  });
}

// Starts typing in either input mode, unlike tapSearchButton(): a page opened for searching should
// take text straight away.
void PhoneBrowserPage::focusSearchField() {
  if (!shown()) return;
  _searchField->requestFocus();
  _searchField->beginEdit();
}

void PhoneBrowserPage::tapFilter() { phonePageDetached(openAllCategories()); }

void PhoneBrowserPage::tapChip(int index) {
  const QList<PhoneCat> list = _c->chips();
  // The tap may come from a row drawn before the chips changed, so a position that no longer
  // exists is ignored.
  if (index < 0 || index >= list.size()) return;
  _c->select(list.at(index));
}

void PhoneBrowserPage::tapPanelEntry(int index) {
  if (index < 0 || index >= _c->panelCats.size()) return;
  _c->select(_c->panelCats.at(index));
}

void PhoneBrowserPage::tapRail(const QString& target) {
  const std::optional<PhoneRailTarget> t = phone_notch_rail::targetNamed(target);
  // A name that matches no rail target is ignored.
  if (t) phonePageDetached(switchTo(*t));
}

void PhoneBrowserPage::tapMessageAction() {
  // Only the empty-section message carries an action, its refresh button, which loads the section
  // again.
  if (shown() && viewName() == u"emptySection") _c->retry();
}

platform::Task<void> PhoneBrowserPage::openAllCategories() {
  if (!_ports.showCategorySheet || !shown()) co_return;
  ParentalGuard& guard = ParentalGuard::instance();
  QList<PhoneCat> pinned;
  QList<PhoneSheetEntry> pinnedEntries;
  // The sheet's numbering runs through the pinned entries first and then the category names.
  // Category chips are skipped here, because each of them would appear a second time among the
  // names.
  for (const PhoneCat& cat : _c->chips()) {
    if (cat.isCategory()) continue;
    pinned.append(cat);
    pinnedEntries.append(PhoneSheetEntry{labelOf(cat), iconOf(cat), false});
  }
  // A copy that outlives the wait below: the controller may load other names while the sheet is
  // open, and the picked number must still point into the list that was shown.
  const QStringList names = _c->names;
  QList<PhoneSheetEntry> nameEntries;
  nameEntries.reserve(names.size());
  for (const QString& n : names)
    nameEntries.append(PhoneSheetEntry{labelOf(PhoneCat::category(n)), QString(), guard.isCategoryBlocked(n)});
  // With 3 pinned entries and the selected category fifth among the names (at = 4), the sheet gets
  // 7. A later pick of 7 is turned back into names.at(4). If the selection is in neither list, -1
  // is passed.
  int selected = int(pinned.indexOf(_c->selected));
  if (selected < 0 && _c->selected.isCategory()) {
    const int at = int(names.indexOf(_c->selected.name));
    if (at >= 0) selected = int(pinned.size()) + at;
  }
  QPointer<PhoneBrowserPage> self(this);
  auto showing = _ports.showCategorySheet(pinnedEntries, names, nameEntries, selected);
  const std::optional<int> picked = co_await showing;
  // The page may have closed while the sheet was open, so it is checked before its members are
  // touched. No pick, or a negative one, changes nothing.
  if (!self || !self->shown() || !picked || *picked < 0) co_return;
  if (*picked < pinned.size()) {
    self->_c->select(pinned.at(*picked));
  } else if (*picked - pinned.size() < names.size()) {
    self->_c->select(PhoneCat::category(names.at(*picked - int(pinned.size()))));
  }
}

platform::Task<void> PhoneBrowserPage::switchTo(PhoneRailTarget target) {
  // A tap on the current section, a second tap while a switch is running, or a page without this
  // port does nothing.
  if (target == railCurrent() || _switching || !_ports.switchSection) co_return;
  _switching = true;
  QPointer<PhoneBrowserPage> self(this);
  try {
    auto switching = _ports.switchSection(target);
    co_await switching;
  } catch (...) {
    // The mark is cleared on failure too, or the rail would stay dead after one error. The page
    // may have been replaced during the wait, hence the check. The exception goes on to the
    // detached step, which logs it.
    if (self) self->_switching = false;
    throw;
  }
  if (self) self->_switching = false;
}

// ---- focus ------------------------------------------------------------------------------------

PhoneTap* PhoneBrowserPage::tapByKey(PhoneFocusGroup& group, const QString& key) const {
  // A view being rebuilt may hold a second copy of a keyed element; the one on screen wins.
  PhoneTap* any = nullptr;
  for (PhoneTap* t : group.taps()) {
    if (t->key() != key) continue;
    if (t->sceneRect()) return t;
    if (!any) any = t;
  }
  // May be an element that is not drawn; callers that need it on screen test sceneRect()
  // themselves.
  return any;
}

bool PhoneBrowserPage::focusFirstInList() {
  // During a master search the hits take the place of the list, so the first element is looked for
  // among them.
  PhoneFocusGroup* list = _c->masterActive() ? _results->group() : _content->group();
  const std::optional<QRectF> area = list->sceneRect();
  if (!area) return false;
  std::vector<PhoneTap*> taps;
  std::vector<QRectF> rects;
  // Taps and rectangles are filled side by side, so the index found for a rectangle also names its
  // tap. Elements that are not drawn are left out of both.
  for (PhoneTap* t : list->taps()) {
    if (const auto r = t->sceneRect()) {
      taps.push_back(t);
      rects.push_back(*r);
    }
  }
  const int i = phone_category_panel::firstFocusInside(rects, *area, _rtl);
  if (i < 0) return false;
  return taps[size_t(i)]->requestFocus();
}

void PhoneBrowserPage::restoreFocus() {
  // Never takes the focus away: a focused search field, or any focused tap on the page, stays as
  // it is.
  if (!shown() || _lastFocusKey.isEmpty() || _searchField->hasFocus()) return;
  for (PhoneTap* t : _root.taps())
    if (t->hasFocus()) return;
  if (PhoneTap* t = tapByKey(_root, _lastFocusKey)) t->requestFocus();
}

bool PhoneBrowserPage::focusSelectedRow() {
  for (PhoneTap* t : _panel.taps())
    if (t->selected() && t->key().startsWith(QLatin1String("phone.panel.row."))) return t->requestFocus();
  return false;
}

bool PhoneBrowserPage::focusSheet() {
  PhoneTap* t = tapByKey(_panel, QStringLiteral("phone.panel.sheet"));
  return t && t->requestFocus();
}

bool PhoneBrowserPage::focusRail() {
  // On a radios page this is the live entry, as railCurrent() has none for radios.
  PhoneTap* t = tapByKey(_rail, phone_notch_rail::keyOf(railCurrent()));
  return t && t->requestFocus();
}

bool PhoneBrowserPage::enterChipRow(ui::FocusNode* current, PhoneTraversalDirection d) {
  // Down from the header's search field enters the chip row below it at the selected chip,
  // or at its first chip (the category shown before leads the row) while a search selects
  // none; not at whichever chip happens to sit under the wide field's middle.
  const PhoneTap* from = PhoneTap::of(current);
  // Applies only where a chip row lies below the field: not with left navigation, not with the
  // field in the bar, and not before the names are loaded. False hands the move to the standard
  // traversal.
  if (d != PhoneTraversalDirection::down || !from || from->key() != u"phone.search" || _leftNav || searchInBar() ||
      !_c->namesLoaded)
    return false;
  const int selected = chipSelectedIndex();
  PhoneTap* chip = tapByKey(_root, QStringLiteral("phone.chip.%1").arg(selected < 0 ? 0 : selected));
  return chip && chip->sceneRect() && chip->requestFocus();
}

void PhoneBrowserPage::onSearchExit(kit::TvSearchExit exit) {
  if (!shown()) return;
  if (exit == kit::TvSearchExit::back) {
    // Takes the same way as the page's own Back, so it ends a running search first and only then
    // leaves.
    back();
    return;
  }
  const std::optional<PhoneTraversalDirection> d = phoneDirectionOfExit(exit);
  PhoneTap* wrapper = tapByKey(_root, QStringLiteral("phone.search"));
  if (!d || !wrapper) return;

  PhoneDirectionalTraversal* nav = _root.traversal();
  // The move is worked out from the wrapper, as if it held the focus and not the inner text field.
  // If nothing lies that way, the wrapper takes the focus, so the exit does not leave it in the
  // text.
  if (nav && !nav->inDirection(&wrapper->node(), *d)) wrapper->requestFocus();
}

ui::KeyResult PhoneBrowserPage::handleKey(const ui::KeyEvent& event) {
  const ui::LogicalKey key = event.logical;
  if (key == ui::keys::GoBack || key == ui::keys::Escape) {
    // Only the press acts, but press and release are both reported as handled, so the release is
    // not passed on without its press.
    if (event.isDown()) back();
    return ui::KeyResult::Handled;
  }
  // An arrow with nothing focused lands on the first element of the page.
  if (phoneTraversalDirectionOf(key) && event.isDown()) {
    // If a tap has the focus, the key is left to the normal traversal. The code below is only for
    // a page whose focus rests on no tap.
    const std::vector<PhoneTap*> taps = _root.taps();
    for (PhoneTap* t : taps)
      if (t->hasFocus()) return ui::KeyResult::Ignored;
    if (_leftNav ? focusSelectedRow() : focusFirstInList()) return ui::KeyResult::Handled;
    // Else the first element on screen; one without a drawn item only when none is drawn.
    for (PhoneTap* t : taps)
      if (t->sceneRect() && t->requestFocus()) return ui::KeyResult::Handled;
    for (PhoneTap* t : taps)
      if (t->requestFocus()) return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

// ---- the running program ---------------------------------------------------------------------

PhonePagePorts PhoneBrowserPage::appPorts(ui::UiEngine& engine, AppServices* app, QObject* page) {
  // The ports hold guarded pointers, the dialog host and the engine, but never the page, because a
  // launch or a dialog can still be running when the page has been replaced.
  PhonePagePorts ports;
  ports.play = PhonePlay::appPorts(engine, app, page);
  const kit::DialogHost host{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()};
  const QPointer<AppServices> services(app);
  // Asked anew for each dialog, so a language changed meanwhile is used; without services the
  // strings are English.
  const auto strings = [services] {
    return services ? services->provider().strings() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
  };
  ports.showOptions = [host, strings](Channel item, LibraryOptionsConfig config) -> platform::Task<std::optional<LibraryOption>> {
    auto showing = showLibraryOptions(host, std::move(item), std::move(config), strings());
    std::optional<LibraryOption> picked = co_await showing;
    co_return picked;
  };
  ports.showMovieDetails = [host, services, strings](Channel movie) -> platform::Task<bool> {
    // Stays empty without services or credentials; the details dialog is then opened with none.
    std::optional<VodCreds> creds;
    if (services)
      if (const auto c = services->provider().creds()) creds = VodCreds{c->base, c->username, c->password};
    auto showing = showMovieDetails(host, creds, std::move(movie), strings());
    const bool play = co_await showing;
    co_return play;
  };
  ports.snack = [](const QString& text, const QString& icon) { kit::showTovraSnack(text, std::nullopt, 2000, icon); };
  const QPointer<QObject> view(page);
  ports.unlockCategory = [view](const QString& category) {
    auto asking = ParentalGuard::instance().ensureAllowed(view, category, QString());
    Q_UNUSED(asking)
  };
  ports.showCategorySheet = [host, strings](QList<PhoneSheetEntry> pinned, QStringList names,
                                            QList<PhoneSheetEntry> nameEntries, int selected) -> platform::Task<std::optional<int>> {
    bool ok = false;
    // Same rule as the textScale port below, so the sheet and the page agree: 1.3 is used as it
    // is, while 4 or a value that is not a number falls back to 1.0.
    const double scale = platform::AppSettings::value(QStringLiteral("text_scale")).toDouble(&ok);
    auto showing = PhoneCategorySheet::show(host, std::move(pinned), std::move(names), std::move(nameEntries), selected,
                                            strings(), ok && scale >= 0.5 && scale <= 3.0 ? scale : 1.0);
    std::optional<int> picked = co_await showing;
    co_return picked;
  };
  ui::UiEngine* e = &engine;
  ports.switchSection = [e, services, strings](PhoneRailTarget target) -> platform::Task<void> {
    // Only the page on top is replaced; whoever pushed the first section page goes on waiting.
    const ui::Route* top = e->navigator().currentRoute();
    // If something else, such as a player, is on top, the switch is dropped, as replacing the top
    // route would remove that instead.
    if (!top || top->name() != QLatin1String("phone_browser")) co_return;
    // A section switch passes the same gate as home's section cards.
    if (target != PhoneRailTarget::library && services) {
      // A hint shows its message and stays on this page, inert does nothing at all, and only open
      // goes on to the switch. The library skips the gate because it has no item count of its own.
      switch (railSectionGate(services->provider(), phone_notch_rail::nameOf(target))) {
        case SectionGate::hint: kit::showTovraSnack(strings()._s(QStringLiteral("emptyLibraryHint")), std::nullopt, 4000); co_return;
        case SectionGate::inert: co_return;
        case SectionGate::open: break;
      }
    }
    if (target == PhoneRailTarget::library) {
      // The library resolves its favourites first; this page stays until it takes its place.
      screens::ScreenContext library{e, services.data(), {}};
      library.place = phone_notch_rail::placeOverSection(e->navigator());
      screens::openScreen(QStringLiteral("library"), library);
      co_return;
    }
    phone_notch_rail::replaceSectionRoute(e->navigator(), [e, services, target]() -> platform::Task<QVariant> {
      return PhoneBrowserPage::push(*e, services.data(), contentSectionFromName(phone_notch_rail::nameOf(target)).value_or(ContentSection::live), false);
    });
    co_return;
  };
  // Safe-area insets: none on the desktop; "phone_notch_inset" simulates a cut-out on the
  // start side of a landscape window.
  ports.safeInsets = [](QSizeF size) {
    bool ok = false;
    const double notch = platform::AppSettings::value(QStringLiteral("phone_notch_inset")).toDouble(&ok);
    // Only a landscape window gets the inset: a value of 44 gives a left margin of 44 at 800 by
    // 400 and none at 400 by 800 or in a square window.
    if (!ok || notch <= 0 || size.width() <= size.height()) return QMarginsF();
    return QMarginsF(notch, 0, 0, 0);
  };
  ports.textScale = [] {
    bool ok = false;
    const double scale = platform::AppSettings::value(QStringLiteral("text_scale")).toDouble(&ok);
    return ok && scale >= 0.5 && scale <= 3.0 ? scale : 1.0;
  };
  ports.rtl = [services] { return services && services->l10n().isRtl(); };
  return ports;
}

}  // namespace ombrix

namespace ombrix {

// Builds the page and its route, gives the route ownership of the page and pushes it. A caller
// that wants the result passes popped, which receives the task of the push; the returned pointer
// does not own the route.
ui::Route* PhoneBrowserPage::open(ui::UiEngine& engine, AppServices* app, ContentSection section, bool focusSearch,
                                  std::optional<platform::Task<QVariant>>* popped) {
  // Has to come before the view is loaded, as QML can only use types that are already registered.
  registerPhoneBrowserQmlTypes();
  const AppLocalizations strings =
      app ? app->provider().strings() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
  // The launches' context: it lives exactly as long as the route.
  auto anchor = std::make_unique<QObject>();
  std::unique_ptr<PhoneBrowserBackend> backend =
      std::make_unique<ServicesPhoneBrowserBackend>(app ? &app->provider() : nullptr);
  auto page = std::make_unique<PhoneBrowserPage>(
      section, focusSearch, std::move(backend), appPorts(engine, app, anchor.get()),
      PhonePageDeps{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()}, strings);
  // Taken before the page is moved into the route, since the steps below still need it; raw does
  // the same for the route, which is moved into push().
  PhoneBrowserPage* p = page.get();
  auto route = widgets::makeScreenRoute(QStringLiteral("phone_browser"), QUrl(QString::fromLatin1(kViewUrl)), p,
                                        /*tovra=*/false);
  ui::Route* raw = route.get();
  p->setRoute(raw);
  // Places the page below the route's scope. The focus watch relies on this when it treats a focus
  // on a node above the page as one handed up from a removed element.
  p->focusNode().setParent(&route->focusScope());
  route->adopt(std::move(anchor));
  route->adopt(std::move(page));
  const QPointer<PhoneBrowserPage> self(p);
  const QPointer<ui::Route> r(raw);
  route->setBackHandler([self](const ui::KeyEvent& event) {
    if (!self || (event.logical != ui::keys::GoBack && event.logical != ui::keys::Escape)) return false;
    // While the field is being typed in, Back is the field's.
    if (self->searchField().editing()) return false;
    if (event.isDown()) self->back();
    return true;
  });
  ui::Navigator* nav = &engine.navigator();
  QObject::connect(p, &PhoneBrowserPage::popRequested, p, [nav, r] {
    // Pops only while this route is on top; otherwise a late or repeated request would close
    // whatever lies above it.
    if (r && r->isCurrent()) nav->pop();
  });
  QCoro::Task<QVariant> pushed = nav->push(std::move(route));
  if (popped) popped->emplace(std::move(pushed));
  p->requestFocus();
  // start() waits until a frame has passed. The guarded pointer covers a page closed before then.
  engine.frames().addPostFrameCallback([self](qint64) {
    if (self) self->start();
  });
  // The callback above runs only after a frame, so one is requested in case nothing else asks for
  // it.
  engine.frames().scheduleFrame();
  return raw;
}

platform::Task<QVariant> PhoneBrowserPage::push(ui::UiEngine& engine, AppServices* app, ContentSection section,
                                                bool focusSearch) {
  std::optional<platform::Task<QVariant>> popped;
  open(engine, app, section, focusSearch, &popped);
  // open() fills popped whenever it is given the pointer; the empty task only guards against
  // reading an optional without a value.
  if (!popped) return phonePageNothing();
  return std::move(*popped);
}

namespace screens {

void openPhoneBrowserScreen(const ScreenContext& context) {
  // Without an engine nothing opens. A missing or unknown section name opens live, and a missing
  // focusSearch counts as false.
  if (!context.engine) return;
  const std::optional<ContentSection> section =
      contentSectionFromName(context.args.value(QStringLiteral("section")).toString());
  const bool focusSearch = context.args.value(QStringLiteral("focusSearch")).toBool();
  PhoneBrowserPage::open(*context.engine, context.app, section.value_or(ContentSection::live), focusSearch);
}

}  // namespace screens
}  // namespace ombrix
