/*
 * Chooses an audio track from the user's pick first and the remembered choice second. Both can end
 * in bestForMemo, and afterTracks asks for a selection only when the chosen track is not selected
 * already.
 */
#include "utils/audio_policy.h"

#include <tuple>

namespace ombrix {

QString AudioAutoPolicy::languageOf(const Media3VodAudioTrack& track) {
  return AudioLanguages::of(track.label, track.language);
}

std::optional<Media3VodAudioTrack> AudioAutoPolicy::bestForMemo(const QList<Media3VodAudioTrack>& tracks,
                                                                const AudioMemo& memo) {
  if (memo.language.isEmpty()) return std::nullopt;
  std::optional<Media3VodAudioTrack> best;
  std::tuple<int, int, int> bestScore{-1, -1, -1};
  for (const auto& t : tracks) {
    if (!t.supported || AudioLanguages::isCommentary(t.label) || languageOf(t) != memo.language) continue;
    const int labelMatch = (!memo.labelKey.isEmpty() && memo.labelKey == AudioLanguages::labelKey(t.label)) ? 1 : 0;
    // Compared from left to right: wording beats the default flag, which beats the channel count.
    // A default stereo track with other wording scores (0, 1, 2) and loses to a six-channel track
    // with the remembered wording at (1, 0, 6). Equal scores keep the earlier track.
    const std::tuple<int, int, int> score{labelMatch, t.isDefault ? 1 : 0, t.channels};
    if (!best || score > bestScore) {
      best = t;
      bestScore = score;
    }
  }
  return best;
}

AudioDecision AudioAutoPolicy::afterTracks(const Media3VodTracks& tracks, const std::optional<AudioMemo>& memo,
                                           const std::optional<AudioPick>& pick) {
  const QList<Media3VodAudioTrack>& audio = tracks.audio;
  if (audio.size() < 2) return AudioDecision::keep();
  if (pick) {
    std::optional<Media3VodAudioTrack> found;
    if (!pick->id.isEmpty()) {
      for (const auto& t : audio)
        if (t.id == pick->id && t.supported) {
          found = t;
          break;
        }
    }
    // Without a supported track of that id, the pick is searched again by language and wording. If
    // that fails too, the memo decides.
    if (!found && !pick->language.isEmpty()) found = bestForMemo(audio, AudioMemo{pick->language, pick->labelKey});
    if (found) return found->selected ? AudioDecision::keep() : AudioDecision::select(*found);
  }
  if (memo && !memo->language.isEmpty()) {
    const auto best = bestForMemo(audio, *memo);
    if (best && !best->selected) {
      const auto current = tracks.selectedAudio();
      if (current && current->supported && !AudioLanguages::isCommentary(current->label) &&
          languageOf(*current) == memo->language) {
        // The current track already speaks the remembered language, so it gives way only to a
        // track whose wording matches the memo.
        if (memo->labelKey.isEmpty()) return AudioDecision::keep();
        if (AudioLanguages::labelKey(best->label) != memo->labelKey) return AudioDecision::keep();
      }
      return AudioDecision::select(*best);
    }
  }
  return AudioDecision::keep();
}

bool AudioAutoPolicy::pickChangesSelection(const std::optional<Media3VodTracks>& current,
                                           const Media3VodAudioTrack& picked) {
  if (current) {
    for (const auto& t : current->audio) {
      const bool corresponds =
          picked.id.isEmpty() ? (t.group == picked.group && t.index == picked.index) : t.id == picked.id;
      // The flag in the current list decides; the picked copy's own flag counts only when no track
      // corresponds.
      if (corresponds) return !t.selected;
    }
  }
  return !picked.selected;
}

}  // namespace ombrix
