/*
 * Shortens a dotted version name to its first two parts, so "2.10.4" becomes "v2.10", with a fixed
 * label when they cannot be read.
 */
#include "utils/app_version_label.h"

#include "utils/app_version.h"

#include <QStringList>

namespace ombrix {

QString appVersionLabelFor(const std::optional<QString>& versionName) {
  const QString fallback = QStringLiteral("v2.3");
  if (!versionName) return fallback;
  const QStringList parts = versionName->split(QLatin1Char('.'));
  if (parts.size() < 2) return fallback;
  bool okMajor = false;
  bool okMinor = false;
  const int major = parts.at(0).toInt(&okMajor);
  const int minor = parts.at(1).toInt(&okMinor);
  if (!okMajor || !okMinor || major < 0 || minor < 0) return fallback;
  // The numbers are printed anew, so "2.03" shows as "v2.3".
  return QStringLiteral("v%1.%2").arg(major).arg(minor);
}

QString appVersionLabel() { return appVersionLabelFor(appVersion()); }

}  // namespace ombrix
