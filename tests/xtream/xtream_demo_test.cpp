// The whole Xtream path against the demo provider: account, categories, streamed downloads,
// decoding, the per-category fallback, details, listings and the clock, and the misbehaving
// panels of its fault routes.
#include "services/xtream/xtream_client.h"

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/demo_server.h"
#include "xtream_test_support.h"

using namespace ombrix;
using namespace ombrix::xtest;
using platform::OJson;

namespace {

// Pairs the client with a demo provider that belongs to the fixture. GoogleTest builds a new
// fixture for each test, so no test sees requests or state left in another test's server. Expected
// counts come from the server's own catalog and not from fixed numbers, so the catalog can grow
// without edits here.
class XtreamDemoTest : public XtreamDirsTest {
protected:
  // The suffix becomes part of the panel's base address. With "/fault/gzip", for example, the
  // client's requests go below that route and meet its misbehaviour.
  QString base(const std::string& suffix = {}) const { return QString::fromStdString(demo.baseUrl() + suffix); }
  // Items of a section that the client keeps (live separator rows dropped).
  int expectedLive() {
    int n = 0;
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The comparison adds 1 for a normal row and 0 for a separator.
    for (const auto& it : demo.catalog().live) n += it.name.rfind("#####", 0) != 0;
    return n;
  }
  // Status of a GET of a stream URL (the demo answers 404 without media once the login is
  // accepted, 403 when it is not).
  int streamStatus(const QString& url) const {
    platform::HttpRequest r;
    r.url = url;
    // Without this an error status would come back as a failed result, and the 403 and 404 that
    // callers tell apart would both end up as -1. That value is left for requests that got no
    // usable answer.
    r.failOnErrorStatus = false;
    const platform::HttpResult result = platform::HttpClient::perform(r);
    return result.ok() ? result.value().status : -1;
  }

  test::DemoServer demo;
};

}  // namespace

TEST_F(XtreamDemoTest, SectionsLoadWithCategoriesAndPlayableUrls) {
  // The base has a trailing slash here and none in the tests below, so both spellings must work.
  XtreamClient xc(base("/"), "demo", "demo");
  const XtreamSectionResult live = drive(xc.fetchSection("live"));
  EXPECT_EQ(live.channels.size(), expectedLive());
  EXPECT_GE(live.channels.size(), 250);
  // Live keeps the provider's category order: the first category's channels come first.
  EXPECT_EQ(live.channels.first().groupTitle(), QString("News"));
  int archived = 0;
  for (const Channel& c : live.channels) {
    archived += c.catchupDays() > 0;
    // The catalog's quality prefixes must be gone by now, because title cleaning is part of the
    // section load.
    EXPECT_FALSE(c.name().startsWith("HD :")) << c.name().toStdString();
  }
  EXPECT_GT(archived, 0);
  EXPECT_EQ(streamStatus(live.channels.first().streamUrl()), 404);

  // Sections are requested as "movies", while the decoder's own kind for them is "movie".
  const XtreamSectionResult movies = drive(xc.fetchSection("movies"));
  EXPECT_EQ(movies.channels.size(), qsizetype(demo.catalog().movies.size()));
  for (qsizetype i = 1; i < movies.channels.size(); ++i) {
    // Equal names are allowed, hence "less or equal". Both sides are lowered because the order
    // ignores case.
    EXPECT_LE(movies.channels[i - 1].name().toLower(), movies.channels[i].name().toLower());
  }
  EXPECT_TRUE(movies.channels.first().streamUrl().endsWith(".mp4"));

  const XtreamSectionResult series = drive(xc.fetchSection("series"));
  EXPECT_EQ(series.channels.size(), qsizetype(demo.catalog().series.size()));
  EXPECT_TRUE(series.channels.first().streamUrl().contains("/series/demo/demo/"));
}

TEST_F(XtreamDemoTest, WholeCatalogForTheLoader) {
  XtreamClient xc(base(), "demo", "demo");
  const PlaylistData data = drive(xc.fetchPlaylist());
  EXPECT_EQ(data.liveTv.size(), expectedLive());
  EXPECT_EQ(data.movies.size(), qsizetype(demo.catalog().movies.size()));
  EXPECT_EQ(data.series.size(), qsizetype(demo.catalog().series.size()));
  EXPECT_EQ(data.metadata["accountStatus"], "Active");
  // The metadata keeps the provider's raw category list, so its size must match the catalog even
  // for categories that hold no items.
  EXPECT_EQ(data.metadata["vodCategories"].size(), demo.catalog().vodCategories.size());
  EXPECT_TRUE(data.categories.contains("Action"));
}

// The login travels in two forms, as query parameters in API calls and as path segments in stream
// URLs, and each needs its own encoding. A mistake in the first fails the account call, and one in
// the second turns the 404 below into a 403.
TEST_F(XtreamDemoTest, LoginWithCharactersThatUrlsMustEncode) {
  const QString user = QString::fromUtf8(demo::Catalog::kHostileUser);
  const QString pass = QString::fromUtf8(demo::Catalog::kHostilePass);
  XtreamClient xc(base(), user, pass);
  EXPECT_EQ(drive(xc.getAccountInfo())["status"], "Active");
  const XtreamSectionResult live = drive(xc.fetchSection("live"));
  ASSERT_FALSE(live.channels.isEmpty());
  EXPECT_EQ(streamStatus(live.channels.first().streamUrl()), 404) << "the login reached the stream route intact";

  // A default-built Channel is null, so the check after the loop tells "no archived channel found"
  // apart from a real one.
  Channel archived;
  for (const Channel& c : live.channels) {
    if (c.catchupDays() > 0) {
      archived = c;
      break;
    }
  }
  ASSERT_FALSE(archived.isNull());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const auto programmes = drive(xc.fetchChannelListings(archived.id(), {}, archived.catchupDays(), now));
  ASSERT_FALSE(programmes.isEmpty());
  EXPECT_FALSE(programmes.first().title.isEmpty());
  EXPECT_TRUE(programmes.first().title.contains(archived.name().left(3))) << "Base64 titles decoded";
  const auto clock = drive(xc.fetchServerClock());
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->timezone, QString("UTC"));
  // The panel's zone is UTC, so its local time read as UTC must equal its timestamp. One second of
  // slack covers a tick between the two values.
  EXPECT_LE(std::abs(clock->timeNowAsUtc - clock->timestampNow), 1);

  const auto series = drive(XtreamClient::getSeriesInfo(base(), user, pass, "401"));
  ASSERT_TRUE(series);
  EXPECT_EQ((*series)["info"]["name"], "Harbor Town");
  const auto movie = drive(XtreamClient::getVodDetails(base(), user, pass, "301"));
  ASSERT_TRUE(movie);
  EXPECT_TRUE(movie->contains("movie_data"));
}

TEST_F(XtreamDemoTest, MisbehavingPanels) {
  // Passed to drive so that the waits between retries pass in simulated time and do not slow the
  // test.
  platform::FakeClock clock;
  {
    XtreamClient xc(base("/fault/gzip"), "demo", "demo");
    EXPECT_EQ(drive(xc.fetchSection("movies"), &clock).channels.size(), qsizetype(demo.catalog().movies.size()));
  }
  for (const char* mode : {"/fault/empty", "/fault/emptyarr"}) {
    // The last code is shared by all clients in the process. Without this reset, the second mode
    // could pass on the code that the first one left behind.
    CatalogLoadDiagnostics::clearLastCode();
    XtreamClient xc(base(mode), "demo", "demo");
    EXPECT_EQ(drive(xc.fetchSection("series"), &clock).channels.size(), qsizetype(demo.catalog().series.size())) << mode;
    // The section is complete although the whole-section reply was empty, because the client went
    // on to ask category by category. The code records that this detour was taken.
    EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:pc")) << mode;
  }
  {
    XtreamClient xc(base("/fault/flaky"), "demo", "demo");
    EXPECT_EQ(drive(xc.fetchSection("live"), &clock).channels.size(), expectedLive());
  }
  {
    XtreamClient xc(base("/fault/html"), "demo", "demo");
    EXPECT_EQ(failureOf(xc.fetchSection("live"), &clock), "Provider reply is not valid JSON");
    EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:ps"));
  }
  {
    XtreamClient xc(base("/fault/e401"), "demo", "demo");
    EXPECT_EQ(failureOf(xc.fetchSection("live"), &clock), "Invalid Xtream credentials");
    // Panels answer a wrong login with {"user_info":{"auth":0}}: the load fails all the same.
    XtreamClient wrong(base(), "demo", "wrong");
    EXPECT_FALSE(failureOf(wrong.fetchPlaylist(), &clock).empty());
  }
  {
    XtreamClient xc(base("/fault/e500"), "demo", "demo");
    // Account and categories fail together; whichever gave up first is reported.
    const std::string error = failureOf(xc.fetchSectionPrelude("movies"), &clock);
    EXPECT_TRUE(error == "HTTP 500 for get_account_info" || error == "HTTP 500 for category list") << error;
  }
  {
    XtreamClient xc(base("/fault/stall"), "demo", "demo");
    XtreamDownloadOptions options;
    // The stall is a real silence on a real socket, so no fake clock is passed and the timeout is
    // kept short.
    options.receiveTimeoutMs = 300;
    const QString raw = tempPath("stalled.json");
    EXPECT_FALSE(failureOf(xc.downloadActionToFileOnce("get_live_streams", raw, options)).empty());
    // Data is collected under the .part name, and an aborted download must not leave that file
    // behind.
    EXPECT_FALSE(QFile::exists(raw + ".part"));
  }
}
