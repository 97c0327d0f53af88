/*
 * Checks the catch-up calculations against fixed epoch seconds: clock offsets, row states,
 * grouping by day, daylight-saving shifts and the memory of failed plays. The current time is
 * passed in as an argument, so a test can step to the exact second where an answer flips. Local
 * dates still follow the process time zone, so tests that use them pin it first and restore it on
 * leaving. The negative cache test is one sequence: later expectations depend on the marks added
 * earlier.
 */
#include "services/catchup/catchup_model.h"
#include "services/catchup/catchup_negative_cache.h"
#include "services/catchup/panel_zone.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cstdlib>

#include "platform/json.h"

using namespace ombrix;

namespace {

// Leaves clockStartSec unset, so offsetFromListing finds nothing to measure until a test fills it
// in.
CatchupProgramme programmeAt(qint64 start, qint64 stop, QString title = {}) {
  CatchupProgramme p;
  p.startSec = start;
  p.stopSec = stop;
  p.title = std::move(title);
  return p;
}

// Local time of these tests: a zone with daylight saving.
class LocalZoneScope {
public:
  explicit LocalZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, because the pointer from getenv may dangle once the environment
    // changes.
    if (old) _old = old;
    _had = old != nullptr;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; local conversions could otherwise keep the zone read
    // earlier.
    tzset();
  }
  ~LocalZoneScope() {
    if (_had) {
      setenv("TZ", _old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  std::string _old;
  // Tells an unset TZ from an empty one: the destructor removes the first and puts back the
  // second.
  bool _had = false;
};

}  // namespace

TEST(CatchupModel, OffsetsQuantizeToQuarterHours) {
  struct Case {
    qint64 in, out;
  };
  // Rounds to the nearest 900 s, halves away from zero: 450 gives 900 and -450 gives -900. The
  // result is limited to 14 hours either way, so 60000, which would round to 60300, becomes 50400.
  for (const Case& k : {Case{3599, 3600}, Case{449, 0}, Case{450, 900}, Case{-450, -900}, Case{-449, 0},
                        Case{60000, 50400}, Case{-60000, -50400}, Case{0, 0}}) {
    EXPECT_EQ(quantizeOffsetSec(k.in), k.out) << k.in;
  }
  EXPECT_FALSE(offsetFromServerClock(std::nullopt));
  EXPECT_EQ(offsetFromServerClock(ServerClock{1000, 1000 + 7190, std::nullopt}), 7200);

  QList<CatchupProgramme> items{programmeAt(100, 200), programmeAt(300, 400)};
  EXPECT_FALSE(offsetFromListing(items));
  // One entry with a clock start is enough: its difference of 7210 s rounds to 7200, and the entry
  // without one is passed over.
  items[1].clockStartSec = 300 + 3600 * 2 + 10;
  EXPECT_EQ(offsetFromListing(items), 7200);
}

TEST(CatchupModel, RowStatesAndInitialIndex) {
  const qint64 now = 1'700'000'000;
  const int days = 7;
  struct Case {
    qint64 start, stop;
    CatchupRowState state;
  };
  // The start decides the archive limit: exactly 7 days back is playable, one second more is
  // outside even if the programme ended within the window. The stop is exclusive, so a stop equal
  // to now is already past.
  const Case cases[] = {
      {now + 1, now + 100, CatchupRowState::notYet},
      {now - 7 * 86400 - 1, now - 7 * 86400 + 100, CatchupRowState::outside},
      {now - 7 * 86400, now - 7 * 86400 + 100, CatchupRowState::playable},
      {now - 10, now + 10, CatchupRowState::now},
      {now - 100, now, CatchupRowState::playable},
  };
  for (const Case& k : cases) EXPECT_EQ(catchupRowState(programmeAt(k.start, k.stop), now, days), k.state) << k.start;

  // The day key must match the local date of now; at UTC+2 this instant already falls on the 15th.
  LocalZoneScope zone("UTC");
  // 2023-11-14 22:13:20 UTC
  CatchupDay today{catchupDayKey(QDate(2023, 11, 14)), {},
                   {programmeAt(now - 7200, now - 3600), programmeAt(now - 3600, now - 1800),
                    programmeAt(now + 60, now + 600)}};
  EXPECT_EQ(initialProgIndex(today, days, now), 1);  // the last playable one today
  today.programmes.append(programmeAt(now - 60, now + 30));
  EXPECT_EQ(initialProgIndex(today, days, now), 3);  // the running one
  CatchupDay older{catchupDayKey(QDate(2023, 11, 13)), {},
                   {programmeAt(now - 86400 - 7200, now - 86400 - 3600), programmeAt(now - 86400, now - 86000)}};
  EXPECT_EQ(initialProgIndex(older, days, now), 0);
  EXPECT_EQ(initialProgIndex(CatchupDay{}, days, now), 0);
}

TEST(CatchupModel, GroupDaysByLocalDate) {
  LocalZoneScope zone("Europe/Berlin");
  // 2023-11-14 00:30 in Berlin = 2023-11-13 23:30 UTC.
  const qint64 now = 1'699'918'200;
  const QList<CatchupProgramme> items{
      programmeAt(now - 3600, now - 1800, QStringLiteral("yesterday late")),  // 13th, 23:30 local
      programmeAt(now - 5 * 86400, now - 5 * 86400 + 600, QStringLiteral("5 days")),
      programmeAt(now - 3 * 86400 - 7200, now - 3 * 86400, QStringLiteral("older than 2 days")),
      programmeAt(now + 86400, now + 86400 + 60, QStringLiteral("tomorrow")),
      programmeAt(now - 4000, now - 3700, QStringLiteral("earlier")),
  };
  // The items come unsorted: "earlier" is given last but starts 400 s before "yesterday late", so
  // it leads its day. Future days and those beyond the limit are dropped.
  const QList<CatchupDay> days = groupDays(items, 2, now);
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0].key, 20231114);  // today first, empty
  EXPECT_TRUE(days[0].programmes.isEmpty());
  EXPECT_EQ(days[0].date, QDateTime(QDate(2023, 11, 14), QTime(0, 0), Qt::LocalTime));
  EXPECT_EQ(days[1].key, 20231113);
  ASSERT_EQ(days[1].programmes.size(), 2);
  EXPECT_EQ(days[1].programmes[0].title, QStringLiteral("earlier"));

  // Month and year boundaries roll over.
  const qint64 newYear = 1'704'070'800 + 3600;  // 2024-01-01 02:00 Berlin
  const QList<CatchupDay> rolled = groupDays({programmeAt(newYear - 2 * 86400, newYear - 2 * 86400 + 60)}, 3, newYear);
  // Today is listed although empty, while the equally empty 31st gets no entry.
  ASSERT_EQ(rolled.size(), 2);
  EXPECT_EQ(rolled[1].key, 20231230);
}

TEST(CatchupModel, PanelZoneShiftAcrossDaylightSaving) {
  // 2024-07-01 12:00 UTC (summer) and 2024-01-15 12:00 UTC (winter).
  const qint64 summer = 1'719'835'200;
  const qint64 winter = 1'705'320'000;
  struct Case {
    const char* zone;
    qint64 now, start, shift;
  };
  // The shift is the zone's UTC offset at start minus that at now: Berlin in summer is +2 h and
  // the winter start +1 h, hence -3600. Unknown or empty names give 0.
  const Case cases[] = {
      {"Europe/Berlin", summer, winter, -3600},
      {"Europe/Berlin", winter, summer, 3600},
      {"America/New_York", summer, winter, -3600},
      {"Asia/Dubai", summer, winter, 0},  // no daylight saving
      {"Europe/Berlin", summer, summer - 86400, 0},
      {"Mars/Olympus", summer, winter, 0},  // unknown
      {"", summer, winter, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(PanelZone::shiftSec(QString::fromLatin1(k.zone), k.now, k.start), k.shift) << k.zone;
  }
  // The DST change itself: 2024-03-31 01:00 UTC in Berlin.
  const qint64 change = 1'711'846'800;
  EXPECT_EQ(PanelZone::shiftSec(QStringLiteral("Europe/Berlin"), change, change - 1), -3600);
  EXPECT_EQ(PanelZone::shiftSec(QStringLiteral("Europe/Berlin"), change, change), 0);

  EXPECT_EQ(QCoro::waitFor(PanelZone::shiftSecAsync(QStringLiteral("Europe/Berlin"), winter, summer)), 3600);
  EXPECT_EQ(QCoro::waitFor(PanelZone::shiftSecAsync(std::nullopt, winter, summer)), 0);
  EXPECT_FALSE(PanelZone::cleanName(platform::OJson("Europe/Berlin/../x")));
}

TEST(CatchupNegativeCache, AgesAndChannelBlock) {
  const qint64 t = 1'700'000'000;
  CatchupNegativeCache cache;
  // add returns true only for the call that starts the channel block, not for each failure stored.
  EXPECT_FALSE(cache.add(QStringLiteral("5"), 1000, t, true));
  EXPECT_TRUE(cache.blocked(QStringLiteral("5"), 1000, t + 21599));
  EXPECT_FALSE(cache.blocked(QStringLiteral("5"), 1000, t + 21600));  // 6 hours on
  EXPECT_FALSE(cache.blocked(QStringLiteral("5"), 2000, t));

  // A failure that was not an empty answer never counts towards the channel block.
  EXPECT_FALSE(cache.add(QStringLiteral("5"), 1500, t + 10, false));
  EXPECT_FALSE(cache.add(QStringLiteral("5"), 2000, t + 20, true));
  EXPECT_FALSE(cache.add(QStringLiteral("55"), 2000, t + 25, true));  // another channel's key prefix
  // Starts 1000, 2000 and 3000 make three; 1500 was not empty and "55" counts separately. The
  // block's day runs from this call, not from the first failure.
  EXPECT_TRUE(cache.add(QStringLiteral("5"), 3000, t + 30, true));    // the third empty one
  EXPECT_TRUE(cache.channelMissing(QStringLiteral("5"), t + 30 + 86399));
  EXPECT_FALSE(cache.channelMissing(QStringLiteral("5"), t + 30 + 86400));
  EXPECT_FALSE(cache.channelMissing(QStringLiteral("55"), t + 30));
  EXPECT_FALSE(cache.add(QStringLiteral("5"), 4000, t + 40, true));  // already blocked

  // Only entries still in force survive a round trip; expired marks go with their entries.
  const QString text = cache.encode(t + 21605);
  const CatchupNegativeCache back = CatchupNegativeCache::decode(text, t + 21605);
  // blocked looks at the single programme and stays false here although the channel is blocked, so
  // a caller has to ask channelMissing as well.
  EXPECT_FALSE(back.blocked(QStringLiteral("5"), 1000, t + 21605));
  EXPECT_TRUE(back.blocked(QStringLiteral("5"), 2000, t + 21605));
  EXPECT_TRUE(back.channelMissing(QStringLiteral("5"), t + 21605));
  EXPECT_EQ(text.count(QStringLiteral("5_1000")), 0);

  // Bad stored texts: what could be read stays, the rest is skipped.
  const CatchupNegativeCache partial = CatchupNegativeCache::decode(
      QStringLiteral(R"({"p":{"1_1":"x","1_2":%1,"1_3":5},"e":["1_9",7,"1_2"],"c":[]})").arg(t + 100), t);
  // Only 1_2 holds a usable time. The text "x" is skipped, 5 is long expired, and the wrongly
  // typed "c" and the 7 in "e" do not spoil the rest.
  EXPECT_TRUE(partial.blocked(QStringLiteral("1"), 2, t));
  EXPECT_FALSE(partial.blocked(QStringLiteral("1"), 1, t));
  EXPECT_FALSE(partial.blocked(QStringLiteral("1"), 3, t));
  EXPECT_FALSE(CatchupNegativeCache::decode(QStringLiteral("not json"), t).blocked(QStringLiteral("1"), 2, t));
  EXPECT_FALSE(CatchupNegativeCache::decode(std::nullopt, t).channelMissing(QStringLiteral("1"), t));
}
