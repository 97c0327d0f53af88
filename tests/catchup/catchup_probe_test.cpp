/*
 * Probes a catch-up address with a short ranged GET and sorts the first bytes of the answer into a
 * class such as "ts", "hls" or "html", reported together with status, media type and playable().
 * The first test hands bytes straight to classify(); the others send requests to loopback servers,
 * so headers, redirects and a dead port are exercised over HTTP. Time-outs run on a FakeClock that
 * the test moves by hand. setUntrustedTlsForTests() is a static switch, so the test that turns it
 * on also has to turn it off.
 */
#include "services/catchup/catchup_probe.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fake_clock.h"
#include "support/loopback_server.h"

using namespace ombrix;
using ombrix::test::CannedReply;
using ombrix::test::CapturedRequest;
using ombrix::test::LoopbackServer;

namespace {

// Fills the buffer with 0x11 and puts the sync byte 0x47 at every 188th position from offset on:
// tsPackets(2) is 376 bytes with 0x47 at 0 and 188.
QByteArray tsPackets(int packets, int offset = 0) {
  QByteArray out(offset + packets * 188, '\x11');
  for (int i = 0; i < packets; ++i) out[offset + i * 188] = 0x47;
  return out;
}

CatchupProbeResult probeNow(const QString& url, platform::CancelToken token = {}) {
  return QCoro::waitFor(CatchupProbe::check(url, token));
}

}  // namespace

TEST(CatchupProbe, ClassifiesBodies) {
  QByteArray cut(600, '\x00');
  // A stream joined in mid-packet: the sync bytes sit 188 apart, but none is at position 0.
  for (int i : {5, 193, 381, 569}) cut[i] = 0x47;
  QByteArray brokenCut = cut;
  // Leaves 5 and 193 as a pair. Two sync bytes are enough at position 0, as in tsPackets(2), but
  // not further in.
  brokenCut[381] = 0x00;
  // The length is given because the plain constructor would stop at the first zero byte. The
  // literal is split so that the "f" of "ftyp" is not read as a further digit of the \x18 escape.
  QByteArray mp4("\x00\x00\x00\x18" "ftypisom", 12);
  QByteArray shortG("G<html>not found</html>");  // a short page starting with "G"
  struct Case {
    QByteArray bytes;
    const char* cls;
  };
  // "G" is 0x47 too, so position 188 decides: 189 of them have a second sync byte there and are
  // "ts", 188 have none and are text. A byte order mark and white space are skipped first, so a
  // mark followed by blanks is "empty".
  const Case cases[] = {
      {QByteArray(), "empty"},
      {tsPackets(1), "other"},  // one packet start alone is not enough
      {tsPackets(2), "ts"},
      {QByteArray(189, '\x47'), "ts"},
      {QByteArray(188, '\x47'), "text"},
      {cut, "ts"},
      {brokenCut, "other"},
      {mp4, "mp4"},
      {QByteArray("\xEF\xBB\xBF\r\n#EXTM3U\n#EXT-X-VERSION:3\n"), "hls"},
      {QByteArray("  <!DOCTYPE html><html></html>"), "html"},
      {QByteArray("[{\"error\":1}]"), "json"},
      {QByteArray("{\"user_info\":{\"auth\":0}}"), "json"},
      {QByteArray(10, ' '), "empty"},
      {QByteArray("\xEF\xBB\xBF \n"), "empty"},
      {QByteArray("Stream is not available right now.\n"), "text"},
      {QByteArray("abc\0" "def", 7), "other"},
      {shortG, "text"},
  };
  for (const Case& k : cases) EXPECT_EQ(CatchupProbe::classify(k.bytes), QLatin1String(k.cls)) << k.bytes.left(16).toHex().constData();
}

TEST(CatchupProbe, RangedRequestAndAnswers) {
  LoopbackServer server;
  CannedReply ts;
  ts.body = tsPackets(200).toStdString();
  ts.contentType = "video/mp2t";
  // With ranges on, the server answers 206. "/big" leaves it off and answers 200 with 3,760,000
  // bytes, which must still come out as "ts".
  ts.ranges = true;
  server.on("/ts", ts);
  server.on("/html", CannedReply::text("<html><body>no</body></html>"));
  CannedReply empty;
  empty.contentType = "";
  server.on("/empty", empty);
  server.on("/missing", CannedReply::text("gone", 404));
  server.on("/hop", CannedReply::redirect("/ts"));
  CannedReply json = CannedReply::text("{\"error\":\"no archive\"}");
  json.contentType = "application/json";
  server.on("/json", json);
  CannedReply big;
  big.body = tsPackets(20000).toStdString();
  big.contentType = "video/mp2t";
  server.on("/big", big);

  struct Case {
    const char* path;
    const char* cls;
    int status;
    const char* type;
    bool playable;
  };
  // A redirect reports its final answer, so "/hop" equals "/ts". The type is the part before the
  // slash, or "none" for an empty header. A 404 takes its class from the status, not from its text
  // body.
  const Case cases[] = {
      {"/ts", "ts", 206, "video", true},           {"/html", "html", 200, "text", false},
      {"/empty", "empty", 200, "none", false},     {"/missing", "http404", 404, "text", false},
      {"/hop", "ts", 206, "video", true},          {"/json", "json", 200, "application", false},
      {"/big", "ts", 200, "video", true},
  };
  for (const Case& k : cases) {
    const CatchupProbeResult r = probeNow(server.qurl(k.path));
    EXPECT_EQ(r.cls, QLatin1String(k.cls)) << k.path;
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(r.contentType, QLatin1String(k.type)) << k.path;
    EXPECT_EQ(r.playable(), k.playable) << k.path;
  }

  // The first request is the one for "/ts". Its 1024 bytes cover six sync positions, 0 to 940.
  const CapturedRequest req = server.requests().front();
  EXPECT_EQ(req.header("Connection"), "keep-alive");
  EXPECT_EQ(req.header("Range"), "bytes=0-1023");
  EXPECT_EQ(req.header("Referer"), server.baseUrl() + "/");
  EXPECT_NE(req.header("User-Agent").find("Android 11"), std::string::npos);

  // Nobody listening: an error, not a time-out.
  int deadPort = 0;
  {
    // The server lives only in this block; afterwards its port has no listener.
    LoopbackServer gone;
    deadPort = gone.port();
  }
  const CatchupProbeResult dead = probeNow(QStringLiteral("http://127.0.0.1:%1/x").arg(deadPort));
  EXPECT_EQ(dead.cls, QStringLiteral("error"));
  EXPECT_EQ(dead.status, -1);
}

TEST(CatchupProbe, FollowsAPanelsRedirectFromHttpsToHttpAsThePlayerDoes) {
  LoopbackServer plain;
  LoopbackServer tls(LoopbackServer::Scheme::Https);
  CannedReply ts;
  ts.body = tsPackets(20).toStdString();
  ts.contentType = "video/mp2t";
  plain.on("/archive.ts", ts);
  tls.on("/timeshift/u/p/60/1/2.ts", CannedReply::redirect(plain.url("/archive.ts")));
  tls.on("/loop", CannedReply::redirect(tls.url("/loop")));
  CatchupProbe::setUntrustedTlsForTests(true);
  const CatchupProbeResult r = probeNow(tls.qurl("/timeshift/u/p/60/1/2.ts"));
  // Endless redirects end as the last answer, after the hop limit.
  const CatchupProbeResult loop = probeNow(tls.qurl("/loop"));
  // Set back before the checks, because a failing ASSERT leaves the test at once and would keep
  // the switch on for later tests.
  CatchupProbe::setUntrustedTlsForTests(false);
  EXPECT_EQ(r.cls, QStringLiteral("ts"));
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(plain.requestCount("/archive.ts"), 1u);
  const CapturedRequest hop = plain.lastRequest();
  EXPECT_EQ(hop.header("Range"), "bytes=0-1023");
  EXPECT_FALSE(hop.hasHeader("Authorization"));
  EXPECT_EQ(loop.cls, QStringLiteral("http302"));
  // The first request plus one for each redirect that was followed.
  EXPECT_EQ(tls.requestCount("/loop"), size_t(CatchupProbe::kMaxRedirects + 1));
}

TEST(CatchupProbe, SilentServerTimesOutAndTheCallerTokenStaysUsable) {
  LoopbackServer server;
  std::atomic<bool> release{false};
  std::atomic<int> arrived{0};
  // Holds the reply until release is set, while the test's own thread goes on; hence the atomics.
  server.on("/silent", [&release, &arrived](const CapturedRequest&) {
    ++arrived;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return CannedReply::text("late");
  });
  server.on("/ok", CannedReply::text("#EXTM3U\n"));

  platform::FakeClock clock;
  const platform::CancelToken token;
  auto pending = CatchupProbe::check(server.qurl("/silent"), token);
  while (arrived.load() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The request has reached the handler by now, so the limit passes while the probe waits for its
  // reply.
  clock.advance(CatchupProbe::kLimitMs);
  const CatchupProbeResult r = QCoro::waitFor(std::move(pending));
  release = true;
  EXPECT_EQ(r.cls, QStringLiteral("timeout"));
  EXPECT_EQ(r.status, -1);
  // Exact, because the fake clock moved by just this much.
  EXPECT_EQ(r.elapsedMs, CatchupProbe::kLimitMs);
  // The probe's own time-out must not cancel the token it was given, or the caller could not use
  // it for the next probe.
  EXPECT_FALSE(token.isCancelled());
  EXPECT_EQ(probeNow(server.qurl("/ok"), token).cls, QStringLiteral("hls"));

  // The caller's token ends a probe too.
  release = false;
  arrived = 0;
  const platform::CancelToken closing;
  auto stopped = CatchupProbe::check(server.qurl("/silent"), closing);
  while (arrived.load() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  closing.cancel();
  // Cancelling has no class of its own: it reads "timeout" although the clock has not moved since
  // the probe began.
  EXPECT_EQ(QCoro::waitFor(std::move(stopped)).cls, QStringLiteral("timeout"));
  release = true;
}
