#pragma once
// What the live and VOD controllers' public headers share: the screen's fallback question,
// the options both controllers take, and the declaration of their shared steps (a friend of
// each, media3_controller_steps.h).
#include <QString>
#include <functional>
#include <optional>

namespace ombrix {

class MethodChannelMedia3Bridge;
namespace media3ctl {
template <class Ops, class Self, class S, class Change>
struct SharedSteps;
}

// Asked (reason, uhd) before a fallback to the standard player fires; an exception counts as
// false.
using Media3FallbackAsk = std::function<bool(const QString& why, bool uhd)>;

// The options of either controller.
struct Media3ControllerOptions {
  MethodChannelMedia3Bridge* bridge = nullptr;  // the process-wide bridge when null
  std::function<bool()> wedgeProbe;             // the standard engine gate's wedge flag when null
  std::optional<bool> lowTier;                  // derived from the device when none
};

}  // namespace ombrix
