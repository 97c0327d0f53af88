/*
 * Turns a raw provider name into the parts a screen shows. The text is cleaned first, then the
 * item kind picks the path: live names go to the live splitter, series and episode names are first
 * tried as "series, season, episode", and the rest goes through a general peeling of front tags
 * and end marks. When a step leaves nothing with a word in it, the code falls back to an earlier,
 * fuller text. Titles alone are also cached per thread.
 */
#include "utils/display_title.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "utils/episode_name.h"
#include "utils/fav_match.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

namespace {

using title_split::hasWord;

struct Name {
  QString title;
  std::optional<QString> tag;
  std::optional<QString> year;
  std::optional<QString> qualifier;
  std::optional<QString> quality;
};

// Pasted unescaped into both patterns of stripQuality, so a new entry must be valid as a regex
// alternative.
const QString kQualityWords = QStringLiteral("HD|FHD|UHD|4K|8K|SD|HEVC|H264|H265|X265|1080P|720P|2160P|BLURAY|WEB-DL");

struct QualityCut {
  QString label;
  QString before;
};

// Cuts one quality mark from the end: "Film [4k]" gives label "4K" and before "Film". A bare
// "[HD]" leaves nothing before it, so it gives none and the text stays whole.
std::optional<QualityCut> stripQuality(const QString& text) {
  static const QRegularExpression bracket(QStringLiteral("\\s*[\\[(](") + kQualityWords + QStringLiteral(")[\\])]\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
  // White space is required before the word, so "FullHD" is not cut. A dash or pipe in between
  // goes too: "Film - HD" leaves "Film".
  static const QRegularExpression plain(QStringLiteral("\\s+(?:[-|]\\s*)?(") + kQualityWords + QStringLiteral(")\\s*$"),
                                        QRegularExpression::CaseInsensitiveOption);
  auto m = bracket.match(text);
  if (!m.hasMatch()) m = plain.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QString before = text.left(m.capturedStart());
  while (!before.isEmpty() && before.back().isSpace()) before.chop(1);
  if (before.isEmpty() || !hasWord(before)) return std::nullopt;
  return QualityCut{m.captured(1).toUpper(), before};
}

// The list keeps the two-capitals pattern from cutting real titles: "IT: Chapter Two" matches the
// pattern, but IT is not listed here.
bool isColonTagCode(const QString& code) {
  static const QStringList codes = {"AR", "EN", "FR", "DE", "ES", "TR", "NL", "PL", "PT", "RU",
                                    "SE", "NO", "DK", "FI", "UK", "US", "CA", "AU", "IN", "PK"};
  return codes.contains(code);
}

void appendTag(std::optional<QString>& tag, const QString& more) {
  tag = tag ? *tag + u' ' + more : more;
}

// Peels tags off the front, then year, qualifier and quality off the end. Each cut is accepted
// only while a word remains.
Name nameOf(const QString& text) {
  static const QRegularExpression colonTag(QStringLiteral("^([A-Z]{2})\\s*:\\s+(?=\\S)"));
  const QString input = text.trimmed();
  QString rest = input;
  std::optional<QString> tag;
  // One tag goes per round, up to six, and appendTag joins them in reading order, so EN followed
  // by FR becomes "EN FR".
  for (int i = 0; i < 6; ++i) {
    const TagSplit split = title_split::splitProviderTag(rest);
    if (split.tag) {
      appendTag(tag, *split.tag);
      rest = split.title;
      continue;
    }
    const auto m = colonTag.match(rest);
    if (m.hasMatch() && isColonTagCode(m.captured(1))) {
      const QString after = rest.mid(m.capturedEnd()).trimmed();
      if (!after.isEmpty() && hasWord(after)) {
        appendTag(tag, m.captured(1));
        rest = after;
        continue;
      }
    }
    break;
  }
  std::optional<QString> year, qualifier, quality;
  // The two cuts alternate because removing one mark can bring another to the end. The first value
  // found for each part is kept, and later ones are cut without replacing it.
  for (int i = 0; i < 4; ++i) {
    bool changed = false;
    const PhoneTitleParts parts = title_split::splitPhoneTitle(rest, false);
    if (parts.title != rest && hasWord(parts.title)) {
      rest = parts.title;
      if (!year) year = parts.year;
      if (!qualifier) qualifier = parts.qualifier;
      changed = true;
    }
    if (const auto q = stripQuality(rest)) {
      if (!quality) quality = q->label;
      rest = q->before;
      changed = true;
    }
    if (!changed) break;
  }
  if (!rest.isEmpty() && hasWord(rest)) return {rest, tag, year, qualifier, quality};
  // Nothing usable is left, so the whole trimmed input becomes the title and the collected tags
  // are dropped with it.
  return {input, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Gives the episode's own title without a repeated series name, or none if the text only repeats
// the series. For series "Dark", the text "Dark - Secrets" matches at the dash and "Secrets" goes
// on to ownEpisodeTitle.
std::optional<QString> episodeTitleOf(const QString& raw, const Name& series) {
  static const QRegularExpression separator(QStringLiteral("\\s*[-\u2013\u2014\u00B7:]\\s*"));
  const QString t = title_split::ownEpisodeTitle(raw).trimmed();
  if (t.isEmpty() || !hasWord(t)) return std::nullopt;
  const QString key = FavMatch::titleKey(series.title);
  // Without a key there is nothing to compare; an empty key would equal that of any other title
  // that has none.
  if (key.isEmpty()) return t;
  if (FavMatch::titleKey(nameOf(t).title) == key) return std::nullopt;
  // Each separator is tried from the left, since a series name may contain one: for "Spider-Man -
  // Home" the part "Spider" fails and "Spider-Man" matches.
  auto it = separator.globalMatch(t);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() == 0) continue;
    if (FavMatch::titleKey(nameOf(t.left(m.capturedStart())).title) != key) continue;
    const QString after = t.mid(m.capturedEnd()).trimmed();
    if (after.isEmpty() || !hasWord(after)) return std::nullopt;
    const QString own = title_split::ownEpisodeTitle(after);
    if (!own.isEmpty() && hasWord(own)) return own;
    return std::nullopt;
  }
  return t;
}

DisplayParts titleOnly(const QString& title) {
  DisplayParts p;
  p.title = title;
  return p;
}

// Filled by position, so the values must follow the field order of DisplayParts. The quality label
// has no field there and is not passed on.
DisplayParts fromName(const Name& n) { return {n.title, std::nullopt, std::nullopt, n.year, n.qualifier, n.tag}; }

DisplayParts compute(const QString& name, const QString& type, const std::optional<QString>& seriesName,
                     const DisplayTitle::SeasonEpisodeLabel& seasonEpisode) {
  const QString clean = TextSanitizer::clean(name);
  if (clean.isEmpty() || !hasWord(clean)) return titleOnly(name.trimmed());
  switch (DisplayTitle::kindOf(type)) {
    case DisplayKind::live:
      return titleOnly(title_split::splitLiveTitle(clean, std::nullopt).title);
    case DisplayKind::series:
    case DisplayKind::episode: {
      if (const auto ep = parseEpisodeName(clean)) {
        const Name n = nameOf(ep->seriesName);
        DisplayParts p = fromName(n);
        // A season without an episode number, as in "S2 E?", is labelled "S2", and the caller's
        // label function is not called.
        if (!ep->episode) {
          p.episodeLabel = QStringLiteral("S") + QString::number(ep->season);
        } else {
          p.episodeLabel = seasonEpisode ? seasonEpisode(ep->season, *ep->episode)
                                         : DisplayTitle::defaultLabel(ep->season, *ep->episode);
        }
        p.episodeTitle = episodeTitleOf(ep->episodeTitle, n);
        return p;
      }
      // The name has no season and episode marker, so the caller's series name supplies the title
      // and the name itself is tried as the episode title.
      if (seriesName) {
        const QString cleanSeries = TextSanitizer::clean(*seriesName);
        if (!cleanSeries.isEmpty() && hasWord(cleanSeries)) {
          const Name n = nameOf(cleanSeries);
          DisplayParts p = fromName(n);
          p.episodeTitle = episodeTitleOf(clean, n);
          return p;
        }
      }
      return fromName(nameOf(clean));
    }
    case DisplayKind::movie:
      break;
  }
  return fromName(nameOf(clean));
}

}  // namespace

QString DisplayParts::line() const {
  QStringList parts;
  parts << title;
  if (episodeLabel && !episodeLabel->isEmpty()) parts << *episodeLabel;
  if (episodeTitle && !episodeTitle->isEmpty()) parts << *episodeTitle;
  // Drops an empty title, which would otherwise start the line with a separator; a null QString
  // equals an empty one.
  parts.removeAll(QString());
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString DisplayParts::lineWithYear() const {
  if (!episodeLabel && year) return title + QStringLiteral(" (") + *year + u')';
  return line();
}

// Ignores case, and any type it does not know counts as a movie.
DisplayKind DisplayTitle::kindOf(const QString& type) {
  const QString t = type.toLower();
  if (t == QStringLiteral("series")) return DisplayKind::series;
  if (t == QStringLiteral("episode")) return DisplayKind::episode;
  if (t == QStringLiteral("live") || t == QStringLiteral("radio")) return DisplayKind::live;
  return DisplayKind::movie;
}

QString DisplayTitle::defaultLabel(int season, int episode) {
  return QStringLiteral("S%1 E%2").arg(season).arg(episode);
}

DisplayParts DisplayTitle::of(const QString& name, const QString& type, const std::optional<QString>& seriesName,
                              const SeasonEpisodeLabel& seasonEpisode) {
  try {
    return compute(name, type, seriesName, seasonEpisode);
  } catch (...) {
    return titleOnly(name.trimmed());
  }
}

namespace {
thread_local QHash<QString, QString> t_titleMemo;
}

QString DisplayTitle::title(const QString& name, const QString& type) {
  // The type is part of the key because the same name can split differently as live and as movie.
  const QString key = type + QStringLiteral("|||") + name;
  if (const auto it = t_titleMemo.constFind(key); it != t_titleMemo.constEnd()) return *it;
  const QString result = of(name, type).title;
  // Tested before the insert, so the memo holds at most 256 entries.
  if (t_titleMemo.size() > 255) t_titleMemo.clear();
  t_titleMemo.insert(key, result);
  return result;
}

int DisplayTitle::memoSizeForTests() { return int(t_titleMemo.size()); }

}  // namespace ombrix
