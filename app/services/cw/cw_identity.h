#pragma once
// Continue-watching identity. For now only the episode-name parser, which the display
// titles and the home rail share.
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

class CwIdentity {
public:
  // (series name, season, episode or absent, episode title), or absent when the name is no
  // episode name. Needs capital S and E in the "S01E02" form; "E?" gives no episode number.
  static std::optional<ParsedEpisode> parseEpisode(const QString& name);
};

}  // namespace ombrix
