/*
 * Pulls one object at a time out of a JSON array, keeps the values of a fixed set of keys as
 * strings and merely checks the syntax of the rest. next() runs step() over the buffered bytes;
 * when these end inside a row, fill() drops what was consumed, reads more, and the row is scanned
 * again from its start. Buffer indexes therefore hold only until the next fill(), and a helper
 * that answers -1 asks for more bytes. Input outside the accepted form throws VodScanBailout with
 * a short reason.
 */
#include "services/prepared/vod_row_scanner.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace ombrix {
namespace {

// Byte classes inside a string: plain, quote, backslash, control, high (0x80 and above).
enum : std::uint8_t { kPlain = 0, kQuote = 1, kBackslash = 2, kControl = 3, kHigh = 4 };

// Built at compile time, so scanString classifies a byte with one table lookup.
constexpr std::array<std::uint8_t, 256> makeStringClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20)
      t[b] = kControl;
    else if (b == '"')
      t[b] = kQuote;
    else if (b == '\\')
      t[b] = kBackslash;
    else if (b >= 0x80)
      t[b] = kHigh;
    else
      t[b] = kPlain;
  }
  return t;
}
constexpr auto kStringClass = makeStringClasses();

constexpr bool isWs(std::uint8_t b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t'; }
constexpr bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }
// The bytes that may stand right after a number or a literal. This is what rejects "12x" and
// "truex".
constexpr bool isFollower(std::uint8_t b) { return isWs(b) || b == ',' || b == ']' || b == '}'; }
// Answers -1 for a byte that is no hex digit, which scanString uses as its validity test.
constexpr int hexValue(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

[[noreturn]] void bail(const char* reason) { throw VodScanBailout(reason); }

bool keyIs(const std::uint8_t* k, std::size_t n, const char* text) {
  return std::strlen(text) == n && std::memcmp(k, text, n) == 0;
}

// Branches on the length first, so most unrelated keys cost no comparison at all. The match is
// exact and case-sensitive: "Name" gets no slot.
VodSlot slotOf(const std::uint8_t* k, std::size_t n) {
  switch (n) {
    case 2: return keyIs(k, n, "id") ? VodSlot::id : VodSlot::none;
    case 3: return keyIs(k, n, "url") ? VodSlot::url : VodSlot::none;
    case 4: return keyIs(k, n, "name") ? VodSlot::name : VodSlot::none;
    case 5:
      if (keyIs(k, n, "title")) return VodSlot::title;
      if (keyIs(k, n, "cover")) return VodSlot::cover;
      if (keyIs(k, n, "image")) return VodSlot::image;
      return VodSlot::none;
    case 9:
      if (keyIs(k, n, "stream_id")) return VodSlot::streamId;
      if (keyIs(k, n, "series_id")) return VodSlot::seriesId;
      return VodSlot::none;
    case 10: return keyIs(k, n, "stream_url") ? VodSlot::streamUrl : VodSlot::none;
    case 11:
      if (keyIs(k, n, "category_id")) return VodSlot::categoryId;
      if (keyIs(k, n, "stream_icon")) return VodSlot::streamIcon;
      return VodSlot::none;
    case 13: return keyIs(k, n, "direct_source") ? VodSlot::directSource : VodSlot::none;
    case 19: return keyIs(k, n, "container_extension") ? VodSlot::containerExtension : VodSlot::none;
    default: return VodSlot::none;
  }
}

// Substring search that ignores ASCII case in the key; the needle must already be lower case.
// "Stream_ID" contains "id", as 'I' (73) plus 32 is 'i' (105).
bool containsLower(const std::uint8_t* k, std::size_t n, const char* needle) {
  const std::size_t m = std::strlen(needle);
  if (m > n) return false;
  for (std::size_t i = 0; i + m <= n; ++i) {
    std::size_t j = 0;
    while (j < m) {
      std::uint8_t b = k[i + j];
      if (b >= 'A' && b <= 'Z') b = std::uint8_t(b + 32);
      if (b != std::uint8_t(needle[j])) break;
      ++j;
    }
    if (j == m) return true;
  }
  return false;
}

}  // namespace

// The scanner keeps a plain pointer to the device, so the file must stay open and outlive it.
// Reading begins at the device's current position.
std::unique_ptr<VodRowScanner> VodRowScanner::fromFile(QIODevice& file) {
  QIODevice* device = &file;
  return std::make_unique<VodRowScanner>(
      [device](std::uint8_t* into, qint64 max) { return device->read(reinterpret_cast<char*>(into), max); },
      file.size());
}

// The read function holds a raw pointer to Source; _owned keeps that object alive as long as the
// scanner.
std::unique_ptr<VodRowScanner> VodRowScanner::fromBytes(QByteArray bytes) {
  struct Source {
    QByteArray bytes;
    qint64 at = 0;
  };
  auto source = std::make_shared<Source>();
  source->bytes = std::move(bytes);
  const qint64 total = source->bytes.size();
  auto scanner = std::make_unique<VodRowScanner>(
      [raw = source.get()](std::uint8_t* into, qint64 max) {
        // Once all bytes are handed out n is 0, which fill() takes as the end of the input.
        const qint64 n = std::min(max, raw->bytes.size() - raw->at);
        if (n > 0) std::memcpy(into, raw->bytes.constData() + raw->at, std::size_t(n));
        raw->at += std::max<qint64>(n, 0);
        return std::max<qint64>(n, 0);
      },
      total);
  scanner->_owned = std::move(source);
  return scanner;
}

VodRowScanner::VodRowScanner(ReadFn read, qint64 total)
    : _read(std::move(read)), _total(total), _buffer(kInitialBufferBytes), _scratch(4096) {}

// Prepares a scan of a part of the array, before the first next(). With startsBetweenRows the
// input begins after a row, as in ",{...}", so no "[" is expected and the first-row test is off. A
// negative stopAt means reading up to the closing "]".
void VodRowScanner::scanPiece(bool startsBetweenRows, qint64 stopAt) {
  _piece = startsBetweenRows;
  if (startsBetweenRows) _state = State::betweenRows;
  _stopAt = stopAt;
}

// True means that _row holds a complete row; false means the end, and further calls stay false. An
// input that stops in the middle of a row throws from step() instead.
bool VodRowScanner::next() {
  if (_state == State::finished) return false;
  for (;;) {
    const Step s = step();
    if (s == Step::row) return true;
    if (s == Step::end) {
      _state = State::finished;
      return false;
    }
    fill();
  }
}

void VodRowScanner::fill() {
  if (_eof) return;
  // Moves the unfinished row to the front. With _position 100 and _end 130, 30 bytes move, _base
  // grows by 100 and _end becomes 30, so _base + _position still names the same input offset.
  if (_position > 0) {
    std::memmove(_buffer.data(), _buffer.data() + _position, _end - _position);
    _base += qint64(_position);
    _end -= _position;
    _position = 0;
  }
  // Still full after the move means that one row fills the whole buffer. Without the doubling,
  // room would be 0 and the empty read would pass for the end of the input.
  if (_end == _buffer.size()) _buffer.resize(_buffer.size() * 2);
  const qint64 room = std::min<qint64>(kChunkBytes, qint64(_buffer.size() - _end));
  const qint64 got = _read(_buffer.data() + _end, room);
  if (got < 0) throw std::runtime_error("cannot read the raw section file");
  if (got > 0)
    _end += std::size_t(got);
  else
    _eof = true;
}

// At the end of the input no retry can complete the row, so asking for more becomes a bailout.
VodRowScanner::Step VodRowScanner::needMoreOrTruncated() const {
  if (_eof) bail("truncated");
  return Step::needMore;
}

// Answers _end, not -1, when nothing but whitespace is left, so callers compare with _end.
std::ptrdiff_t VodRowScanner::ws(std::size_t i) const {
  const std::uint8_t* b = _buffer.data();
  while (i < _end && isWs(b[i])) ++i;
  return std::ptrdiff_t(i);
}

// Position, state and row count change only after a whole row was read. A step that asks for more
// therefore starts again at the same byte, although _row may already hold part of the row.
VodRowScanner::Step VodRowScanner::step() {
  const std::uint8_t* b = _buffer.data();
  std::size_t i = 0;
  if (_state == State::start) {
    i = std::size_t(ws(_position));
    if (i == _end) return needMoreOrTruncated();
    if (b[i] != '[') bail("not-array");
    i = std::size_t(ws(i + 1));
    if (i == _end) return needMoreOrTruncated();
    // "[]" is a bailout, not a scan that ends with zero rows.
    if (b[i] == ']') bail("empty-array");
  } else {
    // Tested before the comma is consumed, so a piece ends right behind a row's "}". With stopAt
    // 500, a row that ends at 500 finishes the piece; one that ends at 510 ran across the mark, so
    // 500 was no row boundary.
    if (_stopAt >= 0) {
      const qint64 at = _base + qint64(_position);
      if (at == _stopAt) return Step::end;
      if (at > _stopAt) throw VodScanMisaligned();
    }
    i = std::size_t(ws(_position));
    if (i == _end) return needMoreOrTruncated();
    // Whether data follows the "]" is known only at the end of the input, so this keeps asking for
    // more until _eof. Whitespace may follow.
    if (b[i] == ']') {
      const auto j = std::size_t(ws(i + 1));
      if (j < _end) bail("trailing-data");
      return _eof ? Step::end : Step::needMore;
    }
    if (b[i] != ',') bail("expected-comma");
    i = std::size_t(ws(i + 1));
    if (i == _end) return needMoreOrTruncated();
    if (b[i] == ']') bail("trailing-comma");
  }
  if (b[i] != '{') bail("non-object-element");
  const std::ptrdiff_t after = object(i);
  if (after < 0) return needMoreOrTruncated();
  _position = std::size_t(after);
  _state = State::betweenRows;
  ++_rows;
  return Step::row;
}

// Scans one row from its "{" and answers the index behind its "}", or -1 when the buffer ends
// first. When a wanted key occurs twice, the later value wins.
std::ptrdiff_t VodRowScanner::object(std::size_t i) {
  const std::uint8_t* b = _buffer.data();
  // Needed on each try: an earlier one that ran out of bytes may have left values behind.
  _row.reset();
  // Only the first row of an array has to look like a channel. A piece that starts between rows
  // has no such row, so the test is skipped there.
  const bool firstRow = _rows == 0 && !_piece;
  bool hasName = false;
  bool hasId = false;
  bool hasStream = false;
  ++i;  // after "{"
  bool afterMember = false;
  for (;;) {
    i = std::size_t(ws(i));
    if (i == _end) return -1;
    if (b[i] == '}') {
      if (firstRow && !(hasName && (hasId || hasStream))) bail("first-row-not-channel");
      return std::ptrdiff_t(i + 1);
    }
    // After the comma a key is required, so {"a":1,} fails with "expected-key", while {} passes
    // the check for "}" above.
    if (afterMember) {
      if (b[i] != ',') bail("expected-comma-in-object");
      i = std::size_t(ws(i + 1));
      if (i == _end) return -1;
    }
    if (b[i] != '"') bail("expected-key");
    std::size_t k = i + 1;
    while (k < _end && b[k] != '"') {
      // Keys are compared as raw bytes, so an escaped spelling of a wanted key would go unnoticed.
      // Such keys stop the scan instead of being skipped.
      if (b[k] < 0x20 || b[k] == '\\' || b[k] >= 0x80) bail("odd-key");
      ++k;
    }
    if (k == _end) return -1;
    const std::uint8_t* key = b + i + 1;
    const std::size_t keyLength = k - i - 1;
    const VodSlot slot = slotOf(key, keyLength);
    // Looser than slotOf and blind to the values: "Series_Name" counts as a name, and "video" as
    // an id because it contains "id". A row with just "name" and "url" passes through hasStream.
    if (firstRow) {
      if (containsLower(key, keyLength, "name")) hasName = true;
      if (containsLower(key, keyLength, "id") || containsLower(key, keyLength, "stream")) hasId = true;
      if (keyIs(key, keyLength, "stream_id") || keyIs(key, keyLength, "stream_url") || keyIs(key, keyLength, "url") ||
          keyIs(key, keyLength, "direct_source"))
        hasStream = true;
    }
    i = std::size_t(ws(k + 1));
    if (i == _end) return -1;
    if (b[i] != ':') bail("expected-colon");
    i = std::size_t(ws(i + 1));
    if (i == _end) return -1;
    // Written below only when slot is not none.
    auto& target = _row.values[std::size_t(slot)];
    const std::uint8_t first = b[i];
    std::ptrdiff_t j = 0;
    if (first == '"') {
      // Also sets _escapeSeen and _nonAsciiSeen for this string. decode() and the UTF-8 test read
      // them, so no other string may be scanned in between. The text runs from i + 1 to j - 1,
      // without the quotes.
      j = scanString(i + 1);
      if (j < 0) return -1;
      if (slot != VodSlot::none) {
        target = decode(i + 1, std::size_t(j) - 1);
      } else if (_nonAsciiSeen && !utf8Valid(i + 1, std::size_t(j) - 1)) {
        bail("invalid-utf8");
      }
    } else if (first == '-' || isDigit(first)) {
      j = skipNumber(i);
      if (j < 0) return -1;
      if (slot != VodSlot::none) {
        const std::size_t n = std::size_t(j) - i;
        // A wanted number is kept as its digits, and 18 of them always fit a signed 64-bit
        // integer. "4512" passes; "-1", "1.5" and "1e3" bail, though skipNumber accepts them.
        if (n > 18) bail("odd-number");
        for (std::size_t d = i; d < std::size_t(j); ++d)
          if (!isDigit(b[d])) bail("odd-number");
        target = QString::fromLatin1(reinterpret_cast<const char*>(b + i), qsizetype(n));
      }
    } else if (first == '[' || first == '{') {
      // A wanted value must be a single scalar, so "category_id":[3] stops the scan instead of
      // losing the id.
      if (slot != VodSlot::none) bail("nested-wanted-value");
      j = skipNested(i);
      if (j < 0) return -1;
    } else if (first == 't' || first == 'f' || first == 'n') {
      int which = 0;
      j = literal(i, &which);
      if (j < 0) return -1;
      if (slot != VodSlot::none) {
        // null leaves the value absent, even when an earlier duplicate of the key had set it; true
        // and false are kept as text.
        if (which == 2)
          target.reset();
        else
          target = which == 0 ? QStringLiteral("true") : QStringLiteral("false");
      }
    } else {
      bail("unexpected-value");
    }
    i = std::size_t(j);
    afterMember = true;
  }
}

// Expects the index behind the opening quote and answers the one behind the closing quote. It
// checks escapes and notes what the string contains, but decodes nothing.
std::ptrdiff_t VodRowScanner::scanString(std::size_t i) {
  const std::uint8_t* b = _buffer.data();
  _escapeSeen = false;
  _nonAsciiSeen = false;
  std::size_t k = i;
  for (;;) {
    while (k < _end && kStringClass[b[k]] == kPlain) ++k;
    if (k >= _end) return -1;
    switch (kStringClass[b[k]]) {
      case kQuote: return std::ptrdiff_t(k + 1);
      case kHigh:
        _nonAsciiSeen = true;
        ++k;
        break;
      // JSON allows a byte below 0x20 in a string only as an escape.
      case kControl: bail("control-char");
      case kBackslash: {
        if (k + 1 >= _end) return -1;
        const std::uint8_t e = b[k + 1];
        _escapeSeen = true;
        if (e == '"' || e == '/' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          k += 2;
        } else if (e == 'u') {
          // Tests digit by digit, so a wrong one is reported even when the buffer ends before the
          // fourth. The step of 6 covers the backslash, the "u" and four digits.
          for (std::size_t h = 0; h < 4; ++h) {
            if (k + 2 + h >= _end) return -1;
            if (hexValue(b[k + 2 + h]) < 0) bail("bad-unicode-escape");
          }
          k += 6;
        } else {
          bail("bad-escape");
        }
        break;
      }
      default: ++k;
    }
  }
}

// Strict check of the bytes from `from` up to, not including, `to`. Stray continuation bytes, C0,
// C1 and F5 upwards are refused as lead bytes.
bool VodRowScanner::utf8Valid(std::size_t from, std::size_t to) const {
  const std::uint8_t* b = _buffer.data();
  std::size_t k = from;
  while (k < to) {
    const std::uint8_t c = b[k];
    if (c < 0x80) {
      ++k;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed range of the second byte shuts out overlong forms (E0, F0), surrogates (ED)
      // and values above U+10FFFF (F4). E0 80 80 fails, as 80 is below A0.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (k + need >= to) return false;  // cut short by the closing quote
    if (b[k + 1] < lo || b[k + 1] > hi) return false;
    for (std::size_t n = 2; n <= need; ++n)
      if (b[k + n] < 0x80 || b[k + n] > 0xBF) return false;
    k += need + 1;
  }
  return true;
}

// Takes the cheapest way that the flags allow: plain ASCII, then UTF-8 without escapes, and the
// loop over _scratch only when an escape is present.
QString VodRowScanner::decode(std::size_t from, std::size_t to) {
  const std::uint8_t* b = _buffer.data();
  const auto n = qsizetype(to - from);
  if (!_escapeSeen && !_nonAsciiSeen) return QString::fromLatin1(reinterpret_cast<const char*>(b + from), n);
  // Must precede the loop below, which reads continuation bytes without testing them or the end.
  if (_nonAsciiSeen && !utf8Valid(from, to)) bail("invalid-utf8");
  if (!_escapeSeen) return QString::fromUtf8(reinterpret_cast<const char*>(b + from), n);
  // One unit per source byte is enough: an escape turns 2 or 6 bytes into one unit, and a
  // four-byte sequence gives two.
  if (_scratch.size() < std::size_t(n)) _scratch.resize(std::size_t(n));
  char16_t* out = _scratch.data();
  std::size_t k = from;
  while (k < to) {
    const std::uint8_t c = b[k];
    if (c == '\\') {
      const std::uint8_t e = b[k + 1];
      switch (e) {
        case 'b': *out++ = 8; break;
        case 'f': *out++ = 12; break;
        case 'n': *out++ = 10; break;
        case 'r': *out++ = 13; break;
        case 't': *out++ = 9; break;
        case 'u': {
          int v = 0;
          // Digits 00e9 give 0, 0, 14 and then 14 * 16 + 9 = 233. A surrogate pair written as two
          // escapes comes out as two units in order, so it needs no joining.
          for (int h = 0; h < 4; ++h) v = v * 16 + hexValue(b[k + 2 + std::size_t(h)]);
          *out++ = char16_t(v);
          k += 6;
          continue;
        }
        // Quote, slash and backslash stand for themselves; scanString has already refused other
        // letters.
        default: *out++ = char16_t(e); break;
      }
      k += 2;
    } else if (c < 0x80) {
      *out++ = c;
      ++k;
    } else if (c < 0xE0) {
      *out++ = char16_t(((c & 0x1F) << 6) | (b[k + 1] & 0x3F));
      k += 2;
    } else if (c < 0xF0) {
      *out++ = char16_t(((c & 0x0F) << 12) | ((b[k + 1] & 0x3F) << 6) | (b[k + 2] & 0x3F));
      k += 3;
    } else {
      // Outside the basic plane a character takes two units. F0 9F 98 80 gives 0x1F600; less
      // 0x10000 that is 0xF600, whose upper bits 0x3D make D83D and whose lower ten bits 0x200
      // make DE00.
      const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(b[k + 1] & 0x3F) << 12) |
                          (char32_t(b[k + 2] & 0x3F) << 6) | char32_t(b[k + 3] & 0x3F);
      *out++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      *out++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      k += 4;
    }
  }
  // Copies the units, so the next string can reuse _scratch.
  return QString(reinterpret_cast<const QChar*>(_scratch.data()), qsizetype(out - _scratch.data()));
}

// Answers the index of the byte behind the number. A number that touches the end of the buffer
// gives -1, because "12" may be the start of "123".
std::ptrdiff_t VodRowScanner::skipNumber(std::size_t i) const {
  const std::uint8_t* b = _buffer.data();
  std::size_t k = i;
  if (b[k] == '-') ++k;
  if (k >= _end) return -1;
  // Nothing but a fraction, an exponent or a follower may come after a leading zero, so "012"
  // bails.
  if (b[k] == '0') {
    ++k;
  } else if (b[k] >= '1' && b[k] <= '9') {
    while (k < _end && isDigit(b[k])) ++k;
  } else {
    bail("bad-number");
  }
  if (k >= _end) return -1;
  if (b[k] == '.') {
    ++k;
    if (k >= _end) return -1;
    if (!isDigit(b[k])) bail("bad-number");
    while (k < _end && isDigit(b[k])) ++k;
    if (k >= _end) return -1;
  }
  if (b[k] == 'e' || b[k] == 'E') {
    ++k;
    if (k >= _end) return -1;
    if (b[k] == '+' || b[k] == '-') ++k;
    if (k >= _end) return -1;
    if (!isDigit(b[k])) bail("bad-number");
    while (k < _end && isDigit(b[k])) ++k;
    if (k >= _end) return -1;
  }
  if (!isFollower(b[k])) bail("bad-number");
  return std::ptrdiff_t(k);
}

// Called only on 't', 'f' or 'n', so the last case is null. Sets which to 0 for true, 1 for false
// and 2 for null, and needs one byte behind the word to see that it ends there.
std::ptrdiff_t VodRowScanner::literal(std::size_t i, int* which) const {
  const std::uint8_t* b = _buffer.data();
  static const char* const kWords[] = {"true", "false", "null"};
  *which = b[i] == 't' ? 0 : b[i] == 'f' ? 1 : 2;
  const char* word = kWords[*which];
  const std::size_t n = std::strlen(word);
  for (std::size_t c = 0; c < n; ++c) {
    if (i + c >= _end) return -1;
    if (b[i + c] != std::uint8_t(word[c])) bail("bad-literal");
  }
  if (i + n >= _end) return -1;
  if (!isFollower(b[i + n])) bail("bad-literal");
  return std::ptrdiff_t(i + n);
}

// Checks an unwanted array or object without recursion: _stack holds the open brackets and expect
// says what may come next. Answers the index behind the bracket that closes the one at i.
std::ptrdiff_t VodRowScanner::skipNested(std::size_t i) {
  enum class Expect { valueOrClose, value, keyOrClose, key, colon, afterValue };
  const std::uint8_t* b = _buffer.data();
  int depth = 0;
  _stack[depth++] = b[i];
  Expect expect = b[i] == '[' ? Expect::valueOrClose : Expect::keyOrClose;
  std::size_t k = i + 1;
  for (;;) {
    k = std::size_t(ws(k));
    if (k >= _end) return -1;
    const std::uint8_t c = b[k];
    bool closing = false;
    switch (expect) {
      // A close is allowed right after "[" but not after a comma, which leads to Expect::value; so
      // [] passes and [1,] bails.
      case Expect::valueOrClose:
        if (c == ']') {
          closing = true;
          break;
        }
        [[fallthrough]];
      case Expect::value: {
        if (c == '"') {
          const std::ptrdiff_t j = scanString(k + 1);
          if (j < 0) return -1;
          if (_nonAsciiSeen && !utf8Valid(k + 1, std::size_t(j) - 1)) bail("invalid-utf8");
          k = std::size_t(j);
          expect = Expect::afterValue;
        } else if (c == '-' || isDigit(c)) {
          const std::ptrdiff_t j = skipNumber(k);
          if (j < 0) return -1;
          k = std::size_t(j);
          expect = Expect::afterValue;
        } else if (c == 't' || c == 'f' || c == 'n') {
          int which = 0;
          const std::ptrdiff_t j = literal(k, &which);
          if (j < 0) return -1;
          k = std::size_t(j);
          expect = Expect::afterValue;
        } else if (c == '[' || c == '{') {
          // Tested before the push, so at most kMaxDepth brackets are open at once, the outermost
          // included.
          if (depth >= kMaxDepth) bail("too-deep");
          _stack[std::size_t(depth++)] = c;
          expect = c == '[' ? Expect::valueOrClose : Expect::keyOrClose;
          ++k;
        } else {
          bail("bad-nested");
        }
        continue;
      }
      case Expect::keyOrClose:
        if (c == '}') {
          closing = true;
          break;
        }
        [[fallthrough]];
      case Expect::key: {
        if (c != '"') bail("bad-nested");
        // Unlike the keys of a row, these may hold escapes and non-ASCII text, as they are not
        // matched against anything.
        const std::ptrdiff_t j = scanString(k + 1);
        if (j < 0) return -1;
        if (_nonAsciiSeen && !utf8Valid(k + 1, std::size_t(j) - 1)) bail("invalid-utf8");
        k = std::size_t(j);
        expect = Expect::colon;
        continue;
      }
      case Expect::colon:
        if (c != ':') bail("bad-nested");
        ++k;
        expect = Expect::value;
        continue;
      case Expect::afterValue:
        if (c == ',') {
          ++k;
          // The innermost open bracket decides what follows a comma: a value in an array, a key in
          // an object.
          expect = _stack[std::size_t(depth - 1)] == '[' ? Expect::value : Expect::key;
          continue;
        }
        if (c == ']' || c == '}') {
          closing = true;
          break;
        }
        bail("bad-nested");
    }
    if (closing) {
      const std::uint8_t open = _stack[std::size_t(depth - 1)];
      // The closing byte must fit the innermost open bracket, so [1} bails.
      if ((open == '[' && c != ']') || (open == '{' && c != '}')) bail("bad-nested");
      --depth;
      ++k;
      if (depth == 0) return std::ptrdiff_t(k);
      // A closed inner container counts as a finished value of the one around it. In [{"a":1},2]
      // depth falls from 2 to 1 at "}", and the comma then leads to the 2.
      expect = Expect::afterValue;
    }
  }
}

}  // namespace ombrix
