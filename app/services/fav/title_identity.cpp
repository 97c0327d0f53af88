/*
 * Derives from a catalogue item the facts that can recognise its title elsewhere. fromChannel()
 * fills each field only when that field's own check passes, and returns nothing when no field was
 * set; t and si are not set here. Equality and qHash() cover the same fields, so equal identities
 * hash alike.
 */
#include "services/fav/title_identity.h"

#include <QHash>
#include <QStringList>

#include "models/channel.h"
#include "services/fav/identity_codec.h"
#include "utils/fav_match.h"

namespace ombrix {

namespace {

// The legacy episode shape: a series item "ep_..." named "<group title> S1 E2", whose group
// title is the series name rather than a category.
bool legacyEpisodeShape(const Channel& ch) {
  if (ch.type() != QStringLiteral("series")) return false;
  const QString group = ch.groupTitle().value_or(QString());
  if (group.isEmpty() || !ch.id().startsWith(QStringLiteral("ep_")) || !ch.name().startsWith(group)) return false;
  const QString rest = ch.name().mid(group.size());
  if (!rest.startsWith(QStringLiteral(" S"))) return false;
  // Starts past the " S" and skips ASCII digits; k > 2 means at least one was there. With group
  // "Dark", "Dark S1 E2" leaves " S1 E2": k stops at 3, where " E" follows.
  qsizetype k = 2;
  while (k < rest.size() && rest.at(k) >= u'0' && rest.at(k) <= u'9') ++k;
  return k > 2 && rest.mid(k, 2) == QStringLiteral(" E");
}

}  // namespace

QString TitleIdentity::toString() const {
  QString out = QStringLiteral("TitleIdentity(");
  const auto text = [&out](const char* k, const std::optional<QString>& v) {
    out += QString::fromLatin1(k) + u'=' + (v ? *v : QStringLiteral("null"));
  };
  const auto num = [&out](const char* k, const std::optional<int>& v) {
    out += QString::fromLatin1(k) + u'=' + (v ? QString::number(*v) : QStringLiteral("null"));
  };
  text("c", c);
  num(" y", y);
  text(" i", i);
  text(" g", g);
  num(" t", t);
  text(" sn", sn);
  text(" si", si);
  num(" s", s);
  num(" e", e);
  return out + u')';
}

size_t qHash(const TitleIdentity& id, size_t seed) noexcept {
  const auto h = [](const auto& v) -> size_t {
    if (!v) return 0x9e3779b9u;
    return ::qHash(*v) + 1;
  };
  return qHashMulti(seed, h(id.c), h(id.y), h(id.i), h(id.g), h(id.t), h(id.sn), h(id.si), h(id.s), h(id.e));
}

std::optional<TitleIdentity> TitleIdentityOf::fromChannel(const Channel& ch) {
  if (ch.isNull()) return std::nullopt;
  TitleIdentity id;
  // In that shape the group title would put a series name into the category.
  if (!legacyEpisodeShape(ch)) {
    const QString group = ch.groupTitle().value_or(QString()).trimmed();
    if (!group.isEmpty() && group.toLower() != QStringLiteral("uncategorized")) id.c = IdentityCodec::cleanText(group, 80);
  }
  if (const auto y = FavMatch::info(ch.name()).year; y && *y >= 1900 && *y <= 2100) id.y = y;
  if (ch.type() == QStringLiteral("live") || ch.type() == QStringLiteral("radio")) {
    const QString tvg = ch.tvgId().value_or(QString()).trimmed();
    if (IdentityCodec::isTvg(tvg)) id.g = tvg;
  }
  // The item id counts only when FavMatch::parse() yields nothing for the stream URL.
  if (!FavMatch::parse(ch.streamUrl()) && IdentityCodec::isId(ch.id())) id.i = ch.id();
  if (ch.type() == QStringLiteral("series")) {
    if (const auto ep = IdentityCodec::fromEpisodeName(ch.name())) {
      id.sn = IdentityCodec::cleanText(ep->series, 80);
      // Season and episode are stored only with a usable series name, since "S1 E2" alone fits any
      // series.
      if (id.sn) {
        id.s = ep->season;
        id.e = ep->episode;
      }
    }
  }
  if (id.isEmpty()) return std::nullopt;
  return id;
}

}  // namespace ombrix
