#pragma once
// Whether the TV browser may preview the focused live channel on the native player. Pure.
#include <QString>

namespace ombrix {

enum class Media3PreviewVerdict { notLockedDown, notLive, radio, blocked, badUrl, uhd, paused, fullscreen, allow };

class Media3PreviewPolicy {
public:
  // resumed: the application is active; validUrl: the stream URL is not empty and passes the
  // stream-URL test.
  static Media3PreviewVerdict decide(bool resumed, bool blocked, bool fullscreen, bool live, bool lockedDown,
                                     const QString& type, bool uhd, bool validUrl);
};

}  // namespace ombrix
