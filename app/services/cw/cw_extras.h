#pragma once
// The compact, validated part of a continue-watching identity that travels with a
// history row (stored under "idn", built from synced rows).
#include <QString>
#include <optional>

#include "platform/json.h"
#include "services/fav/title_identity.h"

namespace ombrix {

struct CwExtras {
  std::optional<QString> category;    // "c"
  std::optional<QString> host;        // "h"
  std::optional<QString> streamId;    // "i"
  std::optional<QString> ext;         // "x", without dot
  std::optional<int> year;            // "y"
  std::optional<int> season;          // "s"
  std::optional<int> episode;         // "e"
  std::optional<QString> seriesName;  // "sn"

  bool isEmpty() const {
    return !category && !host && !streamId && !ext && !year && !season && !episode && !seriesName;
  }
  bool operator==(const CwExtras&) const = default;

  // {"v":1, then the present fields in declaration order}.
  platform::OJson toJson() const;
  // Validates every field; none when not an object, "v" is not 1, or nothing is left.
  static std::optional<CwExtras> fromJson(const platform::OJson& value);
  static std::optional<CwExtras> fromWire(const QString& streamUrl, const std::optional<TitleIdentity>& identity);
};

}  // namespace ombrix
