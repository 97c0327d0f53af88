// Guide index and search corpus build slices over 100,000 channels, guide search over 50,000,
// and the peak memory of a refresh of a large gzip guide streamed from a loopback server
// (never held whole).
#include "platform/clock.h"
#include "services/epg/epg_refresh_job.h"
#include "services/epg/guide_index.h"
#include "services/epg/guide_search.h"
#include "support/stall_probe.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

using namespace ombrix;

namespace {

// The generator has a fixed seed, so repeated runs of one build get the same names. The modulus 10
// must stay equal to the number of words, or the index runs past the array. Groups repeat every
// 120 channels: 100,000 channels give 120 groups of 833 or 834.
QList<Channel> makeGuideChannels(int count) {
  QList<Channel> out;
  std::mt19937 rng(7);
  const char* words[] = {"News", "Sport", "Movies", "Kids", "Music", "Doc", "Arena", "Premium", "Max", "World"};
  for (int i = 0; i < count; ++i) {
    ChannelFields f;
    // The id is the decimal index, and the index build benchmark relies on its last digit to
    // choose the channels without a schedule.
    f.id = QString::number(i);
    f.name = QStringLiteral("%1 %2 %3 HD").arg(QLatin1String(words[rng() % 10]), QLatin1String(words[rng() % 10])).arg(i);
    f.groupTitle = QStringLiteral("Group %1").arg(i % 120);
    f.tvgId = QStringLiteral("ch%1").arg(i);
    out.append(Channel(std::move(f)));
  }
  return out;
}

// The static list is built on the first call and kept, since the benchmark library may run a
// benchmark function several times while it settles the iteration count. The returned QList shares
// its data with the static one, so a call copies no channels.
QList<Channel> channels50k() {
  static const QList<Channel> list = makeGuideChannels(50'000);
  return list;
}

// The index over a shared channel list (as the screens hand it over): the longest UI-loop
// slice while it is built, from a probe on the loop (max_ui_stall_ms) and between the
// builder's own yields (max_slice_ms).
void BM_GuideIndexBuild(benchmark::State& state) {
  const QList<Channel> channels = makeGuideChannels(int(state.range(0)));
  // One list serves all channels with a schedule: copying a QList shares its data, so the callback
  // adds little to the time measured for the builder.
  const QList<EpgEntry> schedule(24, EpgEntry{QStringLiteral("Show"), std::nullopt, 0, 60});
  double maxSliceMs = 0;
  double stall = 0;
  double cpuSlice = 0;
  for (auto _ : state) {
    QElapsedTimer slice;
    slice.start();
    // Ids ending in 3 get an empty schedule, so one channel in ten (10,000 of 100,000) takes the
    // path without programmes.
    auto rowsOf = [&](const Channel& c) { return c.id().endsWith(QLatin1Char('3')) ? QList<EpgEntry>{} : schedule; };
    // Reads the time since the latest isCancelled call, or since the start if there was none. It
    // does not restart the timer, so the figure depends on the order in which the builder calls
    // the two callbacks.
    auto onProgress = [&](double) { maxSliceMs = std::max(maxSliceMs, slice.nsecsElapsed() / 1e6); };
    auto isCancelled = [&] {
      slice.restart();
      return false;
    };
    bench::StallProbe probe;
    // The callbacks hold references to locals of this iteration. That works because waitFor runs
    // an event loop here until the build has finished, which also lets the probe on this thread's
    // loop do its work.
    GuideIndexPtr index = QCoro::waitFor(buildGuideIndex(channels, rowsOf, isCancelled, onProgress));
    // Taken before the A–Z view is made, so that view counts in the benchmark's time but not in
    // the stall counters. The outer maximum keeps the worst of the five rounds, not the last.
    stall = std::max(stall, probe.maxMs());
    cpuSlice = std::max(cpuSlice, probe.maxCpuMs());
    benchmark::DoNotOptimize(index);
    // A–Z view and the first category's rows.
    benchmark::DoNotOptimize(index->orderedFor(ChannelSortMode::az)->categories().first()->rows().size());
  }
  state.counters["max_slice_ms"] = maxSliceMs;
  state.counters["max_ui_stall_ms"] = stall;
  state.counters["max_ui_slice_cpu_ms"] = cpuSlice;
}
BENCHMARK(BM_GuideIndexBuild)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The search corpus over the same shared list.
void BM_GuideSearchCorpusBuild(benchmark::State& state) {
  const QList<Channel> channels = makeGuideChannels(int(state.range(0)));
  double stall = 0;
  double cpuSlice = 0;
  for (auto _ : state) {
    bench::StallProbe probe;
    GuideSearchCorpusPtr corpus =
        QCoro::waitFor(buildGuideSearchCorpus(channels, QByteArray(), [] { return false; }));
    stall = std::max(stall, probe.maxMs());
    cpuSlice = std::max(cpuSlice, probe.maxCpuMs());
    benchmark::DoNotOptimize(corpus);
  }
  state.counters["max_ui_stall_ms"] = stall;
  state.counters["max_ui_slice_cpu_ms"] = cpuSlice;
}
BENCHMARK(BM_GuideSearchCorpusBuild)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GuideSearch50k(benchmark::State& state) {
  const QList<Channel> channels = channels50k();
  // One byte per channel, in the order of the list; here every channel gets the same flag.
  QByteArray flags(channels.size(), '\1');
  GuideSearchCorpusPtr corpus = QCoro::waitFor(buildGuideSearchCorpus(channels, flags, [] { return false; }));
  const QStringList queries = {QStringLiteral("sport"), QStringLiteral("news arena"), QStringLiteral("max 4711"),
                               QStringLiteral("zzz")};
  int q = 0;
  for (auto _ : state) {
    // The queries take turns, so the reported time is a mean over the four kinds of query, not the
    // cost of one. The corpus is built before the loop and is not part of it.
    auto result = QCoro::waitFor(searchGuideChannels(corpus, queries[q++ % queries.size()], [] { return false; }, 60));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GuideSearch50k)->Unit(benchmark::kMillisecond);

// ---- refresh of a large gzip guide --------------------------------------------------------

// Generates the guide piece by piece and gzips it on the fly.
class GzipGuideStream {
public:
  GzipGuideStream(int channels, int days, qint64 nowSec) : _channels(channels), _days(days), _nowSec(nowSec) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // ones. Level 1 keeps the cost of compressing low, as it happens while the refresh is being
    // timed.
    deflateInit2(&_zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  }
  ~GzipGuideStream() { deflateEnd(&_zs); }

  // Next compressed piece; empty at the end.
  std::string next() {
    // deflate may keep a piece in its own buffers and return nothing yet. The caller takes an
    // empty string for the end of the guide, so this goes on until there is output or the last
    // stage is over.
    std::string out;
    while (out.empty() && _stage != 3) out = nextPiece();
    return out;
  }
  size_t xmlBytes() const { return _xmlBytes; }

private:
  std::string nextPiece() {
    std::string text;
    bool last = false;
    if (_stage == 0) {
      text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
      for (int c = 0; c < _channels; ++c) {
        text += "<channel id=\"ch" + std::to_string(c) + "\"><display-name>Channel " + std::to_string(c) +
                "</display-name></channel>\n";
      }
      _stage = 1;
    } else if (_stage == 1) {
      // Centres the guide on the given time: 14 days start 7 days earlier and make 48 * 14 = 672
      // half-hour programmes per channel. One call writes one channel, so at most one channel's
      // text is held. An odd number of days puts the extra day after the centre.
      const qint64 start0 = _nowSec - qint64(_days / 2) * 86400;
      for (int p = 0; p < 48 * _days; ++p) {
        const qint64 s = start0 + qint64(p) * 1800;
        text += "<programme start=\"" + stamp(s) + "\" stop=\"" + stamp(s + 1800) + "\" channel=\"ch" +
                std::to_string(_channel) + "\">\n  <title lang=\"en\">Programme " + std::to_string(p) +
                "</title>\n  <desc lang=\"en\">Episode " + std::to_string(p % 97) +
                " of a long running series about things, told at length for the guide.</desc>\n"
                "  <category lang=\"en\">Series</category>\n</programme>\n";
      }
      if (++_channel >= _channels) _stage = 2;
    } else if (_stage == 2) {
      text = "</tv>\n";
      last = true;
      _stage = 3;
    } else {
      return {};
    }
    _xmlBytes += text.size();
    return deflateText(text, last);
  }

  static std::string stamp(qint64 sec) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(sec, Qt::UTC);
    return t.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + " +0000";
  }
  std::string deflateText(const std::string& in, bool last) {
    std::string out;
    char buf[65536];
    _zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    _zs.avail_in = uInt(in.size());
    // A full buffer means deflate may have more to give, so it is called again; room left over
    // means the input has been taken in. With Z_FINISH that also means the gzip trailer is out.
    do {
      _zs.next_out = reinterpret_cast<Bytef*>(buf);
      _zs.avail_out = sizeof buf;
      deflate(&_zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - _zs.avail_out);
    } while (_zs.avail_out == 0 || (last && _zs.avail_in > 0));
    return out;
  }

  z_stream _zs{};
  int _channels;
  int _days;
  qint64 _nowSec;
  int _stage = 0;
  int _channel = 0;
  size_t _xmlBytes = 0;
};

// On Linux the value is in KiB. It is the highest mark in the life of the process and never falls,
// so it includes earlier benchmarks and the server thread here.
long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_RefreshLargeGzipGuide(benchmark::State& state) {
  const int channels = int(state.range(0));
  const int days = int(state.range(1));
  const qint64 nowMs = platform::Clock::nowMs();
  httplib::Server server;
  server.Get("/guide.xml.gz", [&](const httplib::Request&, httplib::Response& res) {
    // Each request gets its own stream from the start of the guide. The provider shares ownership
    // because it is still called after this handler has returned.
    auto stream = std::make_shared<GzipGuideStream>(channels, days, nowMs / 1000);
    res.set_header("Content-Encoding", "gzip");
    res.set_chunked_content_provider("application/octet-stream", [stream](size_t, httplib::DataSink& sink) {
      const std::string piece = stream->next();
      if (piece.empty()) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  // The port is bound before the thread starts, so it is known here and connections can be
  // addressed to it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  QStringList wanted;
  for (int c = 0; c < channels; c += 5) wanted.append(QStringLiteral("ch%1").arg(c));  // 20 %
  QTemporaryDir dir;
  const long before = peakRssKb();
  qint64 xmlBytes = 0;
  for (auto _ : state) {
    EpgRefreshJob job(QStringLiteral("http://127.0.0.1:%1/guide.xml.gz").arg(port),
                      dir.filePath(QStringLiteral("epg_v7_bench00000000.kez")), ScanFilter(wanted, {}),
                      QStringLiteral("bench0000000"), nowMs);
    // The server makes and compresses the pieces while the job reads them, so that work is part of
    // the measured time.
    const EpgJobResult r = QCoro::waitFor(job.run());
    if (const auto* ok = std::get_if<EpgJobOk>(&r)) {
      xmlBytes = ok->xmlBytes;
      state.counters["programmes"] = ok->programmes;
    } else {
      state.SkipWithError(qPrintable(std::get<EpgJobFailed>(r).reason));
    }
  }
  state.counters["xml_mb"] = double(xmlBytes) / 1e6;
  state.counters["peak_rss_mb"] = double(peakRssKb()) / 1024.0;
  state.counters["rss_before_mb"] = double(before) / 1024.0;
  // listen_after_bind returns only once the server is stopped, so join would wait forever without
  // this. A failed job also gets here, because SkipWithError ends the loop without leaving the
  // function.
  server.stop();
  serverThread.join();
}
// 2,000 channels × 14 days ≈ 300 MB of XML.
BENCHMARK(BM_RefreshLargeGzipGuide)->Args({2000, 14})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

