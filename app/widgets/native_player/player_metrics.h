#pragma once
// Sizes and spacings of the native players' controls: four constant sets chosen by the
// screen's logical width, and the height of the VOD screen's bottom control band, which the
// subtitle layer rises above while the controls show.
#include <QVariantMap>
#include <cstddef>

namespace ombrix::nativeplayer {

struct PlayerMetrics {
  double sidePad = 0;
  double bottomPad = 0;
  double topPad = 0;
  double topBarHeight = 0;
  double buttonSize = 0;
  double primaryButtonSize = 0;
  double iconSize = 0;
  double primaryIconSize = 0;
  double buttonGap = 0;
  double groupGap = 0;
  double titleSize = 0;
  double timeSize = 0;
  double timeWidth = 0;
  double trackHeight = 0;
  double trackHeightActive = 0;
  double thumbSize = 0;
  double thumbSizeFocused = 0;
  double thumbSizeScrub = 0;
  double seekRowHeight = 0;
  double bandTopPad = 0;
  double captionHeight = 0;  // 0: no caption row

  // ≥ 900, ≥ 600, ≥ 560, else (also a width that is not a number).
  static PlayerMetrics forWidth(double width);
  static double bottomBandPx(double width);
  double bottomBand() const;

  // The fields by name, for views.
  QVariantMap toVariant() const;

  bool operator==(const PlayerMetrics&) const = default;
};
size_t qHash(const PlayerMetrics& metrics, size_t seed = 0);

}  // namespace ombrix::nativeplayer
