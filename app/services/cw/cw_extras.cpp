/*
 * Turns the identity data of a continue-watching row into JSON and back, keeping just the fields
 * that pass a check. fromJson drops a bad field on its own and goes on with the rest, so one wrong
 * value does not cost the row its other hints. fromWire gathers fields from the stream URL and the
 * synced identity, then sends them through toJson and fromJson, so synced and stored rows obey the
 * same limits. Errors thrown while reading end as an empty result.
 */
#include "services/cw/cw_extras.h"

#include <cmath>

#include "services/fav/identity_codec.h"
#include "utils/fav_match.h"

namespace ombrix {

using platform::OJson;

namespace {

// Capitals fail here, so the caller lowers the text first; a colon fails too, so a host with a
// port is refused.
bool hostChars(const QString& s) {
  if (s.isEmpty() || s.size() > 120) return false;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-')) return false;
  }
  return true;
}

bool extChars(const QString& s) {
  if (s.isEmpty() || s.size() > 8) return false;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))) return false;
  }
  return true;
}

// Integers as they are, whole finite floats, and integer texts.
std::optional<int> intIn(const OJson& v, int lo, int hi) {
  std::optional<qint64> n;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A value above hi stays unset before the cast, as a huge unsigned number could turn negative
    // in qint64.
    if (u <= static_cast<std::uint64_t>(hi)) n = static_cast<qint64>(u);
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2020.0 gives 2020 and 2020.5 gives nothing; the 1e15 bound keeps the cast within qint64.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15) n = static_cast<qint64>(d);
  } else if (v.is_string()) {
    bool ok = false;
    const qint64 parsed = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) n = parsed;
  }
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<QString> text(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

OJson CwExtras::toJson() const {
  OJson o = OJson::object();
  o["v"] = 1;
  if (category) o["c"] = category->toStdString();
  if (host) o["h"] = host->toStdString();
  if (streamId) o["i"] = streamId->toStdString();
  if (ext) o["x"] = ext->toStdString();
  if (year) o["y"] = *year;
  if (season) o["s"] = *season;
  if (episode) o["e"] = *episode;
  if (seriesName) o["sn"] = seriesName->toStdString();
  return o;
}

std::optional<CwExtras> CwExtras::fromJson(const OJson& value) {
  try {
    if (!value.is_object()) return std::nullopt;
    if (const auto v = value.find("v"); v != value.end()) {
      // A missing version is accepted, and 1 and 1.0 both pass, but the text "1" does not.
      if (!v->is_number() || v->get<double>() != 1.0) return std::nullopt;
    }
    CwExtras x;
    if (const auto h = text(value, "h"); h && hostChars(h->toLower())) x.host = h->toLower();
    x.category = IdentityCodec::cleanText(text(value, "c"), 80);
    x.seriesName = IdentityCodec::cleanText(text(value, "sn"), 80);
    if (const auto i = text(value, "i"); i && IdentityCodec::isId(*i)) x.streamId = i;
    if (const auto e = text(value, "x"); e && extChars(*e)) x.ext = e;
    const auto number = [&value](const char* key, int lo, int hi) -> std::optional<int> {
      const auto it = value.find(key);
      return it == value.end() ? std::nullopt : intIn(*it, lo, hi);
    };
    x.year = number("y", 1900, 2100);
    x.season = number("s", 0, 9999);
    x.episode = number("e", 0, 9999);
    if (x.isEmpty()) return std::nullopt;
    return x;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<CwExtras> CwExtras::fromWire(const QString& streamUrl, const std::optional<TitleIdentity>& identity) {
  try {
    const QString url = streamUrl.trimmed();
    const auto parts = url.isEmpty() ? std::nullopt : FavMatch::parse(url);
    CwExtras x;
    // The id in the URL wins; the synced id serves when the URL does not parse.
    if (parts) x.streamId = parts->streamId;
    else if (identity) x.streamId = identity->i;
    if (x.streamId && !IdentityCodec::isId(*x.streamId)) x.streamId.reset();
    if (identity) {
      x.category = identity->c;
      x.year = identity->y;
      x.season = identity->s;
      x.episode = identity->e;
      x.seriesName = identity->sn;
    }
    if (parts) {
      x.host = parts->host;
      // The parsed extension carries its dot, so 2 to 9 characters leave the 1 to 8 that extChars
      // allows: ".mkv" becomes "mkv".
      if (parts->ext.size() >= 2 && parts->ext.size() <= 9) x.ext = parts->ext.mid(1);
    }
    return fromJson(x.toJson());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ombrix
