#pragma once
// The catch-up model shared by the repository, playback and the screen: a channel's listing,
// its local days, a programme's row state, the two timeshift URL forms, the account's learned
// settings and the offset rules (how far the panel's wall clock is ahead of UTC). Pure values
// and functions, safe on any thread.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "services/catchup/catchup_listing.h"

namespace ombrix {

struct CatchupListing {
  QList<CatchupProgramme> items;  // start order
  bool failed = false;            // the provider request failed and nothing else could be shown
  bool limited = false;           // the items come from the programme guide
  std::optional<qint64> serverOffsetSec;
};

struct CatchupDay {
  int key = 0;      // year * 10000 + month * 100 + day of the local date
  QDateTime date;   // local midnight
  QList<CatchupProgramme> programmes;  // start order
};

enum class CatchupRowState { notYet, now, outside, playable };

CatchupRowState catchupRowState(const CatchupProgramme& programme, qint64 nowSec, int archiveDays);
inline bool isWatchable(CatchupRowState state) {
  return state == CatchupRowState::now || state == CatchupRowState::playable;
}

enum class CatchupForm { path, query };
QString catchupFormName(CatchupForm form);
inline CatchupForm otherForm(CatchupForm form) {
  return form == CatchupForm::path ? CatchupForm::query : CatchupForm::path;
}

struct CatchupCreds {
  QString server;  // scheme, host, optional port and path prefix; no trailing "/"
  QString username;
  QString password;
  QString streamId;  // ASCII digits
  QString extension;
  bool encoded = false;  // user name and password are percent-encoded as they stood in a URL path

  bool operator==(const CatchupCreds&) const = default;
};

inline constexpr int kCatchupMinShift = -12;
inline constexpr int kCatchupMaxShift = 14;
inline constexpr qint64 kCatchupMaxOffsetSec = 50400;

struct CatchupPrefs {
  int shiftHours = 0;
  bool exactDuration = false;
  CatchupForm form = CatchupForm::path;
  bool hadSuccess = false;
  std::optional<qint64> storedOffsetSec;
  std::optional<qint64> storedOffsetAtSec;
  std::optional<QString> storedZone;
  bool zoneKnown = true;

  bool operator==(const CatchupPrefs&) const = default;
};

// Rounds to the nearest quarter hour (halves away from zero), clamped to ±14 hours.
qint64 quantizeOffsetSec(qint64 seconds);
std::optional<qint64> offsetFromServerClock(const std::optional<ServerClock>& clock);
std::optional<qint64> offsetFromListing(const QList<CatchupProgramme>& programmes);

// Programmes by local day, today first; today always present.
QList<CatchupDay> groupDays(const QList<CatchupProgramme>& programmes, int archiveDays, qint64 nowSec);
int initialProgIndex(const CatchupDay& day, int archiveDays, qint64 nowSec);
int catchupDayKey(const QDate& date);

}  // namespace ombrix
