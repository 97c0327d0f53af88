#pragma once
// Channels grouped by guide category, keeping only the channels a row provider gives rows
// for (the guide: a non-empty schedule; catch-up: a marker for channels with an archive).
// Built on the UI thread in time slices; A–Z and Z–A views are made on first use, and the
// rows of each of their categories are sorted only when first read. UI-thread objects.
#include "models/channel.h"
#include "platform/async.h"
#include "services/epg/epg_entry.h"
#include "utils/channel_sort.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ombrix {

class EpgService;

struct GuideRow {
  GuideRow(Channel channel, QList<EpgEntry> entries) : channel(std::move(channel)), entries(std::move(entries)) {}
  Channel channel;
  QList<EpgEntry> entries;
  // The channel's cleaned name, computed once.
  const QString& name() const;

private:
  mutable std::optional<QString> _name;
};
using GuideRowPtr = std::shared_ptr<const GuideRow>;

class GuideCat {
public:
  GuideCat(QString key, QList<GuideRowPtr> rows);
  // A category of an A–Z or Z–A view: rows sorted on first read.
  static std::shared_ptr<GuideCat> lazy(QString key, QList<GuideRowPtr> sourceRows, ChannelSortMode mode);

  const QString& key() const { return _key; }
  int count() const { return _count; }
  const QList<GuideRowPtr>& rows() const;
  const QString& label() const;
  bool isUncategorized() const;

private:
  GuideCat() = default;
  QString _key;
  int _count = 0;
  mutable std::optional<QList<GuideRowPtr>> _rows;
  mutable QList<GuideRowPtr> _sourceRows;
  std::optional<ChannelSortMode> _mode;
  mutable std::optional<QString> _label;
};
using GuideCatPtr = std::shared_ptr<const GuideCat>;

class GuideIndex;
using GuideIndexPtr = std::shared_ptr<const GuideIndex>;

class GuideIndex : public std::enable_shared_from_this<GuideIndex> {
public:
  explicit GuideIndex(QList<GuideCatPtr> categories, std::optional<QByteArray> dataFlags = std::nullopt);
  static GuideIndexPtr empty();

  const QList<GuideCatPtr>& categories() const { return _categories; }
  // One byte per channel of the built list: 1 when it got a row.
  const std::optional<QByteArray>& dataFlags() const { return _dataFlags; }

  // The index itself for provider order (and favourites-first); a memoised view for A–Z/Z–A.
  GuideIndexPtr orderedFor(ChannelSortMode mode) const;
  int indexOfKey(const QString& key) const;

private:
  QList<GuideCatPtr> _categories;
  std::optional<QByteArray> _dataFlags;
  mutable std::map<ChannelSortMode, GuideIndexPtr> _views;
};

// "Uncategorized" for a missing or blank group title.
QString guideCategoryKey(const Channel& channel);

using GuideRowsOf = std::function<QList<EpgEntry>(const Channel&)>;

// Null when cancelled. Yields after every 64 channels once 6 ms have passed; isCancelled is
// asked before the first channel, at each pause and after the last. A row provider's
// exception propagates.
platform::Task<GuideIndexPtr> buildGuideIndex(QList<Channel> channels, GuideRowsOf rowsOf,
                                              std::function<bool()> isCancelled,
                                              std::function<void(double)> onProgress = {});

QByteArray guideDataFlagsFromIndex(const QList<Channel>& channels, const GuideIndex& index);

// One slot: the last index, for one channel list object (held weakly) and one guide data
// version. Emptied when the guide's data version moves on or the guide is cleared.
class GuideIndexCache : public QObject {
  Q_OBJECT

public:
  static GuideIndexCache& instance();  // follows EpgService::instance()
  explicit GuideIndexCache(EpgService* service, QObject* parent = nullptr);

  GuideIndexPtr lookup(const std::shared_ptr<const QList<Channel>>& channels, int version) const;
  void store(const std::shared_ptr<const QList<Channel>>& channels, int version, GuideIndexPtr index);
  void clear();
  int version() const { return _version; }

private:
  EpgService* _service;
  std::weak_ptr<const QList<Channel>> _list;
  int _version = -1;
  GuideIndexPtr _index;
  bool _listening = false;
};

}  // namespace ombrix
