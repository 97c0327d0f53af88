/*
 * Checks how a panel's programme listings become a sorted, bounded list of catch-up programmes.
 * The listing tests build JSON entries around one fixed moment, so the results don't depend on the
 * machine's clock, and hand them to parseListings. Raw text goes through decodeAndParseListings,
 * which can also answer with no result at all. The last two tests call the smaller readers for
 * seconds, clock texts, zone names and the server clock directly.
 */
#include "services/catchup/catchup_listing.h"

#include <gtest/gtest.h>

#include "services/catchup/panel_zone.h"

using namespace ombrix;
using platform::OJson;

namespace {

// This is 2023-11-14 22:13:20 UTC. Programme C below spells out the same moment as a clock text,
// so the two must change together.
constexpr qint64 kListingNow = 1'700'000'000;

// Start goes in as text and stop as a number, so an entry built here needs the parser to accept
// both forms.
OJson listingEntry(qint64 start, qint64 stop, const char* title = "T") {
  return OJson{{"start_timestamp", std::to_string(start)}, {"stop_timestamp", stop}, {"title", title}};
}

// The default of three days is what makes the entry from five days ago fall outside the window.
QList<CatchupProgramme> parseEntries(const OJson& entries, int days = 3) {
  return catchup_listing::parseListings(OJson{{"epg_listings", entries}}, days, kListingNow);
}

QString b64(const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toBase64()); }

}  // namespace

TEST(CatchupListing, WindowSortDuplicatesAndTimes) {
  const qint64 h = 3600;
  OJson entries = OJson::array();
  entries.push_back(listingEntry(kListingNow - 2 * h, kListingNow - h, "B"));
  entries.push_back(listingEntry(kListingNow - 3 * h, kListingNow - 2 * h, "A"));
  entries.push_back(listingEntry(kListingNow - 2 * h, kListingNow - h, "B"));        // duplicate
  entries.push_back(listingEntry(kListingNow - h, kListingNow - h, "zero"));         // no length
  entries.push_back(listingEntry(kListingNow, kListingNow + 86401, "too long"));
  entries.push_back(listingEntry(kListingNow - 5 * 86400, kListingNow - 5 * 86400 + h, "too old"));
  entries.push_back(listingEntry(kListingNow + 86400, kListingNow + 86400 + h, "too late"));
  // C has end_timestamp in place of stop_timestamp, and its fraction of 0.9 is cut off, leaving
  // exactly kListingNow. The start text is read on its own as UTC: 22:13:20 gives kListingNow,
  // although start_timestamp lies an hour earlier.
  entries.push_back(OJson{{"start_timestamp", kListingNow - h}, {"end_timestamp", double(kListingNow) + 0.9}, {"title", "C"},
                          {"start", "2023-11-14 22:13:20"}, {"description", std::string(500, 'd')}});
  // A start that is no number, or an element that is no object, costs only that entry and not the
  // whole listing.
  entries.push_back(OJson{{"start_timestamp", "x"}, {"stop_timestamp", kListingNow}});
  entries.push_back("junk");
  const auto list = parseEntries(entries);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].title, "A");
  EXPECT_EQ(list[1].title, "B");
  EXPECT_EQ(list[2].title, "C");
  EXPECT_EQ(list[2].stopSec, kListingNow);
  EXPECT_EQ(list[2].clockStartSec, kListingNow - 3600 + 3600);
  ASSERT_TRUE(list[2].description);
  EXPECT_EQ(list[2].description->size(), 400);
  EXPECT_FALSE(list[0].description);
}

TEST(CatchupListing, Base64TitlesDecidedPerListing) {
  // All titles encoded: decoded.
  OJson encoded = OJson::array();
  // Each start is 60 seconds after the one before, so sorting keeps the input order and the
  // indexes below match the titles.
  for (const char* t : {"News at 9", "Sport", "Film: Der Fall"}) {
    encoded.push_back(listingEntry(kListingNow - 7200 + encoded.size() * 60, kListingNow - 3600 + encoded.size() * 60,
                                   b64(t).toStdString().c_str()));
  }
  const auto decoded = parseEntries(encoded);
  ASSERT_EQ(decoded.size(), 3);
  EXPECT_EQ(decoded[0].title, "News at 9");
  EXPECT_EQ(decoded[2].title, "Film: Der Fall");

  // Plain titles stay, even when one happens to be valid Base64 of a short word.
  OJson plain = OJson::array();
  // "Test" is four letters of the Base64 alphabet and would decode to three bytes. Its neighbours
  // contain spaces, so the listing as a whole counts as plain.
  for (const char* t : {"Morning Show", "Test", "Evening News"}) {
    plain.push_back(listingEntry(kListingNow - 7200 + plain.size() * 60, kListingNow - 3600 + plain.size() * 60, t));
  }
  const auto kept = parseEntries(plain);
  ASSERT_EQ(kept.size(), 3);
  EXPECT_EQ(kept[1].title, "Test");

  // A lone encoded value among plain ones: decoded strictly when it is long and marked.
  OJson mixed = plain;
  // Starting ten minutes before now, this entry sorts behind the three plain ones and lands at
  // index 3.
  mixed.push_back(listingEntry(kListingNow - 600, kListingNow - 60, b64("Late movie 2").toStdString().c_str()));
  const auto m = parseEntries(mixed);
  ASSERT_EQ(m.size(), 4);
  EXPECT_EQ(m[3].title, "Late movie 2");
}

TEST(CatchupListing, DecodeRequestAndTopLevelLists) {
  // Blank text, broken JSON and a bare string give no result, which callers can tell apart from a
  // valid reply without programmes.
  EXPECT_FALSE(catchup_listing::decodeAndParseListings({QStringLiteral("  "), kListingNow, 3}));
  EXPECT_FALSE(catchup_listing::decodeAndParseListings({QStringLiteral("{oops"), kListingNow, 3}));
  EXPECT_FALSE(catchup_listing::decodeAndParseListings({QStringLiteral("\"text\""), kListingNow, 3}));
  const auto empty = catchup_listing::decodeAndParseListings({QStringLiteral(R"({"epg_listings":{}})"), kListingNow, 3});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
  const QString list = QStringLiteral(R"([{"start_timestamp":%1,"stop_timestamp":%2,"title":"X"}])")
                           .arg(kListingNow - 100)
                           .arg(kListingNow - 50);
  // An array without the epg_listings wrapper is accepted, and a day count of 0 still keeps a
  // programme that ended 50 seconds ago.
  const auto top = catchup_listing::decodeAndParseListings({list, kListingNow, 0});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->size(), 1);
}

TEST(CatchupListing, KeepsTheLatestThreeThousand) {
  OJson entries = OJson::array();
  // Starts are 10 seconds apart, so dropping the oldest 100 of 3100 makes i = 100 the first one
  // kept, 1000 seconds after the earliest.
  for (int i = 0; i < 3100; ++i) entries.push_back(listingEntry(kListingNow - 86400 + i * 10, kListingNow - 86400 + i * 10 + 5));
  const auto list = parseEntries(entries);
  ASSERT_EQ(list.size(), 3000);
  EXPECT_EQ(list.first().startSec, kListingNow - 86400 + 100 * 10);
}

TEST(CatchupListing, SecondsClockTextsAndZones) {
  using catchup_listing::asSec;
  using catchup_listing::clockStringAsUtcSec;
  EXPECT_EQ(asSec(OJson(5)), 5);
  EXPECT_FALSE(asSec(OJson(0)));
  EXPECT_EQ(asSec(OJson(7.9)), 7);
  EXPECT_EQ(asSec(OJson(" 12 ")), 12);
  EXPECT_EQ(asSec(OJson("12.5")), 12);
  EXPECT_FALSE(asSec(OJson("-3")));
  EXPECT_FALSE(asSec(OJson(true)));
  // Seconds may be missing and T may stand for the space: 22:13:00 is 20 seconds before
  // 1700000000.
  EXPECT_EQ(clockStringAsUtcSec(OJson("2023-11-14T22:13")), 1699999980);
  EXPECT_FALSE(clockStringAsUtcSec(OJson("2023-04-31 10:00:00")));
  EXPECT_FALSE(clockStringAsUtcSec(OJson("2023-11-14 24:00:00")));
  EXPECT_FALSE(clockStringAsUtcSec(OJson("14.11.2023 10:00")));
  EXPECT_EQ(PanelZone::cleanName(OJson(" America/Argentina/Buenos_Aires ")), QString("America/Argentina/Buenos_Aires"));
  EXPECT_EQ(PanelZone::cleanName(OJson("Etc/GMT+3")), QString("Etc/GMT+3"));
  // Zone names are checked for their form: slashes, underscores and a plus sign pass, a path with
  // dots does not.
  EXPECT_FALSE(PanelZone::cleanName(OJson("../etc/passwd")));
  EXPECT_FALSE(PanelZone::cleanName(OJson("")));
  EXPECT_FALSE(PanelZone::cleanName(OJson(3)));
}

TEST(CatchupListing, ServerClockNeedsBothTimes) {
  // The epoch value is 22:13:20 UTC and the wall clock says 23:13:20, so the panel runs 3600
  // seconds ahead. An unusable zone name is left out without losing the clock.
  const auto clock = catchup_listing::parseServerClock(
      OJson::parse(R"({"server_info":{"timestamp_now":"1700000000","time_now":"2023-11-14 23:13:20","timezone":"bad zone"}})"));
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->timeNowAsUtc - clock->timestampNow, 3600);
  EXPECT_FALSE(clock->timezone);
  EXPECT_FALSE(catchup_listing::parseServerClock(OJson::parse(R"({"server_info":{"time_now":"2023-11-14 23:13:20"}})")));
  EXPECT_FALSE(catchup_listing::parseServerClock(OJson::parse(R"([1])")));
}
