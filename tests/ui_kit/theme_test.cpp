// The theme and the brand theme: the on-primary colour from the accent's luminance, lerp
// and equality, what a branding replaces, and the tones' colour rule.
#include "kit_test_support.h"
#include "ui/kit/fonts.h"
#include "ui/kit/tovra_tokens.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <QSignalSpy>
#include <cmath>

namespace ombrix::kit {
namespace {

TEST(Theme, TextOnPrimaryFollowsTheAccentsLuminance) {
  struct Case {
    QRgb accent;
    QRgb onPrimary;
  };
  const Case cases[] = {
      {0xFFFFFF00, palette::black},  // pure yellow
      {0xFF0A1F6E, palette::white},  // dark blue
      {0xFFA855F7, palette::black},  // the built-in accent (0.215)
      {0xFFFFFFFF, palette::black},
      {0xFF000000, palette::white},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onPrimaryFor(c.accent), c.onPrimary) << std::hex << c.accent << " L=" << relativeLuminance(c.accent);
  }
  EXPECT_NEAR(relativeLuminance(0xFFFFFFFF), 1.0, 1e-9);
  EXPECT_NEAR(relativeLuminance(0xFF808080), 0.2158605, 1e-6);
  // Just around the threshold: #757575 is 0.178, #767676 0.181.
  EXPECT_EQ(onPrimaryFor(0xFF757575), palette::white);
  EXPECT_EQ(onPrimaryFor(0xFF767676), palette::black);
}

TEST(Theme, BrandingReplacesBackgroundPrimarySurfaceAndTheFocusedInputBorderOnly) {
  const ThemeData plain = AppTheme::darkTheme();
  EXPECT_FALSE(plain.brand.has_value());
  EXPECT_EQ(brandThemeOf(plain), BrandTheme::builtIn());
  EXPECT_EQ(plain.scheme.onPrimary, palette::black);
  EXPECT_EQ(plain.displayLarge.family, "Exo 2");
  EXPECT_EQ(plain.displayLarge.size, 28);
  EXPECT_EQ(plain.bodySmall.colour, palette::textMuted);

  const BrandTheme seller{0xFF00D4FF, 0xFF221A2E, 0xFF2F2840, true};
  const ThemeData branded = AppTheme::darkThemeWithBranding(seller);
  EXPECT_EQ(branded.pageBackground, seller.background);
  EXPECT_EQ(branded.scheme.primary, seller.accent);
  EXPECT_EQ(branded.scheme.onPrimary, palette::black);
  EXPECT_EQ(branded.scheme.surface, seller.card);
  EXPECT_EQ(branded.scheme.onSurface, palette::textStrong);
  EXPECT_EQ(branded.input.focusedBorder, seller.accent);
  EXPECT_EQ(branded.brand, seller);
  // Text buttons, snack bars, dialogs and the bar title keep the built-in values.
  EXPECT_EQ(branded.textButtonForeground, palette::accent);
  EXPECT_EQ(branded.snackFill, plain.snackFill);
  EXPECT_EQ(branded.dialogFill, plain.dialogFill);
  EXPECT_EQ(branded.input.enabledBorder, plain.input.enabledBorder);
  EXPECT_EQ(branded.appBarTitle.family, "Exo 2");
}

TEST(BrandTheme, LerpsEachChannelAndFlipsTheWhiteLabelFlagHalfWay) {
  const BrandTheme a = BrandTheme::builtIn();
  const BrandTheme b{0xFF000000, 0xFFFFFFFF, 0x80102030, true};
  EXPECT_EQ(a.lerp(nullptr, 0.7), a);
  EXPECT_EQ(a.lerp(&b, 0), a);
  EXPECT_EQ(a.lerp(&b, 1), b);
  const BrandTheme quarter = a.lerp(&b, 0.25);
  EXPECT_EQ(qRed(quarter.accent), std::lround(0xA8 * 0.75));
  EXPECT_EQ(qAlpha(quarter.card), std::lround(0xFF + (0x80 - 0xFF) * 0.25));
  EXPECT_FALSE(quarter.isWhitelabel);
  EXPECT_FALSE(a.lerp(&b, 0.49).isWhitelabel);
  EXPECT_TRUE(a.lerp(&b, 0.5).isWhitelabel);
  EXPECT_TRUE(a.lerp(&b, std::nan("")).isWhitelabel);
}

TEST(BrandTheme, EqualFieldsAreEqualAndHashAlike) {
  const BrandTheme a{0xFF112233, 0xFF000000, 0xFF191321, true};
  BrandTheme b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  b.isWhitelabel = false;
  EXPECT_NE(a, b);
  EXPECT_NE(qHash(a), qHash(b));
}

TEST(ThemeController, AnUnchangedBrandingNeverAnimatesAndANewOneStartsFromWhatIsShown) {
  testing::KitScope scope;
  ThemeController& theme = ThemeController::instance();
  QSignalSpy transitions(&theme, &ThemeController::brandTransition);
  EXPECT_FALSE(theme.setBrandTheme(BrandTheme::builtIn()));
  EXPECT_EQ(transitions.count(), 0);

  const BrandTheme seller{0xFFFFFF00, 0xFF000000, 0xFF202020, true};
  EXPECT_TRUE(theme.setBrandTheme(seller));
  EXPECT_EQ(transitions.count(), 1);
  EXPECT_EQ(theme.displayedBrand(), seller);  // shown at once unless a view animates it
  EXPECT_EQ(theme.onPrimary(), QColor(Qt::black));

  // The view animates the change: half-way the flag has flipped and colours are between.
  theme.setBrandProgress(0);
  EXPECT_EQ(theme.displayedBrand(), BrandTheme::builtIn());
  theme.setBrandProgress(0.5);
  EXPECT_TRUE(theme.whitelabel());
  EXPECT_EQ(theme.accent().rgba(), lerpColour(palette::accent, seller.accent, 0.5));
  // A new branding mid-way starts from the colours on screen.
  const BrandTheme other{0xFF0000FF, 0xFF000000, 0xFF202020, false};
  theme.setBrandTheme(other);
  theme.setBrandProgress(0);
  EXPECT_EQ(theme.accent().rgba(), lerpColour(palette::accent, seller.accent, 0.5));
  EXPECT_EQ(theme.textStyle("displayMedium").value("size").toDouble(), 24);
  EXPECT_FALSE(theme.textStyle("label").contains("color"));
  EXPECT_EQ(theme.textStyle("body").value("lineHeight").toDouble(), 1.5);
}

TEST(TovraTone, BrandFollowsTheAccentAndTheOthersAreFixed) {
  const QRgb reseller = 0xFF00D4FF;
  EXPECT_EQ(tovraToneColour(TovraTone::brand, reseller), reseller);
  EXPECT_EQ(tovraToneColour(TovraTone::brand, palette::accent), palette::accent);
  for (TovraTone tone : {TovraTone::info, TovraTone::success, TovraTone::warn, TovraTone::danger, TovraTone::neutral}) {
    EXPECT_EQ(tovraToneColour(tone, reseller), tovraToneColour(tone, palette::accent)) << tovraToneName(tone).toStdString();
  }
  EXPECT_EQ(tovraToneColour(TovraTone::danger, reseller), 0xFFFF3B3Bu);
  EXPECT_EQ(tovraToneFromName(u"warn"), TovraTone::warn);
  EXPECT_FALSE(tovraToneFromName(u"loud").has_value());
  EXPECT_EQ(TovraType::caption(0xFF123456).colour, 0xFF123456u);
  EXPECT_EQ(TovraType::body().colour, palette::textSecondary);
  EXPECT_EQ(TovraType::body().lineHeight, 1.5);
  EXPECT_EQ(TovraType::display().size, 26);
}

// Both text fonts come with the kit, so texts look the same where the system lacks them; a
// change of the system's fonts is taken in without losing them.
// Symbols alone are centred by their drawn shape; a character that sits on a line of text (a
// keyboard's '.' or '@', a word with a symbol) keeps its line.
TEST(KitFonts, SymbolsAloneAreSymbolAndArrowCharactersOnly) {
  struct Case {
    const char* text;
    bool symbols;
  };
  const Case cases[] = {
      {"▶", true},  {"❚❚", true}, {"🔊", true}, {"🔇\uFE0F", true}, {"←", true}, {"● ●", true}, {"+", true},
      {".", false}, {"@", false}, {"−30", false}, {"● LIVE", false}, {"CC", false}, {"", false},
      {" ", false}, {"€", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fonts::symbolsAlone(QString::fromUtf8(c.text)), c.symbols) << c.text;
}

TEST(KitFonts, BundledAndKeptWhenTheSystemFontsChange) {
  ASSERT_TRUE(ensureKitFonts());
  const QStringList families = bundledFontFamilies();
  EXPECT_TRUE(families.contains(QString::fromLatin1(fonts::text))) << families.join(',').toStdString();
  EXPECT_TRUE(families.contains(QString::fromLatin1(fonts::display))) << families.join(',').toStdString();
  for (const char* style : {"Regular", "Medium", "Semi Bold", "Bold"}) {
    EXPECT_TRUE(QFontDatabase::styles(QString::fromLatin1(fonts::text)).contains(QString::fromLatin1(style))) << style;
  }

  QSignalSpy changed(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), &QGuiApplication::fontDatabaseChanged);
  const int revision = kitFontsRevision();
  reloadSystemFonts();
  QCoreApplication::processEvents();
  EXPECT_GE(changed.count(), 1);
  EXPECT_GT(kitFontsRevision(), revision);
  EXPECT_EQ(bundledFontFamilies(), families);
  EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(fonts::display))).family(), QString::fromLatin1(fonts::display));
  EXPECT_FALSE(QFont::substitutes(QString::fromLatin1(fonts::text)).isEmpty());
}

}  // namespace
}  // namespace ombrix::kit
