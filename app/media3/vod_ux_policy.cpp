/*
 * Turns remote keys into player actions and focus moves. onKey() first settles the special cases,
 * which are an unhandled key, hidden controls and a focused seek bar that is not available. Then
 * move() picks the neighbour for left and right, and activate() picks the action for OK. Nothing
 * is stored here, so the caller has to pass the focus from one outcome back in with the next key.
 */
#include "media3/vod_ux_policy.h"

#include <algorithm>

namespace ombrix {

namespace {
VodKeyOutcome used(VodAction action, int delta, int focus) { return {true, action, delta, focus, true}; }
}  // namespace

QList<int> VodUxPolicy::topOrder(bool offerStandard) {
  QList<int> order{vodctl::back, vodctl::fit, vodctl::mute};
  if (offerStandard) order.append(vodctl::standard);
  return order;
}

int VodUxPolicy::move(int focus, int step, bool offerStandard) {
  if (focus == vodctl::none) return vodctl::playPause;
  if (focus < 100) return std::clamp(focus + step, int(vodctl::rewind30), int(vodctl::tracks));
  const QList<int> order = topOrder(offerStandard);
  // A control missing from the row counts as the first one, so from standard, when it is not
  // offered, a step of 1 goes to fit.
  const int at = std::max(0, int(order.indexOf(focus)));
  return order.at(std::clamp(at + step, 0, int(order.size()) - 1));
}

VodKeyOutcome VodUxPolicy::activate(int focus, bool offerStandard) {
  switch (focus) {
    case vodctl::none: return used(VodAction::togglePlayPause, 0, focus);
    case vodctl::rewind30: return used(VodAction::seek, -30, focus);
    case vodctl::rewind10: return used(VodAction::seek, -10, focus);
    case vodctl::playPause: return used(VodAction::togglePlayPause, 0, focus);
    case vodctl::forward10: return used(VodAction::seek, 10, focus);
    case vodctl::forward30: return used(VodAction::seek, 30, focus);
    case vodctl::tracks: return used(VodAction::openTracks, 0, focus);
    case vodctl::seekBar: return used(VodAction::commitScrub, 0, focus);
    case vodctl::back: return used(VodAction::exitPlayer, 0, focus);
    case vodctl::fit: return used(VodAction::cycleFit, 0, focus);
    case vodctl::mute: return used(VodAction::toggleMute, 0, focus);
    // When the standard player is not offered, the key still counts as used but does nothing.
    case vodctl::standard: return used(offerStandard ? VodAction::useStandardPlayer : VodAction::none, 0, focus);
    default: return used(VodAction::none, 0, focus);
  }
}

VodKeyOutcome VodUxPolicy::onKey(bool controlsVisible, int focus, VodKey key, bool offerStandard, bool barAvailable) {
  if (key == VodKey::other) return {false, VodAction::none, 0, focus, false};
  // While the controls are hidden a key only brings them up, OK and the media keys included, and
  // the focus is kept.
  if (!controlsVisible) return used(VodAction::showControls, 0, focus);
  // Focus left on a missing bar is read as play/pause, so OK toggles playback instead of
  // committing a scrub.
  const int f = focus == vodctl::seekBar && !barAvailable ? vodctl::playPause : focus;
  switch (key) {
    case VodKey::left:
    case VodKey::right: {
      const int step = key == VodKey::left ? -1 : 1;
      // Here delta is only a direction, -1 or 1, not an amount as it is for a seek.
      if (f == vodctl::seekBar) return used(VodAction::scrub, step, vodctl::seekBar);
      return used(VodAction::none, 0, move(f, step, offerStandard));
    }
    case VodKey::up:
      return used(VodAction::none, 0,
                  barAvailable && f >= vodctl::rewind30 && f <= vodctl::tracks ? vodctl::seekBar : vodctl::back);
    case VodKey::down:
      return used(VodAction::none, 0, f >= 100 && barAvailable ? vodctl::seekBar : vodctl::playPause);
    case VodKey::ok: return activate(f, offerStandard);
    case VodKey::mediaPlayPause: return used(VodAction::togglePlayPause, 0, focus);
    case VodKey::mediaPlay: return used(VodAction::play, 0, focus);
    case VodKey::mediaPause: return used(VodAction::pause, 0, focus);
    case VodKey::mediaRewind: return used(VodAction::seek, -10, focus);
    case VodKey::mediaFastForward: return used(VodAction::seek, 10, focus);
    case VodKey::other: break;
  }
  return {false, VodAction::none, 0, focus, false};
}

bool VodUxPolicy::spinnerVisible(bool buffering, int bufferingMs, bool pictureShown) {
  // Until a picture is shown the spinner stays on even without buffering; after that, stalls
  // shorter than kSpinnerDelayMs do not show it.
  return !pictureShown || (buffering && bufferingMs >= kSpinnerDelayMs);
}

}  // namespace ombrix
