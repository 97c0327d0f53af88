/*
 * Picks the picture address and request headers for an item, in a full and a thumbnail form. Each
 * headers function repeats the rewrite of its URL function on the same trimmed logo, so the two
 * must change together or the headers would belong to another address.
 */
#include "services/fav/library_art.h"

#include "services/images/poster_urls.h"

namespace ombrix {

namespace {

bool artIsPoster(const Channel& item) {
  const QString type = item.type();
  return type == QLatin1String("movie") || type == QLatin1String("series");
}

}  // namespace

QString channelArtUrl(const Channel& item) {
  const QString logo = item.logoUrl().value_or(QString());
  // Returns before the trim, so a channel logo keeps outer blanks; a missing logo gives an empty
  // string.
  if (!artIsPoster(item)) return logo;
  return images::tieredPosterUrl(logo.trimmed());
}

std::optional<QMap<QString, QString>> channelArtHeaders(const Channel& item) {
  if (!artIsPoster(item)) return std::nullopt;
  const QString original = item.logoUrl().value_or(QString()).trimmed();
  return images::posterHeadersFor(images::tieredPosterUrl(original), original);
}

QString channelThumbUrl(const Channel& item) {
  const QString logo = item.logoUrl().value_or(QString());
  if (!artIsPoster(item)) return logo;
  return images::thumbPosterUrl(logo.trimmed());
}

std::optional<QMap<QString, QString>> channelThumbHeaders(const Channel& item) {
  if (!artIsPoster(item)) return std::nullopt;
  const QString original = item.logoUrl().value_or(QString()).trimmed();
  return images::posterHeadersFor(images::thumbPosterUrl(original), original);
}

}  // namespace ombrix
