#include "utils/episode_name.h"

#include <QRegularExpression>

#include "utils/fav_match.h"

namespace ombrix {

namespace {
constexpr qsizetype kMaxEpisodeName = 1000;

// "\s" and "." as provider names mean them: white space includes the no-break and wide
// spaces (PCRE's own "\s" is ASCII only here), and "." stops at any line end.
QRegularExpression episodePattern(QString pattern) {
  pattern.replace(QStringLiteral("\\s"), QStringLiteral("[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
                                                        "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"));
  pattern.replace(QStringLiteral("(.+?)"), QStringLiteral("([^\\n\\r\\x{2028}\\x{2029}]+?)"));
  pattern.replace(QStringLiteral("(.*)"), QStringLiteral("([^\\n\\r\\x{2028}\\x{2029}]*)"));
  return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}
}  // namespace

std::optional<ParsedEpisode> parseEpisodeName(const QString& name) {
  static const QRegularExpression unknownNumber = episodePattern(
      QStringLiteral("^(.+?)(?:\\s*[-\u2013\u2014\u00B7:]\\s*|\\s+)S(\\d{1,3})\\s*E\\?(?!\\d)\\s*[-\u2013\u2014\u00B7:|]?\\s*(.*)$"));
  static const QRegularExpression tail = episodePattern(
      QStringLiteral("S\\d{1,3}\\s*E(?:\\d{1,4}|\\?)(?!\\d)\\s*[-\u2013\u2014\u00B7:|]?\\s*(.*)$"));

  const QString t = name.trimmed();
  // Episode names are short; the bound keeps the lazy patterns' backtracking small.
  if (t.isEmpty() || t.size() > kMaxEpisodeName) return std::nullopt;
  if (const auto ep = FavMatch::episodeOf(t)) {
    const auto m = tail.match(t);
    return ParsedEpisode{ep->series, ep->season, ep->episode, m.hasMatch() ? m.captured(1).trimmed() : QString()};
  }
  if (const auto m = unknownNumber.match(t); m.hasMatch()) {
    const QString series = m.captured(1).trimmed();
    if (!series.isEmpty()) return ParsedEpisode{series, m.captured(2).toInt(), std::nullopt, m.captured(3).trimmed()};
  }
  return std::nullopt;
}

}  // namespace ombrix
