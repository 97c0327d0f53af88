/*
 * Checks the way a section is loaded one category at a time, with the replies merged into a single
 * JSON array file and items whose key is already taken left out. Most tests answer get_vod_streams
 * from a handler that looks at category_id, run downloadSectionPerCategory to its end and compare
 * the returned counters with the file. One test enters through fetchSection, where an empty reply
 * to the whole request leads to the category requests. The last one calls mergeCategory directly
 * under a file-size cap to see a half-written append undone.
 */
#include "services/xtream/xtream_client.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>

#include "services/xtream/xtream_fallback_merge.h"

#include "platform/json.h"
#include "support/loopback_server.h"
#include "xtream_test_support.h"

using namespace ombrix;
using namespace ombrix::xtest;
using ombrix::test::CannedReply;
using ombrix::test::CapturedRequest;
using ombrix::test::LoopbackServer;
using platform::OJson;

namespace {

class XtreamFallbackTest : public XtreamDirsTest {
protected:
  XtreamClient client() const { return XtreamClient(server.qurl(""), QStringLiteral("u"), QStringLiteral("p")); }
  // Per-category replies of get_vod_streams by category id; the whole request answers "".
  void servePerCategory(std::map<std::string, std::string> replies) {
    // The handler runs after this function has returned, so it captures its own copy of the map.
    // An id missing from the map gets "[]", a valid but empty category.
    server.on("/player_api.php",
              [replies](const CapturedRequest& r) {
                const std::string id = r.param("category_id");
                if (id.empty()) return CannedReply::text("");
                const auto it = replies.find(id);
                return it == replies.end() ? CannedReply::text("[]") : CannedReply::text(it->second);
              },
              {{"action", "get_vod_streams"}});
  }
  QString raw() const { return tempPath("tvr_xc_movie_raw_1.json"); }

  LoopbackServer server;
};

}  // namespace

TEST_F(XtreamFallbackTest, MergesCategoriesIntoOneArrayDroppingSeenIds) {
  // Six rows remain. "00123" and 123 are the same key, and so are the two "x-1" ids, so each pair
  // gives one row; the two NoKey items, S and the item with id 7 make up the rest. Category 2
  // wraps its items in an object, category 3 is dropped whole for its invalid byte, and category 5
  // is not listed here and answers with an empty array.
  servePerCategory({
      {"1", R"([{"stream_id":"00123","name":"A"},{"name":"NoKey"},{"series_id":5,"name":"S"}])"},
      {"2", R"({"items":[{"stream_id":123,"name":"A again"},{"name":"NoKey"},{"id":"x-1","name":"Hashed"}]})"},
      {"3", "[{\"stream_id\":9,\"name\":\"bad \xFF utf8\"}]"},
      {"4", R"([{"id":"x-1","name":"Hashed again"},{"stream_id":7,"name":"\u00e9t\u00e9 \ud83c\udfac"}])"},
  });
  XtreamClient xc = client();
  const XtreamPerCategoryResult r =
      drive(xc.downloadSectionPerCategory("get_vod_streams", raw(), {"1", "2", "3", "4", "5"}, "movie"));
  const QByteArray text = readAll(raw());
  const auto merged = platform::parseJson(text);
  ASSERT_TRUE(merged && merged->is_array()) << text.toStdString();
  QStringList names;
  for (const OJson& item : *merged) names << QString::fromStdString(item["name"].get<std::string>());
  // Items with the same key appear once, from whichever category finished first.
  EXPECT_EQ(names.count("A") + names.count("A again"), 1);
  EXPECT_EQ(names.count("Hashed") + names.count("Hashed again"), 1);
  EXPECT_EQ(names.count("NoKey"), 2) << "items without a key are always taken";
  EXPECT_TRUE(names.contains("S"));
  EXPECT_TRUE(names.contains(QString::fromUtf8("été 🎬")));
  EXPECT_FALSE(names.contains(QString::fromUtf8("bad \xEF\xBF\xBD utf8"))) << "strict UTF-8 per category";
  EXPECT_EQ(r.rows, merged->size());
  // Categories are counted when handled, not when they add rows: the rejected 3 and the empty 5
  // are included.
  EXPECT_EQ(r.categories, 5);
  EXPECT_FALSE(r.partial);
  // QString counts UTF-16 units: an "é" is 1 unit but 2 bytes in UTF-8, and the emoji is 2 units
  // but 4 bytes.
  EXPECT_EQ(r.bytes, QString::fromUtf8(text).size()) << "characters, not bytes";
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:pc"));
  EXPECT_EQ(CatalogLoadDiagnostics::withCode("Provider unreachable"), "Provider unreachable (T:pc)");
  EXPECT_EQ(filesStartingWith(tempDir(), "tvr_xc_movie_raw_1.json.c"), QStringList()) << "per-category files go";
}

TEST_F(XtreamFallbackTest, AtMostThreeCategoryRequestsInFlight) {
  struct Flight {
    std::mutex mutex;
    int now = 0;
    int max = 0;
  };
  // The handler stays registered in the fixture's server, which outlives this test body, so the
  // counters are shared rather than captured by reference.
  auto flight = std::make_shared<Flight>();
  server.on("/player_api.php",
            [flight](const CapturedRequest& r) {
              {
                std::lock_guard lock(flight->mutex);
                // The request counts itself before the comparison, so the peak includes it.
                flight->max = std::max(flight->max, ++flight->now);
              }
              // The sleep must stay outside the lock. Held across it, the mutex would make the
              // handlers run one after another, and the peak would be 1 however many requests the
              // client sent.
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              std::lock_guard lock(flight->mutex);
              --flight->now;
              return CannedReply::text(R"([{"stream_id":)" + r.param("category_id") + R"(,"name":"x"}])");
            },
            {{"action", "get_vod_streams"}});
  XtreamClient xc = client();
  QStringList ids;
  for (int i = 1; i <= 12; ++i) ids << QString::number(i);
  const XtreamPerCategoryResult r = drive(xc.downloadSectionPerCategory("get_vod_streams", raw(), ids, "movie"));
  // Each category answers with its own id as stream_id, so nothing is dropped as a duplicate and
  // 12 categories give 12 rows.
  EXPECT_EQ(r.rows, 12);
  EXPECT_GE(flight->max, 1);
  EXPECT_LE(flight->max, 3);
}

TEST_F(XtreamFallbackTest, NoCategoryAnsweredGivesAnEmptyArray) {
  server.on("/player_api.php", CannedReply::text("nope", 404), {{"action", "get_vod_streams"}});
  XtreamClient xc = client();
  // Failed categories do not fail the whole task: they count as handled, and the file is still a
  // valid empty array of 2 bytes. An empty id list, tried next, gives the same file with a count
  // of zero.
  const XtreamPerCategoryResult r = drive(xc.downloadSectionPerCategory("get_vod_streams", raw(), {"1", "2"}, "movie"));
  EXPECT_EQ(readAll(raw()), "[]");
  EXPECT_EQ(r.bytes, 2);
  EXPECT_EQ(r.rows, 0);
  EXPECT_EQ(r.categories, 2);

  const XtreamPerCategoryResult none = drive(xc.downloadSectionPerCategory("get_vod_streams", raw(), {}, "movie"));
  EXPECT_EQ(none.bytes, 2);
  EXPECT_EQ(none.categories, 0);
}

TEST_F(XtreamFallbackTest, BudgetRunsOutAndTheFileStaysAValidArray) {
  platform::FakeClock clock;
  // Every category request fails retryably: each costs 1.5 s + 4 s of waiting, so sixty of them
  // (three at a time) overrun the 90 s budget.
  server.on("/player_api.php",
            [](const CapturedRequest& r) {
              // The one good answer belongs to the first id, so its row is in the file well before
              // the time runs out.
              if (r.param("category_id") == "0") return CannedReply::text(R"([{"stream_id":1,"name":"First"}])");
              return CannedReply::text("busy", 503);
            },
            {{"action", "get_vod_streams"}});
  QStringList ids;
  // Ids 1 to 59 fail: 59 × 5.5 s over three at a time is about 108 s, which is why the result is
  // partial with fewer than 60 categories handled.
  for (int i = 0; i < 60; ++i) ids << QString::number(i);
  XtreamClient xc = client();
  const XtreamPerCategoryResult r =
      drive(xc.downloadSectionPerCategory("get_vod_streams", raw(), ids, "movie"), &clock, 250);
  EXPECT_TRUE(r.partial);
  EXPECT_LT(r.categories, 60);
  EXPECT_EQ(r.rows, 1);
  const auto merged = platform::parseJson(readAll(raw()));
  ASSERT_TRUE(merged && merged->is_array());
  EXPECT_EQ(merged->size(), 1u);
}

TEST_F(XtreamFallbackTest, EmptyWholeMovieSectionLoadsThroughTheCategories) {
  server.on("/player_api.php", CannedReply::text(R"({"user_info":{"status":"Active"}})"), {{"action", "get_account_info"}});
  server.on("/player_api.php",
            CannedReply::text(R"([{"category_id":"1","category_name":"A"},{"category_id":"2","category_name":"B"}])"),
            {{"action", "get_vod_categories"}});
  // The whole request answers with an empty body here, which is what sends fetchSection to the
  // categories. Stream 1 is listed in both of them and must come out once.
  servePerCategory({{"1", R"([{"stream_id":1,"name":"Zeta","category_id":"1"}])"},
                    {"2", R"([{"stream_id":2,"name":"Alpha","category_id":"2"},{"stream_id":1,"name":"Zeta","category_id":"2"}])"}});
  XtreamClient xc = client();
  const XtreamSectionResult r = drive(xc.fetchSection("movies"));
  ASSERT_EQ(r.channels.size(), 2);
  // Sorted by name: Alpha comes first although it has the higher id and sits in the second
  // category.
  EXPECT_EQ(r.channels[0].name(), "Alpha");
  EXPECT_EQ(r.channels[1].name(), "Zeta");
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:pc"));
  EXPECT_TRUE(filesStartingWith(tempDir(), "tvr_xc_").isEmpty());
}

namespace {

// Caps the size any file of this process may grow to, for the life of the object.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &_saved);
    _oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the cap then fails with EFBIG
    // Only the soft limit is lowered. The hard limit keeps its value, so the destructor can raise
    // the soft one again without privileges.
    rlimit capped = _saved;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler, so no write can meet the cap while SIGXFSZ
    // has its default action of ending the process.
    setrlimit(RLIMIT_FSIZE, &_saved);
    std::signal(SIGXFSZ, _oldHandler);
  }

private:
  rlimit _saved{};
  void (*_oldHandler)(int) = nullptr;
};

}  // namespace

TEST_F(XtreamFallbackTest, AFailedAppendLeavesNoPartOfItAndItsKeysUnseen) {
  namespace xf = xtream_fallback;
  const QString category = tempPath("category.json");
  {
    QFile f(category);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::string items = "[";
    for (int i = 1; i <= 200; ++i) {
      if (i > 1) items += ',';
      // An item takes at least 53 bytes, so the 200 of them come to over 10,000 bytes, far beyond
      // the 100 that the cap below allows.
      items += R"({"stream_id":)" + std::to_string(i) + R"(,"name":"Movie with a longish title )" +
               std::to_string(i) + R"("})";
    }
    f.write((items + "]").c_str());
  }
  {
    QFile f(raw());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Leaves the array open, as it is between two merges: one item is in and the closing bracket
    // is still to come.
    f.write(R"([{"stream_id":999,"name":"Earlier"})");
  }
  const qint64 before = QFileInfo(raw()).size();
  // Starts with the key of the item already in the file. The set is shared with mergeCategory, so
  // the test sees what a merge adds to it.
  auto seen = std::make_shared<xf::SeenKeys>(xf::SeenKeys{999});
  xf::MergeArgs args{category, raw(), true, seen};
  {
    // Room for a part of the items only: the write fails half-way.
    FileSizeLimit limit(rlim_t(before + 100));
    // The cap applies to this block only; the second merge below needs it lifted.
    const xf::MergeResult failed = xf::mergeCategory(args);
    EXPECT_EQ(failed.items, 0);
  }
  EXPECT_EQ(QFileInfo(raw()).size(), before) << "the written part is cut off again";
  EXPECT_EQ(*seen, xf::SeenKeys{999}) << "keys of items not in the file stay unseen";

  // Once there is room, the same items (from this or another category) go in whole.
  const xf::MergeResult merged = xf::mergeCategory(args);
  EXPECT_EQ(merged.items, 200);
  {
    QFile f(raw());
    ASSERT_TRUE(f.open(QIODevice::Append));
    // mergeCategory only appends items, so the test closes the array itself before parsing: 1
    // earlier item + 200 merged = 201.
    f.write("]");
  }
  const auto parsed = platform::parseJson(readAll(raw()));
  ASSERT_TRUE(parsed && parsed->is_array());
  EXPECT_EQ(parsed->size(), 201u);
}
