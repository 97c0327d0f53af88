/*
 * Builds and hashes the VOD state records and keeps a title's resume data in StorageService. The
 * storage id is the key for the store's calls, and when it is a URL a second, legacy key can be
 * derived from it. position() tries to move an old row to the URL key before it reads, duration()
 * only reads under either key, and finish() removes the row under both.
 */
#include "media3/media3_vod_state.h"

#include "media3/media3_record_fields.h"
#include "platform/digest.h"
#include "services/storage/storage_service.h"

namespace ombrix {

using media3rec::applySharedClears;
using media3rec::hashOptional;
using media3rec::take;

QString Media3VodRequest::storageId() const { return storageIdOf(item.id(), item.streamUrl()); }

QString Media3VodRequest::storageIdOf(const QString& id, const QString& streamUrl) {
  return id.isEmpty() ? streamUrl : id;
}

std::optional<QString> Media3VodRequest::legacyStorageIdOf(const QString& storageId) {
  if (!storageId.contains(u"://")) return std::nullopt;
  // The prefix and the 32 hex digits, half of a SHA-256 digest, must stay as they are, or rows
  // already stored under this key can no longer be found.
  return QStringLiteral("url_") + platform::sha256Hex(storageId.toUtf8()).left(32);
}

Media3VodSnapshot Media3VodSnapshot::copyWith(const Media3VodSnapshotChange& c) const {
  Media3VodSnapshot s = *this;
  media3rec::takeShared(s, c);
  take(s.playing, c.playing);
  take(s.playWhenReady, c.playWhenReady);
  take(s.completed, c.completed);
  take(s.canSeek, c.canSeek);
  take(s.rangeState, c.rangeState);
  take(s.resumeSkipped, c.resumeSkipped);
  take(s.resumedFromMs, c.resumedFromMs);
  if (c.tracks) s.tracks = c.tracks;
  applySharedClears(s, c);
  // Clears run after the values are taken, so a change that both sets and clears the resume point
  // ends with none.
  if (c.clearResumedFrom) s.resumedFromMs.reset();
  if (c.clearTracks) s.tracks.reset();
  return s;
}

// Equal snapshots must hash alike, so only fields that operator== compares may go in. The tracks
// go in by pointer because shared_ptr equality compares pointers too.
size_t qHash(const Media3VodSnapshot& s, size_t seed) {
  seed = qHashMulti(seed, int(s.phase));
  seed = hashOptional(s.textureId, seed);
  seed = hashOptional(s.videoSize, seed);
  seed = qHashMulti(seed, s.firstFrame, s.buffering, s.playing, s.playWhenReady, s.completed, s.muted);
  seed = s.failure ? qHash(*s.failure, qHashMulti(seed, true)) : qHashMulti(seed, false);
  seed = hashOptional(s.videoDecoder, seed);
  seed = hashOptional(s.decoderHardware, seed);
  seed = hashOptional(s.decodedWidth, seed);
  seed = hashOptional(s.decodedHeight, seed);
  seed = qHashMulti(seed, s.audioMissing, s.attempt, s.openId, s.coverFailsafeFired, s.canSeek, int(s.rangeState),
                    s.resumeSkipped);
  seed = hashOptional(s.resumedFromMs, seed);
  seed = qHashMulti(seed, quintptr(s.tracks.get()));
  return hashOptional(s.fallback, seed);
}

size_t qHash(const Media3VodProgress& p, size_t seed) { return qHashMulti(seed, p.positionMs, p.durationMs, p.aheadMs); }

namespace {

// Moves a continue-watching row kept under the legacy key onto the URL key (with its position
// and duration); false when there was none.
platform::Task<bool> adoptLegacyRow(QString id) {
  const std::optional<QString> legacy = Media3VodRequest::legacyStorageIdOf(id);
  if (!legacy) co_return false;
  StorageService& storage = StorageService::instance();
  const std::optional<CwEntry> entry = storage.getContinueEntry(*legacy);
  if (!entry) co_return false;
  // The item is rebuilt from a copy of its fields with only the id changed, so its other data
  // moves along.
  ChannelFields f = entry->item.fields();
  f.id = id;
  auto moving = storage.rehomeContinue(*entry, Channel(std::move(f)));
  const bool moved = co_await moving;
  co_return moved;
}

// The value under the current key wins, and the legacy key is read only when that one is missing.
// Passing the getter as a member pointer lets positions and durations share this rule.
std::optional<qint64> storedOrLegacy(const QString& id, std::optional<qint64> (StorageService::*get)(const QString&) const) {
  const StorageService& storage = StorageService::instance();
  if (auto v = (storage.*get)(id)) return v;
  if (const auto legacy = Media3VodRequest::legacyStorageIdOf(id)) return (storage.*get)(*legacy);
  return std::nullopt;
}

}  // namespace

platform::Task<std::optional<qint64>> StorageMedia3VodStore::position(QString id) const {
  // Adoption is tried only when the current key has no position, so a newer resume point is not
  // replaced by an old one. Its result is not needed: if nothing moved, the read below still looks
  // under the legacy key.
  if (!StorageService::instance().getVodPosition(id)) {
    auto adopting = adoptLegacyRow(id);
    co_await adopting;
  }
  co_return storedOrLegacy(id, &StorageService::getVodPosition);
}

platform::Task<std::optional<qint64>> StorageMedia3VodStore::duration(QString id) const {
  co_return storedOrLegacy(id, &StorageService::getVodDuration);
}

platform::Task<void> StorageMedia3VodStore::savePosition(QString id, qint64 positionMs, bool force) const {
  auto saving = StorageService::instance().setVodPosition(std::move(id), positionMs, force);
  co_await saving;
}

platform::Task<void> StorageMedia3VodStore::saveDuration(QString id, qint64 durationMs) const {
  auto saving = StorageService::instance().setVodDuration(std::move(id), durationMs);
  co_await saving;
}

platform::Task<void> StorageMedia3VodStore::finish(QString id) const {
  // Worked out first, because id is moved from in the next statement.
  const std::optional<QString> legacy = Media3VodRequest::legacyStorageIdOf(id);
  auto removing = StorageService::instance().removeContinueWatching(std::move(id));
  co_await removing;
  // A legacy row left behind could be adopted again by a later position() call.
  if (!legacy) co_return;
  auto removingLegacy = StorageService::instance().removeContinueWatching(*legacy);
  co_await removingLegacy;
}

platform::Task<void> StorageMedia3VodStore::recordWatch(Channel item) const {
  auto adding = StorageService::instance().addRecentlyWatched(std::move(item));
  co_await adding;
}

}  // namespace ombrix
