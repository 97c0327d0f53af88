/*
 * Publishes the kit to QML as one module and answers the small questions its components ask.
 * Registration runs once, while the Qt application object is being built, and creates no
 * singleton: each is fetched when an engine first asks for it and stays owned by C++. Most
 * KitRules methods forward to the kit's plain functions, so C++ and QML share one rule; lineAscent
 * and symbolGlyphs instead lay out a single unwrapped line and measure it.
 */
#include "ui/kit/kit_qml.h"

#include "ui/kit/app_snackbar.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/code_keypad.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/kit_painters.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/theme.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tovra_tokens.h"
#include "ui/kit/tv_keyboard.h"
#include "ui/kit/tv_search_field.h"
#include "ui/kit/tovra_text_prompt.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QJSEngine>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>

namespace ombrix::kit {

QColor KitRules::toneColour(const QString& tone, const QColor& brandAccent) const {
  // A name that is no tone falls back to brand instead of failing. The tone table works on packed
  // ARGB values, hence the conversion on the way in and out.
  return QColor::fromRgba(tovraToneColour(tovraToneFromName(tone).value_or(TovraTone::brand), brandAccent.rgba()));
}

bool KitRules::valueFitsPill(const QString& value, bool compact, bool force) const {
  return tovraValueFitsPill(value, compact, force);
}

QString KitRules::infoRowLabel(const QString& title, const QString& status, const QString& detail,
                               const QString& subtitle) const {
  return tovraInfoRowLabel(title, status, detail, subtitle);
}

double KitRules::sectionHeaderLetterSpacing(bool rightToLeft, const QString& languageCode) const {
  return tovraSectionHeaderLetterSpacing(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, languageCode);
}

double KitRules::staggerProgress(int index, double entrance) const { return staggerItemProgress(index, entrance); }

double KitRules::ensureVisibleOffset(double itemStart, double itemExtent, double viewportExtent, double maxOffset) const {
  // The kit:: prefix is needed: unqualified, the name would find this method first and call itself
  // without end.
  return kit::ensureVisibleOffset(itemStart, itemExtent, viewportExtent, maxOffset);
}

bool KitRules::statusFits(double screenWidth) const { return AppStatusPlacement::fits(screenWidth); }

bool KitRules::hasArabic(const QString& text) const { return fonts::hasArabic(text); }

double KitRules::lineAscent(const QString& text, const QFont& font) const {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  // The line is given no width; endLayout() completes it, so its metrics are read after that call.
  const QTextLine line = layout.createLine();
  layout.endLayout();
  // If no line could be made, the font's own ascent stands in, which leaves out any fallback font.
  return line.isValid() ? line.ascent() : QFontMetricsF(font).ascent();
}

QVariantMap KitRules::symbolGlyphs(const QString& text, const QFont& font) const {
  if (!fonts::symbolsAlone(text)) return {};
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return {};
  // A symbol font's glyph is not placed in its line the way letters are (a speaker or a pause
  // bar floats well above the line's middle): its outline is what is centred. A colour
  // (bitmap) glyph has none; the emoji fonts fill their own line with it.
  QVariantMap out;
  QRectF glyphs;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    // The first run names the family; later runs drawn with another font do not replace it.
    if (!out.contains(QStringLiteral("family"))) out.insert(QStringLiteral("family"), raw.familyName());
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype i = 0; i < indexes.size(); ++i) {
      // The outline's box is relative to the glyph's own origin, so it is moved to the glyph's
      // position before joining the others. Empty boxes are skipped, as a space or a bitmap glyph
      // has no outline to centre.
      const QRectF glyph = raw.pathForGlyph(indexes[i]).boundingRect();
      if (!glyph.isEmpty()) glyphs |= glyph.translated(at[i]);
    }
  }
  // Measured from the line's top: outlines spanning y 4 to 16 in a line at y 0 give 10. Without
  // outlines the key is left out, so the caller can tell "no shape" from a middle of 0.
  if (!glyphs.isEmpty()) out.insert(QStringLiteral("middle"), glyphs.center().y() - line.y());
  return out;
}

double easeOutCubic(double x) {
  // The clamp holds the curve at 0 before its start and at 1 after its end; staggerItemProgress
  // relies on it for times outside a slot. Halfway, x = 0.5 gives 1 - 0.125 = 0.875.
  const double inv = 1 - std::clamp(x, 0.0, 1.0);
  return 1 - inv * inv * inv;
}

double staggerItemProgress(int index, double entrance) {
  // Items without a slot, negative indexes included, count as finished, so they are never left
  // hidden.
  if (index < 0 || index >= kStaggerSlots) return 1;
  // Slot times become fractions of the whole entrance. Slot 2 runs from 80 to 280 ms, about 0.167
  // to 0.583, so entrance 0.375 is halfway through it and yields 0.875. The last slot, 7, ends at
  // 280 + 200 = 480 ms, exactly at 1; changing the step, length or slot count must keep that sum
  // within kStaggerEntranceMs.
  const double begin = index * 40.0 / kStaggerEntranceMs;
  const double end = (index * 40.0 + 200.0) / kStaggerEntranceMs;
  return easeOutCubic((entrance - begin) / (end - begin));
}

namespace {

template <typename T>
QObject* processSingleton(T& instance) {
  // An engine otherwise takes ownership of the object a singleton callback returns and deletes it
  // on shutdown, which would break these process-wide instances for C++ and for a later engine.
  QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
  return &instance;
}

}  // namespace

void registerKitQmlTypes() {
  // A plain flag without a lock, so calls must come from one thread.
  static bool done = false;
  if (done) return;
  done = true;
  const char* uri = kQmlModule;
  qmlRegisterSingletonType<ThemeController>(uri, 1, 0, "Theme", [](QQmlEngine*, QJSEngine*) -> QObject* {
    // Done before the theme is handed out, so bindings that name its font families find the fonts
    // already requested.
    ensureKitFonts();
    return processSingleton(ThemeController::instance());
  });
  qmlRegisterSingletonType<UiEnvironment>(uri, 1, 0, "Motion", [](QQmlEngine*, QJSEngine*) -> QObject* {
    return processSingleton(UiEnvironment::instance());
  });
  qmlRegisterSingletonType<KitRules>(uri, 1, 0, "Kit", [](QQmlEngine*, QJSEngine*) -> QObject* {
    // One instance serves all engines and is not deleted; the methods here keep no state between
    // calls.
    static KitRules* rules = new KitRules();
    return processSingleton(*rules);
  });
  qmlRegisterSingletonType<SnackMessenger>(uri, 1, 0, "Snack", [](QQmlEngine*, QJSEngine*) -> QObject* {
    return processSingleton(SnackMessenger::instance());
  });
  qmlRegisterType<TovraFocusRingPainter>(uri, 1, 0, "TovraFocusRingPainter");
  qmlRegisterType<KitBoxShadow>(uri, 1, 0, "KitBoxShadow");
  qmlRegisterType<KitGradientRect>(uri, 1, 0, "KitGradientRect");
  qmlRegisterType<AppClockTextModel>(uri, 1, 0, "AppClockTextModel");
  // This is the error text QML reports when a component tries to create one of the types below.
  // They are registered so QML can name them and use the objects that models hand over.
  const QString byModel = QStringLiteral("created by the view model");
  qmlRegisterUncreatableType<TvFocusable>(uri, 1, 0, "TvFocusable", byModel);
  qmlRegisterUncreatableType<GlowFocusCardModel>(uri, 1, 0, "GlowFocusCardModel", byModel);
  qmlRegisterUncreatableType<TovraSettingsTileModel>(uri, 1, 0, "TovraSettingsTileModel", byModel);
  qmlRegisterUncreatableType<AppStatusState>(uri, 1, 0, "AppStatusState", byModel);
  qmlRegisterUncreatableType<MinuteClock>(uri, 1, 0, "MinuteClock", byModel);
  qmlRegisterUncreatableType<PageRoute>(uri, 1, 0, "PageRoute", byModel);
  qmlRegisterUncreatableType<GuardedDialogRoute>(uri, 1, 0, "GuardedDialogRoute", byModel);
  qmlRegisterUncreatableType<PinPadModel>(uri, 1, 0, "PinPadModel", byModel);
  qmlRegisterUncreatableType<PinPadKey>(uri, 1, 0, "PinPadKey", byModel);
  qmlRegisterUncreatableType<TovraConfirmDialog>(uri, 1, 0, "TovraConfirmDialog", byModel);
  qmlRegisterUncreatableType<CodeKeypadModel>(uri, 1, 0, "CodeKeypadModel", byModel);
  qmlRegisterUncreatableType<TvKeyboardPanelModel>(uri, 1, 0, "TvKeyboardPanelModel", byModel);
  qmlRegisterUncreatableType<TvSearchFieldModel>(uri, 1, 0, "TvSearchFieldModel", byModel);
  qmlRegisterUncreatableType<TovraTextPromptDialog>(uri, 1, 0, "TovraTextPromptDialog", byModel);
}

}  // namespace ombrix::kit

// Every program that links the application library gets the kit's QML types.
static void registerKitQmlTypesAtStartup() { ombrix::kit::registerKitQmlTypes(); }
// Qt calls the function from the application object's constructor, so the module exists before
// main() can load any QML.
Q_COREAPP_STARTUP_FUNCTION(registerKitQmlTypesAtStartup)
