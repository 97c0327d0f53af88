#pragma once
// The kit's standard focusable card and button: it takes focus, activates on OK and on a
// tap, and shows focus with a glow, a scale and a soft pulse. This is its state and rules;
// GlowFocusCard.qml draws it from them.
//
// Activation keys act on key-down and on key-repeat (without Ctrl, Shift, Alt or Meta);
// cards that must act once per press take a RepeatInertFocus as their focus. The press
// effect (90 ms) and the look depend on focus, selection, the calm-UI switch and the tier.
#include "ui/kit/tv_focusable.h"

#include <QPointer>
#include <memory>

namespace ombrix::platform {
class Timer;
}

namespace ombrix::kit {

enum class GlowPulse { atStart, running, atEnd };
enum class GlowBorder { glow, pulse, hairline };

struct GlowCardState {
  bool focused = false;
  bool selected = false;
  bool pressed = false;
  bool calmUi = false;
  bool lowTier = false;
  double focusedScale = 1.04;
};

// What the card looks like for one state. Opacities replace the glow colour's alpha; where
// `...Pulse` is set the view multiplies by the animated pulse value (0.22 to 0.42).
struct GlowCardLook {
  double scale = 1;
  int animationMs = 180;
  bool linearCurve = false;  // else ease-out
  double borderWidth = 1;
  GlowBorder border = GlowBorder::hairline;  // pulse: glow colour at min(1, pulse × 0.7)
  bool shadow = false;
  double shadowOpacity = 0;  // or, with shadowPulse, pulse × 0.35
  bool shadowPulse = false;
  double shadowBlur = 0;
  double shadowSpread = 0;
  bool overlay = false;  // the sheen over the content, its opacity following the pulse
};

GlowCardLook glowCardLook(const GlowCardState& state);
// The pulse runs while the card is selected or focused, unless the UI is calm, where it
// rests at its end instead; otherwise it rests at its start.
GlowPulse glowPulseFor(bool selectedOrFocused, bool calmUi);
// Scroll offset that brings an item to `alignment` of the viewport: the space before it
// becomes alignment × (viewport − item), within [0, maxOffset].
double ensureVisibleOffset(double itemStart, double itemExtent, double viewportExtent, double maxOffset,
                           double alignment = 0.15);

class GlowFocusCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(ombrix::kit::TvFocusable* focus READ focus CONSTANT)
  Q_PROPERTY(bool focused READ focused NOTIFY lookChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY lookChanged)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY lookChanged)
  Q_PROPERTY(bool ensureVisible READ ensureVisible WRITE setEnsureVisible NOTIFY configChanged)
  Q_PROPERTY(double focusedScale READ focusedScale WRITE setFocusedScale NOTIFY lookChanged)
  Q_PROPERTY(QString pulse READ pulseName NOTIFY lookChanged)
  Q_PROPERTY(double scale READ scale NOTIFY lookChanged)
  Q_PROPERTY(int animationMs READ animationMs NOTIFY lookChanged)
  Q_PROPERTY(bool linearCurve READ linearCurve NOTIFY lookChanged)
  Q_PROPERTY(double borderWidth READ borderWidth NOTIFY lookChanged)
  Q_PROPERTY(QString border READ borderName NOTIFY lookChanged)
  Q_PROPERTY(bool shadow READ shadow NOTIFY lookChanged)
  Q_PROPERTY(double shadowOpacity READ shadowOpacity NOTIFY lookChanged)
  Q_PROPERTY(bool shadowPulse READ shadowPulse NOTIFY lookChanged)
  Q_PROPERTY(double shadowBlur READ shadowBlur NOTIFY lookChanged)
  Q_PROPERTY(double shadowSpread READ shadowSpread NOTIFY lookChanged)
  Q_PROPERTY(bool overlay READ overlay NOTIFY lookChanged)

public:
  static constexpr int kPressEffectMs = 90;

  // Without a focus of its own it makes one ("glow-focus-card"); a given focus (a
  // RepeatInertFocus, say) must outlive the card or be owned with it.
  explicit GlowFocusCardModel(TvFocusable* focus = nullptr, QObject* parent = nullptr);
  ~GlowFocusCardModel() override;

  TvFocusable* focus() const { return _focus; }
  bool focused() const { return _state.focused; }
  bool pressed() const { return _state.pressed; }
  bool selected() const { return _state.selected; }
  void setSelected(bool selected);
  bool ensureVisible() const { return _ensureVisible; }
  void setEnsureVisible(bool on);
  double focusedScale() const { return _state.focusedScale; }
  void setFocusedScale(double scale);

  GlowPulse pulseMode() const { return _pulse; }
  QString pulseName() const;
  const GlowCardLook& look() const { return _look; }
  double scale() const { return _look.scale; }
  int animationMs() const { return _look.animationMs; }
  bool linearCurve() const { return _look.linearCurve; }
  double borderWidth() const { return _look.borderWidth; }
  QString borderName() const;
  bool shadow() const { return _look.shadow; }
  double shadowOpacity() const { return _look.shadowOpacity; }
  bool shadowPulse() const { return _look.shadowPulse; }
  double shadowBlur() const { return _look.shadowBlur; }
  double shadowSpread() const { return _look.shadowSpread; }
  bool overlay() const { return _look.overlay; }

  // Runs the press effect without waiting for it, then the action (activated).
  Q_INVOKABLE void activate();
  // Touch: a pointer down presses, an up or a cancelled tap releases, a completed tap acts.
  Q_INVOKABLE void pointerDown();
  Q_INVOKABLE void pointerUp();
  Q_INVOKABLE void tap();

signals:
  void activated();
  // The card just took focus and wants to be scrolled to 0.15 of its scrollable's viewport.
  void ensureVisibleRequested();
  void lookChanged();
  void configChanged();

private:
  ui::KeyResult onKey(const ui::KeyEvent& event);
  void onFocusChanged(bool focused);
  void setPressed(bool pressed);
  void refresh();

  QPointer<TvFocusable> _focus;
  GlowCardState _state;
  GlowCardLook _look;
  GlowPulse _pulse = GlowPulse::atStart;
  bool _ensureVisible = false;
  std::unique_ptr<platform::Timer> _pressTimer;
};

}  // namespace ombrix::kit
