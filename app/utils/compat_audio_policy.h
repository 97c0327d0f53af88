#pragma once
// Which audio track the standard (libmpv) player selects when a movie or episode starts: the
// user's pick in this screen, else the title's remembered language and wording, else the
// engine's own choice. Pure.
#include <QList>
#include <QString>
#include <optional>

#include "utils/audio_memory_policy.h"

namespace ombrix {

// The standard player's view of one engine audio track.
struct CompatAudioTrack {
  QString id;
  QString language;  // the engine's language tag, empty when none
  QString label;     // the engine's track title, empty when none
  bool isDefault = false;
  int channels = 0;
};

enum class CompatAudioKind { keep, select };

struct CompatAudioDecision {
  CompatAudioKind kind = CompatAudioKind::keep;
  QString trackId;  // with select
  bool operator==(const CompatAudioDecision&) const = default;
};

class CompatAudioPolicy {
public:
  static CompatAudioDecision decide(const QList<CompatAudioTrack>& tracks, const std::optional<AudioMemo>& memo,
                                    const QString& sessionId);
  // The track the engine plays on its own: the first default track, else the first.
  static std::optional<CompatAudioTrack> predictedDefault(const QList<CompatAudioTrack>& tracks);
  static std::optional<CompatAudioTrack> bestForMemo(const QList<CompatAudioTrack>& tracks, const AudioMemo& memo);
  static std::optional<AudioMemo> memoOf(const CompatAudioTrack& track);
  static QString languageOf(const CompatAudioTrack& track);
};

}  // namespace ombrix
