/*
 * Runs the Xtream client against a local HTTP server and checks its requests, caching, retries,
 * time limits and error texts. Tests register a reply per action, then run a client task through
 * drive, which yields the result, or failureOf, which yields the error text or an empty string on
 * success. Replies can be replaced in the middle of a test, and requests are counted to show what
 * was really fetched. The category cache belongs to a shared service rather than to one client, so
 * several tests build a new client and still expect a cached list.
 */
#include "services/xtream/xtream_client.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "utils/user_error_map.h"
#include "xtream_test_support.h"

using namespace ombrix;
using namespace ombrix::xtest;
using ombrix::test::CannedReply;
using ombrix::test::CapturedRequest;
using ombrix::test::LoopbackServer;
using platform::OJson;

namespace {

const std::string kApi = "/player_api.php";

// The content type says JSON whatever the body is, so HTML error pages built with this can't be
// recognised by their header.
CannedReply jsonReply(std::string body, int status = 200) {
  CannedReply r = CannedReply::text(std::move(body), status);
  r.contentType = "application/json";
  return r;
}

class XtreamClientTest : public XtreamDirsTest {
protected:
  // Each call makes a new client with the same server and login. Such clients share cache keys, so
  // one can read what another stored.
  XtreamClient client() const { return XtreamClient(server.qurl("/"), QStringLiteral("u"), QStringLiteral("p")); }
  // Registering an action again takes over from its earlier reply, which is how tests change the
  // server's behaviour midway.
  void onAction(const char* action, CannedReply reply) { server.on(kApi, std::move(reply), {{"action", action}}); }
  void onAction(const char* action, LoopbackServer::Handler handler) { server.on(kApi, std::move(handler), {{"action", action}}); }
  // Counts from the start of the test and is not reset when a reply is replaced, so later
  // expectations include the earlier requests.
  size_t actionCount(const std::string& action) const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.param("action") == action;
    return n;
  }
  // The film "Other" has no category_id on purpose: it provides the uncategorized case. Calling
  // this again also puts back any action a test has overridden.
  void serveSmallCatalog() {
    onAction("get_account_info", jsonReply(R"({"user_info":{"status":"Active","exp_date":"1900000000"}})"));
    onAction("get_live_categories", jsonReply(R"([{"category_id":"1","category_name":"News"}])"));
    onAction("get_vod_categories", jsonReply(R"([{"category_id":"11","category_name":"Action"}])"));
    onAction("get_series_categories", jsonReply(R"([])"));
    onAction("get_live_streams", jsonReply(R"([{"name":"One","stream_id":1,"category_id":"1"}])"));
    onAction("get_vod_streams", jsonReply(R"([{"name":"Film","stream_id":2,"category_id":"11"},{"name":"Other","stream_id":3}])"));
    onAction("get_series", jsonReply(R"([])"));
  }

  // The fixture is built anew for each test, so the request log starts empty.
  LoopbackServer server;
};

}  // namespace

TEST_F(XtreamClientTest, AccountCheckOutcomes) {
  // Only some statuses stop the check: a 404 page passes, while a 200 with an empty array counts
  // as a wrong login. The account status is compared without regard to case. An exp_date of "123",
  // long past, passes while the status is Active, so the date alone does not fail an account.
  const struct {
    int status;
    const char* body;
    const char* error;  // "" = passes
  } cases[] = {
      {401, "", "Invalid Xtream credentials"},
      {403, "{}", "Invalid Xtream credentials"},
      {429, "", "HTTP 429 for get_account_info"},
      {503, "", "HTTP 503 for get_account_info"},
      {404, "<html>not found</html>", ""},
      {200, "[]", "Invalid Xtream credentials"},
      {200, R"({"user_info":{"status":"Expired"}})", "Account expired or banned"},
      {200, R"({"user_info":{"status":"BANNED"}})", "Account expired or banned"},
      {200, R"({"user_info":{"status":"disabled"}})", "Account expired or banned"},
      {200, R"({"user_info":"x"})", ""},
      {200, R"({"user_info":{"status":"Active","exp_date":"123"}})", ""},
  };
  for (const auto& c : cases) {
    onAction("get_account_info", jsonReply(c.body, c.status));
    XtreamClient xc = client();
    EXPECT_EQ(failureOf(xc.getAccountInfo()), c.error) << c.status << " " << c.body;
  }
  // The reply of the last case is still registered, so this depends on the order of the table. It
  // shows that the result is the user_info object itself, with exp_date at its top level.
  XtreamClient xc = client();
  EXPECT_EQ(platform::jsonText(drive(xc.getAccountInfo()), "exp_date"), "123");
}

TEST_F(XtreamClientTest, RequestsCarryTheClientHeadersAndTheLoginAsTyped) {
  onAction("get_account_info", jsonReply(R"({"user_info":{}})"));
  // An unescaped & would split the password into two parameters, # would end the query and + could
  // be read as a space. The server must get back exactly what was typed.
  XtreamClient xc(server.qurl("/"), QStringLiteral("us er"), QStringLiteral("p&ss#w+rd %/?x"));
  drive(xc.getAccountInfo());
  const CapturedRequest r = server.lastRequest();
  EXPECT_EQ(r.path, kApi) << "one slash after the trimmed base";
  EXPECT_EQ(r.param("username"), "us er");
  EXPECT_EQ(r.param("password"), "p&ss#w+rd %/?x");
  EXPECT_EQ(r.header("User-Agent"), "okhttp/4.9.0");
  EXPECT_EQ(r.header("Accept"), "application/json, */*");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
}

TEST_F(XtreamClientTest, CategoryHitReturnsAtOnceAndRefreshesOncePerKey) {
  platform::FakeClock clock;
  onAction("get_live_categories", jsonReply(R"([{"category_id":"1","category_name":"News"}])"));
  XtreamClient xc = client();
  // Fills the cache with category 1, at the cost of the one request counted below.
  drive(xc.fetchActionCachedJson("get_live_categories"), &clock);
  EXPECT_EQ(actionCount("get_live_categories"), 1u);

  // A new list on the server: hits still answer the cached one and refresh in the background.
  onAction("get_live_categories", jsonReply(R"([{"category_id":"2","category_name":"Sport"}])"));
  const OJson first = drive(xc.fetchActionCachedJson("get_live_categories"));
  const OJson second = drive(xc.fetchActionCachedJson("get_live_categories"));
  EXPECT_EQ(first[0]["category_id"], "1");
  EXPECT_EQ(second[0]["category_id"], "1");
  EXPECT_EQ(actionCount("get_live_categories"), 1u) << "refresh waits for a later turn of the loop";
  EXPECT_EQ(clock.pendingTimers(), 1) << "two hits, one refresh";
  // Fires the pending refresh by hand. Until here the server has seen one request, although its
  // list has already changed.
  clock.runDue();
  // Wait for the refresh by asking until the refreshed list is served.
  OJson now;
  // The reply arrives through the event loop, so it has to be turned. The limit of 2000 turns
  // makes a refresh that never lands fail the test rather than hang it.
  for (int i = 0; i < 2000 && (now.is_null() || now[0]["category_id"] != "2"); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Reads the memory cache directly, because another fetch would count as a hit and could
    // schedule a further refresh, upsetting the count of 2.
    if (auto mem = CacheService::instance().getMemory<QString>(xc.cacheKey("get_live_categories"))) now = XtreamClient::decodeJson(*mem);
  }
  EXPECT_EQ(now[0]["category_id"], "2");
  EXPECT_EQ(actionCount("get_live_categories"), 2u);
}

TEST_F(XtreamClientTest, ErrorPagesNeverReplaceAGoodCategoryList) {
  onAction("get_vod_categories", jsonReply(R"([{"category_id":"1","category_name":"Good"}])"));
  {
    XtreamClient xc = client();
    drive(xc.fetchActionCachedJson("get_vod_categories"));
  }
  const QString key = client().cacheKey("get_vod_categories");
  // One page has an error status, the other comes with 200, so the body has to be judged as well
  // as the status.
  for (CannedReply bad : {jsonReply("<html>down</html>", 500), jsonReply("<html>maintenance</html>", 200)}) {
    onAction("get_vod_categories", bad);
    // Taken before the fetch, so the loop below can tell when the background refresh has reached
    // the server.
    const size_t before = actionCount("get_vod_categories");
    XtreamClient xc = client();
    drive(xc.fetchActionCachedJson("get_vod_categories"));
    for (int i = 0; i < 2000 && actionCount("get_vod_categories") == before; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Let the refresh finish its (refused) store.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Memory and disk are checked separately, since a bad list on disk alone would come back once
    // memory is empty.
    EXPECT_EQ(CacheService::instance().getMemory<QString>(key).value_or(QString()),
              R"([{"category_id":"1","category_name":"Good"}])");
    EXPECT_EQ(QCoro::waitFor(CacheService::instance().getDisk(key)).value_or(QString()),
              R"([{"category_id":"1","category_name":"Good"}])");
  }

  // Nothing cached: an error page is read for this call only.
  QCoro::waitFor(CacheService::instance().invalidateAll());
  onAction("get_vod_categories", jsonReply("<html>down</html>", 502));
  XtreamClient xc = client();
  // Text that is not JSON comes back as an object holding it under "raw", and the next check shows
  // that it isn't kept in memory.
  EXPECT_TRUE(drive(xc.fetchActionCachedJson("get_vod_categories")).contains("raw"));
  EXPECT_FALSE(CacheService::instance().getMemory<QString>(key));
  // With true as the second argument the same 502 fails the call instead of coming back as raw
  // text.
  EXPECT_EQ(failureOf(xc.fetchActionCachedJson("get_vod_categories", true)), "HTTP 502 for category list");
}

TEST_F(XtreamClientTest, SectionStagesProgressAndMetadata) {
  serveSmallCatalog();
  // The two tv_archive fields are what give the channel its 2 catch-up days below. This reply
  // replaces the plain one from the small catalog.
  CannedReply gz = jsonReply(R"([{"name":"One","stream_id":1,"category_id":"1","tv_archive":1,"tv_archive_duration":2}])");
  gz.encoding = CannedReply::Encoding::Gzip;
  onAction("get_live_streams", gz);
  XtreamClient xc = client();
  QStringList stages;
  QList<qint64> totals;
  const XtreamSectionResult r = drive(xc.fetchSection(
      "live", [&](qint64, qint64 total) { totals << total; }, [&](const QString& s) { stages << s; }));
  EXPECT_EQ(stages, QStringList({"checking", "categories", "downloading", "preparing"}));
  ASSERT_FALSE(totals.isEmpty());
  EXPECT_EQ(totals.last(), -1) << "compressed bodies have no known total";
  ASSERT_EQ(r.channels.size(), 1);
  // The stream carries only category_id "1"; the name comes from the category list, which is why
  // that stage runs before the download.
  EXPECT_EQ(r.channels[0].groupTitle(), QString("News"));
  EXPECT_EQ(r.channels[0].catchupDays(), 2);
  EXPECT_EQ(r.metadata["source"], "xtream");
  EXPECT_EQ(r.metadata["provider"], server.baseUrl());
  EXPECT_EQ(r.metadata["accountStatus"], "Active");
  EXPECT_EQ(r.metadata["expiryDate"], "1900000000");
  EXPECT_EQ(r.metadata["isLightweight"], false);
  EXPECT_EQ(r.metadata["liveOnly"], true);
  EXPECT_EQ(r.metadata["recategorized"], true);
  EXPECT_TRUE(filesStartingWith(tempDir(), "tvr_xc_").isEmpty()) << "the raw file is deleted after the build";

  const XtreamSectionResult movies = drive(xc.fetchSection("movies"));
  // The key is absent for other sections, not false, so readers must allow for it being missing.
  EXPECT_FALSE(movies.metadata.contains("liveOnly"));
  EXPECT_EQ(movies.channels.size(), 2);
}

TEST_F(XtreamClientTest, RetryableFailuresAreTriedAgainAuthFailuresAreNot) {
  platform::FakeClock clock;
  serveSmallCatalog();
  int calls = 0;
  // The handler counts its own calls: the first gets a 503, the next a good list. It holds calls
  // by reference, so the counter must outlive its use.
  onAction("get_live_streams", [&calls](const CapturedRequest&) {
    return ++calls == 1 ? jsonReply("busy", 503) : jsonReply(R"([{"name":"One","stream_id":1}])");
  });
  XtreamClient xc = client();
  EXPECT_EQ(drive(xc.fetchSection("live"), &clock).channels.size(), 1);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(CatalogLoadDiagnostics::lastCode()) << "a retried request that succeeded clears the code";

  onAction("get_live_streams", jsonReply("", 500));
  EXPECT_EQ(failureOf(xc.fetchSection("live"), &clock), "HTTP 500 for get_live_streams");
  // Two requests from the part above plus three tries make 5. The 401 below adds just one, giving
  // 6.
  EXPECT_EQ(actionCount("get_live_streams"), 5u) << "three tries of the 500";
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:h500"));

  onAction("get_live_streams", jsonReply("", 401));
  EXPECT_EQ(failureOf(xc.fetchSection("live"), &clock), "Invalid Xtream credentials");
  EXPECT_EQ(actionCount("get_live_streams"), 6u);
  // Neither the failed tries nor the refused login may leave a raw download behind.
  EXPECT_TRUE(filesStartingWith(tempDir(), "tvr_xc_").isEmpty());

  onAction("get_account_info", jsonReply("", 403));
  EXPECT_EQ(failureOf(xc.fetchSectionPrelude("movies"), &clock), "Invalid Xtream credentials");
}

TEST_F(XtreamClientTest, PreludeReadsAccountAndCategoriesInOrder) {
  serveSmallCatalog();
  // The list is wrapped in an object this time, and 12 stands before 11 to show that the server's
  // order is kept and not sorted.
  onAction("get_vod_categories", jsonReply(R"({"categories":[{"category_id":"12","category_name":"B"},
      {"category_id":"11","category_name":"A"}]})"));
  XtreamClient xc = client();
  const XtreamPrelude p = drive(xc.fetchSectionPrelude("movies"));
  EXPECT_EQ(p.orderedCategoryIds, QStringList({"12", "11"}));
  EXPECT_EQ(p.categoriesById.value("11"), "A");
  EXPECT_EQ(p.accountInfo["status"], "Active");
  // The prelude stops before the stream list, so a caller can have the categories without the
  // large download.
  EXPECT_EQ(actionCount("get_vod_streams"), 0u);
}

TEST_F(XtreamClientTest, WholeCatalogLoad) {
  serveSmallCatalog();
  XtreamClient xc = client();
  const PlaylistData data = drive(xc.fetchPlaylist());
  EXPECT_EQ(data.name, "Xtream");
  EXPECT_EQ(data.liveTv.size(), 1);
  EXPECT_EQ(data.movies.size(), 2);
  EXPECT_TRUE(data.series.isEmpty());
  EXPECT_TRUE(data.radios.isEmpty());
  // Groups follow the load, live before films, and the uncategorized one comes last; sorted by
  // name, Action would be first.
  EXPECT_EQ(data.categories.keys(), QStringList({"News", "Action", "Uncategorized"}));
  EXPECT_EQ(data.metadata["recategorized"], true);
  EXPECT_FALSE(data.metadata.contains("liveOnly"));
  const OJson vodCats = data.metadata["vodCategories"];
  ASSERT_EQ(vodCats.size(), 2u);
  EXPECT_EQ(vodCats[0]["category_id"], "11");
  // Stream id 2 is a number in the reply but text here, so lookups by id must compare text.
  EXPECT_EQ(vodCats[0]["items"], OJson::parse(R"([{"id":"2","name":"Film"}])"));
  EXPECT_EQ(vodCats[1]["category_id"], "uncategorized");
  EXPECT_EQ(data.metadata["seriesCategories"], OJson::array());
}

TEST_F(XtreamClientTest, WholeCatalogWithNothingInItFailsWithThePreviews) {
  serveSmallCatalog();
  onAction("get_vod_categories", jsonReply("[]"));
  onAction("get_live_streams", jsonReply(R"({"user_info":{"username":"u","password":"p"},"data":[]})"));
  // 600 spaces between the brackets make a valid empty list whose text is longer than the 300
  // characters allowed for the previews.
  onAction("get_vod_streams", jsonReply("[" + std::string(600, ' ') + "]"));
  XtreamClient xc = client();
  const std::string error = failureOf(xc.fetchPlaylist());
  const std::string prefix = "Xtream connected but returned 0 channels. Provider: " + server.baseUrl() + ". Response preview: ";
  // Searching backwards from position 0 is a test for "starts with". It has to stop the test on
  // failure, because the unsigned subtraction below would wrap if the error were shorter than the
  // prefix.
  ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_LE(error.size() - prefix.size(), 300u);
  // The bar separates the previews of different replies, so more than one is quoted.
  EXPECT_NE(error.find(" | "), std::string::npos);
  EXPECT_EQ(CatalogLoadDiagnostics::classifyText(QString::fromStdString(error)).code, "T:em");
  EXPECT_EQ(error.find(R"("password":"p")"), std::string::npos) << "previews go through the redactor";
}

// A provider that sends its replies one byte a second: every request of the load gives up
// within the client's budgets and says so as too slow, rather than waiting on the drip for as
// long as each byte beats the receive time-out.
TEST_F(XtreamClientTest, AReplyDrippedAByteASecondFailsAsTooSlow) {
  // With one byte per chunk and a second between chunks data keeps coming, so a limit on silence
  // alone would not end the transfer.
  const auto drip = [](std::string body) {
    CannedReply r = jsonReply(std::move(body));
    r.chunkSize = 1;
    r.chunkDelayMs = 1000;
    return r;
  };
  // Single replies and long lists have budgets of their own. Both are set here, because the cases
  // below drip one kind or the other.
  XtreamClient::Budgets quick;
  quick.reply = {1024, 500, 10'000, 10'000};
  quick.list = {16 * 1024, 500, 10'000, 30'000};
  struct Case {
    const char* name;
    const char* dripped;  // the action that drips
    // Wraps calls with different result types into one task type and drops the result. The client
    // is taken by reference, so it must live until the task has finished; failureOf completes it
    // within the loop body.
    std::function<platform::Task<void>(XtreamClient&)> run;
  };
  const Case cases[] = {
      {"account check", "get_account_info",
       [](XtreamClient& xc) -> platform::Task<void> {
         platform::Task<OJson> task = xc.getAccountInfo();
         co_await task;
       }},
      {"category list", "get_live_categories",
       [](XtreamClient& xc) -> platform::Task<void> {
         platform::Task<OJson> task = xc.fetchActionCachedJson("get_live_categories");
         co_await task;
       }},
      {"live section", "get_live_streams",
       [](XtreamClient& xc) -> platform::Task<void> {
         platform::Task<XtreamSectionResult> task = xc.fetchSection("live");
         co_await task;
       }},
  };
  platform::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the action that the previous case left dripping, so just one action is slow in
    // each round.
    serveSmallCatalog();
    // The body is 33 bytes, about half a minute at this pace, so the client has to give up before
    // it is complete.
    onAction(c.dripped, drip(R"({"user_info":{"status":"Active"}})"));
    XtreamClient xc = client();
    xc.setBudgets(quick);
    // Measures real time, because the server's delays do not follow the fake clock. The limit
    // covers the whole run, including any further tries of the section load.
    QElapsedTimer timer;
    timer.start();
    const std::string error = failureOf(c.run(xc), &clock);
    EXPECT_EQ(error, "timed out: transfer too slow");
    EXPECT_LT(timer.elapsed(), 60'000);
    // A time-out to the load retry, a slow provider to the person.
    EXPECT_EQ(CatalogLoadDiagnostics::classifyText(QString::fromStdString(error)), (CatalogFailure{"T:to", true}));
    EXPECT_EQ(user_error_map::classifyError(QString::fromStdString(error)), UserMsg::providerSlow);
  }
}
