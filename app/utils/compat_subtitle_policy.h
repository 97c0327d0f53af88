#pragma once
// Which subtitle track the standard (libmpv) player selects when a movie or episode starts:
// the user's pick in this screen, else the remembered language (never image-based or forced
// tracks), else the engine's own choice or off. Pure.
#include <QList>
#include <QString>
#include <optional>

namespace ombrix {

// The standard player's view of one engine subtitle track.
struct CompatSubTrack {
  QString id;
  QString language;  // empty when the engine gives none
  QString title;
  bool isDefault = false;
  bool image = false;
  QString codec;
};

enum class CompatSubKind { keep, off, select };

struct CompatSubDecision {
  CompatSubKind kind = CompatSubKind::keep;
  QString trackId;  // with select
  bool operator==(const CompatSubDecision&) const = default;
};

class CompatSubtitlePolicy {
public:
  static CompatSubDecision decide(const QList<CompatSubTrack>& tracks, bool userOff, const QString& sessionId,
                                  const QString& rememberedLanguage);
  static QString languageOf(const std::optional<QString>& language);
  // Image-based codecs (PGS, DVD, DVB, XSUB, teletext) the remembered language never picks.
  static bool isImageCodec(const QString& codec);
};

}  // namespace ombrix
