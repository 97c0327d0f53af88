#include "platform/json.h"
#include "platform/large_json.h"

#include <gtest/gtest.h>

using namespace ombrix::platform;

TEST(Json, ParseKeepsMemberOrderAndNeverThrows) {
  auto doc = parseJson(std::string_view(R"({"v":1,"z":2,"a":3})"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(dumpJson(*doc), R"({"v":1,"z":2,"a":3})");
  for (const char* bad : {"", "{", "[1,]", "{\"a\":}", "nul", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(parseJson(std::string_view(bad))) << bad;
  }
  EXPECT_TRUE(parseJson(QByteArray("[1,2]")));
}

TEST(Json, DumpReplacesInvalidUtf8) {
  OJson v = {{"name", std::string("ab\xff")}};
  EXPECT_EQ(dumpJson(v), "{\"name\":\"ab\xEF\xBF\xBD\"}");
}

TEST(Json, LenientReaders) {
  const auto obj = *parseJson(std::string_view(R"({
    "id_s": "123", "id_n": 123, "id_f": 123.0, "id_big": 18446744073709551615, "id_sp": " 42 ",
    "frac": 1.5, "frac_s": "2.5", "name": "News", "nul": null, "no": false, "arr": [1], "obj": {},
    "t_b": true, "t_1": 1, "t_s": "true", "t_s1": "1", "t_up": "TRUE", "f_0": 0, "f_s": "false",
    "f_s0": "0", "f_e": "", "junk": "maybe", "neg": "-7", "nan_s": "abc"
  })"));

  struct TextCase { const char* key; QString want; };
  const TextCase texts[] = {
      {"id_s", "123"}, {"id_n", "123"}, {"id_f", "123"}, {"id_big", "18446744073709551615"},
      {"frac", "1.5"}, {"name", "News"}, {"nul", "fb"}, {"no", "fb"}, {"arr", "fb"},
      {"obj", "fb"}, {"missing", "fb"},
  };
  for (const auto& c : texts) EXPECT_EQ(jsonText(obj, c.key, "fb"), c.want) << c.key;

  struct IntCase { const char* key; std::optional<qint64> want; };
  const IntCase ints[] = {
      {"id_s", 123}, {"id_n", 123}, {"id_f", 123}, {"id_sp", 42}, {"neg", -7},
      {"id_big", std::nullopt}, {"frac", std::nullopt}, {"frac_s", std::nullopt},
      {"nan_s", std::nullopt}, {"nul", std::nullopt}, {"t_b", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(jsonInt(obj, c.key), c.want) << c.key;

  struct FlagCase { const char* key; bool fallback; bool want; };
  const FlagCase flags[] = {
      {"t_b", false, true}, {"t_1", false, true}, {"t_s", false, true}, {"t_s1", false, true},
      {"t_up", false, true}, {"no", true, false}, {"f_0", true, false}, {"f_s", true, false},
      {"f_s0", true, false}, {"f_e", true, false}, {"junk", true, true}, {"junk", false, false},
      {"nul", true, true}, {"missing", true, true}, {"arr", false, false},
  };
  for (const auto& c : flags) EXPECT_EQ(jsonFlag(obj, c.key, c.fallback), c.want) << c.key;

  EXPECT_EQ(jsonDouble(obj, "frac_s"), 2.5);
  EXPECT_EQ(jsonDouble(obj, "name"), std::nullopt);

  // Non-objects never crash the readers.
  const OJson arr = OJson::array({1, 2});
  EXPECT_EQ(jsonText(arr, "x", "fb"), "fb");
  EXPECT_EQ(jsonInt(arr, "x"), std::nullopt);
  EXPECT_TRUE(jsonFlag(arr, "x", true));
}

TEST(Utf8Repair, ReplacesEachMaximalBadSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x93\xBA", "caf\xC3\xA9 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x93\xBA"},
      {"a\xFF" "b", "a" + R + "b"},                       // invalid byte
      {"a\xC3", "a" + R},                                   // truncated at the end
      {"\xE2\x82" "x", R + "x"},                            // truncated three-byte sequence: one mark
      {"\xC0\xAF", R + R},                                  // overlong: each byte
      {"\xED\xA0\x80", R + R + R},                          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                  // above U+10FFFF
      {"\x80\x80", R + R},                                  // stray continuations
      {"\xF0\x9F\x93" "A\xF0\x9F\x93\xBA", R + "A\xF0\x9F\x93\xBA"},
  };
  for (const auto& c : cases) EXPECT_EQ(repairUtf8(c.in), c.want) << c.in;
  // Repaired text is valid and parses.
  EXPECT_TRUE(parseJson(repairUtf8("{\"n\":\"\xFF\xFE\"}")));
}

namespace {
// A document nested exactly `levels` deep: containers of the given kind, or (mixed) a root
// object with an "error" member holding arrays and objects in turn.
std::string nestedJson(int levels, char kind) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    const bool array = kind == '[' || (kind == 'm' && i % 2 == 1);
    open += array ? "[" : (kind == 'm' && i == 0 ? "{\"error\":" : "{\"a\":");
    close.insert(0, array ? "]" : "}");
  }
  return open + "1" + close;
}
}  // namespace

// Documents from outside are refused past 64 levels, by both parsers, at any size: the
// 70,000 levels of a hostile reply (about 140 KB) come back as a plain parse failure.
TEST(JsonDepth, EveryParserRefusesNestingPastTheLimit) {
  for (char kind : {'[', '{', 'm'}) {
    for (int levels : {1, kMaxJsonDepth, kMaxJsonDepth + 1, 70'000}) {
      SCOPED_TRACE(std::string(1, kind) + std::to_string(levels));
      const std::string text = nestedJson(levels, kind);
      const bool fits = levels <= kMaxJsonDepth;
      EXPECT_EQ(parseJson(std::string_view(text)).has_value(), fits);
      EXPECT_EQ(parseLargeJson(text).has_value(), fits);
      QString error;
      const bool listed = parseJsonObjects("[" + text + "]", {}, &error).has_value();
      EXPECT_EQ(listed, levels + 1 <= kMaxJsonDepth);
      if (!listed) {
        EXPECT_FALSE(error.isEmpty());
      }
    }
  }
  // A caller may allow less (or more) where its format says so.
  JsonParseOptions two;
  two.maxDepth = 2;
  EXPECT_TRUE(parseJson(std::string_view("[[1]]"), two));
  EXPECT_FALSE(parseJson(std::string_view("[[[1]]]"), two));
  LargeJsonOptions large;
  large.maxDepth = 2;
  EXPECT_TRUE(parseLargeJson("[[1]]", large));
  EXPECT_FALSE(parseLargeJson("[[[1]]]", large));
}

TEST(JsonDepth, RootKeysAreReportedInOrderWithRepeats) {
  JsonParseOptions options;
  std::vector<std::string> keys;
  options.onRootKey = [&](const std::string& k) { keys.push_back(k); };
  const auto doc = parseJson(std::string_view(R"({"b":1,"a":{"inner":2},"b":3})"), options);
  ASSERT_TRUE(doc);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(dumpJson(*doc), R"({"b":3,"a":{"inner":2}})");
}
