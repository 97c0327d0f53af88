#pragma once
// The guide grid's pure rules: the half-hour time window and its limits, which programme is
// visible, reachable, covering an instant or hidden under an earlier one, the one painting
// rule of a row (shared by the view and the cursor so the cursor stays on drawn cells), the
// scroll arithmetic of fixed-extent lists, and the guide screen's small text rules.
// Times are milliseconds since the Unix epoch, shown in local time.
#include "services/epg/epg_entry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ombrix {
class AppLocalizations;

namespace guide_nav {

inline constexpr qint64 kHalfHourMs = 1'800'000;
inline constexpr qint64 kThreeHoursMs = 10'800'000;
inline constexpr qint64 kTwoHoursMs = 7'200'000;
inline constexpr double kChannelColumn = 148;
inline constexpr double kRowExtent = 52;
inline constexpr double kRailExtent = 45;

qint64 guideFloor30(qint64 t);
qint64 guideMinStart(qint64 now);
qint64 guideMaxStart(qint64 now);
qint64 guideClampViewStart(qint64 start, qint64 now);

bool usable(const EpgEntry& p);
qint64 overlapMs(const EpgEntry& p, qint64 a, qint64 b);
bool guideProgPaintable(const EpgEntry& p, qint64 a, qint64 b);
bool guideProgVisible(const EpgEntry& p, qint64 a, qint64 b);
int guideStepProg(const QList<EpgEntry>& schedule, int index, int step);
int guideProgCovering(const QList<EpgEntry>& schedule, qint64 t);
bool guideProgShadowed(const QList<EpgEntry>& schedule, int index, qint64 a, qint64 b);
int guideProgCoveringVisible(const QList<EpgEntry>& schedule, qint64 t, qint64 a, qint64 b);
double guideElapsedFraction(const EpgEntry& p, qint64 now);
QString guideHm(qint64 t);
int guideDayOffset(qint64 t, qint64 now);

// One drawn cell of a row: the schedule index and its clipped interval.
struct PaintedCell {
  int index = 0;
  qint64 left = 0;
  qint64 right = 0;
  bool operator==(const PaintedCell&) const = default;
};
// The painting rule over [a, b): stops at the first programme starting at or after b, skips
// unusable and covered ones, draws an overlapping one from the earlier one's end.
QList<PaintedCell> paintRow(const QList<EpgEntry>& schedule, qint64 a, qint64 b);

// The span the grid shows for a programme area W pixels wide.
qint64 spanForWidth(double programmeAreaWidth);

// Scroll target keeping one item of context on each side of item i (none: nothing moves).
std::optional<double> revealOffset(int i, double extent, double offset, double viewport, double maxOffset);
// Offset that centres item i.
double centreOffset(int i, double extent, double viewport, double maxOffset);

// ---- texts ----
struct LoadingData {
  QString stage = QStringLiteral("checking");
  qint64 received = 0;
  qint64 total = -1;
  std::optional<double> fraction;
};
QString guideUpdateLine(const AppLocalizations& l, const LoadingData& data);
std::optional<QString> guideUpdateHint(const AppLocalizations& l, const LoadingData& data, qint64 elapsedSec);
std::optional<int> guideUpdatePct(const std::optional<LoadingData>& progress);
bool guideCacheStale(qint64 fetchedAtMs, qint64 nowMs);
QString guideUpdatedCaption(const AppLocalizations& l, const QLocale& locale, qint64 fetchedAtMs, qint64 nowMs);
// Whole percent, halves away from zero.
int roundPct(double fraction);
QString mebibytes(qint64 bytes);
QString mediumDate(const QLocale& locale, const QDate& date);

}  // namespace guide_nav
}  // namespace ombrix
