#pragma once
// One catalogue item: live channel, radio station, movie, series, episode or catch-up item.
// A Channel is a handle to immutable shared data: copies are the same item, and equality
// (and the hash) is identity. Code that matches items by id, URL or title does so
// explicitly.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "platform/json.h"

namespace ombrix {

struct ChannelFields {
  QString id;
  QString name;
  QString streamUrl;
  std::optional<QString> logoUrl;
  std::optional<QString> groupTitle;
  std::optional<QString> tvgId;
  std::optional<QString> tvgChno;
  std::optional<QString> tvgProgram;
  QString type = QStringLiteral("live");  // "live", "movie", "series", "radio" or "catchup"
  int catchupDays = 0;                    // 0 = no archive
};

struct HistoryRow;

class Channel {
public:
  Channel() = default;  // a null item; accessors give empty values
  explicit Channel(ChannelFields fields);

  bool isNull() const { return !_d; }
  const QString& id() const { return f().id; }
  const QString& name() const { return f().name; }
  const QString& streamUrl() const { return f().streamUrl; }
  const std::optional<QString>& logoUrl() const { return f().logoUrl; }
  const std::optional<QString>& groupTitle() const { return f().groupTitle; }
  const std::optional<QString>& tvgId() const { return f().tvgId; }
  const std::optional<QString>& tvgChno() const { return f().tvgChno; }
  const std::optional<QString>& tvgProgram() const { return f().tvgProgram; }
  const QString& type() const { return f().type; }
  int catchupDays() const { return f().catchupDays; }
  const ChannelFields& fields() const { return f(); }

  // The name cleaned by TextSanitizer::clean; screens show this, never the raw name.
  QString displayName() const;

  bool operator==(const Channel& other) const { return _d == other._d; }
  bool operator!=(const Channel& other) const { return _d != other._d; }
  const void* identity() const { return _d.get(); }

  // History-row JSON: "id", "name", "streamUrl", "logoUrl", "groupTitle", "type" and
  // "idn" (only when given), in this order.
  platform::OJson toHistoryRow(const std::optional<platform::OJson>& idn = std::nullopt) const;
  // None when the value is not an object or a present key is not text (or null).
  static std::optional<HistoryRow> fromHistoryRow(const platform::OJson& row);
  // Reads a JSON array of rows, skipping the invalid ones; a non-array gives an empty list.
  static QList<HistoryRow> readHistoryRows(const platform::OJson& rows);

private:
  const ChannelFields& f() const;
  std::shared_ptr<const ChannelFields> _d;
};

// A history row read back: the item and its optional continue-watching identity extras.
struct HistoryRow {
  Channel channel;
  std::optional<platform::OJson> idn;
};

inline size_t qHash(const Channel& c, size_t seed = 0) noexcept {
  return ::qHash(reinterpret_cast<quintptr>(c.identity()), seed);
}

}  // namespace ombrix

template <>
struct std::hash<ombrix::Channel> {
  size_t operator()(const ombrix::Channel& c) const noexcept { return std::hash<const void*>()(c.identity()); }
};
