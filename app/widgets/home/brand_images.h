#pragma once
// The seller's logo and splash image as the views draw them: only files inside the branding
// directory that the branding service writes, and only when they exist.
#include <QString>
#include <optional>

namespace ombrix {

// A file: URL (with the file's time as version) for a file that lies inside `brandingDir`;
// empty otherwise (no path, missing file, or anything outside that directory, also through
// links or "..").
QString brandImageUrl(const std::optional<QString>& path, const QString& brandingDir);

}  // namespace ombrix
