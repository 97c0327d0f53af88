#pragma once
// An episode's provider name cut into series name, season, episode and the episode's own
// title ("Show S01E02 - Pilot").
#include <QString>
#include <optional>

namespace ombrix {

struct ParsedEpisode {
  QString seriesName;
  int season = 0;
  std::optional<int> episode;  // absent for "S2 E?" names
  QString episodeTitle;        // text after the marker, "" when none
  bool operator==(const ParsedEpisode&) const = default;
};

// Absent when the name is no episode name. Needs capital S and E in the "S01E02" form;
// "E?" gives no episode number.
std::optional<ParsedEpisode> parseEpisodeName(const QString& name);

}  // namespace ombrix
