#pragma once
// The free space of a folder's volume now, as the kernel tells it, and the room a download may
// take beside the space it leaves free.
#include <QString>
#include <QtGlobal>

namespace ombrix::platform {

// Playlist and provider downloads leave this much free on their volume.
inline constexpr qint64 kDownloadReserveBytes = 16LL * 1024 * 1024;

// What a download into `dir` may write now: its volume's free space for this user less the
// reserve (0 or less: no room); the largest value when the free space cannot be told.
qint64 roomAboveReserve(const QString& dir, qint64 reserve = kDownloadReserveBytes);

}  // namespace ombrix::platform
