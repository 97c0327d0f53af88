#pragma once
// The decoded guide file of one provider. Decoding checks the whole file (checksums,
// offsets) but copies no programme data: columns and text sections stay views over the
// file bytes, which the store keeps alive; schedules are decoded per channel on first use.
// A default-constructed store stands for "no guide loaded".
//
// Threads: decode on any thread and hand the store over; afterwards only one thread (the UI
// thread) calls resolve() and scheduleOf(): the schedule cache is not synchronised. Copies
// share the same tables and cache.
#include "services/epg/epg_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>


namespace ombrix {

// A file that is not a valid guide file. what() is one of the fixed messages ("EPG store
// truncated", "EPG store checksum mismatch", ...) or "corrupt EPG store (<reason>)".
class EpgFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class EpgStore {
public:
  EpgStore() = default;

  // Throws EpgFormatError.
  static EpgStore decode(QByteArray bytes);
  // Never throws; on failure returns nullopt and, when given, the message in *error.
  static std::optional<EpgStore> tryDecode(QByteArray bytes, QString* error = nullptr);
  // Maps the file (one read into an owned buffer on Windows); the store keeps the bytes alive,
  // so the file may be replaced by rename or deleted meanwhile. Missing or unreadable file:
  // nullopt with an "io: ..." message; a damaged one: the decode message.
  static std::optional<EpgStore> tryDecodeFile(const QString& path, QString* error = nullptr);

  bool hasTables() const { return bool(_data); }
  qint64 fetchedAtMs() const { return _fetchedAtMs; }
  qint64 minStartMs() const { return _minStartMs; }
  qint64 maxStopMs() const { return _maxStopMs; }
  qint64 wireBytes() const { return _wireBytes; }
  qint64 xmlBytes() const { return _xmlBytes; }
  const QString& source() const { return _source; }
  int channels() const { return _channels; }
  int programmes() const { return _programmes; }

  // Channel index for a playlist channel (its tvg-id, possibly empty, and its cleaned
  // display name), or -1.
  int resolve(const QString& tvgId, const QString& name) const;
  // The channel's programmes in start order; empty for an unknown index. The list is built
  // once and the same (shared) list is returned on later calls.
  QList<EpgEntry> scheduleOf(int index) const;

  // Channel id of an index (for diagnostics and tests); empty when out of range.
  QString channelId(int index) const;

  struct Data;

private:
  qint64 _fetchedAtMs = 0;
  qint64 _minStartMs = 0;
  qint64 _maxStopMs = 0;
  qint64 _wireBytes = 0;
  qint64 _xmlBytes = 0;
  QString _source;
  int _channels = 0;
  int _programmes = 0;
  std::shared_ptr<Data> _data;

  static EpgStore decodeImpl(QByteArray bytes, std::shared_ptr<const void> mapping);
  static EpgStore decodeGuarded(QByteArray bytes, std::shared_ptr<const void> mapping);
};

}  // namespace ombrix
