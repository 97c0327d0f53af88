/*
 * Checks a streaming decompressor that takes its input in pieces of any size and hands the output
 * to a callback. Test data is compressed with zlib, fed through in several piece sizes and closed
 * with a finish call, after which result, output and detected format are compared. Errors keep
 * their kind: input that ends early, damaged data, and a stop requested by the callback are told
 * apart.
 */
#include "platform/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

using namespace ombrix::platform;

namespace {

// windowBits: 15+16 gzip, 15 zlib, -15 raw deflate.
std::string compress(const std::string& in, int windowBits) {
  // Zeroed fields make zlib use its own memory functions.
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // The buffer covers the worst case for this size, so a single deflate call with Z_FINISH
  // completes the stream and no output loop is needed.
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string sampleText(size_t size) {
  // A fixed seed gives the same text on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < size) s += "<programme channel=\"" + std::to_string(rng() % 500) + "\">news</programme>\n";
  // The loop stops after a whole line and usually overshoots, so the text is cut to the exact
  // size.
  s.resize(size);
  return s;
}

struct Outcome {
  InflateResult result;
  std::string out;
  InflateFormat format;
};

// Feeds the input in pieces of `chunk` bytes (1 exercises every boundary).
Outcome run(const std::string& input, size_t chunk, StreamInflater::Mode mode = StreamInflater::Mode::Sniff) {
  StreamInflater inflater(mode);
  Outcome o;
  auto sink = [&](const char* d, size_t n) {
    o.out.append(d, n);
    return true;
  };
  // Feeding stops at the first error, and finish is then skipped so that it cannot replace that
  // error. Empty input never enters the loop and goes straight to finish.
  for (size_t pos = 0; pos < input.size() && o.result.ok(); pos += chunk) {
    o.result = inflater.feed(input.data() + pos, std::min(chunk, input.size() - pos), sink);
  }
  // Truncation may show up only here, since while feeding a missing end looks the same as a piece
  // still to come.
  if (o.result.ok()) o.result = inflater.finish(sink);
  // The format is read after finish, when even empty or one-byte input has been settled as plain.
  o.format = inflater.format();
  return o;
}

}  // namespace

TEST(StreamInflate, DecodesEveryFormatAtEveryChunking) {
  const std::string text = sampleText(300'000);
  // 31 is 15 + 16, the gzip wrapper.
  const std::string gz = compress(text, 31);
  const std::string member2 = compress("second member\n", 31);
  struct Case {
    const char* name;
    std::string input;
    std::string want;
    InflateFormat format;
  };
  const Case cases[] = {
      {"gzip", gz, text, InflateFormat::Gzip},
      {"zlib", compress(text, 15), text, InflateFormat::Zlib},
      {"plain xml", text, text, InflateFormat::Plain},
      {"plain json", "[{\"a\":1}]", "[{\"a\":1}]", InflateFormat::Plain},
      {"concatenated gzip", gz + member2, text + "second member\n", InflateFormat::Gzip},
      {"gzip with trailing zeros", member2 + std::string(8, '\0'), "second member\n", InflateFormat::Gzip},
      {"single byte", "x", "x", InflateFormat::Plain},
      {"empty", "", "", InflateFormat::Plain},
      {"empty gzip member", compress("", 31), "", InflateFormat::Gzip},
  };
  for (const auto& c : cases) {
    // Small pieces split headers and trailers across calls, while 1 << 20 exceeds every input here
    // and delivers it in one call.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
      if (chunk == 1 && c.input.size() > 20'000) continue;  // byte-by-byte on the small ones only
      const Outcome o = run(c.input, chunk);
      EXPECT_TRUE(o.result.ok()) << c.name << " chunk " << chunk << ": " << o.result.message.toStdString();
      // Comparing inside EXPECT_TRUE keeps a failure from printing 300,000 bytes; the size is
      // reported instead.
      EXPECT_TRUE(o.out == c.want) << c.name << " chunk " << chunk << " got " << o.out.size() << " bytes";
      EXPECT_EQ(o.format, c.format) << c.name;
    }
  }
}

// With single bytes the second member's header arrives in fragments, so the decoder has to wait
// for more before it can tell a new member from trailing data.
TEST(StreamInflate, ByteByByteAcrossMemberBoundary) {
  const std::string a = compress("alpha ", 31), b = compress("beta", 31);
  const Outcome o = run(a + b, 1);
  EXPECT_TRUE(o.result.ok());
  EXPECT_EQ(o.out, "alpha beta");
}

TEST(StreamInflate, TruncatedAndCorruptAreTypedErrors) {
  const std::string text = sampleText(50'000);
  const std::string gz = compress(text, 31);
  const std::string zl = compress(text, 15);
  std::string corrupt = gz;
  // The changed bytes lie behind the 10-byte gzip header, so the format is still recognised and
  // the damage is met inside the compressed data.
  for (size_t i = 40; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  std::string badCrc = compress("hello", 31);
  // The trailer is 8 bytes, CRC32 first and then the length, so the sixth byte from the end
  // belongs to the CRC. The data itself decodes without error.
  badCrc[badCrc.size() - 6] ^= 1;  // CRC32 in the trailer
  struct Case {
    const char* name;
    std::string input;
    InflateError want;
  };
  const Case cases[] = {
      {"gzip cut in half", gz.substr(0, gz.size() / 2), InflateError::Truncated},
      {"gzip without trailer", gz.substr(0, gz.size() - 4), InflateError::Truncated},
      {"zlib cut", zl.substr(0, zl.size() - 10), InflateError::Truncated},
      {"gzip header only", gz.substr(0, 2), InflateError::Truncated},
      {"corrupt deflate data", corrupt, InflateError::Corrupt},
      {"bad crc", badCrc, InflateError::Corrupt},
      {"second member truncated", gz + compress("more", 31).substr(0, 12), InflateError::Truncated},
  };
  for (const auto& c : cases) {
    // Both piece sizes must yield the same kind of error, whether it surfaces while feeding or at
    // the finish.
    for (size_t chunk : {size_t(3), size_t(65536)}) {
      const Outcome o = run(c.input, chunk);
      EXPECT_EQ(o.result.error, c.want) << c.name << " chunk " << chunk << ": " << o.result.message.toStdString();
      EXPECT_FALSE(o.result.message.isEmpty()) << c.name;
    }
  }
}

TEST(StreamInflate, SinkCanStopAndFailureSticks) {
  const std::string gz = compress(sampleText(200'000), 31);
  StreamInflater inflater;
  size_t got = 0;
  auto stopAfterFirst = [&](const char*, size_t n) {
    got += n;
    // Returning false asks the inflater to stop.
    return false;
  };
  auto r = inflater.feed(gz.data(), gz.size(), stopAfterFirst);
  EXPECT_EQ(r.error, InflateError::Aborted);
  EXPECT_GT(got, 0u);
  // After an abort the inflater stays failed: further input and the finish call report the same
  // error instead of resuming in the middle of the stream.
  EXPECT_EQ(inflater.feed(gz.data(), 10, stopAfterFirst).error, InflateError::Aborted);
  EXPECT_EQ(inflater.finish(stopAfterFirst).error, InflateError::Aborted);
}

TEST(StreamInflate, DeflateModeTakesZlibOrRaw) {
  const std::string text = sampleText(10'000);
  // Raw deflate data has no header to recognise, so this mode has to tell it from zlib data by
  // itself; the sign of the window bits selects which of the two is produced and expected.
  for (int bits : {15, -15}) {
    const Outcome o = run(compress(text, bits), 100, StreamInflater::Mode::Deflate);
    EXPECT_TRUE(o.result.ok()) << bits << o.result.message.toStdString();
    EXPECT_TRUE(o.out == text) << bits;
    EXPECT_EQ(o.format, bits > 0 ? InflateFormat::Zlib : InflateFormat::RawDeflate);
  }
}
