// Linux side of the start-up interface: the terminal is already our console, there is no
// COM, arguments arrive as local 8-bit text and the window manager draws the title bar.
#ifndef _WIN32
#include "host_platform.h"

#include "ui/kit/fonts.h"

namespace ombrix::host {

void attachConsole() {}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

QStringList commandLineArguments(int argc, char** argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

void applyTitleBarTheme(QWindow*) {}

// The kit follows Qt's font-database change, which is all a Linux desktop sends.
void followSystemFontChanges(QWindow*) { kit::ensureKitFonts(); }

}  // namespace ombrix::host
#endif
