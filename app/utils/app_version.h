#pragma once
// The product's one version: the CMake project version. The host's version resource and
// device facts, reports, diagnostics, crash keys, the cloud-sync host record and the version
// label all use it; the build number only tells builds of one version apart.
#include <QString>

namespace ombrix {

inline constexpr const char* kAppVersion = OMBRIX_APP_VERSION;
inline constexpr int kAppBuild = OMBRIX_BUILD_NUMBER;
inline QString appVersion() { return QString::fromLatin1(kAppVersion); }

}  // namespace ombrix
