#include "player/mpv_video_item.h"

#include <QCoreApplication>
#include <QPainter>
#include <QQmlEngine>

#include "player/mpv_engine.h"
#include "player/player_screen.h"

namespace ombrix::player {

MpvVideoItem::MpvVideoItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setOpaquePainting(true);
  setFillColor(Qt::black);
}

MpvVideoItem::~MpvVideoItem() {
  if (_engine) _engine->detachView();
}

QObject* MpvVideoItem::engine() const { return _engine.data(); }

void MpvVideoItem::setEngine(QObject* engine) {
  auto* mpv = qobject_cast<MpvEngine*>(engine);
  if (mpv == _engine) return;
  if (_engine) {
    disconnect(_engine, nullptr, this, nullptr);
    _engine->detachView();
  }
  _engine = mpv;
  if (_engine) {
    connect(_engine, &MpvEngine::frameReady, this, &MpvVideoItem::onFrameReady);
    _engine->attachView();
  }
  emit engineChanged();
  update();
}

void MpvVideoItem::setFit(const QString& fit) {
  if (fit == _fit) return;
  _fit = fit;
  emit fitChanged();
  update();
}

void MpvVideoItem::onFrameReady() {
  if (!_engine) return;
  const EngineState& s = _engine->state();
  const QSize size = s.width > 0 && s.height > 0 ? QSize(s.width, s.height) : QSize(16, 9);
  if (_frame.size() != size) _frame = QImage(size, QImage::Format_RGBX8888);
  if (_engine->renderFrame(_frame)) {
    ++_framesShown;
    emit framesShownChanged();
    update();
  }
}

void MpvVideoItem::paint(QPainter* painter) {
  if (_frame.isNull() || _framesShown == 0) return;
  const QRectF area(0, 0, width(), height());
  QSizeF frame = _frame.size();
  QRectF target = area;
  if (_fit != u"fill" && frame.width() > 0 && frame.height() > 0) {
    frame.scale(area.size(), _fit == u"cover" ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    target = QRectF(QPointF(0, 0), frame);
    target.moveCenter(area.center());
  }
  painter->setClipRect(area);
  painter->drawImage(target, _frame);
}

void registerPlayerQmlTypes() {
  qmlRegisterType<MpvVideoItem>("Ombrix.Player", 1, 0, "MpvVideoItem");
  qmlRegisterUncreatableType<PlayerScreen>("Ombrix.Player", 1, 0, "PlayerScreen", QStringLiteral("from C++"));
}

}  // namespace ombrix::player

static void registerPlayerQmlTypesAtStartup() { ombrix::player::registerPlayerQmlTypes(); }
Q_COREAPP_STARTUP_FUNCTION(registerPlayerQmlTypesAtStartup)
