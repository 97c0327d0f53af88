/*
 * Answers catalogue questions from the playlist service and the section loader at the moment of
 * each call. It keeps no copy, so two calls in a row may see different catalogues.
 */
#include "main/app_catalog_view.h"

#include "services/catalog/catalog_section_loader.h"
#include "services/playlists/playlist_service.h"

namespace ombrix {

ChannelList AppCatalogView::liveChannels() const {
  // Fetched once, so the null check and the read concern the same catalogue; none loaded gives an
  // empty list.
  const PlaylistDataPtr data = PlaylistService::instance().cached();
  return data ? data->liveTv : ChannelList();
}

ChannelList AppCatalogView::radioChannels() const {
  const PlaylistDataPtr data = PlaylistService::instance().cached();
  return data ? data->radios : ChannelList();
}

bool AppCatalogView::playlistLoaded() const { return PlaylistService::instance().cached() != nullptr; }

qint64 AppCatalogView::movieCount() const { return CatalogSectionLoader::instance().moviesCount(); }

qint64 AppCatalogView::seriesCount() const { return CatalogSectionLoader::instance().seriesCount(); }

qint64 AppCatalogView::sectionsRevision() const {
  // The section revision fills the upper 32 bits: revisions 2 and 5 give 8589934597. A change in
  // either number changes the result while the playlist revision fits in the lower half.
  return (qint64(CatalogSectionLoader::instance().revision()) << 32) + PlaylistService::instance().revision();
}

bool AppCatalogView::sectionLoading() const { return CatalogSectionLoader::instance().runningSection().has_value(); }

bool AppCatalogView::usePreparedFor(const QString& section) const {
  if (section == QLatin1String("movies")) return CatalogSectionLoader::instance().usePreparedFor(CatalogSection::movies);
  if (section == QLatin1String("series")) return CatalogSectionLoader::instance().usePreparedFor(CatalogSection::series);
  // Other section names have no prepared data.
  return false;
}

}  // namespace ombrix
