#include "widgets/guide/live_channels_state.h"

#include "providers/app_provider.h"
#include "services/catalog/catalog_section_loader.h"

namespace ombrix::widgets {

bool liveChannelsRestoring(AppProvider& p) {
  return p.providerState() == AppProvider::ProviderLinkState::restoring || (p.playlistLoading() && !p.playlistData()) ||
         CatalogSectionLoader::instance().statusOf(CatalogSection::live).loading;
}

}  // namespace ombrix::widgets
