/*
 * Drives My Library: a list of channels (`_src`) is filtered by the guard, sorted and narrowed to
 * one tab, then offered to the view as maps and sections. Changes to the favourites come in
 * through onApp, which drops what has left and schedules refreshNow to resolve what was added.
 * Keys and touches move one focus that is either a tile index or a header control, and end in
 * playing, options or removal. After `_src`, the tab or the sort changes, recompute has to run
 * before focus is set and before rebuild tells the view. Coroutines hold the screen weakly and
 * check it again after a wait.
 */
#include "screens/library/library_screen.h"

#include <QSet>

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "platform/timer.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/text_sanitizer.h"
#include "widgets/library/library_options_dialog.h"
#include "widgets/library/library_phone.h"
#include "widgets/library/library_tiles.h"

namespace ombrix {

using platform::Task;

// Tells whether the set of favourites changed, whatever their order: XOR and sum give the same
// result for A,B and B,A, so a mere reordering goes unnoticed. A URL listed twice cancels itself
// in the XOR, but the sum and the size still show it. The last mask clears the sign bit, so the
// result is never negative.
qint64 libraryFavSignature(const QStringList& favorites) {
  quint64 x = 0, sum = 0;
  for (const QString& url : favorites) {
    const quint64 h = qHash(url, 0);
    x ^= h;
    sum = (sum + h) % (1ull << 30);
  }
  quint64 out = quint64(favorites.size());
  out = out * 1000003ull ^ x;
  out = out * 1000003ull ^ sum;
  return qint64(out & 0x7fffffffffffffffull);
}

LibraryScreen::LibraryScreen(LibraryPorts ports, QList<Channel> items, QObject* parent)
    : ui::ViewModel(QStringLiteral("library-root"), parent),
      _ports(std::move(ports)),
      _src(std::move(items)),
      _refreshTimer(std::make_unique<platform::Timer>([this] {
        auto running = refreshNow();  // goes on by itself; it re-checks this screen after each wait
        Q_UNUSED(running)
      })),
      _followUpTimer(std::make_unique<platform::Timer>([this] { scheduleRefresh(0); })),
      _quietTimer(std::make_unique<platform::Timer>([] {})) {
  // This snapshot is what the first onApp compares with; without it the whole set would count as
  // newly added.
  if (hasApp()) {
    _favSnapshot = _ports.favorites();
    _favSig = libraryFavSignature(_favSnapshot);
  }
  // If the OK that opened the screen is still down, its release must not play the first tile.
  _okGesture.heldOver = _ports.activationHeld && _ports.activationHeld();
  recompute();
  if (_items.isEmpty()) {
    // Header controls are numbered 0 for Back, 1 to 4 for the tabs and 5 for the sort; -1 means
    // that focus is in the grid. With no tile to focus, the current tab's pill takes it, or Back
    // when nothing is visible at all.
    _headerFocus = _visible.isEmpty() ? 0 : int(_tab) + 1;
  } else {
    _focusIndex = 0;
    _lastFocusUrl[LibraryTab::all] = _items.first().streamUrl();
  }
}

LibraryScreen::~LibraryScreen() = default;

AppLocalizations LibraryScreen::l10n() const {
  return _ports.l10n ? _ports.l10n() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
}

void LibraryScreen::shown() {
  if (_ports.syncIfStale) _ports.syncIfStale();
}

// ---- data ------------------------------------------------------------------------------------

void LibraryScreen::recompute() {
  // Rebuilds what is derived from `_src`: order, visible list, counts, items of the tab. It
  // neither moves the focus nor tells the view, so callers follow with a focus step where indices
  // may have shifted, and with rebuild.
  _order.clear();
  if (hasApp()) {
    const QStringList favs = _ports.favorites();
    QSet<QString> inSrc;
    for (const Channel& c : _src) inSrc.insert(c.streamUrl());
    // The rank is the position among all favourites, not within `_src`: with favourites A, B, C
    // and only A and C loaded, the ranks are 0 and 2.
    for (int i = 0; i < favs.size(); ++i)
      if (inSrc.contains(favs[i])) _order.insert(favs[i], i);
  } else {
    // Without an app the given order is kept by descending ranks: three items get 3, 2 and 1.
    for (int i = 0; i < _src.size(); ++i) _order.insert(_src[i].streamUrl(), int(_src.size()) - i);
  }
  // Counts and items both come from the filtered list, so a title the guard hides does not show in
  // the numbers on the tabs either.
  _visible = _ports.filterVisible ? _ports.filterVisible(_src) : _src;
  _counts = libraryCounts(_visible);
  _items = arrangeLibrary(_visible, _order, _sort, _tab);
  // The cached layout describes the old items; layoutNow builds a new one when it is next asked.
  _layout.reset();
}

// Searches only the items of the current tab, so -1 can also mean that the channel is in another
// tab or hidden by the guard.
int LibraryScreen::indexOfUrl(const QString& url) const {
  for (int i = 0; i < _items.size(); ++i)
    if (_items[i].streamUrl() == url) return i;
  return -1;
}

std::optional<Channel> LibraryScreen::focusedChannel() const {
  if (_focusIndex < 0 || _focusIndex >= _items.size()) return std::nullopt;
  return _items[_focusIndex];
}

void LibraryScreen::setFocusState(int index, int header) {
  if (index == _focusIndex && header == _headerFocus) return;
  _focusIndex = index;
  _headerFocus = header;
  emit focusChanged();
}

// Brings the focus back into range after the list shrank: index 7 with five items left becomes 4,
// and with none left it goes to the header. A focus on a tab or the sort falls back to Back when
// nothing is visible.
void LibraryScreen::clampFocus() {
  int index = _focusIndex, header = _headerFocus;
  if (index < 0) {
    if (header > 0 && _visible.isEmpty()) header = 0;
  } else if (_items.isEmpty()) {
    index = -1;
    header = _visible.isEmpty() ? 0 : int(_tab) + 1;
  } else if (index >= _items.size()) {
    index = int(_items.size()) - 1;
  }
  setFocusState(index, header);
}

std::optional<QString> LibraryScreen::caption() const {
  if (!hasApp()) return std::nullopt;
  // Hidden duplicates are taken off because they never get a tile of their own. With 120
  // favourites, 5 duplicates and 100 loaded channels the caption reads 100 of 115; with 115 loaded
  // there is none.
  const int total = int(_ports.favorites().size()) - (_ports.hiddenDuplicates ? _ports.hiddenDuplicates() : 0);
  if (_src.size() < total)
    return l10n()._fill(QStringLiteral("libraryShowing"),
                        {{QStringLiteral("n"), QString::number(_src.size())}, {QStringLiteral("m"), QString::number(total)}});
  return std::nullopt;
}

std::optional<QString> LibraryScreen::unresolvedCaption() const {
  // Meant for the case where favourites exist but none has been loaded. If `_src` has entries and
  // the guard hides them all, the result is empty and the ordinary empty text is shown.
  if (_visible.isEmpty() && _src.isEmpty()) return caption();
  return std::nullopt;
}

// ---- following the favourites ---------------------------------------------------------------

void LibraryScreen::onGuard() {
  // The favourites themselves are unchanged, so filtering again is enough and nothing has to be
  // resolved.
  recompute();
  clampFocus();
  rebuild();
}

void LibraryScreen::onApp() {
  if (!hasApp()) return;
  const QStringList current = _ports.favorites();
  const qint64 sig = libraryFavSignature(current);
  // The provider signals for other changes as well; an equal signature ends the work here.
  if (sig == _favSig) return;
  _favSig = sig;
  const QStringList old = _favSnapshot;
  _favSnapshot = current;
  const QSet<QString> now(current.cbegin(), current.cend());
  const QSet<QString> before(old.cbegin(), old.cend());
  int added = 0, removed = 0;
  for (const QString& u : now)
    if (!before.contains(u)) ++added;
  for (const QString& u : before)
    if (!now.contains(u)) ++removed;
  // During a refresh, or in the quiet time after a slow one, a change that adds no more than it
  // removes starts no new resolution. One URL swapped for another (1 added, 1 removed) stays
  // quiet; two added for one removed does not.
  const bool quietNow = (_refreshing || _quietTimer->isActive()) && added <= removed;
  QList<Channel> kept;
  bool lostUnavailable = false;
  for (const Channel& c : _src) {
    if (now.contains(c.streamUrl())) kept << c;
    else if (isUnavailableFavorite(c)) lostUnavailable = true;
  }
  if ((added > 0 || lostUnavailable) && !quietNow) {
    _followUpTimer->stop();
    _followUpArmed = true;
    // Back to zero, so the next refresh matches by name again; refreshNow does that only on the
    // first run after such a change.
    _refreshCount = 0;
    scheduleRefresh();
  }
  // No loaded channel has left, so list and focus stay; the rebuild only brings the caption's
  // numbers up to date.
  if (kept.size() == _src.size()) {
    rebuild();
    return;
  }
  // Focus is followed by URL, since removing an earlier tile shifts the indices. If the focused
  // channel itself has left, clampFocus keeps the position.
  const std::optional<Channel> focused = focusedChannel();
  _src = kept;
  recompute();
  if (focused) {
    const int at = indexOfUrl(focused->streamUrl());
    if (at >= 0) setFocusState(at, _headerFocus);
  }
  clampFocus();
  rebuild();
}

bool LibraryScreen::refreshPending() const { return _refreshTimer->isActive(); }
bool LibraryScreen::quiet() const { return _quietTimer->isActive(); }

void LibraryScreen::scheduleRefresh(int delayMs) {
  // A request during a running refresh is only noted, and refreshNow schedules one more run when
  // it ends. Ten requests still give one.
  if (_refreshing) {
    _refreshAgain = true;
    return;
  }
  // A waiting timer is left alone, so a burst of changes cannot push the refresh further and
  // further back; a shorter delay asked for meanwhile has no effect either.
  if (!_refreshTimer->isActive()) _refreshTimer->start(delayMs);
}

void LibraryScreen::armFollowUp() {
  // Works once per arming: onApp sets the flag, the first slow refresh uses it up. A catalogue
  // that stays slow therefore does not lead to endless follow-ups.
  if (!_followUpArmed) return;
  _followUpArmed = false;
  _followUpTimer->stop();
  _followUpTimer->start(kFollowUpMs);
}

Task<void> LibraryScreen::refreshNow() {
  if (!hasApp() || _refreshing || !_ports.resolve) co_return;
  // The list must not change under an open options dialog or while an item is being opened, so the
  // refresh tries again later.
  if (_optionsOpen || _playing) {
    scheduleRefresh(kBusyRetryMs);
    co_return;
  }
  _refreshing = true;
  const bool matchNames = _refreshCount < 1;
  ++_refreshCount;
  // Shared between the timer's callback and this coroutine; it turns true if the resolution is
  // still running after kSlowMs.
  auto slow = std::make_shared<bool>(false);
  auto slowTimer = std::make_unique<platform::Timer>([slow] { *slow = true; });
  slowTimer->start(kSlowMs);
  const QPointer<LibraryScreen> self(this);
  std::optional<LibraryFavorites> result;
  try {
    auto resolving = _ports.resolve(libraryFavoritesLimit(int(_ports.favorites().size())), matchNames);
    LibraryFavorites got = co_await resolving;
    result = std::move(got);
  } catch (const std::exception& e) {
    platform::logLine("Library", QStringLiteral("refresh failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  slowTimer->stop();
  if (!self) co_return;
  if (*slow) {
    armFollowUp();
    _quietTimer->stop();
    _quietTimer->start(kFollowUpMs);
  }
  if (result) {
    // Read anew after the wait: a favourite removed in the meantime must not come back with the
    // result.
    const QStringList favs = _ports.favorites();
    const QSet<QString> favSet(favs.cbegin(), favs.cend());
    QSet<QString> listed;
    for (const Channel& c : _src) listed.insert(c.streamUrl());
    QList<Channel> fresh;
    // Found channels go first, so a URL that appears in both lists is added as found. Entries
    // already in `_src` are skipped; this merge only adds.
    for (const ChannelList* list : {&result->found, &result->unavailable})
      for (const Channel& c : *list) {
        const QString url = c.streamUrl();
        if (!favSet.contains(url) || listed.contains(url)) continue;
        listed.insert(url);
        fresh << c;
      }
    if (!fresh.isEmpty()) {
      const std::optional<Channel> focused = focusedChannel();
      _src += fresh;
      recompute();
      if (focused) {
        const int at = indexOfUrl(focused->streamUrl());
        if (at >= 0) setFocusState(at, _headerFocus);
      }
      clampFocus();
      rebuild();
      if (_focusIndex >= 0) reveal(_focusIndex);
    }
  }
  // Has to be cleared before scheduleRefresh, which would otherwise just note the request again
  // and start no timer.
  _refreshing = false;
  if (_refreshAgain) {
    _refreshAgain = false;
    scheduleRefresh();
  }
}

// ---- layout and scrolling --------------------------------------------------------------------

void LibraryScreen::setLayout(double width, double height, double screenWidth, double screenHeight, double textScale) {
  // The stored text size wins over the one reported by the view, which counts only when the port
  // is unset.
  if (_ports.textScale) textScale = _ports.textScale();
  if (width <= 0 || height <= 0) return;
  const bool tv = _ports.tvDevice && _ports.tvDevice();
  const QSizeF screen(screenWidth, screenHeight);
  const QSizeF available(width, height);
  const LibraryMetrics m = PhoneLibrary::enabledFor(screen, tv) ? PhoneLibrary::metrics(available, textScale, screen)
                                                                : LibraryMetrics::resolve(tv, available);
  // Stored even if the metrics turn out equal, because the footer and the width of live tiles are
  // worked out from it.
  _available = available;
  if (_metrics && *_metrics == m) return;
  _metrics = m;
  _layout.reset();
  rebuild();
}

void LibraryScreen::setViewport(double height) { _viewport = std::max(0.0, height); }

void LibraryScreen::scrolledTo(double y) {
  const LibraryLayout* layout = layoutNow();
  const double max = layout ? std::max(0.0, layout->contentHeight() - _viewport) : 0.0;
  // The view reports a scroll it has already made, so no signal goes back; the clamp keeps
  // overscroll out of later reveal calculations.
  _scrollY = std::clamp(y, 0.0, max);
}

const LibraryLayout* LibraryScreen::layoutNow() {
  // Null until the view has reported a size. The returned pointer is good only until recompute or
  // setLayout drops the cached layout, so don't keep it across those calls.
  if (!_metrics) return nullptr;
  if (!_layout) _layout.emplace(*_metrics, _tab == LibraryTab::all, librarySectionsOf(_items, _tab));
  return &*_layout;
}

double LibraryScreen::contentHeight() const {
  if (!_metrics) return 0;
  // Being const it cannot fill the cache, so it builds a layout of its own for the one number.
  return LibraryLayout(*_metrics, _tab == LibraryTab::all, librarySectionsOf(_items, _tab)).contentHeight();
}

void LibraryScreen::reveal(int index) {
  const LibraryLayout* layout = layoutNow();
  if (!layout || index < 0 || index >= layout->itemCount()) return;
  const double max = std::max(0.0, layout->contentHeight() - _viewport);
  const double target = std::clamp(layout->scrollTarget(index, _scrollY, _viewport), 0.0, max);
  // Moves of less than half a pixel are not signalled, so a tile that is already in view causes no
  // jitter.
  if (std::abs(target - _scrollY) < 0.5) return;
  _scrollY = target;
  emit scrollChanged();
}

void LibraryScreen::revealTop() {
  if (_scrollY == 0) return;
  _scrollY = 0;
  emit scrollChanged();
}

// ---- focus -----------------------------------------------------------------------------------

void LibraryScreen::focusTile(int index) {
  // Each tab remembers its last focused channel by URL, which still fits after sorting or
  // filtering; coming down from the header returns to it.
  setFocusState(index, -1);
  if (index >= 0 && index < _items.size()) _lastFocusUrl[_tab] = _items[index].streamUrl();
  reveal(index);
}

void LibraryScreen::moveFocus(LibraryDir dir) {
  if (_headerFocus >= 0) {
    moveHeader(dir);
    return;
  }
  const LibraryLayout* layout = layoutNow();
  if (!layout || _focusIndex < 0 || _focusIndex >= _items.size()) return;
  const bool rtl = _ports.rtl && _ports.rtl();
  const std::optional<int> target = layout->move(_focusIndex, dir, rtl);
  // No target means the move leaves the grid: focus goes to the current tab's pill, or to Back if
  // nothing is visible, and the list scrolls up so the first rows show beneath it.
  if (!target) {
    setFocusState(-1, _visible.isEmpty() ? 0 : int(_tab) + 1);
    revealTop();
  } else if (*target != _focusIndex) {
    focusTile(*target);
  }
}

void LibraryScreen::moveHeader(LibraryDir dir) {
  const bool rtl = _ports.rtl && _ports.rtl();
  const bool twoRow = _metrics && _metrics->twoRowHeader;
  // No value means the key does nothing here, -1 enters the grid, and 0 to 5 is the control to
  // focus. Moving between pills only changes the focus; the tab itself is not switched yet.
  const std::optional<int> r = libraryHeaderMove(_headerFocus, dir, !_visible.isEmpty(), rtl, _tab, twoRow);
  if (!r) return;
  if (*r == -1) {
    // Going down from a tab's pill selects that tab first: pill 3 is LibraryTab(2). The tile must
    // be looked up afterwards, in the new items.
    if (_headerFocus >= 1 && _headerFocus <= 4) selectTab(LibraryTab(_headerFocus - 1));
    if (!_items.isEmpty()) {
      const int at = indexOfUrl(_lastFocusUrl.value(_tab));
      // If the remembered channel is no longer in this tab, the first tile is taken.
      focusTile(at >= 0 ? at : 0);
    }
    return;
  }
  setFocusState(_focusIndex, *r);
}

void LibraryScreen::selectTab(LibraryTab tab) {
  if (tab == _tab) return;
  _tab = tab;
  recompute();
  rebuild();
  revealTop();
}

void LibraryScreen::cycleSort() {
  _sort = _sort == LibrarySort::recent ? LibrarySort::az : (_sort == LibrarySort::az ? LibrarySort::za : LibrarySort::recent);
  recompute();
  rebuild();
  revealTop();
}

void LibraryScreen::activate() {
  if (_headerFocus < 0) {
    if (const auto item = focusedChannel()) {
      auto playing = playGuarded(*item);  // goes on by itself
      Q_UNUSED(playing)
    }
  } else if (_headerFocus == 0) {
    tapBack();
  } else if (_headerFocus == 5) {
    cycleSort();
  } else {
    selectTab(LibraryTab(_headerFocus - 1));
  }
}

// ---- touch -----------------------------------------------------------------------------------

void LibraryScreen::tapTile(int index) {
  // The view may still hold an index from before the last change, so it is checked against the
  // current items. The channel is passed by value and survives later changes to the list.
  if (index < 0 || index >= _items.size()) return;
  focusTile(index);
  auto playing = playGuarded(_items[index]);
  Q_UNUSED(playing)
}

void LibraryScreen::holdTile(int index) {
  if (index < 0 || index >= _items.size()) return;
  focusTile(index);
  auto opening = openOptions(_items[index]);
  Q_UNUSED(opening)
}

void LibraryScreen::tapBack() {
  if (_ports.close) _ports.close();
}

void LibraryScreen::tapTab(int tab) {
  if (tab < 0 || tab > 3) return;
  setFocusState(-1, tab + 1);
  selectTab(LibraryTab(tab));
}

void LibraryScreen::tapSort() {
  setFocusState(-1, 5);
  cycleSort();
}

// ---- keys ------------------------------------------------------------------------------------

namespace {

bool libActivationKey(const ui::KeyEvent& event) { return kit::tvIsActivateKey(event); }

std::optional<LibraryDir> libDirOf(ui::LogicalKey key) {
  if (key == ui::keys::ArrowUp) return LibraryDir::up;
  if (key == ui::keys::ArrowDown) return LibraryDir::down;
  if (key == ui::keys::ArrowLeft) return LibraryDir::left;
  if (key == ui::keys::ArrowRight) return LibraryDir::right;
  return std::nullopt;
}

}  // namespace

ui::KeyResult LibraryScreen::earlyKey(const ui::KeyEvent& event) {
  if (!libActivationKey(event)) return ui::KeyResult::Ignored;
  // While the opening OK is held, its repeats are swallowed before the focused node sees them, so
  // they cannot count as a long press on a tile. The first real press or release ends this and
  // passes on as usual.
  if (event.isRepeat()) return _swallowRepeats ? ui::KeyResult::Handled : ui::KeyResult::Ignored;
  _swallowRepeats = false;
  return ui::KeyResult::Ignored;
}

ui::KeyResult LibraryScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  // Left unhandled for the route's Back handler.
  if (event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape) return KeyResult::Ignored;
  if (const auto dir = libDirOf(event.logical)) {
    // Press and auto-repeat both move, so a held arrow keeps going; the release does nothing.
    if (event.isUp()) return KeyResult::Ignored;
    moveFocus(*dir);
    return KeyResult::Handled;
  }
  if (libActivationKey(event)) {
    LibraryOkAction action;
    if (event.isDown()) action = _okGesture.down();
    else if (event.isRepeat()) action = _okGesture.repeat();
    else action = _okGesture.up();
    if (action == LibraryOkAction::openMenu) {
      if (const auto item = focusedChannel()) {
        auto opening = openOptions(*item);
        Q_UNUSED(opening)
      }
    } else if (action == LibraryOkAction::activate) {
      activate();
    }
    // Handled even when the gesture has not decided yet, so no part of a press of OK reaches
    // another handler.
    return KeyResult::Handled;
  }
  if (kit::tvRemoteContextMenu(event.logical) || event.logical == ui::keys::Delete) {
    // Only a fresh press opens the options; repeats of a held key would ask again and again.
    if (!event.isDown()) return KeyResult::Ignored;
    const auto item = focusedChannel();
    if (!item) return KeyResult::Ignored;
    auto opening = openOptions(*item);
    Q_UNUSED(opening)
    return KeyResult::Handled;
  }
  return KeyResult::Ignored;
}

// ---- actions ---------------------------------------------------------------------------------

Task<void> LibraryScreen::openOptions(Channel item) {
  if (_optionsOpen || !_ports.options) co_return;
  // Stays set until a chosen removal has finished, which makes refreshNow wait and keeps a second
  // dialog away.
  _optionsOpen = true;
  const QPointer<LibraryScreen> self(this);
  auto asking = askLibraryOptions(_ports.options, item, "Library");
  const LibraryOptionsAnswer answer = co_await asking;
  if (!self) co_return;
  _optionsOpen = !answer.failed;
  if (answer.failed) co_return;
  const std::optional<LibraryOption> choice = answer.choice;
  // The OK that picked an option may still be down when the dialog closes; its release must not
  // start the tile underneath.
  _okGesture.heldOver = _ports.activationHeld && _ports.activationHeld();
  requestFocus();
  if (choice == LibraryOption::play) {
    auto playing = playGuarded(item);  // goes on by itself
    Q_UNUSED(playing)
  } else if (choice == LibraryOption::remove) {
    auto removing = remove(item);
    co_await removing;
    if (!self) co_return;
  }
  _optionsOpen = false;
}

// The tile goes first and the favourite is changed afterwards, so the screen reacts at once. When
// the change then reaches onApp, the URL is already out of `_src`, which leaves nothing more to
// drop.
Task<void> LibraryScreen::remove(Channel item) {
  const QString url = item.streamUrl();
  const int idx = indexOfUrl(url);
  const bool shown = idx >= 0;
  if (shown) {
    _src.removeIf([&url](const Channel& c) { return c.streamUrl() == url; });
    _lastFocusUrl.remove(_tab);
    recompute();
    if (_items.isEmpty()) {
      setFocusState(-1, _visible.isEmpty() ? 0 : int(_tab) + 1);
      rebuild();
    } else {
      // The item that moves up takes the focus: removing index 2 of five focuses the new index 2,
      // removing the last one (4) focuses 3.
      const int next = std::clamp(idx, 0, int(_items.size()) - 1);
      setFocusState(next, -1);
      _lastFocusUrl[_tab] = _items[next].streamUrl();
      rebuild();
      reveal(next);
    }
  }
  bool removed = true;
  bool toggled = false;
  const QPointer<LibraryScreen> self(this);
  // The port toggles, so calling it for a channel that is no longer a favourite would add it
  // again.
  if (hasApp() && _ports.isFavorite && _ports.isFavorite(item) && _ports.toggleFavorite) {
    toggled = true;
    // Copied because the screen, and its ports with it, may be gone when the toggle returns.
    const auto isFavorite = _ports.isFavorite;
    try {
      auto toggling = _ports.toggleFavorite(item);
      co_await toggling;
      removed = !isFavorite(item);
    } catch (const std::exception& e) {
      removed = false;
      platform::logLine("Library", QStringLiteral("remove failed: %1").arg(QString::fromUtf8(e.what())),
                        platform::LogLevel::Warning);
    }
  }
  // Stay silent if no tile was shown and no favourite changed.
  if (!self || !(shown || toggled) || !_ports.snack) co_return;
  // The message says what really happened to the favourite.
  const AppLocalizations strings = l10n();
  if (removed) _ports.snack(strings._s(QStringLiteral("libraryRemoved")), QStringLiteral("favorite_border"), kit::SnackMessenger::kDefaultDurationMs);
  else _ports.snack(strings._s(QStringLiteral("libraryRemoveFailed")), QStringLiteral("error_outline"), kit::SnackMessenger::kDefaultDurationMs);
}

Task<void> LibraryScreen::playGuarded(Channel item) {
  // One opening at a time: a second OK during the PIN question or while a player is starting is
  // ignored.
  if (_playing) co_return;
  _playing = true;
  const QPointer<LibraryScreen> self(this);
  const auto held = _ports.activationHeld;
  try {
    auto opening = open(item);
    co_await opening;
  } catch (const std::exception& e) {
    platform::logLine("Library", QStringLiteral("open failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  if (!self) co_return;
  // The release of an OK still held when playback returns must not start the item again.
  if (held && held()) _okGesture.heldOver = true;
  _playing = false;
}

Task<void> LibraryScreen::open(Channel item) {
  const QPointer<LibraryScreen> self(this);
  // An unavailable favourite is not played: it leads either to the question about a similar title
  // or to a message saying why.
  if (isUnavailableFavorite(item)) {
    const auto reason = favoriteUnavailableReason(item);
    if (reason == FavUnavailableReason::similar && hasApp()) {
      auto asking = askSimilar(item, false);
      co_await asking;
    } else {
      unavailableSnack(reason == FavUnavailableReason::otherVersion);
    }
    co_return;
  }
  if (_ports.ensureAllowed) {
    auto gate = _ports.ensureAllowed(item.groupTitle(), item.name());
    const bool allowed = co_await gate;
    // The gate may have waited on a dialog, so besides its answer the screen itself has to be
    // still there before the ports are read.
    if (!allowed || !self) co_return;
  }
  // Copied into a local so the function lives on if the screen closes while it runs.
  const auto port = libraryIsBareSeries(item) ? _ports.openSeries : _ports.play;
  if (!port) co_return;
  auto running = port(item);
  co_await running;
}

// ---- unavailable favourites and similar titles -----------------------------------------------

void LibraryScreen::unavailableSnack(bool otherVersion) {
  if (!_ports.snack) return;
  const QString key = otherVersion ? QStringLiteral("favOtherVersionMessage") : QStringLiteral("favUnavailableMessage");
  _ports.snack(l10n()._s(key), QStringLiteral("link_off"), 5000);
}

Task<void> LibraryScreen::askSimilar(Channel item, bool again) {
  if (!hasApp()) co_return;
  const QPointer<LibraryScreen> self(this);
  const QString url = item.streamUrl();
  // The first round uses an offer that is already known; the second (`again`) skips it, because
  // adopting that one has just failed.
  if (!again && _ports.similarOfferFor) {
    if (const std::optional<Channel> offer = _ports.similarOfferFor(url)) {
      auto offering = offerSimilar(item, *offer, again);
      co_await offering;
      co_return;
    }
  }
  SimilarOfferState state;
  // Starts as undecided, so a missing port or an exception ends in the could-not-resolve message
  // and does not mark the favourite as having no similar title.
  state.undecided = true;
  if (_ports.rederiveSimilarOffer) {
    try {
      auto deriving = _ports.rederiveSimilarOffer(url);
      state = co_await deriving;
    } catch (...) {
      state = SimilarOfferState{};
      state.undecided = true;
    }
  }
  if (!self) co_return;
  // The order matters: a title adopted already needs no question, an offer is asked about, an
  // undecided answer changes nothing. Only a definite "none" rewrites the entry's reason.
  if (state.adopted) {
    replaceOffer(item, *state.adopted);
  } else if (state.offer) {
    auto offering = offerSimilar(item, *state.offer, again);
    co_await offering;
  } else if (state.undecided) {
    if (_ports.snack)
      _ports.snack(l10n()._s(QStringLiteral("cwResolveFailedMessage")), QStringLiteral("sync_problem"), 5000);
  } else {
    restateOffer(item, state.otherVersion);
    unavailableSnack(state.otherVersion);
  }
}

Task<void> LibraryScreen::offerSimilar(Channel item, Channel offer, bool again) {
  if (!hasApp()) co_return;
  const QPointer<LibraryScreen> self(this);
  // The offer can belong to another category than the favourite, so the guard is asked about it
  // before its name appears in the question.
  if (_ports.ensureAllowed) {
    auto gate = _ports.ensureAllowed(offer.groupTitle(), offer.name());
    const bool allowed = co_await gate;
    if (!allowed || !self) co_return;
  }
  if (!_ports.confirm) co_return;
  const AppLocalizations strings = l10n();
  const QString body =
      strings._fill(QStringLiteral("favSimilarConfirmBody"), {{QStringLiteral("name"), TextSanitizer::clean(offer.name())}});
  auto asking = _ports.confirm(strings._s(QStringLiteral("favSimilarConfirmTitle")), body);
  const bool yes = co_await asking;
  if (!yes || !self) co_return;
  std::optional<Channel> adopted;
  if (_ports.adoptSimilar) {
    try {
      auto adopting = _ports.adoptSimilar(item.streamUrl(), offer);
      adopted = co_await adopting;
    } catch (...) {
      adopted.reset();
    }
  }
  if (!self) co_return;
  if (adopted) {
    replaceOffer(item, *adopted);
  } else if (!again) {
    // Adoption failed in the first round, so the offer is derived afresh and asked once more. With
    // `again` set, a second failure ends in the message, which limits this to two rounds.
    auto asking2 = askSimilar(item, true);
    co_await asking2;
  } else {
    unavailableSnack(false);
  }
}

void LibraryScreen::replaceOffer(const Channel& item, const Channel& replacement) {
  QList<Channel> list = _src;
  int a = -1;
  bool present = false;
  for (int i = 0; i < list.size(); ++i) {
    if (a < 0 && list[i].streamUrl() == item.streamUrl()) a = i;
    if (list[i].streamUrl() == replacement.streamUrl()) present = true;
  }
  if (a >= 0) {
    // The replacement takes the old entry's place. If it is already listed elsewhere, the old
    // entry is just removed, so one URL never gets two tiles here.
    if (present) list.removeAt(a);
    else list[a] = replacement;
  } else if (!present) {
    list << replacement;
  }
  _src = list;
  recompute();
  const int b = indexOfUrl(replacement.streamUrl());
  // The replacement is in `_src` but not among the shown items, for instance because the guard
  // hides it, so the focus is only kept in range.
  if (b < 0) {
    clampFocus();
    rebuild();
    return;
  }
  setFocusState(b, -1);
  _lastFocusUrl[_tab] = replacement.streamUrl();
  rebuild();
  reveal(b);
}

void LibraryScreen::restateOffer(const Channel& item, bool otherVersion) {
  // The reason is part of the id: `unavail:s:abc` becomes `unavail:v:abc` for another version,
  // else `unavail:abc`. The 10 skipped below is the length of `unavail:s:`.
  const QString prefix = otherVersion ? QStringLiteral("unavail:v:") : QStringLiteral("unavail:");
  for (Channel& c : _src) {
    if (c.streamUrl() != item.streamUrl() || !c.id().startsWith(QLatin1String("unavail:s:"))) continue;
    ChannelFields f;
    f.id = prefix + c.id().mid(10);
    f.name = c.name();
    f.streamUrl = c.streamUrl();
    f.logoUrl = c.logoUrl();
    f.groupTitle = c.groupTitle();
    f.type = c.type();
    f.catchupDays = 0;
    // Rebuilt from its fields under the new id. The URL stays the same, so order, remembered focus
    // and lookups still match.
    c = Channel(std::move(f));
  }
  recompute();
  rebuild();
}

// ---- view data -------------------------------------------------------------------------------

QVariantMap LibraryScreen::metricsMap() const {
  // Empty until the first setLayout, so the view has to cope with absent keys.
  if (!_metrics) return {};
  const LibraryMetrics& m = *_metrics;
  const double pill = m.tv ? 44 : (m.compact ? 36 : 40);
  return {
      {QStringLiteral("tv"), m.tv},
      {QStringLiteral("phone"), m.phone},
      {QStringLiteral("compact"), m.compact},
      {QStringLiteral("twoRowHeader"), m.twoRowHeader},
      {QStringLiteral("showTitle"), m.showTitle},
      {QStringLiteral("sidePadding"), m.sidePadding},
      {QStringLiteral("gap"), m.gap},
      {QStringLiteral("headerHeight"), m.headerHeight},
      {QStringLiteral("footerHeight"), m.footerHeight},
      {QStringLiteral("sectionHeaderHeight"), m.sectionHeaderHeight},
      {QStringLiteral("columns"), m.columns},
      {QStringLiteral("tileWidth"), m.tileWidth},
      {QStringLiteral("posterHeight"), m.posterHeight},
      {QStringLiteral("liveTileHeight"), m.liveTileHeight},
      {QStringLiteral("posterCaptionHeight"), m.posterCaptionHeight},
      {QStringLiteral("posterTitleSize"), m.posterTitleSize},
      {QStringLiteral("posterMetaSize"), m.posterMetaSize},
      {QStringLiteral("focusLift"), m.focusLift},
      {QStringLiteral("focusScale"), m.focusScale},
      {QStringLiteral("ringWidth"), m.ringWidth},
      {QStringLiteral("pillHeight"), pill},
      {QStringLiteral("backSize"), m.tv ? 48 : (m.compact ? 38 : 42)},
      {QStringLiteral("titleSize"), m.tv ? 24 : (m.compact ? 18 : 21)},
      {QStringLiteral("segmentSize"), m.tv ? 15 : (m.compact ? 13 : 14)},
      {QStringLiteral("nameSize"), m.tv ? 15 : (m.compact ? 12.5 : 13.5)},
      {QStringLiteral("logoNameSize"), m.tv ? 14 : (m.compact ? 12 : 13)},
      // How far beyond the viewport the grid builds tiles.
      {QStringLiteral("prebuild"), _ports.lowTier && _ports.lowTier() ? 300 : 800},
  };
}

QVariantMap LibraryScreen::header() const {
  const AppLocalizations s = l10n();
  QString sortName = s._s(QStringLiteral("libraryRecent"));
  if (_sort == LibrarySort::az) sortName = s._s(QStringLiteral("orderAz"));
  else if (_sort == LibrarySort::za) sortName = s._s(QStringLiteral("orderZa"));
  QVariantList segments;
  // In the order of LibraryTab and of the header numbers 1 to 4; a change in one needs the same
  // change in the others.
  const char* labels[4] = {"libraryTabAll", "live", "movies", "series"};
  for (int t = 0; t < 4; ++t) {
    segments << QVariantMap{{QStringLiteral("tab"), libraryTabName(LibraryTab(t))},
                            {QStringLiteral("label"), s._s(QString::fromLatin1(labels[t]))},
                            {QStringLiteral("count"), _counts.value(LibraryTab(t), 0)},
                            {QStringLiteral("selected"), int(_tab) == t}};
  }
  return {
      {QStringLiteral("title"), _ports.sectionTitle ? _ports.sectionTitle(s._s(QStringLiteral("library")))
                                                    : s._s(QStringLiteral("library"))},
      {QStringLiteral("tab"), libraryTabName(_tab)},
      {QStringLiteral("segments"), segments},
      {QStringLiteral("sortLabel"), s._fill(QStringLiteral("librarySortLabel"), {{QStringLiteral("name"), sortName}})},
      {QStringLiteral("hasItems"), !_visible.isEmpty()},
      {QStringLiteral("backLabel"), s._s(QStringLiteral("settingsBack"))},
  };
}

QVariantList LibraryScreen::sections() const {
  if (!_metrics) return {};
  const AppLocalizations s = l10n();
  const LibraryLayout layout(*_metrics, _tab == LibraryTab::all, librarySectionsOf(_items, _tab));
  QVariantList out;
  for (int k = 0; k < layout.sections().size(); ++k) {
    const LibrarySection& sec = layout.sections()[k];
    QVariantList tiles;
    // Indices run on across sections: after a section of four tiles the next one starts at 4. They
    // are the ones tapTile and holdTile expect.
    for (int i = sec.start; i < sec.start + sec.count; ++i) {
      QVariantMap t = libraryTileData(_items[i], s);
      t[QStringLiteral("index")] = i;
      t[QStringLiteral("top")] = layout.offsetOf(i);
      tiles << t;
    }
    const char* label = sec.tab == LibraryTab::movies ? "movies" : (sec.tab == LibraryTab::series ? "series" : "live");
    // A section with its own column count shares out the width left after padding and gaps: 400
    // wide, padding 16, gap 10 and two columns give (400 - 32 - 10) / 2 = 179.
    out << QVariantMap{
        {QStringLiteral("tab"), libraryTabName(sec.tab)},
        {QStringLiteral("label"), s._s(QString::fromLatin1(label))},
        {QStringLiteral("count"), sec.count},
        {QStringLiteral("grouped"), layout.grouped()},
        {QStringLiteral("space"), k == 0 ? 0.0 : 18.0},
        {QStringLiteral("columns"), layout.colsOf(sec)},
        // Live rows on phones have their own column count, so their own width.
        {QStringLiteral("tileWidth"), layout.colsOf(sec) == _metrics->columns
                                          ? _metrics->tileWidth
                                          : (_available.width() - 2 * _metrics->sidePadding -
                                             (layout.colsOf(sec) - 1) * _metrics->gap) / layout.colsOf(sec)},
        {QStringLiteral("extent"), layout.extentOf(sec)},
        {QStringLiteral("poster"), sec.tab == LibraryTab::movies || sec.tab == LibraryTab::series},
        {QStringLiteral("offset"), layout.offsets()[k]},
        {QStringLiteral("tiles"), tiles},
    };
  }
  return out;
}

QVariantMap LibraryScreen::emptyView() const {
  const AppLocalizations s = l10n();
  const std::optional<QString> unresolved = unresolvedCaption();
  // The checks go from the widest case to the narrowest: nothing to show at all, favourites that
  // are not loaded yet, then just this tab being empty.
  if (_visible.isEmpty() && !unresolved)
    return {{QStringLiteral("visible"), true},
            {QStringLiteral("title"), s._s(QStringLiteral("libraryEmptyTitle"))},
            {QStringLiteral("body"), s._s(QStringLiteral("libraryEmptyBody"))}};
  if (_visible.isEmpty())
    return {{QStringLiteral("visible"), true},
            {QStringLiteral("title"), *unresolved},
            {QStringLiteral("body"), s._s(QStringLiteral("cwNeedsCatalogMessage"))}};
  if (_items.isEmpty()) {
    const char* key = _tab == LibraryTab::live ? "libraryEmptyLive"
                                               : (_tab == LibraryTab::movies ? "libraryEmptyMovies" : "libraryEmptySeries");
    return {{QStringLiteral("visible"), true},
            {QStringLiteral("title"), s._s(QString::fromLatin1(key))},
            {QStringLiteral("body"), s._s(QStringLiteral("libraryEmptyBody"))}};
  }
  return {{QStringLiteral("visible"), false}};
}

QVariantMap LibraryScreen::footer() const {
  // When the empty view already uses this caption as its title, the footer leaves it out.
  const std::optional<QString> captionText = unresolvedCaption() ? std::nullopt : caption();
  QString hint;
  if (_metrics) {
    const bool wide = _metrics->tv || _available.width() >= 600;
    // The height matters only on phones: a phone area of 800 by 400 is wide enough for the hint
    // but too low, so the rows keep that space.
    const bool tall = !_metrics->phone || _available.height() >= 500;
    if (wide && tall) hint = l10n()._s(QStringLiteral("libraryHintOptions"));
  }
  // Outside the phone layout the footer stays even when blank; on a phone it appears only with a
  // caption or hint to show.
  const bool visible = !_metrics || !_metrics->phone || captionText || !hint.isEmpty();
  return {{QStringLiteral("caption"), captionText.value_or(QString())},
          {QStringLiteral("hint"), hint},
          {QStringLiteral("visible"), visible}};
}

}  // namespace ombrix
