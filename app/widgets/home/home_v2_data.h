#pragma once
// Home view data. The title functions below are shared with the display-title utility and
// the phone browser's title splitting, which rely on exactly these rules.
#include <QString>

namespace ombrix {

class HomeV2Data {
public:
  // Sanitised title without a leading feed tag ("UK - BBC One" -> "BBC One").
  static QString cleanTitle(const QString& text);
  // Title without parenthesised country/language qualifiers ("Dark (DE)" -> "Dark").
  static QString stripQualifier(const QString& text);
  // The episode's own title after its last SxEy marker; the sanitised text when none.
  static QString ownEpisodeTitle(const QString& text);
  // True when the two capitals are one of stripQualifier's qualifier codes.
  static bool isQualifierCode(const QString& twoCapitals);
};

// Title without a trailing "(YYYY)" / "[YYYY]" year.
QString stripHomeYear(const QString& text);

}  // namespace ombrix
