/*
 * Checks the client's smaller requests against a local server with scripted replies: series and
 * movie details, a channel's past listings, and the panel's clock. Each test installs replies,
 * drives a task to its end, then looks at the result and at the requests the server recorded. The
 * request count is often the real subject, since it shows whether a cache, a retry or an early
 * refusal took effect. The fixture also redirects the log and protects the retry delay, both of
 * which are shared by the whole process.
 */
#include "services/xtream/xtream_client.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/loopback_server.h"
#include "xtream_test_support.h"

using namespace ombrix;
using namespace ombrix::xtest;
using ombrix::test::CannedReply;
using ombrix::test::CapturedRequest;
using ombrix::test::LoopbackServer;
using platform::OJson;

namespace {

// Global because the capture function is a free function that cannot reach the fixture. SetUp
// empties it, so lines from an earlier test do not count.
QStringList g_detailLogLines;
void captureDetailLog(platform::LogLevel, const QString& line) { g_detailLogLines << line; }

// Builds back-to-back shows of one hour each, with the times as text. Three shows from kNow - 5 h
// start 5, 4 and 3 hours before kNow, and the last one ends 2 hours before it, so all of them are
// over by then.
std::string listingBody(int count, qint64 firstStart) {
  std::string body = R"({"epg_listings":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    const qint64 s = firstStart + qint64(i) * 3600;
    body += R"({"title":"Show )" + std::to_string(i) + R"(","start_timestamp":")" + std::to_string(s) +
            R"(","stop_timestamp":")" + std::to_string(s + 3600) + R"("})";
  }
  return body + "]}";
}

class XtreamDetailsTest : public XtreamDirsTest {
protected:
  void SetUp() override {
    XtreamDirsTest::SetUp();
    g_detailLogLines.clear();
    platform::setLogSink(&captureDetailLog);
    // listingRetryDelay() returns a reference to the delay function in use, which tests overwrite.
    // The original is kept so that TearDown can put it back and one test can sample it.
    savedDelay = XtreamClient::listingRetryDelay();
  }
  void TearDown() override {
    XtreamClient::listingRetryDelay() = savedDelay;
    // Later tests must not keep writing to this file's list, so the sink is removed before the
    // base class cleans up.
    platform::setLogSink(nullptr);
    XtreamDirsTest::TearDown();
  }
  // The & in the password would end the query parameter if it were sent unencoded, so reading back
  // "p&w" on the server proves the encoding.
  XtreamClient client() const { return XtreamClient(server.qurl(""), QStringLiteral("u"), QStringLiteral("p&w")); }
  // The handler answers listing requests alone, but listingRequests() counts every call to the
  // script, so a stray request with another action would show up in the count as well.
  void onListings(LoopbackServer::Handler h) { server.on("/player_api.php", std::move(h), {{"action", "get_simple_data_table"}}); }
  size_t listingRequests() const { return server.requestCount("/player_api.php"); }
  CatchupErrorKind listingFailure(platform::Task<QList<CatchupProgramme>> task, platform::FakeClock* clock = nullptr) {
    try {
      drive(std::move(task), clock);
    } catch (const CatchupException& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no CatchupException";
    // ADD_FAILURE records the failure without leaving the function. This value merely satisfies
    // the return type, and the test has failed already.
    return CatchupErrorKind::network;
  }

  static constexpr qint64 kNow = 1'700'000'000;
  std::function<int()> savedDelay;
  LoopbackServer server;
};

}  // namespace

TEST_F(XtreamDetailsTest, SeriesFallsBackToThePanelScriptAndIsCachedInMemory) {
  // This route has no parameter filter, so it answers 404 whatever the action is. The client then
  // has to repeat the same query on the second script, which the checks on the last request
  // confirm.
  server.on("/player_api.php", CannedReply::text("missing", 404));
  server.on("/panel_api.php", CannedReply::text(R"({"info":{"name":"From panel"},"episodes":{}})"));
  const QString base = server.qurl("/");
  auto info = drive(XtreamClient::getSeriesInfo(base, "u", "p w", "42"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["info"]["name"], "From panel");
  EXPECT_TRUE(g_detailLogLines.isEmpty()) << "a 404 moves on silently";
  const CapturedRequest r = server.lastRequest();
  EXPECT_EQ(r.param("action"), "get_series_info");
  EXPECT_EQ(r.param("series_id"), "42");
  EXPECT_EQ(r.param("password"), "p w");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Connection"), "keep-alive");

  // The count is taken after the first lookup. The repeated one must be answered without traffic,
  // and the id with a space must be refused before a request is made.
  const size_t before = server.requestCount();
  EXPECT_TRUE(drive(XtreamClient::getSeriesInfo(base, "u", "p w", "42")));
  EXPECT_EQ(server.requestCount(), before) << "30-minute memory cache";
  EXPECT_FALSE(drive(XtreamClient::getSeriesInfo(base, "u", "p w", "4 2")));
  EXPECT_EQ(server.requestCount(), before) << "ids go into URLs only as digits";
}

TEST_F(XtreamDetailsTest, AllEndpointsFailingGivesNoneAndLogsWithoutTheLogin) {
  // Nothing is expected to listen on port 1, so each endpoint is refused at once. The log may name
  // the endpoint but must leave out the query, because that is where the password would be.
  auto info = drive(XtreamClient::getSeriesInfo(QStringLiteral("http://127.0.0.1:1"), "user", "secret", "1"));
  EXPECT_FALSE(info);
  ASSERT_GE(g_detailLogLines.size(), 3);
  EXPECT_TRUE(g_detailLogLines[0].contains("Endpoint http://127.0.0.1:1/player_api.php failed: "));
  for (const QString& line : g_detailLogLines) EXPECT_FALSE(line.contains("secret")) << line.toStdString();
}

TEST_F(XtreamDetailsTest, MovieReplyNeedsInfoOrMovieDataAndNoneIsNotCached) {
  server.on("/player_api.php", CannedReply::text(R"({"something":1})"));
  const QString base = server.qurl("");
  EXPECT_FALSE(drive(XtreamClient::getVodDetails(base, "u", "p", "7")));
  EXPECT_FALSE(drive(XtreamClient::getVodDetails(base, "u", "p", "7")));
  // Two calls, two requests: a reply with neither key gives no result and is not remembered. If it
  // were, the good reply installed next would not be fetched.
  EXPECT_EQ(server.requestCount("/player_api.php"), 2u);
  server.on("/player_api.php", CannedReply::text(R"({"movie_data":{"stream_id":7}})"));
  EXPECT_TRUE(drive(XtreamClient::getVodDetails(base, "u", "p", "7")));
  EXPECT_EQ(server.lastRequest().param("vod_id"), "7");
}

TEST_F(XtreamDetailsTest, ListingIdsMustBeDigits) {
  XtreamClient xc = client();
  for (const char* id : {"", " 1", "-1", "1a", "1 2"}) {
    EXPECT_EQ(listingFailure(xc.fetchChannelListings(id, {}, 3, kNow)), CatchupErrorKind::badBody) << id;
  }
  // The ids are refused before the network is touched. They are still reported as badBody, so
  // callers see the same kind as for an unreadable reply.
  EXPECT_EQ(listingRequests(), 0u);
}

TEST_F(XtreamDetailsTest, ListingRetriesOnceAfterTheDelay) {
  platform::FakeClock clock;
  XtreamClient::listingRetryDelay() = [] { return 400; };
  int calls = 0;
  onListings([&calls](const CapturedRequest&) {
    return ++calls == 1 ? CannedReply::text("", 503) : CannedReply::text(listingBody(3, kNow - 5 * 3600));
  });
  XtreamClient xc = client();
  const qint64 start = clock.monotonicMs();
  // Starts below zero so that the later check proves that the callback ran, even if parsing took 0
  // ms.
  qint64 parsedMs = -1;
  const auto programmes =
      drive(xc.fetchChannelListings("12", {}, 3, kNow, [&](qint64 ms) { parsedMs = ms; }), &clock, 50);
  EXPECT_EQ(programmes.size(), 3);
  EXPECT_GE(clock.monotonicMs() - start, 400);
  EXPECT_GE(parsedMs, 0);
  EXPECT_EQ(server.lastRequest().param("stream_id"), "12");
  EXPECT_EQ(server.lastRequest().param("password"), "p&w");

  for (int i = 0; i < 50; ++i) {
    // The saved function is the real one, since the live slot holds the fixed 400 by now. Its
    // result varies, so it is sampled repeatedly to check the range of 300 to 500.
    const int d = savedDelay();
    EXPECT_GE(d, 300);
    EXPECT_LE(d, 500);
  }
}

TEST_F(XtreamDetailsTest, ListingStatusesAndBodies) {
  platform::FakeClock clock;
  XtreamClient::listingRetryDelay() = [] { return 300; };
  XtreamClient xc = client();
  // The last column tells which failures are worth a second try: 503 and 429 are repeated once,
  // while 404, the two login refusals and unreadable bodies end after one request. A bare 7 is
  // valid JSON but not a listing, so it counts as a bad body.
  const struct {
    int status;
    std::string body;
    CatchupErrorKind kind;
    size_t requests;
  } cases[] = {
      {503, "", CatchupErrorKind::server, 2},
      {429, "", CatchupErrorKind::server, 2},
      {404, "", CatchupErrorKind::server, 1},
      {403, "", CatchupErrorKind::auth, 1},
      {401, "", CatchupErrorKind::auth, 1},
      {200, "not json", CatchupErrorKind::badBody, 1},
      {200, "   ", CatchupErrorKind::badBody, 1},
      {200, "7", CatchupErrorKind::badBody, 1},
      {200, std::string(3000001, ' '), CatchupErrorKind::badBody, 1},
  };
  for (const auto& c : cases) {
    // The count must start at zero for each row, or requests from earlier rows would be added to
    // it.
    server.clearRequests();
    onListings([&c](const CapturedRequest&) { return CannedReply::text(c.body, c.status); });
    bool parsed = false;
    EXPECT_EQ(listingFailure(xc.fetchChannelListings("5", {}, 3, kNow, [&](qint64) { parsed = true; }), &clock), c.kind)
        << c.status;
    EXPECT_EQ(listingRequests(), c.requests) << c.status;
    EXPECT_FALSE(parsed);
  }
}

TEST_F(XtreamDetailsTest, BigListingsAreDecodedInAWorker) {
  // Over 40,000 characters: decoded off the loop, same result.
  const std::string body = listingBody(1, kNow - 7200) + std::string(40001, ' ');
  // The padding is trailing whitespace, which JSON allows. It pushes the body over the threshold
  // without changing the single show in it.
  onListings([&body](const CapturedRequest&) { return CannedReply::text(body); });
  XtreamClient xc = client();
  const auto programmes = drive(xc.fetchChannelListings("5", {}, 3, kNow));
  ASSERT_EQ(programmes.size(), 1);
  EXPECT_EQ(programmes[0].title, "Show 0");
}

TEST_F(XtreamDetailsTest, CancelDuringTheRetryWaitEndsWithoutASecondRequest) {
  platform::FakeClock clock;
  onListings([](const CapturedRequest&) { return CannedReply::text("", 502); });
  XtreamClient xc = client();
  platform::CancelToken cancel;
  auto state = std::make_shared<DriveState<QList<CatchupProgramme>>>();
  platform::Task<void> runner = driveInto(xc.fetchChannelListings("5", cancel, 3, kNow), state);
  // Events are processed until a timer is pending on the fake clock. That means the 502 has
  // arrived and the client is waiting to retry. Nothing moves the clock before the cancel, so the
  // wait cannot run out early.
  QEventLoop loop;
  while (clock.pendingTimers() == 0 && !state->finished) loop.processEvents(QEventLoop::WaitForMoreEvents);
  cancel.cancel();
  spinUntilDone(state, &clock, 100);
  ASSERT_TRUE(state->exception);
  try {
    std::rethrow_exception(state->exception);
  } catch (const CatchupException& e) {
    // A cancelled wait ends as a network failure and has no kind of its own, so callers must look
    // at their token to tell the two apart.
    EXPECT_EQ(e.kind(), CatchupErrorKind::network);
    EXPECT_STREQ(e.what(), "CatchupException(network)");
  }
  EXPECT_EQ(listingRequests(), 1u);
}

TEST_F(XtreamDetailsTest, RefusedConnectionIsANetworkFailureAfterOneRetry) {
  // The fake clock lets the retry delay pass at once, since this test leaves the real delay
  // function in place.
  platform::FakeClock clock;
  XtreamClient xc(QStringLiteral("http://127.0.0.1:1"), "u", "p");
  EXPECT_EQ(listingFailure(xc.fetchChannelListings("5", {}, 3, kNow), &clock), CatchupErrorKind::network);
}

// time_now is the panel's local time read as if it were UTC: 23:13:20 gives 1700003600, one hour
// more than timestamp_now, which is Berlin's winter offset. Without time_now, with an error
// status, or with a body that is unreadable or padded past 200,000 characters, the result is empty
// and no exception is thrown.
TEST_F(XtreamDetailsTest, ServerClock) {
  const struct {
    int status;
    std::string body;
    bool clock;
  } cases[] = {
      {200, R"({"server_info":{"timestamp_now":1700000000,"time_now":"2023-11-14 23:13:20","timezone":"Europe/Berlin"}})", true},
      {200, R"({"server_info":{"timestamp_now":1700000000}})", false},
      {500, R"({"server_info":{"timestamp_now":1700000000,"time_now":"2023-11-14 23:13:20"}})", false},
      {200, "not json", false},
      {200, "", false},
      {200, R"({"server_info":{"timestamp_now":1700000000,"time_now":"2023-11-14 23:13:20"}})" + std::string(200001, ' '), false},
  };
  XtreamClient xc = client();
  for (const auto& c : cases) {
    server.on("/player_api.php", CannedReply::text(c.body, c.status), {{"action", "get_account_info"}});
    const auto clock = drive(xc.fetchServerClock());
    // The body is cut to 80 characters so that the padded case does not flood the failure message.
    EXPECT_EQ(clock.has_value(), c.clock) << c.body.substr(0, 80);
    if (clock) {
      EXPECT_EQ(clock->timestampNow, 1700000000);
      EXPECT_EQ(clock->timeNowAsUtc, 1700003600);
      EXPECT_EQ(clock->timezone, QString("Europe/Berlin"));
    }
  }
}
