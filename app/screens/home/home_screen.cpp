/*
 * Drives the home screen: takes plain facts and a resume list through a set of callable ports and
 * turns them into property maps for the view, a focused id and the action behind each tile. Facts
 * changes pass through refreshFacts(), which repairs focus before signalling; the resume list is
 * read later from a zero-delay timer and replaced in one step. Key events either move focus
 * through the map for the current layout or activate the focused id through tap(). Opening a
 * screen sets _awaitingReturn, and returnedFromScreen() does nothing unless that flag is set, so
 * the two must stay paired.
 */
#include "screens/home/home_screen.h"

#include <QPointer>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "ui/kit/motion_policy.h"

#include <QDateTime>
#include <QGuiApplication>
#include "services/cloudsync/cloudsync_models.h"
#include "screens/phone_browser/phone_browser_rules.h"
#include "widgets/phone_browser/phone_notch_rail.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "services/fav/library_art.h"
#include "ui/images/cached_image_provider.h"
#include "utils/image_cache_sizes.h"
#include "utils/section_gate.h"
#include "utils/user_error_map.h"

namespace ombrix {

using namespace homeid;

namespace {

// Matches press and release alike; handleKey() separates the two so that a release is swallowed
// without acting.
bool isBackKey(const ui::KeyEvent& e) { return e.logical == ui::keys::GoBack || e.logical == ui::keys::Escape; }

// An absent value becomes an invalid QVariant, which the view can tell apart from a present but
// empty string.
QVariant optText(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }

// Indexed by tile id in tap(), so the order has to match the ids live, movies, series as well as
// the counts arrays.
const char* const kSectionNames[3] = {"live", "movies", "series"};

// Two absent accounts are equal and one absent against one present is not; the fields are compared
// only once both are known to exist.
bool sameAccount(const std::optional<SubscriptionFacts>& a, const std::optional<SubscriptionFacts>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->status == b->status && a->formattedExpDate == b->formattedExpDate &&
         a->activeConnections == b->activeConnections && a->maxConnections == b->maxConnections &&
         a->secondsLeft == b->secondsLeft && a->isExpired == b->isExpired && a->isBanned == b->isBanned;
}

}  // namespace

// refreshFacts() stops early when this returns true. A field added to HomeFacts but not compared
// here could change without the view being told.
bool HomeFacts::operator==(const HomeFacts& o) const {
  return hasAuth == o.hasAuth && authUnknown == o.authUnknown && activationInFlight == o.activationInFlight &&
         isLoading == o.isLoading && isSyncing == o.isSyncing && sectionJobRunning == o.sectionJobRunning &&
         loadingStatus == o.loadingStatus && errorMessage == o.errorMessage && sameAccount(account, o.account) &&
         liveState == o.liveState && moviesState == o.moviesState && seriesState == o.seriesState &&
         liveCount == o.liveCount && moviesCount == o.moviesCount && seriesCount == o.seriesCount &&
         sectionsRevision == o.sectionsRevision && providerInvalid == o.providerInvalid &&
         moviesSynced == o.moviesSynced && seriesSynced == o.seriesSynced && showCatchup == o.showCatchup &&
         playlistCount == o.playlistCount && chipName == o.chipName && macAddress == o.macAddress &&
         storeName == o.storeName && logoUrl == o.logoUrl;
}

// The order matters: the facts and layout setting are read first because heal() judges the focused
// id by them, and the view data is built once so hero and rail are valid before the delayed resume
// read arrives. The signals are connected last, so the initial healing does not run
// followFocusInRails() on a half-built object.
HomeScreen::HomeScreen(HomePorts ports, ui::FrameScheduler* frames, ui::FocusManager* focus, QObject* parent)
    : ui::ViewModel(QStringLiteral("home"), parent),
      _ports(std::move(ports)),
      _frames(frames),
      _focus(focus),
      _l10n(_ports.l10n ? _ports.l10n() : AppLocalizations::forLanguageCode(QStringLiteral("en"))) {
  if (_ports.facts) _facts = _ports.facts();
  if (_ports.layoutSetting) _layoutSetting = _ports.layoutSetting();
  if (_ports.lastUpdatedMs) _lastUpdated = _ports.lastUpdatedMs();
  _heroIndex = HomeHeroArt::startIndex();
  heal();
  rebuildViewData();
  reloadResume();
  connect(this, &HomeScreen::focusIdChanged, this, &HomeScreen::followFocusInRails);
  connect(&kit::UiEnvironment::instance(), &kit::UiEnvironment::changed, this, &HomeScreen::followMotion);
  if (qGuiApp) connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, this, &HomeScreen::fontsChanged);
  followMotion();
}

HomeScreen::~HomeScreen() = default;

// Monotonic time suits the Back intervals, since a change of the wall clock cannot stretch or
// shorten them. Stored update times use wall-clock milliseconds instead, and the two must not be
// mixed.
qint64 HomeScreen::now() const { return platform::Clock::monotonicMs(); }

double HomeScreen::unit() const {
  return layout() == HomeV2Layout::phone ? HomeV2Metrics::phone(_window).unit : HomeV2Metrics::of(_window).unit;
}

// ---- derived flags -------------------------------------------------------------------------

bool HomeScreen::showCatchup() const {
  // Both the provider's facts and the port have a say; a missing canOpen port counts as permission
  // here. heal(), the focus maps and tap() all ask this same method, so they agree on whether the
  // button exists.
  return _facts.showCatchup && (!_ports.canOpen || _ports.canOpen(QStringLiteral("catchup")));
}

// With a single playlist there is nothing to switch to, so the chip needs at least two.
bool HomeScreen::chipVisible() const {
  return _facts.playlistCount >= 2 && (!_ports.canOpen || _ports.canOpen(QStringLiteral("playlists")));
}

// Credentials exist but their state could not be established. While an activation is running the
// answer is still pending, so the pill is held back.
bool HomeScreen::offlinePill() const {
  return !_facts.activationInFlight && _facts.hasAuth && _facts.authUnknown;
}

// The focus maps need to know whether the pill is drawn, otherwise focus could land on nothing.
// Unknown authentication is passed to the model as not known, and the offline pill then covers
// that case.
bool HomeScreen::accountPillDrawn() const {
  const bool known = _facts.hasAuth && !_facts.authUnknown;
  return kit::AppStatusModel::from(known, _facts.account).showsPill() || offlinePill();
}

namespace {
bool contentPresent(const HomeFacts& f) { return f.liveCount + f.moviesCount + f.seriesCount > 0; }
bool providerExpired(const HomeFacts& f) {
  // Either the flag or the remaining time can mark expiry: 0 seconds left counts as expired, 1
  // does not. A missing secondsLeft proves nothing and leaves the decision to the flag.
  return f.account && (f.account->isExpired || (f.account->secondsLeft && *f.account->secondsLeft < 1));
}
// A running section job alone is not enough; the facts must also report loading before tiles show
// their per-section states.
bool sectionBusy(const HomeFacts& f) { return f.sectionJobRunning && f.isLoading; }
}  // namespace

bool HomeScreen::cardsUnavailable() const {
  return SectionGateRules::homeCardsUnavailable(contentPresent(_facts), _facts.activationInFlight,
                                                providerExpired(_facts));
}

QList<HomeBanner> HomeScreen::bannerKinds() const {
  HomeBannerInputs in;
  in.loading = _facts.isLoading;
  in.error = _facts.errorMessage;
  in.contentPresent = contentPresent(_facts);
  in.sectionBusy = sectionBusy(_facts);
  in.cardsUnavailable = cardsUnavailable();
  in.providerExpired = providerExpired(_facts);
  return homeBanners(in);
}

// ---- focus maps ----------------------------------------------------------------------------

HomeV2FocusMap HomeScreen::tvMap() const {
  // Built afresh on every call from the current list and flags, so no cached map can disagree with
  // what is drawn. lastColumn carries the remembered tile, ids 0 to 3.
  HomeV2FocusMap m;
  m.railCount = int(_resume.size());
  m.hasHero = HomeV2Data::heroIndex(_resume) >= 0;
  m.showCatchup = showCatchup();
  m.chipVisible = chipVisible();
  m.pillDrawn = accountPillDrawn();
  m.lastColumn = _lastTile;
  return m;
}

HomeV2PhoneFocusMap HomeScreen::phoneMap() const {
  HomeV2PhoneFocusMap m;
  // Fills only the base part of the phone map, so both layouts share one set of inputs and the
  // phone adds just its orientation.
  static_cast<HomeV2FocusMap&>(m) = tvMap();
  m.landscape = HomeV2::phoneLandscape(_window);
  return m;
}

HomeFocusMap HomeScreen::classicMap() const {
  HomeFocusMap m;
  m.chipVisible = chipVisible();
  m.rtl = _ports.rtl && _ports.rtl();
  m.showCatchup = showCatchup();
  m.lastGuide = _lastGuideId;
  m.railLength = int(_resume.size());
  m.lastColumn = _lastTile;
  return m;
}

// Only computes the target and changes nothing; handleKey() passes the result to setFocused(). A
// key that is not an arrow returns the current id, which setFocused() then ignores.
int HomeScreen::move(ui::LogicalKey logical) const {
  const int id = _focused;
  switch (layout()) {
    case HomeV2Layout::tv: {
      const HomeV2FocusMap m = tvMap();
      if (logical == ui::keys::ArrowUp) return m.up(id);
      if (logical == ui::keys::ArrowDown) return m.down(id);
      if (logical == ui::keys::ArrowLeft) return m.left(id);
      if (logical == ui::keys::ArrowRight) return m.right(id);
      break;
    }
    case HomeV2Layout::phone: {
      const HomeV2PhoneFocusMap m = phoneMap();
      if (logical == ui::keys::ArrowUp) return m.up(id);
      if (logical == ui::keys::ArrowDown) return m.down(id);
      if (logical == ui::keys::ArrowLeft) return m.left(id);
      if (logical == ui::keys::ArrowRight) return m.right(id);
      break;
    }
    case HomeV2Layout::none: {
      const HomeFocusMap m = classicMap();
      if (logical == ui::keys::ArrowUp) return m.up(id);
      if (logical == ui::keys::ArrowDown) return m.down(id);
      if (logical == ui::keys::ArrowLeft) return m.left(id);
      if (logical == ui::keys::ArrowRight) return m.right(id);
      break;
    }
  }
  return id;
}

// Moves focus off an element that is no longer there. It has to run after each change to facts,
// window size or resume list, because the focus maps are rebuilt from those and the old id may
// have vanished.
void HomeScreen::heal() {
  const int before = _focused;
  if (_focused == catchup && !showCatchup()) {
    _focused = guide;
    // The remembered id must change as well, or the classic map would later steer back to the
    // hidden catchup button.
    _lastGuideId = guide;
  }
  if (_focused == homeid::chip && !chipVisible()) _focused = settings;
  if (layout() == HomeV2Layout::none) {
    // The classic layout does not keep focus on ids from 30 upward, so switching to it from
    // another layout falls back to the live tile.
    if (_focused >= 30) _focused = live;
  } else {
    const int healed = layout() == HomeV2Layout::phone ? phoneMap().heal(_focused) : tvMap().heal(_focused);
    if (healed != _focused) {
      _focused = healed;
      // Keeps the remembered column in step when healing lands on a tile, as setFocused() does for
      // ordinary moves.
      if (healed >= 0 && healed <= 3) _lastTile = healed;
    }
  }
  if (_focused != before) emit focusIdChanged();
}

// Besides the id, this records the last tile and the last of guide or catchup, which the focus
// maps receive as their memory. Setting the same id again emits nothing.
void HomeScreen::setFocused(int id) {
  if (id == _focused) return;
  if (id >= 0 && id <= 3) _lastTile = id;
  if (id == guide || id == catchup) _lastGuideId = id;
  _focused = id;
  emit focusIdChanged();
}

// ---- facts and view data ---------------------------------------------------------------------

void HomeScreen::refreshFacts() {
  // Without a facts port the screen falls back to default facts, while a missing l10n port keeps
  // the current language.
  const HomeFacts next = _ports.facts ? _ports.facts() : HomeFacts{};
  const AppLocalizations l10n = _ports.l10n ? _ports.l10n() : _l10n;
  const bool languageChanged = l10n.languageCode() != _l10n.languageCode();
  // Language is checked separately because it is not part of HomeFacts; unchanged facts with a new
  // language must still redraw.
  if (next == _facts && !languageChanged) return;
  _facts = next;
  _l10n = l10n;
  // The classic cards' "updated" label starts with the first catalogue seen.
  if (!_lastUpdated && _facts.liveCount + _facts.moviesCount + _facts.seriesCount > 0) {
    // Stamped once, when content first appears with no stored time, and handed to the port so that
    // readLastUpdated() later finds the same value instead of clearing it.
    _lastUpdated = _ports.wallClockMs ? _ports.wallClockMs() : QDateTime::currentMSecsSinceEpoch();
    if (_ports.recordUpdated) _ports.recordUpdated(*_lastUpdated);
  }
  heal();
  // Hero and rail hold translated strings but take nothing from the facts, so only a language
  // change makes them stale here.
  if (languageChanged) rebuildViewData();
  emit changed();
}

void HomeScreen::setWindowSize(double width, double height) {
  const QSizeF size(width, height);
  if (size == _window) return;
  _window = size;
  // The window size can change the phone map's orientation and possibly the layout, so focus is
  // repaired before the rails are asked to follow it.
  heal();
  followFocusInRails();
  emit changed();
}

// Call this after changing _resume, _progress, _remaining or _l10n; hero() and rail() serve these
// cached results and do not recompute them.
void HomeScreen::rebuildViewData() {
  _hero = HomeV2Data::hero(_l10n, _resume, _remaining, _progress);
  _rail = HomeV2Data::rail(_l10n, _resume, _progress, _remaining);
}

// ---- resume list -----------------------------------------------------------------------------

void HomeScreen::reloadResume() {
  // Bursts of changes coalesce; a read started for an older generation is dropped.
  const int generation = ++_resumeGen;
  QPointer<HomeScreen> self(this);
  // Three calls in one event loop turn might take generations 4, 5 and 6; all three timers fire,
  // but only the one holding 6 still matches and reads. The delay also keeps the port reads out of
  // the constructor.
  platform::Timer::singleShot(0, this, [self, generation] {
    if (self && generation == self->_resumeGen) {
      self->readLastUpdated();
      self->readResume(generation);
    }
  });
}

void HomeScreen::readLastUpdated() {
  // Storage changed (a reload stamped a new time, a reset cleared it): the cards follow.
  if (!_ports.lastUpdatedMs) return;
  const std::optional<qint64> stored = _ports.lastUpdatedMs();
  // Compares optionals, so a cleared time differs from any stored one and the label is updated in
  // that case too.
  if (stored == _lastUpdated) return;
  _lastUpdated = stored;
  emit changed();
}

// Collects everything into local variables first, then replaces the members together. A failed
// read therefore leaves the old list on screen.
void HomeScreen::readResume(int generation) {
  // Finished rows are deleted from the scope this read started in, never from one the user
  // switched to meanwhile.
  const QString scope = _ports.scope ? _ports.scope() : QString();
  QList<Channel> cw, live;
  HomeProgressMap progress;
  HomeRemainingMap remaining;
  QSet<QString> finished;
  try {
    if (_ports.continueWatching) cw = _ports.continueWatching();
    if (_ports.recentLive) live = _ports.recentLive();
    for (const Channel& item : cw) {
      const QString id = item.id();
      // Assigned, not chosen by ?: with nullopt: GCC then warns of a maybe-unset value.
      std::optional<qint64> pos;
      std::optional<qint64> dur;
      if (_ports.position) pos = _ports.position(id);
      if (_ports.duration) dur = _ports.duration(id);
      // Skips only the progress figures. The item stays in the list and is shown without a bar,
      // and the check also prevents a division by zero below.
      if (!pos || !dur || *dur <= 0) continue;
      // An item counts as finished once its position enters the tail at the end. The minimum
      // duration keeps short clips out of this, since the tail could cover much of their length.
      if (*dur > kFinishedMinDurationMs && *pos >= *dur - kFinishedTailMs) {
        finished.insert(id);
        if (_ports.removeFinished) _ports.removeFinished(id, scope);
        continue;
      }
      // At 30 minutes of a 120 minute film this stores 0.25, and the next line stores 5400000 ms
      // remaining. The clamp guards the bar against a position below zero or past the end; in the
      // latter case no remaining time is stored.
      progress.insert(id, std::clamp(double(*pos) / double(*dur), 0.0, 1.0));
      if (*pos < *dur) remaining.insert(id, *dur - *pos);
    }
  } catch (const std::exception& e) {
    platform::logLine("Home", QStringLiteral("resume read failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    // Even a failed first read ends the loading state, otherwise the view would wait for a list
    // that is not coming.
    if (!_resumeLoaded) {
      _resumeLoaded = true;
      emit changed();
    }
    return;
  }
  // A port call above may itself have requested a reload. The newer generation then publishes its
  // own result and this one is dropped.
  if (generation != _resumeGen) return;
  const bool restricting = _ports.restricting && _ports.restricting();
  QList<Channel> taken;
  QSet<QString> seen;
  // Continue-watching items come first, so an id found in both lists keeps its place there and the
  // recent-live duplicate is skipped.
  for (const QList<Channel>* list : {&cw, &live}) {
    for (const Channel& item : *list) {
      const QString id = item.id();
      if (finished.contains(id) || seen.contains(id)) continue;
      if (_ports.hidden && _ports.hidden(item)) continue;
      // While restrictions apply, entries whose status the guard cannot confirm are left out
      // instead of being shown.
      if (restricting && (ParentalGuard::isLegacyEpisode(item) || ParentalGuard::isUnverifiedEntry(item))) continue;
      seen.insert(id);
      taken << item;
    }
  }
  // The see-all button uses the id one past the last item, so this must be evaluated against the
  // old list before it is replaced.
  const bool onSeeAll = layout() != HomeV2Layout::none && !_resume.isEmpty() && _focused == homeid::rail(int(_resume.size()));
  _resume = taken.mid(0, kResumeCap);
  _progress = progress;
  _remaining = remaining;
  _resumeLoaded = true;
  const int n = int(_resume.size());
  const int before = _focused;
  if (onSeeAll && n > 0) {
    // Focus stays on see-all though its id moves: with 5 items it was rail(5), and with 3 it
    // becomes rail(3). Left alone, the old id would point past the button.
    _focused = homeid::rail(n);
  } else if (isRail(_focused) && railIndex(_focused) >= n) {
    if (n > 0) {
      // Focus on index 4 with only 3 items left moves to rail(2), the new last item. With an empty
      // list it goes to the live tile and resets the remembered column.
      _focused = homeid::rail(n - 1);
    } else {
      _focused = homeid::live;
      _lastTile = 0;
    }
  }
  rebuildViewData();
  heal();
  // heal() compares against the id it starts with, so a move made above has to be announced here.
  if (_focused != before) emit focusIdChanged();
  emit changed();
}

// ---- view properties -------------------------------------------------------------------------

QVariantMap HomeScreen::status() const {
  std::optional<HomeV2StatusInfo> info;
  // Offline takes precedence over the account status, because the last known account details
  // cannot be confirmed at that moment.
  if (offlinePill()) {
    info = HomeV2Data::offline(_l10n);
  } else {
    const bool known = _facts.hasAuth && !_facts.authUnknown;
    info = HomeV2Data::status(_l10n, kit::AppStatusModel::from(known, _facts.account), _facts.account);
  }
  if (!info) return {};
  return {{"color", QColor::fromRgba(info->color)}, {"label", info->label},   {"expiry", optText(info->expiry)},
          {"tone", homeV2ToneName(info->tone)},     {"devices", optText(info->devices)},
          {"version", optText(info->version)},      {"hint", optText(info->hint)}, {"offline", offlinePill()}};
}

QVariantMap HomeScreen::hero() const {
  if (_hero) {
    return {{"title", _hero->title},
            {"detail", optText(_hero->detail)},
            {"progress", _hero->progress ? *_hero->progress : -1.0},
            {"eyebrow", _l10n._s(QStringLiteral("continueWatching"))},
            {"resume", true}};
  }
  return {{"title", _l10n._s(QStringLiteral("homeWelcome"))},
          {"detail", _l10n._s(QStringLiteral("homeWelcomeLine"))},
          {"progress", -1.0},
          {"eyebrow", _facts.storeName},
          {"resume", false}};
}

namespace {
// Posters and logos come through the disk caches: "image://cached/<kind>/<url>".
QString railArtSource(const Channel& c) {
  const QString url = channelArtUrl(c);
  if (url.trimmed().isEmpty()) return {};
  const QString type = c.type();
  // Movies and series use their own type as the cache kind; everything else, live channels
  // included, is cached as a logo.
  const QString kind = type == QLatin1String("movie") || type == QLatin1String("series") ? type : QStringLiteral("logo");
  const auto headers = channelArtHeaders(c);
  const QString original = headers ? headers->value(QStringLiteral("x-tovra-poster-original")) : QString();
  return ui::CachedImageProvider::sourceFor(kind, url, original);
}
}  // namespace

QVariantList HomeScreen::rail() const {
  QVariantList out;
  for (int i = 0; i < _rail.size(); ++i) {
    const HomeV2RailItem& r = _rail.at(i);
    // The id comes from the same homeid::rail() numbering that tap() and the focus maps use, so a
    // row can be focused and activated by it directly.
    out << QVariantMap{{"id", homeid::rail(i)},
                       {"title", r.title},
                       {"subtitle", r.subtitle},
                       {"progress", r.progress ? *r.progress : -1.0},
                       {"kind", r.channel.type()},
                       {"logo", r.channel.logoUrl().value_or(QString())},
                       {"art", railArtSource(r.channel)},
                       {"decodeWidth", r.channel.type() == QLatin1String("live") ? ImageCacheSizes::logoMemPx()
                                                                                 : ImageCacheSizes::posterMemWidth()},
                       {"initial", HomeV2NoArt::initialOf(r.title)},
                       {"hue", HomeV2NoArt::hueOf(r.title)}};
  }
  return out;
}

QVariantList HomeScreen::tiles() const {
  const bool unavailable = cardsUnavailable();
  // Unavailable wins over busy: tiles that cannot be used do not show section progress.
  const bool busy = !unavailable && sectionBusy(_facts);
  const qint64 counts[3] = {_facts.liveCount, _facts.moviesCount, _facts.seriesCount};
  const int states[3] = {_facts.liveState, _facts.moviesState, _facts.seriesState};
  static const char* titles[4] = {"liveTv", "movies", "series", "library"};
  static const char* subtitles[4] = {"homeSubLive", "homeSubMovies", "homeSubSeries", "homeSubLibrary"};
  static const char* icons[4] = {"live_tv", "movie", "ondemand_video", "bookmark_border"};
  const bool browser = !_ports.canOpen || _ports.canOpen(QStringLiteral("browser"));
  const bool library = !_ports.canOpen || _ports.canOpen(QStringLiteral("library"));
  QVariantList out;
  for (int i = 0; i < 4; ++i) {
    QVariantMap t{{"id", i},
                  {"title", _l10n._s(QString::fromLatin1(titles[i]))},
                  {"subtitle", _l10n._s(QString::fromLatin1(subtitles[i]))},
                  {"icon", QString::fromLatin1(icons[i])},
                  {"available", i < 3 ? (browser || (i == 0 && _ports.playFirstLive)) : library},
                  {"unavailable", unavailable && i < 3}};
    if (i < 3) {
      // Zero or unavailable content gives an empty string, so the tile shows no number instead of
      // a 0.
      t.insert("count", !unavailable && counts[i] >= 1 ? HomeV2Data::groupedCount(counts[i], _l10n.languageCode()) : QString());
      // Per-section states are passed on only while a job runs; otherwise each tile gets the same
      // fixed state 2 that the library has.
      t.insert("state", busy ? states[i] : 2);
    } else {
      t.insert("count", QString());
      t.insert("state", 2);
    }
    out << t;
  }
  return out;
}

QVariantMap HomeScreen::chip() const {
  // A hidden chip carries only the visible key, so the view must check that before reading the
  // others.
  if (!chipVisible()) return {{"visible", false}};
  const HomeChipMode mode = HomeChip::modeFor(layout() == HomeV2Layout::phone, _window.width());
  return QVariantMap{{"visible", true},
          {"name", _facts.chipName.isEmpty() ? _l10n._s(QStringLiteral("playlistDefault")) : _facts.chipName},
          {"count", _facts.playlistCount},
          {"mode", mode == HomeChipMode::pill ? QStringLiteral("pill") : QStringLiteral("circle")},
          {"caption", _l10n._s(QStringLiteral("playlistChipCaption"))},
          {"label", _l10n._s(QStringLiteral("playlistChangeLabel"))}};
}

QVariantList HomeScreen::banners() const {
  QVariantList out;
  for (const HomeBanner b : bannerKinds()) {
    QVariantMap m{{"kind", homeBannerName(b)}};
    switch (b) {
      case HomeBanner::connecting:
        // The loader's own status text is preferred, with a generic translated line when it is
        // empty.
        m.insert("text", _facts.loadingStatus.isEmpty() ? _l10n._s(QStringLiteral("loadingEllipsis")) : _facts.loadingStatus);
        break;
      case HomeBanner::providerExpired: m.insert("text", _l10n._s(QStringLiteral("providerExpiredHint"))); break;
      case HomeBanner::error:
        m.insert("text", user_error_map::userMessage(_l10n, _facts.errorMessage.value_or(QString())));
        m.insert("action", _l10n._s(QStringLiteral("retry")));
        break;
      case HomeBanner::emptyHint:
        m.insert("title", _l10n._s(QStringLiteral("emptyRefreshTitle")));
        m.insert("text", _l10n._s(QStringLiteral("emptyRefreshHint")));
        break;
    }
    out << m;
  }
  return out;
}

QVariantMap HomeScreen::actions() const {
  const auto can = [this](const char* name) { return !_ports.canOpen || _ports.canOpen(QString::fromLatin1(name)); };
  return {{"guide", can("guide")},
          {"catchup", showCatchup()},
          {"search", can("search") || can("browser")},
          {"settings", can("settings")},
          {"hero", HomeV2Data::heroIndex(_resume) >= 0},
          {"seeAll", can("continue")},
          {"pill", accountPillDrawn()}};
}

QVariantMap HomeScreen::texts() const {
  QVariantMap m;
  for (const char* key : {"recentlyWatched", "seeAll", "resumeWord", "tvGuide", "catchupTitle", "search", "settings",
                          "continueWatching", "retry", "live"}) {
    m.insert(QString::fromLatin1(key), _l10n._s(QString::fromLatin1(key)));
  }
  return m;
}

// ---- actions ---------------------------------------------------------------------------------

void HomeScreen::openScreen(const QString& name, const QVariantMap& args, bool ignoreBackOnReturn) {
  // Checked before any flag is set: a refused request must not leave _awaitingReturn behind, as a
  // later returnedFromScreen() would then act on a visit that did not happen.
  if (!_ports.canOpen || !_ports.canOpen(name) || !_ports.open) return;
  // Both flags are set before the call so that a return reported from inside open() is already
  // recognised.
  _awaitingReturn = true;
  _ignoreBackOnReturn = ignoreBackOnReturn;
  _ports.open(name, args);
}

void HomeScreen::openSection(const QString& section, qint64 count, bool focusSearch) {
  // The gate decides before any screen is chosen: hint explains the empty library, inert at most
  // starts a quiet recheck, and only open continues below.
  switch (SectionGateRules::gate(cardsUnavailable(), count, _facts.providerInvalid, section)) {
    case SectionGate::hint:
      if (_ports.snack) _ports.snack(_l10n._s(QStringLiteral("emptyLibraryHint")));
      return;
    case SectionGate::inert:
      // An activation already in flight will settle the state by itself, so no second check is
      // started.
      if (!_facts.activationInFlight && _ports.revalidateQuietly) _ports.revalidateQuietly();
      return;
    case SectionGate::open: break;
  }
  if (focusSearch && _ports.canOpen && _ports.canOpen(QStringLiteral("search"))) {
    openScreen(QStringLiteral("search"), {{"section", section}});
    return;
  }
  // The phone layout browses a section with the phone browser (never radios).
  const std::optional<ContentSection> content = contentSectionFromName(section);
  const bool phone = content && PhoneBrowser::enabledForLayout(layout(), *content) && _ports.canOpen &&
                     _ports.canOpen(QStringLiteral("phone_browser"));
  if (phone && _ports.openPhoneBrowser) {
    // A phone browser is already being followed; a second tap must not start another one that
    // would share the same return flags.
    if (_followingSections) return;
    auto following = followPhoneBrowser(section, focusSearch);
    Q_UNUSED(following)
    return;
  }
  // Reached with phone set only when no openPhoneBrowser port exists; the screen is then opened by
  // name without following section switches.
  openScreen(phone ? QStringLiteral("phone_browser") : QStringLiteral("browser"),
             {{"section", section}, {"focusSearch", focusSearch}});
}

void HomeScreen::playResume(const Channel& item) {
  // A row may come from another device: only stream addresses the players take go on.
  const QString url = item.streamUrl().trimmed();
  // Only a non-empty address that fails the check is refused. An empty one goes on to the play
  // port, which receives the whole item.
  if (!url.isEmpty() && !isValidStreamUrl(url)) {
    if (_ports.snack) _ports.snack(_l10n._s(QStringLiteral("favUnavailableMessage")));
    return;
  }
  if (!_ports.play) return;
  _awaitingReturn = true;
  _ignoreBackOnReturn = false;
  _ports.play(item);
}

void HomeScreen::tap(int id) {
  wakeHero();
  if (isRail(id)) {
    const int i = railIndex(id);
    // Any index at or past the list's end is treated as see-all, which also keeps an outdated id
    // from reading beyond the list.
    if (i < _resume.size()) {
      playResume(_resume.at(i));
    } else {
      openScreen(QStringLiteral("continue"), {}, false);
    }
    return;
  }
  switch (id) {
    case live:
      // When the browser may not be opened, the live tile starts the first channel directly, and
      // does nothing if there are none. Otherwise it falls through to the shared section handling.
      if (_ports.playFirstLive && _ports.canOpen && !_ports.canOpen(QStringLiteral("browser"))) {
        if (_facts.liveCount <= 0) return;
        _awaitingReturn = true;
        _ignoreBackOnReturn = false;
        _ports.playFirstLive();
        return;
      }
      [[fallthrough]];
    case movies: case series: {
      const qint64 counts[3] = {_facts.liveCount, _facts.moviesCount, _facts.seriesCount};
      openSection(QString::fromLatin1(kSectionNames[id]), counts[id], false);
      return;
    }
    case library: openScreen(QStringLiteral("library")); return;
    case guide: openScreen(QStringLiteral("guide")); return;
    case catchup:
      if (showCatchup()) openScreen(QStringLiteral("catchup"));
      return;
    case settings: openScreen(QStringLiteral("settings"), {{"macAddress", _facts.macAddress}}); return;
    case homeid::chip:
      if (chipVisible()) openScreen(QStringLiteral("playlists"));
      return;
    case search: {
      QString section = QStringLiteral("live");
      qint64 count = _facts.liveCount;
      // Picks the section to search: movies if it has items or is not yet synced, then series by
      // the same test, else live. With movies synced at 0 and 40 series, the search opens on
      // series with a count of 40.
      if (_facts.moviesCount > 0 || !_facts.moviesSynced) {
        section = QStringLiteral("movies");
        count = _facts.moviesCount;
      } else if (_facts.seriesCount > 0 || !_facts.seriesSynced) {
        section = QStringLiteral("series");
        count = _facts.seriesCount;
      }
      openSection(section, count, true);
      return;
    }
    case pill:
      if (offlinePill()) openScreen(QStringLiteral("connection_check"));
      else openScreen(QStringLiteral("settings"), {{"macAddress", _facts.macAddress}});
      return;
    case heroPlay: {
      const int h = HomeV2Data::heroIndex(_resume);
      // heroIndex() is negative when nothing can be resumed, so the button then has no effect.
      if (h >= 0) playResume(_resume.at(h));
      return;
    }
    default: return;
  }
}

void HomeScreen::retry() {
  auto refreshing = onRefreshPressed();
  Q_UNUSED(refreshing)
}

platform::Task<void> HomeScreen::onRefreshPressed() {
  // Checks both this screen's own refresh and a sync started elsewhere, so repeated presses do not
  // stack up requests.
  if (_refreshing || _facts.isSyncing || !_ports.refresh) co_return;
  _refreshing = true;
  emit changed();
  const std::weak_ptr<int> alive = _alive;
  QPointer<HomeScreen> self(this);
  // Starts as true so that a thrown error is only logged and does not also claim that no playlist
  // is linked.
  bool linked = true;
  try {
    auto refreshing = _ports.refresh();
    linked = co_await refreshing;
  } catch (const std::exception& e) {
    platform::logLine("Home", QStringLiteral("refresh failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  // The screen may have been destroyed during the await. Nothing below may touch a member until
  // this check has passed.
  if (alive.expired() || !self) co_return;
  if (!linked && _ports.snack) _ports.snack(_l10n._s(QStringLiteral("noPlaylistLinkedRefresh")));
  _refreshing = false;
  emit changed();
}

// ---- keys and Back ---------------------------------------------------------------------------

bool HomeScreen::debounceBack() {
  const qint64 t = now();
  // The time is stored only for an accepted press, so rapid repeats do not keep extending the
  // window.
  if (t - _lastBackAt < kBackDebounceMs) return true;
  _lastBackAt = t;
  return false;
}

bool HomeScreen::handleBack() {
  // Just after returning from a screen, a Back press may still belong to that screen. It is
  // consumed here so that it does not raise the exit dialog.
  if (now() < _ignoreBackUntil) return true;
  if (!debounceBack()) {
    auto dialog = exitDialog();
    Q_UNUSED(dialog)
  }
  return true;
}

platform::Task<void> HomeScreen::exitDialog() {
  // The flag stays set until the dialog answers, so further Back presses cannot open a second one.
  if (_exitOpen || !_ports.confirmExit) co_return;
  _exitOpen = true;
  QPointer<HomeScreen> self(this);
  // If asking throws, this stays false and the app keeps running.
  bool exit = false;
  try {
    auto asking = _ports.confirmExit();
    exit = co_await asking;
  } catch (...) {
  }
  if (!self) co_return;
  _exitOpen = false;
  if (exit && _ports.exitApp) _ports.exitApp();
}

// Stays suspended while the user moves between sections in the phone browser and treats the whole
// chain as one visit. An error is logged and ends the visit like a normal return, so focus and
// facts are still restored.
platform::Task<void> HomeScreen::followPhoneBrowser(QString section, bool focusSearch) {
  _awaitingReturn = true;
  _ignoreBackOnReturn = true;
  _followingSections = true;
  QPointer<HomeScreen> self(this);
  try {
    platform::Task<QVariant> route = _ports.openPhoneBrowser(section, focusSearch);
    auto following = phone_notch_rail::followSectionSwitches(std::move(route));
    const QVariant result = co_await following;
    Q_UNUSED(result)
  } catch (const std::exception& e) {
    platform::logLine("Home", QStringLiteral("phone browser failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  if (!self) co_return;
  // Must be cleared before the next call, because returnedFromScreen() refuses to act while
  // sections are being followed.
  _followingSections = false;
  returnedFromScreen(true);
}

void HomeScreen::returnedFromScreen(bool ignoreBack) {
  // Covers returns nobody is waiting for and those reported midway through a section switch;
  // followPhoneBrowser() reports the real end itself.
  if (!_awaitingReturn || _followingSections) return;
  _awaitingReturn = false;
  // Needs agreement from both sides: the caller reporting the return and the flag stored when the
  // screen was opened.
  if (ignoreBack && _ignoreBackOnReturn) _ignoreBackUntil = now() + kReturnBackIgnoreMs;
  wakeHero();
  requestFocus();
  // Facts may have changed while another screen was in front, and refreshing also heals the focus
  // just requested.
  refreshFacts();
}

ui::KeyResult HomeScreen::handleKey(const ui::KeyEvent& event) {
  wakeHero();
  if (isBackKey(event)) {
    // The release of Back is consumed too, so it neither acts twice nor travels on to another
    // handler.
    if (event.isUp()) return ui::KeyResult::Handled;
    handleBack();
    return ui::KeyResult::Handled;
  }
  if (event.isUp()) return ui::KeyResult::Ignored;
  // Left and right are translated for the reading direction before any map is consulted; up and
  // down are compared in the same translated form.
  const Qt::LayoutDirection dir = _ports.rtl && _ports.rtl() ? Qt::RightToLeft : Qt::LeftToRight;
  const ui::LogicalKey logical = kit::DpadHorizontal::toLogical(event.logical, dir);
  const bool arrow = logical == ui::keys::ArrowUp || logical == ui::keys::ArrowDown ||
                     logical == ui::keys::ArrowLeft || logical == ui::keys::ArrowRight;
  bool handled = false;
  if (arrow) {
    // An arrow counts as handled even when the map returns the same id, so pressing against an
    // edge does not pass the key on.
    setFocused(move(logical));
    handled = true;
  } else if (kit::tvRemoteActivateEvent(event)) {
    // Also after a failed load: the section's browser says what failed and offers Retry.
    tap(_focused);
    handled = true;
  } else if (kit::tvIsActivateKey(event)) {
    // Repeats of OK and the second press within the debounce do nothing but stay ours.
    handled = true;
  }
  if (!handled) return ui::KeyResult::Ignored;
  // A key that opened another screen leaves that screen its focus.
  if (_frames) {
    // The condition is evaluated through onTop, so focus is claimed only while this screen is in
    // front; a missing port counts as being in front.
    kit::tvReclaimFocusUnlessTyping(*_frames, this, focusNode(), [this] { return !_ports.onTop || _ports.onTop(); });
  }
  return ui::KeyResult::Handled;
}

}  // namespace ombrix
