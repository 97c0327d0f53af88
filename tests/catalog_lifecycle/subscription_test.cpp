// The provider account status: accounts, answer parsing (expiry with panel offsets,
// connections), and checks against a loopback provider (fallback order, cache, backoff,
// joining, no downgrade from https).
#include <gtest/gtest.h>

#include <future>

#include "catalog_lifecycle/lifecycle_support.h"
#include "services/playlists/account/playlist_subscription.h"
#include "support/loopback_server.h"

namespace ombrix::lifecycle_test {
namespace {

using platform::OJson;

TEST(SubAccount, ServerAndKey) {
  struct Case {
    const char* server;
    const char* expectServer;
    const char* expectKey;
  };
  const std::vector<Case> cases = {
      {"HTTP://Panel.Example.COM:80/path", "http://panel.example.com", "panel.example.com|u"},
      {"panel.example.com:8080", "http://panel.example.com:8080", "panel.example.com:8080|u"},
      {"http://panel.example.com:443", "http://panel.example.com", "panel.example.com|u"},
      {"https://[::1]:8443", "https://[::1]:8443", "[::1]:8443|u"},
  };
  for (const Case& c : cases) {
    const auto a = SubAccount::tryCreate(c.server, " u ", "p");
    ASSERT_TRUE(a) << c.server;
    EXPECT_EQ(a->server, c.expectServer);
    EXPECT_EQ(a->key, c.expectKey);
    // The text form is a fixed string, so an account written to a log shows neither username nor
    // password.
    EXPECT_EQ(a->toString(), "SubAccount(redacted)");
  }
  EXPECT_FALSE(SubAccount::tryCreate("ftp://x", "u", "p"));
  EXPECT_FALSE(SubAccount::tryCreate("http://x", " ", "p"));
  // A link yields an account when it carries credentials; %20 is decoded before the key is built.
  // A plain .m3u link yields none.
  const auto fromLink = SubAccount::fromPlaylistUrl("http://h.example:8000/get.php?username=a%20b&password=c&type=m3u");
  ASSERT_TRUE(fromLink);
  EXPECT_EQ(fromLink->username, "a b");
  EXPECT_EQ(fromLink->key, "h.example:8000|a b");
  EXPECT_FALSE(SubAccount::fromPlaylistUrl("http://h.example/list.m3u"));
}

TEST(PlaylistSubscriptionParse, ExpiryOffsetsAndConnections) {
  const qint64 now = 1'800'000'000;
  // Panel clock ten hours ahead: the expiry date reads as the panel's date.
  const qint64 exp = 1'800'050'000;  // 2027-01-15 ~ 21:53 UTC
  // The offset is time_now read as UTC minus timestamp_now, here 36,000 s. It shifts expiresAt
  // only; secondsLeft uses the unshifted values, 1,800,050,000 - 1,800,000,000 = 50,000. The local
  // time passed is 0, so this result must come from the panel's clock.
  const auto tenHours = PlaylistSubscription::parse(
      OJson{{"user_info", {{"status", "Active"}, {"exp_date", std::to_string(exp)}, {"active_cons", "2"}, {"max_connections", 3}}},
            {"server_info", {{"timestamp_now", now}, {"time_now", QDateTime::fromSecsSinceEpoch(now + 36000, Qt::UTC)
                                                                      .toString("yyyy-MM-dd HH:mm:ss")
                                                                      .toStdString()}}}},
      0);
  ASSERT_TRUE(tenHours);
  EXPECT_TRUE(tenHours->hasServerClock);
  EXPECT_EQ(tenHours->secondsLeft, exp - now);
  EXPECT_EQ(tenHours->expiresAt->toSecsSinceEpoch(), exp + 36000);
  EXPECT_EQ(tenHours->formattedExpDate(), QDateTime::fromSecsSinceEpoch(exp + 36000, Qt::UTC).toString("dd/MM/yyyy"));
  EXPECT_EQ(tenHours->activeConnections, 2);
  EXPECT_EQ(tenHours->maxConnections, 3);
  EXPECT_FALSE(tenHours->isExpired);

  // An offset of 72,000 s, twenty hours, is not applied and the expiry stays as sent. A
  // max_connections that is no number leaves the field empty without failing the parse.
  const auto twentyHours = PlaylistSubscription::parse(
      OJson{{"user_info", {{"exp_date", exp}, {"max_connections", "many"}}},
            {"server_info", {{"timestamp_now", std::to_string(now)},
                             {"time_now", QDateTime::fromSecsSinceEpoch(now + 72000, Qt::UTC)
                                              .toString("yyyy-MM-dd HH:mm:ss")
                                              .toStdString()}}}},
      0);
  ASSERT_TRUE(twentyHours);
  EXPECT_EQ(twentyHours->expiresAt->toSecsSinceEpoch(), exp);
  EXPECT_EQ(twentyHours->status, "Unknown");
  EXPECT_FALSE(twentyHours->maxConnections);

  // An unreadable exp_date means no expiry, not a failed parse. The status word alone, here in
  // capitals, is then enough to mark the account expired.
  const auto noExpiry = PlaylistSubscription::parse(OJson{{"user_info", {{"status", "EXPIRED"}, {"exp_date", "soon"}}}}, now);
  ASSERT_TRUE(noExpiry);
  EXPECT_FALSE(noExpiry->expiresAt);
  EXPECT_EQ(noExpiry->formattedExpDate(), "—");
  EXPECT_TRUE(noExpiry->isExpired);
  EXPECT_FALSE(noExpiry->hasServerClock);

  // Here the date alone expires the account, as the status says Banned. secondsLeft goes below
  // zero instead of stopping there.
  const auto past = PlaylistSubscription::parse(OJson{{"user_info", {{"exp_date", now - 10}, {"status", "Banned"}}}}, now);
  EXPECT_TRUE(past->isExpired);
  EXPECT_TRUE(past->isBanned);
  EXPECT_EQ(past->secondsLeft, -10);
  EXPECT_FALSE(PlaylistSubscription::parse(OJson{{"user_info", "x"}}, now));
}

class SubscriptionCheckTest : public ::testing::Test {
protected:
  // The service reads time through this callback, so ages change only when a test moves clockMs.
  // Declaration order matters: the service is destroyed before the clock and the server it uses.
  SubscriptionCheckTest() : service([this] { return clockMs; }) {
    account = *SubAccount::tryCreate(QString::fromStdString(server.baseUrl()), "user", "pass word");
  }
  SubResult check(bool force = false) { return QCoro::waitFor(service.check(account, force)); }

  test::LoopbackServer server;
  qint64 clockMs = 1000;
  PlaylistSubscriptionService service;
  SubAccount account;
};

const char* const kSubTestAnswer = R"({"user_info":{"status":"Active","exp_date":"4102444800"}})";

// A 404 and an object without user_info both send the check on to the next script, hence three
// tries.
TEST_F(SubscriptionCheckTest, FallsBackAcrossScriptsThenCaches) {
  server.on("/player_api.php", test::CannedReply::text("nope", 404));
  server.on("/panel_api.php", test::CannedReply::text("{}"));
  server.on("/api.php", test::CannedReply::text(kSubTestAnswer));
  SubResult r = check();
  ASSERT_TRUE(r.subscription);
  EXPECT_EQ(r.source, SubSource::network);
  EXPECT_EQ(r.tries, 3);
  EXPECT_EQ(server.lastRequest().param("password"), "pass word");
  EXPECT_EQ(server.lastRequest().header("User-Agent"), "okhttp/4.9.0");

  // An answer is fresh while its age is below kFreshMs; at exactly kFreshMs the next check goes to
  // the network.
  clockMs += PlaylistSubscriptionService::kFreshMs - 1;
  r = check();
  EXPECT_EQ(r.source, SubSource::cache);
  EXPECT_EQ(server.requestCount(), 3u);
  clockMs += 1;
  EXPECT_EQ(check().source, SubSource::network);
  EXPECT_EQ(check(true).source, SubSource::network);
}

TEST_F(SubscriptionCheckTest, FailureMemoBacksOffThirtySeconds) {
  server.on("/player_api.php", test::CannedReply::text("[]"));
  SubResult r = check();
  EXPECT_EQ(r.source, SubSource::failed);
  EXPECT_TRUE(service.lastCheckFailed(account.key));
  const size_t requests = server.requestCount();
  // The failure blocks checks up to 29,999 ms and allows one at 30,000. The refused check in
  // between does not restart the delay, or the last one would be refused too.
  clockMs += 29999;
  EXPECT_EQ(check().source, SubSource::backoff);
  EXPECT_EQ(server.requestCount(), requests);
  clockMs += 1;
  server.on("/player_api.php", test::CannedReply::text(kSubTestAnswer));
  EXPECT_EQ(check().source, SubSource::network);
  EXPECT_FALSE(service.lastCheckFailed(account.key));
}

TEST_F(SubscriptionCheckTest, ConcurrentChecksShareOneRequest) {
  // The provider answers only once both checks are made: an answer that arrived before the
  // first call got to wait for it would end that check inside the call, and the second would
  // then come from the cache.
  std::promise<void> bothMade;
  const std::shared_future<void> answerGate = bothMade.get_future().share();
  server.on("/player_api.php", [answerGate](const test::CapturedRequest&) {
    answerGate.wait();
    return test::CannedReply::text(kSubTestAnswer);
  });
  // A QCoro task starts running when called, so the first check is already under way when the
  // second looks for one to join.
  QCoro::Task<SubResult> first = service.check(account);
  QCoro::Task<SubResult> second = service.check(account);
  // The gate must open before the first wait, which would otherwise never get its answer.
  bothMade.set_value();
  const SubResult a = QCoro::waitFor(std::move(first));
  const SubResult b = QCoro::waitFor(std::move(second));
  EXPECT_EQ(a.source, SubSource::network);
  EXPECT_EQ(b.source, SubSource::joined);
  EXPECT_EQ(b.tries, 0);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SubscriptionCheckTest, HttpsIsNeverDowngraded) {
  server.on("/player_api.php", test::CannedReply::text(kSubTestAnswer));
  // The https address points at a plain HTTP port, so the TLS handshake fails on all three tries.
  // A count of zero shows that no try was repeated over http, where the password would travel in
  // clear text.
  const SubAccount secure = *SubAccount::tryCreate("https://127.0.0.1:" + QString::number(server.port()), "user", "pass");
  const SubResult r = QCoro::waitFor(service.check(secure));
  EXPECT_EQ(r.source, SubSource::failed);
  EXPECT_EQ(r.tries, 3);
  EXPECT_EQ(server.requestCount("/player_api.php"), 0u);
}

}  // namespace
}  // namespace ombrix::lifecycle_test
