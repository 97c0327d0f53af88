/*
 * Converts raw channel values into typed live events. parseMedia3Event hands the value to
 * envelopeOf together with liveBodyOf, which picks the body by the type string and reads its
 * fields through the media3wire converters. An unknown type or play state gives no body, while
 * other fields fall back to defaults. Token and MIME texts are reduced to a small ASCII set on the
 * way in.
 */
#include "media3/media3_events.h"

#include "media3/media3_wire.h"

namespace ombrix {

namespace {

using namespace media3wire;

// Works on UTF-16 units, one output unit for each input unit, so the length is the smaller of the
// text's size and max. With max 6, "OMX.a b" becomes "OMX.a_" under the token set; a character
// stored as a surrogate pair becomes two underscores.
QString sanitizeUnits(const QString& text, int max, QStringView extra) {
  if (text.isEmpty() || max <= 0) return {};
  QString out;
  const int n = std::min<int>(int(text.size()), max);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    const char16_t u = c.unicode();
    const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                      extra.contains(c);
    out.append(keep ? c : QChar(u'_'));
  }
  return out;
}

QString liveToken(const QVariant& v, int max) { return media3Token(toText(v), max); }

// The match is exact and has no default state: nullopt makes liveBodyOf drop the whole event, so
// an unreadable state can't pass for idle.
std::optional<Media3PlayState> playStateOf(const QVariant& v) {
  const QString s = toText(v);
  if (s == u"idle") return Media3PlayState::idle;
  if (s == u"buffering") return Media3PlayState::buffering;
  if (s == u"ready") return Media3PlayState::ready;
  if (s == u"ended") return Media3PlayState::ended;
  return std::nullopt;
}

Media3VideoTrack liveVideoTrackOf(const QVariantMap& m) {
  Media3VideoTrack t;
  t.width = toInt(m.value(QStringLiteral("width")));
  t.height = toInt(m.value(QStringLiteral("height")));
  t.frameRate = toDouble(m.value(QStringLiteral("frameRate")), 0.0);
  t.mime = media3Mime(toText(m.value(QStringLiteral("mime"))));
  t.selected = toFlag(m.value(QStringLiteral("selected")));
  return t;
}

Media3AudioTrack liveAudioTrackOf(const QVariantMap& m) {
  return {toFlag(m.value(QStringLiteral("selected"))), toFlag(m.value(QStringLiteral("supported")))};
}

// Names are compared exactly, and the first match returns. Types without fields yield an empty
// body, which still tells the receiver that the event happened.
std::optional<Media3EventBody> liveBodyOf(const QString& type, const QVariantMap& m) {
  auto at = [&m](const char* key) { return m.value(QString::fromLatin1(key)); };
  if (type == u"hello") return Media3Hello{};
  if (type == u"opening") return Media3Opening{};
  if (type == u"state") {
    const auto state = playStateOf(at("state"));
    if (!state) return std::nullopt;
    return Media3StateEvent{*state, toFlag(at("isPlaying"))};
  }
  if (type == u"firstFrame") return Media3FirstFrame{toInt64(at("sinceOpenMs"))};
  if (type == u"videoSize")
    return Media3VideoSize{toInt(at("width")), toInt(at("height")), toDouble(at("par"), 1.0), toInt(at("rotation"))};
  if (type == u"decoder") {
    const QVariant kind = at("kind");
    // Any kind other than "audio", a missing one included, is reported as video.
    return Media3DecoderEvent{toText(kind) == u"audio" ? QStringLiteral("audio") : QStringLiteral("video"),
                              liveToken(at("name"), 48), toFlag(at("hardware"))};
  }
  if (type == u"tracks") {
    Media3TracksEvent e;
    for (const QVariantMap& t : mapsOf(at("video"))) e.video.append(liveVideoTrackOf(t));
    for (const QVariantMap& t : mapsOf(at("audio"))) e.audio.append(liveAudioTrackOf(t));
    return e;
  }
  if (type == u"dropped") return Media3Dropped{};
  if (type == u"error") {
    Media3ErrorEvent e;
    e.code = toInt(at("code"));
    e.codeName = liveToken(at("codeName"), 64);
    e.category = Media3ErrorCategoryWire::parse(toText(at("category")));
    // An absent status stays empty instead of becoming 0, because Media3RecoveryPolicy::retryable
    // allows a retry without a status but refuses one for a status of 0.
    e.httpStatus = intOrNull(at("httpStatus"));
    return e;
  }
  if (type == u"stats") {
    Media3Stats s;
    s.positionMs = toInt64(at("positionMs"));
    s.bufferedAheadMs = toInt64(at("bufferedAheadMs"));
    s.droppedTotal = toInt64(at("droppedTotal"));
    s.bandwidthBps = toInt64(at("bandwidthBps"));
    s.javaHeapMb = toInt64(at("javaHeapMb"));
    s.nativeHeapMb = toInt64(at("nativeHeapMb"));
    s.tMs = toInt64(at("tMs"));
    // The default is -1, not 0, so that an unknown count can't look like a player that renders
    // nothing; the health monitor treats a negative count as a neutral sample.
    s.renderedTotal = toInt64(at("renderedTotal"), -1);
    s.droppedToKeyframe = toInt64(at("droppedToKeyframe"));
    s.maxConsecDropped = toInt64(at("maxConsecDropped"));
    s.decoderInits = toInt64(at("decoderInits"));
    s.rebuffers = toInt64(at("rebuffers"));
    s.rebufferMs = toInt64(at("rebufferMs"));
    return s;
  }
  if (type == u"teardown") return Media3Teardown{toInt64(at("ms")), toFlag(at("timedOut")), liveToken(at("phase"), 24)};
  if (type == u"hostStopped") return Media3HostStopped{};
  return std::nullopt;
}

}  // namespace

// A stream without audio tracks is not missing audio. Otherwise the list must hold at least one
// selected and at least one supported track, and the two flags are gathered separately over the
// whole list.
bool Media3TracksEvent::audioMissing() const {
  if (audio.isEmpty()) return false;
  bool anySelected = false;
  bool anySupported = false;
  for (const Media3AudioTrack& t : audio) {
    anySelected = anySelected || t.selected;
    anySupported = anySupported || t.supported;
  }
  return !anySelected || !anySupported;
}

QString media3Token(const QString& text, int max) { return sanitizeUnits(text, max, u"._<>:+-"); }

QString media3Mime(const QString& text) { return sanitizeUnits(text, 40, u"._+/-"); }

std::optional<Media3Event> parseMedia3Event(const QVariant& raw) {
  return envelopeOf<Media3Event>(raw, liveBodyOf);
}

}  // namespace ombrix
