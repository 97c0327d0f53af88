#pragma once
// Results of favourite matching: one channel found, an ambiguous choice with the reasons
// the candidates differ, or none with the near candidates that were turned down.
#include <QList>
#include <variant>

#include "models/channel.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_ref.h"
#include "utils/fav_match.h"

namespace ombrix {

enum class MatchRung { providerId, name, extension, tieBreak };

enum class AmbiguityReason { year, poster, tag, qualifier, language, tvg, category, extension, siblings };

// Where a stream URL stands against this device's provider lines.
enum class FavLine : int { ownActive, ownOther, dead, opaque, unknown };

struct MatchFound {
  Channel channel;
  MatchRung rung = MatchRung::name;
};

struct MatchAmbiguous {
  bool autoAdopt = false;
  QList<Channel> candidates;  // best first, at most 8
  QList<AmbiguityReason> reasons;
  // Another version of the title is on offer (reasons exactly [extension]).
  bool isExtensionOffer() const {
    return !candidates.isEmpty() && reasons.size() == 1 && reasons.first() == AmbiguityReason::extension;
  }
};

struct MatchNone {
  QList<Channel> near;
};

class MatchResult {
public:
  MatchResult(MatchFound v) : _v(std::move(v)) {}
  MatchResult(MatchAmbiguous v) : _v(std::move(v)) {}
  MatchResult(MatchNone v) : _v(std::move(v)) {}

  const MatchFound* found() const { return std::get_if<MatchFound>(&_v); }
  const MatchAmbiguous* ambiguous() const { return std::get_if<MatchAmbiguous>(&_v); }
  const MatchNone* none() const { return std::get_if<MatchNone>(&_v); }

private:
  std::variant<MatchFound, MatchAmbiguous, MatchNone> _v;
};

}  // namespace ombrix
