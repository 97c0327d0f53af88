/*
 * Names the first reason that forbids a preview, or allows it when no check objects.
 */
#include "media3/media3_preview_policy.h"

namespace ombrix {

// The order of the checks decides the answer when several apply: a channel that is both blocked
// and uhd yields blocked, and a paused fullscreen one yields paused.
Media3PreviewVerdict Media3PreviewPolicy::decide(bool resumed, bool blocked, bool fullscreen, bool live,
                                                 bool lockedDown, const QString& type, bool uhd, bool validUrl) {
  if (!lockedDown) return Media3PreviewVerdict::notLockedDown;
  if (!live) return Media3PreviewVerdict::notLive;
  if (type == u"radio") return Media3PreviewVerdict::radio;
  if (blocked) return Media3PreviewVerdict::blocked;
  if (!validUrl) return Media3PreviewVerdict::badUrl;
  if (uhd) return Media3PreviewVerdict::uhd;
  if (!resumed) return Media3PreviewVerdict::paused;
  if (fullscreen) return Media3PreviewVerdict::fullscreen;
  return Media3PreviewVerdict::allow;
}

}  // namespace ombrix
