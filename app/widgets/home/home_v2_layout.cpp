/*
 * Works out the sizes and choices of the home that depend on the window or on measured text. For
 * the navigation bar, each status level is measured as a pill and the plan takes the first level
 * that leaves room for the brand name. For the tiles, insets and icon give way first, then each
 * subtitle is fitted to the width won, and last the count badges. Text widths come in through
 * functions, and HomeV2TextMeasure supplies a cached one. Apart from that cache and its generation
 * counter, the only state that changes between calls is the backdrop's start index.
 */
#include "widgets/home/home_v2_layout.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "ui/kit/theme.h"

namespace ombrix {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// The text goes last because it may hold a bar itself, while the numbers before it cannot. Sizes
// that agree to ten digits share an entry.
QString styleKey(const QString& text, const HomeTextStyle& s) {
  return QString::number(s.weight) + QLatin1Char('|') + QString::number(s.size, 'g', 10) + QLatin1Char('|') +
         QString::number(s.letterSpacing, 'g', 10) + QLatin1Char('|') + text;
}

// NaN on either side counts as not fitting, so choose moves on to a smaller stack.
bool fits(double value, double limit) { return !std::isnan(value) && !std::isnan(limit) && value <= limit; }

}  // namespace

// ---- measure ---------------------------------------------------------------------------------

HomeV2TextMeasure::HomeV2TextMeasure() : _measurer(&HomeV2TextMeasure::fontWidth) {}
HomeV2TextMeasure::HomeV2TextMeasure(HomeMeasureFn measurer) : _measurer(std::move(measurer)) {}

// A size of 12.4 is measured at 12 pixels, and anything below 1 at 1, because QFont takes no pixel
// size of zero or less.
double HomeV2TextMeasure::fontWidth(const QString& text, const HomeTextStyle& style) {
  QFont font;
  // Measured with the fonts that draw it, Arabic's included.
  font.setFamilies(QStringList{QString::fromLatin1(kit::fonts::text)} + kit::fonts::fallbacks());
  // Qt Quick draws text at whole pixel sizes.
  font.setPixelSize(std::max(1, int(std::lround(style.size))));
  font.setWeight(QFont::Weight(std::clamp(style.weight, 100, 900)));
  if (style.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  return QFontMetricsF(font).horizontalAdvance(text);
}

double HomeV2TextMeasure::width(const QString& text, const HomeTextStyle& style) {
  // The cache is emptied as a whole once it has passed its limit. The generation stays as it is,
  // because the widths handed out before are still right.
  if (_cache.size() > kMaxEntries) _cache.clear();
  const QString key = styleKey(text, style);
  const auto it = _cache.constFind(key);
  if (it != _cache.constEnd()) return it.value();
  const double w = _measurer ? _measurer(text, style) : 0;
  _cache.insert(key, w);
  return w;
}

// Moving the counter on lets a holder tell widths taken before the clearing from later ones.
void HomeV2TextMeasure::clear() {
  _cache.clear();
  ++_generation;
}

// The returned function points back at this object, which must outlive it and stay at the same
// address.
HomeMeasureFn HomeV2TextMeasure::fn() {
  return [this](const QString& text, const HomeTextStyle& style) { return width(text, style); };
}

// ---- status pill -------------------------------------------------------------------------------

HomeV2StatusInfo HomeV2StatusLevels::atLevel(const HomeV2StatusInfo& info, int level) {
  // Level 0 shows everything, 1 drops the devices, 2 the version as well, and 3 the expiry and
  // hint too. Colour, label and tone survive at each level.
  if (level < 1) return info;
  HomeV2StatusInfo out;
  out.color = info.color;
  out.label = info.label;
  out.tone = info.tone;
  if (level <= 2) {
    out.expiry = info.expiry;
    out.hint = info.hint;
  }
  if (level <= 1) out.version = info.version;
  return out;
}

// The version is left out here, though the pill shows it.
QString HomeV2StatusLevels::semanticLabel(const HomeV2StatusInfo& info) {
  QStringList parts;
  if (!info.label.isEmpty()) parts << info.label;
  for (const auto* p : {&info.expiry, &info.devices, &info.hint})
    if (*p && !(*p)->isEmpty()) parts << **p;
  return parts.join(QStringLiteral(", "));
}

// The second figure is a floor: at unit 0.5 the label would come to 9.5 and is held at 12.
HomeV2PillSizes HomeV2PillSizes::of(const HomeV2Metrics& m) {
  HomeV2PillSizes s;
  s.l1 = m.px(19, 12);
  s.l2 = m.px(15, 11);
  s.lineGap = m.px(3, 1.5);
  s.padH = m.px(26, 12);
  s.dot = m.px(12, 7);
  s.dotGap = m.px(12, 6);
  s.verGap = m.px(24, 10);
  s.inset = m.px(10, 5);
  return s;
}

QString HomeV2PillSizes::line2(const HomeV2StatusInfo& info) {
  QStringList parts;
  for (const auto* p : {&info.expiry, &info.devices, &info.hint})
    if (*p && !(*p)->isEmpty()) parts << **p;
  return parts.join(kDot);
}

// The second line starts under the label, not under the dot, so it carries the dot and its gap
// too. With padH 26, dot and gap 12 each, a label of 100 and nothing else, the pill is 52 + 124 +
// 2 = 178 wide.
double HomeV2PillSizes::widthOf(const HomeV2StatusInfo& info, const HomeMeasureFn& measure) const {
  const double a = measure(info.label, {600, l1, 0});
  const double v = info.version && !info.version->isEmpty() ? verGap + measure(*info.version, {500, l2, 0}) : 0;
  const QString second = line2(info);
  const double l2w = second.isEmpty() ? 0 : dot + dotGap + measure(second, {400, l2, 0});
  return 2 * padH + std::max(dot + dotGap + a + v, l2w) + 2;
}

// ---- navigation plan -----------------------------------------------------------------------------

QString HomeV2NavPlan::toString() const {
  return QStringLiteral("HomeV2NavPlan(slot %1, %2%3, pill level %4 width %5)")
      .arg(QString::number(slot, 'f', 1), wordmark ? QStringLiteral("wordmark") : QStringLiteral("mark only"),
           shrunk ? QStringLiteral(", shrunk") : QString(), QString::number(pillLevel),
           QString::number(pillWidth, 'f', 1));
}

// The brand slot and the pill share the room left of the right-hand controls. If the default slot
// does not fit, the slot becomes what the pill leaves over, and the wordmark may shrink to three
// quarters before only the mark stays. With mark 44, gap 24, name 132 and b 18, a slot of 218
// shows it in full, 168 shrunk, and less only the mark.
HomeV2NavPlan HomeV2NavPlan::fit(int level, double p, double b, double r0, double pillEnd, double gap, double mark,
                                 double barWidth, double defaultSlot, double nameWidth) {
  HomeV2NavPlan plan;
  plan.pillLevel = level;
  plan.pillWidth = p;
  const double room = barWidth - r0 - pillEnd;
  if (defaultSlot + p <= room) {
    plan.slot = defaultSlot;
    return plan;
  }
  const double s = room - p;
  const double full = mark + gap + nameWidth;
  if (s - b >= full) {
    plan.slot = s;
  } else if (s - b >= 0.75 * full) {
    plan.slot = s;
    plan.shrunk = true;
  } else {
    // The slot is never narrower than the mark and b, even when the room is smaller than that.
    plan.slot = std::max(s, mark + b);
    plan.wordmark = false;
  }
  return plan;
}

// Pill widths are ordered from the fullest level to the barest. The first level that keeps the
// wordmark, shrunk or not, wins, so the pill gives up details before the brand loses its name. If
// none does, the barest pill stands beside the mark alone.
HomeV2NavPlan HomeV2NavPlan::compute(const QList<double>& pillWidths, double b, double r0, double pillEnd,
                                     double gap, double mark, double barWidth, double defaultSlot,
                                     double nameWidth) {
  if (pillWidths.isEmpty()) return fit(0, 0, b, r0, pillEnd, gap, mark, barWidth, defaultSlot, nameWidth);
  HomeV2NavPlan last;
  for (int level = 0; level < pillWidths.size(); ++level) {
    last = fit(level, pillWidths.at(level), b, r0, pillEnd, gap, mark, barWidth, defaultSlot, nameWidth);
    if (last.wordmark) return last;
  }
  return last;
}

HomeV2NavPlan HomeV2NavPlan::plan(const HomeV2Metrics& m, const QString& brandName,
                                  const std::optional<HomeV2StatusInfo>& status, bool chip,
                                  const HomeMeasureFn& measure) {
  const double s = m.unit;
  // A fixed sample is measured instead of the current time, so the plan does not shift as the
  // minutes pass.
  const double c = measure(QStringLiteral("12:00 AM"), clockStyle(m));
  // The chip's 188 is not scaled by the unit, unlike the other lengths. At unit 1 the sum is 378
  // plus the clock with a chip, and 178 plus the clock without.
  const double r0 = (chip ? 188 + 12 * s : 0) + 56 * s + 26 * s + 56 * s + 40 * s + c;
  const double w = measure(brandName, brandStyle(m));
  QList<double> pills;
  if (status) {
    const HomeV2PillSizes sizes = HomeV2PillSizes::of(m);
    // The position in the list is the level, so pillLevel can be handed straight back to atLevel.
    for (int level = 0; level <= 3; ++level)
      pills << sizes.widthOf(HomeV2StatusLevels::atLevel(*status, level), measure);
  }
  return compute(pills, 18 * s, r0, 24 * s, 24 * s, 44 * s, 0.9 * m.width, 0.256 * m.width - 0.05 * m.width, w);
}

// The two halves joined give the name back. The length tests keep the first half from being empty:
// "X Pro" splits, a bare " Pro" does not. On the phone " Player" stays attached.
std::pair<QString, QString> homeV2BrandSplit(const QString& name, bool phone) {
  static const QString player = QStringLiteral(" Player");
  static const QString pro = QStringLiteral(" Pro");
  if (!phone && name.size() > 7 && name.endsWith(player)) return {name.left(name.size() - 7), name.right(7)};
  if (name.size() >= 5 && name.endsWith(pro)) return {name.left(name.size() - 4), name.right(4)};
  return {name, QString()};
}

// ---- tiles ---------------------------------------------------------------------------------------

int HomeV2TileLayout::subLines() const {
  // Starts at 1 so that a layout without subtitles still has one line.
  int n = 1;
  for (const HomeV2SubFit& f : subFits) n = std::max(n, f.count());
  return n;
}

QString HomeV2SubFit::toString() const {
  QStringList sc;
  for (double s : scales) sc << QString::number(s);
  return QStringLiteral("HomeV2SubFit([%1]%2, [%3])")
      .arg(lines.join(QStringLiteral(", ")), wrap ? QStringLiteral(", wrap") : QString(), sc.join(QStringLiteral(", ")));
}

// Tries each break and keeps the one whose wider half is narrowest; the earlier break wins a tie.
// A text with dots breaks only at a dot, which then disappears: "A · B · C" becomes "A" and "B ·
// C", or "A · B" and "C". A single piece cannot be split.
std::optional<QStringList> HomeV2TileLayout::balance(const QString& subtitle, const WidthFn& width) {
  const QString sep = subtitle.contains(kDot) ? kDot : QStringLiteral(" ");
  const QStringList pieces = subtitle.split(sep);
  if (pieces.size() < 2) return std::nullopt;
  std::optional<QStringList> best;
  double bestWide = 0;
  for (int i = 1; i < pieces.size(); ++i) {
    const QString left = pieces.mid(0, i).join(sep);
    const QString right = pieces.mid(i).join(sep);
    const double wide = std::max(width(left), width(right));
    if (!best || wide < bestWide) {
      best = QStringList{left, right};
      bestWide = wide;
    }
  }
  return best;
}

// a is the width there is and m the smallest scale allowed; one line is tried first, then two,
// then free wrapping. With a = 200 and m = 0.88, a width of 220 needs 193.6 and stays on one line
// at scale 0.91, while 240 needs 211.2, over the limit of 202, and is split.
HomeV2SubFit HomeV2TileLayout::fit(const QString& subtitle, const WidthFn& width, double a, double m) {
  const auto scaleFor = [&](double w) { return w <= a ? 1.0 : std::max(m, a / w); };
  HomeV2SubFit out;
  const double w = width(subtitle);
  if (w * m <= a + 2) {
    out.lines = {subtitle};
    out.scales = {scaleFor(w)};
    return out;
  }
  if (const auto halves = balance(subtitle, width)) {
    const double w0 = width(halves->at(0)), w1 = width(halves->at(1));
    if (std::max(w0, w1) * m <= a + 2) {
      out.lines = *halves;
      out.scales = {scaleFor(w0), scaleFor(w1)};
      return out;
    }
  }
  // No scales are set for wrapped text, so scales can be shorter than lines.
  out.lines = {subtitle};
  out.wrap = true;
  return out;
}

HomeV2TileLayout HomeV2TileLayout::compute(const HomeV2Metrics& metrics, const WidthFn& badgeWidth,
                                           const QList<std::optional<QString>>& counts, const QStringList& subtitles,
                                           const QStringList& titles, const TextWidthFn& textWidth) {
  const double s = metrics.unit;
  HomeV2TileLayout L;
  L.titleSize = titleSizeOf(metrics);
  L.subSize = subSizeOf(metrics);
  double icon = metrics.px(66, 24);
  const double tile = tileWidth(metrics);
  // Subtitles may shrink towards 11 but by no more than 12 %: a size of 12 allows 0.917, a size of
  // 16 stops at 0.88, and 11 or less does not shrink at all.
  const double m = std::clamp(11 / L.subSize, 0.88, 1.0);
  // Titles count at full width and subtitles at their smallest scale, so space is taken from the
  // insets only when shrinking alone is not enough.
  double need = 0;
  for (const QString& t : titles) need = std::max(need, textWidth(t, true));
  for (const QString& t : subtitles) need = std::max(need, textWidth(t, false) * m);
  double p = 48 * s, g = 34 * s;
  double a = tile - p - icon - g - g;
  if (need > a + 2) {
    // What each part can give up before reaching its minimum of 14, 24 or 10. The gap counts twice
    // in the sum because it stands on both sides of the text.
    const double ps = std::max(p - 14, 0.0), is = std::max(icon - 24, 0.0), gs = std::max(g - 10, 0.0);
    const double q = ps + is + 2 * gs;
    const double k = std::min(need - a, q);
    // Each part gives in proportion to its spare. From 48, 66 and 34 the spares are 34, 42 and 24,
    // together 124; a lack of 62 takes half of each and leaves 31, 45 and 22. The test also avoids
    // dividing by a zero q.
    if (k > 0) {
      a += k;
      p -= ps * k / q;
      icon -= is * k / q;
      g -= gs * k / q;
    }
  }
  const WidthFn sub = [&](const QString& t) { return textWidth(t, false); };
  // Must follow the squeeze above, since a is final only now.
  for (const QString& t : subtitles) L.subFits << fit(t, sub, a, m);
  L.badgeGap = metrics.px(12, 6);
  const double b = badgePadOf(metrics);
  // An entry is added for each count, empty when the badge does not fit, so badges keep the index
  // of their tile.
  for (int i = 0; i < counts.size(); ++i) {
    const auto& c = counts.at(i);
    const double title = i < titles.size() ? textWidth(titles.at(i), true) : 0;
    // One append of a named value: an append of std::nullopt here made GCC 12 warn at -O2.
    std::optional<QString> badge;
    if (c && !c->isEmpty() && title + L.badgeGap + badgeWidth(*c) + 2 * b <= a) badge = *c;
    L.badges.append(std::move(badge));
  }
  L.startInset = p;
  L.iconSize = icon;
  L.iconGap = g;
  L.endInset = g;
  return L;
}

// ---- hero text ------------------------------------------------------------------------------------

HomeV2HeroTextChoice HomeV2HeroTextStack::choose(double hL, double hT, double hD, bool hasDetail, double labelGap,
                                                 double detailGap, double maxHeight) {
  // The hundredth absorbs rounding in the summed heights.
  const double limit = std::isinf(maxHeight) ? maxHeight : maxHeight + 0.01;
  const double detail = hasDetail ? detailGap + hD : 0;
  // The label goes first, then the detail, and a title that does not fit leaves nothing. With
  // heights 20, 50 and 30 and gaps of 10, the full stack is 120; a limit of 100 gives title and
  // detail at 90, a limit of 60 the title at 50.
  const double all = hL + labelGap + hT + detail;
  if (fits(all, limit)) return {all, true, true, hasDetail};
  const double noLabel = hT + detail;
  if (fits(noLabel, limit)) return {noLabel, false, true, hasDetail};
  if (fits(hT, limit)) return {hT, false, true, false};
  return {0, false, false, false};
}

bool homeHasArabic(const QString& text) {
  for (const QChar c : text) {
    const ushort u = c.unicode();
    // The Arabic and Arabic Supplement blocks; a single character is enough.
    if ((u >= 0x0600 && u <= 0x06FF) || (u >= 0x0750 && u <= 0x077F)) return true;
  }
  return false;
}

// ---- rail ----------------------------------------------------------------------------------------

HomeV2RailGeometry HomeV2RailGeometry::of(const HomeV2Metrics& m) {
  HomeV2RailGeometry g;
  const double u = m.unit;
  g.gap = 26 * u;
  g.margin = 0.05 * m.width;
  g.width = m.width;
  const double inner = m.width - 2 * g.margin;
  const double five = (inner - 4 * g.gap) / 5;
  const double cap = m.height * 0.1403 * 2.12 * 1.02;
  g.count = 5;
  // Five cards unless they would outgrow a cap tied to the height. At 1920×1080 a card is 324.8
  // against a cap of about 327.7, so five stay. At 2560×1080 with unit 1 it would be 440, so seven
  // cards of about 306.9 are used.
  if (five > cap) g.count = std::max(5, int(std::ceil((inner + g.gap) / (cap + g.gap))));
  g.itemW = std::max(60.0, (inner - (g.count - 1) * g.gap) / g.count);
  g.itemH = g.itemW / 2.12;
  g.extent = g.itemW + g.gap;
  return g;
}

// The gaps above the two lines plus the lines at 1.25 times their text size, 69.125 at unit 1.
double HomeV2RailGeometry::textBlock(const HomeV2Metrics& m) {
  const double u = m.unit;
  return 14 * u + 1.25 * m.px(21, 12) + 7 * u + 1.25 * m.px(17.5, 11);
}

double HomeV2RailGeometry::bottomOf(const HomeV2Metrics& m) { return 0.748 * m.height + of(m).itemH + textBlock(m); }

// Scrolls as little as possible: back to the card's start if it is cut off there, forward until
// its end has a margin, otherwise not at all. With the 1920×1080 figures, going from offset 0 to
// item 5 gives 1754 + 324.8 + 192 - 1920 = 350.8, one card's extent.
double HomeV2RailGeometry::reveal(int index, double current) const {
  const double start = index * extent;
  if (current > start) return start;
  const double end = start + itemW + 2 * margin - width;
  return current >= end ? current : end;
}

double HomeV2RailGeometry::maxOffset(int n) const {
  // Each of the n cards brings its gap along, and the last gap counts towards the closing margin,
  // so only the difference is added.
  return std::max(0.0, margin + n * extent + std::max(0.0, margin - gap) - width);
}

double HomeV2RailGeometry::revealClamped(int index, double current, int n) const {
  const double target = std::clamp(reveal(index, current), 0.0, maxOffset(n));
  // A move of less than half a pixel returns the current offset, so callers see no change.
  return std::abs(target - current) < 0.5 ? current : target;
}

// Ids of zero and up are no rail ids, and ~itemCount is the see-all card; both give nothing.
std::optional<int> homeRailIndexOf(int id, int itemCount) {
  if (id < 0 && ~id < itemCount) return ~id;
  return std::nullopt;
}

// ---- phone --------------------------------------------------------------------------------------

double homeV2PhonePillGap(double width, double U) { return std::clamp(0.03 * width, 14 * U, 26 * U); }

// Counts how many leading parts fit behind the label, dropping them from the end. Zero means the
// label alone, even if that is too wide itself.
int homeV2PhonePillParts(const QString& label, const QStringList& parts, double maxWidth, double U,
                         const HomeMeasureFn& measure) {
  // A width that is NaN, infinite or not positive counts as unlimited, so no part is dropped for
  // it.
  const double maxW = std::isnan(maxWidth) || std::isinf(maxWidth) || maxWidth <= 0 ? 1e9 : maxWidth;
  const double room = maxW - 2 * 12 * U - 8 * U - 7 * U - 2;
  const HomeTextStyle style{600, 13 * U, 0};
  int n = int(parts.size());
  while (n > 0) {
    QString text = label;
    for (int i = 0; i < n; ++i) text += kDot + parts.at(i);
    if (measure(text, style) <= room) break;
    --n;
  }
  return n;
}

HomeV2PhoneRail HomeV2PhoneRail::of(QSizeF window, double safeLeft) {
  const HomeV2Metrics m = HomeV2Metrics::phone(window);
  HomeV2PhoneRail r;
  r.S = m.unit;
  // Undoes the 0.68 in HomeV2Metrics::phone: S scales the texts, U the pads and gaps.
  r.U = m.unit / 0.68;
  const bool landscape = m.width > m.height;
  r.sidePad = (landscape ? 20 : 16) * r.U;
  // The fraction leaves a card cut off at the edge. With a width of 390 and U = 1, a card is 374 /
  // 1.6 - 12 = 221.75 wide.
  r.columns = m.width < 600 ? 1.6 : m.width < 900 ? 2.6 : 3.4;
  r.startInset = landscape ? safeLeft + r.sidePad : r.sidePad;
  r.cardW = std::max(140.0, (m.width - r.startInset) / r.columns - 12 * r.U);
  r.artH = r.cardW / 2.12;
  r.extent = r.cardW + 12 * r.U;
  r.viewport = m.width;
  return r;
}

double HomeV2PhoneRail::listHeight(double textScale) const {
  // The text scale is applied after the floor, so the smallest size grows with it too.
  const double t1 = std::max(12.0, 21 * S) * textScale;
  const double t2 = std::max(11.0, 17.5 * S) * textScale;
  return artH + 14 * S + 1.25 * t1 + 7 * S + 1.25 * t2 + 14 * U;
}

double HomeV2PhoneRail::reveal(int i, double x, double maxOffset) const {
  // Without a positive extent there are no card positions to work from, so the offset is kept.
  if (!(extent > 0)) return x;
  const double s = i * extent;
  double t = std::min(x, s);
  // Applied after the start rule, so when both cannot hold, showing the card's end wins.
  t = std::max(t, s + cardW + 2 * sidePad - viewport);
  t = std::clamp(t, 0.0, std::max(0.0, maxOffset));
  return std::abs(t - x) < 0.5 ? x : t;
}

// ---- hero backdrop ------------------------------------------------------------------------------

namespace {
// Guards startIndexValue, which both functions below read or write.
std::mutex startMutex;
std::optional<int> startIndexValue;
}  // namespace

// Read from the clock on the first call and then kept, so later callers get the same picture until
// a reset.
int HomeHeroArt::startIndex() {
  std::lock_guard lock(startMutex);
  if (!startIndexValue) startIndexValue = int(QDateTime::currentSecsSinceEpoch() % kCount);
  return *startIndexValue;
}

void HomeHeroArt::resetStartIndexForTests(std::optional<qint64> unixSeconds) {
  std::lock_guard lock(startMutex);
  startIndexValue.reset();
  // The second modulo brings negative seconds into range: -1 gives kCount - 1. Without seconds the
  // next startIndex reads the clock again.
  if (unixSeconds) startIndexValue = int(((*unixSeconds % kCount) + kCount) % kCount);
}

double HomeHeroArt::anchorY(int index) {
  // Shares its order with the names in nameOf; both must be changed together.
  static const double anchors[kCount] = {0.36, 0.0, -1.0, -0.45, 0.14, 0.27};
  return anchors[((index % kCount) + kCount) % kCount];
}

QString HomeHeroArt::nameOf(int index) {
  static const char* names[kCount] = {"city", "mountains", "stadium", "lighthouse", "cinema", "forest"};
  return QString::fromLatin1(names[((index % kCount) + kCount) % kCount]);
}

namespace {
// Rounds up to a multiple of 64, with 64 as the least: 65 becomes 128.
int up64(double px) { return int(std::ceil(std::max(px, 1.0) / 64.0)) * 64; }
}  // namespace

int HomeHeroArt::decodeWidth(double physicalWidth, bool lowTier) {
  // Written as a negated test so that NaN also takes the fixed width. From 1700 on the tier no
  // longer matters: 1700 gives 1728.
  if (!(physicalWidth >= 1700)) return lowTier ? 1280 : 1920;
  return std::min(up64(physicalWidth), 2560);
}

int HomeHeroArt::decodeWidthFor(double physicalWidth, bool lowTier) {
  // An infinite or NaN width becomes 0 and ends at the lower limit of 640.
  const double px = std::isfinite(physicalWidth) ? physicalWidth : 0;
  return std::clamp(up64(px), 640, lowTier ? 1024 : 1600);
}

int HomeHeroArt::crossFadeMs(bool fullMotion, bool lowTier, int decodeWidth) {
  if (!fullMotion) return 0;
  // A low tier goes without the fade for pictures over 1280, which decodeWidth gives it from 1700
  // physical pixels on.
  return lowTier && decodeWidth > 1280 ? 0 : 900;
}

QList<QPair<double, double>> HomeHeroArt::phoneBottomFor(double hb, double s) {
  // Catches zero, negative and NaN heights before the division.
  if (!(hb > 0)) hb = 1;
  // The closing band takes at most 30 %, so e stays well above 0.28 and the positions keep rising.
  // With hb = 300 and s = 1 the band is 0.1, e is 0.9 and the middle stops lie at 0.621 and about
  // 0.826.
  const double band = std::clamp(std::max(0.1 * hb, 22 * s) / hb, 0.08, 0.30);
  const double e = 1 - band;
  return {{0, 0}, {0.28, 0}, {0.28 + 0.55 * (e - 0.28), 0.55}, {0.28 + 0.88 * (e - 0.28), 0.94}, {e, 1.0}, {1.0, 1.0}};
}

// Computed by hand instead of with qHash, whose seed can differ between runs, so a title keeps its
// number. The mask holds the hash to 31 bits, and an empty title gives 0.
int HomeV2NoArt::hueOf(const QString& title) {
  quint32 hash = 0;
  for (const QChar c : title) hash = (hash * 31 + c.unicode()) & 0x7FFFFFFF;
  return int(hash % 6);
}

QString HomeV2NoArt::initialOf(const QString& title) {
  for (qsizetype i = 0; i < title.size(); ++i) {
    char32_t cp = title.at(i).unicode();
    // A surrogate pair is read as one code point, which then lies above the accepted range, so an
    // emoji is skipped as a whole.
    if (title.at(i).isHighSurrogate() && i + 1 < title.size() && title.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(title.at(i), title.at(i + 1));
      ++i;
    }
    const bool ascii = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
    // The first letter or digit wins: "(the" gives "T". Upper-casing can lengthen the result, as ß
    // becomes SS.
    if (ascii || (cp >= 0xC0 && cp <= 0xD7FF)) return QString::fromUcs4(&cp, 1).toUpper();
  }
  return {};
}

// ---- classic -----------------------------------------------------------------------------------------

double homeGuideBannerWidth(double width) { return std::clamp(0.26 * width, 280.0, 380.0); }

std::optional<double> homeCatchupPairWidth(bool narrow, double width) {
  if (narrow || width < 660) return std::nullopt;
  return homeGuideBannerWidth(width);
}

HomeClassicClasses HomeClassicClasses::of(double width, bool chipVisible) {
  HomeClassicClasses c;
  c.narrow = width < 520;
  c.wide = width >= 600;
  c.pairWidth = !c.narrow && width >= 660;
  c.pillHeader = width >= 840;
  const double clock = c.wide ? 168 : 0;
  const double chip = chipVisible ? 200 : 0;
  // The wide header keeps the same space on both sides, which centres the brand: 200 each with a
  // chip, 168 without. Below 840 each side reserves just what it needs.
  if (c.pillHeader) {
    c.brandLeft = c.brandRight = std::max(clock, chip);
  } else {
    c.brandLeft = chipVisible ? 58 : 0;
    c.brandRight = clock;
  }
  return c;
}

QString HomeClassicText::fmtCount(qint64 n) { return n < 1 ? QStringLiteral("0") : QLatin1Char('+') + QString::number(n); }

std::optional<QString> HomeClassicText::updatedLabel(std::optional<qint64> lastMs, qint64 nowMs) {
  if (!lastMs) return std::nullopt;
  // A stamp in the future counts as zero seconds ago and reads "now".
  const qint64 secs = std::max<qint64>(0, (nowMs - *lastMs) / 1000);
  // Whole units, rounded down: 5,400 seconds are 90 minutes and read "1h".
  const qint64 minutes = secs / 60, hours = secs / 3600, days = secs / 86400;
  if (minutes < 1) return QStringLiteral("now");
  if (hours < 1) return QString::number(minutes) + QLatin1Char('m');
  if (days >= 1) return QString::number(days) + QLatin1Char('d');
  return QString::number(hours) + QLatin1Char('h');
}

// The order decides: unavailable beats a count, and a known count beats loading. A zero is shown
// as such only in state 2 and once synced; unsynced, it becomes the tap text.
QString HomeClassicText::countText(bool unavailable, int passedState, qint64 count, const QString& noun, bool synced,
                                   const QString& loadingText, const QString& tapToLoadText) {
  if (unavailable) return noun;
  if (count > 0) return fmtCount(count) + QLatin1Char(' ') + noun;
  if (passedState != 2) return loadingText;
  if (synced) return QStringLiteral("0 ") + noun;
  return tapToLoadText;
}

// Uses the same three-hour and one-day limits as the tone in HomeV2Data::status, so both need
// changing together.
QRgb HomeClassicText::expiryColour(bool bannedOrExpired, std::optional<qint64> secondsLeft) {
  if (bannedOrExpired || (secondsLeft && *secondsLeft < 10'800)) return 0xFFFF3B3B;
  if (secondsLeft && *secondsLeft < 86'400) return 0xFFE2B93B;
  return 0xFFB3A9C4;
}

}  // namespace ombrix
