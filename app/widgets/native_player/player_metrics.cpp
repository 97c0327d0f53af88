/*
 * Picks one of four fixed sets of control sizes by width and derives the bottom band's height from
 * it. The sets are plain values, so callers can copy, compare and hash them or hand them to QML as
 * a map.
 */
#include "widgets/native_player/player_metrics.h"

#include <QHashFunctions>
#include <cmath>

namespace ombrix::nativeplayer {

namespace {

// The values are matched to the fields by position: a field added or moved in the struct shifts
// every later number. kNarrow differs from kCompact only in its last value, the caption height of
// 0.
constexpr PlayerMetrics kWide{36, 20, 14, 68, 42, 56, 22, 30, 10, 16, 17, 14, 60, 5, 8, 12, 18, 20, 44, 28, 16};
constexpr PlayerMetrics kMedium{22, 14, 12, 62, 42, 52, 22, 28, 8, 14, 15, 12, 52, 4, 7, 12, 16, 20, 42, 28, 16};
constexpr PlayerMetrics kCompact{16, 10, 10, 58, 42, 52, 20, 28, 8, 12, 15, 12, 50, 4, 6, 12, 14, 18, 40, 28, 16};
constexpr PlayerMetrics kNarrow{16, 10, 10, 58, 42, 52, 20, 28, 8, 12, 15, 12, 50, 4, 6, 12, 14, 18, 40, 28, 0};

}  // namespace

PlayerMetrics PlayerMetrics::forWidth(double width) {
  // The tests below run from wide to narrow, and each bound belongs to the wider set: 600 gives
  // kMedium, 599.5 gives kCompact.
  if (std::isnan(width)) return kNarrow;
  if (width >= 900) return kWide;
  if (width >= 600) return kMedium;
  if (width >= 560) return kCompact;
  return kNarrow;
}

double PlayerMetrics::bottomBand() const {
  // For kWide this is 44 + 28 + 6 + 56 + 4 + 16 + 20 = 174, for kNarrow 140.
  return seekRowHeight + bandTopPad + 6 + primaryButtonSize + 4 + captionHeight + bottomPad;
}

double PlayerMetrics::bottomBandPx(double width) { return forWidth(width).bottomBand(); }

QVariantMap PlayerMetrics::toVariant() const {
  // SeekBarPainter::setMetricsVariant looks up some of these keys by name and keeps its old value
  // for one it cannot find.
  return {{QStringLiteral("sidePad"), sidePad},
          {QStringLiteral("bottomPad"), bottomPad},
          {QStringLiteral("topPad"), topPad},
          {QStringLiteral("topBarHeight"), topBarHeight},
          {QStringLiteral("buttonSize"), buttonSize},
          {QStringLiteral("primaryButtonSize"), primaryButtonSize},
          {QStringLiteral("iconSize"), iconSize},
          {QStringLiteral("primaryIconSize"), primaryIconSize},
          {QStringLiteral("buttonGap"), buttonGap},
          {QStringLiteral("groupGap"), groupGap},
          {QStringLiteral("titleSize"), titleSize},
          {QStringLiteral("timeSize"), timeSize},
          {QStringLiteral("timeWidth"), timeWidth},
          {QStringLiteral("trackHeight"), trackHeight},
          {QStringLiteral("trackHeightActive"), trackHeightActive},
          {QStringLiteral("thumbSize"), thumbSize},
          {QStringLiteral("thumbSizeFocused"), thumbSizeFocused},
          {QStringLiteral("thumbSizeScrub"), thumbSizeScrub},
          {QStringLiteral("seekRowHeight"), seekRowHeight},
          {QStringLiteral("bandTopPad"), bandTopPad},
          {QStringLiteral("captionHeight"), captionHeight},
          {QStringLiteral("bottomBand"), bottomBand()}};
}

size_t qHash(const PlayerMetrics& m, size_t seed) {
  // Covers the fields that operator== compares, so equal sets hash equally.
  return qHashMulti(seed, m.sidePad, m.bottomPad, m.topPad, m.topBarHeight, m.buttonSize, m.primaryButtonSize,
                    m.iconSize, m.primaryIconSize, m.buttonGap, m.groupGap, m.titleSize, m.timeSize, m.timeWidth,
                    m.trackHeight, m.trackHeightActive, m.thumbSize, m.thumbSizeFocused, m.thumbSizeScrub,
                    m.seekRowHeight, m.bandTopPad, m.captionHeight);
}

}  // namespace ombrix::nativeplayer
