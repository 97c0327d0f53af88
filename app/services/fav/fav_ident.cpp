/*
 * Builds, normalises and merges what is known about a favourite's title. Records come from a
 * stored tuple, a catalogue channel or a reference, and outside text passes through the clean
 * functions, which turn an unusable value into an empty string or none, so that emptiness means
 * unknown in the merges. The merges differ in which side wins: filling keeps this record's values,
 * while updatedWith prefers the newer ones. The methods return new records and leave their inputs
 * unchanged, so a caller has to store the result.
 */
#include "services/fav/fav_ident.h"

#include <QHash>

#include "models/channel.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/fav/identity_codec.h"
#include "utils/fav_match.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::OJson;

namespace {

bool isKind(const QString& k) {
  return k == QStringLiteral("live") || k == QStringLiteral("movie") || k == QStringLiteral("series") ||
         k == QStringLiteral("radio");
}

bool isLiveKind(const QString& k) { return k == QStringLiteral("live") || k == QStringLiteral("radio"); }

// Both ends count: 1900 and 2100 pass, 1899 gives none.
std::optional<int> yearIn(const std::optional<int>& y) {
  return y && *y >= 1900 && *y <= 2100 ? y : std::nullopt;
}

// The unsigned test comes first because the JSON library also reports unsigned values as integers.
// The limit keeps a huge value from turning negative in the cast. A fraction such as 2020.5 gives
// none.
std::optional<qint64> smallJsonInteger(const OJson& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > 1'000'000 ? std::nullopt : std::optional<qint64>(static_cast<qint64>(u));
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<QString> jsonString(const OJson& v) {
  if (!v.is_string()) return std::nullopt;
  return QString::fromStdString(v.get<std::string>());
}

}  // namespace

QString FavIdent::cleanName(const QString& text) {
  QString t = text.trimmed();
  // A long name is cut, while a long logo, tvg or tmdb is refused, as a shortened one would point
  // elsewhere. The second trim removes a space left at the cut.
  if (t.size() > 200) t = t.left(200).trimmed();
  return t;
}

std::optional<QString> FavIdent::cleanLogo(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString t = text->trimmed();
  if (t.isEmpty() || t.size() > 200) return std::nullopt;
  const QString lower = t.toLower();
  if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://"))) return std::nullopt;
  return t;
}

QString FavIdent::cleanCategory(const std::optional<QString>& text) {
  if (!text) return {};
  const QString t = text->trimmed();
  // A placeholder group in any letter case counts as no category.
  if (t.isEmpty() || t.toLower() == QStringLiteral("uncategorized")) return {};
  return IdentityCodec::cleanText(t, 120).value_or(QString());
}

QString FavIdent::cleanTvg(const std::optional<QString>& text) {
  if (!text) return {};
  const QString t = text->trimmed();
  if (t.isEmpty() || t.size() > 80) return {};
  return IdentityCodec::isTvg(t) ? t : QString();
}

QString FavIdent::cleanTmdb(const std::optional<QString>& text) {
  if (!text) return {};
  const QString t = text->trimmed();
  // At most nine digits, so the largest value, 999,999,999, fits the int that toIdentity converts
  // to. Leading zeros stay in the text: "0042" is returned as it is, "000" gives an empty string
  // because its value is 0.
  if (t.isEmpty() || t.size() > 9) return {};
  qint64 value = 0;
  for (QChar c : t) {
    if (c < u'0' || c > u'9') return {};
    value = value * 10 + (c.unicode() - u'0');
  }
  return value >= 1 ? t : QString();
}

// Kind and name are the required positions; later ones are optional, so a two-element tuple loads
// with the other fields unset. A bad later field is dropped without losing the record.
std::optional<FavIdent> FavIdent::fromTuple(const OJson& value) {
  try {
    if (!value.is_array() || value.size() < 2 || !value[0].is_string()) return std::nullopt;
    FavIdent id;
    id.kind = QString::fromStdString(value[0].get<std::string>());
    if (!isKind(id.kind)) return std::nullopt;
    if (const auto n = jsonString(value[1])) id.name = cleanName(*n);
    const size_t n = value.size();
    if (n > 2) id.logo = cleanLogo(jsonString(value[2]));
    if (n > 3) id.category = cleanCategory(jsonString(value[3]));
    if (n > 4) id.tvg = cleanTvg(jsonString(value[4]));
    if (n > 5) id.tmdb = cleanTmdb(jsonString(value[5]));
    if (n > 6) {
      if (const auto y = smallJsonInteger(value[6]); y && *y >= 1900 && *y <= 2100) id.year = static_cast<int>(*y);
    }
    if (n > 7) {
      // 7 is the three flag bits together, 1 + 2 + 4; a value outside 0 to 7 leaves flags at 0.
      if (const auto f = smallJsonInteger(value[7]); f && *f >= 0 && *f <= 7) id.flags = static_cast<int>(*f);
    }
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FavIdent> FavIdent::fromChannel(const Channel& ch, const std::optional<FavExtras>& extras, int flags) {
  try {
    if (ch.isNull()) return std::nullopt;
    const QString url = ch.streamUrl().trimmed();
    if (url.isEmpty()) return std::nullopt;
    FavIdent id;
    // An unknown channel type is replaced by a kind worked out from the URL; fromTuple and fromRef
    // refuse such a record instead.
    id.kind = isKind(ch.type()) ? ch.type() : SyncKey::inferKind(url);
    id.year = yearIn(extras ? extras->year : std::nullopt);
    // The raw name is searched for a year, before the text is cleaned, and only if extras gave no
    // year in range.
    if (!id.year) id.year = yearIn(FavMatch::info(ch.name()).year);
    id.name = cleanName(TextSanitizer::clean(ch.name()));
    id.logo = cleanLogo(ch.logoUrl());
    id.category = cleanCategory(ch.groupTitle());
    if (isLiveKind(id.kind)) id.tvg = cleanTvg(ch.tvgId());
    id.tmdb = cleanTmdb(extras ? extras->tmdb : std::nullopt);
    id.flags = flags;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

// Positions must agree with fromTuple. A missing logo or year is written as null to hold its
// place.
OJson FavIdent::toTuple() const {
  OJson a = OJson::array();
  a.push_back(kind.toStdString());
  a.push_back(name.toStdString());
  a.push_back(logo ? OJson(logo->toStdString()) : OJson(nullptr));
  a.push_back(category.toStdString());
  a.push_back(tvg.toStdString());
  a.push_back(tmdb.toStdString());
  a.push_back(year ? OJson(*year) : OJson(nullptr));
  a.push_back(flags);
  return a;
}

// Known fields overlay base and unknown ones leave it as it was; a result without content is given
// as none.
std::optional<TitleIdentity> FavIdent::toIdentity(const std::optional<TitleIdentity>& base) const {
  TitleIdentity id = base.value_or(TitleIdentity{});
  if (!tmdb.isEmpty()) id.t = tmdb.toInt();
  if (!category.isEmpty()) id.c = category;
  if (year) id.y = year;
  if (!tvg.isEmpty()) id.g = tvg;
  if (id.isEmpty()) return std::nullopt;
  return id;
}

// Flags are left behind and no token is set; FavLinkStore::refOf adds the token itself.
FavRef FavIdent::toRef(const QString& url) const {
  FavRef r;
  r.url = url;
  r.kind = kind;
  r.name = name;
  r.logo = logo;
  r.category = category;
  r.tvg = tvg;
  r.tmdb = tmdb;
  r.year = year;
  return r;
}

FavIdent FavIdent::fillFromIdentity(const std::optional<TitleIdentity>& identity) const {
  if (!identity) return *this;
  FavIdent out = *this;
  if (out.category.isEmpty() && identity->c) out.category = cleanCategory(identity->c);
  if (out.tvg.isEmpty() && identity->g && isLiveKind(kind)) out.tvg = cleanTvg(identity->g);
  // Passing the number through cleanTmdb refuses 0 and negative ids, as a minus sign is no digit.
  if (out.tmdb.isEmpty() && identity->t) out.tmdb = cleanTmdb(QString::number(*identity->t));
  if (!out.year) out.year = yearIn(identity->y);
  return out;
}

FavIdent FavIdent::mergeWire(const FavRef& ref) const {
  FavIdent out = *this;
  if (out.name.isEmpty() && !ref.name.trimmed().isEmpty()) out.name = cleanName(ref.name);
  if (!out.logo) out.logo = cleanLogo(ref.logo);
  // The token comes before the plain fields and so wins over them: with no year here, 1999 in the
  // token and 2001 in the reference, the result is 1999. fromRef does it the other way round.
  out = out.fillFromIdentity(IdentityCodec::decode(ref.token));
  if (out.category.isEmpty()) out.category = cleanCategory(ref.category);
  if (out.tvg.isEmpty()) out.tvg = cleanTvg(ref.tvg);
  if (out.tmdb.isEmpty()) out.tmdb = cleanTmdb(ref.tmdb);
  if (!out.year) out.year = yearIn(ref.year);
  return out;
}

FavIdent FavIdent::updatedWith(const FavIdent& newer) const {
  FavIdent out;
  // Kind is replaced outright; for the fields below, an empty newer value cannot erase a known
  // one.
  out.kind = newer.kind;
  out.name = newer.name.isEmpty() ? name : newer.name;
  out.logo = newer.logo ? newer.logo : logo;
  out.category = newer.category.isEmpty() ? category : newer.category;
  out.tvg = newer.tvg.isEmpty() ? tvg : newer.tvg;
  out.tmdb = newer.tmdb.isEmpty() ? tmdb : newer.tmdb;
  out.year = newer.year ? newer.year : year;
  out.flags = flags | newer.flags;
  return out;
}

FavRef FavIdent::withIdentity(const FavRef& ref) {
  if (!ref.token) return ref;
  // Nothing is missing, so the token need not be decoded. A year out of range counts as missing.
  if (!ref.category.isEmpty() && !ref.tvg.isEmpty() && !ref.tmdb.isEmpty() && yearIn(ref.year)) return ref;
  const auto id = IdentityCodec::decode(ref.token);
  if (!id) return ref;
  FavRef out = ref;
  if (out.category.isEmpty()) out.category = cleanCategory(id->c);
  if (out.tvg.isEmpty()) out.tvg = cleanTvg(id->g);
  if (out.tmdb.isEmpty()) out.tmdb = id->t ? cleanTmdb(QString::number(*id->t)) : QString();
  if (!yearIn(out.year)) out.year = yearIn(id->y);
  return out;
}

FavIdent FavIdent::withFlags() const {
  FavIdent out = *this;
  out.flags |= fav_flags::kMovedToLink;
  return out;
}

FavIdent FavIdent::fillGapsFrom(const FavIdent& other) const {
  FavIdent out = *this;
  if (out.name.isEmpty()) out.name = other.name;
  if (out.category.isEmpty()) out.category = other.category;
  if (out.tvg.isEmpty()) out.tvg = other.tvg;
  if (out.tmdb.isEmpty()) out.tmdb = other.tmdb;
  if (!out.logo) out.logo = other.logo;
  if (!out.year) out.year = other.year;
  out.flags = flags | other.flags;
  return out;
}

FavIdent FavIdent::fillFromRow(const Channel& channel) const {
  // Flags 0, or the default would mark the record as added here.
  const auto row = fromChannel(channel, std::nullopt, 0);
  return row ? fillGapsFrom(*row) : *this;
}

std::optional<FavIdent> FavIdent::fromRef(const FavRef& ref) {
  if (!isKind(ref.kind)) return std::nullopt;
  try {
    FavIdent id;
    id.kind = ref.kind;
    id.name = cleanName(TextSanitizer::clean(ref.name));
    id.logo = cleanLogo(ref.logo);
    id.category = cleanCategory(ref.category);
    id.tvg = cleanTvg(ref.tvg);
    id.tmdb = cleanTmdb(ref.tmdb);
    id.year = yearIn(ref.year);
    id.flags = 0;
    return id.fillFromIdentity(IdentityCodec::decode(ref.token));
  } catch (...) {
    return std::nullopt;
  }
}

size_t qHash(const FavIdent& v, size_t seed) noexcept {
  return qHashMulti(seed, v.kind, v.name, v.logo.value_or(QStringLiteral("\x01")), v.category, v.tvg, v.tmdb,
                    v.year.value_or(-1), v.flags);
}

}  // namespace ombrix
