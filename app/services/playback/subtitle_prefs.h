#pragma once
// The remembered subtitle language and subtitle look, kept across titles and runs for movies
// and series ("sub_lang", "sub_size", "sub_color", "sub_box"). Process-wide, UI thread.
//
// A choice made while the stored values are still being read wins over them (each field has a
// touched flag). Writes go through at once; a failing write is ignored and the in-memory value
// stays.
#include <QObject>
#include <QString>
#include <optional>

#include "utils/media3_vod_tracks.h"
#include "platform/async.h"
#include "utils/subtitle_policy.h"

namespace ombrix {

class SubtitlePrefs : public QObject {
  Q_OBJECT

public:
  static constexpr int kSettleLimitMs = 300;

  // The notifier of style changes.
  static SubtitlePrefs& instance();

  // Loads once; concurrent callers share the load.
  static platform::Task<void> ensureLoaded();
  // Waits for a running load at most 300 ms; completes at once otherwise.
  static platform::Task<void> settled();
  static bool loaded();

  // A canonical code of 2 or 3 lower-case letters, or empty.
  static QString language();
  static SubtitleStyle style();

  static void rememberPick(const std::optional<Media3VodTextTrack>& track);
  static void rememberLanguage(const QString& tag);
  static void forgetLanguage();
  static void setSize(SubtitleSize size);
  static void setColor(SubtitleColor color);
  static void setBox(bool box);

  // Test hooks: every stored read waits this long first (0: reads at once); back to defaults.
  static void setReadDelayForTests(int ms);
  static void resetForTests();

signals:
  void styleChanged();

private:
  SubtitlePrefs() = default;
};

}  // namespace ombrix
