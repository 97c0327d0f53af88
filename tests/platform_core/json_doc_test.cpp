#include "platform/large_json.h"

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
