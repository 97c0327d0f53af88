#pragma once
// The phone browser's cells as data: the quality badge rule, the panel-layout column rules
// and what a live row, a poster cell, a caption, a logo and a search-result thumbnail show.
// The QML cells (qml/Phone*.qml) only draw these maps; nothing here holds state.
#include <QString>
#include <QVariantMap>
#include <optional>

#include "models/channel.h"

namespace ombrix::phone_cells {

// "4K", "FHD", "HD", "RAW" or none, from the upper-cased name (first rule that matches).
std::optional<QString> phoneQualityLabel(const QString& name);
// Columns of the content pane beside the category panel.
int phonePaneLiveColumns(double width);
int phonePanePosterColumns(double width);

// First character of the trimmed text, upper-cased; "?" for blank text.
QString initialOf(const QString& text);

// The caption line: year and qualifier joined by " · " (`first`) and the tag; empty when the
// caption takes no space.
struct CaptionParts {
  QString first;
  QString tag;
  bool empty() const { return first.isEmpty() && tag.isEmpty(); }
};
CaptionParts captionOf(const std::optional<QString>& year, const std::optional<QString>& qualifier,
                       const std::optional<QString>& tag);

// {title, category, programme, quality, logo, initial}: a live row for `category` (used for
// the title split; shown only when `showCategory`).
QVariantMap liveRowData(const Channel& channel, const std::optional<QString>& category, bool showCategory);
// {title, captionFirst (year · qualifier), captionTag, initial, art}: a poster cell.
QVariantMap posterCellData(const Channel& channel);
// {thumb, initial}: the small art of a search result.
QVariantMap thumbData(const Channel& channel);

}  // namespace ombrix::phone_cells
