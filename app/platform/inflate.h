#pragma once
// Streaming inflate of gzip, zlib and plain bodies. The format is sniffed from the first
// bytes: gzip (1f 8b), zlib (78 xx with a valid header check) or anything else as plain.
// Concatenated gzip members are decoded one after the other.
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

namespace ombrix::platform {

enum class InflateFormat { Unknown, Gzip, Zlib, RawDeflate, Plain };

enum class InflateError {
  None,
  Corrupt,      // not valid compressed data
  Truncated,    // finish() before the compressed stream ended
  OutOfMemory,
  Aborted,      // the sink returned false
};

struct InflateResult {
  InflateError error = InflateError::None;
  QString message;  // short, for logs
  bool ok() const { return error == InflateError::None; }
};

class StreamInflater {
public:
  enum class Mode {
    Sniff,    // gzip, zlib or plain by the first bytes
    Deflate,  // HTTP "deflate": zlib when the header says so, else raw deflate
  };

  // Receives decoded bytes; return false to stop (feed() then reports Aborted).
  using Sink = std::function<bool(const char* data, size_t size)>;

  explicit StreamInflater(Mode mode = Mode::Sniff);
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  InflateResult feed(const char* data, size_t size, const Sink& sink);
  // Flushes what is left; Truncated when a compressed stream did not end.
  InflateResult finish(const Sink& sink);

  InflateFormat format() const;
  quint64 bytesIn() const;
  quint64 bytesOut() const;
  int members() const;  // gzip members completed

private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace ombrix::platform
