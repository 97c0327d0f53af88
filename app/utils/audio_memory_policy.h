#pragma once
// Audio track recognition shared by both players: the per-title key of the audio memory, the
// remembered choice itself, the language a track speaks (from its tag, else from its label),
// commentary and audio-description tracks, and the label key that tells two tracks of one
// language apart. Pure functions.
#include <QString>
#include <optional>

namespace ombrix {

// The remembered audio choice of one title.
struct AudioMemo {
  QString language;  // 2 or 3 lower-case letters
  QString labelKey;  // 8 lower-case hex digits, or empty
  bool operator==(const AudioMemo&) const = default;
};

class AudioTitleKey {
public:
  static constexpr int kMaxLength = 96;
  // "s|" + series title key for an episode (every episode of a series shares it), "m|" +
  // title key (+ "|" + year) for a movie; none for other types or titles without a key.
  static std::optional<QString> of(const QString& title, const QString& type);
};

class AudioLanguages {
public:
  // The tag's language when it has one, else the one language the label names.
  static QString of(const QString& label, const QString& tag);
  static QString fromTag(const QString& tag);
  static QString fromLabel(const QString& label);
  static bool isCommentary(const QString& label);
  static QString labelWords(const QString& label);
  static QString labelKey(const QString& label);
  static bool isLabelKey(const QString& text);
};

}  // namespace ombrix
