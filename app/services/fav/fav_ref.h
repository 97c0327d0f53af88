#pragma once
// A favourite to be matched or shown: its URL as its source knows it and what is known of
// the title behind it.
#include <QString>
#include <optional>

#include "services/fav/title_identity.h"

namespace ombrix {

struct FavRef {
  QString url;
  QString kind;  // "live", "movie", "series" or "radio"
  QString name;
  std::optional<QString> logo;
  QString category;
  QString tvg;
  QString tmdb;
  std::optional<int> year;
  std::optional<QString> token;

  // The token decoded; none without a valid token.
  std::optional<TitleIdentity> identity() const;
  // Same stored reference data: name, kind, logo and token.
  bool sameStored(const FavRef& other) const {
    return name == other.name && kind == other.kind && logo == other.logo && token == other.token;
  }
  bool operator==(const FavRef&) const = default;
};

}  // namespace ombrix
