// The VOD row scanner against tables of JSON inputs: every give-up reason, and the captured
// rows of accepted inputs checked against a full JSON parser.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "platform/json.h"
#include "services/prepared/vod_row_scanner.h"
#include "support/test_helpers.h"

using namespace ombrix;
using ombrix::testing::u16;

namespace {

// The index is the slot number, so the order here must match VodRow's slots. Entry 0 is a null
// filler, which is why the loops over this table start at 1.
const char* const kSlotKeys[] = {nullptr,       "name",          "title",      "stream_id",
                                 "id",          "series_id",     "direct_source", "stream_url",
                                 "url",         "container_extension", "category_id", "stream_icon",
                                 "cover",       "image"};

using Rows = std::vector<VodRow>;

// A bail-out thrown by next() passes straight through, and the rows read before it are dropped
// with the local vector. reasonOf() depends on that throw.
Rows scanAll(VodRowScanner& scanner) {
  Rows rows;
  while (scanner.next()) rows.push_back(scanner.row());
  return rows;
}

// The scanner is a temporary that lives until the whole expression ends, so it outlasts scanAll(),
// and the rows come back by value.
Rows scanBytes(const QByteArray& bytes) { return scanAll(*VodRowScanner::fromBytes(bytes)); }

// The bail-out reason, or "" when the scan ends normally.
std::string reasonOf(const QByteArray& bytes) {
  try {
    scanBytes(bytes);
  } catch (const VodScanBailout& e) {
    // Only bail-outs are turned into text. Another kind of exception leaves this function and
    // fails the test that called it.
    return e.reason().toStdString();
  }
  return {};
}

// The rows a full parser sees: each captured key's text form, absent for null or missing.
Rows expectedRows(const QByteArray& json) {
  const auto tree = platform::parseJson(json);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the null tree is handled by the early return below.
  EXPECT_TRUE(tree && tree->is_array()) << json.toStdString();
  Rows rows;
  if (!tree) return rows;
  for (const auto& item : *tree) {
    VodRow row;
    for (int s = 1; s <= VodRow::kSlots; ++s) {
      const auto it = item.find(kSlotKeys[s]);
      if (it == item.end() || it->is_null()) continue;
      // Strings are taken decoded and without quotes, booleans as words, and the rest as its JSON
      // text, so the number 12345 becomes the text "12345".
      if (it->is_string())
        row.values[std::size_t(s)] = QString::fromStdString(it->get<std::string>());
      else if (it->is_boolean())
        row.values[std::size_t(s)] = it->get<bool>() ? "true" : "false";
      else
        row.values[std::size_t(s)] = QString::fromStdString(it->dump());
    }
    rows.push_back(row);
  }
  return rows;
}

void expectSameRows(const Rows& got, const Rows& want, const std::string& what) {
  // The sizes must agree before the loops index both lists. A failed ASSERT leaves only this
  // helper, so the calling test goes on with its next input.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t r = 0; r < got.size(); ++r)
    for (int s = 1; s <= VodRow::kSlots; ++s)
      EXPECT_EQ(got[r].values[std::size_t(s)], want[r].values[std::size_t(s)]) << what << " row " << r << " key " << kSlotKeys[s];
}

// Wraps the number 1 in the given count of levels, arrays at even steps and objects at odd ones.
// Depth 3 gives [{"k":[1]}]. The closers are prepended so that they come out in reverse order of
// the openers.
QByteArray nested(int depth) {
  QByteArray open, close;
  for (int i = 0; i < depth; ++i) {
    open += (i % 2) ? "{\"k\":" : "[";
    close.prepend((i % 2) ? "}" : "]");
  }
  return open + "1" + close;
}

// A row that passes as the first channel, so a case built around it fails for the fault placed
// next to it and not for the row itself.
const QByteArray kRow = R"({"name":"A","stream_id":1})";

TEST(VodRowScanner, EveryBailoutReason) {
  struct Case {
    QByteArray json;
    const char* reason;
  };
  // Many cases mark a boundary. A stream_id of -5, 1.5, 1e3 or 19 digits is proper JSON but an
  // odd-number, while 01 or 1. is not JSON and is a bad-number. Input that stops after "tr" is
  // truncated, but "tru}" is a bad-literal. An escaped or non-ASCII key is refused as odd-key even
  // where JSON allows it. Nesting of 33 levels is too deep; the accepted inputs below include 32.
  const std::vector<Case> cases = {
      {"", "truncated"},
      {"  [ ", "truncated"},
      {"[" + kRow, "truncated"},
      {"[" + kRow + ",", "truncated"},
      {R"([{"name":"A","stream_id":1)", "truncated"},
      {R"([{"name":"A","stream_id":tr)", "truncated"},
      {"{}", "not-array"},
      {"\xEF\xBB\xBF[" + kRow + "]", "not-array"},
      {"[]", "empty-array"},
      {" [ \n ] ", "empty-array"},
      {"[1]", "non-object-element"},
      {"[" + kRow + ",\"x\"]", "non-object-element"},
      {"[" + kRow + " " + kRow + "]", "expected-comma"},
      {"[" + kRow + ", ]", "trailing-comma"},
      {"[" + kRow + "]x", "trailing-data"},
      {"[" + kRow + "] \n ]", "trailing-data"},
      {R"([{"name":"A","cover":"c"}])", "first-row-not-channel"},
      {R"([{"id":1}])", "first-row-not-channel"},
      {R"([{}])", "first-row-not-channel"},
      {R"([{"name":"A","id":1 "x":2}])", "expected-comma-in-object"},
      {R"([{"name":"A","id":1,}])", "expected-key"},
      {R"([{name:"A"}])", "expected-key"},
      {R"([{"na\u006de":"A"}])", "odd-key"},
      {"[{\"n\xC3\xA9\":\"A\"}]", "odd-key"},
      {"[{\"n\x01\":\"A\"}]", "odd-key"},
      {R"([{"name" "A"}])", "expected-colon"},
      {R"([{"name":"A","id":+1}])", "unexpected-value"},
      {R"([{"name":'A',"id":1}])", "unexpected-value"},
      {R"([{"name":["A"],"id":1}])", "nested-wanted-value"},
      {R"([{"name":"A","id":{"v":1}}])", "nested-wanted-value"},
      {R"([{"name":"A","stream_id":-5}])", "odd-number"},
      {R"([{"name":"A","stream_id":1.5}])", "odd-number"},
      {R"([{"name":"A","stream_id":1234567890123456789}])", "odd-number"},
      {R"([{"name":"A","stream_id":1e3}])", "odd-number"},
      {R"([{"name":"A","id":01}])", "bad-number"},
      {R"([{"name":"A","id":1.}])", "bad-number"},
      {R"([{"name":"A","id":-}])", "bad-number"},
      {R"([{"name":"A","id":1e}])", "bad-number"},
      {R"([{"name":"A","id":12x}])", "bad-number"},
      {R"([{"name":"A","id":1,"rating":.5}])", "unexpected-value"},
      {R"([{"name":"A","id":tru}])", "bad-literal"},
      {R"([{"name":"A","id":truex}])", "bad-literal"},
      {R"([{"name":"A","id":nul,"x":1}])", "bad-literal"},
      {R"([{"name":"A\x","id":1}])", "bad-escape"},
      {R"([{"name":"A\u12G4","id":1}])", "bad-unicode-escape"},
      {"[{\"name\":\"A\tB\",\"id\":1}]", "control-char"},
      {"[{\"name\":\"\xC0\xAF\",\"id\":1}]", "invalid-utf8"},
      {"[{\"name\":\"A\",\"id\":1,\"plot\":\"\xC0\xAF\"}]", "invalid-utf8"},
      {"[{\"name\":\"\xED\xA0\x80\",\"id\":1}]", "invalid-utf8"},
      {"[{\"name\":\"\xC3\",\"id\":1}]", "invalid-utf8"},
      {"[{\"name\":\"\xF4\x90\x80\x80\",\"id\":1}]", "invalid-utf8"},
      {"[{\"name\":\"A\",\"id\":1,\"x\":[\"\xE0\x80\x80\"]}]", "invalid-utf8"},
      {R"([{"name":"A","id":1,"x":)" + nested(33) + "}]", "too-deep"},
      {R"([{"name":"A","id":1,"x":[1 2]}])", "bad-nested"},
      {R"([{"name":"A","id":1,"x":{"a" 1}}])", "bad-nested"},
      {R"([{"name":"A","id":1,"x":[1}]}])", "bad-nested"},
      {R"([{"name":"A","id":1,"x":[1,]}])", "bad-nested"},
      {R"([{"name":"A","id":1,"x":{"a":1,}}])", "bad-nested"},
      {R"([{"name":"A","id":1,"x":{1:2}}])", "bad-nested"},
  };
  // EXPECT lets the table run to its end after a mismatch, and the printed JSON shows which case
  // it was.
  for (const Case& c : cases) EXPECT_EQ(reasonOf(c.json), c.reason) << c.json.toStdString();
  try {
    scanBytes("[]");
    // Reached only if the scan did not throw, which would otherwise let the check of what() be
    // skipped without notice.
    FAIL();
  } catch (const VodScanBailout& e) {
    EXPECT_STREQ(e.what(), "VodScanBailout(empty-array)");
  }
}

TEST(VodRowScanner, AcceptedInputsMatchAFullParser) {
  // Inputs 3 and 4 are used by position after the loop, so new ones belong at the end. Wanted rows
  // are not written out by hand, because expectedRows() derives them from the same bytes. Later
  // rows may lack a name or be empty objects; the first-row rule does not apply to them.
  const std::vector<QByteArray> cases = {
      R"([{"num":1,"name":"A","stream_id":12345}])",
      R"([{"name":"A","stream_id":"7"},{"cover":"c"},{}])",
      R"([{"name":true,"id":false,"category_id":null,"title":null}])",
      R"([{"name":"Caf\u00e9 \u00C9t\u00e9","id":1},{"name":"Café Été","id":2}])",
      R"([{"name":"\ud83d\ude00 smile","id":1},{"name":"😀 smile","id":2}])",
      R"([{"name":"q\"s\/b\\b\bf\fn\nr\rt\t","id":1}])",
      R"([{"name":"A","id":1,"rating":-5,"r2":1.5e10,"r3":12345678901234567890,"r4":0.0E-2,"r5":-0}])",
      R"([{"name":"A","id":1,"plot":{"a":[1,{"b":null}],"c":"\u00e9"},"e":[],"o":{}}])",
      R"([{"name":"A","id":1,"x":)" + nested(32) + "}]",
      R"([{"name":"first","name":"second","stream_url":"http://x/1"}])",
      " \n[ \t{ \"name\" : \"A\" , \"url\" : \"http://x\" } ,\r\n { \"image\" : \"i\" } ] \n ",
      R"([{"Movie_Name":"A","Stream":"s","cover":"c"},{"title":"T","series_id":9,"container_extension":"mkv","direct_source":"","stream_icon":"i","category_id":"3"}])",
      "[{\"name\":\"\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF\",\"id\":1,\"plot\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\"}]",
  };
  for (const QByteArray& json : cases) expectSameRows(scanBytes(json), expectedRows(json), json.toStdString());
  // The same title as escapes or as raw UTF-8 gives the same text.
  const Rows rows = scanBytes(cases[3]);
  EXPECT_EQ(rows[0][VodSlot::name], rows[1][VodSlot::name]);
  EXPECT_EQ(*scanBytes(cases[4])[0][VodSlot::name], u16(u"\U0001F600 smile"));
}

TEST(VodRowScanner, EveryCutOfAValidFileIsTruncated) {
  const QByteArray json =
      R"([{"name":"Caf\u00e9","stream_id":12,"x":[true,false,null,{"y":-1.5e3}]} , {"cover":"c","id":"9"}])";
  // Shows that the uncut input is accepted, so the failures below come from the cut alone.
  ASSERT_EQ(scanBytes(json).size(), 2u);
  // The loop stops one byte short of the full size. It starts with no bytes at all and passes
  // through the middle of an escape, a number and a literal, none of which may be reported as
  // malformed.
  for (qsizetype n = 0; n < json.size(); ++n) EXPECT_EQ(reasonOf(json.left(n)), "truncated") << n;
}

TEST(VodRowScanner, ReadsInAnyChunkSizes) {
  QByteArray json = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) json += ",";
    // The plot length changes from row to row: row 13 gets 481 letters and row 14 gets 18, since
    // 518 % 500 = 18. Chunk borders therefore fall at many different places in a row, and a step
    // of 1 also splits the two bytes of the accented letter.
    json += QStringLiteral(R"({"name":"Title %1 é","stream_id":%1,"plot":"%2"})")
                .arg(i)
                .arg(QString(i * 37 % 500, QChar(u'p')))
                .toUtf8();
  }
  json += "]";
  const Rows want = expectedRows(json);
  for (int step : {1, 7, 4096}) {
    // Declared inside the loop so that each step size reads the input from its start.
    qint64 at = 0;
    VodRowScanner scanner(
        [&](std::uint8_t* into, qint64 max) {
          // The reader may not write more than the room offered, and hands out at most one step.
          // Once the input is used up the last term is 0, which tells the scanner that there is no
          // more.
          const qint64 n = std::min<qint64>({max, qint64(step), json.size() - at});
          std::memcpy(into, json.constData() + at, std::size_t(n));
          at += n;
          return n;
        },
        json.size());
    expectSameRows(scanAll(scanner), want, "step " + std::to_string(step));
    EXPECT_EQ(scanner.consumed(), json.size() - 1);  // up to the closing bracket
    EXPECT_EQ(scanner.rows(), 200);
    EXPECT_FALSE(scanner.next());  // finished stays finished
  }
}

TEST(VodRowScanner, AGiantRowGrowsTheBuffer) {
  // The plot alone is 3,145,728 bytes, while the check below asks for a buffer of at least
  // 4,194,304. The small rows on both sides show that rows before and after the growth are read
  // correctly.
  const QByteArray plot(3 * 1024 * 1024, 'p');
  const QByteArray json = "[" + kRow + R"(,{"name":"Big","id":2,"plot":")" + plot + R"("},)" + kRow + "]";
  QBuffer file;
  file.setData(json);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto scanner = VodRowScanner::fromFile(file);
  const Rows rows = scanAll(*scanner);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][VodSlot::name], "Big");
  EXPECT_GE(scanner->bufferSize(), 4u * 1024 * 1024);
  EXPECT_EQ(scanner->consumed(), scanner->total() - 1);
}

TEST(VodRowScanner, AReadErrorEndsTheScan) {
  // A read of -1 with 10 bytes promised has to surface as an exception. Taken as a normal end, it
  // would pass off a broken file as a complete list.
  VodRowScanner scanner([](std::uint8_t*, qint64) { return qint64(-1); }, 10);
  EXPECT_THROW(scanner.next(), std::runtime_error);
}

}  // namespace
