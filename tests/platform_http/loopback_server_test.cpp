// The loopback server is shared by many test programs; these pin down the behaviour they rely
// on beyond what the HTTP client tests already exercise.
#include "platform/http_client.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

using namespace ombrix::platform;
using ombrix::test::CannedReply;
using ombrix::test::CapturedRequest;
using ombrix::test::LoopbackServer;

namespace {

// Runs one request through HttpClient::perform and hands back the result unchecked, so each test
// asserts ok() before it dereferences the result.
HttpResult fetch(const QString& url, HttpMethod method = HttpMethod::Get, QByteArray body = {},
                 QByteArray range = {}) {
  HttpRequest r;
  r.url = url;
  r.method = method;
  r.body = std::move(body);
  r.range = std::move(range);
  // With this off, a 404 or 416 still comes back as an ok() result, and the tests can assert on
  // its status.
  r.failOnErrorStatus = false;
  if (method == HttpMethod::Post) r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  return HttpClient::perform(r);
}

TEST(LoopbackServerTest, PicksTheMostSpecificQueryMatchAndAnswers404Otherwise) {
  LoopbackServer server;
  server.on("/player_api.php", CannedReply::text("account"));
  server.on("/player_api.php", CannedReply::text("live"), {{"action", "get_live_streams"}});
  server.on("/player_api.php", CannedReply::text("live in 7"), {{"action", "get_live_streams"}, {"category_id", "7"}});

  // An action without a rule of its own, such as get_account_info, falls back to the rule with no
  // query conditions. The last case satisfies all three rules and the one with two conditions
  // wins, even though its parameters arrive in the opposite order to the registration.
  const struct {
    const char* query;
    const char* body;
  } cases[] = {
      {"", "account"},
      {"?action=get_account_info", "account"},
      {"?action=get_live_streams", "live"},
      {"?category_id=7&action=get_live_streams", "live in 7"},
  };
  for (const auto& c : cases) {
    const HttpResult r = fetch(server.qurl(std::string("/player_api.php") + c.query));
    ASSERT_TRUE(r.ok()) << c.query;
    EXPECT_EQ(r->body, c.body) << c.query;
  }
  const HttpResult missing = fetch(server.qurl("/nowhere"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  // The four table cases hit this path; the 404 request counts only towards the total, giving 5.
  EXPECT_EQ(server.requestCount("/player_api.php"), 4u);
  EXPECT_EQ(server.requestCount(), 5u);
}

TEST(LoopbackServerTest, CapturesPostsAndComputesRepliesWithHandlers) {
  LoopbackServer server;
  // The URL carries no query, so param("name") has to be read from the form body.
  server.on("/echo", LoopbackServer::Handler([](const CapturedRequest& req) {
              return CannedReply::text(req.method + " " + req.param("name") + " " + req.body);
            }));
  const HttpResult r = fetch(server.qurl("/echo"), HttpMethod::Post, "name=ombrix&x=1");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "POST ombrix name=ombrix&x=1");
  const CapturedRequest cap = server.lastRequest();
  // Sent as Content-Type but looked up in lower case, so the lookup must not depend on case.
  EXPECT_EQ(cap.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(cap.hasHeader("REMOTE_ADDR"));
}

TEST(LoopbackServerTest, RangesOutsideTheBodyAreUnsatisfiable) {
  LoopbackServer server;
  CannedReply reply;
  reply.body = "0123456789";
  reply.ranges = true;
  server.on("/r", reply);

  // Ten bytes occupy offsets 0 to 9. "5-100" is clipped at 9 and yields five bytes, "-2" means the
  // last two, and "10-12" starts past the end, hence 416. An empty range expects the whole body
  // with 200.
  const struct {
    const char* range;
    int status;
    const char* body;
  } cases[] = {{"bytes=2-4", 206, "234"}, {"bytes=7-", 206, "789"}, {"bytes=-2", 206, "89"},
               {"bytes=5-100", 206, "56789"}, {"bytes=10-12", 416, ""}, {"", 200, "0123456789"}};
  for (const auto& c : cases) {
    const HttpResult r = fetch(server.qurl("/r"), HttpMethod::Get, {}, c.range);
    ASSERT_TRUE(r.ok()) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(r->body, c.body) << c.range;
    EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
  }
}

TEST(LoopbackServerTest, StopsPromptlyWithAStalledReplyInFlight) {
  // Held by pointer so that the test chooses when the destructor runs.
  auto server = std::make_unique<LoopbackServer>();
  CannedReply stalled;
  stalled.body = std::string(100, 'x');
  stalled.stall = true;
  server->on("/stall", stalled);
  HttpRequest req;
  req.url = server->qurl("/stall");
  // The client gives up after 200 ms, leaving the stalled reply pending on the server when it is
  // destroyed.
  req.receiveTimeoutMs = 200;
  EXPECT_FALSE(HttpClient::perform(req).ok());
  server.reset();  // must not hang on the handler still waiting
}

}  // namespace
