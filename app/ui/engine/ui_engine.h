#pragma once
// The UI engine as the host starts it and the application uses it: one window with a
// Qt Quick view, the messenger for the native channels, the focus tree fed by the
// window's key events, the root navigator (screens and dialogs), frame hooks and the
// lifecycle. Everything runs on the thread that created it (the UI thread).
#include "channels/binary_messenger.h"
#include "ui/engine/focus.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/key_input.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"
#include "ui/engine/window_metrics.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace ombrix::ui {

class UiEngine : public QObject {
  Q_OBJECT
  Q_PROPERTY(ombrix::ui::Navigator* navigator READ navigatorPtr CONSTANT)

public:
  explicit UiEngine(QStringList arguments, QObject* parent = nullptr);
  ~UiEngine() override;

  // Picks a scene-graph backend that works on this platform (software when there is no
  // screen to render to). Runs before the first Qt Quick window is created.
  static void prepareGraphics();

  const QStringList& arguments() const { return _arguments; }
  channels::BinaryMessenger& messenger() { return *_messenger; }
  FocusManager& focus() { return *_focus; }
  Navigator& navigator() { return *_navigator; }
  Navigator* navigatorPtr() { return _navigator.get(); }
  FrameScheduler& frames() { return *_frames; }
  LifecycleTracker& lifecycle() { return *_lifecycle; }
  WindowMetrics& metrics() { return *_metrics; }

  // Creates the (hidden) view at a logical size; false when it can't be made.
  bool createView(const QSize& logicalSize);
  QQuickView* view() const { return _view.get(); }
  QQmlEngine* qmlEngine() const;

  // Loads the root QML into the view. Its root item must declare `required property
  // QtObject engine` (this object); `initialProperties` are set too. False with errors().
  bool loadRoot(const QUrl& url, QVariantMap initialProperties = {});
  QStringList errors() const { return _errors; }

  // Lets go of the pictures no screen shows any more (Qt's image cache keeps them, and their
  // textures, for a while) and hands the heap freed since back to the system on a worker.
  // For when a whole catalogue was dropped: the next one loads without the old one's leftovers.
  void releaseUnusedGraphics();
  // Unloads the screens and destroys the window without drawing from a GPU render thread;
  // runs when the event loop has ended (the destructor calls it too).
  void releaseView();

private:
  QStringList _arguments;
  std::unique_ptr<channels::BinaryMessenger> _messenger;
  std::unique_ptr<FocusManager> _focus;
  std::unique_ptr<Navigator> _navigator;
  std::unique_ptr<FrameScheduler> _frames;
  std::unique_ptr<LifecycleTracker> _lifecycle;
  std::unique_ptr<WindowMetrics> _metrics;
  std::unique_ptr<KeyInput> _keys;
  std::unique_ptr<QQuickView> _view;
  QStringList _errors;
  int _backHookId = 0;
};

}  // namespace ombrix::ui
