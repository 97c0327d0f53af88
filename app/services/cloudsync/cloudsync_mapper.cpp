/*
 * Chooses the group and id for a synced row, going from a known channel to the URL's own id and
 * last to a hash of the URL; rows of other provider lines get an id from their title identity
 * instead.
 */
#include "services/cloudsync/cloudsync_mapper.h"

#include <QRegularExpression>

#include "platform/digest.h"

namespace ombrix {

std::optional<SyncStoredId> SyncIdentity::derive(const SyncHistory& row, const std::optional<Channel>& local,
                                                  bool pinSet, const std::optional<Channel>& catalogue) {
  if (catalogue && !catalogue->isNull()) return SyncStoredId{catalogue->groupTitle(), catalogue->id()};
  if (local && !local->isNull()) return SyncStoredId{local->groupTitle(), local->id()};

  static const QRegularExpression xtreamUrl(
      QStringLiteral("^https?://[^/]+/(movie|series)/[^/]+/[^/]+/([^/.?]+)\\.[A-Za-z0-9]+$"));
  static const QRegularExpression episodeName(QStringLiteral("^(.+?) S\\d+ E"));
  QString id;
  if (const auto m = xtreamUrl.match(row.streamUrl); m.hasMatch()) {
    // ".../series/u/p/42.mkv" gives "ep_42", and the same path under movie gives "42".
    id = m.captured(1) == QLatin1String("series") ? QStringLiteral("ep_") + m.captured(2) : m.captured(2);
  } else {
    // Hashing the URL gives the same id each time the same row arrives.
    id = QStringLiteral("sync_") + platform::sha1Hex(row.streamUrl.toUtf8()).left(12);
  }
  if (row.kind == QLatin1String("series") && id.startsWith(QLatin1String("ep_"))) {
    // "Dune S1 E2" is stored under the group "Dune".
    if (const auto m = episodeName.match(row.name); m.hasMatch()) return SyncStoredId{m.captured(1), id};
  }
  if (pinSet) return std::nullopt;
  return SyncStoredId{std::nullopt, id};
}

std::optional<SyncForeignId> SyncIdentity::deriveForeign(const SyncHistory& row,
                                                         const std::optional<TitleIdentity>& identity) {
  // A placeholder name says nothing about the title, so no identity is built from it.
  if (syncNameIsFallback(row.name, row.streamUrl)) return std::nullopt;
  const auto cw = CwIdentity::fromWire(row.name, row.logoUrl, row.streamUrl, row.kind, identity);
  if (!cw || cw->info.key.isEmpty() || cw->kind == CwKind::opaque) return std::nullopt;
  return SyncForeignId{std::nullopt, cw->cwxId(), *cw};
}

}  // namespace ombrix
