#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickView view;
  view.setColor(QColor(0xFF0B0812));
  view.resize(1280, 800);
  view.show();
  return app.exec();
}
