#pragma once
// Which audio track the native VOD player selects: the user's pick in this playback, else the
// title's remembered language and wording among the supported tracks. Pure.
#include <optional>

#include "utils/media3_vod_tracks.h"
#include "utils/audio_memory_policy.h"

namespace ombrix {

enum class AudioDecisionKind { keep, select };

struct AudioDecision {
  AudioDecisionKind kind = AudioDecisionKind::keep;
  std::optional<Media3VodAudioTrack> track;  // with select

  static AudioDecision keep() { return {}; }
  static AudioDecision select(const Media3VodAudioTrack& t) { return {AudioDecisionKind::select, t}; }
};

class AudioAutoPolicy {
public:
  static AudioDecision afterTracks(const Media3VodTracks& tracks, const std::optional<AudioMemo>& memo,
                                   const std::optional<AudioPick>& pick);
  static std::optional<Media3VodAudioTrack> bestForMemo(const QList<Media3VodAudioTrack>& tracks,
                                                        const AudioMemo& memo);
  // Whether selecting the picked track changes the selection; only such a pick is remembered.
  static bool pickChangesSelection(const std::optional<Media3VodTracks>& current, const Media3VodAudioTrack& picked);
  static QString languageOf(const Media3VodAudioTrack& track);
};

}  // namespace ombrix
