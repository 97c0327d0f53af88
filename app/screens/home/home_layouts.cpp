// The home's measured layouts as the three views draw them: the TV bar plan, tile plan and
// rail geometry, the hero texts and backdrop, the phone page and the classic layout. Plans
// are kept with their keys and computed again only when a key changes.
#include <QColor>
#include <QDateTime>

#include "l10n/app_localizations.h"
#include "platform/timer.h"
#include "screens/home/home_screen.h"
#include "ui/kit/motion_policy.h"
#include "utils/app_version_label.h"

namespace ombrix {

namespace {

// An absent string becomes an invalid QVariant, which lets the view tell it from a present but
// empty one.
QVariant optional(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }

QColor toneColour(HomeV2Tone tone) {
  switch (tone) {
    case HomeV2Tone::danger: return QColor(0xFF, 0x3B, 0x3B);
    case HomeV2Tone::warn: return QColor(0xE2, 0xB9, 0x3B);
    case HomeV2Tone::calm: break;
  }
  // Reached for calm and for a value outside the enum, so there is no path without a colour.
  return QColor(0xB3, 0xA9, 0xC4);
}

// Part of the navPlan key. The separator keeps fields apart: label "ab" with expiry "c" must
// differ from "a" with "bc". Tone and colour are left out because the plan holds only sizes and
// levels, while nav() takes colours from a fresh status.
QString statusKey(const std::optional<HomeV2StatusInfo>& s) {
  if (!s) return {};
  const QChar sep(0x0001);
  return s->label + sep + s->expiry.value_or(QString()) + sep + s->devices.value_or(QString()) + sep +
         s->version.value_or(QString()) + sep + s->hint.value_or(QString());
}

// Line 2 of a pill as coloured runs.
QVariantList line2Runs(const HomeV2StatusInfo& s) {
  // Dots go only between non-empty parts. With expiry "E", no devices and hint "H" the runs are E,
  // dot, H; with only "H" there is one run and no dot.
  QVariantList runs;
  const QColor grey(0xB3, 0xA9, 0xC4);
  const auto add = [&runs](const QString& text, const QColor& c) { runs << QVariantMap{{"text", text}, {"color", c}}; };
  if (s.expiry && !s.expiry->isEmpty()) add(*s.expiry, toneColour(s.tone));
  if (s.expiry && !s.expiry->isEmpty() && s.devices && !s.devices->isEmpty())
    add(QStringLiteral(" \u00B7 "), QColor(255, 255, 255, 89));
  if (s.devices && !s.devices->isEmpty()) add(*s.devices, grey);
  if (s.hint && !s.hint->isEmpty()) {
    if (!runs.isEmpty()) add(QStringLiteral(" \u00B7 "), QColor(255, 255, 255, 89));
    add(*s.hint, grey);
  }
  return runs;
}

}  // namespace

std::optional<HomeV2StatusInfo> HomeScreen::statusInfo() const {
  // Offline wins over whatever the account says, so an old expiry date is not shown as current.
  if (offlinePill()) return HomeV2Data::offline(_l10n);
  // An account whose state is still unknown is passed on as not known, the same as having none.
  const bool known = _facts.hasAuth && !_facts.authUnknown;
  return HomeV2Data::status(_l10n, kit::AppStatusModel::from(known, _facts.account), _facts.account);
}

// ---- TV ----------------------------------------------------------------------------------------

HomeV2NavPlan HomeScreen::navPlan() const {
  const HomeV2Metrics m = HomeV2Metrics::of(_window);
  // A pill that is not drawn takes no room, so the plan and the key both get an empty status.
  const std::optional<HomeV2StatusInfo> status = accountPillDrawn() ? statusInfo() : std::nullopt;
  // The key has to hold every input of plan() below; an input missing here would leave an old plan
  // in use after it changed. The measure's generation stands for the text widths, which depend on
  // the loaded fonts.
  const QString key = QStringLiteral("%1x%2|%3|%4|%5|%6|%7")
                          .arg(m.width)
                          .arg(m.height)
                          .arg(_l10n.languageCode(), _facts.storeName, statusKey(status))
                          .arg(chipVisible())
                          .arg(_measure.generation());
  // Only the latest plan is kept, so switching back and forth between two window sizes computes it
  // each time.
  if (_navMemo && _navMemo->key == key) return _navMemo->plan;
  const HomeV2NavPlan plan = HomeV2NavPlan::plan(m, _facts.storeName, status, chipVisible(), _measure.fn());
  _navMemo = NavMemo{key, plan};
  return plan;
}

QVariantMap HomeScreen::nav() const {
  const HomeV2Metrics m = HomeV2Metrics::of(_window);
  const HomeV2NavPlan plan = navPlan();
  const HomeV2PillSizes sizes = HomeV2PillSizes::of(m);
  const auto [head, tail] = homeV2BrandSplit(_facts.storeName);
  QVariantMap out{{"slot", plan.slot},
                  {"wordmark", plan.wordmark},
                  {"shrunk", plan.shrunk},
                  {"pillLevel", plan.pillLevel},
                  {"pillWidth", plan.pillWidth},
                  {"brandHead", head},
                  {"brandTail", tail},
                  {"height", HomeV2NavPlan::barHeight(m)},
                  {"pillHeight", sizes.height()},
                  {"text", plan.toString()}};
  const std::optional<HomeV2StatusInfo> status = accountPillDrawn() ? statusInfo() : std::nullopt;
  if (status) {
    // The drawn pill is cut down to the level the plan found room for. The semantic label is made
    // from the full status, so a screen reader still gets what the narrow pill leaves out.
    const HomeV2StatusInfo shown = HomeV2StatusLevels::atLevel(*status, plan.pillLevel);
    out.insert("pill", QVariantMap{{"color", QColor::fromRgba(shown.color)},
                                   {"label", shown.label},
                                   {"version", optional(shown.version)},
                                   {"line2", line2Runs(shown)},
                                   {"semantic", HomeV2StatusLevels::semanticLabel(*status)}});
  }
  return out;
}

HomeV2TileLayout HomeScreen::tileLayoutPlan() const {
  const HomeV2Metrics m = HomeV2Metrics::of(_window);
  static const char* titles[4] = {"liveTv", "movies", "series", "library"};
  static const char* subtitles[4] = {"homeSubLive", "homeSubMovies", "homeSubSeries", "homeSubLibrary"};
  // Three counts for four tiles: the library has none, and i < 3 below guards this array as well
  // as the badge.
  const qint64 counts[3] = {_facts.liveCount, _facts.moviesCount, _facts.seriesCount};
  const bool unavailable = cardsUnavailable();
  QStringList t, sub;
  QList<std::optional<QString>> c;
  QString key = QStringLiteral("%1x%2|%3|").arg(m.width).arg(m.height).arg(_measure.generation());
  for (int i = 0; i < 4; ++i) {
    t << _l10n._s(QString::fromLatin1(titles[i]));
    sub << _l10n._s(QString::fromLatin1(subtitles[i]));
    std::optional<QString> count;
    // A count of 0 gives no badge, and neither does any count while the cards are unavailable. The
    // grouped text depends on the language, which is why the finished text goes into the key and
    // not the number.
    if (i < 3 && !unavailable && counts[i] >= 1) count = HomeV2Data::groupedCount(counts[i], _l10n.languageCode());
    c << count;
    // Title, subtitle and count are joined in full, so a language change gives a new key without
    // naming the language.
    key += t.last() + QChar(0x0001) + sub.last() + QChar(0x0001) + count.value_or(QString()) + QChar(0x0002);
  }
  if (_tileMemo && _tileMemo->key == key) return _tileMemo->layout;
  // The texts are measured at the same sizes that tileLayout() hands to the view. If the two
  // differed, lines and badges would be fitted to the wrong widths.
  const HomeTextStyle title{600, HomeV2TileLayout::titleSizeOf(m), 0};
  const HomeTextStyle subtitle{400, HomeV2TileLayout::subSizeOf(m), 0};
  const HomeTextStyle badge{500, HomeV2TileLayout::badgeSizeOf(m), 0};
  const HomeV2TileLayout layout = HomeV2TileLayout::compute(
      m, [&](const QString& s) { return _measure.width(s, badge); }, c, sub, t,
      [&](const QString& s, bool isTitle) { return _measure.width(s, isTitle ? title : subtitle); });
  _tileMemo = TileMemo{key, layout};
  return layout;
}

QVariantMap HomeScreen::tileLayout() const {
  const HomeV2Metrics m = HomeV2Metrics::of(_window);
  const HomeV2TileLayout L = tileLayoutPlan();
  QVariantList tiles;
  for (int i = 0; i < L.subFits.size(); ++i) {
    const HomeV2SubFit& f = L.subFits.at(i);
    QVariantList scales;
    for (double s : f.scales) scales << s;
    QVariantList lines;
    for (const QString& l : f.lines) lines << l;
    // The badge list may be shorter than the list of subtitle fits; a tile beyond its end simply
    // has no badge.
    const std::optional<QString> b = i < L.badges.size() ? L.badges.at(i) : std::nullopt;
    tiles << QVariantMap{{"lines", lines}, {"scales", scales}, {"wrap", f.wrap}, {"badge", b ? QVariant(*b) : QVariant()}};
  }
  return {{"startInset", L.startInset}, {"iconSize", L.iconSize},   {"iconGap", L.iconGap},
          {"endInset", L.endInset},     {"titleSize", L.titleSize}, {"subSize", L.subSize},
          {"subLines", L.subLines()},   {"badgeGap", L.badgeGap},   {"badgePad", HomeV2TileLayout::badgePadOf(m)},
          {"badgeSize", HomeV2TileLayout::badgeSizeOf(m)},          {"tiles", tiles}};
}

QVariantMap HomeScreen::railGeometry() const {
  const HomeV2Metrics m = HomeV2Metrics::of(_window);
  const HomeV2RailGeometry g = HomeV2RailGeometry::of(m);
  // Positions are shares of the window height. At height 1080 with unit 1, top is 807.84 and
  // headingTop is 773.28 - 24 = 749.28. The offset limit is for the present number of rail items,
  // so the view has to read this again when the rail changes.
  return {{"gap", g.gap},
          {"margin", g.margin},
          {"itemW", g.itemW},
          {"itemH", g.itemH},
          {"extent", g.extent},
          {"count", g.count},
          {"textBlock", HomeV2RailGeometry::textBlock(m)},
          {"top", 0.748 * m.height},
          {"headingTop", 0.716 * m.height - 24 * m.unit},
          {"bottom", HomeV2RailGeometry::bottomOf(m)},
          {"maxOffset", g.maxOffset(int(_rail.size()))}};
}

void HomeScreen::followFocusInRails() {
  const int n = int(_rail.size());
  const std::optional<int> index = homeRailIndexOf(_focused, n);
  const double beforeTv = _railOffset, beforePhone = _phoneRailOffset;
  // True only when the focus reached another card. Leaving the rail stores -1 below, so coming
  // back to the same card counts as a move and brings it into view again.
  const bool moved = index && *index != _railFocusIndex;
  if (layout() == HomeV2Layout::phone) {
    const HomeV2PhoneRail r = HomeV2PhoneRail::of(_window);
    // Content length less viewport, never below 0. With startInset 16, 10 cards of extent 120,
    // sidePad 16, U 1 and viewport 400 it is 16 + 1200 + 4 - 400 = 820. With 2 cards it would be
    // -140, so 0, which also keeps the clamp below valid.
    const double maxOffset = std::max(0.0, r.startInset + n * r.extent + std::max(0.0, r.sidePad - 12 * r.U) - r.viewport);
    _phoneRailOffset = moved ? r.reveal(*index, _phoneRailOffset, maxOffset) : std::clamp(_phoneRailOffset, 0.0, maxOffset);
  } else {
    const HomeV2RailGeometry g = HomeV2RailGeometry::of(HomeV2Metrics::of(_window));
    // Without a move the offset is only clamped, so a rail that lost cards does not stay scrolled
    // past its new end.
    _railOffset = moved ? g.revealClamped(*index, _railOffset, n) : std::clamp(_railOffset, 0.0, g.maxOffset(n));
  }
  // Stored after the comparison above; setting it earlier would make every move look like none.
  _railFocusIndex = index ? *index : -1;
  if (beforeTv != _railOffset || beforePhone != _phoneRailOffset) emit railOffsetChanged();
}

// ---- hero -----------------------------------------------------------------------------------------

QVariantMap HomeScreen::heroText() const {
  // Until the resume rows are loaded the hero is marked pending with empty texts, so the welcome
  // does not flash up just before a continue-watching title.
  if (!_resumeLoaded) return {{"label", QString()}, {"title", QString()}, {"detail", QVariant()}, {"pending", true}};
  if (!_hero) {
    return {{"label", _l10n._s(QStringLiteral("homeWelcome")).toUpper()},
            {"title", _facts.storeName},
            {"detail", _l10n._s(QStringLiteral("homeWelcomeLine"))},
            {"pending", false}};
  }
  const QString stripped = stripHomeYear(_hero->title);
  // When stripping leaves nothing of the title, the full title is shown, so the hero is not left
  // without one.
  return {{"label", _l10n._s(QStringLiteral("continueWatching")).toUpper()},
          {"title", stripped.isEmpty() ? _hero->title : stripped},
          {"detail", optional(_hero->detail)},
          {"pending", false}};
}

QVariantMap HomeScreen::heroStack(double hL, double hT, double hD, bool hasDetail, double labelGap, double detailGap,
                                  double maxHeight) const {
  // The view passes in the heights it measured, and the choice says which of label, title and
  // detail to draw and the height they take within maxHeight.
  const HomeV2HeroTextChoice c = HomeV2HeroTextStack::choose(hL, hT, hD, hasDetail, labelGap, detailGap, maxHeight);
  return {{"height", c.height}, {"label", c.label}, {"title", c.title}, {"detail", c.detail}};
}

QVariantList HomeScreen::phoneBottomStops(double hb) const {
  QVariantList out;
  // The phone unit is 0.68 of U, so dividing gives U back: a unit of 0.816 means U = 1.2.
  const double U = HomeV2Metrics::phone(_window).unit / 0.68;
  for (const auto& [pos, alpha] : HomeHeroArt::phoneBottomFor(hb, U)) out << QVariant(QVariantList{pos, alpha});
  return out;
}

void HomeScreen::setPixelRatio(double ratio) {
  // Zero, negative, infinite and NaN ratios become 2.0. A stored NaN would never equal itself, so
  // the test below would let every call emit again.
  const double r = std::isfinite(ratio) && ratio > 0 ? ratio : 2.0;
  if (r == _pixelRatio) return;
  _pixelRatio = r;
  emit heroArtChanged();
}

QVariantMap HomeScreen::heroArt() const {
  const bool lowTier = kit::UiEnvironment::instance().lowTier();
  const bool full = kit::UiEnvironment::instance().isFull();
  int width = 0;
  double artHeight = 0;
  if (layout() == HomeV2Layout::phone) {
    const HomeV2Metrics m = HomeV2Metrics::phone(_window);
    const double U = m.unit / 0.68;
    // The fixed minimum takes over on low windows. In landscape at height 360 and U 1, 252 gives
    // way to 260; in portrait at height 800, 368 beats 330. phone() repeats this formula for
    // heroHeight, so the two must change together.
    artHeight = HomeV2::phoneLandscape(_window) ? std::max(0.7 * m.height, 260 * U) : std::max(0.46 * m.height, 330 * U);
    // A 16:9 picture has to cover both the width and the art height. A window 390 wide with art
    // 368 high needs about 654, not 390; at ratio 2 that is about 1308 pixels before
    // decodeWidthFor settles the size.
    width = HomeHeroArt::decodeWidthFor(std::max(m.width, artHeight * 16 / 9) * _pixelRatio, lowTier);
  } else {
    const HomeV2Metrics m = HomeV2Metrics::of(_window);
    artHeight = 0.56 * m.height;
    width = HomeHeroArt::decodeWidth(m.width * _pixelRatio, lowTier);
  }
  QVariantList anchors;
  for (int i = 0; i < HomeHeroArt::kCount; ++i) anchors << HomeHeroArt::anchorY(i);
  return {{"index", _heroIndex},
          {"next", _heroNext},
          {"decodeWidth", width},
          {"artHeight", artHeight},
          {"crossFade", HomeHeroArt::crossFadeMs(full, lowTier, width)},
          {"anchors", anchors},
          {"dots", full && layout() == HomeV2Layout::tv},
          {"smooth", !lowTier}};
}

void HomeScreen::followMotion() {
  const bool full = kit::UiEnvironment::instance().isFull();
  // Even when rotation stays as it was, heroArt() may differ, since it also reads the low-tier
  // state, so the view is told in any case.
  if (full == _heroRotating) {
    emit heroArtChanged();
    return;
  }
  _heroRotating = full;
  if (full) {
    scheduleHero();
  } else {
    // Dropping the pending picture makes a late heroPrepared for it fail its index test, so the
    // art does not change after motion was turned off.
    _heroNext = -1;
    if (_heroTimer) _heroTimer->stop();
  }
  emit heroArtChanged();
}

void HomeScreen::scheduleHero() {
  // Made on first use, so a home that does not rotate its pictures has no timer. followMotion
  // tests for null for the same reason.
  if (!_heroTimer) _heroTimer = std::make_unique<platform::Timer>([this] { advanceHero(); });
  _heroTimer->start(8000);
}

void HomeScreen::advanceHero() {
  if (!_heroRotating) return;
  // Nobody is using the screen: the picture rests (no fades, no decodes) until the next key.
  if (++_heroQuietTurns > kHeroRestAfter) return;
  // Scheduled ahead of the skips below, so the ticks go on while home is covered or in the classic
  // layout, and rotation continues later without a restart.
  scheduleHero();
  // Covered by another screen: this tick is skipped, not caught up later.
  if (_ports.onTop && !_ports.onTop()) return;
  if (layout() == HomeV2Layout::none) return;
  // Only names the next picture, wrapping from the last to 0. _heroIndex stays until the view
  // reports through heroPrepared that the picture is ready, so the old one remains on screen
  // meanwhile.
  _heroNext = (_heroIndex + 1) % HomeHeroArt::kCount;
  emit heroArtChanged();
}

void HomeScreen::wakeHero() {
  // Read before the count is reset. The timer is started only after a rest; restarting it on each
  // key would push the next picture back for as long as keys are pressed.
  const bool resting = _heroQuietTurns > kHeroRestAfter;
  _heroQuietTurns = 0;
  if (resting && _heroRotating) scheduleHero();
}

void HomeScreen::heroPrepared(int index) {
  // An answer for a picture no longer waited for is ignored. The second test matters when nothing
  // is pending: _heroNext is then -1, and an index of -1 would match it.
  if (index != _heroNext || index < 0) return;
  _heroIndex = index;
  _heroNext = -1;
  emit heroArtChanged();
}

void HomeScreen::fontsChanged() {
  // Widths are dropped before the signal, because the views read the plans again on it and would
  // otherwise get sizes measured with the old fonts.
  _measure.clear();
  emit changed();
}

// ---- phone ------------------------------------------------------------------------------------------

int HomeScreen::phonePillParts(double maxWidth) const {
  const std::optional<HomeV2StatusInfo> s = statusInfo();
  if (!s) return 0;
  // The order, expiry and then hint, has to match the parts list in phone(), which draws the first
  // ones up to the number returned here.
  QStringList parts;
  if (s->expiry && !s->expiry->isEmpty()) parts << *s->expiry;
  if (s->hint && !s->hint->isEmpty()) parts << *s->hint;
  const double U = HomeV2Metrics::phone(_window).unit / 0.68;
  return homeV2PhonePillParts(s->label, parts, maxWidth, U, _measure.fn());
}

QVariantMap HomeScreen::phone() const {
  const HomeV2Metrics m = HomeV2Metrics::phone(_window);
  const double S = m.unit, U = S / 0.68;
  const bool landscape = HomeV2::phoneLandscape(_window);
  const double P = (landscape ? 20 : 16) * U;
  // Scales the 48-unit slots reserved in pillRoom, which therefore stay between 48 and 57.6.
  const double c = std::clamp(U, 1.0, 1.2);
  const HomeV2PhoneRail r = HomeV2PhoneRail::of(_window);
  const double nameW = _measure.width(_facts.storeName, {700, 19 * U, -0.2});
  // Fixed parts of 38 * U plus the measured name, up to a cap. At width 800 and U 1 the cap is
  // 272: a name of 150 gives 188, while one of 300 would need 338 and gets 272.
  const double brandW = std::min(std::max(0.34 * m.width, 212 * U), 28 * U + 10 * U + nameW);
  const double pillGap = homeV2PhonePillGap(m.width, U);
  // In landscape the pill shares its row with the brand, the chip and two more slots. At width
  // 800, U 1, brand 188 and a visible chip, 420 less pillGap is left. In portrait it has the width
  // to itself: 390 - 32 = 358.
  const double pillRoom = landscape ? m.width - 2 * P - brandW - pillGap - 8 * U - (chipVisible() ? 48 * c : 0) - 2 * 48 * c
                                    : m.width - 2 * P;
  QVariantMap pill;
  const std::optional<HomeV2StatusInfo> s = accountPillDrawn() ? statusInfo() : std::nullopt;
  if (s) {
    const int n = phonePillParts(pillRoom);
    QVariantList runs;
    QList<QPair<QString, QColor>> parts;
    if (s->expiry && !s->expiry->isEmpty()) parts << qMakePair(*s->expiry, toneColour(s->tone));
    if (s->hint && !s->hint->isEmpty()) parts << qMakePair(*s->hint, QColor(0xB3, 0xA9, 0xC4));
    // Every part gets a dot in front, the first too, because the label stands before it on the
    // same line.
    for (int i = 0; i < n && i < parts.size(); ++i) {
      runs << QVariantMap{{"text", QStringLiteral(" \u00B7 ")}, {"color", QColor(255, 255, 255, 89)}};
      runs << QVariantMap{{"text", parts.at(i).first}, {"color", parts.at(i).second}};
    }
    pill = {{"label", s->label},
            {"color", QColor::fromRgba(s->color)},
            {"runs", runs},
            {"parts", n},
            {"semantic", HomeV2StatusLevels::semanticLabel(*s)}};
  }
  const auto [head, tail] = homeV2BrandSplit(_facts.storeName, true);
  const double hp = landscape ? std::max(0.7 * m.height, 260 * U) : std::max(0.46 * m.height, 330 * U);
  // Some values are worked out in place. tilesDrop at U 1 is 6 + 28.8 = 34.8 for height 400, and
  // at height 800 the 57.6 is held at 34, giving 40. endInset is what the side padding leaves
  // beyond 12 * U: 4 * U in portrait, 8 * U in landscape.
  return {{"S", S},
          {"U", U},
          {"landscape", landscape},
          {"sidePad", P},
          {"tileGap", (landscape ? 10 : 12) * U},
          {"heroHeight", hp},
          {"titleSize", (landscape ? 26 : 30) * U},
          {"tilesDrop", 6 * U + std::clamp(0.072 * m.height, 18.0, 34.0)},
          {"pillGap", pillGap},
          {"brandWidth", brandW},
          {"brandHead", head},
          {"brandTail", tail},
          {"pill", pill},
          {"rail", QVariantMap{{"columns", r.columns},
                               {"startInset", r.startInset},
                               {"cardW", r.cardW},
                               {"artH", r.artH},
                               {"extent", r.extent},
                               {"endInset", std::max(0.0, P - 12 * U)},
                               {"listHeight", r.listHeight()}}}};
}

// ---- classic ----------------------------------------------------------------------------------------

QVariantMap HomeScreen::classic() const {
  const HomeClassicClasses k = HomeClassicClasses::of(_window.width(), chipVisible());
  const bool unavailable = cardsUnavailable();
  // Both flags are needed: a section job that runs without a load in progress leaves the cards in
  // their settled state.
  const bool busy = _facts.sectionJobRunning && _facts.isLoading;
  // The port can supply the clock, so the age in the updated label can be fixed; without it the
  // system time is used.
  const qint64 now = _ports.wallClockMs ? _ports.wallClockMs() : QDateTime::currentMSecsSinceEpoch();
  const std::optional<QString> updated = HomeClassicText::updatedLabel(_lastUpdated, now);
  const QString loading = _l10n._s(QStringLiteral("loadingEllipsis"));
  const QString tap = _l10n._s(QStringLiteral("tapToLoadContent"));
  struct CardDef {
    const char* title;
    const char* noun;
    const char* icon;
    int state;
    qint64 count;
    bool synced;
  };
  // Live has no sync flag among the facts, so a count above 0 stands in for it; movies and series
  // use their own.
  const CardDef cardDefs[3] = {{"liveTv", "channels", "live_tv", _facts.liveState, _facts.liveCount, _facts.liveCount > 0},
                         {"movies", "movies", "movie", _facts.moviesState, _facts.moviesCount, _facts.moviesSynced},
                         {"series", "series", "video_library", _facts.seriesState, _facts.seriesCount, _facts.seriesSynced}};
  QVariantList cards;
  for (int i = 0; i < 3; ++i) {
    const CardDef& sp = cardDefs[i];
    // A section's own state matters only while busy; otherwise 2 is passed, so a state left over
    // from an earlier job does not show.
    const int passed = busy ? sp.state : 2;
    const QString noun = _l10n._s(QString::fromLatin1(sp.noun));
    // The updated text is left out while the cards are unavailable, while the passed state is 1,
    // and when there is no label. Unavailable cards also report state 2, whatever their section is
    // doing.
    cards << QVariantMap{
        {"id", i},
        {"title", _l10n._s(QString::fromLatin1(sp.title))},
        {"second", HomeClassicText::countText(unavailable, passed, sp.count, noun, sp.synced, loading, tap)},
        {"updated", !unavailable && passed != 1 && updated ? QVariant(*updated) : QVariant()},
        {"icon", QString::fromLatin1(sp.icon)},
        {"state", unavailable ? 2 : passed},
        {"disabled", unavailable}};
  }
  // The library depends on no section, so its state is fixed and it stays enabled when the other
  // three are disabled.
  cards << QVariantMap{{"id", 3},
                       {"title", _l10n._s(QStringLiteral("library"))},
                       {"second", _l10n._s(QStringLiteral("tileLibrarySub"))},
                       {"updated", QVariant()},
                       {"icon", QStringLiteral("bookmark_border")},
                       {"state", 2},
                       {"disabled", false}};
  QVariantMap expiry;
  // The map stays empty without an account or a formatted date, and while the offline pill shows,
  // as in statusInfo().
  if (_facts.account && _facts.account->formattedExpDate && !offlinePill()) {
    const bool bad = _facts.account->isBanned || _facts.account->isExpired;
    expiry = {{"text", _l10n._s(QStringLiteral("playlistExpires")) + QLatin1Char(' ') + *_facts.account->formattedExpDate},
              {"color", QColor::fromRgba(HomeClassicText::expiryColour(bad, _facts.account->secondsLeft))}};
  }
  QVariantList captions;
  // One caption per rail item in rail order, so the view can pair them by index. Types other than
  // movie and series are captioned as live.
  for (const HomeV2RailItem& r : _rail) {
    const QString type = r.channel.type();
    QString caption = _l10n._s(type == QLatin1String("movie")    ? QStringLiteral("movies")
                               : type == QLatin1String("series") ? QStringLiteral("series")
                                                                 : QStringLiteral("live"));
    // Progress is a fraction and is rounded to whole percent: 0.456 shows as 46%. Absent or zero
    // progress adds nothing.
    if (r.progress && *r.progress > 0) caption += QStringLiteral(" \u00B7 %1%").arg(std::lround(*r.progress * 100));
    captions << caption;
  }
  // With no pair width the view gets -1, which no real width can be.
  const std::optional<double> pair = homeCatchupPairWidth(k.narrow, _window.width());
  return {{"narrow", k.narrow},
          {"wide", k.wide},
          {"pillHeader", k.pillHeader},
          {"brandLeft", k.brandLeft},
          {"brandRight", k.brandRight},
          {"guideWidth", homeGuideBannerWidth(_window.width())},
          {"pairWidth", pair ? *pair : -1.0},
          {"cardHeight", k.narrow ? 150 : 196},
          {"cards", cards},
          {"expiry", expiry},
          {"captions", captions},
          {"version", appVersionLabel()},
          {"texts", QVariantMap{{"continueWatching", _l10n._s(QStringLiteral("continueWatching"))},
                                {"movies", _l10n._s(QStringLiteral("movies"))},
                                {"series", _l10n._s(QStringLiteral("series"))},
                                {"live", _l10n._s(QStringLiteral("live"))}}}};
}

QString HomeScreen::footer() const { return _l10n._s(QStringLiteral("footerDisclaimer")); }

}  // namespace ombrix
