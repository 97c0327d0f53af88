/*
 * Splits an episode name into series, season, episode number and title, trying the numbered form
 * first and then one whose number is a question mark.
 */
#include <QRegularExpression>

#include "services/cw/cw_identity.h"
#include "utils/fav_match.h"

namespace ombrix {

namespace {
constexpr qsizetype kMaxEpisodeName = 1000;
}

std::optional<ParsedEpisode> CwIdentity::parseEpisode(const QString& name) {
  // "Show S2 E? · Pilot" gives series Show, season 2, no number and title Pilot; CwResolver builds
  // such names when a reply has no episode number.
  static const QRegularExpression unknownNumber(
      QStringLiteral("^(.+?)(?:\\s*[-\u2013\u2014\u00B7:]\\s*|\\s+)S(\\d{1,3})\\s*E\\?(?!\\d)\\s*[-\u2013\u2014\u00B7:|]?\\s*(.*)$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tail(
      QStringLiteral("S\\d{1,3}\\s*E(?:\\d{1,4}|\\?)(?!\\d)\\s*[-\u2013\u2014\u00B7:|]?\\s*(.*)$"),
      QRegularExpression::CaseInsensitiveOption);

  const QString t = name.trimmed();
  // Episode names are short; the bound keeps the lazy patterns' backtracking small.
  if (t.isEmpty() || t.size() > kMaxEpisodeName) return std::nullopt;
  if (const auto ep = FavMatch::episodeOf(t)) {
    // episodeOf supplies series and numbers; the title is the text after the marker, or empty if
    // tail finds none.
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
