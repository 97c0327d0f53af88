#pragma once
// The route every kit dialog is pushed with. For its first 400 ms it refuses a pop asked for
// by the system's Back handling (the navigator's maybePop), so the key that opened the
// dialog cannot close it; the dialog's own code may still pop it. It owns the dialog's view
// model, which lives exactly as long as the route.
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"

#include <QColor>
#include <memory>

namespace ombrix::ui {
class FrameScheduler;
class WindowMetrics;
}

namespace ombrix::kit {

// What a dialog needs of the running program: the root navigator it is pushed on, the focus
// tree (for the keys held now), the frame hooks and the window's metrics.
struct DialogHost {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::WindowMetrics* metrics = nullptr;
};

inline constexpr qint64 kDialogGuardMs = 400;
inline constexpr QRgb kDefaultBarrier = 0x8A000000;

class GuardedDialogRoute : public ui::Route {
  Q_OBJECT
  Q_PROPERTY(QColor barrierColor READ barrierColor CONSTANT)

public:
  // `content` is the dialog's view model; its focus node goes under the route's scope.
  GuardedDialogRoute(QString name, QUrl view, std::unique_ptr<QObject> content, ui::FocusNode* contentNode,
                     QRgb barrierColor = kDefaultBarrier);
  ~GuardedDialogRoute() override;

  QColor barrierColor() const { return QColor::fromRgba(_barrier); }
  // False while at most 400 ms have passed since the route was made.
  bool popAllowedNow() const;
  qint64 ageMs() const;

private:
  // Declared in the derived class so it goes before the route's focus scope.
  std::unique_ptr<QObject> _content;
  QRgb _barrier;
  qint64 _startMs;
};

// Handled for a key-up of Go Back or Escape; ignored otherwise. Dialogs call it first.
ui::KeyResult swallowBackKeyUp(const ui::KeyEvent& event);
bool isBackKey(const ui::KeyEvent& event);

}  // namespace ombrix::kit
