/*
 * Keeps the latest image per texture id and paints one of them through the Qt Quick scene graph. A
 * published image makes the registry signal its id; the view showing that id marks its picture
 * dirty and asks for an update, and updatePaintNode uploads the image on the next pass. The
 * property setters drop equal values, then signal the change and request a repaint. What is shown
 * follows from layout(), which both the painting and the surface child consult, so the two agree
 * on black, texture or surface.
 */
#include "widgets/native_player/media3_video_view.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QtQml>
#include <cmath>

#include "widgets/native_player/seek_bar.h"

namespace ombrix::nativeplayer {

Media3TextureRegistry& Media3TextureRegistry::instance() {
  static Media3TextureRegistry registry;
  return registry;
}

// The signal fires on each call, even for an image equal to the stored one, since nothing is
// compared.
void Media3TextureRegistry::publish(int textureId, const QImage& frame) {
  _frames.insert(textureId, frame);
  emit frameChanged(textureId);
}

void Media3TextureRegistry::remove(int textureId) {
  if (_frames.remove(textureId)) emit frameChanged(textureId);
}

void Media3TextureRegistry::clear() {
  // The ids are copied first because the map is emptied before the signals go out: a listener that
  // calls has() already gets false for all of the old ids.
  const auto ids = _frames.keys();
  _frames.clear();
  for (int id : ids) emit frameChanged(id);
}

QImage Media3TextureRegistry::testPattern(QSize size, int frameNumber) {
  QImage img(size, QImage::Format_RGB32);
  QPainter p(&img);
  static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
  const int n = int(std::size(bars));
  const int h = size.height() * 2 / 3;
  for (int i = 0; i < n; ++i) {
    // Both edges use the same rounding, so neighbouring bars meet without a gap: at width 100 the
    // first bar spans 0 to 14, the second 14 to 28 and the last 85 to 100.
    const int x0 = size.width() * i / n;
    const int x1 = size.width() * (i + 1) / n;
    p.fillRect(QRect(x0, 0, x1 - x0, h), bars[i]);
  }
  p.fillRect(QRect(0, h, size.width(), size.height() - h), QColor(24, 24, 24));
  const int w = size.width() / 8;
  // The block moves 7 px per frame and wraps before it leaves the image: at width 320 it is 40
  // wide, so frame 40 gives 280 % 280 = 0 and it starts again at the left. The lower bound of 1
  // keeps the modulo defined for a zero width.
  const int x = (frameNumber * 7) % std::max(1, size.width() - w);
  p.fillRect(QRect(x, h + (size.height() - h) / 4, w, (size.height() - h) / 2), Qt::white);
  return img;
}

bool Media3SurfacePolicy::isAndroid() {
#ifdef Q_OS_ANDROID
  return true;
#else
  return false;
#endif
}

bool Media3SurfacePolicy::useSurfaceView() { return false; }

Media3SurfaceView::Media3SurfaceView(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptTouchEvents(false);
  setEnabled(false);
}

Media3VideoView::Media3VideoView(QQuickItem* parent) : QQuickItem(parent) {
  // Without this flag Qt never calls updatePaintNode. The clip keeps a picture rectangle larger
  // than the item from painting over its neighbours.
  setFlag(ItemHasContents, true);
  setClip(true);
  connect(&Media3TextureRegistry::instance(), &Media3TextureRegistry::frameChanged, this, &Media3VideoView::onFrame);
}

Media3VideoView::~Media3VideoView() = default;

// Holds three states: an invalid or null value means no preference, which leaves the choice to the
// surface policy in layout(). Unset and false therefore compare as different here.
void Media3VideoView::setUseSurfaceView(const QVariant& value) {
  std::optional<bool> v;
  if (value.isValid() && !value.isNull()) v = value.toBool();
  if (v == _useSurface) return;
  _useSurface = v;
  syncSurfaceChild();
  emit changed();
  update();
}

void Media3VideoView::setTextureOnly(bool v) {
  if (v == _textureOnly) return;
  _textureOnly = v;
  syncSurfaceChild();
  emit changed();
  update();
}

void Media3VideoView::setTextureId(int id) {
  // All negative ids fold to -1, so going from one to another is no change.
  if (id < 0) id = -1;
  if (id == _textureId) return;
  _textureId = id;
  // The new generation makes updatePaintNode discard the picture node of the former id, and the
  // dirty flag makes it upload the new id's image even if no further frame is published.
  ++_generation;
  _frameDirty = true;
  syncSurfaceChild();
  emit changed();
  update();
}

void Media3VideoView::setVideoSize(QSizeF size) {
  if (size == _videoSize) return;
  _videoSize = size;
  syncSurfaceChild();
  emit changed();
  update();
}

void Media3VideoView::setFitName(const QString& name) {
  static const QHash<QString, BoxFit> fits{{QStringLiteral("contain"), BoxFit::contain},
                                           {QStringLiteral("cover"), BoxFit::cover},
                                           {QStringLiteral("fill"), BoxFit::fill},
                                           {QStringLiteral("fitWidth"), BoxFit::fitWidth},
                                           {QStringLiteral("fitHeight"), BoxFit::fitHeight},
                                           {QStringLiteral("none"), BoxFit::none},
                                           {QStringLiteral("scaleDown"), BoxFit::scaleDown}};
  // An unknown name falls back to contain.
  setFit(fits.value(name, BoxFit::contain));
}

void Media3VideoView::setFit(BoxFit fit) {
  if (fit == _fit) return;
  _fit = fit;
  syncSurfaceChild();
  emit changed();
  update();
}

void Media3VideoView::setCovered(bool v) {
  if (v == _covered) return;
  // The surface child is not synced here because layout() does not depend on the cover.
  _covered = v;
  emit changed();
  update();
}

bool Media3VideoView::sizeValid() const {
  // isValid() accepts zero and infinite sides, so both need their own test before the size can be
  // used for scaling.
  return _videoSize.isValid() && std::isfinite(_videoSize.width()) && std::isfinite(_videoSize.height()) &&
         _videoSize.width() > 0 && _videoSize.height() > 0;
}

// The order decides: no texture id or no usable size gives black whatever else is set, then
// textureOnly overrules a request for the surface, and only an unset preference asks the policy.
Media3VideoView::Layout Media3VideoView::layout() const {
  if (_textureId < 0 || !sizeValid()) return Layout::black;
  if (!_textureOnly && _useSurface.value_or(Media3SurfacePolicy::useSurfaceView())) return Layout::surface;
  return Layout::texture;
}

QString Media3VideoView::layoutName() const {
  switch (layout()) {
    case Layout::texture: return QStringLiteral("texture");
    case Layout::surface: return QStringLiteral("surface");
    case Layout::black: break;
  }
  return QStringLiteral("black");
}

QRectF Media3VideoView::pictureRect() const {
  if (layout() == Layout::black) return {};
  return surfaceRect(_fit, size(), _videoSize);
}

void Media3VideoView::onFrame(int textureId) {
  // The signal reaches every view, whichever id it carries.
  if (textureId != _textureId) return;
  _frameDirty = true;
  update();
}

void Media3VideoView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  syncSurfaceChild();
  // pictureRect depends on the size but not on the position, so a mere move does not signal.
  if (newGeometry.size() != oldGeometry.size()) emit changed();
  update();
}

// Keeps the rule that the child exists exactly while layout() is surface. Whatever feeds layout()
// or pictureRect() has to call this afterwards, or the child stays behind with an old id or place.
void Media3VideoView::syncSurfaceChild() {
  const bool want = layout() == Layout::surface;
  if (!want) {
    delete _surface;
    _surface = nullptr;
    return;
  }
  // The id is a creation parameter of the child, so a new id gets a new child instead of an
  // update.
  if (_surface && _surface->property("textureId").toInt() != _textureId) {
    delete _surface;
    _surface = nullptr;
  }
  if (!_surface) {
    _surface = new Media3SurfaceView(this);
    _surface->setProperty("textureId", _textureId);
  }
  const QRectF r = pictureRect();
  _surface->setPosition(r.topLeft());
  _surface->setSize(r.size());
}

namespace {

// Child order under the root: picture (image node or empty), cover (rectangle).
struct VideoNode : QSGNode {
  // These pointers are shortcuts to children that the node tree owns. Siblings draw in order, so
  // background, picture and cover must keep that order.
  QSGRectangleNode* background = nullptr;
  QSGImageNode* picture = nullptr;
  QSGRectangleNode* cover = nullptr;
  int generation = -1;
};

}  // namespace

// With a threaded renderer this runs on the render thread while the GUI thread is blocked, which
// is what lets it read and clear the item's fields without a lock. A null old node means that the
// whole tree is built again.
QSGNode* Media3VideoView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QQuickWindow* win = window();
  if (!win) return old;
  auto* root = static_cast<VideoNode*>(old);
  if (!root) {
    root = new VideoNode;
    root->background = win->createRectangleNode();
    root->background->setColor(Qt::black);
    root->appendChildNode(root->background);
  }
  const QRectF bounds = boundingRect();
  root->background->setRect(bounds);

  const Layout lay = layout();
  // False until the first image is published and again after its removal; the picture node then
  // goes and the cover is drawn.
  const bool drawTexture = lay == Layout::texture && Media3TextureRegistry::instance().has(_textureId);
  if (root->generation != _generation && root->picture) {
    root->removeChildNode(root->picture);
    delete root->picture;
    root->picture = nullptr;
  }
  root->generation = _generation;
  if (drawTexture) {
    if (!root->picture) {
      root->picture = win->createImageNode();
      // The node deletes its former texture when it gets a new one; otherwise each uploaded frame
      // would leave a texture behind.
      root->picture->setOwnsTexture(true);
      root->picture->setFiltering(QSGTexture::Linear);
      // A cover may already exist, so appending would put the picture on top of it.
      root->insertChildNodeAfter(root->picture, root->background);
      // A new node has no texture yet, while the flag may have been cleared for an earlier node.
      _frameDirty = true;
    }
    if (_frameDirty) {
      const QImage frame = Media3TextureRegistry::instance().frame(_textureId);
      root->picture->setTexture(win->createTextureFromImage(frame));
      _frameDirty = false;
    }
    // Set on each pass, since fit, item size and video size can change without a new frame.
    root->picture->setRect(surfaceRect(_fit, size(), _videoSize));
  } else if (root->picture) {
    root->removeChildNode(root->picture);
    delete root->picture;
    root->picture = nullptr;
  }
  // Black over the picture while asked, or when there is no picture at all.
  const bool cover = _covered || (!drawTexture && lay != Layout::surface);
  if (cover && !root->cover) {
    root->cover = win->createRectangleNode();
    root->cover->setColor(Qt::black);
    root->appendChildNode(root->cover);
  } else if (!cover && root->cover) {
    root->removeChildNode(root->cover);
    delete root->cover;
    root->cover = nullptr;
  }
  if (root->cover) root->cover->setRect(bounds);
  return root;
}

void registerNativePlayerQmlTypes() {
  // Runs at startup and can also be called directly; the flag makes later calls do nothing.
  static bool done = false;
  if (done) return;
  done = true;
  const char* uri = "Ombrix.NativePlayer";
  qmlRegisterType<Media3VideoView>(uri, 1, 0, "Media3VideoView");
  qmlRegisterType<Media3SurfaceView>(uri, 1, 0, "Media3SurfaceView");
  qmlRegisterType<SeekBarPainter>(uri, 1, 0, "SeekBarPainter");
  qmlRegisterUncreatableType<SeekBarModel>(uri, 1, 0, "SeekBarModel", QStringLiteral("created by the screen"));
  qmlRegisterUncreatableType<SeekBarFrames>(uri, 1, 0, "SeekBarFrames", QStringLiteral("created by the screen"));
}

}  // namespace ombrix::nativeplayer

static void registerNativePlayerQmlTypesAtStartup() { ombrix::nativeplayer::registerNativePlayerQmlTypes(); }
// Runs the function while the application object is constructed, so the types exist before QML
// loaded after that needs them. The macro builds identifiers from the name it is given, hence the
// unqualified wrapper.
Q_COREAPP_STARTUP_FUNCTION(registerNativePlayerQmlTypesAtStartup)
