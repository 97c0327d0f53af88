#pragma once
// The kit's design tokens: the text styles TovraType and the semantic tones TovraTone with
// the one colour rule every tone-coloured component follows (brand follows the accent, the
// others are fixed).
#include <QColor>
#include <QString>
#include <QStringView>
#include <optional>

namespace ombrix::kit {

enum class TovraTone { brand, info, success, warn, danger, neutral };

QString tovraToneName(TovraTone tone);
std::optional<TovraTone> tovraToneFromName(QStringView name);
QRgb tovraToneColour(TovraTone tone, QRgb brandAccent);

// One text style of the kit: always the text family with the kit's fallbacks. A colour or
// line height that is absent is the caller's (colour) or the default (line height).
struct TovraTextStyle {
  int weight = 400;
  qreal size = 14;
  std::optional<QRgb> colour;
  std::optional<qreal> lineHeight;
};

struct TovraType {
  static TovraTextStyle caption(QRgb colour);
  static TovraTextStyle label(QRgb colour);
  static TovraTextStyle body(std::optional<QRgb> colour = std::nullopt);
  static TovraTextStyle headline(std::optional<QRgb> colour = std::nullopt);
  static TovraTextStyle title();
  static TovraTextStyle display();
  // By member name ("caption", "label", "body", "headline", "title", "display"); caption and
  // label come without a colour.
  static std::optional<TovraTextStyle> byName(QStringView name);
};

}  // namespace ombrix::kit
