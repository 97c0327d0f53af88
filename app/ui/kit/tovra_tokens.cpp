/*
 * Maps tones to and from their text names through one shared table, resolves a tone to an opaque
 * colour, and builds the kit's text styles either by direct call or by name. Only the brand tone
 * uses the accent passed in; the others ignore it. Name lookups answer nullopt for an unknown
 * string, so a caller can tell a bad name from a valid result.
 */
#include "ui/kit/tovra_tokens.h"

#include "ui/kit/theme.h"

namespace ombrix::kit {
namespace {

struct ToneName {
  TovraTone tone;
  const char* name;
};

// Both name lookups scan this table, so a tone added to the enum without a row here would get an
// empty name and could not be found by name.
constexpr ToneName kToneNames[] = {
    {TovraTone::brand, "brand"},     {TovraTone::info, "info"},     {TovraTone::success, "success"},
    {TovraTone::warn, "warn"},       {TovraTone::danger, "danger"}, {TovraTone::neutral, "neutral"},
};

}  // namespace

QString tovraToneName(TovraTone tone) {
  for (const ToneName& t : kToneNames) {
    if (t.tone == tone) return QString::fromLatin1(t.name);
  }
  return {};
}

std::optional<TovraTone> tovraToneFromName(QStringView name) {
  for (const ToneName& t : kToneNames) {
    if (name == QLatin1String(t.name)) return t.tone;
  }
  return std::nullopt;
}

QRgb tovraToneColour(TovraTone tone, QRgb brandAccent) {
  switch (tone) {
    case TovraTone::brand: return brandAccent;
    case TovraTone::info: return 0xFF5E93E8;
    case TovraTone::success: return 0xFF37D27A;
    case TovraTone::warn: return 0xFFE2B93B;
    case TovraTone::danger: return 0xFFFF3B3B;
    case TovraTone::neutral: return palette::textSecondary;
  }
  return brandAccent;
}

TovraTextStyle TovraType::caption(QRgb colour) { return {400, 11, colour, std::nullopt}; }
TovraTextStyle TovraType::label(QRgb colour) { return {500, 13, colour, std::nullopt}; }
TovraTextStyle TovraType::body(std::optional<QRgb> colour) {
  return {400, 14, colour.value_or(palette::textSecondary), 1.5};
}
TovraTextStyle TovraType::headline(std::optional<QRgb> colour) {
  return {500, 17, colour.value_or(palette::textStrong), std::nullopt};
}
TovraTextStyle TovraType::title() { return {600, 20, palette::textStrong, std::nullopt}; }
TovraTextStyle TovraType::display() { return {600, 26, palette::textStrong, std::nullopt}; }

std::optional<TovraTextStyle> TovraType::byName(QStringView name) {
  // Built in place because caption() and label() demand a colour. The weights and sizes repeat
  // theirs, so change both together.
  if (name == u"caption") return TovraTextStyle{400, 11, std::nullopt, std::nullopt};
  if (name == u"label") return TovraTextStyle{500, 13, std::nullopt, std::nullopt};
  if (name == u"body") return body();
  if (name == u"headline") return headline();
  if (name == u"title") return title();
  if (name == u"display") return display();
  return std::nullopt;
}

}  // namespace ombrix::kit
