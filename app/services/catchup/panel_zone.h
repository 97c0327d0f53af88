#pragma once
// The provider panel's time zone as catch-up uses it.
#include <QString>
#include <optional>

#include "platform/async.h"
#include "platform/json.h"

namespace ombrix {

class PanelZone {
public:
  static constexpr int kAsyncLimitMs = 2000;
  static constexpr qint64 kMaxShiftSec = 10800;

  // A time-zone name such as "Europe/Berlin": a text of 1 to 64 characters of the form
  // letter, then [A-Za-z0-9_+-], with up to three "/"-separated parts; else none.
  static std::optional<QString> cleanName(const platform::OJson& value);

  // The zone's UTC offset at startSec minus its offset at nowSec, rounded to a quarter hour;
  // 0 for an unknown zone, any failure or a result beyond three hours. Loads the time-zone
  // database: call it off the UI loop (shiftSecAsync).
  static qint64 shiftSec(const QString& zone, qint64 nowSec, qint64 startSec);
  // shiftSec in a worker, waited for at most 2 s; 0 without a zone, on failure or late.
  static platform::Task<qint64> shiftSecAsync(std::optional<QString> zone, qint64 nowSec, qint64 startSec);
};

}  // namespace ombrix
