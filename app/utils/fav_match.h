#pragma once
// Pure text layer of favourite matching: takes a provider title apart into a normalised
// title key plus the tag, quality, annotations and year stripped from it; splits Xtream
// stream URLs; derives category keys and languages, host families and poster keys.
#include <QList>
#include <QString>
#include <QStringList>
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

class Channel;
class MatchResult;
class SyncLine;
struct FavRef;
enum class FavLine : int;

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
  // HTTPS base of the poster image service whose URLs logoKey recognises.
  static QString posterImageBase();

  // Favourite matching (services/fav/fav_match_result.h has the result types; the
  // definitions live in services/fav/fav_match_rungs.cpp).
  static MatchResult match(const FavRef& ref, const QList<Channel>& candidates, bool extend = false,
                           const std::optional<QString>& rememberedUrl = std::nullopt);
  static TitleInfo refInfo(const FavRef& ref);
  static bool titlesCompatible(const QString& a, const QString& b);
  static bool keysEqual(const TitleInfo& a, const TitleInfo& b);
  static QStringList toks(const QString& key);
  static bool extensionKind(const QString& kind);
  static FavLine lineState(const QString& url, const QList<SyncLine>& lines, const std::optional<SyncLine>& active);
  static bool isOwnLine(const QString& url, const QList<SyncLine>& lines);
  static bool sameProvider(const QString& a, const QString& b);

  // Up to 24 stream URLs under which the stream of url can appear on this device's own
  // lines of the same provider (services/fav/fav_candidates.cpp).
  static QStringList candidateUrls(const QString& url, const QList<SyncLine>& lines,
                                   const std::optional<SyncLine>& activeLine);
  // A line base and its spellings with and without the scheme's default port.
  static QStringList baseVariants(const QString& base);
  // Query words for other cuts and versions of a movie or series title: at most two.
  static QStringList extensionQueries(const FavRef& ref);
};

}  // namespace ombrix
