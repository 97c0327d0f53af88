/*
 * Turns a channel into the values a tile draws. libraryTileData gathers them in one map and calls
 * the smaller functions for the name, badge, label, art and initial; each of those works from the
 * item alone, so they can also be called singly. Live items and posters take separate paths for
 * art, phone title and initial, chosen by libraryKindOf. Nothing is kept between calls, so a
 * changed item or language needs a new map.
 */
#include "widgets/library/library_tiles.h"

#include <QUrl>

#include "services/fav/library_art.h"
#include "services/fav/library_policy.h"
#include "services/images/poster_urls.h"
#include "ui/images/cached_image_provider.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"
#include "utils/title_split.h"
#include "widgets/phone_browser/phone_cells.h"

namespace ombrix {

QString libraryShownName(const Channel& item, const AppLocalizations& l10n) {
  const QString clean = TextSanitizer::clean(item.name());
  const QString type = item.type();
  // Live and radio names leave before DisplayTitle, so they are not parsed for a year, season or
  // episode.
  if (type == QLatin1String("live") || type == QLatin1String("radio")) return clean;
  // DisplayTitle receives this as a callback, which keeps the season and episode wording in the
  // translations.
  const auto label = [&l10n](int s, int e) {
    return l10n._fill(QStringLiteral("homeSeasonEpisode"),
                      {{QStringLiteral("s"), QString::number(s)}, {QStringLiteral("e"), QString::number(e)}});
  };
  return DisplayTitle::of(clean, type, std::nullopt, label).lineWithYear();
}

// The last badge covers both the absent reason and no reason at all, so an available item would
// get it too. Callers check isUnavailableFavorite first.
QString libraryUnavailableBadge(const Channel& item, const AppLocalizations& l10n) {
  const auto reason = favoriteUnavailableReason(item);
  if (reason == FavUnavailableReason::otherVersion) return l10n._s(QStringLiteral("favOtherVersionBadge"));
  if (reason == FavUnavailableReason::similar) return l10n._s(QStringLiteral("favSimilarBadge"));
  return l10n._s(QStringLiteral("favUnavailableBadge"));
}

QString libraryTileLabel(const Channel& item, const AppLocalizations& l10n) {
  const QString shown = libraryShownName(item, l10n);
  if (!isUnavailableFavorite(item)) return shown;
  return shown + QStringLiteral(", ") + libraryUnavailableBadge(item, l10n);
}

QString libraryArtSource(const Channel& item) {
  // Art from stored rows may come from anywhere: only web images are fetched.
  const QString url = channelArtUrl(item).trimmed();
  const QString scheme = QUrl(url).scheme().toLower();
  if (url.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return {};
  const LibraryTab kind = libraryKindOf(item);
  // Live art goes under the "logo" kind and needs no headers. Posters use the item's type as kind
  // and also pass on the original address found in the art headers, or an empty string when there
  // are none.
  if (kind == LibraryTab::live) return ui::CachedImageProvider::sourceFor(QStringLiteral("logo"), url);
  const auto headers = channelArtHeaders(item);
  const QString original = headers ? headers->value(QString::fromLatin1(images::kPosterOriginalHeader)) : QString();
  return ui::CachedImageProvider::sourceFor(item.type(), url, original);
}

QString libraryInitial(const QString& name) {
  const QString t = name.trimmed();
  if (t.isEmpty()) return QStringLiteral("?");
  // A character outside the basic plane, such as an emoji, takes two UTF-16 units; taking one
  // would leave half a surrogate pair. The size check covers a name that ends after the first
  // half.
  const int n = t.at(0).isHighSurrogate() && t.size() > 1 ? 2 : 1;
  return t.left(n).toUpper();
}

QVariantMap libraryTileData(const Channel& item, const AppLocalizations& l10n) {
  const LibraryTab kind = libraryKindOf(item);
  const bool unavailable = isUnavailableFavorite(item);
  const auto reason = favoriteUnavailableReason(item);
  QString reasonName;
  if (reason == FavUnavailableReason::absent) reasonName = QStringLiteral("absent");
  else if (reason == FavUnavailableReason::otherVersion) reasonName = QStringLiteral("otherVersion");
  else if (reason == FavUnavailableReason::similar) reasonName = QStringLiteral("similar");
  const QString shown = libraryShownName(item, l10n);
  const QString category = item.groupTitle().value_or(QString()).trimmed();
  // The phone tiles: a poster's title with its year, qualifier and tag in the caption below;
  // a live row's title without the provider tag its category already carries, and quality.
  QString phoneTitle;
  phone_cells::CaptionParts caption;
  std::optional<QString> quality;
  if (kind == LibraryTab::live) {
    // An empty category is passed as nullopt, so the splitter can tell a missing category from a
    // real one.
    phoneTitle = title_split::splitLiveTitle(TextSanitizer::clean(item.name()),
                                             category.isEmpty() ? std::nullopt : std::optional<QString>(category))
                     .title;
    // Quality is read from the raw name, not the cleaned one used for the title.
    quality = phone_cells::phoneQualityLabel(item.name());
  } else {
    // Parsed again without the episode callback, because the phone tile needs the separate parts
    // rather than the finished line from libraryShownName.
    const PhoneTitleParts parts = DisplayTitle::of(TextSanitizer::clean(item.name()), item.type()).toPhoneParts();
    phoneTitle = parts.title;
    caption = phone_cells::captionOf(parts.year, parts.qualifier, parts.tag);
  }
  // The badge and the quality exclude each other: an unavailable item has its quality blanked, an
  // available one its badge. For live items the caption fields keep their defaults, and for
  // posters the quality is empty.
  return {
      {QStringLiteral("url"), item.streamUrl()},
      {QStringLiteral("name"), shown},
      {QStringLiteral("label"), libraryTileLabel(item, l10n)},
      {QStringLiteral("kind"), libraryTabName(kind)},
      {QStringLiteral("series"), item.type() == QLatin1String("series")},
      {QStringLiteral("poster"), kind != LibraryTab::live},
      {QStringLiteral("art"), libraryArtSource(item)},
      {QStringLiteral("initial"), libraryInitial(kind == LibraryTab::live ? TextSanitizer::clean(item.name()) : shown)},
      {QStringLiteral("unavailable"), unavailable},
      {QStringLiteral("badge"), unavailable ? libraryUnavailableBadge(item, l10n) : QString()},
      {QStringLiteral("reason"), reasonName},
      {QStringLiteral("category"), category},
      {QStringLiteral("phoneTitle"), phoneTitle},
      {QStringLiteral("captionFirst"), caption.first},
      {QStringLiteral("captionTag"), caption.tag},
      {QStringLiteral("quality"), unavailable ? QString() : quality.value_or(QString())},
  };
}

}  // namespace ombrix
