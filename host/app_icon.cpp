/*
 * Builds one icon out of the bundled PNG sizes and makes it the application's default; the given
 * window gets it too, and a null window just skips that last step.
 */
#include "app_icon.h"

#include <QGuiApplication>
#include <QWindow>

namespace ombrix::host {

QList<int> applicationIconSizes() { return {16, 24, 32, 48, 64, 128, 256, 512}; }

QIcon applicationIcon() {
  QIcon icon;
  for (int size : applicationIconSizes()) {
    icon.addFile(QStringLiteral(":/host/icon/%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void applyApplicationIcon(QWindow* window) {
  const QIcon icon = applicationIcon();
  QGuiApplication::setWindowIcon(icon);
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryName));
  if (window) window->setIcon(icon);
}

}  // namespace ombrix::host
