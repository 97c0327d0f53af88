// The section preparer: the row rules, sorting and category order of its worker, and whole
// preparations against a loopback provider (scanner and tree paths, the per-category
// fallback, the empty reply, leftovers and a preparation that a switch made stale).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <variant>

#include <QCoroTask>

#include "platform/app_dirs.h"
#include "prepared_test_support.h"
#include "services/prepared/prepare_section_worker.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/prepared/section_preparer.h"
#include "services/prepared/xtream_section_source.h"
#include "services/prepared/vod_row_scanner.h"
#include "services/prepared/prepared_catalog_service.h"
#include "support/demo_server.h"
#include "support/loopback_server.h"
#include "support/test_helpers.h"

using namespace ombrix;
using namespace ombrix::prepared_test;
using ombrix::test::CannedReply;
using ombrix::test::LoopbackServer;
using ombrix::testing::u16;

namespace {

PrepareSectionArgs argsFor(const QString& section) {
  PrepareSectionArgs a;
  a.section = section;
  a.kind = section == "series" ? "series" : "movie";
  a.categoriesById = {{"1", "Drama"}, {"2", "Kids"}, {"3", "\x01\x02"}, {"4", "Empty"}};
  a.orderedCategoryIds = {"4", "2", "1", "3"};
  a.baseUrl = "http://127.0.0.1:9";
  a.username = "u";
  a.password = "p";
  return a;
}

VodRow rowOf(std::initializer_list<std::pair<VodSlot, QString>> values) {
  VodRow row;
  for (const auto& [slot, value] : values) row.values[std::size_t(slot)] = value;
  return row;
}

TEST(PrepareWorker, RowRules) {
  const PrepareSectionArgs a = argsFor("movies");
  using S = VodSlot;
  // An id without URL or extension gets the built movie URL with "mp4".
  auto t = prepare_section::titleFromRow(rowOf({{S::name, "Film"}, {S::streamId, "42"}}), 0, a);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record.url, "http://127.0.0.1:9/movie/u/p/42.mp4");
  EXPECT_EQ(t->record.type, "movie");
  EXPECT_EQ(t->categoryKey, "Uncategorized");
  EXPECT_EQ(t->record.category, "Uncategorized");
  // A valid direct source and no id, after nine accepted titles.
  t = prepare_section::titleFromRow(rowOf({{S::name, "Film"}, {S::directSource, " http://cdn.example/x.mkv "}}), 9, a);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record.id, "tmp_10");
  EXPECT_EQ(t->record.url, "http://cdn.example/x.mkv");
  // Title cleaning, then the sanitizer; an empty name does not fall through to the title.
  t = prepare_section::titleFromRow(rowOf({{S::name, " HD : The Film "}, {S::id, "7"}, {S::containerExtension, "mkv"}}), 0, a);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record.name, "The Film");
  EXPECT_TRUE(t->record.url.endsWith("/movie/u/p/7.mkv"));
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, ""}, {S::title, "T"}, {S::id, "1"}}), 0, a));
  EXPECT_TRUE(prepare_section::titleFromRow(rowOf({{S::title, "T"}, {S::id, "1"}}), 0, a));
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, "T"}}), 0, a));  // neither id nor URL
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, "T"}, {S::url, "not a url"}}), 0, a));
  // Logos: data: and 2049 characters are dropped, 2048 stays; the first present key wins.
  const QString long2048 = "http://h/" + QString(2048 - 9, QChar(u'l'));
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::streamIcon, "data:x"}}), 0, a)->record.logo);
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::cover, long2048 + "l"}}), 0, a)->record.logo);
  EXPECT_EQ(prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::image, long2048}}), 0, a)->record.logo, long2048);
  EXPECT_FALSE(prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::streamIcon, ""}, {S::cover, "c"}}), 0, a)->record.logo);
  // Categories: known, unknown, and one whose name sanitises to nothing.
  EXPECT_EQ(prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::categoryId, " 2 "}}), 0, a)->categoryKey, "Kids");
  t = prepare_section::titleFromRow(rowOf({{S::name, "A"}, {S::id, "1"}, {S::categoryId, "3"}}), 0, a);
  EXPECT_FALSE(t->record.category);
  EXPECT_EQ(t->categoryKey, "Uncategorized");
  // Series keys sort numbers by value; movie keys are the lower-cased name.
  EXPECT_LT(prepare_section::sortKeyFor("series", "Show 2"), prepare_section::sortKeyFor("series", "Show 10"));
  EXPECT_EQ(prepare_section::sortKeyFor("movies", "The FILM"), "the film");
}

TEST(PrepareWorker, CategoryOrder) {
  const PrepareSectionArgs a = argsFor("movies");
  // Provider order of the titles' categories; "Empty" has no title; "Solo" is named only by a
  // title; "Uncategorized" goes last.
  const std::vector<QString> keys = {"Uncategorized", "Solo", "Drama", "Kids", "Other", "Solo"};
  EXPECT_EQ(prepare_section::categoryOrder(keys, {0, 1, 2, 3, 4, 5}, a),
            (QStringList{"Kids", "Drama", "Solo", "Other", "Uncategorized"}));
  EXPECT_EQ(prepare_section::categoryOrder(keys, {4, 0, 1, 2, 3, 5}, a),
            (QStringList{"Kids", "Drama", "Other", "Solo", "Uncategorized"}));
  EXPECT_EQ(prepare_section::categoryOrder({"B", "A"}, {1, 0}, a), (QStringList{"A", "B"}));

  // Sorting: code-unit order of the keys, equal keys in provider order.
  std::vector<QString> sortKeys;
  for (const char* key : {"b", "a", "the film", "a", "The film", "\u00e9", "the film"}) sortKeys.push_back(QString::fromUtf8(key));
  EXPECT_EQ(prepare_section::sortedOrder(sortKeys), (std::vector<std::uint32_t>{4, 1, 3, 0, 2, 6, 5}));
  // Keys alike in their first four, eight or twelve units, one holding a U+0000, one a prefix
  // of another.
  sortKeys.clear();
  for (const char* key : {"the long b", "the long a", "the lon", "the long a", "", "the long", "the lonely", "the long ab",
                          "the long and winding b", "the long and winding a", "the long and w"})
    sortKeys.push_back(QString::fromUtf8(key));
  sortKeys[4] = QStringLiteral("the long") + QChar(0);
  EXPECT_EQ(prepare_section::sortedOrder(sortKeys), (std::vector<std::uint32_t>{2, 6, 5, 4, 1, 3, 7, 10, 9, 8, 0}));
}

// What a read of titles gave, in a comparable form.
struct TitlesRead {
  std::vector<QByteArray> records;
  std::vector<QString> namesKeys, sortKeys, categoryKeys;
  explicit TitlesRead(const PreparedTitles& t) : sortKeys(t.sortKeys), categoryKeys(t.categoryKeys) {
    for (const auto& e : t.encoded) {
      records.emplace_back(reinterpret_cast<const char*>(e.record), qsizetype(PreparedRecordEncoder::encodedSize(e.record)));
      namesKeys.push_back(e.namesKey.toString());
    }
  }
  bool operator==(const TitlesRead&) const = default;
};

// A big listing is read in pieces on several threads: the titles, their order, their made-up
// ids and the first failure are those of one pass over the whole file, also where a cut falls
// inside a string.
TEST(PrepareWorker, PiecesReadWhatOnePassReads) {
  auto row = [](int i, const QByteArray& extra) {
    const char* names[] = {"Film", "The film", "\\u00c9t\\u00e9 \\ud83d\\ude00", "HD : Kids", "Zed", "  ", "Comedy \\\"x\\\""};
    return QByteArray("{\"name\":\"") + names[i % 7] + " " + QByteArray::number(i % 50) + "\",\"category_id\":\"" +
           QByteArray::number(i % 5) + "\",\"stream_icon\":\"http://i/" + QByteArray::number(i) + ".jpg\"" + extra + "}";
  };
  auto listing = [&](int rows, const std::function<QByteArray(int)>& extra) {
    QByteArray out = "[";
    for (int i = 0; i < rows; ++i) out += (i ? ",\n " : "") + row(i, extra(i));
    return out + "]";
  };
  auto id = [](int i) { return ",\"stream_id\":" + QByteArray::number(1000 + i); };
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* failure;  // none: titles
  };
  const Case cases[] = {
      {"plain", listing(600, id), nullptr},
      {"cuts inside strings", listing(600, [&](int i) { return id(i) + ",\"plot\":\"a}, {\\\"name\\\": 1}, {\""; }), nullptr},
      {"made-up ids late",
       listing(600, [&](int i) { return i > 450 ? QByteArray(",\"direct_source\":\"http://d/x.mkv\"") : id(i); }), nullptr},
      {"a bad row late", listing(600, [&](int i) { return i == 520 ? QByteArray(",\"cover\":[1]") : id(i); }),
       "nested-wanted-value"},
      {"two bad rows",
       listing(600, [&](int i) { return i == 300 ? QByteArray(",\"url\":{}") : i == 500 ? QByteArray(",\"id\":1e99") : id(i); }),
       "nested-wanted-value"},
      {"truncated", listing(600, id).chopped(1), "truncated"},
      {"trailing data", listing(600, id) + " x", "trailing-data"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareSectionArgs a = argsFor("movies");
    a.rawPath = dir.filePath("raw.json");
    writeBytes(a.rawPath, c.bytes);
    auto read = [&](qint64 minPieceBytes) -> std::variant<TitlesRead, std::string> {
      a.minPieceBytes = minPieceBytes;
      try {
        return TitlesRead(prepare_section::titlesFromScanner(a));
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    const auto whole = read(qint64(1) << 40);
    const auto pieces = read(c.bytes.size() / 5);
    EXPECT_EQ(pieces, whole);
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<std::string>(whole));
      EXPECT_NE(std::get<std::string>(whole).find(c.failure), std::string::npos) << std::get<std::string>(whole);
    } else {
      ASSERT_TRUE(std::holds_alternative<TitlesRead>(whole));
      EXPECT_GT(std::get<TitlesRead>(whole).records.size(), 500u);
    }
  }
}

// A provider on a loopback server with categories and a movie list, reached through the
// Xtream client as in the running program.
class PreparerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on("/player_api.php", CannedReply::text(R"({"user_info":{"auth":1,"status":"Active"}})"),
              {{"action", "get_account_info"}});
    server.on("/player_api.php", CannedReply::text(categories), {{"action", "get_vod_categories"}});
    server.on("/player_api.php", CannedReply::text("[]"), {{"action", "get_series_categories"}});
    account.baseUrl = server.qurl("/");
    account.username = "u";
    account.password = "p&q";
  }

  std::string moviesJson(int n, int categoryOffset = 0) const {
    platform::OJson list = platform::OJson::array();
    for (int i = 0; i < n; ++i) {
      list.push_back({{"num", i + 1},
                      {"name", (i % 2 ? "beta " : "Alpha ") + std::to_string(n - i)},
                      {"stream_type", "movie"},
                      {"stream_id", 100 + i},
                      {"stream_icon", "http://h/" + std::to_string(i) + ".jpg"},
                      {"category_id", std::to_string(1 + (i + categoryOffset) % 5)},
                      {"container_extension", "mkv"},
                      {"rating", 7.5},
                      {"info", {{"plot", "x"}}}});
    }
    return platform::dumpJson(list);
  }

  struct Run {
    std::optional<PreparedMeta> meta;
    std::string error;
    std::vector<std::string> stages;
    std::vector<std::pair<QString, double>> fractions;
  };

  Run prepare(const QString& section = "movies", PreparedWriteLease lease = {}) {
    Run run;
    SectionPreparer preparer(xtreamSectionSourceFactory());
    auto task = preparer.prepare(
        account, true, [&](const QString& s, double f) { run.fractions.emplace_back(s, f); },
        [&](PrepareStage s, qint64, qint64) {
          run.stages.push_back(toString(s).toStdString());
          if (onStageHook) onStageHook(s);
        },
        store.path(),
        section, lease);
    Outcome<PreparedMeta> out = QCoro::waitFor(captured(std::move(task)));
    run.meta = out.value;
    run.error = out.error;
    return run;
  }

  const std::string categories =
      R"([{"category_id":"1","category_name":"Drama"},{"category_id":"2","category_name":"Kids"},)"
      R"({"category_id":"3","category_name":"News"},{"category_id":"4","category_name":"Docs"},)"
      R"({"category_id":"5","category_name":"Sport"},{"category_id":"6","category_name":"Unused"}])";
  LoopbackServer server;
  PreparedAccount account;
  std::function<void(PrepareStage)> onStageHook;
  StoreDir store;
};

TEST_F(PreparerTest, PreparesAWholeSectionWithTheScanner) {
  server.on("/player_api.php", CannedReply::text(moviesJson(40)), {{"action", "get_vod_streams"}});
  const Run run = prepare();
  ASSERT_TRUE(run.meta) << run.error;
  EXPECT_EQ(run.meta->count, 40);
  EXPECT_EQ(run.meta->categoryCount, 5);
  EXPECT_EQ(run.meta->sourceBytes, qint64(moviesJson(40).size()));
  EXPECT_EQ(run.stages.front(), "checking");
  EXPECT_EQ(run.stages[1], "categories");
  EXPECT_EQ(run.stages[2], "downloading");
  EXPECT_EQ(run.stages.back(), "ready");
  EXPECT_EQ(std::count(run.stages.begin(), run.stages.end(), "preparing"), 1);
  // The scanner path reports no -1; it ends its reading at 1 and then saves.
  EXPECT_TRUE(std::none_of(run.fractions.begin(), run.fractions.end(), [](const auto& f) { return f.second < 0; }));
  EXPECT_TRUE(std::count(run.fractions.begin(), run.fractions.end(), std::make_pair(QString("preparing"), 1.0)));
  EXPECT_TRUE(std::count(run.fractions.begin(), run.fractions.end(), std::make_pair(QString("saving"), 0.0)));
  EXPECT_FALSE(QFile::exists(SectionPreparer::rawPathFor(platform::AppDirs::temporary(), "movies")));

  auto reader = PreparedStoreReader::open(store.path(), "movies");
  ASSERT_TRUE(reader);
  QStringList names;
  for (const PreparedCategory& c : reader->categories()) names.append(c.name);
  EXPECT_EQ(names, (QStringList{"Drama", "Kids", "News", "Docs", "Sport"}));
  const auto records = QCoro::waitFor(reader->readOrdinals({0, 39}));
  EXPECT_EQ(records[0].name, "Alpha 10");  // "alpha 10" < "alpha 12" < ... in code-unit order
  EXPECT_EQ(records[0].type, "movie");
  EXPECT_TRUE(records[0].url.endsWith(".mkv"));
  EXPECT_TRUE(records[0].url.contains("/p%26q/"));  // credentials are encoded as path segments
  ASSERT_TRUE(reader->providerOrder());
  // Provider order lists a category's titles as the provider sent them.
  const auto first = QCoro::waitFor(reader->readOrdinals({reader->categoryOrdinalAt(0, 0, PreparedOrder::provider)}));
  EXPECT_EQ(first[0].id, "100");
}

TEST_F(PreparerTest, AnUnusualReplyGoesThroughTheDecodedTree) {
  // An object around the list: the scanner gives up, the item-list finder finds it.
  server.on("/player_api.php", CannedReply::text(R"({"data":)" + moviesJson(12) + "}"), {{"action", "get_vod_streams"}});
  const Run run = prepare();
  ASSERT_TRUE(run.meta) << run.error;
  EXPECT_EQ(run.meta->count, 12);
  EXPECT_TRUE(std::count(run.fractions.begin(), run.fractions.end(), std::make_pair(QString("preparing"), -1.0)));
}

TEST_F(PreparerTest, AnEmptyWholeReplyFallsBackToOneRequestPerCategory) {
  server.on("/player_api.php", CannedReply::text("[]"), {{"action", "get_vod_streams"}});
  for (int c = 1; c <= 5; ++c) {
    const std::string list = R"([{"name":"Cat )" + std::to_string(c) + R"( film","stream_id":)" + std::to_string(c) +
                             R"(,"category_id":")" + std::to_string(c) + R"("},{"name":"Shared","stream_id":99,"category_id":"1"}])";
    server.on("/player_api.php", CannedReply::text(list), {{"action", "get_vod_streams"}, {"category_id", std::to_string(c)}});
  }
  const Run run = prepare();
  ASSERT_TRUE(run.meta) << run.error;
  EXPECT_EQ(run.meta->count, 6);  // five films and the shared one once
  EXPECT_GT(run.meta->sourceBytes, 2);  // the merged file's size, not the empty reply's
}

TEST_F(PreparerTest, AnEmptyReplyWithoutCategoriesFails) {
  const PreparedMeta before = writeSection(store.path(), "series", {rec("1", "Kept", "A", std::nullopt, "series")});
  server.on("/player_api.php", CannedReply::text("[]"), {{"action", "get_series"}});
  const Run run = prepare("series");
  EXPECT_FALSE(run.meta);
  EXPECT_EQ(run.error,
            "series endpoint returned 0 usable records \u2014 keeping the previous prepared catalog (rows in response: 0)");
  EXPECT_EQ(PreparedStoreReader::readMetaOnly(store.path(), "series"), before);
  EXPECT_FALSE(QFile::exists(SectionPreparer::rawPathFor(platform::AppDirs::temporary(), "series")));
}

TEST_F(PreparerTest, LeftoversOfAnInterruptedPreparationAreSwept) {
  const QString tmp = platform::AppDirs::temporary();
  writeBytes(tmp + "/tvr_movies_raw.json.part", "partial");
  writeBytes(tmp + "/tvr_movies_raw.json", "old");
  writeBytes(tmp + "/tvr_series_raw.json", "other section");
  server.on("/player_api.php", CannedReply::text(moviesJson(3)), {{"action", "get_vod_streams"}});
  ASSERT_TRUE(prepare().meta);
  EXPECT_FALSE(QFile::exists(tmp + "/tvr_movies_raw.json.part"));
  EXPECT_TRUE(QFile::exists(tmp + "/tvr_series_raw.json"));
  QFile::remove(tmp + "/tvr_series_raw.json");
}

TEST_F(PreparerTest, AJobMadeStaleByASwitchLeavesTheNewOwnersFilesAlone) {
  const PreparedMeta newOwner = writeSection(store.path(), "movies", {rec("1", "New owner", "A")});
  server.on("/player_api.php", CannedReply::text(moviesJson(30)), {{"action", "get_vod_streams"}});
  const PreparedWriteLease lease = PreparedWriteLease::acquire(store.path(), "movies");
  // The switch revokes the job's lease while its download runs.
  onStageHook = [&](PrepareStage s) {
    if (s == PrepareStage::downloading) PreparedWriteLease::revoke(store.path(), "movies");
  };
  const Run run = prepare("movies", lease);
  EXPECT_FALSE(run.meta);
  EXPECT_EQ(run.error, "prepared write superseded");
  EXPECT_EQ(PreparedStoreReader::readMetaOnly(store.path(), "movies"), newOwner);
  for (const QString& f : QDir(store.path()).entryList(QDir::Files)) EXPECT_FALSE(f.endsWith(".part"));
}

TEST_F(PreparerTest, NoProviderClientIsAClearError) {
  SectionPreparer preparer(PreparedSectionSourceFactory{});
  const auto out = QCoro::waitFor(captured(preparer.prepare(account, false, {}, {}, store.path(), "movies")));
  EXPECT_FALSE(out.value);
  EXPECT_EQ(out.error, "no provider client for the prepared store");
}

}  // namespace

namespace {

// The demo provider's movies and series, prepared through the Xtream client as the running
// program does (with the login whose characters URLs must encode), browsed by category and
// searched.
TEST(PreparerDemoProvider, MoviesAndSeriesPrepareBrowseAndSearch) {
  ombrix::test::DemoServer demo;
  StoreDir store;
  PreparedAccount account{QString::fromStdString(demo.baseUrl()), "demo user&1", "p&ss#w+rd %/?x"};
  SectionPreparer preparer(xtreamSectionSourceFactory());
  for (const char* section : {"movies", "series"}) {
    const auto out = QCoro::waitFor(captured(preparer.prepare(account, false, {}, {}, store.path(), section)));
    ASSERT_TRUE(out.value) << section << ": " << out.error;
    EXPECT_EQ(out.value->count, QString(section) == "movies" ? 400 : 300);
  }
  PreparedCatalogService service(store.path());
  const auto movies = QCoro::waitFor(service.reader("movies", 1));
  ASSERT_TRUE(movies);
  QStringList categories;
  for (const PreparedCategory& c : movies->categories()) categories.append(c.name);
  EXPECT_EQ(categories.mid(0, 4), (QStringList{"Action", "Comedy", "Documentary", "Thriller"}));
  EXPECT_EQ(categories.size(), 10);
  std::vector<qint64> window;
  for (qint64 i = 0; i < movies->visibleCount(0); ++i) window.push_back(movies->categoryOrdinalAt(0, i, PreparedOrder::az));
  QStringList action;
  for (const PreparedRecord& r : QCoro::waitFor(movies->readOrdinals(window))) action.append(r.name);
  EXPECT_EQ(action, (QStringList{"Night Shift 2", "Steel Harbor", "The Long Road (2019)"}));

  const auto hits = QCoro::waitFor(service.searchSection("series", "harbor", 10, 0, 1));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->rows.size(), 1);
  EXPECT_EQ(hits->rows[0].channel.name(), "Harbor Town");
  EXPECT_EQ(hits->rows[0].category, "Drama");
  // The built stream URL plays: the logins are encoded once as path segments.
  const QString url = hits->rows[0].channel.streamUrl();
  EXPECT_TRUE(url.endsWith("/series/demo%20user%261/p%26ss%23w%2Brd%20%25%2F%3Fx/401.mp4")) << url.toStdString();
  const auto movieHits = QCoro::waitFor(service.searchSection("movies", "steel harbor", 10, 0, 1));
  ASSERT_TRUE(movieHits);
  ASSERT_EQ(movieHits->rows.size(), 1);
  EXPECT_EQ(movieHits->rows[0].channel.id(), "302");
  // Quality tags are gone from the stored titles ("4K - Last River (1993)").
  const auto tagged = QCoro::waitFor(service.searchSection("movies", "last river 1993", 10, 0, 1));
  ASSERT_TRUE(tagged);
  ASSERT_EQ(tagged->rows.size(), 1);
  EXPECT_EQ(tagged->rows[0].channel.name(), "Last River (1993)");
}

}  // namespace
