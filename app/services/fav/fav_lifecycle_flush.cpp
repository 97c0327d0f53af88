#include "services/fav/fav_lifecycle_flush.h"

#include "services/fav/fav_link_store.h"

namespace ombrix {

FavLifecycleFlush::FavLifecycleFlush(platform::LifecycleTracker& tracker, FavLinkStore& store) : _tracker(&tracker) {
  _observer = tracker.addObserver([&store](platform::AppLifecycleState state) {
    // Hidden comes first on the way to paused and detached (window closed).
    if (state == platform::AppLifecycleState::Hidden || state == platform::AppLifecycleState::Paused ||
        state == platform::AppLifecycleState::Detached)
      store.flushPending();
  });
}

FavLifecycleFlush::~FavLifecycleFlush() {
  if (_tracker) _tracker->removeObserver(_observer);
}

}  // namespace ombrix
