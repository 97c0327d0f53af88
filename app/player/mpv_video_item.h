#pragma once
// The Qt Quick item that shows a MpvEngine's pictures. It attaches a software render context
// to the engine while it has one (the engine plays with "vo" null otherwise) and paints the
// newest frame scaled by its fit ("contain", "cover" or "fill").
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

namespace ombrix::player {

class MpvEngine;

class MpvVideoItem : public QQuickPaintedItem {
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
  // The newest frame rendered (tests grab it).
  QImage lastFrame() const { return _frame; }

  void paint(QPainter* painter) override;

signals:
  void engineChanged();
  void fitChanged();
  void framesShownChanged();

private:
  void onFrameReady();

  QPointer<MpvEngine> _engine;
  QString _fit = QStringLiteral("contain");
  QImage _frame;
  int _framesShown = 0;
};

void registerPlayerQmlTypes();

}  // namespace ombrix::player
