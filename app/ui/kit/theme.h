#pragma once
// The dark theme and the reseller's brand colours. The interface is always dark; a
// white-label seller's accent, page background and card colours replace the built-in ones
// through BrandTheme, and the text on primary controls turns black or white by the
// accent's WCAG luminance. ThemeData is plain data; ThemeController publishes it to QML.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>
#include <optional>

namespace ombrix::kit {

namespace palette {
inline constexpr QRgb pageBackground = 0xFF0B0812;
inline constexpr QRgb accent = 0xFFA855F7;  // the kit accent; text buttons keep it under any branding
inline constexpr QRgb card = 0xFF191321;
inline constexpr QRgb raised = 0xFF221A2E;
inline constexpr QRgb hairline = 0xFF261D33;
inline constexpr QRgb textStrong = 0xFFF4EFFA;
inline constexpr QRgb textSecondary = 0xFFB3A9C4;
inline constexpr QRgb textDim = 0xFFD2CADF;
inline constexpr QRgb textMuted = 0xFF978CA8;
inline constexpr QRgb secondaryRole = 0xFF03DAC6;
inline constexpr QRgb errorRole = 0xFFCF6679;
inline constexpr QRgb schemeBackground = 0xFF121212;
inline constexpr QRgb black = 0xFF000000;
inline constexpr QRgb white = 0xFFFFFFFF;
}  // namespace palette

namespace fonts {
// Display texts and the application bar title; bundled (SIL Open Font License).
inline constexpr const char* display = "Exo 2";
// Every other text; bundled (SIL Open Font License).
inline constexpr const char* text = "Inter";
// Arabic letters, in every style; bundled (SIL Open Font License) so that they are drawn, and
// their lines placed, by one known font rather than whatever the system falls back to.
inline constexpr const char* arabic = "Noto Sans Arabic";
// The families a style falls back to for letters its own family lacks, in this order.
QStringList fallbacks();
// True when the text has Arabic letters: its lines are drawn and measured with `arabic`.
bool hasArabic(QStringView text);
// True when the text is drawn symbols alone (▶, ❚❚, ←, 🔊: symbol and arrow characters, with
// spaces and joiners): no letter, digit or punctuation mark that sits on a line of text.
bool symbolsAlone(QStringView text);
}  // namespace fonts

struct BrandTheme {
  QRgb accent = palette::accent;
  QRgb background = palette::pageBackground;
  QRgb card = palette::card;
  bool isWhitelabel = false;

  static BrandTheme builtIn() { return {}; }
  // Each colour moves per channel from this theme's towards `other`'s by t; the white-label
  // flag is other's from t = 0.5 on (and for a t that is not a number). Without another
  // brand theme the answer is this one.
  BrandTheme lerp(const BrandTheme* other, double t) const;
  friend bool operator==(const BrandTheme&, const BrandTheme&) = default;
};
size_t qHash(const BrandTheme& theme, size_t seed = 0);

// Relative luminance of an sRGB colour as WCAG 2 defines it (0 black … 1 white).
double relativeLuminance(QRgb colour);
// Text on a primary control: black when the accent's luminance is above 0.179, else white.
QRgb onPrimaryFor(QRgb accent);
QRgb lerpColour(QRgb from, QRgb to, double t);

struct TextRole {
  QString family;
  int weight = 400;
  qreal size = 14;
  QRgb colour = palette::textStrong;
};

struct ColourScheme {
  QRgb primary, onPrimary;
  QRgb secondary, onSecondary;
  QRgb error, onError;
  QRgb surface, onSurface;
  QRgb background, onBackground;
};

struct InputDecorationTheme {
  QRgb fill = palette::raised;
  TextRole label;
  TextRole hint;
  QRgb enabledBorder = palette::hairline;
  qreal enabledBorderWidth = 1;
  QRgb focusedBorder = palette::accent;
  qreal focusedBorderWidth = 2;
  qreal radius = 10;
};

struct ThemeData {
  QRgb pageBackground = palette::pageBackground;
  ColourScheme scheme{};
  TextRole displayLarge, displayMedium, titleLarge, bodyLarge, bodyMedium, bodySmall;
  QRgb snackFill = palette::raised;
  TextRole snackText;
  QRgb dialogFill = palette::card;
  TextRole dialogTitle, dialogContent;
  QRgb textButtonForeground = palette::accent;
  TextRole appBarTitle;
  InputDecorationTheme input;
  // The theme extension; absent in the plain dark theme.
  std::optional<BrandTheme> brand;
};

struct GlassCard {
  QRgb fill = palette::card;
  QRgb border = palette::hairline;
  qreal borderWidth = 1;
  qreal radius = 14;
};

class AppTheme {
public:
  static ThemeData darkTheme();
  // The dark theme under a branding: page background, primary, surface, their texts, the
  // focused input border and the extension follow it; snack bars, dialogs, text buttons
  // and the application bar keep the dark theme's values.
  static ThemeData darkThemeWithBranding(const BrandTheme& brand);
  // The support screen's card.
  static GlassCard glassCard() { return {}; }
};

// The brand theme of a theme, or the built-in one when the theme carries none.
BrandTheme brandThemeOf(const ThemeData& theme);

// The theme as QML sees it (singleton `Theme`). A branding change that is not equal to the
// current one starts a transition: the published colours are from.lerp(to, progress) and
// the root view animates `brandProgress` from 0 to 1 (200 ms, scaled by the motion level).
class ThemeController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor background READ background NOTIFY brandChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY brandChanged)
  Q_PROPERTY(QColor card READ card NOTIFY brandChanged)
  Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY brandChanged)
  Q_PROPERTY(bool whitelabel READ whitelabel NOTIFY brandChanged)
  Q_PROPERTY(qreal brandProgress READ brandProgress WRITE setBrandProgress NOTIFY brandChanged)
  Q_PROPERTY(QString displayFamily READ displayFamily CONSTANT)
  Q_PROPERTY(QString textFamily READ textFamily CONSTANT)
  Q_PROPERTY(QString arabicFamily READ arabicFamily CONSTANT)
  Q_PROPERTY(QColor kitAccent READ kitAccent CONSTANT)
  Q_PROPERTY(QColor raised READ raised CONSTANT)
  Q_PROPERTY(QColor hairline READ hairline CONSTANT)
  Q_PROPERTY(QColor textStrong READ textStrong CONSTANT)
  Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
  Q_PROPERTY(QColor textDim READ textDim CONSTANT)
  Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
  Q_PROPERTY(QColor error READ error CONSTANT)
  Q_PROPERTY(QColor textButton READ textButton CONSTANT)
  Q_PROPERTY(QColor dialogFill READ dialogFill CONSTANT)
  Q_PROPERTY(QColor snackFill READ snackFill CONSTANT)
  Q_PROPERTY(QColor inputFill READ inputFill CONSTANT)
  Q_PROPERTY(QColor inputBorder READ inputBorder CONSTANT)
  Q_PROPERTY(QColor inputFocusedBorder READ inputFocusedBorder NOTIFY brandChanged)
  Q_PROPERTY(double inputRadius READ inputRadius CONSTANT)
  Q_PROPERTY(QColor glassFill READ glassFill CONSTANT)
  Q_PROPERTY(QColor glassBorder READ glassBorder CONSTANT)
  Q_PROPERTY(double glassRadius READ glassRadius CONSTANT)

public:
  static ThemeController& instance();

  const ThemeData& theme() const { return _theme; }
  BrandTheme targetBrand() const { return _to; }
  BrandTheme displayedBrand() const { return _from.lerp(&_to, _progress); }

  // Rebuilds the theme for this branding; false (and nothing happens) when it is equal to
  // the current one, so an unchanged branding never animates.
  bool setBrandTheme(const BrandTheme& brand);

  QColor background() const { return QColor::fromRgba(displayedBrand().background); }
  QColor accent() const { return QColor::fromRgba(displayedBrand().accent); }
  QColor card() const { return QColor::fromRgba(displayedBrand().card); }
  QColor onPrimary() const { return QColor::fromRgba(onPrimaryFor(displayedBrand().accent)); }
  bool whitelabel() const { return displayedBrand().isWhitelabel; }
  qreal brandProgress() const { return _progress; }
  void setBrandProgress(qreal progress);

  QString displayFamily() const { return QString::fromLatin1(fonts::display); }
  QString textFamily() const { return QString::fromLatin1(fonts::text); }
  QString arabicFamily() const { return QString::fromLatin1(fonts::arabic); }
  QColor kitAccent() const { return QColor::fromRgba(palette::accent); }
  QColor raised() const { return QColor::fromRgba(palette::raised); }
  QColor hairline() const { return QColor::fromRgba(palette::hairline); }
  QColor textStrong() const { return QColor::fromRgba(palette::textStrong); }
  QColor textSecondary() const { return QColor::fromRgba(palette::textSecondary); }
  QColor textDim() const { return QColor::fromRgba(palette::textDim); }
  QColor textMuted() const { return QColor::fromRgba(palette::textMuted); }
  QColor error() const { return QColor::fromRgba(palette::errorRole); }
  QColor textButton() const { return QColor::fromRgba(_theme.textButtonForeground); }
  QColor dialogFill() const { return QColor::fromRgba(_theme.dialogFill); }
  QColor snackFill() const { return QColor::fromRgba(_theme.snackFill); }
  QColor inputFill() const { return QColor::fromRgba(_theme.input.fill); }
  QColor inputBorder() const { return QColor::fromRgba(_theme.input.enabledBorder); }
  QColor inputFocusedBorder() const { return accent(); }
  double inputRadius() const { return _theme.input.radius; }
  QColor glassFill() const { return QColor::fromRgba(AppTheme::glassCard().fill); }
  QColor glassBorder() const { return QColor::fromRgba(AppTheme::glassCard().border); }
  double glassRadius() const { return AppTheme::glassCard().radius; }

  // A text style by role: the theme's ("displayLarge", "displayMedium", "titleLarge",
  // "bodyLarge", "bodyMedium", "bodySmall", "appBarTitle", "dialogTitle", "dialogContent",
  // "snack") or the kit's TovraType ("caption", "label", "body", "headline", "title",
  // "display"). Keys: family, weight, size, color (absent where the caller must give
  // one), lineHeight (absent for the default).
  Q_INVOKABLE QVariantMap textStyle(const QString& role) const;

signals:
  void brandChanged();
  // A new branding arrived; the root view animates brandProgress from 0 to 1.
  void brandTransition();

private:
  ThemeController();
  ThemeData _theme;
  BrandTheme _from;
  BrandTheme _to;
  qreal _progress = 1;
};

}  // namespace ombrix::kit
