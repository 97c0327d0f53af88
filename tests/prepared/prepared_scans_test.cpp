// Whole-section scans: finding records by stream URL, and the Arabic flags taken from the
// names index together with the Arabic-first partition.
#include <gtest/gtest.h>

#include "prepared_test_support.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_scans.h"
#include "utils/search_keys.h"
#include "utils/arabic_content.h"
#include "support/test_helpers.h"

using namespace ombrix;
using namespace ombrix::prepared_test;
using ombrix::testing::u16;

namespace {

// Checks the scans that work over a whole section, and the split that puts flagged titles first.
// The URL lookup and the record scan read a data file written by writeSection, while the flag
// tests work on a names index held in memory. That index is built here from normalized titles,
// turned into bytes and parsed back, so the flags are computed from the stored form. The partition
// test needs neither and passes ordinals and flags directly.
NamesIndex namesOf(const std::vector<QString>& titles, std::vector<std::uint32_t> catOf = {}) {
  NamesIndexBuilder b(std::uint32_t(titles.size()));
  for (const QString& t : titles) b.add(normalizeSearchKey(t));
  if (catOf.empty()) catOf.assign(titles.size(), kNoCategory);
  return *NamesIndex::parse(b.toBytes(catOf, 1), std::uint32_t(titles.size()), 1);
}

// The answer is sorted by ordinal whatever the request order: asking for the URLs of 3, 1 and 5
// gives 1, 3, 5. The URL shared by 1 and 4 is reported once, at its first record, and the unknown
// one is left out.
TEST(PreparedScans, UrlLookupFindsEachUrlOnceInDataOrder) {
  StoreDir store;
  std::vector<PreparedRecord> records;
  for (int i = 0; i < 6; ++i) records.push_back(rec(QString::number(i), "t"));
  records[4].url = records[1].url;  // shared by 1 and 4
  records[5].url = u16(u"http://127.0.0.1/\u00E9t\u00E9.mp4");
  writeSection(store.path(), "movies", records);
  const QString data = store.file("movies", "data");
  const auto found = findPreparedOrdinalsByStreamUrls(
      data, {records[3].url, records[1].url, records[5].url, QStringLiteral("http://127.0.0.1/none")});
  EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_TRUE(findPreparedOrdinalsByStreamUrls(store.file("movies", "missing"), {}).empty());  // no read at all
  // With a URL to look for, the missing file has to be opened and the failure reaches the caller
  // as an exception.
  EXPECT_THROW(findPreparedOrdinalsByStreamUrls(store.file("movies", "missing"), {records[1].url}), std::runtime_error);
}

TEST(PreparedScans, CutLastRecordAndOversizedRecords) {
  StoreDir store;
  // U+0645 takes two bytes in UTF-8, so the first name alone is 1,200,000 bytes, more than the
  // 1,048,576 of the buffer. Its record must be pieced together from several reads.
  std::vector<PreparedRecord> records = {rec("1", QString(600000, QChar(0x0645))), rec("2", "b"), rec("3", "c")};
  writeSection(store.path(), "movies", records);
  const QString data = store.file("movies", "data");
  const QByteArray bytes = readBytes(data);
  // Cutting two bytes leaves the third record unfinished. It must not be visited, which is why two
  // are counted below.
  writeBytes(data, bytes.left(bytes.size() - 2));
  std::vector<std::size_t> lengths;
  const auto visited = scanPreparedRecords(data, [&](std::uint32_t, const std::uint8_t*, std::size_t s, std::size_t e) {
    lengths.push_back(e - s);
    return true;
  });
  ASSERT_TRUE(visited);
  EXPECT_EQ(*visited, 2u);
  EXPECT_GT(lengths[0], 1200000u);  // larger than the 1 MiB buffer
  EXPECT_EQ(indexOfByte(reinterpret_cast<const std::uint8_t*>("ab\x1F" "c"), 0, 4), 2);
  // The search starts behind the separator and the end is exclusive, so only "c" is looked at.
  EXPECT_EQ(indexOfByte(reinterpret_cast<const std::uint8_t*>("ab\x1F" "c"), 3, 4), -1);
}

TEST(PreparedScans, ArabicFirstFlagsLookAtTheFirstLetter) {
  const NamesIndex names = namesOf({u16(u"12 \u0623\u062D\u0645\u062F"), "2024", u16(u"Star \u0627\u0644\u062D\u0628"),
                                    u16(u"\u0627\u0644\u062D\u0628"), "", u16(u"\u00C9t\u00E9")});
  // Digits and spaces before the first letter are skipped, so the first title counts as Arabic.
  // "Star" followed by Arabic does not, and a title with no letter at all gives 0.
  EXPECT_EQ(arabicFlagsFromNames(names), (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0}));
}

TEST(PreparedScans, HideFlagsByKeyAndByCategoryMask) {
  const std::vector<QString> titles = {u16(u"\u0627\u0644\u062D\u0628 \u0627\u0644\u0628\u064A\u062A"), "AR | News", "Matrix",
                                       "Arte Show", "Lost"};
  const NamesIndex names = namesOf(titles, {0, 1, 1, 2, kNoCategory});
  std::vector<std::uint8_t> byKey;
  for (std::uint32_t i = 0; i < names.count(); ++i)
    byKey.push_back(keyBytesAreArabic(names.names().data(), names.nameStart(i), names.nameEnd(i)) ? 1 : 0);
  // With an empty mask the flags depend on the names alone. "AR | News" is flagged for its prefix,
  // while "Arte Show" is not, although it starts with the same two letters.
  EXPECT_EQ(hideArabicFlagsFromNames(names, {}), byKey);
  EXPECT_EQ(byKey, (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
  const std::vector<std::uint8_t> mask = {0, 0, 1};  // category 2 is Arabic; index beyond the mask is ignored
  // The mask only adds flags: "Arte Show" is now hidden through category 2, and the first two
  // titles stay flagged although their categories are not. "Lost" has kNoCategory, which lies
  // beyond the mask.
  EXPECT_EQ(hideArabicFlagsFromNames(names, mask), (std::vector<std::uint8_t>{1, 1, 0, 1, 0}));
}

TEST(PreparedScans, PartitionArabicFirst) {
  const std::vector<std::uint32_t> base = {3, 7, 8, 9};
  std::vector<std::uint8_t> flags(10, 0);
  flags[7] = flags[9] = 1;
  EXPECT_EQ(partitionArabicFirst(base, flags, false), (std::vector<std::uint32_t>{7, 9, 3, 8}));
  EXPECT_EQ(partitionArabicFirst(base, flags, true), (std::vector<std::uint32_t>{9, 7, 8, 3}));
  // No list comes back when the split would change nothing: a single title, none flagged, or all
  // flagged.
  EXPECT_FALSE(partitionArabicFirst(std::vector<std::uint32_t>{7}, flags, false));
  EXPECT_FALSE(partitionArabicFirst(std::vector<std::uint32_t>{3, 8}, flags, false));
  EXPECT_FALSE(partitionArabicFirst(std::vector<std::uint32_t>{7, 9}, flags, false));
  EXPECT_FALSE(partitionArabicFirst(std::vector<std::uint32_t>{3, 12}, flags, false));  // beyond the flags
}

}  // namespace
