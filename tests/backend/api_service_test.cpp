/*
 * Sends the auth-mac device call over real HTTP to loopback servers and checks both the request
 * that leaves and the AuthStatus that comes back. Usually a canned reply is registered on a
 * LoopbackServer, serviceFor() builds an ApiService pointing at it, and call() blocks until the
 * coroutine has answered. The failure tests expect an unknown status with a message, not an
 * exception, so callers have one kind of result to handle. The last fixture aims the same call at
 * the demo provider's routes instead.
 */
#include "services/backend/api_service.h"

#include "support/demo_server.h"
#include "platform/json.h"
#include "support/loopback_server.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

using namespace ombrix;
using ombrix::test::CannedReply;
using ombrix::test::LoopbackServer;

namespace {

// Expected back unchanged in the request body. It contains letters that are not hexadecimal
// digits, so these tests pass only while authMac() does not insist on a strict address format.
constexpr auto kMac = "OB:F6:00:Z0:01:37";

// ApiService takes a function that supplies the endpoint, not a fixed address. The lambda copies
// both strings, so the service does not depend on the caller's arguments staying alive.
ApiService serviceFor(const QString& base, const QString& key = QStringLiteral("test-key")) {
  return ApiService([base, key] { return BackendEndpoint{base, key}; });
}

// QCoro::waitFor runs an event loop until the task is done, which lets the tests stay plain
// blocking functions.
AuthStatus call(ApiService& api, const QString& mac = QString::fromLatin1(kMac)) {
  return QCoro::waitFor(api.authMac(mac));
}

CannedReply json(std::string body, int status = 200) {
  CannedReply r = CannedReply::text(std::move(body), status);
  r.contentType = "application/json";
  return r;
}

class DeviceCallTest : public ::testing::Test {
protected:
  // Registers the route anew on each call. The table tests loop over one server and rely on the
  // latest reply replacing the one before. The service is new each time as well, so limits set on
  // another instance do not carry over.
  AuthStatus reply(CannedReply canned) {
    server.on("/functions/v1/auth-mac", std::move(canned));
    ApiService api = serviceFor(server.qurl("/functions/v1"));
    return call(api);
  }
  LoopbackServer server;
};

TEST_F(DeviceCallTest, PostsTheIdentifierWithTheKeyAndNothingElse) {
  server.on("/functions/v1/auth-mac", json(R"({"status":"active"})"));
  ApiService api = serviceFor(server.qurl("/functions/v1"), "ab-cd-key");
  call(api);
  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/functions/v1/auth-mac");
  EXPECT_EQ(req.header("apikey"), "ab-cd-key");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.hasHeader("Authorization"));
  const auto body = platform::parseJson(req.body);
  ASSERT_TRUE(body);
  // Compares the whole object, so one additional field in the body is enough to fail.
  EXPECT_EQ(*body, platform::OJson({{"mac", kMac}}));
}

TEST_F(DeviceCallTest, NestedReplyCarriesThePlaylistAndTheList) {
  const AuthStatus s = reply(json(R"({
    "status": "active",
    "playlist": {"type": "xtream", "url": "http://p.example:8080",
                 "xtream": {"url": "http://p.example:8080", "username": "u1", "password": "p1"}},
    "reseller_id": "r-9", "is_locked": "1", "sync_group_id": "  g-1 ",
    "default_playlist_id": "a", "max": 5,
    "playlists": [
      {"id": "a", "name": "Main", "type": "xtream",
       "xtream": {"url": "http://p.example:8080", "username": "u1", "password": "p1"}, "is_default": true},
      {"id": "b", "name": "Extra", "type": "m3u", "url": "http://m.example/list.m3u"}]
  })"));
  EXPECT_EQ(s.status, "active");
  EXPECT_TRUE(s.isXtream());
  EXPECT_TRUE(s.hasPlaylist());
  EXPECT_EQ(s.xtreamUrl, QString("http://p.example:8080"));
  EXPECT_EQ(s.xtreamUsername, QString("u1"));
  EXPECT_EQ(s.xtreamPassword, QString("p1"));
  EXPECT_EQ(s.resellerId, QString("r-9"));
  // The reply gives the flag as the text "1", not as a JSON boolean, and it still counts as true.
  EXPECT_TRUE(s.locked);
  // The reply holds "  g-1 "; the blanks around the identifier are trimmed.
  EXPECT_EQ(s.syncGroupId, QString("g-1"));
  ASSERT_TRUE(s.playlists);
  ASSERT_EQ(s.playlists->playlists.size(), 2);
  EXPECT_EQ(s.playlists->defaultPlaylistId, QString("a"));
}

TEST_F(DeviceCallTest, FlatReplyInEitherCase) {
  const AuthStatus snake = reply(json(
      R"({"status":"active","playlist_type":"m3u","playlist_url":"http://m.example/x.m3u","reseller_id":"r"})"));
  EXPECT_EQ(snake.playlistType, QString("m3u"));
  EXPECT_EQ(snake.playlistUrl, QString("http://m.example/x.m3u"));
  EXPECT_TRUE(snake.hasPlaylist());
  EXPECT_FALSE(snake.isUnknown());

  const AuthStatus camel = reply(json(
      R"({"playlistType":"xtream","xtreamUrl":"http://x.example","xtreamUsername":"u","xtreamPassword":"p","resellerId":"r"})"));
  EXPECT_TRUE(camel.isXtream());
  EXPECT_EQ(camel.xtreamUsername, QString("u"));
  EXPECT_EQ(camel.resellerId, QString("r"));
  // This reply has no status field at all, so a missing status does not by itself make the result
  // unknown.
  EXPECT_FALSE(camel.isUnknown());
}

TEST_F(DeviceCallTest, FailedRepliesBecomeUnknownWithTheirText) {
  const struct {
    const char* name;
    int status;
    std::string body;
    // The text comes from the "error" field if that holds a usable value, with the number 42
    // turned into "42". If it is null or missing, or the body is not a JSON object, the generic
    // text with the HTTP status is used, even for a 200.
    QString message;
  } cases[] = {
      {"404 with error", 404, R"({"error":"not found"})", "not found"},
      {"500 empty", 500, "", "Request failed (500)"},
      {"200 JSON list", 200, R"([{"status":"active"}])", "Request failed (200)"},
      {"200 not JSON", 200, "<html>oops</html>", "Request failed (200)"},
      {"200 JSON text", 200, R"("active")", "Request failed (200)"},
      {"403 numeric error", 403, R"({"error":42})", "42"},
      {"400 null error", 400, R"({"error":null})", "Request failed (400)"},
      {"502 object without error", 502, R"({"message":"bad gateway"})", "Request failed (502)"},
  };
  for (const auto& c : cases) {
    const AuthStatus s = reply(json(c.body, c.status));
    EXPECT_TRUE(s.isUnknown()) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_FALSE(s.locked) << c.name;
    // Nothing of a failed reply may leak into the result. The 200 list, for example, contains an
    // entry that says "active", yet the status stays unknown.
    EXPECT_FALSE(s.playlistType || s.playlistUrl || s.xtreamUrl || s.resellerId || s.playlists) << c.name;
  }
}

TEST_F(DeviceCallTest, ValueOfTheWrongKindIsAFailedCall) {
  // The playlist is a text where an object is expected. The whole call fails, so the valid
  // "active" beside it is not used either.
  const AuthStatus s = reply(json(R"({"status":"active","playlist":"http://x"})"));
  EXPECT_TRUE(s.isUnknown());
  EXPECT_FALSE(s.message.value_or(QString()).isEmpty());
  EXPECT_FALSE(s.hasPlaylist());
}

// Hostile replies: nesting deep enough to overflow a stack when walked recursively, in the
// "error" of a failure and in a playlist's "updated_at" of a 200 reply.
TEST_F(DeviceCallTest, DeeplyNestedReplyIsAFailedCallNotACrash) {
  std::string deep;
  // As many closing as opening brackets, so the JSON is well formed and only its depth can be the
  // reason for refusal. At about 140,000 bytes it also stays below the size cap, which would give
  // a different message.
  for (int i = 0; i < 70'000; ++i) deep += '[';
  for (int i = 0; i < 70'000; ++i) deep += ']';
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"error", 500, R"({"error":)" + deep + "}"},
      {"updated_at", 200, R"({"status":"active","playlists":[{"id":"a","name":"A","type":"m3u","url":"http://m/x","updated_at":)" +
                              deep + "}]}"},
  };
  for (const auto& c : cases) {
    const AuthStatus s = reply(json(c.body, c.status));
    EXPECT_TRUE(s.isUnknown()) << c.name;
    // Both cases end in the generic text: the nested "error" is not turned into a message, and the
    // 200 is not accepted for its readable outer part.
    EXPECT_EQ(s.message, QStringLiteral("Request failed (%1)").arg(c.status)) << c.name;
  }
}

TEST_F(DeviceCallTest, EveryCallHasATotalDeadlineAndASmallBodyCap) {
  ApiService api = serviceFor(server.qurl("/functions/v1"));
  EXPECT_EQ(api.request("auth-mac", {}).totalTimeoutMs, ApiService::kTotalTimeoutMs);
  EXPECT_EQ(api.request("auth-mac", {}).maxBodyBytes, ApiService::kMaxReplyBytes);
  EXPECT_LE(ApiService::kMaxReplyBytes, 8 * 1024 * 1024);

  // A server that keeps dripping bytes (each well inside the receive time-out) is cut off
  // at the total deadline.
  CannedReply drip = json(R"({"status":"active","pad":")" + std::string(10'000, 'x') + R"("})");
  // One byte every 20 ms would need more than 200 seconds for this body of over 10,000 bytes. The
  // 300 ms limit set below ends it after roughly 15 bytes.
  drip.chunkSize = 1;
  drip.chunkDelayMs = 20;
  server.on("/functions/v1/auth-mac", drip);
  ApiService::Limits limits;
  limits.totalTimeoutMs = 300;
  api.setLimits(limits);
  const AuthStatus slow = call(api);
  EXPECT_TRUE(slow.isUnknown());
  EXPECT_EQ(slow.message, QStringLiteral("request timed out: transfer too slow"));

  // A reply past the cap fails before it is held whole.
  const AuthStatus big = reply(json(R"({"status":"active","pad":")" + std::string(ApiService::kMaxReplyBytes, 'x') + R"("})"));
  // reply() builds its own service with default limits, so the shortened deadline above plays no
  // part. The padding alone fills the cap, and the JSON around it pushes the body over.
  EXPECT_TRUE(big.isUnknown());
  EXPECT_EQ(big.message, QStringLiteral("reply too large"));
}

// The key and the body stay with the backend: a redirect elsewhere is refused before
// anything is sent there.
TEST_F(DeviceCallTest, KeyAndBodyNeverFollowARedirectToAnotherHost) {
  // Runs at the same time as the fixture's server, so it listens on a different port. That is
  // enough to make it another origin, although both are on the loopback.
  LoopbackServer elsewhere;
  elsewhere.on("/steal", json(R"({"status":"active"})"));
  // Clients commonly repeat a 301 or 302 as a GET without the body, while 307 and 308 keep method
  // and body. The refusal has to hold for both kinds.
  for (int status : {301, 302, 307, 308}) {
    const AuthStatus s = reply(CannedReply::redirect(elsewhere.url("/steal"), status));
    EXPECT_TRUE(s.isUnknown()) << status;
  }
  EXPECT_EQ(elsewhere.requestCount(), 0u);

  // Within the backend's own origin a redirect is still followed, key included.
  server.on("/functions/v1/auth-mac", CannedReply::redirect("/functions/v1/auth-mac-2", 307));
  server.on("/functions/v1/auth-mac-2", json(R"({"status":"active"})"));
  ApiService api = serviceFor(server.qurl("/functions/v1"), "k-1");
  EXPECT_EQ(call(api).status, "active");
  EXPECT_EQ(server.lastRequest().header("apikey"), "k-1");
  // A 307 demands the same method again, so the repeated request must not have become a GET.
  EXPECT_EQ(server.lastRequest().method, "POST");
}

TEST(DeviceCallOffline, UnreachableBackendGivesUnknownQuickly) {
  QString base;
  {
    // The inner block destroys the server after its address has been read, which leaves a
    // well-formed address with nothing listening behind it.
    LoopbackServer gone;
    base = gone.qurl("/functions/v1");
  }
  ApiService api = serviceFor(base);
  QElapsedTimer timer;
  timer.start();
  const AuthStatus s = call(api);
  EXPECT_LT(timer.elapsed(), 15000);
  EXPECT_TRUE(s.isUnknown());
  EXPECT_FALSE(s.message.value_or(QString()).isEmpty());
  EXPECT_FALSE(s.message->contains("127.0.0.1")) << "client error texts carry no address";

  // An empty base address has to end the same way, as an unknown status with a text.
  ApiService unset = serviceFor(QString());
  const AuthStatus none = call(unset);
  EXPECT_TRUE(none.isUnknown());
  EXPECT_FALSE(none.message.value_or(QString()).isEmpty());
}

TEST(DeviceCallSettings, EndpointComesFromTheSettings) {
  LoopbackServer server;
  server.on("/functions/v1/auth-mac", json(R"({"status":"active"})"));
  // The base ends in a slash on purpose: the path checked below must not contain a doubled one.
  qputenv("OMBRIX_API_BASE", (server.baseUrl() + "/functions/v1/").c_str());
  qputenv("OMBRIX_API_KEY", "ab-settings");
  const AuthStatus s = call(ApiService::instance());
  // Environment variables belong to the whole process, so they are removed again before later
  // tests can pick up this server's address.
  qunsetenv("OMBRIX_API_BASE");
  qunsetenv("OMBRIX_API_KEY");
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(server.lastRequest().path, "/functions/v1/auth-mac");
  EXPECT_EQ(server.lastRequest().header("apikey"), "ab-settings");
}

// The demo provider's own backend routes, served in-process on the loopback.
class DemoBackendTest : public ::testing::Test {
protected:
  test::DemoServer demo;
  // Initialised from demo, so it has to stay declared after it; members are initialised in the
  // order of their declaration.
  const std::string base = demo.baseUrl();
};

TEST_F(DemoBackendTest, DeviceCallNamesTheDemoPlaylists) {
  ApiService api = serviceFor(QString::fromStdString(base + "/functions/v1"), "demo-key");
  const AuthStatus s = call(api);
  ASSERT_FALSE(s.isUnknown()) << s.message.value_or(QString()).toStdString();
  EXPECT_TRUE(s.isXtream());
  EXPECT_TRUE(s.hasPlaylist());
  EXPECT_EQ(s.xtreamUrl, QString::fromStdString(base));
  EXPECT_EQ(s.xtreamUsername, QString("demo"));
  ASSERT_TRUE(s.playlists);
  ASSERT_EQ(s.playlists->playlists.size(), 2);
  EXPECT_EQ(s.playlists->defaultPlaylistId, QString("demo-xtream"));
  const auto m3u = s.playlists->byId(QString("demo-m3u"));
  ASSERT_TRUE(m3u);
  EXPECT_EQ(m3u->type, PlaylistType::m3u);
  EXPECT_EQ(m3u->url, QString::fromStdString(base + "/playlist.m3u"));

  // Same server and route with another key, so the refusal can only come from the key check. The
  // message is a specific text, not the generic "Request failed".
  ApiService wrongKey = serviceFor(QString::fromStdString(base + "/functions/v1"), "nope-key");
  const AuthStatus denied = call(wrongKey);
  EXPECT_TRUE(denied.isUnknown());
  EXPECT_EQ(denied.message, QString("invalid api key"));
}

}  // namespace
