#pragma once
// The theme's fonts, all bundled under the SIL Open Font License (licences next to them in
// ui/kit/fonts/): Exo 2 for display texts, Inter (regular, medium, semi-bold, bold) for every
// other text and Noto Sans Arabic (regular, bold) for Arabic letters in any style, so texts
// look, and lines are placed, the same where the system lacks them. Each falls back to
// fonts::fallbacks() (Noto Sans, Noto Sans Arabic, the symbol fonts and the emoji fonts).
// Needs a Qt GUI application.
#include <QStringList>

namespace ombrix::kit {

// Loads the bundled fonts, installs the fallbacks and follows changes of the system's fonts,
// once per process; false when a bundled font could not be loaded (its texts then fall back).
bool ensureKitFonts();

// The families the bundled font files provide (empty before ensureKitFonts).
QStringList bundledFontFamilies();

// The system's fonts changed (Windows: WM_FONTCHANGE): Qt reads the font database again,
// the fallbacks are installed anew and every text lays itself out again.
void reloadSystemFonts();
// Grows by one each time the fonts were taken in again (Qt's font database changed).
int kitFontsRevision();

}  // namespace ombrix::kit
