/*
 * Picks a subtitle track, turns subtitles off or leaves the engine's choice alone. The checks run
 * in order of authority: the user's "off", then the session pick, then the remembered language.
 */
#include "utils/compat_subtitle_policy.h"

#include "utils/subtitle_policy.h"

namespace ombrix {

bool CompatSubtitlePolicy::isImageCodec(const QString& codec) {
  static const QStringList kImageCodecs = {
      QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("pgssub"),      QStringLiteral("dvd_subtitle"),
      QStringLiteral("dvdsub"),            QStringLiteral("dvb_subtitle"), QStringLiteral("dvbsub"),
      QStringLiteral("xsub"),              QStringLiteral("dvb_teletext")};
  return kImageCodecs.contains(codec.trimmed().toLower());
}

// An absent language becomes an empty string, which decide() takes as nothing remembered.
QString CompatSubtitlePolicy::languageOf(const std::optional<QString>& language) {
  return language ? SubtitleLanguages::canonical(*language) : QString();
}

CompatSubDecision CompatSubtitlePolicy::decide(const QList<CompatSubTrack>& tracks, bool userOff,
                                               const QString& sessionId, const QString& rememberedLanguage) {
  if (tracks.isEmpty()) return {CompatSubKind::keep, {}};
  if (userOff) return {CompatSubKind::off, {}};
  // The session pick may be an image or forced track; those filters apply to the remembered
  // language below.
  if (!sessionId.isEmpty()) {
    for (const CompatSubTrack& t : tracks)
      if (t.id == sessionId) return {CompatSubKind::select, t.id};
  }
  if (rememberedLanguage.isEmpty()) return {CompatSubKind::keep, {}};

  const CompatSubTrack* candidate = nullptr;
  bool unlabelled = false;
  for (const CompatSubTrack& t : tracks) {
    if (t.image || isImageCodec(t.codec) || t.title.toLower().contains(u"forced")) continue;
    const QString lang = SubtitleLanguages::canonical(t.language);
    if (lang.isEmpty()) {
      unlabelled = true;
    } else if (lang == rememberedLanguage) {
      // The first match stands unless a later one is a default track and it is not.
      if (!candidate || (t.isDefault && !candidate->isDefault)) candidate = &t;
    }
  }
  if (candidate) return {CompatSubKind::select, candidate->id};
  // An unlabelled track might be in the remembered language, so the engine's choice stays;
  // otherwise nothing suitable exists and subtitles go off.
  return {unlabelled ? CompatSubKind::keep : CompatSubKind::off, {}};
}

}  // namespace ombrix
