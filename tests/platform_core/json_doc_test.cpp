#include "platform/large_json.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix::platform;

TEST(JsonDoc, WalksValuesWithoutATree) {
  auto doc = JsonDoc::parse(R"({"a":[1,-2,3.5,"x",true,null,{"k":"v","k":"later"}],"b":18446744073709551615})");
  ASSERT_TRUE(doc);
  const JsonNode root = doc->root();
  EXPECT_TRUE(root.isObject());
  EXPECT_EQ(root.size(), 2u);
  std::vector<std::string> keys;
  root.forEachMember([&](std::string_view k, const JsonNode&) {
    keys.emplace_back(k);
    return true;
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  const JsonNode a = *root.find("a");
  std::vector<JsonNode::Type> types;
  a.forEach([&](const JsonNode& e) {
    types.push_back(e.type());
    return true;
  });
  using T = JsonNode::Type;
  EXPECT_EQ(types, (std::vector<T>{T::Int, T::Int, T::Double, T::String, T::Bool, T::Null, T::Object}));
  int seen = 0;
  a.forEach([&](const JsonNode&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2) << "the callback stops the walk";
  JsonNode obj;
  a.forEach([&](const JsonNode& e) {
    obj = e;
    return true;
  });
  EXPECT_EQ(obj.find("k")->string(), "v") << "find gives the first member of a name";
  EXPECT_EQ(obj.minified(), R"({"k":"v","k":"later"})");
  EXPECT_EQ(root.find("b")->type(), T::UInt);
  EXPECT_EQ(root.find("b")->int64(), 0) << "only integers that fit";
  EXPECT_FALSE(root.find("missing"));
  EXPECT_TRUE(JsonNode().isNull());
  EXPECT_EQ(a.toOJson()[2], 3.5);
}

TEST(JsonDoc, OwnedInputRepairDepthAndErrors) {
  std::string text = "\xEF\xBB\xBF[\"caf\xC3\xA9\",\"\xFF\"]";
  text.reserve(text.size() + JsonDoc::kPadding);
  LargeJsonOptions repair;
  repair.repairUtf8 = true;
  bool repaired = false;
  auto doc = JsonDoc::parseOwned(std::move(text), repair, nullptr, &repaired);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(repaired);
  std::vector<std::string> values;
  doc->root().forEach([&](const JsonNode& e) {
    values.emplace_back(e.string());
    return true;
  });
  EXPECT_EQ(values, (std::vector<std::string>{"caf\xC3\xA9", "\xEF\xBF\xBD"}));

  QString error;
  EXPECT_FALSE(JsonDoc::parse("[\"\xFF\"]", {}, &error)) << "strict UTF-8 without repair";
  EXPECT_FALSE(error.isEmpty());
  LargeJsonOptions shallow;
  shallow.maxDepth = 3;
  EXPECT_TRUE(JsonDoc::parse("[[[1]]]", shallow));
  EXPECT_FALSE(JsonDoc::parse("[[[[1]]]]", shallow));
  EXPECT_FALSE(JsonDoc::parse("[1,"));
  EXPECT_FALSE(JsonDoc::parse(""));
}

// A file is read straight into the parse's input: small and large replies (a large one gets
// its buffers sized before they are touched), a byte-order mark, repair, depth, a file that is
// missing or malformed; the values are those of the same text parsed from memory.
TEST(JsonDoc, ParseFileReadsLikeTheTextInMemory) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string large = "[";
  for (int i = 0; i < 60000; ++i) {
    if (i) large += ',';
    large += R"({"name":"Ch \u00e9 )" + std::to_string(i) + R"(","stream_id":)" + std::to_string(i) +
             R"(,"icon":"http://img.example/)" + std::string(40, 'x') + R"(.png"})";
  }
  large += ']';
  ASSERT_GT(large.size(), size_t(5) << 20) << "past the size that gets large pages";
  LargeJsonOptions repair;
  repair.repairUtf8 = true;
  LargeJsonOptions shallow;
  shallow.maxDepth = 2;
  struct Case {
    const char* what;
    std::string text;
    LargeJsonOptions options;
    bool ok;
    bool repaired;
  };
  const Case cases[] = {
      {"small", R"([{"a":"b"},2])", {}, true, false},
      {"byte-order mark", "\xEF\xBB\xBF[\"caf\xC3\xA9\"]", {}, true, false},
      {"repaired", "[\"caf\xC3\xA9\",\"\xFF\"]", repair, true, true},
      {"strict", "[\"\xFF\"]", {}, false, false},
      {"too deep", "[[[1]]]", shallow, false, false},
      {"cut short", "[1,", {}, false, false},
      {"empty", "", {}, false, false},
      {"large", large, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QStringLiteral("reply.json"));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.text.data(), qint64(c.text.size())), qint64(c.text.size()));
    }
    QString error;
    bool repaired = false, readFailed = true;
    const auto fromFile = JsonDoc::parseFile(path, c.options, &error, &repaired, &readFailed);
    EXPECT_FALSE(readFailed);
    ASSERT_EQ(bool(fromFile), c.ok) << error.toStdString();
    EXPECT_EQ(error.isEmpty(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(repaired, c.repaired);
    const auto fromText = JsonDoc::parse(c.text, c.options);
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromFile->root().minified(), fromText->root().minified());
  }
  QString error;
  bool readFailed = false;
  EXPECT_FALSE(JsonDoc::parseFile(dir.filePath(QStringLiteral("missing.json")), {}, &error, nullptr, &readFailed));
  EXPECT_TRUE(readFailed);
  EXPECT_FALSE(error.isEmpty());
}
