#pragma once
// Byte-level XMLTV scanner: turns a guide fed as chunks of any size into the compact guide
// file (see kez_layout.h). It never builds a tree, keeps only the programmes of the wanted
// channels inside a time window (and of each channel only those the file will hold), and
// cleans titles and descriptions into short one-line texts. What it keeps is bounded (see
// ScanOptions). One scanner serves one download on one thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ombrix {

// Matching key of a channel id or display name: lower case, a short country prefix such as
// "uk:" or "de |" dropped, quality words (hd, fhd, 4k, hevc, ...) dropped, only ASCII letters
// and digits kept. Pure and thread-safe (per-thread scratch).
std::string normKeyUtf8(std::string_view utf8);
QString normKey(QStringView text);

// False for a missing or empty id and for ids the playlist parser invented ("m3u_", "tmp_").
bool isRealTvgId(QStringView tvgId);
bool isRealTvgIdUtf8(std::string_view tvgId);

// The wanted channels: the playlist's tvg-ids and cleaned names. Copies share the prepared
// sets, which are built once on first use (thread-safe).
class ScanFilter {
public:
  struct Sets {
    std::unordered_set<std::string> exactIds;  // every real tvg-id
    std::unordered_set<std::string> lowerIds;  // the same, lower-cased
    std::unordered_set<std::string> normIds;   // normKey of each real id
    std::unordered_set<std::string> normNames; // normKey of each name
  };

  ScanFilter();
  ScanFilter(QStringList tvgIds, QStringList names);

  const QStringList& tvgIds() const;
  const QStringList& names() const;
  // True when no id is real and every name is empty: nothing to download for.
  bool isEmpty() const;
  const Sets& prepared() const;

private:
  struct State;
  std::shared_ptr<State> _state;
};

struct ScanOptions {
  qint64 nowMs = 0;                 // window centre and the file's fetch time
  qint64 keepBeforeMs = 7'200'000;  // keep when stop >= now - this
  qint64 keepAfterMs = 129'600'000; // keep when start <= now + this
  int maxPerChannel = 120;
  ScanFilter filter;
  QString source;                   // provider key, stored as the file's source label
  int titleMaxBytes = 400;
  int descMaxChars = 160;           // byte limit is four times this
  // Memory the scan may keep (programme columns, texts, channel records), at most; a small
  // playlist allows less (16 MiB and 512 KiB per wanted id or name). Past it the scan stops
  // and overflowed() is true: the guide is too large to be used.
  qint64 maxKeptBytes = 128LL * 1024 * 1024;
  // Unwanted channel ids remembered, so that their programmes are passed over without a
  // match test; ids met after that are tested at each programme instead.
  int maxRememberedIds = 100'000;
};

struct ScanResult {
  QByteArray bytes;     // the finished guide file
  int channels = 0;
  int programmes = 0;   // after the per-channel cap
  qint64 xmlBytes = 0;  // every byte passed to add()
};

// Raised only for misuse: add() after finish(), or finish() twice.
class XmltvStateError : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

class XmltvScanner {
public:
  explicit XmltvScanner(ScanOptions options);
  ~XmltvScanner();
  XmltvScanner(const XmltvScanner&) = delete;
  XmltvScanner& operator=(const XmltvScanner&) = delete;

  void add(const char* data, size_t size);
  void add(QByteArrayView chunk) { add(chunk.data(), size_t(chunk.size())); }
  // wireBytes: compressed download size, stored in the file.
  ScanResult finish(qint64 wireBytes);

  qint64 bytesFed() const;
  bool stopped() const;     // gave up: too many over-long elements, or overflowed()
  bool overflowed() const;  // what it kept passed maxKeptBytes
  qint64 keptBytes() const;
  // Bytes examined by the element search so far: an element that arrives in many small
  // chunks is searched on from where the last chunk stopped, so this stays linear in the
  // bytes fed.
  qint64 scanWork() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

namespace xmltv_detail {
// Exposed for tests.
// Seconds since 1970 UTC of an XMLTV time value; false when it does not parse.
bool parseSeconds(std::string_view value, int64_t* out);
// Cleans [src, src+len) into dst (room for byteLimit bytes); returns bytes written.
// charLimit < 0 means no character limit.
int cleanText(const char* src, size_t len, char* dst, int byteLimit, int charLimit);
}  // namespace xmltv_detail

}  // namespace ombrix
