/*
 * Turns raw messages from the native player into typed VOD events and cleans text for the screen.
 * parseMedia3VodEvent hands envelopeOf the builder vodBodyOf, which picks the event body by the
 * type word and gives nullopt for an unknown type or a missing required field. Small readers force
 * optional numbers into range, so one bad optional field does not cost the whole event. No state
 * is kept between calls, so events parse independently and in any order.
 */
#include "media3/media3_vod_events.h"

#include "media3/media3_events.h"
#include "media3/media3_wire.h"

namespace ombrix {

namespace {

using namespace media3wire;

qint64 natural(const QVariant& v) { return std::max<qint64>(toInt64(v), 0); }
int naturalInt(const QVariant& v) { return std::max(toInt(v), 0); }
// Folds every negative to the single marker -1: -500 becomes -1, while 0 stays a real value.
qint64 unknownIsMinusOne(const QVariant& v) {
  const qint64 i = toInt64(v, -1);
  return i < 0 ? -1 : i;
}
double positiveDouble(const QVariant& v) {
  const double d = toDouble(v, 0.0);
  // The comparison is false for NaN, so NaN becomes 0 just as negatives do.
  return d > 0 ? d : 0.0;
}
QString vodToken(const QVariant& v, int max) { return media3Token(toText(v), max); }
QString display(const QVariant& v, int max) { return media3Display(toText(v), max); }

bool isPlayStateWord(const QVariant& v) {
  const QString s = toText(v);
  return s == u"idle" || s == u"buffering" || s == u"ready" || s == u"ended";
}

Media3VodVideoTrack vodVideoTrackOf(const QVariantMap& m) {
  Media3VodVideoTrack t;
  t.selected = toFlag(m.value(QStringLiteral("selected")));
  t.mime = media3Mime(toText(m.value(QStringLiteral("mime"))));
  t.width = naturalInt(m.value(QStringLiteral("width")));
  t.height = naturalInt(m.value(QStringLiteral("height")));
  t.frameRate = positiveDouble(m.value(QStringLiteral("frameRate")));
  const QVariant hw = m.value(QStringLiteral("hwCapable"));
  // Set only from a real bool; any other type leaves the member's default instead of being forced
  // through toFlag.
  if (hw.typeId() == QMetaType::Bool) t.hwCapable = hw.toBool();
  return t;
}

// The fields of a track the user can pick, audio or text alike.
template <class Track>
Track pickableTrackOf(const QVariantMap& m, int group, int index) {
  Track t;
  t.group = group;
  t.index = index;
  t.id = display(m.value(QStringLiteral("id")), 40);
  t.selected = toFlag(m.value(QStringLiteral("selected")));
  t.supported = toFlag(m.value(QStringLiteral("supported")));
  t.language = vodToken(m.value(QStringLiteral("language")), 12);
  t.label = display(m.value(QStringLiteral("label")), 48);
  t.isDefault = toFlag(m.value(QStringLiteral("default")));
  return t;
}

Media3VodAudioTrack vodAudioTrackOf(const QVariantMap& m, int group, int index) {
  Media3VodAudioTrack t = pickableTrackOf<Media3VodAudioTrack>(m, group, index);
  t.mime = media3Mime(toText(m.value(QStringLiteral("mime"))));
  t.channels = naturalInt(m.value(QStringLiteral("channels")));
  return t;
}

Media3VodTextTrack vodTextTrackOf(const QVariantMap& m, int group, int index) {
  Media3VodTextTrack t = pickableTrackOf<Media3VodTextTrack>(m, group, index);
  t.forced = toFlag(m.value(QStringLiteral("forced")));
  t.bitmap = toFlag(m.value(QStringLiteral("bitmap")));
  return t;
}

// Walks a track list up to the cap; maps without a usable group and index are skipped and do
// not count.
template <class T, class Build>
QList<T> trackList(const QVariant& v, Build build) {
  QList<T> out;
  // A missing or mistyped list gives an empty one, so the tracks event still goes out with its
  // other lists.
  if (v.typeId() != QMetaType::QVariantList) return out;
  for (const QVariant& e : v.toList()) {
    // Counts accepted entries, not visited ones: with 30 maps of which the first 3 are unusable,
    // entries 4 to 27 are kept.
    if (out.size() >= kMedia3VodTrackCap) break;
    if (e.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = e.toMap();
    const auto group = intOrNull(m.value(QStringLiteral("group")));
    const auto index = intOrNull(m.value(QStringLiteral("index")));
    if (!group || !index || *group < 0 || *index < 0) continue;
    out.append(build(m, *group, *index));
  }
  return out;
}

std::optional<Media3VodEventBody> vodBodyOf(const QString& type, const QVariantMap& m) {
  auto at = [&m](const char* key) { return m.value(QString::fromLatin1(key)); };
  if (type == u"timeline") return Media3VodTimeline{unknownIsMinusOne(at("durationMs")), toFlag(at("seekable"))};
  if (type == u"position") {
    const auto position = int64OrNull(at("positionMs"));
    // The position is required because a default of 0 would look like a real jump to the start.
    // The state word is only checked here, not stored in the body.
    if (!position || !isPlayStateWord(at("state"))) return std::nullopt;
    return Media3VodPosition{std::max<qint64>(*position, 0), unknownIsMinusOne(at("durationMs")),
                             natural(at("bufferedMs")), toFlag(at("seekable")), toFlag(at("playWhenReady"))};
  }
  if (type == u"seek") {
    // Other phases of a seek give no event, so a holder of this body knows the seek was reported
    // done.
    if (toText(at("phase")) != u"done") return std::nullopt;
    QString reason = vodToken(at("reason"), 12);
    if (reason.isEmpty()) reason = QStringLiteral("seek");
    return Media3VodSeekDone{toInt64(at("toMs")), reason};
  }
  if (type == u"completed") return Media3VodCompleted{};
  if (type == u"speed") {
    const QVariant s = at("speed");
    // The value is checked but not carried: the event tells only that a valid speed report came
    // in.
    if ((!isIntegerVariant(s) && !isRealVariant(s)) || !std::isfinite(s.toDouble())) return std::nullopt;
    return Media3VodSpeed{};
  }
  if (type == u"source") {
    const QString ranges = toText(at("acceptRanges"));
    Media3VodSource s;
    // An unlisted word leaves the field empty, which stays distinct from the reported word
    // "absent".
    if (ranges == u"bytes" || ranges == u"none" || ranges == u"absent") s.acceptRanges = ranges;
    s.contentLength = unknownIsMinusOne(at("contentLength"));
    s.status = toInt(at("status"));
    s.redirects = naturalInt(at("redirects"));
    s.contentType = media3Mime(toText(at("contentType")));
    return s;
  }
  if (type == u"rangeIgnored") return Media3VodRangeIgnored{natural(at("positionBytes")), toInt(at("status"))};
  if (type == u"state") {
    if (!intOrNull(at("pwReason"))) return std::nullopt;
    return Media3VodStateExtra{};
  }
  if (type == u"error") {
    const auto position = int64OrNull(at("positionMs"));
    if (!position) return std::nullopt;
    return Media3VodErrorExtra{std::max<qint64>(*position, 0), toInt(at("code")), vodToken(at("detail"), 120)};
  }
  if (type == u"tracks") {
    const auto rev = intOrNull(at("rev"));
    if (!rev) return std::nullopt;
    // Each parse makes a new record, so two events with the same lists still compare unequal by
    // pointer.
    auto tracks = std::make_shared<Media3VodTracks>();
    tracks->rev = *rev;
    // Video tracks pass the same group and index check as the others, but the lambda drops both
    // numbers.
    tracks->video = trackList<Media3VodVideoTrack>(
        at("video"), [](const QVariantMap& t, int, int) { return vodVideoTrackOf(t); });
    tracks->audio = trackList<Media3VodAudioTrack>(at("audio"), vodAudioTrackOf);
    tracks->text = trackList<Media3VodTextTrack>(at("text"), vodTextTrackOf);
    tracks->audioMissing = toFlag(at("audioMissing"));
    tracks->audioExceeds = toFlag(at("audioExceeds"));
    return Media3VodTracksEvent{std::move(tracks)};
  }
  if (type == u"cues") {
    const QVariant text = at("text");
    // An empty string is accepted, since it is how a shown cue gets cleared; only a non-string
    // gives no event.
    if (text.typeId() != QMetaType::QString) return std::nullopt;
    return Media3VodCues{media3Cue(text.toString())};
  }
  return std::nullopt;
}

bool isDroppedMark(char16_t u) {
  return (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
         u == 0xFEFF;
}

// Covers tabs, line breaks, C1 controls and the no-break space. They become a space rather than
// vanish, so words on two lines do not run together.
bool isBlankOrControl(char16_t u) { return u <= 0x20 || (u >= 0x7F && u <= 0xA0) || u == 0x2028 || u == 0x2029; }

}  // namespace

bool Media3VodErrorExtra::rangeGuard() const { return media3IsRangeGuardError(code, detail); }

bool media3IsRangeGuardError(int code, const QString& detail) {
  // Both parts are needed: the code alone also covers ordinary out-of-range reads. The name match
  // is case-sensitive.
  return code == 2008 && detail.contains(QLatin1String("RangeGuardException"));
}

std::optional<Media3VodEvent> parseMedia3VodEvent(const QVariant& raw) {
  return envelopeOf<Media3VodEvent>(raw, vodBodyOf);
}

QString media3Display(const QString& text, int max) {
  if (text.isEmpty() || max < 1) return {};
  QString out;
  int written = 0;
  const int n = int(text.size());
  for (int i = 0; i < n && written < max; ++i) {
    const char16_t u = text.at(i).unicode();
    if (isDroppedMark(u)) continue;
    if (isBlankOrControl(u)) {
      // Skipping a blank while the output is empty trims the start, and the endsWith test
      // collapses runs, even across a dropped mark.
      if (!out.isEmpty() && !out.endsWith(u' ')) {
        out.append(u' ');
        ++written;
      }
      continue;
    }
    if (QChar::isHighSurrogate(u)) {
      if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        // Stops rather than skips, so later text cannot close up over the gap: with max 3, "ab"
        // followed by a pair and "c" gives "ab", not "abc".
        if (written + 2 > max) break;
        out.append(text.at(i));
        out.append(text.at(i + 1));
        written += 2;
        ++i;
      }
      continue;  // a lone high surrogate
    }
    if (QChar::isLowSurrogate(u)) continue;
    out.append(QChar(u));
    ++written;
  }
  // Runs are already collapsed, so one chop is enough. It comes after the cap, so the result can
  // be shorter than max: "ab cd" with max 3 gives "ab".
  if (out.endsWith(u' ')) out.chop(1);
  return out;
}

// Separators are held back as flags and written only before the next kept character, which trims
// both ends and merges runs without a second pass.
QString media3Cue(const QString& text) {
  if (text.isEmpty()) return {};
  QString out;
  bool pendingBreak = false;
  bool pendingSpace = false;
  const int n = int(text.size());
  for (int i = 0; i < n; ++i) {
    const char16_t u = text.at(i).unicode();
    char32_t cp = u;
    int units = 1;
    if (QChar::isHighSurrogate(u)) {
      if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode())) continue;
      cp = QChar::surrogateToUcs4(u, text.at(i + 1).unicode());
      units = 2;
    } else if (QChar::isLowSurrogate(u)) {
      continue;
    }
    if (cp == u'\n' || cp == u'\r' || cp == 0x2028 || cp == 0x2029) {
      pendingBreak = true;
      // A break outranks blanks on either side: "a", space, CR, LF, space, "b" becomes "a", one
      // line feed, "b".
      pendingSpace = false;
      continue;
    }
    if (cp == u' ' || cp == u'\t' || cp == 0xA0) {
      pendingSpace = true;
      continue;
    }
    // Unlike media3Display, this keeps joiners, direction marks and isolates inside the cue.
    // Pending separators survive a dropped character.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200B || (cp >= 0x202A && cp <= 0x202E) || cp == 0xFEFF) {
      if (units == 2) ++i;
      continue;
    }
    const bool separator = !out.isEmpty() && (pendingBreak || pendingSpace);
    // Separator and character must fit together, so the cap cannot leave a trailing separator: at
    // 479 units, a space plus one letter would make 481, and the loop ends.
    if (out.size() + (separator ? 1 : 0) + units > kMedia3CueMaxUnits) break;
    if (separator) out.append(pendingBreak ? u'\n' : u' ');
    pendingBreak = false;
    pendingSpace = false;
    out.append(text.at(i));
    if (units == 2) {
      out.append(text.at(i + 1));
      ++i;
    }
  }
  // Kept direction marks can be all that is left, so one visible character is required before the
  // text counts as a cue.
  for (QChar c : out) {
    const char16_t u = c.unicode();
    const bool invisible = u == u'\n' || u == u' ' || u == 0x200E || u == 0x200F || u == 0x061C ||
                           (u >= 0x2066 && u <= 0x2069);
    if (!invisible) return out;
  }
  return {};
}

}  // namespace ombrix
