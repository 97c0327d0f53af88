/*
 * Turns the page's controller state into what the content list draws, and gestures on its items
 * into actions. refresh() settles mode, hint and count; the view then fetches rows, posters and
 * hearts by index through the source callbacks, and revision signals tell it when to read again.
 * Gestures look the item up afresh and start a coroutine whose failures end in the log. The
 * coroutines hold the object through a QPointer, and one flag keeps opens from overlapping.
 */
#include "screens/phone_browser/phone_content.h"

#include <QTimer>

#include "platform/log.h"
#include "ui/kit/theme.h"
#include "utils/text_sanitizer.h"
#include "widgets/phone_browser/phone_cells.h"

namespace ombrix {

namespace {

// Marks a cell read in progress for its scope.
struct PhoneCellRead {
  explicit PhoneCellRead(int& n) : count(n) { ++count; }
  ~PhoneCellRead() { --count; }
  // A copy would lower the count a second time on destruction, and bumpRevision() would then take
  // a read still in progress for finished.
  PhoneCellRead(const PhoneCellRead&) = delete;
  PhoneCellRead& operator=(const PhoneCellRead&) = delete;
  int& count;
};

// Runs an action to its end without a waiter; a failure is logged, never thrown at the loop.
void phoneContentBackground(platform::Task<void> work) {
  // The lambda captures nothing and takes the task as a parameter, so the task lives in the
  // coroutine frame; a captured one would vanish with the closure when this function returns,
  // while the action may still be waiting.
  auto run = [](platform::Task<void> task) -> platform::Task<void> {
    try {
      co_await task;
    } catch (const std::exception& e) {
      platform::logLine("PhoneBrowser", QStringLiteral("item action failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      platform::logLine("PhoneBrowser", QStringLiteral("item action failed"));
    }
  };
  auto running = run(std::move(work));
  Q_UNUSED(running);
}

QVariantMap phoneLiveLayoutMap(const PhoneLiveLayout& l) {
  return {{"columns", l.columns},          {"grid", l.grid()},          {"rowHeight", l.rowHeight},
          {"sideMargin", l.sideMargin},    {"topMargin", l.topMargin},  {"bottomMargin", l.bottomMargin},
          {"spacing", l.spacing}};
}

QVariantMap phonePosterLayoutMap(const PhonePosterLayout& l) {
  return {{"columns", l.columns},         {"cellWidth", l.cellWidth},       {"cellHeight", l.cellHeight},
          {"titleSize", l.titleSize},     {"captionSize", l.captionSize},   {"sideMargin", l.sideMargin},
          {"topMargin", l.topMargin},     {"bottomMargin", l.bottomMargin}, {"spacing", l.spacing}};
}

}  // namespace

PhoneContent::PhoneContent(PhoneContentSource source, PhoneContentActions actions, QObject* parent)
    : QObject(parent), _src(std::move(source)), _actions(std::move(actions)) {
  _group.setLabel(QStringLiteral("phone.list"));
  // Zero width is a starting value until setGeometry() reports the real one. refresh() already
  // calls the source callbacks from this constructor.
  _live = PhoneContentMetrics::live(0, false, 1, 0);
  _posters = PhoneContentMetrics::posters(0, 0, false, 1, 0);
  refresh();
}

PhoneContent::~PhoneContent() = default;

bool PhoneContent::movies() const { return _src.section && _src.section() == ContentSection::movies; }

QString PhoneContent::contentType() const {
  const ContentSection s = _src.section ? _src.section() : ContentSection::live;
  if (s == ContentSection::movies) return QStringLiteral("movie");
  if (s == ContentSection::series) return QStringLiteral("series");
  return QStringLiteral("live");
}

void PhoneContent::refresh() {
  const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
  const auto flag = [](const std::function<bool()>& f) { return f && f(); };
  const ContentSection section = _src.section ? _src.section() : ContentSection::live;
  const bool vod = section == ContentSection::movies || section == ContentSection::series;
  const int count = _src.count ? _src.count() : 0;
  const QString query = _src.query ? _src.query().trimmed() : QString();
  QString mode = QStringLiteral("none");
  QString hint;
  // The order of the tests is the priority. Until the names are loaded nothing shows; a master
  // search hides the lock card; and a one-letter query on movies or series gives the hint even
  // when 20 items are held. An empty listing stays blank while it loads, so the no-results text
  // waits for loading to end, and a listing with items stays up during a reload.
  if (!flag(_src.namesLoaded)) {
  } else if (flag(_src.masterActive)) {
    mode = QStringLiteral("results");
  } else if (flag(_src.categoryLocked)) {
    mode = QStringLiteral("lock");
  } else if (vod && query.size() == 1) {
    mode = QStringLiteral("hint");
    hint = l.masterSearchMinChars();
  } else if (flag(_src.loading) && count == 0) {
  } else if (count > 0) {
    mode = vod ? QStringLiteral("posters") : QStringLiteral("live");
  } else {
    mode = QStringLiteral("hint");
    // An empty favourites list gets its own text only without a query; a query that matches
    // nothing gets the general one.
    const bool favNoQuery = flag(_src.favouritesSelected) && query.isEmpty();
    if (section == ContentSection::series) hint = favNoQuery ? l.libraryEmptySeries() : l.noResults();
    else if (section == ContentSection::movies) hint = favNoQuery ? l.libraryEmptyMovies() : l.noResults();
    else hint = favNoQuery ? l.noLiveFavorites() : l.noChannels();
  }
  if (mode == _mode && hint == _hint && count == _count) return;
  _mode = mode;
  _hint = hint;
  _count = count;
  emit changed();
}

void PhoneContent::bumpRevision() {
  // Bumps during a read collapse into one: the first queues a zero timer and later ones find
  // _bumpPending set, so three pages arriving within one read raise _revision by 1. The timer is
  // bound to this object and does not fire after its destruction.
  if (_reading > 0) {
    if (!_bumpPending) {
      _bumpPending = true;
      QTimer::singleShot(0, this, [this] {
        _bumpPending = false;
        bumpRevision();
      });
    }
    return;
  }
  ++_revision;
  refresh();
  emit revisionChanged();
}

void PhoneContent::bumpFavourites() {
  ++_favRevision;
  emit favouritesRevisionChanged();
}

QVariantMap PhoneContent::liveLayout() const { return phoneLiveLayoutMap(_live); }
QVariantMap PhoneContent::posterLayout() const { return phonePosterLayoutMap(_posters); }

QVariantMap PhoneContent::texts() const {
  const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
  return {{"lockTitle", l.adultContentLocked()}, {"lockBody", l.lockedCategoryCard()}, {"locked", l.adultContentLocked()}};
}

void PhoneContent::setGeometry(double width, double screenHeight, bool leftNav, double textScale, double bottomInset) {
  if (width == _width && screenHeight == _screenHeight && leftNav == _leftNav && textScale == _textScale &&
      bottomInset == _bottomInset)
    return;
  _width = width;
  _screenHeight = screenHeight;
  _leftNav = leftNav;
  _textScale = textScale;
  _bottomInset = bottomInset;
  _live = PhoneContentMetrics::live(width, leftNav, textScale, bottomInset);
  _posters = PhoneContentMetrics::posters(width, screenHeight, leftNav, textScale, bottomInset);
  emit layoutChanged();
}

std::optional<QString> PhoneContent::categoryOf(const Channel& channel) const {
  const QString g = channel.groupTitle().value_or(QString()).trimmed();
  if (g.isEmpty()) return std::nullopt;
  // The literal is compared before cleaning, so only this exact spelling, after trimming, gets the
  // localised word; a group that cleans to nothing gives none.
  if (g == QLatin1String("Uncategorized")) {
    const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
    return l.uncategorized();
  }
  const QString clean = TextSanitizer::clean(g);
  return clean.isEmpty() ? std::nullopt : std::optional<QString>(clean);
}

QVariantMap PhoneContent::liveRow(int index) {
  const PhoneCellRead reading(_reading);
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return {{"ready", false}};
  const bool grid = _live.grid();
  // A grid card shows the item's own group; a plain row shows the selected category, and so has
  // none while favourites are selected.
  const std::optional<QString> category =
      grid ? categoryOf(*item) : (_src.selectedCategory ? _src.selectedCategory() : std::nullopt);
  QVariantMap row = phone_cells::liveRowData(*item, category, grid);
  const bool fav = _src.isFavourite && _src.isFavourite(*item);
  const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
  row.insert("ready", true);
  row.insert("favourite", fav);
  row.insert("heartLabel", fav ? l.removeFromFavorites() : l.addToFavorites());
  return row;
}

QVariantMap PhoneContent::poster(int index) {
  const PhoneCellRead reading(_reading);
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return {{"kind", "placeholder"}};
  // Tested before the cell data is built, so no data of a hidden title reaches the view.
  if (_actions.isHidden && _actions.isHidden(*item)) return {{"kind", "locked"}};
  QVariantMap cell = phone_cells::posterCellData(*item);
  cell.insert("kind", "poster");
  const std::optional<double> progress = _src.progressOf ? _src.progressOf(*item) : std::nullopt;
  cell.insert("progress", progress ? QVariant(*progress) : QVariant());
  const bool heart = movies();
  cell.insert("heart", heart);
  if (heart) {
    // The lookup uses the same movie form that runToggleMovie() passes on, so the heart and the
    // toggle speak of the same subject.
    const bool fav = _src.isFavourite && _src.isFavourite(asMovie(*item));
    const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
    cell.insert("favourite", fav);
    cell.insert("heartLabel", fav ? l.removeFromFavorites() : l.addToFavorites());
  }
  return cell;
}

QVariantMap PhoneContent::heartOf(int index) {
  const PhoneCellRead reading(_reading);
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return {};
  const bool fav = _src.isFavourite && _src.isFavourite(movies() ? asMovie(*item) : *item);
  const AppLocalizations l = _actions.l10n ? _actions.l10n() : AppLocalizations::forLanguageCode("en");
  return {{"favourite", fav}, {"label", fav ? l.removeFromFavorites() : l.addToFavorites()}};
}

void PhoneContent::tap(int index) {
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return;
  if (_mode == QLatin1String("live")) {
    // A tap zaps through exactly the rows shown, from the tapped one.
    const ChannelList* memory = _src.memoryList ? _src.memoryList() : nullptr;
    // The list is copied into the task because the source keeps the original, which may change
    // while the action waits. Without an in-memory list, play gets an empty one.
    phoneContentBackground(open(*item, memory ? std::optional<ChannelList>(*memory) : std::nullopt, index));
  } else {
    phoneContentBackground(open(*item));
  }
}

void PhoneContent::longPress(int index) {
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return;
  // Series posters have no options.
  if (_src.section && _src.section() == ContentSection::series) return;
  phoneContentBackground(options(*item));
}

void PhoneContent::heart(int index) {
  const std::optional<Channel> item = _src.itemAt ? _src.itemAt(index) : std::nullopt;
  if (!item || item->isNull()) return;
  // Movies go through the toggle that converts the item and shows a snack; other sections toggle
  // the item as it is, without a snack.
  if (movies()) phoneContentBackground(toggleMovieFavourite(*item));
  else if (_src.toggleFavourite) phoneContentBackground(_src.toggleFavourite(*item));
}

void PhoneContent::lockTap() {
  const std::optional<QString> cat = _src.selectedCategory ? _src.selectedCategory() : std::nullopt;
  if (cat && _actions.unlockCategory) _actions.unlockCategory(*cat);
}

Channel PhoneContent::typed(const Channel& item) const {
  const QString type = contentType();
  // Radio entries listed on a live page keep their type. On a movies page an item typed "live"
  // comes back as a copy typed "movie", the original untouched.
  if (item.type() == type || (type == QLatin1String("live") && item.type() == QLatin1String("radio"))) return item;
  ChannelFields f = item.fields();
  f.type = type;
  return Channel(std::move(f));
}

Channel PhoneContent::asMovie(const Channel& item) const {
  ChannelFields f = item.fields();
  f.type = QStringLiteral("movie");
  // The item's own group wins; a blank one is replaced by the selected category. With no named
  // category selected the group is cleared, so a group of two spaces ends as none.
  const QString own = item.groupTitle().value_or(QString());
  if (own.trimmed().isEmpty()) f.groupTitle = _src.selectedCategory ? _src.selectedCategory() : std::nullopt;
  return Channel(std::move(f));
}

platform::Task<void> PhoneContent::open(Channel item, std::optional<ChannelList> zap, int zapIndex) {
  // The static coroutine gets a QPointer because a member coroutine would keep a bare this, which
  // dangles if the object is destroyed during a wait.
  return runOpen(QPointer<PhoneContent>(this), std::move(item), std::move(zap), zapIndex);
}

platform::Task<void> PhoneContent::options(Channel item) { return runOptions(QPointer<PhoneContent>(this), std::move(item)); }

platform::Task<void> PhoneContent::toggleMovieFavourite(Channel item) {
  return runToggleMovie(QPointer<PhoneContent>(this), std::move(item));
}

platform::Task<void> PhoneContent::runOpen(QPointer<PhoneContent> self, Channel item, std::optional<ChannelList> zap,
                                           int zapIndex) {
  // A second open during the first ends here, neither queued nor reported, so a double tap starts
  // one action.
  if (!self || self->_opening) co_return;
  self->_opening = true;
  const Channel typed = self->typed(item);
  const bool series = self->contentType() == QLatin1String("series");
  // The callables are copied into the coroutine frame so that they live through the wait even if
  // this object is destroyed meanwhile.
  auto openSeries = self->_actions.openSeries;
  auto play = self->_actions.play;
  std::exception_ptr failure;
  try {
    if (series && openSeries) {
      auto opening = openSeries(typed);
      co_await opening;
    } else if (!series && play) {
      auto playing = play(typed, zap.value_or(ChannelList()), zapIndex);
      co_await playing;
    }
  } catch (...) {
    // The failure is held back so that _opening is cleared first; left set, it would make each
    // later open return at once. The selected chip or row is revealed after a failure too, then
    // the awaiting caller gets the exception.
    failure = std::current_exception();
  }
  if (self) {
    self->_opening = false;
    if (self->shown() && self->_actions.revealSelected) self->_actions.revealSelected();
  }
  if (failure) std::rethrow_exception(failure);
}

platform::Task<void> PhoneContent::runOptions(QPointer<PhoneContent> self, Channel item) {
  if (!self || !self->_actions.showOptions) co_return;
  const bool movies = self->movies();
  const Channel subject = movies ? self->asMovie(item) : item;
  // Read before the dialog, as it sets label, icon and tone. The remove choice serves both
  // directions: for a title that is no favourite it is labelled as adding.
  const bool fav = self->_src.isFavourite && self->_src.isFavourite(subject);
  const AppLocalizations l = self->_actions.l10n ? self->_actions.l10n() : AppLocalizations::forLanguageCode("en");
  LibraryOptionsConfig config;
  config.removeLabel = fav ? l.removeFromFavorites() : l.addToFavorites();
  config.removeIcon = fav ? QStringLiteral("delete_outline") : QStringLiteral("favorite_border");
  if (!fav) config.removeColor = kit::ThemeController::instance().accent().rgba();
  config.showDetails = movies;
  config.headerTone = fav ? kit::TovraTone::danger : kit::TovraTone::brand;
  auto showOptions = self->_actions.showOptions;
  auto asking = showOptions(subject, config);
  const std::optional<LibraryOption> choice = co_await asking;
  if (!self || !self->shown() || !choice) co_return;
  switch (*choice) {
    case LibraryOption::play: {
      // The unconverted item goes on, since runOpen() gives it the page's type. No zap list is
      // passed, so a live channel opened from here plays with an empty one.
      auto opening = self->open(item);
      co_await opening;
      break;
    }
    case LibraryOption::details: {
      if (!self->_actions.showMovieDetails) break;
      auto details = self->_actions.showMovieDetails;
      auto showing = details(subject);
      const bool playIt = co_await showing;
      // This follows a second wait, during which the page may have closed, so the check made
      // before the switch no longer counts.
      if (self && self->shown() && playIt) {
        auto opening = self->open(item);
        co_await opening;
      }
      break;
    }
    case LibraryOption::remove: {
      if (movies) {
        auto toggling = self->toggleMovieFavourite(item);
        co_await toggling;
      } else if (self->_src.toggleFavourite) {
        auto toggle = self->_src.toggleFavourite;
        auto toggling = toggle(item);
        co_await toggling;
      }
      break;
    }
  }
}

platform::Task<void> PhoneContent::runToggleMovie(QPointer<PhoneContent> self, Channel item) {
  if (!self || !self->_src.toggleFavourite) co_return;
  const Channel subject = self->asMovie(item);
  // Taken before the toggle, which is expected to flip it: a title that was a favourite reports
  // removal with the outlined heart, one that was not reports adding.
  const bool wasFav = self->_src.isFavourite && self->_src.isFavourite(subject);
  auto toggle = self->_src.toggleFavourite;
  auto toggling = toggle(subject);
  co_await toggling;
  if (!self || !self->shown() || !self->_actions.snack) co_return;
  const AppLocalizations l = self->_actions.l10n ? self->_actions.l10n() : AppLocalizations::forLanguageCode("en");
  self->_actions.snack(wasFav ? l.libraryRemoved() : l.favAddedSnack(),
                       wasFav ? QStringLiteral("favorite_border") : QStringLiteral("favorite"));
}

}  // namespace ombrix
