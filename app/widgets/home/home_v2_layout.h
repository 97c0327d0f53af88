#pragma once
// The measured layouts of the home: the TV navigation-bar plan, the section-tile plan, the
// hero text stack, the resume-rail geometry and its reveal, the phone header pill and rail,
// the hero backdrop's decode widths and the classic layout's widths and labels. Pure
// functions over text widths that a measure gives, so they run as tables in tests; the view
// model measures with the real fonts and publishes the results for QML to draw.
#include <QHash>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>

#include "widgets/home/home_v2_config.h"
#include "widgets/home/home_v2_data.h"

namespace ombrix {

// A one-line text style as the home draws it.
struct HomeTextStyle {
  int weight = 400;
  double size = 14;
  double letterSpacing = 0;
  bool operator==(const HomeTextStyle&) const = default;
};
using HomeMeasureFn = std::function<double(const QString& text, const HomeTextStyle& style)>;

// Single-line widths in the home's font (Inter with its fallbacks), cached by text and style.
// The cache is emptied when it grows past 512 entries; clear() (system fonts changed) also
// raises the generation, which the plans put into their keys.
class HomeV2TextMeasure {
public:
  static constexpr int kMaxEntries = 512;
  HomeV2TextMeasure();
  explicit HomeV2TextMeasure(HomeMeasureFn measurer);
  double width(const QString& text, const HomeTextStyle& style);
  void clear();
  int generation() const { return _generation; }
  int cached() const { return int(_cache.size()); }
  HomeMeasureFn fn();
  // The real font measure (UI thread; QFontMetricsF).
  static double fontWidth(const QString& text, const HomeTextStyle& style);

private:
  HomeMeasureFn _measurer;
  QHash<QString, double> _cache;
  int _generation = 0;
};

// ---- status pill (TV) --------------------------------------------------------------------

struct HomeV2StatusLevels {
  // The info reduced to a degrade level: 1 drops devices, 2 also version, 3 also expiry and
  // hint. Below 1 the info is returned unchanged.
  static HomeV2StatusInfo atLevel(const HomeV2StatusInfo& info, int level);
  // label, expiry, devices and hint, the non-empty ones, joined with ", ".
  static QString semanticLabel(const HomeV2StatusInfo& info);
};

struct HomeV2PillSizes {
  double l1 = 0, l2 = 0, lineGap = 0, padH = 0, dot = 0, dotGap = 0, verGap = 0, inset = 0;
  static HomeV2PillSizes of(const HomeV2Metrics& m);
  double height() const { return (l1 + l2) * 1.2 + lineGap + 2 * inset; }
  // The width the pill needs for an info.
  double widthOf(const HomeV2StatusInfo& info, const HomeMeasureFn& measure) const;
  // The second line's text: expiry, devices and hint joined with " · "; empty when none.
  static QString line2(const HomeV2StatusInfo& info);
};

// ---- navigation bar plan -----------------------------------------------------------------

struct HomeV2NavPlan {
  double slot = 0;
  bool wordmark = true;
  bool shrunk = false;
  int pillLevel = 0;
  double pillWidth = 0;
  bool operator==(const HomeV2NavPlan&) const = default;
  QString toString() const;

  // One level: the slot for a pill of width p.
  static HomeV2NavPlan fit(int level, double p, double breathing, double rightCluster, double pillEnd, double gap,
                           double mark, double barWidth, double defaultSlot, double nameWidth);
  // pillWidths by level (empty: no status). The first level that keeps the name wins, else
  // the last level with the mark alone.
  static HomeV2NavPlan compute(const QList<double>& pillWidths, double breathing, double rightCluster,
                               double pillEnd, double gap, double mark, double barWidth, double defaultSlot,
                               double nameWidth);
  // The bar's inputs measured.
  static HomeV2NavPlan plan(const HomeV2Metrics& m, const QString& brandName,
                            const std::optional<HomeV2StatusInfo>& status, bool chip, const HomeMeasureFn& measure);
  static HomeTextStyle brandStyle(const HomeV2Metrics& m) { return {700, m.px(29, 16), -0.2}; }
  static HomeTextStyle clockStyle(const HomeV2Metrics& m) { return {400, m.px(19, 11), 0}; }
  static double barHeight(const HomeV2Metrics& m) { return std::max(64 * m.unit, HomeV2PillSizes::of(m).height()); }
};

// Splits a store name into the part drawn white and the tinted suffix (" Player" after at
// least one character, else " Pro" in a name of 5 or more).
std::pair<QString, QString> homeV2BrandSplit(const QString& name, bool phone = false);

// ---- section tiles -------------------------------------------------------------------------

struct HomeV2SubFit {
  QStringList lines;
  QList<double> scales;
  bool wrap = false;
  int count() const { return wrap ? 2 : int(lines.size()); }
  bool operator==(const HomeV2SubFit&) const = default;
  QString toString() const;
};

struct HomeV2TileLayout {
  double startInset = 0, iconSize = 0, iconGap = 0, endInset = 0, titleSize = 0, subSize = 0;
  QList<HomeV2SubFit> subFits;
  QList<std::optional<QString>> badges;
  double badgeGap = 0;
  int subLines() const;

  using WidthFn = std::function<double(const QString&)>;
  using TextWidthFn = std::function<double(const QString&, bool isTitle)>;
  static HomeV2TileLayout compute(const HomeV2Metrics& m, const WidthFn& badgeWidth,
                                  const QList<std::optional<QString>>& counts, const QStringList& subtitles,
                                  const QStringList& titles, const TextWidthFn& textWidth);
  static HomeV2SubFit fit(const QString& subtitle, const WidthFn& width, double available, double minScale);
  // The two halves of the most balanced cut at " · " (else at spaces); none below two pieces.
  static std::optional<QStringList> balance(const QString& subtitle, const WidthFn& width);
  static double tileWidth(const HomeV2Metrics& m) { return (m.width - 0.1 * m.width - 72 * m.unit) / 4; }
  static double titleSizeOf(const HomeV2Metrics& m) { return m.px(24, 13); }
  static double subSizeOf(const HomeV2Metrics& m) { return m.px(18, 11); }
  static double badgePadOf(const HomeV2Metrics& m) { return m.px(10, 6); }
  static double badgeSizeOf(const HomeV2Metrics& m) { return m.px(15, 11); }
};

// ---- hero text -----------------------------------------------------------------------------

struct HomeV2HeroTextChoice {
  double height = 0;
  bool label = false, title = false, detail = false;
  bool operator==(const HomeV2HeroTextChoice&) const = default;
};

struct HomeV2HeroTextStack {
  // Drops the label, then the detail, then the title rather than overflow maxHeight.
  static HomeV2HeroTextChoice choose(double hL, double hT, double hD, bool hasDetail, double labelGap,
                                     double detailGap, double maxHeight);
};

// Any letter of the Arabic blocks U+0600–06FF and U+0750–077F.
bool homeHasArabic(const QString& text);

// ---- resume rail (TV) ------------------------------------------------------------------------

struct HomeV2RailGeometry {
  double gap = 0, margin = 0, width = 0, itemW = 0, itemH = 0, extent = 0;
  int count = 5;
  static HomeV2RailGeometry of(const HomeV2Metrics& m);
  static double textBlock(const HomeV2Metrics& m);
  static double bottomOf(const HomeV2Metrics& m);
  // The offset that shows tile `index` whole, from `current`, unclamped.
  double reveal(int index, double current) const;
  // Largest offset of a row of n tiles.
  double maxOffset(int n) const;
  // reveal clamped to the row; current when the move is under half a pixel.
  double revealClamped(int index, double current, int n) const;
};

// The rail item of a focus id, none for the see-all id and every other control.
std::optional<int> homeRailIndexOf(int id, int itemCount);

// ---- phone ----------------------------------------------------------------------------------

double homeV2PhonePillGap(double width, double U);
// How many parts (after the label) the phone pill shows in maxWidth (≤ 0 or NaN: unbounded).
int homeV2PhonePillParts(const QString& label, const QStringList& parts, double maxWidth, double U,
                         const HomeMeasureFn& measure);

struct HomeV2PhoneRail {
  double columns = 1.6, startInset = 0, cardW = 0, artH = 0, extent = 0, sidePad = 0, viewport = 0;
  // safeLeft: the window's left safe inset.
  static HomeV2PhoneRail of(QSizeF window, double safeLeft = 0);
  double listHeight(double textScale = 1) const;
  // The rail offset that shows card i whole with the side padding on both sides, moving as
  // little as it can; clamped to [0, maxOffset]; current when the move is under half a pixel.
  double reveal(int i, double current, double maxOffset) const;
  double U = 1, S = 0.68;
};

// ---- hero backdrop -----------------------------------------------------------------------------

struct HomeHeroArt {
  static constexpr int kCount = 6;
  // Process-wide: fixed the first time a backdrop asks, Unix seconds modulo 6.
  static int startIndex();
  static void resetStartIndexForTests(std::optional<qint64> unixSeconds);
  static double anchorY(int index);
  static QString nameOf(int index);
  static int decodeWidth(double physicalWidth, bool lowTier);     // TV
  static int decodeWidthFor(double physicalWidth, bool lowTier);  // phone
  // Cross-fade (ms): 900 at full motion, 0 on a low tier above 1280 or without full motion.
  static int crossFadeMs(bool fullMotion, bool lowTier, int decodeWidth);
  // Stops of the phone bottom scrim (position, alpha) for a hero of height hb and scale s.
  static QList<QPair<double, double>> phoneBottomFor(double hb, double s);
};

struct HomeV2NoArt {
  static int hueOf(const QString& title);
  static QString initialOf(const QString& title);
};

// ---- classic ----------------------------------------------------------------------------------

double homeGuideBannerWidth(double width);
std::optional<double> homeCatchupPairWidth(bool narrow, double width);

struct HomeClassicClasses {
  bool narrow = false, wide = false, pairWidth = false, pillHeader = false;
  double brandLeft = 0, brandRight = 0;
  static HomeClassicClasses of(double width, bool chipVisible);
};

struct HomeClassicText {
  // "0" below 1, else "+" and the number.
  static QString fmtCount(qint64 n);
  // "now", "Nm", "Nh", "Nd" since lastMs; none without a time.
  static std::optional<QString> updatedLabel(std::optional<qint64> lastMs, qint64 nowMs);
  // The card's second line: the noun alone while unavailable, the count, "Loading...", "0"
  // after a sync, else the hint to load.
  static QString countText(bool unavailable, int passedState, qint64 count, const QString& noun, bool synced,
                           const QString& loadingText, const QString& tapToLoadText);
  // Colour of the expiry text by the account (red, amber or grey).
  static QRgb expiryColour(bool bannedOrExpired, std::optional<qint64> secondsLeft);
};

}  // namespace ombrix
