/*
 * Judges whether a failed media3 playback may hand over to mpv, and what is remembered about the
 * failure. A reason string ties the steps together: forTerminalCategory can derive it from a
 * player error category, denyReason accepts or refuses the handover, and the remaining functions
 * turn it into a learning scope, a pin duration and a ledger key. The functions do not call one
 * another to keep these answers in step, so a new reason has to be added to each of them.
 */
#include "utils/media3_fallback.h"

namespace ombrix {

// The position in this list is the number codeOf returns, such as 0 for "bridge" and 7 for
// "sw-big". Inserting or reordering entries changes the codes of others.
const QStringList& Media3FallbackReason::all() {
  static const QStringList kReasons = {
      QStringLiteral("bridge"),      QStringLiteral("decoder-init"), QStringLiteral("decoding"),
      QStringLiteral("unsupported"), QStringLiteral("parsing"),      QStringLiteral("audio-init"),
      QStringLiteral("audio-missing"), QStringLiteral("sw-big"),     QStringLiteral("drops"),
      QStringLiteral("no-frame"),    QStringLiteral("max-failures")};
  return kReasons;
}

bool Media3FallbackReason::isKnown(const QString& reason) { return all().contains(reason); }

bool Media3FallbackReason::isQuality(const QString& reason) { return reason == u"sw-big" || reason == u"drops"; }

// An unknown reason gives -1.
int Media3FallbackReason::codeOf(const QString& reason) { return int(all().indexOf(reason)); }

// A missing or unrecognised category becomes "max-failures", so the result is always a known
// reason.
QString Media3FallbackReason::forTerminalCategory(const std::optional<QString>& categoryWire) {
  if (categoryWire) {
    const QString& c = *categoryWire;
    if (c == u"decoder-init" || c == u"decoding" || c == u"unsupported" || c == u"parsing") return c;
    if (c == u"audio") return QStringLiteral("audio-init");
  }
  return QStringLiteral("max-failures");
}

// Returns the first obstacle found, or nullopt when the handover is allowed; the order decides
// which obstacle is reported if several apply.
std::optional<QString> Media3FallbackPolicy::denyReason(const QString& reason, const Media3FallbackContext& context) {
  if (!Media3FallbackReason::isKnown(reason)) return QStringLiteral("unknown-reason");
  if (context.alreadyFellBack) return QStringLiteral("already-fell-back");
  if (context.mpvWedged) return QStringLiteral("mpv-wedged");
  if (context.lowTier && context.uhd) return QStringLiteral("low-tier-uhd");
  if (context.lowTvDevice && Media3FallbackReason::isQuality(reason)) return QStringLiteral("lowtv-no-handoff");
  const QString pref = context.enginePref.trimmed().toLower();
  if (pref == u"mpv") return QStringLiteral("pref-mpv");
  // An unrecognised preference, even an empty one, refuses the handover here instead of counting
  // as "auto".
  if (pref != u"auto" && pref != u"media3") return QStringLiteral("pref-unknown");
  if (context.pinnedMedia3) return QStringLiteral("pinned-media3");
  // Only "auto" and "media3" get this far. With "media3", "drops" is refused but "decoding" may
  // still hand over.
  if (Media3FallbackReason::isQuality(reason) && pref != u"auto") return QStringLiteral("quality-needs-auto");
  return std::nullopt;
}

bool Media3FallbackPolicy::allows(const QString& reason, const Media3FallbackContext& context) {
  return !denyReason(reason, context).has_value();
}

Media3LearnScope Media3FallbackPolicy::learnScopeOf(const QString& reason) {
  if (reason == u"bridge") return Media3LearnScope::ledger;
  if (reason == u"sw-big" || reason == u"drops") return Media3LearnScope::streamAndLedger;
  if (reason == u"decoder-init" || reason == u"decoding" || reason == u"unsupported" || reason == u"parsing" ||
      reason == u"audio-init" || reason == u"audio-missing" || reason == u"no-frame")
    return Media3LearnScope::stream;
  return Media3LearnScope::none;
}

// Nonzero for exactly the reasons whose learnScopeOf includes the stream; "bridge" and
// "max-failures" give 0.
int Media3FallbackPolicy::pinTtlDays(const QString& reason) {
  if (reason == u"decoder-init" || reason == u"decoding" || reason == u"unsupported" || reason == u"parsing" ||
      reason == u"audio-init" || reason == u"audio-missing" || reason == u"sw-big")
    return 30;
  if (reason == u"drops") return 14;
  if (reason == u"no-frame") return 7;
  return 0;
}

// Has a key for exactly the reasons whose scope includes the ledger. Unlisted input falls into a
// fixed bucket, which keeps the set of keys small: an unlisted stream class shares "drops:live-hd"
// with real HD channels.
std::optional<QString> Media3FallbackPolicy::ledgerKey(const QString& reason, const std::optional<QString>& mime,
                                                       const QString& streamClass) {
  if (reason == u"sw-big") {
    const bool named = mime && (*mime == u"video/hevc" || *mime == u"video/avc");
    return QStringLiteral("swBig:") + (named ? *mime : QStringLiteral("other"));
  }
  if (reason == u"drops") {
    const bool known = streamClass == u"live-uhd" || streamClass == u"live-hd" || streamClass == u"vod-uhd" ||
                       streamClass == u"vod-hd";
    return QStringLiteral("drops:") + (known ? streamClass : QStringLiteral("live-hd"));
  }
  if (reason == u"bridge") return QStringLiteral("bridge");
  return std::nullopt;
}

}  // namespace ombrix
