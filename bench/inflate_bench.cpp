// Streaming inflate throughput on a guide-sized gzip body fed in network-sized chunks.
#include "platform/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

using ombrix::platform::StreamInflater;

namespace {

// Times StreamInflater on gzip, zlib and uncompressed input through one shared routine. Text is
// generated from a fixed seed and, unless the window setting is 0, compressed in memory before
// timing starts. Each iteration feeds the body in pieces to a new inflater and compares the number
// of bytes delivered with the length of the text.
std::string guideText(size_t size) {
  std::mt19937 rng(1);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  while (s.size() < size) {
    const auto ch = std::to_string(rng() % 800);
    s += "<programme start=\"20240101" + std::to_string(100000 + rng() % 900000) + " +0000\" channel=\"ch" + ch +
         "\"><title lang=\"en\">Show " + std::to_string(rng() % 5000) + "</title><desc>Episode " +
         std::to_string(rng() % 300) + " of a long running series.</desc></programme>\n";
  }
  return s + "</tv>\n";
}

std::string compress(const std::string& in, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH can
  // complete; the string is then cut to the bytes written.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void inflateBody(benchmark::State& state, int windowBits) {
  // The argument is in MiB: 4 becomes 4,194,304 bytes. The text runs slightly over, as whole
  // entries are appended.
  const std::string plain = guideText(static_cast<size_t>(state.range(0)) << 20);
  const std::string body = windowBits == 0 ? plain : compress(plain, windowBits);
  constexpr size_t kChunk = 64 * 1024;
  for (auto _ : state) {
    StreamInflater inflater;
    size_t out = 0;
    auto sink = [&](const char*, size_t n) {
      out += n;
      return true;
    };
    for (size_t pos = 0; pos < body.size(); pos += kChunk) {
      inflater.feed(body.data() + pos, std::min(kChunk, body.size() - pos), sink);
    }
    // The size is compared after finish(), which is also given the sink and may deliver more
    // bytes.
    if (!inflater.finish(sink).ok() || out != plain.size()) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts inflated bytes, not compressed ones.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
  state.counters["ratio"] = double(plain.size()) / double(body.size());
}

// In zlib, 15 is a 32 KB window with a zlib wrapper; adding 16 selects gzip, hence 31.
void BM_InflateGzip(benchmark::State& state) { inflateBody(state, 31); }
void BM_InflateZlib(benchmark::State& state) { inflateBody(state, 15); }
void BM_PassThroughPlain(benchmark::State& state) { inflateBody(state, 0); }

}  // namespace

BENCHMARK(BM_InflateGzip)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThroughPlain)->Arg(4)->Unit(benchmark::kMillisecond);

