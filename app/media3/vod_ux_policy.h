#pragma once
// The native VOD screen's key policy: a remote key, given the state of the controls, becomes
// one outcome (used or not, the action, a step, the focused control afterwards, whether the
// auto-hide timer is re-armed); OK or a tap on a control becomes its action; and when the
// loading spinner shows. Pure.
#include <QList>

namespace ombrix {

// Control ids of the VOD screen (its focusId and the argument of a tap).
namespace vodctl {
inline constexpr int none = -1;
inline constexpr int rewind30 = 0;
inline constexpr int rewind10 = 1;
inline constexpr int playPause = 2;
inline constexpr int forward10 = 3;
inline constexpr int forward30 = 4;
inline constexpr int tracks = 5;
inline constexpr int seekBar = 6;
inline constexpr int back = 100;
inline constexpr int fit = 101;
inline constexpr int mute = 102;
inline constexpr int standard = 104;
}  // namespace vodctl

enum class VodKey { left, right, up, down, ok, mediaPlayPause, mediaPlay, mediaPause, mediaRewind, mediaFastForward, other };

enum class VodAction {
  none,
  showControls,
  togglePlayPause,
  play,
  pause,
  seek,
  openTracks,
  exitPlayer,
  cycleFit,
  toggleMute,
  useStandardPlayer,
  scrub,
  commitScrub
};

struct VodKeyOutcome {
  bool handled = false;
  VodAction action = VodAction::none;
  int delta = 0;  // seconds for seek, -1/+1 for scrub
  int focus = vodctl::none;
  bool rearmHide = false;
  bool operator==(const VodKeyOutcome&) const = default;
};

class VodUxPolicy {
public:
  static constexpr int kSpinnerDelayMs = 700;

  static VodKeyOutcome onKey(bool controlsVisible, int focus, VodKey key, bool offerStandard, bool barAvailable);
  static VodKeyOutcome activate(int focus, bool offerStandard);
  static QList<int> topOrder(bool offerStandard);
  static bool spinnerVisible(bool buffering, int bufferingMs, bool pictureShown);

private:
  static int move(int focus, int step, bool offerStandard);
};

}  // namespace ombrix
