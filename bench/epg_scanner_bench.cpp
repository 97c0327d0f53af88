// Guide scan throughput on a generated 2,000-channel, 14-day XMLTV guide (about 300 MB, made
// on the fly in 64 KiB pieces, never held whole) with a playlist wanting every fifth channel,
// and the time to open a guide file of 2,000 channels x 120 programmes.
#include "services/epg/epg_store.h"
#include "services/epg/xmltv_scanner.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

constexpr int kChannels = 2000;
constexpr int kDays = 14;
constexpr int64_t kNowSec = 1'704'110'400 + 7 * 86400;  // the middle of the fortnight
constexpr int64_t kDayZero = 1'704'067'200;             // 2024-01-01 00:00 UTC
constexpr size_t kChunk = 65'536;

std::string xmltvTime(int64_t sec) {
  return QDateTime::fromSecsSinceEpoch(sec, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() +
         " +0100";
}

std::string channelId(int c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "ch%04d.tv", c);
  return buf;
}

// One channel's programmes with the id "ch0000.tv"; the offsets of its four digits are
// recorded so that the block can be re-labelled for every channel without regenerating it.
struct ChannelBlock {
  std::string text;
  std::vector<size_t> idDigits;
};

ChannelBlock channelBlock(int64_t firstStart, int64_t slotSec, int count) {
  static const std::string desc =
      "A long running magazine programme with reports from around the country, interviews "
      "with guests &amp; studio discussion, followed by the weather for the coming days and "
      "a look at the headlines.";
  ChannelBlock b;
  for (int i = 0; i < count; ++i) {
    const int64_t s = firstStart + i * slotSec;
    b.text += "<programme start=\"" + xmltvTime(s + 3600) + "\" stop=\"" + xmltvTime(s + slotSec + 3600) +
              "\" channel=\"";
    b.idDigits.push_back(b.text.size() + 2);
    b.text += "ch0000.tv\">\n  <title lang=\"en\">Programme title number " + std::to_string(10000 + i) +
              "</title>\n  <desc lang=\"en\">" + desc + "</desc>\n  <category lang=\"en\">News</category>\n"
              "</programme>\n";
  }
  return b;
}

void relabel(ChannelBlock& b, int c) {
  char d[5];
  std::snprintf(d, sizeof d, "%04d", c);
  for (size_t at : b.idDigits) std::memcpy(b.text.data() + at, d, 4);
}

std::string header(int channels) {
  std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
  for (int c = 0; c < channels; ++c)
    h += "<channel id=\"" + channelId(c) + "\"><display-name>Channel " + std::to_string(c) +
         "</display-name></channel>\n";
  return h;
}

ScanFilter wantEveryNth(int n, int channels) {
  QStringList ids, names;
  for (int c = 0; c < channels; c += n) {
    ids << QString::fromStdString(channelId(c));
    names << QStringLiteral("Channel %1").arg(c);
  }
  return ScanFilter(ids, names);
}

// Feeds text in pieces of at most kChunk, carrying a partial piece over to the next call.
struct Feeder {
  XmltvScanner& scanner;
  void feed(const std::string& text) {
    for (size_t i = 0; i < text.size(); i += kChunk)
      scanner.add(text.data() + i, std::min(kChunk, text.size() - i));
  }
};

long maxRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void BM_ScanFortnightGuide(benchmark::State& state) {
  const std::string head = header(kChannels);
  ChannelBlock block = channelBlock(kDayZero, 3600, 24 * kDays);
  const ScanFilter filter = wantEveryNth(5, kChannels);
  filter.prepared();
  int64_t bytes = 0;
  ScanResult last;
  for (auto _ : state) {
    ScanOptions opt;
    opt.nowMs = kNowSec * 1000;
    opt.filter = filter;
    opt.source = QStringLiteral("0123456789ab");
    XmltvScanner scanner(opt);
    Feeder f{scanner};
    f.feed(head);
    for (int c = 0; c < kChannels; ++c) {
      state.PauseTiming();
      relabel(block, c);
      state.ResumeTiming();
      f.feed(block.text);
    }
    scanner.add(std::string_view("</tv>\n"));
    last = scanner.finish(0);
    bytes += last.xmlBytes;
  }
  state.SetBytesProcessed(bytes);
  state.counters["xml_MB"] = double(last.xmlBytes) / 1e6;
  state.counters["channels"] = last.channels;
  state.counters["programmes"] = last.programmes;
  state.counters["file_MB"] = double(last.bytes.size()) / 1e6;
  state.counters["max_rss_MB"] = double(maxRssMb());
}
BENCHMARK(BM_ScanFortnightGuide)->Unit(benchmark::kMillisecond)->Iterations(3);

// One programme of about 200 KB (a long description) fed in chunks of range(0) bytes: the
// element search picks up where the last chunk stopped, so time and examined bytes stay
// linear whatever the chunk size.
void BM_HugeElementInSmallChunks(benchmark::State& state) {
  const size_t chunk = size_t(state.range(0));
  const std::string xml = "<tv><programme start=\"" + xmltvTime(kNowSec) + "\" stop=\"" + xmltvTime(kNowSec + 3600) +
                          "\" channel=\"ch0000.tv\"><title>Big</title><desc>" + std::string(200'000, 'x') +
                          "</desc></programme></tv>";
  const ScanFilter filter = wantEveryNth(5, 5);
  qint64 work = 0;
  for (auto _ : state) {
    ScanOptions opt;
    opt.nowMs = kNowSec * 1000;
    opt.filter = filter;
    XmltvScanner scanner(opt);
    for (size_t i = 0; i < xml.size(); i += chunk) scanner.add(xml.data() + i, std::min(chunk, xml.size() - i));
    work = scanner.scanWork();
    benchmark::DoNotOptimize(scanner.finish(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
  state.counters["examined_per_byte"] = double(work) / double(xml.size());
}
BENCHMARK(BM_HugeElementInSmallChunks)->Arg(1)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

// A guide file with 2,000 channels of 120 programmes each (all inside the window).
QByteArray fullGuideFile() {
  ScanOptions opt;
  opt.nowMs = kNowSec * 1000;
  opt.filter = wantEveryNth(1, kChannels);
  opt.source = QStringLiteral("0123456789ab");
  XmltvScanner scanner(opt);
  Feeder f{scanner};
  f.feed(header(kChannels));
  ChannelBlock block = channelBlock(kNowSec - 3600, 900, 120);
  for (int c = 0; c < kChannels; ++c) {
    relabel(block, c);
    f.feed(block.text);
  }
  scanner.add(std::string_view("</tv>\n"));
  return scanner.finish(0).bytes;
}

void BM_OpenGuideFile(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("epg_v7_0123456789ab.kez"));
  const QByteArray bytes = fullGuideFile();
  {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
  }
  int programmes = 0;
  for (auto _ : state) {
    auto store = EpgStore::tryDecodeFile(path);
    if (!store) state.SkipWithError("decode failed");
    else programmes = store->programmes();
    benchmark::DoNotOptimize(store);
  }
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
  state.counters["programmes"] = programmes;
}
BENCHMARK(BM_OpenGuideFile)->Unit(benchmark::kMillisecond);

void BM_DecodeGuideBytes(benchmark::State& state) {
  const QByteArray bytes = fullGuideFile();
  for (auto _ : state) benchmark::DoNotOptimize(EpgStore::decode(bytes));
}
BENCHMARK(BM_DecodeGuideBytes)->Unit(benchmark::kMillisecond);

void BM_FirstScheduleOfEveryChannel(benchmark::State& state) {
  const QByteArray bytes = fullGuideFile();
  for (auto _ : state) {
    state.PauseTiming();
    const EpgStore store = EpgStore::decode(bytes);
    state.ResumeTiming();
    for (int c = 0; c < store.channels(); ++c) benchmark::DoNotOptimize(store.scheduleOf(c));
  }
}
BENCHMARK(BM_FirstScheduleOfEveryChannel)->Unit(benchmark::kMillisecond);

}  // namespace

