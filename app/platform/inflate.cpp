#include "platform/inflate.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace ombrix::platform {

namespace {
constexpr size_t kOutChunk = 64 * 1024;

bool isZlibHeader(unsigned char cmf, unsigned char flg) {
  // 32 KiB-window deflate (0x78), no preset dictionary, check bits valid.
  return cmf == 0x78 && (flg & 0x20) == 0 && ((cmf << 8) | flg) % 31 == 0;
}
}  // namespace

struct StreamInflater::Impl {
  enum class State { Sniffing, Streaming, BetweenMembers, Done, Failed };

  Mode mode;
  State state = State::Sniffing;
  InflateFormat format = InflateFormat::Unknown;
  z_stream zs{};
  bool zInit = false;
  std::string head;  // bytes held back until the format (or next member) is known
  std::vector<char> out = std::vector<char>(kOutChunk);
  InflateResult failure;
  quint64 in = 0, produced = 0;
  int members = 0;

  ~Impl() {
    if (zInit) inflateEnd(&zs);
  }

  InflateResult fail(InflateError error, const QString& message) {
    state = State::Failed;
    failure = {error, message};
    return failure;
  }

  bool deliverOut(const char* data, size_t size, const Sink& sink) {
    produced += size;
    return size == 0 || sink(data, size);
  }

  InflateResult initStream(int windowBits) {
    if (zInit) {
      if (inflateReset2(&zs, windowBits) != Z_OK) return fail(InflateError::OutOfMemory, "inflate reset failed");
    } else {
      zs = z_stream{};
      const int rc = inflateInit2(&zs, windowBits);
      if (rc != Z_OK) return fail(rc == Z_MEM_ERROR ? InflateError::OutOfMemory : InflateError::Corrupt, "inflate init failed");
      zInit = true;
    }
    state = State::Streaming;
    return {};
  }

  // Picks the format from the first two bytes (fewer only at the end of input).
  InflateResult decide(const unsigned char* b, size_t n) {
    const bool gzip = n >= 2 && b[0] == 0x1f && b[1] == 0x8b;
    const bool zlib = n >= 2 && isZlibHeader(b[0], b[1]);
    if (mode == Mode::Deflate) {
      format = zlib ? InflateFormat::Zlib : gzip ? InflateFormat::Gzip : InflateFormat::RawDeflate;
    } else {
      format = gzip ? InflateFormat::Gzip : zlib ? InflateFormat::Zlib : InflateFormat::Plain;
    }
    switch (format) {
      case InflateFormat::Gzip: return initStream(16 + MAX_WBITS);
      case InflateFormat::Zlib: return initStream(MAX_WBITS);
      case InflateFormat::RawDeflate: return initStream(-MAX_WBITS);
      default: state = State::Streaming; return {};
    }
  }

  InflateResult process(const char* data, size_t size, const Sink& sink) {
    while (size > 0) {
      switch (state) {
        case State::Failed: return failure;
        case State::Done: return {};  // trailing bytes after the stream are ignored
        case State::Sniffing:
        case State::BetweenMembers: {
          const size_t take = std::min(size, 2 - head.size());
          head.append(data, take);
          data += take;
          size -= take;
          if (head.size() < 2) return {};
          std::string held;
          held.swap(head);
          if (state == State::Sniffing) {
            auto r = decide(reinterpret_cast<const unsigned char*>(held.data()), held.size());
            if (!r.ok()) return r;
          } else if (static_cast<unsigned char>(held[0]) == 0x1f && static_cast<unsigned char>(held[1]) == 0x8b) {
            auto r = initStream(16 + MAX_WBITS);
            if (!r.ok()) return r;
          } else {
            state = State::Done;  // trailing garbage after a complete member, as gzip(1) does
            return {};
          }
          auto r = process(held.data(), held.size(), sink);
          if (!r.ok()) return r;
          break;
        }
        case State::Streaming: {
          if (format == InflateFormat::Plain) {
            if (!deliverOut(data, size, sink)) return fail(InflateError::Aborted, "sink stopped");
            return {};
          }
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
          zs.avail_in = static_cast<uInt>(size);
          int rc = Z_OK;
          do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_DATA_ERROR) {
              // What was decoded before the bad spot (or before a bad gzip trailer) is
              // delivered like any earlier output; the error follows.
              const size_t got = out.size() - zs.avail_out;
              if (!deliverOut(out.data(), got, sink)) return fail(InflateError::Aborted, "sink stopped");
            }
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR) {
              return fail(InflateError::Corrupt, QStringLiteral("corrupt %1 data: %2")
                                                     .arg(format == InflateFormat::Gzip ? "gzip" : "deflate",
                                                          QString::fromLatin1(zs.msg ? zs.msg : "bad data")));
            }
            if (rc == Z_MEM_ERROR) return fail(InflateError::OutOfMemory, "inflate out of memory");
            const size_t got = out.size() - zs.avail_out;
            if (!deliverOut(out.data(), got, sink)) return fail(InflateError::Aborted, "sink stopped");
            if (rc == Z_BUF_ERROR) break;  // needs more input
          } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
          const size_t used = size - zs.avail_in;
          data += used;
          size -= used;
          if (rc == Z_STREAM_END) {
            if (format == InflateFormat::Gzip) {
              ++members;
              state = State::BetweenMembers;
            } else {
              state = State::Done;
            }
          } else if (size > 0) {
            return fail(InflateError::Corrupt, "inflate made no progress");
          }
          break;
        }
      }
    }
    return state == State::Failed ? failure : InflateResult{};
  }
};

StreamInflater::StreamInflater(Mode mode) : _d(std::make_unique<Impl>()) { _d->mode = mode; }
StreamInflater::~StreamInflater() = default;

InflateResult StreamInflater::feed(const char* data, size_t size, const Sink& sink) {
  _d->in += size;
  return _d->process(data, size, sink);
}

InflateResult StreamInflater::finish(const Sink& sink) {
  using State = Impl::State;
  auto& d = *_d;
  switch (d.state) {
    case State::Failed: return d.failure;
    case State::Sniffing: {
      if (d.head.empty()) {
        d.format = d.mode == Mode::Deflate ? InflateFormat::RawDeflate : InflateFormat::Plain;
        if (d.mode == Mode::Deflate) return d.fail(InflateError::Truncated, "empty deflate body");
        d.state = State::Done;
        return {};
      }
      std::string held;
      held.swap(d.head);
      auto r = d.decide(reinterpret_cast<const unsigned char*>(held.data()), held.size());
      if (!r.ok()) return r;
      r = d.process(held.data(), held.size(), sink);
      if (!r.ok()) return r;
      return finish(sink);
    }
    case State::BetweenMembers:
      d.state = State::Done;  // a single stray byte after the last member is ignored
      return {};
    case State::Done: return {};
    case State::Streaming:
      if (d.format == InflateFormat::Plain) {
        d.state = State::Done;
        return {};
      }
      return d.fail(InflateError::Truncated, QStringLiteral("compressed body ended early"));
  }
  return {};
}

InflateFormat StreamInflater::format() const { return _d->format; }
quint64 StreamInflater::bytesIn() const { return _d->in; }
quint64 StreamInflater::bytesOut() const { return _d->produced; }
int StreamInflater::members() const { return _d->members; }

}  // namespace ombrix::platform
