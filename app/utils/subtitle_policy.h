#pragma once
// Subtitle rules shared by both players: language tags to canonical codes (with aliases and
// endonyms), the subtitle look, which text track the native VOD player selects, what its
// caption key does and how large subtitle text is drawn. Pure functions.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "utils/media3_vod_tracks.h"

namespace ombrix {

enum class SubtitleSize { small, medium, large };
enum class SubtitleColor { white, yellow };

struct SubtitleStyle {
  SubtitleSize size = SubtitleSize::medium;
  SubtitleColor color = SubtitleColor::white;
  bool box = true;  // a dark box behind the text; false draws outlined text only

  SubtitleStyle copyWith(std::optional<SubtitleSize> s, std::optional<SubtitleColor> c = std::nullopt,
                         std::optional<bool> b = std::nullopt) const {
    return {s.value_or(size), c.value_or(color), b.value_or(box)};
  }
  bool operator==(const SubtitleStyle&) const = default;
};

class SubtitleLanguages {
public:
  // Canonical 2- or 3-letter code of a language tag ("en-GB" → "en", "ger" → "de"); empty
  // for none, undetermined codes and spelled-out names.
  static QString canonical(const QString& tag);
  // The canonical code followed by at most two 3-letter aliases of it, in table order.
  static QStringList aliases(const QString& tag);
  // The language's own name, none for a language outside the table.
  static std::optional<QString> endonym(const QString& tag);
};

enum class SubtitleDecisionKind { keep, disable, select };

struct SubtitleDecision {
  SubtitleDecisionKind kind = SubtitleDecisionKind::keep;
  std::optional<Media3VodTextTrack> track;  // with select

  static SubtitleDecision keep() { return {}; }
  static SubtitleDecision disable() { return {SubtitleDecisionKind::disable, std::nullopt}; }
  static SubtitleDecision select(const Media3VodTextTrack& t) { return {SubtitleDecisionKind::select, t}; }
};

class SubtitleAutoPolicy {
public:
  static SubtitleDecision afterTracks(const Media3VodTracks& tracks, bool autoApplyAllowed,
                                      const std::optional<SubtitlePick>& pick, const QString& rememberedLanguage);
  static std::optional<Media3VodTextTrack> bestForLanguage(const QList<Media3VodTextTrack>& tracks,
                                                           const QString& language);
  static std::optional<Media3VodTextTrack> bestTextTrack(const QList<Media3VodTextTrack>& tracks,
                                                         const QString& language);
};

enum class SubtitleToggleKind { on, off, none, imageOnly };

struct SubtitleToggleResult {
  SubtitleToggleKind kind = SubtitleToggleKind::none;
  std::optional<Media3VodTextTrack> track;
};

class SubtitleToggle {
public:
  static SubtitleToggleResult next(const Media3VodTracks& tracks, const QString& rememberedLanguage);
};

class SubtitleLayoutPolicy {
public:
  static double fontPx(SubtitleSize size, double areaHeight);
  static double sampleFontPx(SubtitleSize size);
};

}  // namespace ombrix
