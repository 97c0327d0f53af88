/*
 * Sorts the episodes of a series reply into arrays keyed by season text. It tells the input shapes
 * apart by their JSON types, and the shape decides where the season comes from: the map key, the
 * position in the outer list or the episode's own field.
 */
#include "utils/xtream_shape.h"

#include "models/playlist_entry.h"

namespace ombrix::xtream_shape {

using platform::OJson;

namespace {

void add(OJson& out, const std::string& season, const OJson& episode) {
  // The array is made on the first real episode, so a season without episode objects gets no key.
  if (!out.contains(season)) out[season] = OJson::array();
  out[season].push_back(asStringMap(episode));
}

}  // namespace

OJson asStringMap(const OJson& value) { return value.is_object() ? value : OJson::object(); }

OJson normalizeSeriesEpisodes(const OJson& episodes) {
  OJson out = OJson::object();
  try {
    if (episodes.is_object()) {
      for (auto it = episodes.begin(); it != episodes.end(); ++it) {
        const OJson& v = it.value();
        if (!v.is_array() && !v.is_object()) continue;
        for (const OJson& ep : v)
          if (ep.is_object()) add(out, it.key(), ep);
      }
      return out;
    }
    if (!episodes.is_array()) return out;
    bool nested = false;
    for (const OJson& e : episodes)
      if (e.is_array()) nested = true;
    if (nested) {
      // Seasons count from 1 by position, and an empty one still takes its number: [[a],[],[b]]
      // gives "1" and "3".
      for (size_t i = 0; i < episodes.size(); ++i) {
        const OJson& season = episodes[i];
        if (!season.is_array()) continue;
        for (const OJson& ep : season)
          if (ep.is_object()) add(out, std::to_string(i + 1), ep);
      }
      return out;
    }
    for (const OJson& ep : episodes) {
      if (!ep.is_object()) continue;
      QString season;
      if (const auto s = ep.find("season"); s != ep.end())
        season = playlist_json::str(*s).value_or(QString()).trimmed();
      if (season.isEmpty()) season = QStringLiteral("1");
      add(out, season.toStdString(), ep);
    }
  } catch (...) {
    // An exception drops the seasons gathered so far too.
    return OJson::object();
  }
  return out;
}

}  // namespace ombrix::xtream_shape
