/*
 * Keeps a card's inputs (focus, selection, press, calm UI and tier) in one state and derives its
 * whole look from that. Focus, selection, scale and press changes are stored first and then go
 * through refresh, which recomputes look and pulse before it emits lookChanged. Keys and taps both
 * end in activated, but a key's press effect is released by a timer and a touch's by the pointer
 * handlers.
 */
#include "ui/kit/glow_focus_card.h"

#include "platform/timer.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"

#include <algorithm>

namespace ombrix::kit {

GlowCardLook glowCardLook(const GlowCardState& s) {
  GlowCardLook look;
  // A press wins over focus and ignores the tier: by default a focused card goes from 1.04 to
  // 1.015, an unfocused one from 1 to 0.985.
  if (s.pressed) {
    look.scale = s.focused ? 1.015 : 0.985;
  } else if (s.focused) {
    look.scale = s.lowTier ? 1.0 : s.focusedScale;
  }
  look.animationMs = s.lowTier ? 80 : 180;
  look.linearCurve = s.lowTier;

  look.borderWidth = s.focused ? 2 : (s.selected ? 1.5 : 1);
  if (s.focused) {
    look.border = GlowBorder::glow;
  } else if (s.selected && !s.calmUi) {
    look.border = GlowBorder::pulse;
  }

  // Outside calm UI, selection is looked at before focus, so a selected card with focus gets the
  // strongest, steady shadow and one without focus the pulsing one. In calm UI a selected card
  // without focus has no shadow and keeps just its 1.5 wide hairline border.
  if (s.selected && !s.calmUi) {
    look.shadow = true;
    if (s.focused) {
      look.shadowOpacity = 0.65;
      look.shadowBlur = 24;
      look.shadowSpread = 2;
    } else {
      look.shadowPulse = true;
      look.shadowOpacity = 0.35;
      look.shadowBlur = 16;
    }
  } else if (s.focused) {
    look.shadow = true;
    look.shadowOpacity = 0.55;
    look.shadowBlur = 18;
    look.shadowSpread = 1;
  }
  look.overlay = s.focused && !s.calmUi;
  return look;
}

GlowPulse glowPulseFor(bool selectedOrFocused, bool calmUi) {
  if (!selectedOrFocused) return GlowPulse::atStart;
  return calmUi ? GlowPulse::atEnd : GlowPulse::running;
}

double ensureVisibleOffset(double itemStart, double itemExtent, double viewportExtent, double maxOffset,
                           double alignment) {
  // An item of 200 at 1000 in a viewport of 800 with alignment 0.15 gives 1000 - 0.15 × 600 = 910.
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  const double target = itemStart - alignment * (viewportExtent - itemExtent);
  return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

GlowFocusCardModel::GlowFocusCardModel(TvFocusable* focus, QObject* parent)
    : QObject(parent), _focus(focus ? focus : new TvFocusable(QStringLiteral("glow-focus-card"), this)) {
  // A focus that was passed in can outlive this card and still hold the handler; the guarded
  // pointer then makes it ignore keys instead of calling a destroyed object.
  QPointer<GlowFocusCardModel> self(this);
  _focus->addKeyHandler([self](const ui::KeyEvent& e) { return self ? self->onKey(e) : ui::KeyResult::Ignored; });
  connect(_focus, &TvFocusable::focusedChanged, this, &GlowFocusCardModel::onFocusChanged);
  connect(&UiEnvironment::instance(), &UiEnvironment::changed, this, &GlowFocusCardModel::refresh);
  // A focus that was passed in may already be focused, which no later signal would report, so it
  // is read once before the first look.
  _state.focused = _focus->focused();
  refresh();
}

GlowFocusCardModel::~GlowFocusCardModel() = default;

void GlowFocusCardModel::refresh() {
  const UiEnvironment& env = UiEnvironment::instance();
  _state.calmUi = env.calmUi();
  _state.lowTier = env.lowTier();
  _look = glowCardLook(_state);
  _pulse = glowPulseFor(_state.selected || _state.focused, _state.calmUi);
  emit lookChanged();
}

void GlowFocusCardModel::setSelected(bool selected) {
  if (selected == _state.selected) return;
  _state.selected = selected;
  refresh();
}

void GlowFocusCardModel::setEnsureVisible(bool on) {
  if (on == _ensureVisible) return;
  _ensureVisible = on;
  emit configChanged();
}

void GlowFocusCardModel::setFocusedScale(double scale) {
  if (scale == _state.focusedScale) return;
  _state.focusedScale = scale;
  refresh();
}

void GlowFocusCardModel::onFocusChanged(bool focused) {
  if (focused == _state.focused) return;
  _state.focused = focused;
  refresh();
  if (focused && _ensureVisible) emit ensureVisibleRequested();
}

QString GlowFocusCardModel::pulseName() const {
  switch (_pulse) {
    case GlowPulse::atStart: return QStringLiteral("start");
    case GlowPulse::running: return QStringLiteral("running");
    case GlowPulse::atEnd: return QStringLiteral("end");
  }
  return {};
}

QString GlowFocusCardModel::borderName() const {
  switch (_look.border) {
    case GlowBorder::glow: return QStringLiteral("glow");
    case GlowBorder::pulse: return QStringLiteral("pulse");
    case GlowBorder::hairline: return QStringLiteral("hairline");
  }
  return {};
}

ui::KeyResult GlowFocusCardModel::onKey(const ui::KeyEvent& event) {
  constexpr Qt::KeyboardModifiers kBlocking = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
  if (event.isUp() || !tvRemoteActivate(event.logical) || (event.modifiers & kBlocking)) return ui::KeyResult::Ignored;
  activate();
  return ui::KeyResult::Handled;
}

void GlowFocusCardModel::activate() {
  setPressed(true);
  if (!_pressTimer) _pressTimer = std::make_unique<platform::Timer>([this] { setPressed(false); });
  _pressTimer->start(kPressEffectMs);
  emit activated();
}

void GlowFocusCardModel::pointerDown() {
  // A release still pending from a key activation would otherwise end this press while the pointer
  // is down.
  if (_pressTimer) _pressTimer->stop();
  setPressed(true);
}

void GlowFocusCardModel::pointerUp() { setPressed(false); }

void GlowFocusCardModel::tap() {
  setPressed(false);
  emit activated();
}

void GlowFocusCardModel::setPressed(bool pressed) {
  if (pressed == _state.pressed) return;
  _state.pressed = pressed;
  refresh();
}

}  // namespace ombrix::kit
