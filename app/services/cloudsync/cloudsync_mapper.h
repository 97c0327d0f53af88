#pragma once
// Under which group and id a history row synced from another device is stored here: the id
// of a matching local channel, an id derived from the URL, or an identity-only id for a row
// of another provider line.
#include <QString>
#include <optional>

#include "models/channel.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/cw/cw_identity.h"

namespace ombrix {

struct SyncStoredId {
  std::optional<QString> group;
  QString id;
  bool operator==(const SyncStoredId&) const = default;
};

struct SyncForeignId {
  std::optional<QString> group;  // always none
  QString id;                    // "cwx_" + 12 hex digits
  CwIdentity identity;
};

class SyncIdentity {
public:
  // catalogue: a channel of this catalogue found for the row's URL; local: the channel of a
  // local history row with the same URL or signature. None when a parental PIN is set and
  // the row would be stored without a group.
  static std::optional<SyncStoredId> derive(const SyncHistory& row, const std::optional<Channel>& local, bool pinSet,
                                            const std::optional<Channel>& catalogue = std::nullopt);
  static std::optional<SyncForeignId> deriveForeign(const SyncHistory& row,
                                                    const std::optional<TitleIdentity>& identity);
};

}  // namespace ombrix
