#pragma once
// One catalogue item: live channel, radio station, movie, series, episode or catch-up item.
// A Channel is a handle to immutable shared data: copies are the same item, and equality
// (and the hash) is identity. Code that matches items by id, URL or title does so
// explicitly.
//
// Catalogues hold a million items, so an item is one compact block: its texts as UTF-8 side
// by side behind a small header, shared by an 8-byte handle. Accessors build their QString
// on each call (return by value; keep a copy rather than a reference or a view), and the
// *Utf8 views read the texts without converting them.
#include <QList>
#include <QString>
#include <optional>
#include <string_view>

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

// The same fields as borrowed UTF-8 text, for builders that already hold UTF-8 (parsers).
// Every text must be valid UTF-8.
struct ChannelUtf8 {
  std::string_view id;
  std::string_view name;
  std::string_view streamUrl;
  std::optional<std::string_view> logoUrl;
  std::optional<std::string_view> groupTitle;
  std::optional<std::string_view> tvgId;
  std::optional<std::string_view> tvgChno;
  std::optional<std::string_view> tvgProgram;
  std::string_view type = "live";
  int catchupDays = 0;
};

struct HistoryRow;

namespace detail {
struct ChannelRep;
}

// Builds many items at once (a parser): their blocks are carved out of shared 2 MiB slabs
// instead of one allocation each. A slab is freed when the last item in it goes, so an
// item kept long after its catalogue keeps its slab. One thread at a time builds with an
// arena; its items may be used and released on any thread.
class ChannelArena {
public:
  static constexpr size_t kSlabBytes = 2 * 1024 * 1024;
  ChannelArena() = default;
  ~ChannelArena();
  ChannelArena(const ChannelArena&) = delete;
  ChannelArena& operator=(const ChannelArena&) = delete;

  // Room for one item block, or nullptr when it is too large for a slab.
  void* allocate(size_t bytes);

private:
  void closeSlab() noexcept;
  void* _slab = nullptr;
  size_t _used = 0;
};

class Channel {
public:
  Channel() noexcept = default;  // a null item; accessors give empty values
  explicit Channel(const ChannelFields& fields);
  static Channel fromUtf8(const ChannelUtf8& fields, ChannelArena* arena = nullptr);

  Channel(const Channel& other) noexcept;
  Channel(Channel&& other) noexcept : _d(other._d) { other._d = nullptr; }
  Channel& operator=(const Channel& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  ~Channel();

  bool isNull() const { return !_d; }
  QString id() const;
  QString name() const;
  QString streamUrl() const;
  std::optional<QString> logoUrl() const;
  std::optional<QString> groupTitle() const;
  std::optional<QString> tvgId() const;
  std::optional<QString> tvgChno() const;
  std::optional<QString> tvgProgram() const;
  QString type() const;
  int catchupDays() const;
  ChannelFields fields() const;

  // Views of the stored UTF-8 texts, valid while this item (any copy of it) lives.
  std::string_view idUtf8() const;
  std::string_view nameUtf8() const;
  std::string_view streamUrlUtf8() const;
  std::optional<std::string_view> logoUrlUtf8() const;
  std::optional<std::string_view> groupTitleUtf8() const;
  std::string_view typeUtf8() const;
  ChannelUtf8 utf8() const;

  // The name cleaned by TextSanitizer::clean; screens show this, never the raw name.
  QString displayName() const;

  bool operator==(const Channel& other) const { return _d == other._d; }
  bool operator!=(const Channel& other) const { return _d != other._d; }
  const void* identity() const { return _d; }

  // History-row JSON: "id", "name", "streamUrl", "logoUrl", "groupTitle", "type" and
  // "idn" (only when given), in this order.
  platform::OJson toHistoryRow(const std::optional<platform::OJson>& idn = std::nullopt) const;
  // None when the value is not an object or a present key is not text (or null).
  static std::optional<HistoryRow> fromHistoryRow(const platform::OJson& row);
  // Reads a JSON array of rows, skipping the invalid ones; a non-array gives an empty list.
  static QList<HistoryRow> readHistoryRows(const platform::OJson& rows);

private:
  explicit Channel(detail::ChannelRep* d) noexcept : _d(d) {}
  detail::ChannelRep* _d = nullptr;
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

// One pointer: moved around by memory copy when lists grow.
Q_DECLARE_TYPEINFO(ombrix::Channel, Q_RELOCATABLE_TYPE);

template <>
struct std::hash<ombrix::Channel> {
  size_t operator()(const ombrix::Channel& c) const noexcept { return std::hash<const void*>()(c.identity()); }
};
