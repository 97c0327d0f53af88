#pragma once
// Xtream panels return a series' episodes in many shapes: a map from season to a list or
// to a map of episodes, a list of season lists, or one flat list with "season" fields.
// normalizeSeriesEpisodes turns all of them into one shape.
#include "platform/json.h"

namespace ombrix::xtream_shape {

// An object from season text to the array of that season's episode objects; seasons in
// order of first appearance, episodes in their order. Any other input gives {}.
platform::OJson normalizeSeriesEpisodes(const platform::OJson& episodes);

// The value itself when it is an object (JSON keys are always text), else an empty object.
platform::OJson asStringMap(const platform::OJson& value);

}  // namespace ombrix::xtream_shape
