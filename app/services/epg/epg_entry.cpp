/*
 * Formats a programme's start and stop as local 24-hour times, without their dates.
 */
#include "services/epg/epg_entry.h"

namespace ombrix {

QString EpgEntry::timeRange() const {
  const QString fmt = QStringLiteral("HH:mm");
  return start().toLocalTime().toString(fmt) + QStringLiteral(" \u2013 ") +
         stop().toLocalTime().toString(fmt);
}

}  // namespace ombrix
