/*
 * Builds the dark theme as plain data, lays a brand over it and publishes the result through one
 * process-wide controller. setBrandTheme takes the colours on display as the starting point and
 * the new brand as the target, and the brand colour getters blend the two by the progress. The
 * stored theme already holds the target during a transition, so only those getters show
 * intermediate colours.
 */
#include "ui/kit/theme.h"

#include "ui/kit/tovra_tokens.h"

#include <QHashFunctions>
#include <cmath>

namespace ombrix::kit {
namespace {

// Undoes the sRGB transfer curve. Channel values up to 10 (10/255 is about 0.0392) take the linear
// branch, higher ones the power curve.
double linearChannel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Rounds to nearest, then clamps because t may lie outside 0 to 1: from 0 to 255, t = 0.5 gives
// 128 and t = 1.2 gives 306, cut to 255.
int lerpChannel(int a, int b, double t) {
  const long v = std::lround(a + (b - a) * t);
  return int(std::clamp(v, 0L, 255L));
}

TextRole makeRole(const char* family, int weight, qreal size, QRgb colour) {
  return TextRole{QString::fromLatin1(family), weight, size, colour};
}

QVariantMap styleMap(const TextRole& r) {
  return {{QStringLiteral("family"), r.family},
          {QStringLiteral("weight"), r.weight},
          {QStringLiteral("size"), r.size},
          {QStringLiteral("color"), QColor::fromRgba(r.colour)}};
}

}  // namespace

QStringList fonts::fallbacks() {
  return {QStringLiteral("Noto Sans"),         QString::fromLatin1(arabic),        QStringLiteral("Noto Sans Symbols"),
          QStringLiteral("Noto Sans Symbols2"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji")};
}

bool fonts::hasArabic(QStringView text) {
  for (const QChar c : text) {
    if (c.script() == QChar::Script_Arabic) return true;
  }
  return false;
}

bool fonts::symbolsAlone(QStringView text) {
  // Set only by a real symbol, so empty text or spaces alone end as false.
  bool symbol = false;
  for (const char32_t c : text.toUcs4()) {
    switch (QChar::category(c)) {
      case QChar::Symbol_Other:
      case QChar::Symbol_Math: symbol = true; break;
      // Spaces, variation selectors and joiners go with the symbols they stand beside.
      case QChar::Separator_Space:
      case QChar::Mark_NonSpacing:
      case QChar::Mark_Enclosing:
      case QChar::Other_Format: break;
      default: return false;
    }
  }
  return symbol;
}

BrandTheme BrandTheme::lerp(const BrandTheme* other, double t) const {
  if (!other) return *this;
  // NaN has no meaningful rounding to a channel value, so it is answered before any blending.
  if (std::isnan(t)) return *other;
  BrandTheme out;
  out.accent = lerpColour(accent, other->accent, t);
  out.background = lerpColour(background, other->background, t);
  out.card = lerpColour(card, other->card, t);
  out.isWhitelabel = t >= 0.5 ? other->isWhitelabel : isWhitelabel;
  return out;
}

size_t qHash(const BrandTheme& theme, size_t seed) {
  // Hashes the same four fields that equality compares, so equal brands get equal hashes.
  return qHashMulti(seed, theme.accent, theme.background, theme.card, theme.isWhitelabel);
}

QRgb lerpColour(QRgb from, QRgb to, double t) {
  return qRgba(lerpChannel(qRed(from), qRed(to), t), lerpChannel(qGreen(from), qGreen(to), t),
               lerpChannel(qBlue(from), qBlue(to), t), lerpChannel(qAlpha(from), qAlpha(to), t));
}

double relativeLuminance(QRgb colour) {
  return 0.2126 * linearChannel(qRed(colour)) + 0.7152 * linearChannel(qGreen(colour)) +
         0.0722 * linearChannel(qBlue(colour));
}

// At a luminance of about 0.179 black and white text have equal WCAG contrast, (L + 0.05) / 0.05 =
// 1.05 / (L + 0.05). The built-in accent, at about 0.215, gets black.
QRgb onPrimaryFor(QRgb accent) { return relativeLuminance(accent) > 0.179 ? palette::black : palette::white; }

ThemeData AppTheme::darkTheme() {
  using namespace palette;
  ThemeData t;
  t.pageBackground = pageBackground;
  // Positional initialisation: the order must match ColourScheme's fields, each role followed by
  // the colour drawn on it.
  t.scheme = ColourScheme{accent, black, secondaryRole, black, errorRole, black, card, white, schemeBackground, white};
  t.displayLarge = makeRole(fonts::display, 700, 28, textStrong);
  t.displayMedium = makeRole(fonts::display, 700, 24, textStrong);
  t.titleLarge = makeRole(fonts::text, 700, 20, textStrong);
  t.bodyLarge = makeRole(fonts::text, 400, 16, textStrong);
  t.bodyMedium = makeRole(fonts::text, 400, 14, textSecondary);
  t.bodySmall = makeRole(fonts::text, 400, 12, textMuted);
  t.snackFill = raised;
  t.snackText = makeRole(fonts::text, 400, 14, white);
  t.dialogFill = card;
  t.dialogTitle = makeRole(fonts::text, 700, 18, white);
  t.dialogContent = makeRole(fonts::text, 400, 14, textStrong);
  t.textButtonForeground = accent;
  t.appBarTitle = makeRole(fonts::display, 700, 20, textStrong);
  t.input.fill = raised;
  t.input.label = makeRole(fonts::text, 400, 16, textSecondary);
  t.input.hint = makeRole(fonts::text, 400, 16, textMuted);
  t.input.enabledBorder = hairline;
  t.input.focusedBorder = accent;
  return t;
}

ThemeData AppTheme::darkThemeWithBranding(const BrandTheme& brand) {
  ThemeData t = darkTheme();
  t.pageBackground = brand.background;
  t.scheme.primary = brand.accent;
  t.scheme.onPrimary = onPrimaryFor(brand.accent);
  t.scheme.surface = brand.card;
  t.scheme.onSurface = palette::textStrong;
  // Lets brandThemeOf return this brand instead of falling back to the built-in one.
  t.brand = brand;
  t.input.focusedBorder = brand.accent;
  return t;
}

BrandTheme brandThemeOf(const ThemeData& theme) { return theme.brand.value_or(BrandTheme::builtIn()); }

ThemeController::ThemeController() : _theme(AppTheme::darkThemeWithBranding(BrandTheme::builtIn())) {}

ThemeController& ThemeController::instance() {
  // Allocated once and never deleted, so no destructor runs at exit while something may still
  // refer to it.
  static ThemeController* controller = new ThemeController();  // process-wide, like the QML singleton
  return *controller;
}

bool ThemeController::setBrandTheme(const BrandTheme& brand) {
  // Compares with the target, not the displayed blend, so repeating a brand in mid-transition does
  // not restart it.
  if (brand == _to) return false;
  // Must be read before _to and _progress change, as the blend depends on both. A change arriving
  // at progress 0.4 starts from that 40% mix, so the colours do not jump.
  _from = displayedBrand();
  _to = brand;
  _theme = AppTheme::darkThemeWithBranding(brand);
  // Shown at once unless a view animates the change.
  _progress = 1;
  emit brandChanged();
  // Emitted last, when all state is in place, so a directly connected slot can set the progress
  // back to 0 and start from _from.
  emit brandTransition();
  return true;
}

void ThemeController::setBrandProgress(qreal progress) {
  progress = std::clamp(progress, 0.0, 1.0);
  // qFuzzyCompare is relative and breaks down near zero; adding 1 to both sides keeps it usable
  // over the whole 0 to 1 range.
  if (qFuzzyCompare(progress + 1, _progress + 1)) return;
  _progress = progress;
  emit brandChanged();
}

QVariantMap ThemeController::textStyle(const QString& name) const {
  const ThemeData& t = _theme;
  // The theme's own roles are matched first; other names go to TovraType, and an unknown one
  // yields an empty map.
  if (name == u"displayLarge") return styleMap(t.displayLarge);
  if (name == u"displayMedium") return styleMap(t.displayMedium);
  if (name == u"titleLarge") return styleMap(t.titleLarge);
  if (name == u"bodyLarge") return styleMap(t.bodyLarge);
  if (name == u"bodyMedium") return styleMap(t.bodyMedium);
  if (name == u"bodySmall") return styleMap(t.bodySmall);
  if (name == u"appBarTitle") return styleMap(t.appBarTitle);
  if (name == u"dialogTitle") return styleMap(t.dialogTitle);
  if (name == u"dialogContent") return styleMap(t.dialogContent);
  if (name == u"snack") return styleMap(t.snackText);
  const auto tovra = TovraType::byName(name);
  if (!tovra) return {};
  QVariantMap m{{QStringLiteral("family"), textFamily()},
                {QStringLiteral("weight"), tovra->weight},
                {QStringLiteral("size"), tovra->size}};
  // Optional values are left out rather than filled in, so a caller can tell that it must supply
  // its own.
  if (tovra->colour) m.insert(QStringLiteral("color"), QColor::fromRgba(*tovra->colour));
  if (tovra->lineHeight) m.insert(QStringLiteral("lineHeight"), *tovra->lineHeight);
  return m;
}

}  // namespace ombrix::kit
