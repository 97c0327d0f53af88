#pragma once
// Reads the rows of a raw movies or series listing (a JSON array of objects) straight from
// its file without building the JSON tree: per row only the thirteen keys the preparer needs
// are captured, into one reused VodRow. Anything but well-formed input of that shape gives
// up with a VodScanBailout naming the reason (the preparer then decodes the whole file).
// Memory stays at the buffer (2 MiB, more only for a giant row), one row and a scratch array.
// Single-threaded; one scanner per scan.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;

namespace ombrix {

// A piece of a listing did not end where a row ends (see scanPiece).
class VodScanMisaligned : public std::runtime_error {
 public:
  VodScanMisaligned() : std::runtime_error("the listing piece does not end between rows") {}
};

class VodScanBailout : public std::runtime_error {
 public:
  explicit VodScanBailout(const char* reason)
      : std::runtime_error(std::string("VodScanBailout(") + reason + ")"), _reason(reason) {}
  QString reason() const { return QString::fromLatin1(_reason); }

 private:
  const char* _reason;
};

enum class VodSlot {
  none = 0,
  name = 1,
  title,
  streamId,
  id,
  seriesId,
  directSource,
  streamUrl,
  url,
  containerExtension,
  categoryId,
  streamIcon,
  cover,
  image,
};

struct VodRow {
  static constexpr int kSlots = 13;
  // Absent when the key did not occur in the row or was null; the later of two wins.
  std::array<std::optional<QString>, kSlots + 1> values;

  const std::optional<QString>& operator[](VodSlot slot) const { return values[std::size_t(slot)]; }
  const std::optional<QString>& url() const { return (*this)[VodSlot::url]; }
  void reset() {
    for (auto& s : values) s.reset();
  }
};

class VodRowScanner {
 public:
  // Reads at most max bytes into `into`; answers how many (0 at the end, negative on error).
  using ReadFn = std::function<qint64(std::uint8_t* into, qint64 max)>;
  enum class Step { needMore = 1, end = 2, row = 3 };

  static constexpr qint64 kChunkBytes = 1024 * 1024;
  static constexpr std::size_t kInitialBufferBytes = 2 * 1024 * 1024;
  static constexpr int kMaxDepth = 32;

  // A scanner over an open file (read from its current position, which should be 0).
  static std::unique_ptr<VodRowScanner> fromFile(QIODevice& file);
  // A scanner over bytes in memory (tests, small replies).
  static std::unique_ptr<VodRowScanner> fromBytes(QByteArray bytes);
  VodRowScanner(ReadFn read, qint64 total);

  // The caller's loop: true when row() holds the next row, false at the end. Throws
  // VodScanBailout for unexpected input and std::runtime_error for a read error.
  bool next();
  const VodRow& row() const { return _row; }
  qint64 rows() const { return _rows; }
  // Bytes consumed so far (the scan's progress against total()).
  qint64 consumed() const { return _base + qint64(_position); }
  qint64 total() const { return _total; }
  std::size_t bufferSize() const { return _buffer.size(); }

  // For a scan of one piece of a listing: reading starts between two rows (before the ","
  // that leads to the next row), and the scan ends at `stopAt` (bytes from where reading
  // started), which must fall between two rows; a row running past it throws
  // VodScanMisaligned. -1: to the end of the listing.
  void scanPiece(bool startsBetweenRows, qint64 stopAt);

  // One step of the loop and one refill; next() drives them.
  Step step();
  void fill();

 private:
  enum class State { start, betweenRows, finished };

  std::ptrdiff_t ws(std::size_t i) const;
  std::ptrdiff_t object(std::size_t i);
  std::ptrdiff_t scanString(std::size_t i);
  std::ptrdiff_t skipNumber(std::size_t i) const;
  std::ptrdiff_t literal(std::size_t i, int* which) const;
  std::ptrdiff_t skipNested(std::size_t i);
  QString decode(std::size_t from, std::size_t to);
  bool utf8Valid(std::size_t from, std::size_t to) const;
  Step needMoreOrTruncated() const;

  ReadFn _read;
  qint64 _total = 0;
  std::vector<std::uint8_t> _buffer;
  std::size_t _end = 0;
  std::size_t _position = 0;
  qint64 _base = 0;
  bool _eof = false;
  State _state = State::start;
  qint64 _rows = 0;
  bool _piece = false;  // a later piece: its first row is no listing's first row
  qint64 _stopAt = -1;
  VodRow _row;
  bool _escapeSeen = false;
  bool _nonAsciiSeen = false;
  std::vector<char16_t> _scratch;
  std::array<std::uint8_t, kMaxDepth> _stack{};
  std::shared_ptr<void> _owned;  // what a fromBytes scanner reads from
};

}  // namespace ombrix
