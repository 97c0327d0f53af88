#pragma once
// Splits a provider name into display parts by item kind, so screens show the title large
// and the rest (episode, year, qualifier, tag) as captions.
#include <QString>
#include <functional>
#include <optional>

#include "utils/title_split.h"

namespace ombrix {

enum class DisplayKind { movie, series, episode, live };

struct DisplayParts {
  QString title;
  std::optional<QString> episodeTitle;
  std::optional<QString> episodeLabel;
  std::optional<QString> year;
  std::optional<QString> qualifier;
  std::optional<QString> tag;

  // title, episode label and episode title (those present and not empty) joined by " · ".
  QString line() const;
  // "Title (year)" when there is a year and no episode label; otherwise line().
  QString lineWithYear() const;
  PhoneTitleParts toPhoneParts() const { return {title, tag, year, qualifier}; }
  bool operator==(const DisplayParts&) const = default;
};

class DisplayTitle {
public:
  using SeasonEpisodeLabel = std::function<QString(int season, int episode)>;

  static DisplayKind kindOf(const QString& type);
  // Never fails: on any inner error the title is the trimmed raw name.
  static DisplayParts of(const QString& name, const QString& type,
                         const std::optional<QString>& seriesName = std::nullopt,
                         const SeasonEpisodeLabel& seasonEpisode = {});
  // Memoised title (256 entries, dropped whole when full). The memo is per thread, so the
  // UI loop and each worker keep their own.
  static QString title(const QString& name, const QString& type);

  static QString defaultLabel(int season, int episode);
  static int memoSizeForTests();
};

}  // namespace ombrix
