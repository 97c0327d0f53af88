#pragma once
// What the live and VOD snapshots share in their copy and hash: taking a given field, hashing
// an optional field, the fields both have, and the clear switches both have (texture; picture
// size with the decoded size; failure; decoder name with its hardware flag; fallback).
#include <QHashFunctions>
#include <QSizeF>
#include <optional>

namespace ombrix::media3rec {

template <class T>
void take(std::optional<T>& field, const std::optional<T>& given) {
  if (given) field = given;
}
template <class T>
void take(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

template <class T>
size_t hashOptional(const std::optional<T>& v, size_t seed) {
  using ::qHash;
  return v ? qHashMulti(seed, true, *v) : qHashMulti(seed, false);
}

inline size_t hashOptional(const std::optional<QSizeF>& s, size_t seed) {
  return s ? qHashMulti(seed, true, s->width(), s->height()) : qHashMulti(seed, false);
}

// The given values of the fields both snapshots have.
template <class Snapshot, class Change>
void takeShared(Snapshot& s, const Change& c) {
  take(s.phase, c.phase);
  take(s.textureId, c.textureId);
  take(s.videoSize, c.videoSize);
  take(s.firstFrame, c.firstFrame);
  take(s.buffering, c.buffering);
  take(s.muted, c.muted);
  take(s.failure, c.failure);
  take(s.videoDecoder, c.videoDecoder);
  take(s.decoderHardware, c.decoderHardware);
  take(s.decodedWidth, c.decodedWidth);
  take(s.decodedHeight, c.decodedHeight);
  take(s.audioMissing, c.audioMissing);
  take(s.attempt, c.attempt);
  take(s.openId, c.openId);
  take(s.coverFailsafeFired, c.coverFailsafeFired);
  take(s.fallback, c.fallback);
}

// A set switch wins over a value given for the same field.
template <class Snapshot, class Change>
void applySharedClears(Snapshot& s, const Change& c) {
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
  if (c.clearFallback) s.fallback.reset();
}

}  // namespace ombrix::media3rec
