// Guide refreshes against hostile bodies streamed from a loopback server (made on the fly,
// never held whole): how the job ends and the process's peak memory. Peak RSS is per
// process, so run one case per invocation:
//   bench_epg_bomb --benchmark_filter=BM_GuideBomb/0   (3.3 GB gzip bomb of one programme)
//   bench_epg_bomb --benchmark_filter=BM_GuideBomb/1   (2.2 GB plain flood of one programme)
//   bench_epg_bomb --benchmark_filter=BM_GuideBomb/2   (flood of ids matching one channel)
#include "platform/clock.h"
#include "platform/log.h"
#include "services/epg/epg_refresh_job.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace ombrix;

namespace {

std::string stamp(qint64 sec) {
  return QDateTime::fromSecsSinceEpoch(sec, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() +
         " +0000";
}

std::string programmeXml(const std::string& channel, qint64 startSec, const std::string& title) {
  return "<programme start=\"" + stamp(startSec) + "\" stop=\"" + stamp(startSec + 1800) + "\" channel=\"" + channel +
         "\"><title>" + title + "</title><desc>" + std::string(300, 'd') + "</desc></programme>\n";
}

// The body piece by piece: a head, then `repeat(i)` for i = 0, 1, ... until `total` bytes,
// then the tail; gzipped on the fly when asked.
class BodyStream {
public:
  BodyStream(std::string head, std::function<std::string(size_t)> repeat, size_t total, bool gzip)
      : _head(std::move(head)), _repeat(std::move(repeat)), _total(total), _gzip(gzip) {
    if (_gzip) deflateInit2(&_zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  }
  ~BodyStream() {
    if (_gzip) deflateEnd(&_zs);
  }

  // Next piece (about 1 MB of text, or what the compressor gave for it); empty at the end.
  std::string next() {
    std::string out;
    while (out.empty() && !_done) out = nextPiece();
    return out;
  }

private:
  std::string nextPiece() {
    std::string text;
    if (!_started) {
      text = _head;
      _started = true;
    }
    while (text.size() < (1u << 20) && _made < _total) {
      std::string piece = _repeat(_index++);
      _made += piece.size();
      text += piece;
    }
    const bool last = _made >= _total;
    if (last) {
      text += "</tv>\n";
      _done = true;
    }
    return _gzip ? deflateText(text, last) : text;
  }

  std::string deflateText(const std::string& in, bool last) {
    std::string out;
    std::string buf(1 << 16, '\0');
    _zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    _zs.avail_in = uInt(in.size());
    do {
      _zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      _zs.avail_out = uInt(buf.size());
      deflate(&_zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf.data(), buf.size() - _zs.avail_out);
    } while (_zs.avail_out == 0);
    return out;
  }

  std::string _head;
  std::function<std::string(size_t)> _repeat;
  size_t _total;
  bool _gzip;
  z_stream _zs{};
  bool _started = false;
  bool _done = false;
  size_t _made = 0;
  size_t _index = 0;
};

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

QString g_lastLog;
void keepLastLog(platform::LogLevel, const QString& line) { g_lastLog = line; }

void BM_GuideBomb(benchmark::State& state) {
  const int kind = int(state.range(0));
  const qint64 nowMs = platform::Clock::nowMs();
  const qint64 now = nowMs / 1000;
  const std::string head = "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"ch1\"><display-name>One</display-name></channel>\n";
  const std::string one = programmeXml("ch1", now, "The same programme again");

  httplib::Server server;
  size_t served = 0;
  server.Get("/guide", [&](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<BodyStream> stream;
    if (kind == 0) {
      stream = std::make_shared<BodyStream>(head, [&](size_t) { return one; }, size_t(3'300'000'000), true);
      res.set_header("Content-Encoding", "gzip");
    } else if (kind == 1) {
      stream = std::make_shared<BodyStream>(head, [&](size_t) { return one; }, size_t(2'200'000'000), false);
    } else {
      // Ids that all match the wanted "ch1", each with a full day of programmes.
      stream = std::make_shared<BodyStream>(
          head,
          [&](size_t i) {
            const size_t n = i / 48;
            const std::string id = "ch1" + std::string(1 + n % 200, '-') + std::string(n / 200, '.');
            return programmeXml(id, now + qint64(i % 48) * 1800, std::string(380, 't') + std::to_string(i));
          },
          size_t(2'000'000'000), false);
    }
    res.set_chunked_content_provider("application/octet-stream", [stream, &served](size_t, httplib::DataSink& sink) {
      const std::string piece = stream->next();
      if (piece.empty()) {
        sink.done();
        return true;
      }
      served += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  platform::setLogSink(&keepLastLog);
  QTemporaryDir dir;
  const long before = peakRssKb();
  QString reason;
  for (auto _ : state) {
    EpgRefreshJob job(QStringLiteral("http://127.0.0.1:%1/guide").arg(port),
                      dir.filePath(QStringLiteral("epg_v7_bench00000000.kez")), ScanFilter({QStringLiteral("ch1")}, {}),
                      QStringLiteral("bench0000000"), nowMs);
    const EpgJobResult r = QCoro::waitFor(job.run());
    reason = std::holds_alternative<EpgJobOk>(r) ? QStringLiteral("ok") : std::get<EpgJobFailed>(r).reason;
  }
  platform::setLogSink(nullptr);
  state.SetLabel((reason + QStringLiteral(": ") + g_lastLog).toStdString());
  state.counters["wire_mb_served"] = double(served) / 1e6;
  state.counters["peak_rss_mb"] = double(peakRssKb()) / 1024.0;
  state.counters["rss_before_mb"] = double(before) / 1024.0;
  server.stop();
  serverThread.join();
}
BENCHMARK(BM_GuideBomb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
