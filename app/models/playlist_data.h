#pragma once
// The loaded catalogue of one playlist: four item lists, the category map and the source's
// metadata. Built once and replaced as a whole by the playlist service, which announces each
// new catalogue through its revision counter.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "models/channel.h"
#include "platform/json.h"

namespace ombrix {

using ChannelList = QList<Channel>;

// Group title to its items, in the order in which the groups first appeared.
class CategoryMap {
public:
  void append(const QString& group, const Channel& item);
  void insert(const QString& group, ChannelList items);
  const ChannelList& value(const QString& group) const;
  bool contains(const QString& group) const { return _items.contains(group); }
  const QStringList& keys() const { return _order; }
  qsizetype size() const { return _order.size(); }
  bool isEmpty() const { return _order.isEmpty(); }

private:
  QStringList _order;
  QHash<QString, ChannelList> _items;
};

struct PlaylistData {
  QString name;  // "M3U", "Xtream" or "Playlist"
  ChannelList liveTv;
  ChannelList movies;
  ChannelList series;
  ChannelList radios;
  CategoryMap categories;
  platform::OJson metadata = platform::OJson::object();

  qsizetype liveCount() const { return liveTv.size(); }
  qsizetype movieCount() const { return movies.size(); }
  qsizetype seriesCount() const { return series.size(); }
  qsizetype radioCount() const { return radios.size(); }

  // The catalogue reduced to its live section: "Playlist", no movies, series or
  // categories; radios and metadata kept.
  PlaylistData liveOnly() const;
};

using PlaylistDataPtr = std::shared_ptr<const PlaylistData>;

// Observable revision counter: raised by one on every published catalogue; listeners
// re-read the catalogue rather than receive it.
class PlaylistDataRevision : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  int value() const { return _value; }
  void bump() { emit changed(++_value); }

signals:
  void changed(int revision);

private:
  int _value = 0;
};

}  // namespace ombrix
