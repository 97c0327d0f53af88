#pragma once
// The application's one version, from the build; reports, diagnostics, crash keys and the
// version label all use it.
#include <QString>

namespace ombrix {

inline constexpr const char* kAppVersion = OMBRIX_APP_VERSION;
inline QString appVersion() { return QString::fromLatin1(kAppVersion); }

}  // namespace ombrix
