#include "media3/media3_vod_state.h"

#include "platform/digest.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {

template <class T>
void takeVod(std::optional<T>& field, const std::optional<T>& given) {
  if (given) field = given;
}
template <class T>
void takeVod(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

template <class T>
size_t hashVodOptional(const std::optional<T>& v, size_t seed) {
  using ::qHash;
  return v ? qHashMulti(seed, true, *v) : qHashMulti(seed, false);
}

}  // namespace

QString Media3VodRequest::storageId() const { return storageIdOf(item.id(), item.streamUrl()); }

QString Media3VodRequest::storageIdOf(const QString& id, const QString& streamUrl) {
  if (!id.isEmpty()) return id;
  return QStringLiteral("url_") + platform::sha256Hex(streamUrl.toUtf8()).left(32);
}

Media3VodSnapshot Media3VodSnapshot::copyWith(const Media3VodSnapshotChange& c) const {
  Media3VodSnapshot s = *this;
  takeVod(s.phase, c.phase);
  takeVod(s.textureId, c.textureId);
  takeVod(s.videoSize, c.videoSize);
  takeVod(s.firstFrame, c.firstFrame);
  takeVod(s.buffering, c.buffering);
  takeVod(s.playing, c.playing);
  takeVod(s.playWhenReady, c.playWhenReady);
  takeVod(s.completed, c.completed);
  takeVod(s.muted, c.muted);
  takeVod(s.failure, c.failure);
  takeVod(s.videoDecoder, c.videoDecoder);
  takeVod(s.decoderHardware, c.decoderHardware);
  takeVod(s.decodedWidth, c.decodedWidth);
  takeVod(s.decodedHeight, c.decodedHeight);
  takeVod(s.audioMissing, c.audioMissing);
  takeVod(s.attempt, c.attempt);
  takeVod(s.openId, c.openId);
  takeVod(s.coverFailsafeFired, c.coverFailsafeFired);
  takeVod(s.canSeek, c.canSeek);
  takeVod(s.rangeState, c.rangeState);
  takeVod(s.resumeSkipped, c.resumeSkipped);
  takeVod(s.resumedFromMs, c.resumedFromMs);
  if (c.tracks) s.tracks = c.tracks;
  takeVod(s.fallback, c.fallback);
  if (c.clearTexture) s.textureId.reset();
  if (c.clearVideoSize) {
    s.videoSize.reset();
    s.decodedWidth.reset();
    s.decodedHeight.reset();
  }
  if (c.clearFailure) s.failure.reset();
  if (c.clearDecoder) {
    s.videoDecoder.reset();
    s.decoderHardware.reset();
  }
  if (c.clearResumedFrom) s.resumedFromMs.reset();
  if (c.clearTracks) s.tracks.reset();
  if (c.clearFallback) s.fallback.reset();
  return s;
}

size_t qHash(const Media3VodSnapshot& s, size_t seed) {
  seed = qHashMulti(seed, int(s.phase));
  seed = hashVodOptional(s.textureId, seed);
  seed = s.videoSize ? qHashMulti(seed, true, s.videoSize->width(), s.videoSize->height()) : qHashMulti(seed, false);
  seed = qHashMulti(seed, s.firstFrame, s.buffering, s.playing, s.playWhenReady, s.completed, s.muted);
  seed = s.failure ? qHash(*s.failure, qHashMulti(seed, true)) : qHashMulti(seed, false);
  seed = hashVodOptional(s.videoDecoder, seed);
  seed = hashVodOptional(s.decoderHardware, seed);
  seed = hashVodOptional(s.decodedWidth, seed);
  seed = hashVodOptional(s.decodedHeight, seed);
  seed = qHashMulti(seed, s.audioMissing, s.attempt, s.openId, s.coverFailsafeFired, s.canSeek, int(s.rangeState),
                    s.resumeSkipped);
  seed = hashVodOptional(s.resumedFromMs, seed);
  seed = qHashMulti(seed, quintptr(s.tracks.get()));
  return hashVodOptional(s.fallback, seed);
}

size_t qHash(const Media3VodProgress& p, size_t seed) { return qHashMulti(seed, p.positionMs, p.durationMs, p.aheadMs); }

platform::Task<std::optional<qint64>> StorageMedia3VodStore::position(QString id) const {
  co_return StorageService::instance().getVodPosition(id);
}

platform::Task<std::optional<qint64>> StorageMedia3VodStore::duration(QString id) const {
  co_return StorageService::instance().getVodDuration(id);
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
  auto removing = StorageService::instance().removeContinueWatching(std::move(id));
  co_await removing;
}

platform::Task<void> StorageMedia3VodStore::recordWatch(Channel item) const {
  auto adding = StorageService::instance().addRecentlyWatched(std::move(item));
  co_await adding;
}

}  // namespace ombrix
