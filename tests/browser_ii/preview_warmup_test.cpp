// The stream warm-up against a real loopback server: the ranged request it sends, and that it
// always ends on its own against slow heads, stalled bodies and servers that ignore the range.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "screens/browser/preview_warmup.h"
#include "support/loopback_server.h"
#include "support/task_outcome.h"

namespace ombrix {
namespace {

using test::CannedReply;
using test::LoopbackServer;

// Waits for the warm-up's task and hands back its report, so the warm-ups of a test run strictly
// one after another and the server's counts can be read straight after the call.
WarmupReport warm(StreamWarmupClient& client, const QString& url) { return testing::waitValue(client.warmup(url)); }

TEST(StreamWarmupTest, SendsOneRangedRequestWithNothingElse) {
  LoopbackServer server;
  // The body is longer than the range, so the byte count tells a ranged answer from a whole one:
  // 65536 bytes against 200000.
  CannedReply reply = CannedReply::text(std::string(200000, 'x'));
  reply.ranges = true;
  server.on("/live/u/p/1.ts", reply);
  StreamWarmupClient client;
  const WarmupReport r = warm(client, server.qurl("/live/u/p/1.ts"));
  EXPECT_TRUE(r.sent);
  EXPECT_TRUE(r.headSeen);
  EXPECT_TRUE(r.bodyEnded);
  // Both ends of a Range header count, so "bytes=0-65535" asks for 65536 bytes, and the server,
  // which honours ranges here, ends the body after them.
  EXPECT_EQ(r.bytes, StreamWarmupClient::kRangeBytes);
  ASSERT_EQ(server.requestCount("/live/u/p/1.ts"), 1u);
  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("Range"), "bytes=0-65535");
  EXPECT_FALSE(req.hasHeader("Cookie"));
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_EQ(client.inFlight(), 0);
}

// One client meets all four servers in turn, so a warm-up that left something behind would also
// show in the in-flight count at the end.
TEST(StreamWarmupTest, EndsOnItsOwnAgainstDifficultServers) {
  LoopbackServer server;
  // No range support and an endless body: cut off after the range's length.
  CannedReply endless = CannedReply::text("start");
  endless.endlessTail = std::string(4096, 'y');
  server.on("/endless.ts", endless);
  // Headers, then silence.
  CannedReply stall = CannedReply::text(std::string(100000, 'z'));
  stall.stall = true;
  // Ten bytes of 100000 arrive, then nothing: the head is seen, but the body cannot end.
  stall.stallAfterBytes = 10;
  server.on("/stall.ts", stall);
  // A head that does not come until the test lets it.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  server.on("/slowhead.ts", [&](const test::CapturedRequest&) {
    std::unique_lock lock(mutex);
    // The wait checks the flag itself, so a release that comes before the handler gets here is not
    // missed.
    cv.wait(lock, [&] { return release; });
    return CannedReply::text("late");
  });
  // A redirect is followed.
  server.on("/hop.ts", CannedReply::redirect(server.url("/target.ts")));
  server.on("/target.ts", CannedReply::text("ok"));

  StreamWarmupClient client;
  const WarmupReport endlessReport = warm(client, server.qurl("/endless.ts"));
  EXPECT_TRUE(endlessReport.headSeen);
  EXPECT_FALSE(endlessReport.bodyEnded);
  // Data arrives in pieces, so the count may run past the range before the cut. With a range of
  // 65536 it has to land between 65536 and 131072, both ends excluded.
  EXPECT_GT(endlessReport.bytes, StreamWarmupClient::kRangeBytes);
  EXPECT_LT(endlessReport.bytes, StreamWarmupClient::kRangeBytes + 64 * 1024);

  const WarmupReport stallReport = warm(client, server.qurl("/stall.ts"));
  EXPECT_TRUE(stallReport.headSeen);
  EXPECT_FALSE(stallReport.bodyEnded);

  const WarmupReport slowReport = warm(client, server.qurl("/slowhead.ts"));
  EXPECT_TRUE(slowReport.sent);
  // The handler is still blocked here, so the report can only come from the client giving up on
  // the head.
  EXPECT_FALSE(slowReport.headSeen);
  {
    // The flag changes under the handler's mutex; otherwise the handler could check it, miss the
    // notify and then sleep on.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  server.releaseStalls();

  const WarmupReport hop = warm(client, server.qurl("/hop.ts"));
  EXPECT_TRUE(hop.bodyEnded);
  // The count shows that the request really reached the target, which an ended body alone would
  // not prove.
  EXPECT_EQ(server.requestCount("/target.ts"), 1u);
  EXPECT_EQ(client.inFlight(), 0);
}

TEST(StreamWarmupTest, InvalidUrlsAndClosedClientsSendNothing) {
  LoopbackServer server;
  server.on("/a.ts", CannedReply::text("ok"));
  StreamWarmupClient client;
  // Another scheme than http, a space in the host, a one-letter last label and a null string: each
  // has to be refused before a request goes out, hence the total of 0 below.
  for (const QString& url : {QStringLiteral("ftp://127.0.0.1/a.ts"), QStringLiteral("http://a b/c.ts"),
                             QStringLiteral("http://x.t"), QString()})
    EXPECT_FALSE(warm(client, url).sent) << url.toStdString();
  EXPECT_EQ(server.requestCount(), 0u);

  // Closing aborts a warm-up in flight; later ones are not sent.
  CannedReply stall = CannedReply::text(std::string(100000, 'z'));
  stall.stall = true;
  stall.stallAfterBytes = 1;
  server.on("/stall.ts", stall);
  auto out = std::make_shared<testing::TaskOutcome<WarmupReport>>();
  // Starts the warm-up without waiting for it, so close() can be called while it is in flight. The
  // outcome is shared with the capturing task, which fills it in when the warm-up ends.
  auto running = testing::captureInto(client.warmup(server.qurl("/stall.ts")), out);
  EXPECT_EQ(client.inFlight(), 1);
  client.close();
  // Lets the aborted task run to its end; only then does the outcome tell whether it finished.
  QCoro::waitFor(std::move(running));
  EXPECT_TRUE(out->finished);
  // This address has a good reply waiting, so only the closed client can be the reason nothing is
  // sent.
  EXPECT_FALSE(warm(client, server.qurl("/a.ts")).sent);
  server.releaseStalls();
}

TEST(StreamWarmupTest, NeighbourRows) {
  EXPECT_EQ(warmupNeighbourRows(3, 0), (QList<int>{1}));
  EXPECT_EQ(warmupNeighbourRows(3, 1), (QList<int>{0, 2}));
  EXPECT_EQ(warmupNeighbourRows(3, 2), (QList<int>{1}));
  // A row past the end gives the same answer as the last one: row 9 of 3 counts as row 2, whose
  // only neighbour is 1.
  EXPECT_EQ(warmupNeighbourRows(3, 9), (QList<int>{1}));
  EXPECT_EQ(warmupNeighbourRows(1, 0), (QList<int>{}));
  EXPECT_EQ(warmupNeighbourRows(0, 0), (QList<int>{}));

  // A blocked neighbour gets no warm-up.
  LoopbackServer server;
  server.on("/0.ts", CannedReply::text("a"));
  server.on("/1.ts", CannedReply::text("b"));
  server.on("/2.ts", CannedReply::text("c"));
  QList<Channel> list;
  for (int i = 0; i < 3; ++i) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = QStringLiteral("Ch %1").arg(i);
    f.streamUrl = server.qurl("/" + std::to_string(i) + ".ts");
    // With row 1 as the current one the neighbours are 0 and 2. Row 0 is in the blocked group,
    // which leaves row 2 as the only stream to warm.
    f.groupTitle = i == 0 ? QStringLiteral("Locked") : QStringLiteral("News");
    list << Channel(f);
  }
  StreamWarmupClient client;
  // The predicate answers true for a blocked channel. The call does not wait for its warm-ups, so
  // the loop after it turns events until none is in flight; counts read sooner would prove
  // nothing.
  preloadNeighbourStreams(client, list, 1, [](const Channel& c) { return c.groupTitle() == QStringLiteral("Locked"); });
  while (client.inFlight() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(server.requestCount("/0.ts"), 0u);
  EXPECT_EQ(server.requestCount("/1.ts"), 0u);
  EXPECT_EQ(server.requestCount("/2.ts"), 1u);
}

}  // namespace
}  // namespace ombrix
