/*
 * Shows the films, series and live channels to resume as up to three rows of tiles and handles
 * focus, playing and removing them. A deferred load reads the sources through the ports, filters
 * them into member lists and repairs the focus, which is one string: a tile key or "back". Rows,
 * navigation and focus repair all work from the non-empty lists. Keys and taps end in play or in
 * the options dialog, whose coroutine may go on to a removal. Coroutines can outlive the screen,
 * so they check a QPointer after each wait before touching members.
 */
#include "screens/library/continue_watching_screen.h"

#include <QtMath>

#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "services/storage/parental_guard.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"
#include "widgets/library/library_options_dialog.h"
#include "widgets/library/library_phone.h"
#include "widgets/library/library_tiles.h"

namespace ombrix {

using platform::Task;

// Type and id together, so a film and a series that share an id stay two tiles for focus and
// removal.
QString cwTileKey(const Channel& item) { return item.type() + QLatin1Char('|') + item.id(); }

// The gesture is told at once whether an activation key is already down, as when the OK that
// opened this screen has not been released yet.
ContinueWatchingScreen::ContinueWatchingScreen(CwPorts ports, QObject* parent)
    : ui::ViewModel(QStringLiteral("continue-watching"), parent),
      _ports(std::move(ports)),
      _gesture(_ports.activationHeld && _ports.activationHeld()) {}

ContinueWatchingScreen::~ContinueWatchingScreen() = default;

AppLocalizations ContinueWatchingScreen::l10n() const {
  return _ports.l10n ? _ports.l10n() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
}

// Defers the read to the event loop and lets only the newest request through: three calls in a row
// raise the generation three times, and the first two timers find an older number and do nothing.
void ContinueWatchingScreen::reload() {
  const int generation = ++_generation;
  const QPointer<ContinueWatchingScreen> self(this);
  platform::Timer::singleShot(0, this, [self, generation] {
    if (self && generation == self->_generation) self->load();
  });
}

void ContinueWatchingScreen::shown() {
  if (_ports.syncIfStale) _ports.syncIfStale();
}

// Ignores a window without a size. The text scale port, when set, wins over the argument. A phone
// 412 wide gets 144 wide tiles, one 600 wide gets 164; otherwise the fixed TV sizes apply.
void ContinueWatchingScreen::setLayout(double screenWidth, double screenHeight, double textScale) {
  if (screenWidth <= 0 || screenHeight <= 0) return;
  if (_ports.textScale) textScale = _ports.textScale();
  const bool tv = _ports.tvDevice && _ports.tvDevice();
  const bool phone = PhoneLibrary::enabledFor(QSizeF(screenWidth, screenHeight), tv);
  const double width = phone ? (screenWidth >= 600 ? 164 : 144) : kTvTileWidth;
  const double height = phone ? phoneCwRailHeight(width, textScale > 0 ? textScale : 1.0) : kTvRowHeight;
  // Resizes that end in the same measures stop here, so the view isn't laid out again for nothing.
  if (phone == _phone && width == _tileWidth && height == _rowHeight) return;
  _phone = phone;
  _tileWidth = width;
  _rowHeight = height;
  emit layoutChanged();
}

// Rebuilds the three lists, the progress map and, where needed, the focus. It works on local lists
// and swaps them in at the end, so the members never hold a half-filtered state.
void ContinueWatchingScreen::load() {
  const QString scope = _ports.scope ? _ports.scope() : QString();
  QList<Channel> cw, recent;
  try {
    if (_ports.continueWatching) cw = _ports.continueWatching();
    if (_ports.recentLive) recent = _ports.recentLive();
  } catch (const std::exception& e) {
    // A failed read doesn't end the load: what was read before the exception is still shown, so if
    // only the recent channels fail, films and series appear.
    platform::logLine("CW", QStringLiteral("read failed: %1").arg(QString::fromUtf8(e.what())), platform::LogLevel::Warning);
  }
  const bool restricting = _ports.restricting && _ports.restricting();
  QList<Channel> movies, series, live;
  QHash<QString, double> progress;
  for (const Channel& item : cw) {
    // The guard comes first: a finished item it hides now is not deleted here.
    if (_ports.hidden && _ports.hidden(item)) continue;
    // Applies only while restricting, and before the finished check too, so an entry held back
    // here is not deleted either.
    if (restricting && (ParentalGuard::isLegacyEpisode(item) || ParentalGuard::isUnverifiedEntry(item))) continue;
    // A tile the user removed stays away even if the store still returns its row.
    if (_removed.contains(cwTileKey(item))) continue;
    const QString id = item.id();
    // Assigned, not chosen by ?: with nullopt: GCC then warns of a maybe-unset value.
    std::optional<qint64> pos;
    std::optional<qint64> dur;
    if (_ports.position) pos = _ports.position(id);
    if (_ports.duration) dur = _ports.duration(id);
    // Finished means within the last kFinishedTailMs of the item. The minimum duration keeps short
    // clips out of this rule, since the tail could cover most or all of their length.
    if (pos && dur && *dur > kFinishedMinDurationMs && *pos >= *dur - kFinishedTailMs) {
      if (_ports.removeFinished) _ports.removeFinished(id, scope);
      continue;
    }
    // A duration below 1 would make the division meaningless, so such an item gets no progress
    // entry. The clamp covers a position past the end: 130 of 120 gives 1.0.
    if (pos && dur && *dur >= 1) progress.insert(id, std::clamp(double(*pos) / double(*dur), 0.0, 1.0));
    if (item.type() == QLatin1String("movie")) movies << item;
    else if (item.type() == QLatin1String("series")) series << item;
  }
  for (const Channel& item : recent) {
    if (_ports.hidden && _ports.hidden(item)) continue;
    if (_removed.contains(cwTileKey(item))) continue;
    live << item;
  }
  _movies = movies;
  _series = series;
  _live = live;
  _progress = progress;
  // Remembered before the flag is cleared, because the first load places the focus whatever it
  // was.
  const bool first = _loading;
  _loading = false;
  emit rowsChanged();
  // The first tile takes the focus once; a focused tile that went away hands it on.
  const QList<Row> rows = shownRows();
  if (first || (_focus != QLatin1String("back") && !itemOf(_focus))) {
    if (!rows.isEmpty()) setFocus(cwTileKey(rows.first().items->first()));
    else setFocus(QStringLiteral("back"));
  }
}

// Rows in screen order, empty ones left out, so callers may take first() of a row unchecked. Each
// row points into a member list and must not be used after those lists change.
QList<ContinueWatchingScreen::Row> ContinueWatchingScreen::shownRows() const {
  QList<Row> out;
  if (!_movies.isEmpty()) out.append({QStringLiteral("movies"), &_movies});
  if (!_series.isEmpty()) out.append({QStringLiteral("series"), &_series});
  if (!_live.isEmpty()) out.append({QStringLiteral("live"), &_live});
  return out;
}

// Returns a copy, so a caller can keep the item while the lists are rebuilt. "back" and keys of
// vanished tiles give nullopt.
std::optional<Channel> ContinueWatchingScreen::itemOf(const QString& key) const {
  for (const QList<Channel>* list : {&_movies, &_series, &_live})
    for (const Channel& c : *list)
      if (cwTileKey(c) == key) return c;
  return std::nullopt;
}

std::optional<double> ContinueWatchingScreen::progressOf(const QString& id) const {
  const auto it = _progress.constFind(id);
  if (it == _progress.constEnd()) return std::nullopt;
  return *it;
}

QString ContinueWatchingScreen::title() const { return l10n()._s(QStringLiteral("continueWatching")); }

// Empty while loading and when there are no tiles, as the options it speaks of need a tile.
QString ContinueWatchingScreen::hint() const {
  return !_loading && !shownRows().isEmpty() ? l10n()._s(QStringLiteral("libraryHintOptions")) : QString();
}

QString ContinueWatchingScreen::emptyText() const { return l10n()._s(QStringLiteral("noResults")); }

QVariantList ContinueWatchingScreen::rows() const {
  const AppLocalizations strings = l10n();
  QVariantList out;
  for (const Row& row : shownRows()) {
    const QString rowTitle = strings._s(row.titleKey);
    QVariantList items;
    for (const Channel& item : *row.items) {
      QVariantMap tile = libraryTileData(item, strings);
      const bool liveRow = row.items == &_live;
      // Live tiles take no progress, even if a film or series with the same id has an entry in the
      // map.
      const auto progress = liveRow ? std::nullopt : progressOf(item.id());
      QString caption = rowTitle;
      // A progress of 0.256 adds " · 26%"; zero or unknown progress leaves the row title alone.
      if (progress && *progress > 0) caption += QStringLiteral(" · %1%").arg(qRound(*progress * 100));
      tile[QStringLiteral("key")] = cwTileKey(item);
      tile[QStringLiteral("caption")] = caption;
      tile[QStringLiteral("progress")] = progress ? *progress : 0.0;
      tile[QStringLiteral("liveRow")] = liveRow;
      // Phones add the provider or language tag of films and episodes after the caption.
      QString tag;
      if (!liveRow && item.type() != QLatin1String("live") && item.type() != QLatin1String("radio"))
        tag = DisplayTitle::of(TextSanitizer::clean(item.name()), item.type()).tag.value_or(QString());
      tile[QStringLiteral("tag")] = tag;
      items << tile;
    }
    // The id is the untranslated title key, so it stays the same when the language changes.
    out << QVariantMap{{QStringLiteral("title"), rowTitle}, {QStringLiteral("id"), row.titleKey},
                       {QStringLiteral("items"), items}};
  }
  return out;
}

void ContinueWatchingScreen::setFocus(const QString& id) {
  if (id == _focus) return;
  _focus = id;
  emit focusChanged();
}

// From "back" only a move down leads anywhere, to the first tile. Sideways moves stop at the ends
// of a row, a move up from the top row goes to "back", and one down from the last row does
// nothing.
void ContinueWatchingScreen::moveFocus(int dx, int dy) {
  const QList<Row> rows = shownRows();
  if (rows.isEmpty()) return;
  if (_focus == QLatin1String("back") || _focus.isEmpty()) {
    if (dy > 0) setFocus(cwTileKey(rows.first().items->first()));
    return;
  }
  int r = -1, c = -1;
  for (int i = 0; i < rows.size() && r < 0; ++i)
    for (int j = 0; j < rows[i].items->size(); ++j)
      if (cwTileKey(rows[i].items->at(j)) == _focus) {
        r = i;
        c = j;
        break;
      }
  if (r < 0) return;
  if (dx != 0) {
    const int next = c + dx;
    if (next >= 0 && next < rows[r].items->size()) setFocus(cwTileKey(rows[r].items->at(next)));
    return;
  }
  const int nr = r + dy;
  if (nr < 0) {
    setFocus(QStringLiteral("back"));
    return;
  }
  if (nr >= rows.size()) return;
  const QList<Channel>& target = *rows[nr].items;
  // Keeps the column where it can: from column 5 into a row of three tiles, the focus lands on
  // column 2, the last one.
  setFocus(cwTileKey(target.at(std::min(c, int(target.size()) - 1))));
}

// Lists where the focus may go when this tile disappears, best first: right neighbour, left
// neighbour, then the first tiles of the other rows by distance, below before above. For the
// middle of three series tiles with all rows shown: third series, first series, first live, first
// film. It must be asked while the tile is still in its row.
QStringList ContinueWatchingScreen::focusFallback(const QString& key) const {
  const QList<Row> rows = shownRows();
  QStringList out;
  int j = -1, a = -1;
  for (int i = 0; i < rows.size() && j < 0; ++i)
    for (int k = 0; k < rows[i].items->size(); ++k)
      if (cwTileKey(rows[i].items->at(k)) == key) {
        j = i;
        a = k;
        break;
      }
  if (j < 0) return out;
  const QList<Channel>& row = *rows[j].items;
  if (a + 1 < row.size()) out << cwTileKey(row[a + 1]);
  if (a - 1 >= 0) out << cwTileKey(row[a - 1]);
  for (int k = 1; k < rows.size(); ++k) {
    if (j + k < rows.size()) out << cwTileKey(rows[j + k].items->first());
    if (j - k >= 0) out << cwTileKey(rows[j - k].items->first());
  }
  return out;
}

void ContinueWatchingScreen::play(const Channel& item) {
  if (!_ports.play) return;
  auto playing = _ports.play(item);  // goes on by itself
  Q_UNUSED(playing)
}

void ContinueWatchingScreen::activate() {
  if (_focus == QLatin1String("back")) {
    tapBack();
    return;
  }
  // The guard is used up by the first activation, whether that one is swallowed or comes too late
  // to be. "back" was handled above and is not held up by it.
  if (_ignoreActivationUntil) {
    const qint64 until = *_ignoreActivationUntil;
    _ignoreActivationUntil.reset();
    if (platform::Clock::monotonicMs() < until) return;
  }
  if (const auto item = itemOf(_focus)) play(*item);
}

void ContinueWatchingScreen::tapTile(const QString& key) {
  if (const auto item = itemOf(key)) {
    setFocus(key);
    play(*item);
  }
}

void ContinueWatchingScreen::holdTile(const QString& key) {
  if (const auto item = itemOf(key)) {
    setFocus(key);
    auto opening = openOptions(*item);
    Q_UNUSED(opening)
  }
}

void ContinueWatchingScreen::tapBack() {
  if (_ports.close) _ports.close();
}

// Takes the item by value because the coroutine runs on after its caller has returned.
// _optionsOpen allows one dialog at a time and stays set through a removal, so no second dialog
// opens until that has finished.
Task<void> ContinueWatchingScreen::openOptions(Channel item) {
  if (_optionsOpen || !_ports.options) co_return;
  _optionsOpen = true;
  const QPointer<ContinueWatchingScreen> self(this);
  auto asking = askLibraryOptions(_ports.options, item, "CW");
  const LibraryOptionsAnswer answer = co_await asking;
  if (!self) co_return;
  // A dialog that failed frees the flag here, otherwise no options could be opened again.
  _optionsOpen = !answer.failed;
  if (answer.failed) co_return;
  const std::optional<LibraryOption> choice = answer.choice;
  // The OK that closed the dialog must not play the tile that has the focus now.
  if (_ports.activationHeld && _ports.activationHeld()) {
    _ignoreActivationUntil = platform::Clock::monotonicMs() + kActivationGuardMs;
    _gesture.heldOver = true;
  } else {
    // No key is held, so a guard left from an earlier dialog must not swallow the next real press.
    _ignoreActivationUntil.reset();
  }
  if (choice == LibraryOption::play) {
    play(item);
  } else if (choice == LibraryOption::remove) {
    auto removing = remove(item);
    co_await removing;
    if (!self) co_return;
  }
  _optionsOpen = false;
}

// Takes the tile off the screen first and deletes the stored row afterwards, so the focus moves
// without waiting for storage.
Task<void> ContinueWatchingScreen::remove(Channel item) {
  const QString key = cwTileKey(item);
  // The fallback and the live check both need the lists as they were, so they come before the
  // drop.
  const QStringList fallback = focusFallback(key);
  const bool liveRow = std::any_of(_live.cbegin(), _live.cend(), [&](const Channel& c) { return cwTileKey(c) == key; });
  _removed.insert(key);
  const auto drop = [&key](QList<Channel>& list) {
    list.removeIf([&key](const Channel& c) { return cwTileKey(c) == key; });
  };
  drop(_movies);
  drop(_series);
  drop(_live);
  _progress.remove(item.id());
  emit rowsChanged();
  QString next = QStringLiteral("back");
  // With no surviving candidate, as after removing the only tile, the focus goes to "back".
  for (const QString& k : fallback)
    if (itemOf(k)) {
      next = k;
      break;
    }
  setFocus(next);

  const QPointer<ContinueWatchingScreen> self(this);
  bool removed = true;
  try {
    const auto& port = liveRow ? _ports.removeRecentLive : _ports.removeContinue;
    if (port) {
      auto deleting = port(item);
      co_await deleting;
    }
  } catch (const std::exception& e) {
    removed = false;
    platform::logLine("CW", QStringLiteral("remove failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  // The wait may have outlived the screen, so this check comes before the first use of a member
  // after it.
  if (!self || !_ports.snack) co_return;
  // The message tells what really happened to the stored row.
  const AppLocalizations strings = l10n();
  if (removed) _ports.snack(strings._s(QStringLiteral("cwRemovedSnack")), QStringLiteral("history_toggle_off"));
  else _ports.snack(strings._s(QStringLiteral("libraryRemoveFailed")), QStringLiteral("error_outline"));
}

ui::KeyResult ContinueWatchingScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  // Left unhandled so that whoever handles Back can close the screen.
  if (event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape) return KeyResult::Ignored;
  const Qt::LayoutDirection dir = _ports.rtl && _ports.rtl() ? Qt::RightToLeft : Qt::LeftToRight;
  const bool vertical = event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown;
  if (vertical || kit::DpadHorizontal::isHorizontal(event.logical)) {
    // Arrows act on press and repeat, so a held arrow keeps moving.
    if (event.isUp()) return KeyResult::Ignored;
    if (vertical) moveFocus(0, event.logical == ui::keys::ArrowDown ? 1 : -1);
    else moveFocus(kit::DpadHorizontal::step(event.logical, dir), 0);
    return KeyResult::Handled;
  }
  // Each phase of the key goes to the gesture, which decides between playing and opening the menu.
  // All phases count as handled, even when no action results.
  if (kit::tvIsActivateKey(event)) {
    LibraryOkAction action = LibraryOkAction::none;
    if (event.isDown()) action = _gesture.down();
    else if (event.isUp()) action = _gesture.up();
    else action = _gesture.repeat();
    if (action == LibraryOkAction::activate) {
      activate();
    } else if (action == LibraryOkAction::openMenu) {
      if (const auto item = itemOf(_focus)) {
        auto opening = openOptions(*item);
        Q_UNUSED(opening)
      }
    }
    return KeyResult::Handled;
  }
  // Delete opens the same dialog as the menu key and removes nothing by itself. On "back" there is
  // no item, so the key is passed on.
  if (kit::tvRemoteContextMenu(event.logical) || event.logical == ui::keys::Delete) {
    if (!event.isDown()) return KeyResult::Ignored;
    const auto item = itemOf(_focus);
    if (!item) return KeyResult::Ignored;
    auto opening = openOptions(*item);
    Q_UNUSED(opening)
    return KeyResult::Handled;
  }
  return KeyResult::Ignored;
}

}  // namespace ombrix
