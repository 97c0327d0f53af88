#pragma once
// The native VOD player's track lists as its "tracks" event carries them, and the user's
// audio and subtitle picks in one playback. Plain records; the audio and subtitle policies
// read them.
#include <QList>
#include <QString>
#include <optional>

namespace ombrix {

struct Media3VodVideoTrack {
  bool selected = false;
  QString mime;
  int width = 0;
  int height = 0;
  double frameRate = 0;
  std::optional<bool> hwCapable;
};

struct Media3VodAudioTrack {
  int group = 0;
  int index = 0;
  QString id;
  bool selected = false;
  bool supported = false;
  QString mime;
  QString language;
  QString label;
  int channels = 0;
  bool isDefault = false;
};

struct Media3VodTextTrack {
  int group = 0;
  int index = 0;
  QString id;
  bool selected = false;
  bool supported = false;
  QString language;
  QString label;
  bool forced = false;
  bool isDefault = false;
  bool bitmap = false;  // an image-based subtitle

  bool usable() const { return supported && !bitmap; }
};

struct Media3VodTracks {
  int rev = 0;
  QList<Media3VodVideoTrack> video;
  QList<Media3VodAudioTrack> audio;
  QList<Media3VodTextTrack> text;
  bool audioMissing = false;
  bool audioExceeds = false;

  template <class T>
  static std::optional<T> firstSelected(const QList<T>& list) {
    for (const T& t : list)
      if (t.selected) return t;
    return std::nullopt;
  }
  std::optional<Media3VodVideoTrack> selectedVideo() const { return firstSelected(video); }
  std::optional<Media3VodAudioTrack> selectedAudio() const { return firstSelected(audio); }
  std::optional<Media3VodTextTrack> selectedText() const { return firstSelected(text); }
  bool hasBitmapText() const {
    for (const auto& t : text)
      if (t.bitmap) return true;
    return false;
  }
};

// The user's subtitle choice for the title being played.
struct SubtitlePick {
  bool off = false;
  QString id;        // empty when off
  QString language;  // canonical; empty when off
  static SubtitlePick offPick() { return {true, {}, {}}; }
};

// The user's audio choice for the title being played.
struct AudioPick {
  QString id;
  QString language;  // empty for a commentary track or an unrecognised language
  QString labelKey;
};

}  // namespace ombrix
