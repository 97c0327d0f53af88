#pragma once
// What the system remembers about the title behind a favourite URL. Stored per URL as the
// tuple [kind, name, logo|null, category, tvg, tmdb, year|null, flags].
#include <QString>
#include <optional>

#include "platform/json.h"
#include "services/fav/fav_extras.h"
#include "services/fav/fav_ref.h"
#include "services/fav/title_identity.h"

namespace ombrix {

class Channel;

namespace fav_flags {
inline constexpr int kAddedHere = 1;  // the user added the favourite on this device
inline constexpr int kFromCatalog = 2;
inline constexpr int kMovedToLink = 4;
}  // namespace fav_flags

class FavIdent {
public:
  QString kind;
  QString name;
  std::optional<QString> logo;
  QString category;
  QString tvg;
  QString tmdb;
  std::optional<int> year;
  int flags = 0;

  bool operator==(const FavIdent&) const = default;

  static std::optional<FavIdent> fromTuple(const platform::OJson& value);
  static std::optional<FavIdent> fromChannel(const Channel& channel, const std::optional<FavExtras>& extras = std::nullopt,
                                             int flags = fav_flags::kAddedHere);
  platform::OJson toTuple() const;

  std::optional<TitleIdentity> toIdentity(const std::optional<TitleIdentity>& base) const;
  FavRef toRef(const QString& url) const;
  // Gaps filled from a reference (and its token); present fields never change.
  FavIdent mergeWire(const FavRef& ref) const;
  // A newer record merged in: its non-empty fields win, flags are joined.
  FavIdent updatedWith(const FavIdent& newer) const;
  // A reference completed from its own token.
  static FavRef withIdentity(const FavRef& ref);
  FavIdent fillFromIdentity(const std::optional<TitleIdentity>& identity) const;
  // With the "carried onto a linked local URL" mark.
  FavIdent withFlags() const;
  // This identity's fields, gaps taken from other; flags joined.
  FavIdent fillGapsFrom(const FavIdent& other) const;
  // Gaps filled from the identity of a catalogue row (unchanged when none can be built).
  FavIdent fillFromRow(const Channel& channel) const;
  // None unless the reference has a known kind; gaps filled from its token.
  static std::optional<FavIdent> fromRef(const FavRef& ref);

  static QString cleanCategory(const std::optional<QString>& text);
  static QString cleanTmdb(const std::optional<QString>& text);
  static QString cleanTvg(const std::optional<QString>& text);
  static std::optional<QString> cleanLogo(const std::optional<QString>& text);
  static QString cleanName(const QString& text);
};

size_t qHash(const FavIdent& ident, size_t seed = 0) noexcept;

}  // namespace ombrix
