#pragma once
// The theme's fonts: Exo 2 (display texts; bundled under the SIL Open Font License) and Inter
// (every other text; Debian's fonts-inter), each falling back to Noto Sans, Noto Sans
// Arabic, the symbol fonts and the emoji fonts. Needs a Qt GUI application.
namespace ombrix::kit {

// Loads the bundled fonts and installs the fallbacks once per process; false when the
// bundled display font could not be loaded (its texts then fall back to the text font).
bool ensureKitFonts();

}  // namespace ombrix::kit
