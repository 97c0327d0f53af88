#pragma once
// The browser's vocabulary: its four content sections, the focus zones, the places focus can
// be sent to when a search field or the top bar is left, and the pure rules of those moves.
#include "services/catalog/catalog_section_loader.h"
#include "ui/kit/tv_search_field.h"

#include <QString>
#include <optional>

namespace ombrix {

enum class ContentSection { live, movies, series, radios };
// "live", "movies", "series", "radios".
QString contentSectionName(ContentSection section);
// Also takes "radio" (the home screen's word) and "tv".
std::optional<ContentSection> contentSectionFromName(const QString& name);
// Radio stations come with the live section's load.
CatalogSection loaderSectionOf(ContentSection section);
inline bool isVodSection(ContentSection s) { return s == ContentSection::movies || s == ContentSection::series; }

// Zones in dispatch order: category panel, channel panel (rows, poster grid or master list),
// preview panel (live and radio only), top bar.
enum class BrowserZone { cat, ch, preview, top };
QString browserZoneName(BrowserZone zone);

enum class BrowserNode { top, catSearch, catRail, chSearch, chResults, preview };
enum class BrowserTopOutcome { stay, leave, pop };

// Where focus goes when `node` is left by `exit`; none keeps it in the field. `last` is the
// search field that was left upward into the top bar.
std::optional<BrowserNode> browserSearchTarget(BrowserNode node, kit::TvSearchExit exit,
                                               std::optional<BrowserNode> last);
// Where Down (or Back) in the top bar returns to.
BrowserNode browserTopReturn(std::optional<BrowserNode> node);

// What a build of the live and radio sections shows while the live list is empty.
enum class LivePanelKind { none, preparing, busy, failed, checking };

// What a build shows: the three-panel layout or one of the full-screen placeholders.
enum class BrowserView { layout, loading, emptyLibrary, preparing, busy, panel };
QString browserViewName(BrowserView view);

}  // namespace ombrix
