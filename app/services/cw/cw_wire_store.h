#pragma once
// For each local continue-watching row (its storage scope and identity key), the stream URLs
// under which it is known on the backend, so removing the row can delete every spelling
// remotely. Bounded: 4 URLs per row, 200 rows, oldest dropped first. UI thread only.
#include <QString>
#include <QStringList>
#include <optional>

#include "services/fav/ordered_map.h"

namespace ombrix {

class CwWireMap {
public:
  static constexpr int kMaxUrlsPerRow = 4;
  static constexpr int kMaxRows = 200;
  static constexpr int kMaxUrl = 2048;

  bool put(const QString& scope, const QString& identityKey, const QString& wireUrl);
  bool move(const QString& scope, const QString& fromKey, const QString& toKey);
  bool removeKey(const QString& scope, const QString& identityKey);
  QStringList urlsFor(const QString& scope, const QString& identityKey) const;
  QStringList allUrls() const;
  bool isEmpty() const { return _rows.isEmpty(); }
  int size() const { return int(_rows.size()); }
  void clear() { _rows.clear(); }

  // {"v":1,"e":[[scope, identity key, [urls]], ...]}; none for an empty map.
  std::optional<QString> encode() const;
  static CwWireMap decode(const std::optional<QString>& text);

private:
  static QString keyOf(const QString& scope, const QString& identityKey);
  OrderedMap<QStringList> _rows;
};

}  // namespace ombrix
