#pragma once
// The native picture on screen. The native side renders into a texture it names by id at
// session creation; Media3TextureRegistry is where such a side publishes the frames of its
// textures (an Android host would hand over its surface texture; this desktop has no native
// player, and tests publish a test pattern). Media3VideoView draws the texture of its id on
// black, scaled by a box fit and centred, with a black cover on request; a new texture id
// starts from a fresh texture. The hybrid surface (Media3SurfaceView) exists for hosts with a
// platform view; the surface policy never selects it here.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QSizeF>
#include <QVariant>

#include "widgets/native_player/fit_policy.h"

namespace ombrix::nativeplayer {

class Media3TextureRegistry : public QObject {
  Q_OBJECT
public:
  static Media3TextureRegistry& instance();

  // Publishes the current frame of a texture (replaces the previous one).
  void publish(int textureId, const QImage& frame);
  void remove(int textureId);
  QImage frame(int textureId) const { return _frames.value(textureId); }
  bool has(int textureId) const { return _frames.contains(textureId); }
  void clear();

  // A colour-bar test pattern with a frame number, for hosts without a real picture.
  static QImage testPattern(QSize size, int frameNumber = 0);

signals:
  void frameChanged(int textureId);

private:
  QHash<int, QImage> _frames;
};

class Media3SurfacePolicy {
public:
  // Off in this configuration: the texture is drawn unless a caller asks for the surface.
  static bool useSurfaceView();
  static bool isAndroid();
};

// The platform view "app.ruzizudedor.tv/media3_surface" (creation parameter "textureId"). No host
// here provides it: it draws nothing and takes no pointer input.
class Media3SurfaceView : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int textureId MEMBER _textureId NOTIFY textureIdChanged)
public:
  static constexpr const char* kViewType = "app.ruzizudedor.tv/media3_surface";
  explicit Media3SurfaceView(QQuickItem* parent = nullptr);
  QVariantMap creationParams() const { return {{QStringLiteral("textureId"), _textureId}}; }
signals:
  void textureIdChanged();

private:
  int _textureId = -1;
};

class Media3VideoView : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QVariant useSurfaceView READ useSurfaceViewValue WRITE setUseSurfaceView NOTIFY changed)
  Q_PROPERTY(bool textureOnly MEMBER _textureOnly WRITE setTextureOnly NOTIFY changed)
  Q_PROPERTY(int textureId READ textureId WRITE setTextureId NOTIFY changed)  // -1: none
  Q_PROPERTY(QSizeF videoSize READ videoSize WRITE setVideoSize NOTIFY changed)  // empty: none
  Q_PROPERTY(QString fit READ fitName WRITE setFitName NOTIFY changed)
  Q_PROPERTY(bool covered MEMBER _covered WRITE setCovered NOTIFY changed)
  Q_PROPERTY(QString layout READ layoutName NOTIFY changed)
  Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY changed)

public:
  enum class Layout { black, texture, surface };

  explicit Media3VideoView(QQuickItem* parent = nullptr);
  ~Media3VideoView() override;

  QVariant useSurfaceViewValue() const { return _useSurface.has_value() ? QVariant(*_useSurface) : QVariant(); }
  void setUseSurfaceView(const QVariant& value);
  void setTextureOnly(bool v);
  int textureId() const { return _textureId; }
  void setTextureId(int id);
  QSizeF videoSize() const { return _videoSize; }
  void setVideoSize(QSizeF size);
  QString fitName() const { return FitPolicy::boxFitName(_fit); }
  void setFitName(const QString& name);
  void setFit(BoxFit fit);
  void setCovered(bool v);

  // What the view shows now, and where the picture lands in it.
  Layout layout() const;
  QString layoutName() const;
  QRectF pictureRect() const;
  bool sizeValid() const;
  int textureGeneration() const { return _generation; }

signals:
  void changed();

protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  void onFrame(int textureId);
  void syncSurfaceChild();

  std::optional<bool> _useSurface;
  bool _textureOnly = false;
  int _textureId = -1;
  QSizeF _videoSize;
  BoxFit _fit = BoxFit::contain;
  bool _covered = false;
  int _generation = 0;       // bumped by a new texture id: the scene node starts afresh
  bool _frameDirty = true;
  Media3SurfaceView* _surface = nullptr;
};

void registerNativePlayerQmlTypes();

}  // namespace ombrix::nativeplayer
