#pragma once
// Turns the window's Qt key events into our KeyEvents and dispatches them through the
// focus tree before Qt Quick sees them. A Handled event stops here; an Ignored one goes on
// to the focused Qt Quick item (a text field edits with it).
//
// A held key is one Down, Repeats and one Up whatever the platform's repeat looks like.
// X11 repeats a held key as release+press pairs with one server timestamp; Qt marks them as
// auto-repeat only when the press is already queued when it reads the release, so some pairs
// come unmarked. Where that happens (pairReleases), a release waits a moment for its press;
// a press of the same key at the same time makes the pair a Repeat. There a repeat is always
// such a pair: a press without its release (the release went to another window) is a new
// press, even when Qt marks it a repeat (its mark outlives a repeat whose release was lost).
// Elsewhere a press of a key that is still down is a Repeat (platforms that repeat presses
// without releases). A window that loses the keyboard forgets every held key.
#include "ui/engine/focus.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace ombrix::ui {

class KeyInput : public QObject {
  Q_OBJECT
public:
  // How long an unmarked release waits for the press of its repeat pair, and how far apart
  // (in the events' timestamps) the two may be. The pair shares one timestamp; a person's
  // release and next press are tens of milliseconds apart.
  static constexpr int kPairWaitMs = 30;
  static constexpr qint64 kPairSkewMs = 1;

  // pairReleases defaults to the X11 platform.
  explicit KeyInput(FocusManager& focus, QObject* parent = nullptr);
  KeyInput(FocusManager& focus, bool pairReleases, QObject* parent = nullptr);

  // Watches this window's events (the filter may watch several).
  void watch(QObject* window);

  // True when the event was consumed (a release held back for its pair counts as consumed).
  bool deliver(const QKeyEvent& event);
  // Dispatches a held-back release now.
  void flushPendingRelease();
  bool hasPendingRelease() const { return _pending.has_value(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool dispatch(const KeyEvent& event);
  bool isHeld(const KeyEvent& event) const;

  QPointer<FocusManager> _focus;
  bool _windowsScanCodes;
  bool _pairReleases;
  std::optional<KeyEvent> _pending;
  // The release half of the last pair Qt marked: its press must come next, at the same time.
  std::optional<KeyEvent> _markedRelease;
  QTimer _pendingTimer;
};

}  // namespace ombrix::ui
