#pragma once
// Identity hints that the title details screens know and the catalogue item does not.
#include <QString>
#include <optional>

namespace ombrix {

struct FavExtras {
  std::optional<int> year;
  std::optional<QString> tmdb;  // an empty id is given as none
  bool operator==(const FavExtras&) const = default;
};

}  // namespace ombrix
