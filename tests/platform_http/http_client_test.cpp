#include "platform/http_client.h"

#include "platform_http/socket_fixtures.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace ombrix::platform;
using ombrix::test::CannedReply;
using ombrix::test::LoopbackServer;
using ombrix::test::SilentListener;

namespace {

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xff);
  return s;
}

QByteArray qb(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

HttpRequest get(const QString& url) {
  HttpRequest r;
  r.url = url;
  // Generous: a TLS handshake under the sanitizers on a busy machine takes seconds. Tests of
  // the time-outs set their own.
  r.connectTimeoutMs = 60000;
  r.sendTimeoutMs = 60000;
  r.receiveTimeoutMs = 60000;
  return r;
}

class HttpClientTest : public ::testing::Test {
protected:
  LoopbackServer server;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyAndSendsHeadersInOrder) {
  CannedReply reply = CannedReply::text("hello");
  reply.status = 201;
  reply.headers = {{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}, {"X-Multi", "a"}};
  server.on("/hello", reply);

  HttpRequest req = get(server.qurl("/hello?x=1"));
  req.headers = {{"X-First", "1"}, {"X-Second", "2"}};
  const HttpResult res = HttpClient::perform(req);

  ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->bytesReceived, 5);
  EXPECT_EQ(res->header("date"), "Tue, 15 Nov 1994 08:12:31 GMT");
  EXPECT_EQ(res->header("DATE"), res->header("Date"));
  EXPECT_EQ(res->header("x-multi"), "a");
  EXPECT_FALSE(res->hasHeader("X-Absent"));
  EXPECT_EQ(res->finalUrl, server.qurl("/hello?x=1"));

  const auto cap = server.lastRequest();
  EXPECT_EQ(cap.method, "GET");
  EXPECT_EQ(cap.param("x"), "1");
  EXPECT_EQ(cap.header("User-Agent"), HttpClient::defaultUserAgent().toStdString());
  std::vector<std::string> order;
  for (const auto& [k, v] : cap.headers) {
    if (k.rfind("X-", 0) == 0) order.push_back(k);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"X-First", "X-Second"}));
}

TEST_F(HttpClientTest, PostsBodyAndHonoursCallersUserAgent) {
  server.on("/api", CannedReply::text("{}"));
  HttpRequest req = get(server.qurl("/api"));
  req.method = HttpMethod::Post;
  req.body = QByteArray(200 * 1024, 'p');  // large enough that curl would ask for 100-continue
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Custom/2"}};
  const HttpResult res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
  const auto cap = server.lastRequest();
  EXPECT_EQ(cap.method, "POST");
  EXPECT_EQ(qb(cap.body), req.body);
  EXPECT_EQ(cap.header("User-Agent"), "Custom/2");
  EXPECT_FALSE(cap.hasHeader("Expect"));
}

TEST_F(HttpClientTest, HeadReturnsHeadersWithoutBody) {
  server.on("/file", CannedReply::text(std::string(1000, 'x')));
  HttpRequest req = get(server.qurl("/file"));
  req.method = HttpMethod::Head;
  const HttpResult res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(server.lastRequest().method, "HEAD");
  EXPECT_EQ(res->header("Content-Length"), "1000");
  EXPECT_TRUE(res->body.isEmpty());
}

struct StatusCase {
  int status;
  const char* code;
  bool retryable;
};
// Shown in test listings and failure messages (instead of the struct's bytes).
void PrintTo(const StatusCase& c, std::ostream* os) { *os << "HTTP " << c.status; }

class HttpStatusTest : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, ErrorStatusBecomesTypedErrorWithCodeAndBody) {
  const StatusCase c = GetParam();
  CannedReply reply = CannedReply::text("problem details", c.status);
  reply.headers = {{"Retry-After", "3"}};
  server.on("/s", reply);

  const HttpResult res = HttpClient::perform(get(server.qurl("/s")));
  ASSERT_FALSE(res.ok());
  const HttpError& e = res.error();
  EXPECT_EQ(e.kind, HttpError::Kind::HttpStatus);
  EXPECT_EQ(e.httpStatus, c.status);
  EXPECT_EQ(e.failureCode(), c.code);
  EXPECT_EQ(e.isRetryable(), c.retryable);
  EXPECT_EQ(e.message, QStringLiteral("HTTP %1").arg(c.status));
  EXPECT_EQ(e.response.body, "problem details");
  EXPECT_EQ(e.response.header("retry-after"), "3");

  HttpRequest lenient = get(server.qurl("/s"));
  lenient.failOnErrorStatus = false;
  const HttpResult plain = HttpClient::perform(lenient);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, c.status);
  EXPECT_EQ(plain->body, "problem details");
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::Values(StatusCase{404, "T:h404", false}, StatusCase{400, "T:h400", false},
                                           StatusCase{401, "T:auth", false}, StatusCase{403, "T:auth", false},
                                           StatusCase{408, "T:h408", true}, StatusCase{429, "T:h429", true},
                                           StatusCase{500, "T:h500", true}, StatusCase{503, "T:h503", true}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return "Http" + std::to_string(info.param.status);
                         });

struct EncodingCase {
  const char* name;
  QByteArray acceptEncoding;  // what the caller asks for
  CannedReply::Encoding sent;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class HttpEncodingTest : public HttpClientTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(HttpEncodingTest, SendsCallersAcceptEncodingExactlyAndDecodesBody) {
  const EncodingCase c = GetParam();
  const std::string text = std::string(20000, 'a') + "tail";
  CannedReply reply;
  reply.body = text;
  reply.encoding = c.sent;
  server.on("/guide.xml", reply);

  HttpRequest req = get(server.qurl("/guide.xml"));
  req.acceptEncoding = c.acceptEncoding;
  const HttpResult res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
  EXPECT_EQ(res->body, qb(text));

  const auto cap = server.lastRequest();
  if (c.acceptEncoding.isEmpty()) {
    EXPECT_FALSE(cap.hasHeader("Accept-Encoding")) << cap.header("Accept-Encoding");
  } else {
    EXPECT_EQ(cap.header("Accept-Encoding"), c.acceptEncoding.toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, HttpEncodingTest,
    ::testing::Values(EncodingCase{"gzip", "gzip", CannedReply::Encoding::Gzip},
                      EncodingCase{"deflate", "gzip, deflate", CannedReply::Encoding::Deflate},
                      EncodingCase{"identityAsked", "identity", CannedReply::Encoding::Identity},
                      EncodingCase{"noneAsked", "", CannedReply::Encoding::Identity},
                      EncodingCase{"noneAskedGzipSentAnyway", "", CannedReply::Encoding::Gzip}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimit) {
  server.on("/r1", CannedReply::redirect("/r2", 301));
  server.on("/r2", CannedReply::redirect(server.url("/r3"), 302));
  server.on("/r3", CannedReply::redirect("/final", 307));
  server.on("/final", CannedReply::text("landed"));

  HttpRequest req = get(server.qurl("/r1"));
  req.maxRedirects = 3;
  HttpResult res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
  EXPECT_EQ(res->body, "landed");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->finalUrl, server.qurl("/final"));
  EXPECT_FALSE(res->hasHeader("Location"));  // headers are the final response's

  req.maxRedirects = 2;
  res = HttpClient::perform(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(res.error().failureCode(), "T:x");

  req.maxRedirects = 0;
  res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 301);
  EXPECT_EQ(res->header("Location"), "/r2");
}

TEST_F(HttpClientTest, SelfSignedCertificateFailsUnlessTheRequestSkipsVerification) {
  LoopbackServer tls(LoopbackServer::Scheme::Https);
  tls.on("/secure", CannedReply::text("secret"));

  const HttpResult strict = HttpClient::perform(get(tls.qurl("/secure")));
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().kind, HttpError::Kind::Tls);
  EXPECT_EQ(strict.error().failureCode(), "T:tls");
  EXPECT_FALSE(strict.error().isRetryable());
  EXPECT_EQ(tls.requestCount(), 0u);

  HttpRequest req = get(tls.qurl("/secure"));
  req.insecureSkipVerify = true;
  const HttpResult lax = HttpClient::perform(req);
  ASSERT_TRUE(lax.ok()) << lax.error().message.toStdString();
  EXPECT_EQ(lax->body, "secret");

  // The skip applies to that request only.
  const HttpResult again = HttpClient::perform(get(tls.qurl("/secure")));
  EXPECT_FALSE(again.ok());
}

TEST_F(HttpClientTest, NeverFollowsHttpsDownToHttp) {
  LoopbackServer tls(LoopbackServer::Scheme::Https);
  server.on("/plain", CannedReply::text("plain"));
  server.on("/up", CannedReply::redirect(tls.url("/down")));
  tls.on("/down", CannedReply::redirect(server.url("/plain")));
  tls.on("/stay", CannedReply::redirect(tls.url("/ok")));
  tls.on("/ok", CannedReply::text("ok"));

  for (const char* start : {"https:/down", "http:/up"}) {
    SCOPED_TRACE(start);
    server.clearRequests();
    const std::string path = std::string(start).substr(std::string(start).find('/'));
    HttpRequest req = get(start[4] == 's' ? tls.qurl(path) : server.qurl(path));
    req.insecureSkipVerify = true;
    const HttpResult res = HttpClient::perform(req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
    EXPECT_EQ(server.requestCount("/plain"), 0u);  // nothing went out over plain http
  }

  HttpRequest req = get(tls.qurl("/stay"));
  req.insecureSkipVerify = true;
  const HttpResult ok = HttpClient::perform(req);
  ASSERT_TRUE(ok.ok()) << ok.error().message.toStdString();
  EXPECT_EQ(ok->body, "ok");
}

// A redirect to another origin (here: another port) must not carry credentials there.
TEST_F(HttpClientTest, SecretsNeverFollowARedirectToAnotherOrigin) {
  LoopbackServer other;
  other.on("/landing", CannedReply::text("elsewhere"));
  server.on("/away", CannedReply::redirect(other.url("/landing"), 307));
  server.on("/home", CannedReply::redirect("/landing", 307));
  server.on("/landing", CannedReply::text("home"));

  struct Case {
    const char* name;
    HttpMethod method;
    QByteArray header;  // sent with value "s3cret"; empty = none
    RedirectScope scope;
    bool followsAway;
  };
  const Case cases[] = {
      {"plain GET", HttpMethod::Get, {}, RedirectScope::Any, true},
      {"GET with SameOrigin", HttpMethod::Get, {}, RedirectScope::SameOrigin, false},
      {"GET with apikey", HttpMethod::Get, "apikey", RedirectScope::Any, false},
      {"GET with Authorization", HttpMethod::Get, "Authorization", RedirectScope::Any, false},
      {"GET with cookie", HttpMethod::Get, "COOKIE", RedirectScope::Any, false},
      {"POST with a body", HttpMethod::Post, {}, RedirectScope::Any, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other.clearRequests();
    server.clearRequests();
    for (const char* path : {"/away", "/home"}) {
      HttpRequest req = get(server.qurl(path));
      req.method = c.method;
      if (c.method == HttpMethod::Post) req.body = "{\"mac\":\"x\"}";
      if (!c.header.isEmpty()) req.headers = {{c.header, "s3cret"}};
      req.redirectScope = c.scope;
      const HttpResult res = HttpClient::perform(req);
      const bool away = std::string(path) == "/away";
      if (away && !c.followsAway) {
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
        EXPECT_FALSE(res.error().isRetryable());
      } else {
        ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
        EXPECT_EQ(res->body, away ? "elsewhere" : "home");  // the same origin is always fine
      }
    }
    // Nothing at all reached the other origin unless the request could go there.
    EXPECT_EQ(other.requestCount(), c.followsAway ? 1u : 0u);
    const auto landed = server.requests().back();
    EXPECT_EQ(landed.path, "/landing");
    if (!c.header.isEmpty()) {
      EXPECT_EQ(landed.header(c.header.toStdString()), "s3cret");
    }
    if (c.method == HttpMethod::Post) {
      EXPECT_EQ(landed.body, "{\"mac\":\"x\"}");  // a 307 re-posts at home
    }
  }
  EXPECT_TRUE(HttpClient::isSecretHeader(" X-Api-Key "));
  EXPECT_FALSE(HttpClient::isSecretHeader("X-Request-Id"));
}

TEST_F(HttpClientTest, RangeRequestReturnsPartialContent) {
  const std::string data = randomBytes(1000);
  CannedReply reply;
  reply.body = data;
  reply.ranges = true;
  server.on("/video.ts", reply);

  for (const QByteArray& range : {QByteArray("bytes=100-199"), QByteArray("100-199")}) {
    HttpRequest req = get(server.qurl("/video.ts"));
    req.range = range;
    const HttpResult res = HttpClient::perform(req);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, qb(data.substr(100, 100)));
    EXPECT_EQ(res->header("Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=100-199");
  }
}

TEST_F(HttpClientTest, StreamsToCallbackWithProgress) {
  const std::string data = randomBytes(300 * 1024);
  CannedReply reply;
  reply.body = data;
  server.on("/big", reply);

  QByteArray collected;
  std::vector<std::pair<qint64, qint64>> progress;
  HttpRequest req = get(server.qurl("/big"));
  req.onChunk = [&](QByteArrayView chunk) {
    collected.append(chunk);
    return true;
  };
  req.onProgress = [&](qint64 received, qint64 expected) { progress.emplace_back(received, expected); };
  const HttpResult res = HttpClient::perform(req);

  ASSERT_TRUE(res.ok());
  EXPECT_EQ(collected, qb(data));
  EXPECT_TRUE(res->body.isEmpty());
  EXPECT_EQ(res->bytesReceived, qint64(data.size()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);

  // A chunked body has no known length.
  CannedReply slow;
  slow.body = "abcdefgh";
  slow.chunkSize = 4;
  slow.chunkDelayMs = 10;
  server.on("/chunked", slow);
  progress.clear();
  req.url = server.qurl("/chunked");
  collected.clear();
  ASSERT_TRUE(HttpClient::perform(req).ok());
  EXPECT_EQ(collected, "abcdefgh");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64(8), qint64(-1)));
}

TEST_F(HttpClientTest, StreamsToFileAndPublishesOnlyCompleteBodies) {
  QTemporaryDir dir;
  const QString target = dir.filePath("section.json");
  const std::string data = randomBytes(256 * 1024, 11);
  CannedReply reply;
  reply.body = data;
  server.on("/dump", reply);
  CannedReply cut = reply;
  cut.drop = true;
  cut.dropAfterBytes = 1000;
  server.on("/cut", cut);

  HttpRequest req = get(server.qurl("/dump"));
  req.bodyFilePath = target;
  const HttpResult res = HttpClient::perform(req);
  ASSERT_TRUE(res.ok()) << res.error().message.toStdString();
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), qb(data));
  file.close();
  EXPECT_FALSE(QFile::exists(target + ".part"));

  // A body that breaks off leaves the previous file alone and no part file behind.
  req.url = server.qurl("/cut");
  const HttpResult broken = HttpClient::perform(req);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, HttpError::Kind::Connect);
  EXPECT_EQ(broken.error().failureCode(), "T:cn");
  EXPECT_TRUE(broken.error().isRetryable());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), qb(data));
  EXPECT_FALSE(QFile::exists(target + ".part"));

  // So does an error status: its body is not the file's content.
  server.on("/missing", CannedReply::text("nope", 404));
  req.url = server.qurl("/missing");
  req.bodyFilePath = dir.filePath("other.json");
  EXPECT_FALSE(HttpClient::perform(req).ok());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"section.json"});
}

TEST_F(HttpClientTest, MemoryBodyOverTheCapFailsAsTooLarge) {
  CannedReply reply;
  reply.body = std::string(10000, 'z');
  server.on("/huge", reply);
  HttpRequest req = get(server.qurl("/huge"));
  req.maxBodyBytes = 4096;
  const HttpResult res = HttpClient::perform(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::TooLarge);
  EXPECT_EQ(res.error().failureCode(), "T:oom");
}

TEST_F(HttpClientTest, CancelStopsATransferMidBody) {
  CannedReply slow;
  slow.body = std::string(64 * 1024, 's');
  slow.chunkSize = 1024;
  slow.chunkDelayMs = 20;
  server.on("/slow", slow);

  // Cancelled from inside the transfer after the first chunk.
  CancelToken token;
  qint64 seen = 0;
  HttpRequest req = get(server.qurl("/slow"));
  req.onChunk = [&](QByteArrayView chunk) {
    seen += chunk.size();
    token.cancel();
    return true;
  };
  HttpResult res = HttpClient::perform(req, token);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);
  EXPECT_EQ(res.error().failureCode(), "T:x");
  EXPECT_FALSE(res.error().isRetryable());
  EXPECT_LT(seen, qint64(slow.body.size()));

  // The receiver declining more data is a cancellation too.
  req.onChunk = [](QByteArrayView) { return false; };
  res = HttpClient::perform(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);

  // Cancelled from another thread while the body is stalled: returns promptly.
  CannedReply stalled;
  stalled.body = std::string(1000, 'q');
  stalled.stall = true;
  stalled.stallAfterBytes = 10;
  server.on("/stalled", stalled);
  CancelToken other;
  HttpRequest waitReq = get(server.qurl("/stalled"));
  waitReq.receiveTimeoutMs = 20000;
  std::thread canceller([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    other.cancel();
  });
  QElapsedTimer timer;
  timer.start();
  res = HttpClient::perform(waitReq, other);
  canceller.join();
  ASSERT_FALSE(res.ok());
  // Cancelled, not timed out: the cancel ended it, long before the 20 s receive limit.
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);
  EXPECT_LT(timer.elapsed(), 20000);

  // An already cancelled token sends nothing.
  server.clearRequests();
  EXPECT_FALSE(HttpClient::perform(get(server.qurl("/slow")), other).ok());
  EXPECT_EQ(server.requestCount(), 0u);
}

struct TimeoutOutcome {
  HttpResult result;
  qint64 elapsedMs;
};

TimeoutOutcome timed(const HttpRequest& req) {
  QElapsedTimer timer;
  timer.start();
  HttpResult r = HttpClient::perform(req);
  return {std::move(r), timer.elapsed()};
}

void expectTimeout(const TimeoutOutcome& o, HttpError::Phase phase, qint64 limitMs) {
  ASSERT_FALSE(o.result.ok());
  const HttpError& e = o.result.error();
  EXPECT_EQ(e.kind, HttpError::Kind::Timeout) << e.message.toStdString();
  EXPECT_EQ(e.phase, phase) << e.message.toStdString();
  EXPECT_EQ(e.failureCode(), "T:to");
  EXPECT_TRUE(e.isRetryable());
  EXPECT_TRUE(e.message.contains("timed out"));
  EXPECT_GE(o.elapsedMs, limitMs - 50);
  // Only a limit applied far too late (seconds for milliseconds, say): a busy machine under the
  // sanitizers can take seconds to notice one.
  EXPECT_LT(o.elapsedMs, limitMs + 30000);
}

TEST(HttpTimeoutTest, ConnectPhase) {
  SilentListener listener(0);
  listener.fillBacklog();
  HttpRequest req = get(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port()));
  req.connectTimeoutMs = 400;
  expectTimeout(timed(req), HttpError::Phase::Connect, 400);
}

TEST(HttpTimeoutTest, SendPhase) {
  // Accepted by the kernel but never read: the upload stops once the socket buffers fill.
  SilentListener listener(16);
  HttpRequest req = get(QStringLiteral("http://127.0.0.1:%1/upload").arg(listener.port()));
  req.method = HttpMethod::Post;
  req.body = QByteArray(64 * 1024 * 1024, 'u');
  req.sendTimeoutMs = 400;
  expectTimeout(timed(req), HttpError::Phase::Send, 400);
}

TEST_F(HttpClientTest, ReceivePhaseWhenTheBodyStalls) {
  CannedReply stalled;
  stalled.body = std::string(1000, 'q');
  stalled.stall = true;
  stalled.stallAfterBytes = 100;
  server.on("/stalled", stalled);
  HttpRequest req = get(server.qurl("/stalled"));
  req.receiveTimeoutMs = 400;
  expectTimeout(timed(req), HttpError::Phase::Receive, 400);
}

TEST_F(HttpClientTest, ReceivePhaseWhenHeadersNeverComeAndTotalWhenTheBodyCrawls) {
  server.on("/silent", ombrix::test::LoopbackServer::Handler([](const auto&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1200));
              return CannedReply::text("late");
            }));
  server.on("/to-silent", CannedReply::redirect("/silent"));
  for (const char* path : {"/silent", "/to-silent"}) {
    SCOPED_TRACE(path);
    HttpRequest req = get(server.qurl(path));
    req.receiveTimeoutMs = 300;
    expectTimeout(timed(req), HttpError::Phase::Receive, 300);
  }

  // Bytes keep arriving, so only the overall limit ends it.
  CannedReply crawl;
  crawl.body = std::string(400, 'c');
  crawl.chunkSize = 4;
  crawl.chunkDelayMs = 40;
  server.on("/crawl", crawl);
  HttpRequest req = get(server.qurl("/crawl"));
  req.receiveTimeoutMs = 300;
  req.totalTimeoutMs = 600;
  const TimeoutOutcome crawled = timed(req);
  expectTimeout(crawled, HttpError::Phase::Total, 600);
  // The provider answered, only too slowly for the deadline.
  EXPECT_EQ(crawled.result.error().message, QStringLiteral("request timed out: transfer too slow"));
}

// A drip fast enough for the receive time-out ends at the low-speed limit; a body that
// brings enough per window (also after a redirect) is left alone.
TEST_F(HttpClientTest, LowSpeedLimitEndsADripAndLeavesSteadyBodiesAlone) {
  CannedReply drip;
  drip.body = std::string(4000, 'd');
  drip.chunkSize = 4;
  drip.chunkDelayMs = 40;  // 100 bytes a second
  server.on("/drip", drip);
  server.on("/to-drip", CannedReply::redirect("/drip"));
  CannedReply steady;
  steady.body = std::string(12000, 's');
  steady.chunkSize = 1000;
  steady.chunkDelayMs = 50;  // 20,000 bytes a second, for 0.6 s
  server.on("/steady", steady);
  server.on("/to-steady", CannedReply::redirect("/steady"));
  for (const char* path : {"/drip", "/to-drip"}) {
    SCOPED_TRACE(path);
    HttpRequest req = get(server.qurl(path));
    req.receiveTimeoutMs = 2000;
    req.totalTimeoutMs = 20000;  // without the limit the drip would run on for ever
    req.lowSpeedBytes = 1000;
    req.lowSpeedWindowMs = 300;
    const TimeoutOutcome o = timed(req);
    expectTimeout(o, HttpError::Phase::Receive, 300);
    EXPECT_EQ(o.result.error().message, QStringLiteral("timed out: transfer too slow"));
  }
  for (const char* path : {"/steady", "/to-steady"}) {
    SCOPED_TRACE(path);
    HttpRequest req = get(server.qurl(path));
    req.lowSpeedBytes = 1000;
    req.lowSpeedWindowMs = 300;
    const TimeoutOutcome o = timed(req);
    ASSERT_TRUE(o.result.ok()) << o.result.error().message.toStdString();
    EXPECT_EQ(o.result->body.size(), 12000);
  }
  // A head and then silence is no drip: the receive time-out, not the low-speed limit, ends it.
  CannedReply silent;
  silent.body = std::string(1000, 'q');
  silent.stall = true;
  server.on("/head-only", silent);
  HttpRequest req = get(server.qurl("/head-only"));
  req.receiveTimeoutMs = 1500;
  req.lowSpeedBytes = 1000;
  req.lowSpeedWindowMs = 300;
  const TimeoutOutcome o = timed(req);
  expectTimeout(o, HttpError::Phase::Receive, 1500);
  EXPECT_EQ(o.result.error().message, QStringLiteral("receive timed out"));
  server.releaseStalls();
}

TEST(HttpTimeoutTest, HeadDrippedUnderTheReceiveLimitEndsAtTheHeadLimit) {
  // Short header lines, one byte every 20 ms: a line is complete well inside the receive
  // time-out, yet the whole head needs seconds.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  for (int i = 0; i < 40; ++i) head += "X-" + std::to_string(i % 10) + ": p\r\n";
  head += "\r\nok";
  ombrix::test::DripServer server(head, 20);
  HttpRequest req = get(QStringLiteral("http://127.0.0.1:%1/guide").arg(server.port()));
  req.receiveTimeoutMs = 1000;
  req.headTimeoutMs = 500;
  const TimeoutOutcome o = timed(req);
  expectTimeout(o, HttpError::Phase::Receive, 500);
  EXPECT_EQ(o.result.error().message, QStringLiteral("response head timed out"));
}

TEST_F(HttpClientTest, HeadLimitLeavesQuickHeadsAndSlowBodiesAlone) {
  // The head comes at once (also after a redirect); the body then takes longer than the
  // head limit, which must not count against it.
  CannedReply crawl;
  crawl.body = std::string(100, 'c');
  crawl.chunkSize = 4;
  crawl.chunkDelayMs = 30;
  server.on("/crawl", crawl);
  server.on("/to-crawl", CannedReply::redirect("/crawl"));
  for (const char* path : {"/crawl", "/to-crawl"}) {
    SCOPED_TRACE(path);
    HttpRequest req = get(server.qurl(path));
    req.headTimeoutMs = 400;
    const TimeoutOutcome o = timed(req);
    ASSERT_TRUE(o.result.ok()) << o.result.error().message.toStdString();
    EXPECT_EQ(o.result->body, QByteArray(100, 'c'));
    EXPECT_GE(o.elapsedMs, 500);
  }

  // A head request's head is its whole reply.
  HttpRequest head = get(server.qurl("/crawl"));
  head.method = HttpMethod::Head;
  head.headTimeoutMs = 400;
  EXPECT_TRUE(HttpClient::perform(head).ok());
}

TEST(HttpFailureTest, RefusedConnectionIsRetryableConnectFailure) {
  const HttpResult res = HttpClient::perform(get(QStringLiteral("http://127.0.0.1:%1/").arg(ombrix::test::closedLoopbackPort())));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
  EXPECT_EQ(res.error().failureCode(), "T:cn");
  EXPECT_TRUE(res.error().isRetryable());
  EXPECT_NE(res.error().curlCode, 0);
}

TEST(HttpFailureTest, FailureCodesOfEveryKind) {
  struct Case {
    HttpError::Kind kind;
    int status;
    const char* code;
    bool retryable;
  };
  using K = HttpError::Kind;
  const Case cases[] = {
      {K::Dns, 0, "T:dns", true},        {K::Connect, 0, "T:cn", true},    {K::Protocol, 0, "T:cn", true},
      {K::Tls, 0, "T:tls", false},       {K::Timeout, 0, "T:to", true},    {K::Cancelled, 0, "T:x", false},
      {K::TooLarge, 0, "T:oom", false},  {K::Io, 0, "T:x", false},         {K::Redirect, 0, "T:x", false},
      {K::Other, 0, "T:x", false},       {K::HttpStatus, 99, "T:x", false}, {K::HttpStatus, 600, "T:x", false},
      {K::HttpStatus, 599, "T:h599", true}, {K::HttpStatus, 304, "T:h304", false},
  };
  for (const Case& c : cases) {
    HttpError e;
    e.kind = c.kind;
    e.httpStatus = c.status;
    EXPECT_EQ(e.failureCode(), c.code) << int(c.kind) << " " << c.status;
    EXPECT_EQ(e.isRetryable(), c.retryable) << int(c.kind) << " " << c.status;
  }
}

TEST_F(HttpClientTest, ErrorsNeverCarryCredentials) {
  CannedReply stalled;
  stalled.body = std::string(100, 'q');
  stalled.stall = true;
  server.on("/live/secretuser/secretpass/1.ts", stalled);
  server.on("/player_api.php", CannedReply::text("denied", 403));
  server.on("/movie/secretuser/secretpass/9.mp4", CannedReply::redirect(server.url("/movie/secretuser/secretpass/9.mp4")));

  const int closed = ombrix::test::closedLoopbackPort();
  const QString urls[] = {
      server.qurl("/live/secretuser/secretpass/1.ts"),
      server.qurl("/player_api.php?username=secretuser&password=secretpass&action=get_live_streams"),
      server.qurl("/movie/secretuser/secretpass/9.mp4"),
      QStringLiteral("http://127.0.0.1:%1/live/secretuser/secretpass/1.ts").arg(closed),
      QStringLiteral("http://secretuser:secretpass@127.0.0.1:%1/x").arg(closed),
      QStringLiteral("ftp://127.0.0.1/live/secretuser/secretpass/1.ts"),
  };
  for (const QString& url : urls) {
    HttpRequest req = get(url);
    req.receiveTimeoutMs = 200;
    const HttpResult res = HttpClient::perform(req);
    ASSERT_FALSE(res.ok()) << url.toStdString();
    const QString text = res.error().message + res.error().failureCode();
    EXPECT_FALSE(text.contains("secretuser")) << text.toStdString();
    EXPECT_FALSE(text.contains("secretpass")) << text.toStdString();
    EXPECT_FALSE(text.contains("127.0.0.1")) << text.toStdString();
  }
}

QCoro::Task<void> sendAndRecordThread(HttpRequest req, HttpResult* out, QThread** resumedOn) {
  *out = co_await HttpClient::send(std::move(req));
  *resumedOn = QThread::currentThread();
}

TEST_F(HttpClientTest, SendRunsOnAWorkerAndResumesOnTheCallersThread) {
  server.on("/async", CannedReply::text("async body"));
  std::atomic<QThread*> transferThread = nullptr;
  HttpRequest req = get(server.qurl("/async"));
  req.onProgress = [&](qint64, qint64) { transferThread = QThread::currentThread(); };

  HttpResult result;
  QThread* resumedOn = nullptr;
  QCoro::waitFor(sendAndRecordThread(req, &result, &resumedOn));

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->body, "async body");
  EXPECT_EQ(resumedOn, QThread::currentThread());
  EXPECT_NE(transferThread.load(), nullptr);
  EXPECT_NE(transferThread.load(), QThread::currentThread());
}

}  // namespace
