#pragma once
// What a library or continue-watching tile shows, as data the QML tiles draw: the shown name,
// the art source (only http(s) art is fetched), the unavailable badge and the accessible label.
#include <QVariantMap>

#include "l10n/app_localizations.h"
#include "models/channel.h"

namespace ombrix {

// Live and radio: the cleaned name; other kinds: the display title with its year.
QString libraryShownName(const Channel& item, const AppLocalizations& l10n);
// "Other version", "Similar title" or "Not in this playlist".
QString libraryUnavailableBadge(const Channel& item, const AppLocalizations& l10n);
// The shown name, followed by ", " and the badge for an unavailable favourite.
QString libraryTileLabel(const Channel& item, const AppLocalizations& l10n);
// The image source of the item's art through the image caches; "" without http(s) art.
QString libraryArtSource(const Channel& item);
// First character of the trimmed name in upper case, "?" for an empty name.
QString libraryInitial(const QString& name);

// One tile's data: "url", "name", "label", "kind" (live/movies/series), "poster", "art",
// "initial", "unavailable", "badge", "reason" (absent/otherVersion/similar or ""), "category";
// for the phone tiles "phoneTitle", "captionFirst", "captionTag" and "quality".
QVariantMap libraryTileData(const Channel& item, const AppLocalizations& l10n);

}  // namespace ombrix
