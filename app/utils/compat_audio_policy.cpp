/*
 * Decides whether to override the audio track the engine would start with. The decision first
 * predicts the engine's own choice, then looks for the session pick, then for the best track in
 * the remembered language, and answers "keep" when the wanted track is the predicted one. Memos
 * are made and matched through the same language and label helpers, so the two sides stay
 * comparable.
 */
#include "utils/compat_audio_policy.h"

#include <tuple>

namespace ombrix {

std::optional<CompatAudioTrack> CompatAudioPolicy::predictedDefault(const QList<CompatAudioTrack>& tracks) {
  if (tracks.isEmpty()) return std::nullopt;
  for (const auto& t : tracks)
    if (t.isDefault) return t;
  return tracks.first();
}

QString CompatAudioPolicy::languageOf(const CompatAudioTrack& track) {
  return AudioLanguages::of(track.label, track.language);
}

// Scores compare left to right: remembered wording, then the default flag, then channel count. A
// stereo track with the right wording (1, 0, 2) beats a default six-channel one (0, 1, 6).
std::optional<CompatAudioTrack> CompatAudioPolicy::bestForMemo(const QList<CompatAudioTrack>& tracks,
                                                               const AudioMemo& memo) {
  if (memo.language.isEmpty()) return std::nullopt;
  std::optional<CompatAudioTrack> best;
  std::tuple<int, int, int> bestScore{-1, -1, -1};
  for (const auto& t : tracks) {
    if (AudioLanguages::isCommentary(t.label) || languageOf(t) != memo.language) continue;
    const int labelMatch = (!memo.labelKey.isEmpty() && memo.labelKey == AudioLanguages::labelKey(t.label)) ? 1 : 0;
    const std::tuple<int, int, int> score{labelMatch, t.isDefault ? 1 : 0, t.channels};
    // Strictly greater, so the earlier track wins a tie.
    if (!best || score > bestScore) {
      best = t;
      bestScore = score;
    }
  }
  return best;
}

// A commentary track or one without a known language leaves nothing to remember.
std::optional<AudioMemo> CompatAudioPolicy::memoOf(const CompatAudioTrack& track) {
  if (AudioLanguages::isCommentary(track.label)) return std::nullopt;
  const QString lang = languageOf(track);
  if (lang.isEmpty()) return std::nullopt;
  return AudioMemo{lang, AudioLanguages::labelKey(track.label)};
}

CompatAudioDecision CompatAudioPolicy::decide(const QList<CompatAudioTrack>& tracks,
                                              const std::optional<AudioMemo>& memo, const QString& sessionId) {
  const CompatAudioDecision keep{CompatAudioKind::keep, {}};
  if (tracks.size() < 2) return keep;
  const std::optional<CompatAudioTrack> predicted = predictedDefault(tracks);
  // An id that matches no track falls through to the memo.
  if (!sessionId.isEmpty()) {
    for (const auto& t : tracks) {
      if (t.id != sessionId) continue;
      if (predicted && predicted->id == t.id) return keep;
      return {CompatAudioKind::select, t.id};
    }
  }
  if (!memo || memo->language.isEmpty()) return keep;
  const std::optional<CompatAudioTrack> best = bestForMemo(tracks, *memo);
  if (!best) return keep;
  if (predicted && predicted->id == best->id) return keep;
  if (predicted && !AudioLanguages::isCommentary(predicted->label) && languageOf(*predicted) == memo->language) {
    // The default already speaks the remembered language; switch only for the remembered wording.
    if (memo->labelKey.isEmpty()) return keep;
    // Wording ranks first in the score, so if the best track lacks it, no eligible track has it.
    if (AudioLanguages::labelKey(best->label) != memo->labelKey) return keep;
  }
  return {CompatAudioKind::select, best->id};
}

}  // namespace ombrix
