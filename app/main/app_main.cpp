#include "main/app_main.h"

#include "ui/engine/ui_engine.h"

#include <QCoreApplication>
#include <QDebug>

namespace ombrix {

QCoro::Task<bool> appMain(ui::UiEngine& engine) {
  // The start-up services slot in here, in order, before the root view.
  const bool ok = engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)));
  if (!ok) {
    for (const QString& e : engine.errors()) qWarning().noquote() << "[App] root view:" << e;
  }
  co_return ok;
}

}  // namespace ombrix
