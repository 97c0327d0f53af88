/*
 * Asks gsettings for the desktop's animation switch in a child process and hands the kit the
 * opposite, since the kit is told whether animations are removed. The request returns at once; the
 * answer comes through the event loop, and a failed run or an unknown answer leaves the kit as it
 * was.
 */
#include "system_motion.h"

#include "ui/kit/motion_policy.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace ombrix::host {

std::optional<bool> animationsEnabledFromGsettings(const QByteArray& output) {
  const QByteArray answer = output.trimmed();
  if (answer == "true") return true;
  if (answer == "false") return false;
  return std::nullopt;
}

#ifndef _WIN32
void followSystemAnimationSetting() {
  QCoreApplication* app = QCoreApplication::instance();
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (!app || gsettings.isEmpty()) return;
  auto* process = new QProcess(app);
  QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0) {
      if (const auto enabled = animationsEnabledFromGsettings(process->readAllStandardOutput())) {
        kit::UiEnvironment::instance().setPlatformRemovesAnimations(!*enabled);
      }
    }
    process->deleteLater();
  });
  // A process that could not start never emits finished, so it is freed here. A crash or the kill
  // below does emit it, and the handler above frees the process.
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) process->deleteLater();
  });
  // A setting that takes longer than this to read is not read at all.
  QTimer::singleShot(5000, process, [process] {
    if (process->state() != QProcess::NotRunning) process->kill();
  });
  process->start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                             QStringLiteral("enable-animations")});
}
#endif

}  // namespace ombrix::host
