// Guide refresh against hostile servers: decompression bombs, oversized and endless bodies,
// blank heads and floods. Every limit ends the job with its reason and leaves the earlier
// guide file as it was. Large bodies are made here on the fly, never stored.
#include "epg_test_support.h"
#include "services/epg/epg_refresh_job.h"
#include "support/loopback_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <zlib.h>

namespace ombrix {
namespace {

using test::CannedReply;
using test::LoopbackServer;

constexpr qint64 kLimitsNow = 1'704'110'400'000;  // 2024-01-01 12:00 UTC

// gzip of head + count copies of block + tail, deflated as it goes (never held inflated).
std::string gzipRepeated(const std::string& head, const std::string& block, size_t count, const std::string& tail) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  std::string buf(1 << 16, '\0');
  auto push = [&](const std::string& in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = uInt(buf.size());
      deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  push(head, Z_NO_FLUSH);
  // Copies go in about a megabyte at a time.
  const size_t perPush = std::max<size_t>(1, (1u << 20) / std::max<size_t>(1, block.size()));
  std::string unit;
  for (size_t i = 0; i < perPush; ++i) unit += block;
  size_t left = count;
  for (; left >= perPush; left -= perPush) push(unit, Z_NO_FLUSH);
  for (; left > 0; --left) push(block, Z_NO_FLUSH);
  push(tail, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string guideHead() { return "<?xml version=\"1.0\"?>\n<tv>\n" + test::channelXml("ch1", "One"); }

std::string wantedProgramme(qint64 offsetSec = 0) {
  const qint64 now = kLimitsNow / 1000;
  return test::programme("ch1", now + offsetSec, now + offsetSec + 1800, "Repeat");
}

class RefreshLimitsTest : public ::testing::Test {
protected:
  QString filePath() const { return _dir.filePath(QStringLiteral("epg_v7_abcdef012345.kez")); }

  QString run(CannedReply reply, const EpgRefreshLimits& limits, int timeoutMs = EpgRefreshJob::kTimeoutMs) {
    _server.on("/guide", std::move(reply));
    EpgRefreshJob job(_server.qurl("/guide"), filePath(), ScanFilter({QStringLiteral("ch1")}, {}),
                      QStringLiteral("abcdef012345"), kLimitsNow);
    job.setLimits(limits);
    job.setTimeoutMs(timeoutMs);
    const EpgJobResult r = QCoro::waitFor(job.run());
    if (const auto* f = std::get_if<EpgJobFailed>(&r)) return f->reason;
    return QStringLiteral("ok");
  }

  QTemporaryDir _dir;
  LoopbackServer _server;
};

TEST_F(RefreshLimitsTest, EachLimitEndsTheJobAndKeepsTheEarlierGuide) {
  ASSERT_TRUE(test::writeFile(filePath(), "earlier guide"));
  const std::string valid = guideHead() + wantedProgramme() + "</tv>\n";
  std::string big = guideHead();
  while (big.size() < 3 * 1024 * 1024) big += wantedProgramme(qint64(big.size() % 7200));
  big += "</tv>\n";
  std::string varied;  // barely compressible, for the wire limit
  for (uint32_t x = 1; varied.size() < 400'000; x = x * 1'664'525u + 1'013'904'223u) varied += char('a' + (x >> 27));

  struct Case {
    const char* name;
    CannedReply reply;
    EpgRefreshLimits limits;
    int timeoutMs = EpgRefreshJob::kTimeoutMs;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    // The 3 GB bomb in small: one wanted programme repeated, hundreds to one (stopped by
    // the ratio long before its 128 MB are inflated).
    Case c{"bomb of programmes", CannedReply{}, {}, EpgRefreshJob::kTimeoutMs, "io"};
    const std::string block = wantedProgramme();
    c.reply.body = gzipRepeated(guideHead(), block, (128u << 20) / block.size(), "</tv>\n");
    cases.push_back(c);
  }
  {
    // 10 GiB of blanks inside 10 MB of gzip, in small: 128 MB of blanks after an accepted head.
    Case c{"bomb of blanks", CannedReply{}, {}, EpgRefreshJob::kTimeoutMs, "io"};
    c.reply.body = gzipRepeated(guideHead(), std::string(1 << 20, ' '), 128, "</tv>\n");
    cases.push_back(c);
  }
  {
    Case c{"decoded size", CannedReply::text(big), {}, EpgRefreshJob::kTimeoutMs, "io"};
    c.limits.maxXmlBytes = 1 << 20;
    cases.push_back(c);
  }
  {
    Case c{"wire size", CannedReply::text(guideHead() + "<!-- " + varied + " -->" + wantedProgramme() + "</tv>\n"), {},
           EpgRefreshJob::kTimeoutMs, "io"};
    c.limits.maxWireBytes = 100'000;
    cases.push_back(c);
  }
  {
    // A head of nothing but blanks, then a stall: rejected at the sniff window, not by the
    // time-out the stall would reach.
    Case c{"blank head", CannedReply::text(std::string(1 << 20, ' ') + valid), {}, 30'000, "notxml"};
    c.reply.stall = true;
    c.reply.stallAfterBytes = 64 * 1024;
    cases.push_back(c);
  }
  {
    // Bytes dripped slowly enough for every per-chunk time-out: the whole job's time ends it.
    Case c{"endless drip", CannedReply::text(guideHead() + std::string(200'000, '\n') + "</tv>\n"), {},
           EpgRefreshJob::kTimeoutMs, "timeout"};
    c.reply.chunkSize = 64;
    c.reply.chunkDelayMs = 20;
    c.limits.totalMs = 500;
    cases.push_back(c);
  }
  {
    // Hundreds of ids that all match the one wanted channel ("ch1-", "ch1--", ...), each with
    // long titles: past the scan's memory budget.
    std::string flood = guideHead();
    for (int k = 1; k <= 300; ++k) {
      for (int p = 0; p < 3; ++p) {
        flood += test::programme("ch1" + std::string(size_t(k), '-'), kLimitsNow / 1000 + p * 60,
                                 kLimitsNow / 1000 + p * 60 + 60, std::string(400, 'x'));
      }
    }
    Case c{"kept data", CannedReply::text(flood + "</tv>\n"), {}, EpgRefreshJob::kTimeoutMs, "io"};
    c.limits.maxKeptBytes = 128 * 1024;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.reply, c.limits, c.timeoutMs), QString::fromLatin1(c.reason));
    _server.releaseStalls();
    QFile f(filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier guide");
    EXPECT_FALSE(QFile::exists(filePath() + ".tmp"));
  }

  // The same bodies within their limits are fine.
  EXPECT_EQ(run(CannedReply::text(big), {}), QStringLiteral("ok"));
  const std::string gz = test::compressed(big, true);
  EXPECT_EQ(run(CannedReply::text(gz), {}), QStringLiteral("ok"));
}

}  // namespace
}  // namespace ombrix
