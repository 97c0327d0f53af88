#pragma once
// A button or card on which holding OK acts once: the key-repeats of the activation keys
// are swallowed before the target's own handling sees them; the key-down still reaches it.
// Give it to a GlowFocusCardModel (or any component built on TvFocusable) as its focus.
#include "ui/kit/tv_focusable.h"

namespace ombrix::kit {

class RepeatInertFocus : public TvFocusable {
  Q_OBJECT
public:
  explicit RepeatInertFocus(QObject* parent = nullptr);

  static ui::KeyResult swallowActivationRepeat(const ui::KeyEvent& event);
};

}  // namespace ombrix::kit
