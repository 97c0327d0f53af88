/*
 * Copies and hashes the live records, builds a stream's request headers from its URL and hands out
 * open ids. A snapshot change is applied in two passes, given values first and clearing switches
 * second. The ids rest on a process-wide counter and a per-key map without a lock, so callers must
 * stay on one thread.
 */
#include "media3/media3_live_records.h"

#include <QUrl>

#include "media3/media3_record_fields.h"
#include "platform/settings.h"

namespace ombrix {

using media3rec::hashOptional;

namespace {

int gEngineCounter = 0;
QHash<QString, int>& lastEngineIds() {
  static QHash<QString, int> ids;
  return ids;
}

}  // namespace

size_t qHash(const Media3Failure& f, size_t seed) {
  seed = qHashMulti(seed, int(f.category), f.code, f.codeName);
  seed = hashOptional(f.httpStatus, seed);
  return qHashMulti(seed, f.reason, f.step);
}

Media3Snapshot Media3Snapshot::copyWith(const Media3SnapshotChange& c) const {
  Media3Snapshot s = *this;
  media3rec::takeShared(s, c);
  media3rec::applySharedClears(s, c);
  return s;
}

size_t qHash(const Media3Snapshot& s, size_t seed) {
  seed = qHashMulti(seed, int(s.phase));
  seed = hashOptional(s.textureId, seed);
  seed = hashOptional(s.videoSize, seed);
  seed = qHashMulti(seed, s.firstFrame, s.buffering, s.muted);
  // Presence is mixed in before the value, so an absent failure and a default-constructed one feed
  // the hash differently.
  seed = s.failure ? qHash(*s.failure, qHashMulti(seed, true)) : qHashMulti(seed, false);
  seed = hashOptional(s.videoDecoder, seed);
  seed = qHashMulti(seed, s.audioMissing, s.attempt, s.openId, s.coverFailsafeFired);
  seed = hashOptional(s.decodedWidth, seed);
  seed = hashOptional(s.decodedHeight, seed);
  seed = hashOptional(s.decoderHardware, seed);
  return hashOptional(s.fallback, seed);
}

QMap<QString, QString> LiveHttpIdentity::headersFor(const QString& url) {
  return headersFor(url, platform::AppSettings::value(QStringLiteral("media3_referer")));
}

QMap<QString, QString> LiveHttpIdentity::headersFor(const QString& url, const QString& refererMode) {
  QMap<QString, QString> headers{{QStringLiteral("Connection"), QStringLiteral("keep-alive")}};
  // Trimmed and lower-cased first, so " OFF " counts as off; any other text keeps the Referer.
  if (refererMode.trimmed().toLower() == u"off") return headers;
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return headers;
  headers.insert(QStringLiteral("Referer"), u.scheme() + QStringLiteral("://") + u.host() + QStringLiteral("/"));
  return headers;
}

int EngineIds::next(const QString& engineKey) {
  // One counter serves all keys: opens for "media3", "preview" and "media3" get 1, 2 and 3, after
  // which last("media3") answers 3.
  const int id = ++gEngineCounter;
  lastEngineIds().insert(engineKey, id);
  return id;
}

std::optional<int> EngineIds::last(const QString& engineKey) {
  const auto it = lastEngineIds().constFind(engineKey);
  if (it == lastEngineIds().cend()) return std::nullopt;
  return *it;
}

}  // namespace ombrix
