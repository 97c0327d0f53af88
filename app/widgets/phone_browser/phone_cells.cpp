/*
 * Turns a channel into the maps that live rows, poster cells and thumbnails are drawn from, and
 * works out how many columns fit a pane. Names are cleaned and split into title and caption parts,
 * and image addresses go through the cached image provider under a kind chosen by type. Missing
 * values become empty strings, so the keys of each map are the same for every channel.
 */
#include "widgets/phone_browser/phone_cells.h"

#include <algorithm>
#include <cmath>

#include "services/fav/library_art.h"
#include "ui/images/cached_image_provider.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"
#include "utils/title_split.h"

namespace ombrix::phone_cells {

namespace {

QString phoneCellsImageKind(const QString& type) {
  if (type == QLatin1String("series")) return QStringLiteral("series");
  if (type == QLatin1String("movie")) return QStringLiteral("movie");
  // Live channels and unknown types both end up here.
  return QStringLiteral("logo");
}

QString phoneCellsSource(const QString& type, const QString& url, const Channel& channel) {
  const QString u = url.trimmed();
  if (u.isEmpty()) return {};
  const QString original = channel.logoUrl().value_or(QString()).trimmed();
  // The channel's own logo address goes along only when it differs from the chosen one, so the
  // provider is not given the same address twice.
  return ui::CachedImageProvider::sourceFor(phoneCellsImageKind(type), u, u == original ? QString() : original);
}

}  // namespace

// The order of the tests decides: a name with both "4K" and "1080" gives 4K. The space in " HD"
// keeps "UHD" from counting as HD, and also means a name that begins with "HD" gets no label from
// it.
std::optional<QString> phoneQualityLabel(const QString& name) {
  const QString n = name.toUpper();
  if (n.contains(QLatin1String("4K")) || n.contains(QLatin1String("2160"))) return QStringLiteral("4K");
  if (n.contains(QLatin1String("FHD")) || n.contains(QLatin1String("1080"))) return QStringLiteral("FHD");
  if (n.contains(QLatin1String(" HD"))) return QStringLiteral("HD");
  if (n.contains(QLatin1String("RAW"))) return QStringLiteral("RAW");
  return std::nullopt;
}

int phonePaneLiveColumns(double width) {
  // A width of 800 gives 784 / 268, so 2 columns; the second column appears at 552.
  return std::clamp(static_cast<int>(std::floor((width - 24 + 8) / 268)), 1, 4);
}

int phonePanePosterColumns(double width) {
  // A width of 360 works out at 2 and is raised to 3; the fourth column appears at 606 and the
  // fifth at 752.
  return std::clamp(static_cast<int>(std::floor((width - 32 + 10) / 146)), 3, 5);
}

QString initialOf(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QStringLiteral("?");
  // A surrogate pair is one character to the reader.
  const int n = t.at(0).isHighSurrogate() && t.size() > 1 ? 2 : 1;
  // Upper-casing can lengthen the text, as "ß" becomes "SS".
  return t.left(n).toUpper();
}

CaptionParts captionOf(const std::optional<QString>& year, const std::optional<QString>& qualifier,
                       const std::optional<QString>& tag) {
  // Joining a list puts the separator in only when both parts exist: "2021" and "Extended" give
  // "2021 · Extended", "2021" alone stays bare.
  QStringList first;
  if (year && !year->isEmpty()) first << *year;
  if (qualifier && !qualifier->isEmpty()) first << *qualifier;
  return {first.join(QStringLiteral(" · ")), tag.value_or(QString())};
}

QVariantMap liveRowData(const Channel& channel, const std::optional<QString>& category, bool showCategory) {
  const QString cat = category.value_or(QString()).trimmed();
  const QString programme = channel.tvgProgram().value_or(QString()).trimmed();
  // Quality is read from the raw name, independently of the title split below.
  const auto quality = phoneQualityLabel(channel.name());
  // The splitter gets the category even when showCategory is false; that flag affects only the
  // category text.
  const TagSplit split = title_split::splitLiveTitle(
      TextSanitizer::clean(channel.name()), cat.isEmpty() ? std::nullopt : std::optional<QString>(cat));
  return {{QStringLiteral("title"), split.title},
          {QStringLiteral("category"), showCategory ? cat : QString()},
          {QStringLiteral("programme"), programme},
          {QStringLiteral("quality"), quality.value_or(QString())},
          {QStringLiteral("logo"), phoneCellsSource(QStringLiteral("live"), channel.logoUrl().value_or(QString()), channel)},
          {QStringLiteral("initial"), initialOf(channel.name())}};
}

QVariantMap posterCellData(const Channel& channel) {
  // Anything that is not a series is treated as a movie, for the title rules and the image kind
  // alike.
  const QString kind = channel.type() == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
  const DisplayParts parts = DisplayTitle::of(TextSanitizer::clean(channel.name()), kind);
  const CaptionParts caption = captionOf(parts.year, parts.qualifier, parts.tag);
  return {{QStringLiteral("title"), parts.title},
          {QStringLiteral("captionFirst"), caption.first},
          {QStringLiteral("captionTag"), caption.tag},
          {QStringLiteral("initial"), initialOf(parts.title)},
          {QStringLiteral("art"), phoneCellsSource(kind, channelArtUrl(channel), channel)}};
}

QVariantMap thumbData(const Channel& channel) {
  // Passes the channel's real type, so a live channel gets the logo kind here.
  return {{QStringLiteral("thumb"), phoneCellsSource(channel.type(), channelThumbUrl(channel), channel)},
          {QStringLiteral("initial"), initialOf(TextSanitizer::clean(channel.name()))}};
}

}  // namespace ombrix::phone_cells
