// The guide's pure rules as tables: the half-hour window and its limits, visibility, the
// painting rule with overlaps, shadowing and the covering programme, the scroll arithmetic and
// the texts of the update chip and caption.
#include "l10n/app_localizations.h"
#include "screens/guide/guide_nav.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <time.h>

namespace ombrix {
namespace {

using namespace guide_nav;

constexpr qint64 kMin = 60'000;

EpgEntry prog(qint64 startMs, qint64 stopMs) {
  EpgEntry e;
  e.title = QStringLiteral("p");
  e.startSec = startMs / 1000;
  e.stopSec = stopMs / 1000;
  return e;
}

// Runs with the process's local zone set to `zone`, restoring it afterwards.
class LocalZone {
public:
  explicit LocalZone(const char* zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~LocalZone() {
    if (_had) qputenv("TZ", _old);
    else qunsetenv("TZ");
    tzset();
  }

private:
  QByteArray _old;
  bool _had;
};

TEST(GuideNav, HalfHourBoundariesFollowTheLocalClock) {
  struct Case {
    const char* zone;
    const char* local;  // a local time
    const char* floor;  // its half-hour floor
  };
  const Case cases[] = {
      {"UTC", "2026-03-10T10:44:59", "2026-03-10T10:30:00"},
      {"UTC", "2026-03-10T10:30:00", "2026-03-10T10:30:00"},
      {"Asia/Kathmandu", "2026-03-10T10:44:00", "2026-03-10T10:30:00"},
      {"Asia/Kathmandu", "2026-03-10T10:29:00", "2026-03-10T10:00:00"},
      {"Asia/Kolkata", "2026-03-10T00:10:00", "2026-03-10T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    LocalZone zone(c.zone);
    const qint64 t = QDateTime::fromString(QString::fromLatin1(c.local), Qt::ISODate).toMSecsSinceEpoch();
    const QDateTime floor = QDateTime::fromMSecsSinceEpoch(guideFloor30(t));
    EXPECT_EQ(floor.toString(Qt::ISODate), QString::fromLatin1(c.floor));
  }
}

TEST(GuideNav, WindowLimits) {
  LocalZone zone("UTC");
  const qint64 now = QDateTime::fromString(QStringLiteral("2026-03-10T10:44:00Z"), Qt::ISODate).toMSecsSinceEpoch();
  EXPECT_EQ(guideMinStart(now), now - 74 * kMin);      // 09:30
  EXPECT_EQ(guideMaxStart(now), now + (12 * 60 - 14) * kMin);  // 22:30
  EXPECT_EQ(guideClampViewStart(now - 10 * 3'600'000, now), guideMinStart(now));
  EXPECT_EQ(guideClampViewStart(now + 20 * 3'600'000, now), guideMaxStart(now));
  EXPECT_EQ(guideClampViewStart(now, now), now);
}

TEST(GuideNav, VisibilityAndOverlap) {
  const qint64 a = 0, b = 180 * kMin;
  struct Case {
    qint64 start, stop;
    bool paintable, visible;
  };
  const Case cases[] = {
      {10 * kMin, 20 * kMin, true, true},           // 10 minutes, wholly inside
      {-5 * kMin, 5 * kMin, true, false},           // 10 minutes, half inside
      {-105 * kMin, 15 * kMin, true, true},         // 2 hours, 15 minutes inside
      {-106 * kMin, 14 * kMin, true, false},        // 2 hours, 14 minutes inside
      {b - kMin / 60, b + 60 * kMin, true, false},  // a second of overlap
      {b, b + 10 * kMin, false, false},
      {30 * kMin, 30 * kMin, false, false},         // stop <= start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const EpgEntry p = prog(c.start, c.stop);
    EXPECT_EQ(guideProgPaintable(p, a, b), c.paintable);
    EXPECT_EQ(guideProgVisible(p, a, b), c.visible);
  }
}

TEST(GuideNav, PaintingRuleWithOverlapsAndCovering) {
  const qint64 a = 0, b = 180 * kMin;
  const QList<EpgEntry> sched = {
      prog(-30 * kMin, 30 * kMin),   // 0: clipped at the window's start
      prog(20 * kMin, 60 * kMin),    // 1: overlaps 0, drawn from 30 on
      prog(35 * kMin, 50 * kMin),    // 2: wholly under 1
      prog(60 * kMin, 60 * kMin),    // 3: unusable
      prog(60 * kMin, 120 * kMin),   // 4
      prog(200 * kMin, 260 * kMin),  // 5: past the window
  };
  const QList<PaintedCell> cells = paintRow(sched, a, b);
  const QList<PaintedCell> expected = {{0, 0, 30 * kMin}, {1, 30 * kMin, 60 * kMin}, {4, 60 * kMin, 120 * kMin}};
  EXPECT_EQ(cells, expected);
  EXPECT_FALSE(guideProgShadowed(sched, 1, a, b));
  EXPECT_TRUE(guideProgShadowed(sched, 2, a, b));
  EXPECT_TRUE(guideProgShadowed(sched, 5, a, b));
  // Stepping skips the unusable programme; covering prefers a drawn one.
  EXPECT_EQ(guideStepProg(sched, 2, 1), 4);
  EXPECT_EQ(guideStepProg(sched, 0, -1), -1);
  EXPECT_EQ(guideProgCovering(sched, 40 * kMin), 1);
  EXPECT_EQ(guideProgCovering(sched, 130 * kMin), 5);  // the next to come
  EXPECT_EQ(guideProgCovering(sched, 300 * kMin), 5);  // else the last usable
  EXPECT_EQ(guideProgCoveringVisible(sched, 130 * kMin, a, b), 4);
  EXPECT_EQ(guideProgCovering({}, 0), -1);
  // A programme that overlaps the window by seconds still gets a cell.
  EXPECT_EQ(paintRow({prog(-60 * kMin, 5000)}, a, b).size(), 1);
  EXPECT_TRUE(paintRow({prog(-60 * kMin, 0)}, a, b).isEmpty());
}

TEST(GuideNav, SpanAndScrollArithmetic) {
  EXPECT_EQ(spanForWidth(708 - kChannelColumn), kThreeHoursMs);
  EXPECT_EQ(spanForWidth(707 - kChannelColumn), kTwoHoursMs);
  struct Case {
    int row;
    double offset, viewport, max;
    std::optional<double> target;
  };
  const Case cases[] = {
      {0, 0, 520, 1000, std::nullopt},
      {5, 0, 520, 1000, std::nullopt},     // rows 4..6 fit
      {9, 0, 520, 1000, 52.0},             // row 10 meets the bottom edge
      {3, 200, 520, 1000, 104.0},          // row 2 meets the top edge
      {40, 0, 520, 1000, 1000.0},          // limited to the maximum
      {0, 52, 520, 1000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(revealOffset(c.row, kRowExtent, c.offset, c.viewport, c.max), c.target);
  }
  EXPECT_EQ(centreOffset(10, kRailExtent, 450, 2000), 10 * 45 - 225 + 22.5);
  EXPECT_EQ(centreOffset(1, kRailExtent, 450, 2000), 0);
}

TEST(GuideNav, UpdateTexts) {
  const AppLocalizations en(QLocale(QLocale::English));
  const auto dl = [](qint64 received, qint64 total) {
    return std::optional<LoadingData>(LoadingData{QStringLiteral("downloading"), received, total, std::nullopt});
  };
  EXPECT_EQ(guideUpdatePct(dl(999, 1000)), 99);
  EXPECT_EQ(guideUpdatePct(dl(1000, 1000)), 99);
  EXPECT_EQ(guideUpdatePct(dl(0, 1000)), std::nullopt);
  EXPECT_EQ(guideUpdatePct(dl(10, -1)), std::nullopt);
  EXPECT_EQ(guideUpdateLine(en, *dl(1000, 1000)), "Downloading the TV Guide… 100% (0.0 / 0.0 MB)");
  EXPECT_EQ(guideUpdateLine(en, *dl(0, 1000)), "Contacting your provider for the TV Guide…");
  EXPECT_EQ(guideUpdateLine(en, LoadingData{QStringLiteral("preparing"), 0, -1, 0.425}),
            "Matching the guide to your channels… 43%");
  EXPECT_EQ(guideUpdateHint(en, *dl(0, -1), 5).value_or(""), "Waiting for your provider to respond…");
  EXPECT_FALSE(guideUpdateHint(en, *dl(0, -1), 4).has_value());
  EXPECT_FALSE(guideCacheStale(0, 86'400'000));
  EXPECT_TRUE(guideCacheStale(0, 86'400'001));
  LocalZone zone("UTC");
  const qint64 lateYesterday = QDateTime::fromString(QStringLiteral("2026-03-09T23:10:00Z"), Qt::ISODate).toMSecsSinceEpoch();
  const qint64 morning = QDateTime::fromString(QStringLiteral("2026-03-10T08:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
  EXPECT_EQ(guideUpdatedCaption(en, en.locale(), lateYesterday, morning), "Updated yesterday 23:10");
  EXPECT_EQ(guideUpdatedCaption(en, en.locale(), morning - 3'600'000, morning), "Updated today 07:00");
  EXPECT_EQ(guideDayOffset(morning + 16 * 3'600'000, morning), 1);
  EXPECT_EQ(guideDayOffset(lateYesterday, morning), -1);
  EXPECT_EQ(roundPct(0.425), 43);
  EXPECT_EQ(roundPct(0.005), 1);
}

}  // namespace
}  // namespace ombrix
