#pragma once
// The Qt Quick item that shows a MpvEngine's pictures, scaled by its fit ("contain", "cover"
// or "fill"). It attaches to the engine while it has both an engine and a window (the engine
// plays with "vo" null otherwise).
// - OpenGL scene graph: libmpv draws each frame into a texture on the window's video thread
//   (MpvGlWorker), never on the scene graph's render thread: with its own scalers at the item's
//   size, or, for a picture the item enlarges, at the picture's size, enlarged by the scene
//   graph with linear filtering and placed where libmpv would put it (placeVideo); a texture
//   that lands texel for pixel is sampled unfiltered. The item updates when a picture is drawn.
// - Software scene graph (no OpenGL context: a virtual machine, a remote session; offscreen
//   tests, QT_QUICK_BACKEND=software): libmpv renders into an image at the picture's display
//   size on the view's own thread (MpvSwWorker), never the UI thread; the item takes the newest
//   image and the scene graph draws it scaled with smooth filtering.
#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include <atomic>
#include <memory>

class QOffscreenSurface;

namespace ombrix::player {

class MpvEngine;
class MpvSwWorker;

class MpvVideoItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QObject* engine READ engine WRITE setEngine NOTIFY engineChanged)
  Q_PROPERTY(QString fit READ fit WRITE setFit NOTIFY fitChanged)
  Q_PROPERTY(int framesShown READ framesShown NOTIFY framesShownChanged)

public:
  explicit MpvVideoItem(QQuickItem* parent = nullptr);
  ~MpvVideoItem() override;

  QObject* engine() const;
  void setEngine(QObject* engine);
  QString fit() const { return _fit; }
  void setFit(const QString& fit);
  int framesShown() const { return _framesShown; }
  // The newest frame (tests grab it): on the software path the image at the video's size; on
  // OpenGL the item's area read back from the window, as shown (only when asked).
  QImage lastFrame() const;
  // True once attached to an engine through the OpenGL path.
  bool openGl() const { return _attached == Attached::OpenGL; }

  // Takes the count of frames the render thread drew (UI thread).
  void publishDrawn();

  // Shared with the render thread's node: frames it drew, and the way back to this item.
  struct Link {
    QPointer<MpvVideoItem> item;  // read on the UI thread only
    std::atomic<int> drawn{0};
    std::atomic<int> unplaced{0};  // of them, drawn before the picture's size was known
    // The video thread has no renderer for the engine yet.
    std::shared_ptr<std::atomic<bool>> rendererless = std::make_shared<std::atomic<bool>>(true);
  };
  // Frames libmpv drew at the item's size because the picture's own was not known yet.
  int framesDrawnUnplaced() const { return _link->unplaced.load(); }

signals:
  void engineChanged();
  void fitChanged();
  void framesShownChanged();

protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  enum class Attached { None, Software, OpenGL };
  void attach();
  void detach();
  void onFrameReady();
  void takeSoftwareFrame();
  QSGNode* updateSoftwareNode(QSGNode* old);

  QPointer<MpvEngine> _engine;
  QPointer<QOffscreenSurface> _surface;  // the window's video thread draws with it
  QString _fit = QStringLiteral("contain");
  Attached _attached = Attached::None;
  quint64 _attachSerial = 0;  // a new attachment makes the render thread renew its renderer
  QImage _frame;
  bool _frameChanged = false;
  int _framesShown = 0;
  std::shared_ptr<Link> _link;
  std::unique_ptr<MpvSwWorker> _software;  // made at the first software attachment
};

void registerPlayerQmlTypes();

}  // namespace ombrix::player
