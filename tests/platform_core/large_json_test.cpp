#include "platform/large_json.h"

#include <gtest/gtest.h>

using namespace ombrix::platform;

TEST(LargeJson, ArrayOfObjectsSkipsOtherElements) {
  const std::string json = R"([{"stream_id":1,"name":"A","z":1,"a":2},2,"x",null,{"stream_id":"2","name":"B"},[]])";
  auto items = parseJsonObjects(json);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(jsonInt((*items)[1], "stream_id"), 2);
  EXPECT_EQ(dumpJson((*items)[0]), R"({"stream_id":1,"name":"A","z":1,"a":2})");  // order kept

  auto stats = forEachJsonObject(json, [](OJson&&) { return true; });
  EXPECT_TRUE(stats.ok);
  EXPECT_EQ(stats.delivered, 2u);
  EXPECT_EQ(stats.skipped, 4u);
}

TEST(LargeJson, ObjectMapPointerAndEarlyStop) {
  const std::string json = R"({"info":{},"episodes":{"1":{"id":"a"},"2":{"id":"b"},"3":{"id":"c"}}})";
  LargeJsonOptions opts;
  opts.pointer = "/episodes";
  std::vector<QString> ids;
  auto r = forEachJsonObject(json, [&](OJson&& o) {
    ids.push_back(jsonText(o, "id"));
    return ids.size() < 2;
  }, opts);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ids, (std::vector<QString>{"a", "b"}));

  auto whole = parseLargeJson(json);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["episodes"]["3"]["id"], "c");
  EXPECT_EQ(dumpJson(*whole).substr(0, 9), R"({"info":{)");
}

TEST(LargeJson, UnusableInputGivesAnErrorNotAThrow) {
  const char* bad[] = {"", "[{\"a\":1},", "{\"a\":", "42", "\"text\"", "[{\"a\":1}] trailing"};
  for (const char* text : bad) {
    QString error;
    EXPECT_FALSE(parseJsonObjects(text, {}, &error)) << text;
    EXPECT_FALSE(error.isEmpty()) << text;
  }
  LargeJsonOptions opts;
  opts.pointer = "/missing";
  EXPECT_FALSE(parseJsonObjects("{\"a\":[]}", opts));
  // A throwing callback is contained.
  auto r = forEachJsonObject("[{}]", [](OJson&&) -> bool { throw std::runtime_error("x"); });
  EXPECT_FALSE(r.ok);
}

TEST(LargeJson, PointersIntoObjectsAndArrays) {
  const std::string json = R"({"a/b":{"x~y":[{"n":1},{"n":2}]},"list":[[{"n":3}],{"deep":{"": [{"n":4}]}}]})";
  const struct {
    const char* pointer;
    const char* firstN;  // nullptr: no list there
  } cases[] = {
      {"/a~1b/x~0y", "1"}, {"/list/0", "3"}, {"/list/1/deep/", "4"},
      {"/list/2", nullptr}, {"/list/01", nullptr}, {"/list/x", nullptr}, {"/a~2b", nullptr},
      {"list", nullptr}, {"/a~1b/x~0y/0/n/deeper", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    LargeJsonOptions opts;
    opts.pointer = c.pointer;
    const auto items = parseJsonObjects(json, opts);
    if (!c.firstN) {
      EXPECT_FALSE(items);
      continue;
    }
    ASSERT_TRUE(items && !items->empty());
    EXPECT_EQ(items->front()["n"].dump(), c.firstN);
  }
}

TEST(LargeJson, MalformedUtf8RejectedOrRepaired) {
  const std::string json = "\xEF\xBB\xBF[{\"name\":\"Caf\xE9\"},{\"name\":\"ok\"}]";  // BOM, Latin-1 byte
  EXPECT_FALSE(parseJsonObjects(json));
  LargeJsonOptions opts;
  opts.repairUtf8 = true;
  QString error;
  auto items = parseJsonObjects(json, opts, &error);
  ASSERT_TRUE(items) << error.toStdString();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(jsonText((*items)[0], "name"), QString::fromUtf8("Caf\xEF\xBF\xBD"));
}

TEST(LargeJson, NumbersKeepTheirKinds) {
  auto items = parseJsonObjects(R"([{"i":-5,"u":18446744073709551615,"d":2.5,"b":true,"n":null,"s":"x","a":[1,{"k":2}]}])");
  ASSERT_TRUE(items);
  const OJson& o = (*items)[0];
  EXPECT_TRUE(o["i"].is_number_integer());
  EXPECT_EQ(o["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(o["d"].get<double>(), 2.5);
  EXPECT_TRUE(o["b"].get<bool>());
  EXPECT_TRUE(o["n"].is_null());
  EXPECT_EQ(o["a"][1]["k"], 2);
}
