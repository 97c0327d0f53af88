#include "ui/kit/fonts.h"

#include "platform/log.h"
#include "ui/kit/theme.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace ombrix::kit {
namespace {

const char* const kBundledFiles[] = {"Exo2-Bold.ttf",           "Inter-Regular.otf",         "Inter-Medium.otf",
                                     "Inter-SemiBold.otf",      "Inter-Bold.otf",            "NotoSansArabic-Regular.ttf",
                                     "NotoSansArabic-Bold.ttf"};

struct KitFontState {
  QList<std::pair<int, QString>> ids;  // application font id and its resource path
  QStringList families;
  int revision = 0;
};

KitFontState& fontState() {
  static KitFontState state;
  return state;
}

bool loadBundledFonts() {
  KitFontState& state = fontState();
  bool all = true;
  for (const char* file : kBundledFiles) {
    const QString path = QStringLiteral(":/ui/kit/fonts/") + QString::fromLatin1(file);
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      platform::logLine("Kit", QStringLiteral("bundled font %1 not loaded").arg(QString::fromLatin1(file)),
                        platform::LogLevel::Warning);
      all = false;
      continue;
    }
    state.ids.push_back({id, path});
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!state.families.contains(family)) state.families << family;
    }
  }
  return all;
}

void installFallbacks() {
  const QStringList fallbacks = fonts::fallbacks();
  const QString text = QString::fromLatin1(fonts::text);
  const QString display = QString::fromLatin1(fonts::display);
  const QString arabic = QString::fromLatin1(fonts::arabic);
  for (const QString& family : {text, display, arabic}) QFont::removeSubstitutions(family);
  QFont::insertSubstitutions(text, fallbacks);
  QFont::insertSubstitutions(display, QStringList{text} + fallbacks);
  // A text drawn in the Arabic family (typed Arabic) has its Latin letters and digits in Inter.
  QStringList others = QStringList{text} + fallbacks;
  others.removeAll(arabic);
  QFont::insertSubstitutions(arabic, others);
}

}  // namespace

bool ensureKitFonts() {
  static const bool loaded = [] {
    const bool all = loadBundledFonts();
    installFallbacks();
    // Qt reads its font database again when fonts come or go (fonts installed or removed
    // while we run); the fallbacks are installed anew and Qt Quick's texts lay out again.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] {
        installFallbacks();
        ++fontState().revision;
      });
    }
    return all;
  }();
  return loaded;
}

QStringList bundledFontFamilies() { return fontState().families; }

void reloadSystemFonts() {
  ensureKitFonts();
  // Qt has no public call to read the system's fonts again; taking a bundled font out and in
  // again makes it rebuild the whole database (system fonts included) and announce the change.
  KitFontState& state = fontState();
  if (state.ids.isEmpty()) return;
  const auto [id, path] = state.ids.takeFirst();
  QFontDatabase::removeApplicationFont(id);
  const int again = QFontDatabase::addApplicationFont(path);
  if (again >= 0) state.ids.push_front({again, path});
  platform::logLine("Kit", QStringLiteral("system fonts reloaded"));
}

int kitFontsRevision() { return fontState().revision; }

}  // namespace ombrix::kit
