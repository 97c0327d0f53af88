/*
 * Turns a path into a versioned file URL after resolving it and its directory to canonical form.
 */
#include "widgets/home/brand_images.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace ombrix {

QString brandImageUrl(const std::optional<QString>& path, const QString& brandingDir) {
  if (!path || path->isEmpty() || brandingDir.isEmpty()) return {};
  const QFileInfo file(*path);
  const QString canonicalFile = file.canonicalFilePath();  // empty when missing
  const QString canonicalDir = QFileInfo(brandingDir).canonicalFilePath();
  if (canonicalFile.isEmpty() || canonicalDir.isEmpty() || !QFileInfo(canonicalFile).isFile()) return {};
  // The added slash keeps out siblings: for /a/brand, the file /a/brand2/x.png fails.
  if (!canonicalFile.startsWith(canonicalDir + QLatin1Char('/'))) return {};
  QUrl url = QUrl::fromLocalFile(canonicalFile);
  // A rewritten file gets a new URL, so an image cached under the old one is not reused.
  url.setQuery(QStringLiteral("v=%1").arg(QFileInfo(canonicalFile).lastModified().toMSecsSinceEpoch()));
  return url.toString();
}

}  // namespace ombrix
