#include "ui/kit/fonts.h"

#include "platform/log.h"
#include "ui/kit/theme.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace ombrix::kit {

bool ensureKitFonts() {
  static const bool loaded = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/ui/kit/fonts/Exo2-Bold.ttf"));
    if (id < 0) platform::logLine("Kit", QStringLiteral("display font not loaded"), platform::LogLevel::Warning);
    const QStringList fallbacks{QStringLiteral("Noto Sans"),         QStringLiteral("Noto Sans Arabic"),
                                QStringLiteral("Noto Sans Symbols"), QStringLiteral("Noto Sans Symbols2"),
                                QStringLiteral("Noto Color Emoji"),  QStringLiteral("Segoe UI Emoji")};
    QFont::insertSubstitutions(QString::fromLatin1(fonts::text), fallbacks);
    QFont::insertSubstitutions(QString::fromLatin1(fonts::display), QStringList{QString::fromLatin1(fonts::text)} + fallbacks);
    return id >= 0;
  }();
  return loaded;
}

}  // namespace ombrix::kit
