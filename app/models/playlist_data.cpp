/*
 * Keeps a hash of groups and a separate list of their titles in step, since QHash has no order of
 * its own.
 */
#include "models/playlist_data.h"

namespace ombrix {

void CategoryMap::append(const QString& group, const Channel& item) {
  auto it = _items.find(group);
  if (it == _items.end()) {
    _order.append(group);
    it = _items.insert(group, {});
  }
  it->append(item);
}

void CategoryMap::insert(const QString& group, ChannelList items) {
  // Replacing a known group keeps its place in the order.
  if (!_items.contains(group)) _order.append(group);
  _items.insert(group, std::move(items));
}

const ChannelList& CategoryMap::value(const QString& group) const {
  // Static, so the reference returned for an unknown group outlives the call.
  static const ChannelList empty;
  const auto it = _items.constFind(group);
  return it == _items.constEnd() ? empty : *it;
}

PlaylistData PlaylistData::liveOnly() const {
  PlaylistData d;
  d.name = QStringLiteral("Playlist");
  d.liveTv = liveTv;
  d.radios = radios;
  d.metadata = metadata;
  return d;
}

}  // namespace ombrix
