/*
 * Builds the identity of a movie or episode from a channel, derives text keys from it and decides
 * whether two identities mean the same title. fromWire fills a channel and goes through
 * fromChannel, so local and synced rows get the same treatment. Comparisons check kind and key
 * first, then ask the favourite matcher through probe objects that carry a name and a poster, with
 * a year on the reference side. ik adds tag and qualifier to baseKey, and cwxId hashes ik, so a
 * change to baseKey changes the ids built on it.
 */
#include "services/cw/cw_identity.h"

#include "models/channel.h"
#include "platform/digest.h"
#include "services/fav/fav_match_result.h"

namespace ombrix {

namespace {

std::optional<QString> posterUrl(const std::optional<QString>& key) {
  if (!key || key->isEmpty()) return std::nullopt;
  return FavMatch::posterImageBase() + QStringLiteral("/t/p/w342/") + *key + QStringLiteral(".jpg");
}

bool samePoster(const CwIdentity& a, const CwIdentity& b) {
  return a.posterKey && !a.posterKey->isEmpty() && a.posterKey == b.posterKey;
}

// Both probes say movie, for series names too, so the kinds agree and the name, poster and year
// are left to decide.
Channel probeCandidate(const QString& name, const std::optional<QString>& logo) {
  ChannelFields f;
  f.id = QStringLiteral("_");
  f.name = name;
  f.streamUrl = QStringLiteral("_");
  f.logoUrl = logo;
  f.type = QStringLiteral("movie");
  return Channel(std::move(f));
}

FavRef probeRef(const QString& name, const std::optional<QString>& logo, const std::optional<int>& year) {
  FavRef r;
  r.kind = QStringLiteral("movie");
  r.name = name;
  r.logo = logo;
  r.year = year;
  return r;
}

// Whether the favourite matcher takes b for the same title as a (the name rung: neither
// URL parses).
bool matcherAccepts(const CwIdentity& a, const CwIdentity& b) {
  // When one name has a tag and the other has none, the name is not enough and the poster keys
  // must be equal.
  if (a.info.tag.isEmpty() != b.info.tag.isEmpty() && !samePoster(a, b)) return false;
  const FavRef ref = probeRef(a.name, posterUrl(a.posterKey), a.year);
  return FavMatch::match(ref, {probeCandidate(b.name, posterUrl(b.posterKey))}).found() != nullptr;
}

bool yearOnOneSideOnly(const CwIdentity& a, const CwIdentity& b) {
  return a.kind == CwKind::movie && a.info.key == b.info.key && a.info.year.has_value() != b.info.year.has_value();
}

}  // namespace

std::optional<CwIdentity> CwIdentity::fromChannel(const Channel& ch, const std::optional<CwExtras>& extras) {
  try {
    if (ch.isNull()) return std::nullopt;
    const QString type = ch.type().toLower();
    if (type != QStringLiteral("movie") && type != QStringLiteral("series")) return std::nullopt;
    CwIdentity id;
    id.name = ch.name().trimmed();
    const QString url = ch.streamUrl().trimmed();
    const auto parts = url.isEmpty() ? std::nullopt : FavMatch::parse(url);
    // The extras fill gaps: a stream URL that parses decides host and stream id, and x is used
    // when it does not.
    const CwExtras x = extras.value_or(CwExtras{});

    id.host = parts ? std::optional<QString>(parts->host) : x.host;
    id.streamId = parts ? std::optional<QString>(parts->streamId) : x.streamId;
    id.ext = parts && parts->ext.size() >= 2 ? std::optional<QString>(parts->ext.mid(1)) : x.ext;
    const QString group = ch.groupTitle().value_or(QString()).trimmed();
    id.category = !group.isEmpty() && group.toLower() != QStringLiteral("uncategorized")
                      ? std::optional<QString>(group)
                      : x.category;
    id.posterKey = FavMatch::logoKey(ch.logoUrl());

    if (type == QStringLiteral("movie")) {
      id.kind = CwKind::movie;
      id.info = FavMatch::info(id.name);
      // A year in the name goes before the one from the extras.
      id.year = id.info.year ? id.info.year : x.year;
      return id;
    }
    if (const auto ep = parseEpisodeName(id.name)) {
      id.kind = CwKind::episode;
      id.name = ep->seriesName;
      id.info = FavMatch::info(ep->seriesName);
      id.year = id.info.year ? id.info.year : x.year;
      id.season = ep->season;
      id.episode = ep->episode;
      id.episodeTitle = ep->episodeTitle;
    } else {
      // A series row whose name does not parse as an episode is keyed by its whole name; the
      // resolver does not look such rows up.
      id.kind = CwKind::opaque;
      id.info = FavMatch::info(id.name);
    }
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<CwIdentity> CwIdentity::fromWire(const QString& name, const std::optional<QString>& logoUrl,
                                               const QString& streamUrl, const QString& kind,
                                               const std::optional<TitleIdentity>& identity) {
  ChannelFields f;
  f.name = name;
  f.streamUrl = streamUrl;
  f.logoUrl = logoUrl;
  f.type = kind;
  return fromChannel(Channel(std::move(f)), CwExtras::fromWire(streamUrl, identity));
}

// Uses info.year, found in the name, and not the year field, so a year known just from extras
// leaves the key alone. Season 2 episode 5 gives "e|key|2|5"; without a number the title key
// follows a "t", which keeps a title "5" apart from number 5.
QString CwIdentity::baseKey() const {
  switch (kind) {
    case CwKind::movie:
      return QStringLiteral("m|") + info.key + u'|' + (info.year ? QString::number(*info.year) : QString());
    case CwKind::episode:
      return QStringLiteral("e|") + info.key + u'|' + QString::number(season.value_or(0)) + u'|' +
             (episode ? QString::number(*episode) : QStringLiteral("t") + FavMatch::titleKey(episodeTitle));
    case CwKind::opaque:
      break;
  }
  return QStringLiteral("o|") + info.key;
}

QString CwIdentity::ik() const { return baseKey() + u'|' + info.tag + u'|' + info.qualifier; }

QString CwIdentity::cwxId() const { return QStringLiteral("cwx_") + platform::sha1Hex(ik().toUtf8()).left(12); }

bool CwIdentity::same(const CwIdentity& a, const CwIdentity& b) {
  return !a.info.key.isEmpty() && !b.info.key.isEmpty() && a.kind == b.kind && a.baseKey() == b.baseKey() &&
         matcherAccepts(a, b);
}

// Looser than same: "m|key|" and "m|key|1999" also pair up when the matcher agrees, but 1998 and
// 1999 do not.
bool CwIdentity::sameForAlias(const CwIdentity& a, const CwIdentity& b) {
  return !a.info.key.isEmpty() && !b.info.key.isEmpty() && a.kind == b.kind &&
         (a.baseKey() == b.baseKey() || yearOnOneSideOnly(a, b)) && matcherAccepts(a, b);
}

bool CwIdentity::isEpisodeOf(const CwIdentity& ep, const QString& seriesName, const std::optional<QString>& seriesLogo) {
  if (ep.kind != CwKind::episode || ep.info.key.isEmpty()) return false;
  // As in matcherAccepts, a tag on one side alone calls for equal poster keys; a missing poster on
  // either side means no.
  if (ep.info.tag.isEmpty() != FavMatch::info(seriesName).tag.isEmpty()) {
    const auto logoKey = FavMatch::logoKey(seriesLogo);
    if (!logoKey || !ep.posterKey || *logoKey != *ep.posterKey) return false;
  }
  const FavRef ref = probeRef(seriesName, seriesLogo, std::nullopt);
  return FavMatch::match(ref, {probeCandidate(ep.name, posterUrl(ep.posterKey))}).found() != nullptr;
}

}  // namespace ombrix
