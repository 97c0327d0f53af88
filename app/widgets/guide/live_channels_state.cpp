/*
 * Combines the caller's snapshot with the loader's flag as it stands at the call; one true value
 * suffices.
 */
#include "widgets/guide/live_channels_state.h"

#include "services/catalog/catalog_section_loader.h"

namespace ombrix::widgets {

bool liveChannelsRestoring(const LiveSourceState& source) {
  return source.linkRestoring || source.loadingWithoutData ||
         CatalogSectionLoader::instance().statusOf(CatalogSection::live).loading;
}

}  // namespace ombrix::widgets
