/*
 * Turns the browser's section, zone and view values into text, reads a section name back, and
 * decides where focus lands when a search field or the top bar is left. Each function depends on
 * its arguments alone and keeps no state. The focus rules work as a pair: browserSearchTarget
 * settles moves out of the two search fields itself and hands a downward or Back move from the top
 * bar to browserTopReturn.
 */
#include "screens/browser/browser_nav.h"


namespace ombrix {

QString contentSectionName(ContentSection section) {
  switch (section) {
    case ContentSection::live: return QStringLiteral("live");
    case ContentSection::movies: return QStringLiteral("movies");
    case ContentSection::series: return QStringLiteral("series");
    case ContentSection::radios: return QStringLiteral("radios");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new section is left out.
  return QStringLiteral("live");
}

std::optional<ContentSection> contentSectionFromName(const QString& name) {
  // Spaces and letter case do not matter: " Movie " becomes "movie" and gives movies.
  const QString n = name.trimmed().toLower();
  if (n == QLatin1String("live") || n == QLatin1String("tv")) return ContentSection::live;
  if (n == QLatin1String("movies") || n == QLatin1String("movie")) return ContentSection::movies;
  if (n == QLatin1String("series")) return ContentSection::series;
  if (n == QLatin1String("radios") || n == QLatin1String("radio")) return ContentSection::radios;
  return std::nullopt;
}

CatalogSection loaderSectionOf(ContentSection section) {
  switch (section) {
    case ContentSection::movies: return CatalogSection::movies;
    case ContentSection::series: return CatalogSection::series;
    case ContentSection::live:
    case ContentSection::radios: return CatalogSection::live;
  }
  return CatalogSection::live;
}

QString browserZoneName(BrowserZone zone) {
  switch (zone) {
    case BrowserZone::cat: return QStringLiteral("cat");
    case BrowserZone::ch: return QStringLiteral("ch");
    case BrowserZone::preview: return QStringLiteral("preview");
    case BrowserZone::top: return QStringLiteral("top");
  }
  return QStringLiteral("cat");
}

QString browserViewName(BrowserView view) {
  switch (view) {
    case BrowserView::layout: return QStringLiteral("layout");
    case BrowserView::loading: return QStringLiteral("loading");
    case BrowserView::emptyLibrary: return QStringLiteral("empty");
    case BrowserView::preparing: return QStringLiteral("preparing");
    case BrowserView::busy: return QStringLiteral("busy");
    case BrowserView::panel: return QStringLiteral("panel");
  }
  return QStringLiteral("layout");
}

std::optional<BrowserNode> browserSearchTarget(BrowserNode node, kit::TvSearchExit exit,
                                               std::optional<BrowserNode> last) {
  using E = kit::TvSearchExit;
  switch (node) {
    case BrowserNode::catSearch:
      switch (exit) {
        case E::up: return BrowserNode::top;
        case E::down: return BrowserNode::catRail;
        case E::left: return std::nullopt;
        case E::right: return BrowserNode::chSearch;
        case E::back: return BrowserNode::catRail;
      }
      break;
    case BrowserNode::chSearch:
      switch (exit) {
        case E::up: return BrowserNode::top;
        case E::down: return BrowserNode::chResults;
        case E::left: return BrowserNode::catSearch;
        case E::right: return std::nullopt;
        case E::back: return BrowserNode::chResults;
      }
      break;
    case BrowserNode::top:
      // Up, left and right give none here. With the preview as `last`, Down gives chResults.
      if (exit == E::down || exit == E::back) return browserTopReturn(last);
      return std::nullopt;
    default: break;
  }
  return std::nullopt;
}

BrowserNode browserTopReturn(std::optional<BrowserNode> node) {
  // With no remembered field the category list is the fallback.
  if (!node) return BrowserNode::catRail;
  switch (*node) {
    case BrowserNode::catSearch:
    case BrowserNode::catRail:
    case BrowserNode::chSearch:
    case BrowserNode::chResults: return *node;
    // The preview is not returned to directly; focus goes to the results list instead.
    case BrowserNode::preview: return BrowserNode::chResults;
    // Returning top would leave focus where it already is.
    case BrowserNode::top: return BrowserNode::catRail;
  }
  return BrowserNode::catRail;
}

}  // namespace ombrix
