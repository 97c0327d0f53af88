// The call road of cloud sync: the gate, the HTTP transport against a real loopback server,
// the status table, error texts, Retry-After and the back-off.
#include <QCoro/QCoroTask>

#include "cloudsync_test_support.h"
#include "services/backend/api_service.h"
#include "services/cloudsync/cloudsync_backoff.h"
#include "support/loopback_server.h"

namespace ombrix::cloudsync_test {
namespace {

using K = CloudSyncErrorKind;

// ---- status table ---------------------------------------------------------------------------

struct StatusCase {
  int status;
  std::string body;
  // Whole seconds as sent in Retry-After; the exception reports milliseconds.
  std::optional<qint64> retryAfterSec;
  std::optional<K> kind;  // none: success
  std::optional<qint64> retryMs;
  // True when sending the same operation again is pointless, so the queue may let go of it.
  bool drops;
};

class StatusTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTable, ClassifiesTheReply) {
  const StatusCase& c = GetParam();
  const auto e = CloudSyncApi::classify(CloudSyncRawResponse{c.status, QByteArray::fromStdString(c.body), c.retryAfterSec});
  // Both sides must agree on whether there is an error at all. Only after that is it valid to
  // dereference c.kind below.
  ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.status;
  if (!e) return;
  EXPECT_EQ(e->kind(), *c.kind) << c.status;
  EXPECT_EQ(e->httpStatus(), c.status);
  EXPECT_EQ(e->retryAfterMs(), c.retryMs) << c.status;
  EXPECT_EQ(e->dropsOperation(), c.drops) << c.status;
}

// Retry-After counts only for 429 and 5xx: the 30 s sent with 302 and 404 are ignored, with 503
// they become 30'000 ms. Waits are capped at one hour, so 7200 s give 3'600'000 ms. A 409 is
// decided by its text: "maximum devices", in any case and even inside a nested list, means the
// group is full, and anything else, such as the number 12, means the code is already used.
// Statuses below 200 and redirects count as server errors.
INSTANTIATE_TEST_SUITE_P(
    CloudSyncApi, StatusTable,
    ::testing::Values(
        StatusCase{200, "{}", {}, {}, {}, false}, StatusCase{204, "", {}, {}, {}, false},
        StatusCase{0, "", {}, K::server, {}, false}, StatusCase{199, "", {}, K::server, {}, false},
        StatusCase{302, "", 30, K::server, {}, false}, StatusCase{400, "", {}, K::badRequest, {}, true},
        StatusCase{401, R"({"error":"invalid api key"})", {}, K::unauthorized, {}, false},
        StatusCase{402, "", {}, K::badRequest, {}, false},
        // A refusal of the key or a gateway keeps the queue: only 400, 413 and 422 drop.
        StatusCase{403, "", {}, K::badRequest, {}, false}, StatusCase{404, "", 30, K::notFound, {}, false},
        StatusCase{407, "", {}, K::badRequest, {}, false},
        // A request time-out is a time-out.
        StatusCase{408, "", {}, K::timeout, {}, false},
        StatusCase{409, R"({"error":{"code":["Group has reached its Maximum devices"]}})", {}, K::groupFull, {}, false},
        StatusCase{409, R"({"error":12})", {}, K::alreadyUsed, {}, false},
        StatusCase{409, R"({"error":"code already used"})", {}, K::alreadyUsed, {}, false},
        StatusCase{410, "", {}, K::expired, {}, false}, StatusCase{413, "", {}, K::badRequest, {}, true},
        StatusCase{418, "", {}, K::badRequest, {}, false}, StatusCase{422, "", {}, K::badRequest, {}, true},
        StatusCase{429, "", 120, K::rateLimited, 120'000, false}, StatusCase{429, "", {}, K::rateLimited, {}, false},
        StatusCase{429, "", 7200, K::rateLimited, 3'600'000, false}, StatusCase{451, "", {}, K::badRequest, {}, false},
        StatusCase{500, "", {}, K::server, {}, false}, StatusCase{503, "", 30, K::server, 30'000, false}));

TEST(CloudSyncApi, ErrorTextReadsTextObjectsAndListsOnly) {
  EXPECT_EQ(CloudSyncApi::errorText(R"({"error":"boom"})"), "boom");
  // Of an object only the first member is read, and of a list only its first entry.
  EXPECT_EQ(CloudSyncApi::errorText(R"({"error":{"a":"first","b":"second"}})"), "first");
  EXPECT_EQ(CloudSyncApi::errorText(R"({"error":{"a":["x","y"]}})"), "x");
  // A number is not turned into text; it gives an empty result, like a body that is not JSON.
  EXPECT_EQ(CloudSyncApi::errorText(R"({"error":{"a":[1]}})"), "");
  EXPECT_EQ(CloudSyncApi::errorText(R"({"error":5})"), "");
  EXPECT_EQ(CloudSyncApi::errorText(R"(["error"])"), "");
  EXPECT_EQ(CloudSyncApi::errorText("not json"), "");
}

// Any 401 of a sync function means the device left the group, whatever words the backend
// uses; only the gateway's refusal of the API key keeps the pairing.
TEST(CloudSyncApi, A401LeavesTheGroupUnlessTheKeyItselfIsRefused) {
  auto refusal = [](const char* body) {
    // The dereference relies on classify() returning an error for each 401, as the table above
    // shows.
    return CloudSyncApi::classify(CloudSyncRawResponse{401, body, {}})->refusesMembership();
  };
  EXPECT_TRUE(refusal(R"({"error":"device is not a member of this sync group"})"));
  EXPECT_TRUE(refusal(R"({"error":"Not a MEMBER"})"));
  EXPECT_TRUE(refusal(R"({"error":"device not in group"})"));
  EXPECT_TRUE(refusal(R"({"error":"unauthorized"})"));
  // With no text at all the membership still counts as lost; only a recognised refusal of the key
  // prevents that.
  EXPECT_TRUE(refusal(""));
  EXPECT_FALSE(refusal(R"({"error":"invalid api key"})"));
  // The gateway puts its text under "message" or "msg" instead of "error", so those members have
  // to be read as well. Missing them would unpair the device over a bad key.
  EXPECT_FALSE(refusal(R"({"message":"Invalid API key","hint":"Double check your key"})"));
  EXPECT_FALSE(refusal(R"({"msg":"Invalid JWT"})"));
  EXPECT_FALSE(CloudSyncApiException(CloudSyncErrorKind::unauthorized).refusesMembership());  // no group or MAC here
}

TEST(CloudSyncApi, RetryAfterIsWholeNonNegativeSeconds) {
  EXPECT_EQ(parseRetryAfter(QStringLiteral(" 120 ")), 120);
  EXPECT_EQ(parseRetryAfter(QStringLiteral("0")), 0);
  EXPECT_EQ(parseRetryAfter(QStringLiteral("-5")), std::nullopt);
  // The date form of the header is not supported and counts as no header.
  EXPECT_EQ(parseRetryAfter(QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT")), std::nullopt);
  EXPECT_EQ(parseRetryAfter(QStringLiteral("1.5")), std::nullopt);
  EXPECT_EQ(parseRetryAfter(std::nullopt), std::nullopt);
  EXPECT_EQ(CloudSyncApiException(K::server, 503).text(), "CloudSyncApiException(server,503)");
}

// ---- back-off -------------------------------------------------------------------------------

TEST(Backoff, DelaysStayWithinTheirBandsAndTheFloorWins) {
  struct Band {
    qint64 lo, hi;
  };
  // Each band is 20 percent either side of a step: 30 s, doubled up to 480 s, then held at 600 s
  // instead of 960 s. So 30'000 gives 24'000 to 36'000.
  const Band bands[] = {{24'000, 36'000},   {48'000, 72'000},   {96'000, 144'000}, {192'000, 288'000},
                        {384'000, 576'000}, {480'000, 720'000}, {480'000, 720'000}};
  // The random source is passed in: 0 lands on the lower edge of a band, 0.5 on its middle and a
  // value just below 1 near the upper edge.
  for (double r : {0.0, 0.5, 0.999999}) {
    Backoff b([r] { return r; });
    for (const Band& band : bands) {
      const qint64 d = b.next();
      EXPECT_GE(d, band.lo) << r;
      EXPECT_LE(d, band.hi) << r;
    }
  }
  Backoff b([] { return 0.5; });
  // The floor, such as a wait asked for by the server, beats the first step of 30'000. The call
  // still counts as one failure.
  EXPECT_EQ(b.next(60'000), 60'000);
  EXPECT_EQ(b.count(), 1);
  // The second step is 60'000 and beats the small floor.
  EXPECT_EQ(b.next(1'000), 60'000);
  // Many calls past the cap must neither overflow nor let the delay grow further.
  for (int i = 0; i < 40; ++i) b.next();
  EXPECT_EQ(b.next(), 600'000);
  b.reset();
  EXPECT_EQ(b.next(), 30'000);
}

// ---- gate -----------------------------------------------------------------------------------

platform::Task<int> gatedJob(std::vector<int>* log, int id, bool failIt) {
  log->push_back(id);
  co_await platform::sleepMs(10);
  log->push_back(-id);
  if (failIt) throw std::runtime_error("job failed");
  co_return id;
}

// The gate runs calls in the order they came, one at a time, and an exception must free it for the
// next call just as a result does.
TEST(BackendGate, RunsCallsOneAfterAnotherInOrderEvenAfterAFailure) {
  platform::FakeClock clock;
  BackendGate gate;
  std::vector<int> log;
  auto first = settle<int>(clock, gate.run<int>([&] { return gatedJob(&log, 1, true); }), 0);
  auto second = std::make_shared<Outcome<int>>();
  // Started through capture(), which stores value or error in the shared outcome, so the test can
  // queue the second call without waiting for it.
  capture<int>(gate.run<int>([&] { return gatedJob(&log, 2, false); }), second);
  EXPECT_TRUE(log.empty()) << "a call never starts inside run()";
  // Each round lets queued work run and then moves the clock by one pause. The limit of 20 rounds
  // turns a stuck gate into a failed check instead of an endless loop.
  for (int i = 0; i < 20 && !second->finished; ++i) {
    QCoreApplication::processEvents();
    clock.advance(10);
  }
  EXPECT_EQ(log, (std::vector<int>{1, -1, 2, -2}));
  EXPECT_TRUE(first->finished);
  EXPECT_TRUE(first->error.has_value());
  EXPECT_EQ(second->value, 2);
  // The highest number of calls that ran at the same time.
  EXPECT_EQ(gate.peak(), 1);
  EXPECT_EQ(gate.inFlight(), 0);
}

// ---- transport over HTTP --------------------------------------------------------------------

class TransportTest : public ::testing::Test {
protected:
  // deadlineMs limits the whole call, unlike the receive time-out given to post(). No fake clock
  // is used in this fixture, so both pass in real time.
  std::shared_ptr<HttpCloudSyncTransport> transport(int deadlineMs = cloudsync_net::kDeadlineMs) {
    const std::string base = server.url("/functions/v1");
    return std::make_shared<HttpCloudSyncTransport>(
        [base] { return BackendEndpoint{QString::fromStdString(base), QStringLiteral("k-123456789")}; }, deadlineMs);
  }
  // Runs one request to its end and returns the outcome, which holds either a reply or an error
  // kind. The outcome is shared because the capturing coroutine writes into it.
  Outcome<CloudSyncRawResponse> post(const std::shared_ptr<HttpCloudSyncTransport>& t, const QString& fn,
                                     int receiveTimeoutMs = 20'000) {
    auto out = std::make_shared<Outcome<CloudSyncRawResponse>>();
    QCoro::waitFor(capture<CloudSyncRawResponse>(
        t->post(fn, R"({"mac":"X"})", cloudsync_net::kMaxReplyBytes, receiveTimeoutMs), out));
    return *out;
  }
  test::LoopbackServer server;
};

TEST_F(TransportTest, PostsWithTheKeyAndReturnsEveryStatusWithItsRetryAfter) {
  test::CannedReply busy = test::CannedReply::text(R"({"error":"busy"})", 503);
  busy.headers = {{"Retry-After", "30"}};
  server.on("/functions/v1/sync-state-push", busy);
  const auto out = post(transport(), QStringLiteral("sync-state-push"));
  // A 503 arrives as a value, not as an error: the transport only carries statuses, and classify()
  // judges them later.
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->status, 503);
  EXPECT_EQ(out.value->retryAfterSec, 30);
  EXPECT_EQ(out.value->body, R"({"error":"busy"})");
  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("apikey"), "k-123456789");
  // The key travels twice, in its own header and as the bearer token.
  EXPECT_EQ(req.header("Authorization"), "Bearer k-123456789");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.body, R"({"mac":"X"})");
}

TEST_F(TransportTest, ASuccessfulReplyOverTheCapIsTooLarge) {
  // 9'000'000 bytes go beyond the kMaxReplyBytes that post() passes on. The status is 200, so size
  // alone causes the error.
  server.on("/functions/v1/sync-state-pull", test::CannedReply::text(std::string(9'000'000, 'x')));
  const auto out = post(transport(), QStringLiteral("sync-state-pull"));
  EXPECT_EQ(out.error, K::tooLarge);
}

TEST_F(TransportTest, TheDeadlineEndsAReplyThatKeepsTrickling) {
  test::CannedReply slow = test::CannedReply::text(std::string(4000, 'x'));
  // 4000 bytes in pieces of 10 make 400 pieces, about 20 s at 50 ms each. The receive time-out of
  // 20 s applies between pieces and cannot fire, so only the 400 ms deadline can end the call.
  slow.chunkSize = 10;
  slow.chunkDelayMs = 50;  // every chunk well within the receive time-out
  server.on("/functions/v1/sync-state-pull", slow);
  const auto out = post(transport(400), QStringLiteral("sync-state-pull"));
  EXPECT_EQ(out.error, K::timeout);
}

TEST_F(TransportTest, NoServerIsANetworkFailureAndNoBaseNeverSends) {
  auto refused = std::make_shared<HttpCloudSyncTransport>(
      [] { return BackendEndpoint{QStringLiteral("http://127.0.0.1:9/functions/v1"), QStringLiteral("k")}; });
  EXPECT_EQ(post(refused, QStringLiteral("sync-state-pull")).error, K::network);
  // Without a base address the call fails with the same kind as an unreachable server, so callers
  // need no separate case for it.
  auto unset = std::make_shared<HttpCloudSyncTransport>([] { return BackendEndpoint{}; });
  EXPECT_EQ(post(unset, QStringLiteral("sync-state-pull")).error, K::network);
}

// ---- call path ------------------------------------------------------------------------------

TEST(CloudSyncApi, AReadReplyThatIsNoObjectIsAParseFailure) {
  platform::FakeClock clock;
  BackendGate gate;
  auto backend = std::make_shared<FakeBackend>();
  // The API gets a plain pointer to the gate, so the gate is declared first and outlives it. The
  // backend is shared, which lets the test read the recorded calls.
  CloudSyncApi api(backend, &gate);
  // A list, a JSON null and text that is not JSON: the first two parse well but still are no
  // object.
  for (const char* body : {"[1,2]", "null", "nope"}) {
    backend->on(QStringLiteral("sync-devices-manage"), FakeReply{200, body, {}, {}, 0});
    const auto out = settle<QList<SyncDevice>>(clock, api.devicesList("g", "m"));
    EXPECT_EQ(out->error, K::parse) << body;
  }
  // Setting a reply again for the same function replaces the earlier one. An error status and a
  // failed transport keep their own kinds and do not turn into parse.
  backend->on(QStringLiteral("sync-devices-manage"), FakeReply::error(404));
  EXPECT_EQ(settle<QList<SyncDevice>>(clock, api.devicesList("g", "m"))->error, K::notFound);
  backend->on(QStringLiteral("sync-devices-manage"), FakeReply::failure(K::timeout));
  EXPECT_EQ(settle<QList<SyncDevice>>(clock, api.devicesList("g", "m"))->error, K::timeout);
}

TEST(CloudSyncApi, RequestBodiesCarryTheirMembersInOrder) {
  platform::FakeClock clock;
  BackendGate gate;
  auto backend = std::make_shared<FakeBackend>();
  CloudSyncApi api(backend, &gate);
  // The blanks must be gone in the body checked below.
  api.setAppVersion(QStringLiteral(" 1.0.0 "));
  backend->on(QStringLiteral("sync-pair-claim"), FakeReply::json({{"sync_group_id", "g2"}, {"merged_rows", {{"f", 1}}}}));
  const QString longName(150, u'n');
  // Inputs are cleaned before sending: code and MAC are trimmed and put in capitals, and the name
  // of 150 letters is cut to 120.
  const auto claim = settle<PairClaimResult>(
      clock, api.pairClaim(QStringLiteral(" ab12cd "), longName, QStringLiteral(" ob:aa "), true, QStringLiteral("tizen")));
  ASSERT_TRUE(claim->value);
  EXPECT_EQ(claim->value->groupId, "g2");
  const OJson body = backend->calls.back().body;
  // Comparing the dumped text also fixes the order of the members. The body has no platform,
  // although "tizen" was passed; the pair start below does send "windows".
  EXPECT_EQ(body.dump(), OJson({{"code", "AB12CD"},
                                {"mac", "OB:AA"},
                                {"device_name", std::string(120, 'n')},
                                {"app_version", "1.0.0"},
                                {"merge", true}})
                             .dump());

  backend->on(QStringLiteral("sync-pair-start"), FakeReply::json({{"code", "Q7"}, {"sync_group_id", "g"}, {"expires_in_sec", 120.7}}));
  const auto start = settle<PairStartResult>(clock, api.pairStart("TV", "m", QStringLiteral("windows")));
  ASSERT_TRUE(start->value);
  // The fraction is cut off, not rounded: 120.7 gives 120.
  EXPECT_EQ(start->value->expiresInSec, 120);
  EXPECT_EQ(backend->calls.back().body["platform"], "windows");
  backend->on(QStringLiteral("sync-pair-start"), FakeReply::json({{"code", "Q7"}, {"sync_group_id", "g"}}));
  // Without expires_in_sec the code is taken to last 300 seconds.
  EXPECT_EQ(settle<PairStartResult>(clock, api.pairStart("TV", "m", "atv"))->value->expiresInSec, 300);
  backend->on(QStringLiteral("sync-pair-start"), FakeReply::json({{"code", ""}, {"sync_group_id", "g"}}));
  // A code without text could not be shown to anyone, so the reply counts as unreadable despite
  // its good status.
  EXPECT_EQ(settle<PairStartResult>(clock, api.pairStart("TV", "m", "atv"))->error, K::parse);

  const int before = int(backend->calls.size());
  EXPECT_EQ(settleVoid(clock, api.devicesRename(QStringLiteral("   "), "g", "m", "d1"))->error, K::badRequest);
  EXPECT_EQ(int(backend->calls.size()), before) << "a blank name is refused before any call";

  // Only one list is filled. The body below then shows that empty lists are left out instead of
  // being sent as empty arrays.
  PushBatch batch;
  batch.historyDelete << QStringLiteral("http://h/movie/u/p/1.mp4");
  backend->on(QStringLiteral("sync-state-push"), FakeReply::json({{"ok", true}}));
  const auto pushed = settle<qint64>(clock, api.statePush(batch, true, "g", "m"));
  EXPECT_EQ(pushed->value, clock.nowMs()) << "no server time: the current time";
  // The MAC is put in capitals here too, while the group id keeps its case.
  EXPECT_EQ(backend->calls.back().body.dump(),
            R"({"mac":"M","sync_group_id":"g","history_delete":["http://h/movie/u/p/1.mp4"]})");
}

}  // namespace
}  // namespace ombrix::cloudsync_test
