#pragma once
// The catalogue as the favourite lookups of the running program see it: the in-memory live
// and radio lists of the playlist service, the section loader's counts, revision and running
// job, and catalog.db and the prepared store through the default lookups.
#include "services/fav/fav_channel_lookup.h"

namespace ombrix {

class AppCatalogView final : public FavCatalogView {
public:
  ChannelList liveChannels() const override;
  ChannelList radioChannels() const override;
  bool playlistLoaded() const override;
  qint64 movieCount() const override;
  qint64 seriesCount() const override;
  // Raised by every reload of a section and every replacement of the in-memory catalogue.
  qint64 sectionsRevision() const override;
  bool sectionLoading() const override;
  bool usePreparedFor(const QString& section) const override;
};

}  // namespace ombrix
