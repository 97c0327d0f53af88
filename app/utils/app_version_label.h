#pragma once
// The short version text of the splash, home and settings screens: "v<major>.<minor>".
#include <QString>
#include <optional>

namespace ombrix {

// From the application's version.
QString appVersionLabel();
// From a version name; "v2.3" when it is unset, has fewer than two parts, or either of the
// first two parts is not a whole number.
QString appVersionLabelFor(const std::optional<QString>& versionName);

}  // namespace ombrix
