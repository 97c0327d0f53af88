#pragma once
// Pure text layer of favourite matching: takes a provider title apart into a normalised
// title key plus the tag, quality, annotations and year stripped from it; splits Xtream
// stream URLs; derives category keys and languages, host families and poster keys.
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace ombrix {

struct TitleInfo {
  QString key;
  QString tag;
  QString quality;
  QString qualifier;
  std::optional<int> year;
  QString trailingYear;

  TitleInfo withYear(std::optional<int> y) const {
    TitleInfo t = *this;
    t.year = y;
    return t;
  }
  QString tagPrimary() const { return tag.section(u' ', 0, 0, QString::SectionSkipEmpty); }
  bool operator==(const TitleInfo&) const = default;
};

struct FavUrlParts {
  QString host;
  std::optional<QString> kind;
  QString user;
  QString streamId;
  QString ext;
  bool operator==(const FavUrlParts&) const = default;
};

struct EpisodeRef {
  QString series;
  int season = 0;
  int episode = 0;
};

class FavMatch {
public:
  static TitleInfo info(const QString& raw);
  static QString titleKey(const QString& name) { return info(name).key; }
  static bool isPlaceholderName(const QString& name);
  static std::optional<EpisodeRef> episodeOf(const QString& name);
  static std::optional<FavUrlParts> parse(const QString& streamUrl);
  static QString categoryKey(const std::optional<QString>& category);
  static QString categoryLang(const std::optional<QString>& category);
  static QString langClass(const QString& code);

  // Category lookup: category text -> (category key, category language).
  using CategoryLookup = std::function<std::pair<QString, QString>(const QString&)>;
  // Effective language and its source: 1 tag, 2 category, 3 script, 0 none.
  static std::pair<QString, int> effLang(const TitleInfo& info, const std::optional<QString>& category,
                                         const QString& name, const CategoryLookup& lookup);
  static bool hasArabicScript(const QString& text);
  static bool hasNonLatin(const QString& text);
  static QString family(const QString& host);
  static std::optional<QString> logoKey(const std::optional<QString>& url);

  // The superscript and modifier letters folded to plain characters.
  static QString foldSuper(const QString& text);
};

}  // namespace ombrix
