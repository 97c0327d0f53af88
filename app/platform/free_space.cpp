/*
 * Subtracts a reserve from a volume's available bytes, answering the largest qint64 when they
 * cannot be read.
 */
#include "platform/free_space.h"

#include <QStorageInfo>
#include <limits>

namespace ombrix::platform {

qint64 roomAboveReserve(const QString& dir, qint64 reserve) {
  const QStorageInfo volume(dir);
  if (!volume.isValid() || volume.bytesAvailable() < 0) return std::numeric_limits<qint64>::max();
  return volume.bytesAvailable() - reserve;
}

}  // namespace ombrix::platform
