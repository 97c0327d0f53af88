// The scanner against hostile guides: huge elements in tiny chunks, titles at the length
// clamp, channels flooded with programmes, floods of channel ids, and its memory budget.
#include "scan_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace ombrix {
namespace {

using namespace ombrix::test;

constexpr qint64 kBoundsHour = 3600;

// Feeds the guide in chunks of `chunk` bytes (0: one chunk) and keeps the scanner for its counters.
struct Scanned {
  ScanResult result;
  qint64 work = 0;
  qint64 kept = 0;
  bool overflowed = false;
};

Scanned scanCounting(const std::string& xml, const ScanOptions& opt, size_t chunk) {
  XmltvScanner s(opt);
  if (chunk == 0) chunk = xml.size();
  for (size_t at = 0; at < xml.size(); at += chunk) s.add(xml.data() + at, std::min(chunk, xml.size() - at));
  Scanned out;
  out.work = s.scanWork();
  out.kept = s.keptBytes();
  out.overflowed = s.overflowed();
  out.result = s.finish(0);
  return out;
}

// One element of about 200 KB, fed a byte at a time, gives the same file as one chunk, and
// the element search examines each byte a bounded number of times (it used to start over at
// every chunk: 124 s for this element).
TEST(ScannerBounds, HugeElementsInOneByteChunksStayLinear) {
  const std::string big(200'000, 'x');
  std::string body;
  // A programme with a 200 KB description and a start tag whose quoted values hold '>'.
  body += "<programme note=\"a > b\" start=\"" + xmltvTime(kNowSec) + "\" stop=\"" + xmltvTime(kNowSec + kBoundsHour) +
          "\" channel=\"c1\" pad='" + std::string(50'000, '>') + "'>\n  <title>Big</title>\n  <desc>" + big +
          "</desc>\n</programme  \n\n>\n";
  // A channel with a 200 KB body before its display name.
  body += "<channel id=\"c2\"><icon src=\"" + big + "\"/><display-name>Two</display-name></channel>\n";
  body += programme("c2", kNowSec, kNowSec + kBoundsHour, "Second");
  // Close-tag look-alikes and a tag whose quoted value holds '<'.
  body += "<programme start=\"" + xmltvTime(kNowSec) + "\" stop=\"" + xmltvTime(kNowSec + kBoundsHour) +
          "\" channel=\"c1\" x=\"<\"><title>Third</title></programm></programme x></programme>\n";
  const std::string xml = guide(body);
  const ScanOptions opt = options(ScanFilter({"c1"}, {"Two"}));

  const Scanned whole = scanCounting(xml, opt, 0);
  ASSERT_EQ(whole.result.channels, 2);
  ASSERT_EQ(whole.result.programmes, 3);
  const Scanned bytewise = scanCounting(xml, opt, 1);
  EXPECT_EQ(bytewise.result.bytes, whole.result.bytes);
  const auto fed = qint64(xml.size());
  EXPECT_LE(whole.work, 2 * fed);
  EXPECT_LE(bytewise.work, 4 * fed) << "work per byte fed must stay bounded";
  for (size_t chunk : {2u, 5u, 64u, 4096u}) {
    const Scanned s = scanCounting(xml, opt, chunk);
    EXPECT_EQ(s.result.bytes, whole.result.bytes) << chunk;
    EXPECT_LE(s.work, 4 * fed) << chunk;
  }
}

// Entry lengths are 16-bit: a title limit at its clamp must fit the text store's chunks.
TEST(ScannerBounds, TitleLimitAtTheClampFitsTheStore) {
  ScanOptions opt = options(ScanFilter({"c1"}, {}));
  opt.titleMaxBytes = 1'000'000;  // clamped to 65,535
  opt.descMaxChars = 1'000'000;   // clamped to 16,383 (65,532 bytes)
  const std::string title(70'000, 't');
  const std::string desc(70'000, 'd');
  std::string body;
  for (int i = 0; i < 3; ++i) body += programme("c1", kNowSec + i * kBoundsHour, kNowSec + (i + 1) * kBoundsHour, title, desc);
  const EpgStore store = EpgStore::decode(scanAll(guide(body), opt).bytes);
  const auto schedule = store.scheduleOf(store.resolve("c1", {}));
  ASSERT_EQ(schedule.size(), 3);
  for (const EpgEntry& e : schedule) {
    EXPECT_EQ(e.title.size(), 65'535);
    EXPECT_EQ(e.description.value_or(QString()).size(), 16'383);
  }
}

std::string numberedProgramme(const std::string& channel, qint64 startSec, int n, size_t titleBytes) {
  std::string title = std::to_string(n);
  title.resize(std::max(titleBytes, title.size()), '.');
  return programme(channel, startSec, startSec + 60, title);
}

// A channel gets only its first maxPerChannel programmes by start into the file; the scan
// keeps no more than that, in any input order, so a channel flooded with programmes (the
// 3 GB bomb repeated one programme) costs next to nothing.
TEST(ScannerBounds, FloodedChannelKeepsOnlyWhatTheFileHolds) {
  ScanOptions opt = options(ScanFilter({"c1"}, {}));
  opt.maxPerChannel = 120;
  // 600 programmes with starts in a shuffled order, many sharing a start.
  std::vector<int> order(600);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  std::string body;
  std::vector<std::pair<qint64, int>> expected;  // (start, input position)
  for (int pos = 0; pos < int(order.size()); ++pos) {
    const qint64 start = kNowSec + (order[size_t(pos)] / 3) * 60;
    body += numberedProgramme("c1", start, pos, 8);
    expected.emplace_back(start, pos);
  }
  std::sort(expected.begin(), expected.end());
  const EpgStore store = EpgStore::decode(scanAll(guide(body), opt, 7).bytes);
  const auto schedule = store.scheduleOf(store.resolve("c1", {}));
  ASSERT_EQ(schedule.size(), 120);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(schedule[i].startSec, expected[size_t(i)].first);
    EXPECT_EQ(schedule[i].title.section('.', 0, 0).toInt(), expected[size_t(i)].second) << i;
  }

  // Each programme earlier than all before it pushes one out: what was pushed out is
  // dropped as the scan goes, so memory stays flat (10 MB of titles would pile up).
  XmltvScanner s(opt);
  qint64 peak = 0;
  for (int n = 0; n < 25'000; ++n) {
    const std::string p = numberedProgramme("c1", kNowSec + 36 * kBoundsHour - n, n, 400);
    s.add(p.data(), p.size());
    peak = std::max(peak, s.keptBytes());
  }
  EXPECT_LT(peak, 8 * 1024 * 1024);
  const EpgStore flooded = EpgStore::decode(s.finish(0).bytes);
  const auto latest = flooded.scheduleOf(flooded.resolve("c1", {}));
  ASSERT_EQ(latest.size(), 120);
  EXPECT_EQ(latest.front().title.section('.', 0, 0).toInt(), 24'999);
  EXPECT_EQ(latest.back().title.section('.', 0, 0).toInt(), 24'880);
}

// Unwanted ids are remembered only up to a limit (3 million of them took 411 MB); later
// ones are tested at each programme, and one that turns wanted through its display name
// is kept from then on.
TEST(ScannerBounds, RememberedUnwantedIdsAreBounded) {
  ScanOptions opt = options(ScanFilter({"keep"}, {"Late Bloomer"}));
  opt.maxRememberedIds = 1000;
  std::string body;
  for (int i = 0; i < 5000; ++i) body += programme("noise" + std::to_string(i), kNowSec, kNowSec + 60, "n");
  body += programme("late", kNowSec, kNowSec + 60, "dropped: before its channel");
  body += "<channel id=\"late\"><display-name>Late Bloomer</display-name></channel>\n";
  body += programme("late", kNowSec + 60, kNowSec + 120, "kept");
  body += programme("keep", kNowSec, kNowSec + 60, "wanted");

  ScanOptions unbounded = opt;
  unbounded.maxRememberedIds = 1'000'000;
  const Scanned bounded = scanCounting(guide(body), opt, 0);
  const Scanned all = scanCounting(guide(body), unbounded, 0);
  EXPECT_EQ(bounded.result.bytes, all.result.bytes);
  EXPECT_LT(bounded.kept, all.kept / 2);
  const EpgStore store = EpgStore::decode(bounded.result.bytes);
  EXPECT_EQ(store.channels(), 2);
  const auto late = store.scheduleOf(store.resolve("late", {}));
  ASSERT_EQ(late.size(), 1);
  EXPECT_EQ(late[0].title, "kept");
}

// Past its memory budget the scan stops and says so; the job turns that into a failure.
TEST(ScannerBounds, BudgetStopsTheScan) {
  QStringList ids;
  std::string body;
  for (int c = 0; c < 60; ++c) {
    ids << QStringLiteral("c%1").arg(c);
    for (int p = 0; p < 20; ++p)
      body += numberedProgramme("c" + std::to_string(c), kNowSec + p * 60, p, 400);
  }
  ScanOptions opt = options(ScanFilter(ids, {}));
  opt.maxKeptBytes = 256 * 1024;
  const Scanned over = scanCounting(guide(body), opt, 4096);
  EXPECT_TRUE(over.overflowed);
  opt.maxKeptBytes = 64 * 1024 * 1024;
  const Scanned fits = scanCounting(guide(body), opt, 4096);
  EXPECT_FALSE(fits.overflowed);
  EXPECT_EQ(fits.result.programmes, 60 * 20);

  // Under the default budget a playlist of one channel lets a guide keep no more than about
  // 16 MiB, however many ids ("c0-", "c0--", ...) match that channel.
  XmltvScanner flood(options(ScanFilter({"c0"}, {})));
  std::string desc;
  for (int i = 0; i < 160; ++i) desc += "\xF0\x9F\x93\xBA";  // 160 four-byte characters: 640 bytes kept
  for (int id = 1; id <= 400 && !flood.overflowed(); ++id) {
    for (int p = 0; p < 120; ++p) {
      const std::string one = programme("c0" + std::string(size_t(id), '-'), kNowSec + p * 60, kNowSec + p * 60 + 60,
                                        std::string(400, 't'), desc);
      flood.add(one.data(), one.size());
    }
  }
  EXPECT_TRUE(flood.overflowed());
  EXPECT_LT(flood.keptBytes(), 20 * 1024 * 1024);
}

}  // namespace
}  // namespace ombrix

