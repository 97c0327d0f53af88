#pragma once
// The kit as QML sees it. Components import "qrc:/ui/kit/qml" and the C++ module:
//   import Ombrix.Kit   // singletons Theme, Motion, Kit; the painters; AppClockTextModel
// Types are registered when the Qt application starts; the fonts when QML first asks for
// the theme.
#include <QColor>
#include <QFont>
#include <QVariantMap>
#include <QObject>
#include <QString>

namespace ombrix::kit {

inline constexpr const char* kQmlModule = "Ombrix.Kit";
inline constexpr const char* kQmlDir = "qrc:/ui/kit/qml";

// Registers the types and singletons (idempotent).
void registerKitQmlTypes();

// Small rules the QML components ask (singleton `Kit`).
class KitRules : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // A tone's colour ("brand", "info", "success", "warn", "danger", "neutral"); the brand
  // accent is passed so a binding follows branding changes.
  Q_INVOKABLE QColor toneColour(const QString& tone, const QColor& brandAccent) const;
  Q_INVOKABLE bool valueFitsPill(const QString& value, bool compact, bool force) const;
  Q_INVOKABLE QString infoRowLabel(const QString& title, const QString& status, const QString& detail,
                                   const QString& subtitle) const;
  Q_INVOKABLE double sectionHeaderLetterSpacing(bool rightToLeft, const QString& languageCode) const;
  // Progress (0 to 1, eased) of stagger item `index` at entrance value `entrance` (0 to 1).
  Q_INVOKABLE double staggerProgress(int index, double entrance) const;
  Q_INVOKABLE double ensureVisibleOffset(double itemStart, double itemExtent, double viewportExtent,
                                         double maxOffset) const;
  Q_INVOKABLE bool statusFits(double screenWidth) const;
  // The text has Arabic letters (drawn with Theme.arabicFamily, whatever the style's family).
  Q_INVOKABLE bool hasArabic(const QString& text) const;
  // The ascent of the first line of `text` in `font` as a Text lays it out: the largest of the
  // fonts in it (a mark or a symbol that a taller fallback font draws lowers the whole line).
  Q_INVOKABLE double lineAscent(const QString& text, const QFont& font) const;
  // A text of symbols alone (fonts::symbolsAlone: ▶, ❚❚, 🔊), laid out in `font` as a Text lays
  // it out: "family", the font that really draws it, and, when its glyphs have outlines,
  // "middle", the middle of their drawn shape below the line's top. Empty for any other text.
  Q_INVOKABLE QVariantMap symbolGlyphs(const QString& text, const QFont& font) const;
};

// The stagger entrance: 480 ms; slot i (0 to 7) runs from i·40 ms to i·40 + 200 ms with an
// ease-out cubic curve; items past the eighth are complete at once.
inline constexpr int kStaggerEntranceMs = 480;
inline constexpr int kStaggerSlots = 8;
double staggerItemProgress(int index, double entrance);
double easeOutCubic(double x);

}  // namespace ombrix::kit
