#pragma once
// Writes the favourite link store's pending changes when the window goes away or the
// application is paused, so the last changes survive a close. The owner of the store
// (the application state) keeps one of these next to it; destroying it detaches.
#include <QPointer>

#include "platform/lifecycle.h"

namespace ombrix {

class FavLinkStore;

class FavLifecycleFlush {
public:
  // Both must outlive this object, or the tracker may go first (then nothing is flushed).
  FavLifecycleFlush(platform::LifecycleTracker& tracker, FavLinkStore& store);
  ~FavLifecycleFlush();
  FavLifecycleFlush(const FavLifecycleFlush&) = delete;
  FavLifecycleFlush& operator=(const FavLifecycleFlush&) = delete;

private:
  QPointer<platform::LifecycleTracker> _tracker;
  int _observer = 0;
};

}  // namespace ombrix
