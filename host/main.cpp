// ombrix_player: opens the window, starts the UI engine on the application library,
// registers the plugins, answers the native channels and runs the event loop. Exit code: the
// event loop's (0 after a normal end, the window's close or the session's end, 3 from the test
// hook below), 1 when the window cannot be created or another running player or program on
// the same data could not be reached (after a window that says so is closed); a start that
// brings that player's window forward ends with 0.
#include "app_icon.h"
#include "device_facts.h"
#include "host_channels.h"
#include "host_platform.h"
#include "host_plugins.h"
#include "system_motion.h"
#include "placement.h"
#include "refusal_window.h"
#include "session_end.h"
#include "single_instance.h"
#include "window_reveal.h"

#include "main/app_main.h"
#include "utils/app_restart.h"
#include "platform/app_dirs.h"
#include "platform/preferences.h"
#include "ui/engine/journey_log.h"
#include "ui/engine/navigator_exit.h"
#include "ui/engine/ui_engine.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

// Test hook: "--quit-after-ms N" says "[Host] first frame" on stderr and ends the loop N ms
// after the first frame; without a first frame in N ms + 2 min (a hang, not a slow machine)
// the program exits with 3.
int takeQuitAfter(QStringList& args) {
  const qsizetype i = args.indexOf(QStringLiteral("--quit-after-ms"));
  if (i < 0 || i + 1 >= args.size()) return -1;
  bool ok = false;
  const int ms = args.at(i + 1).toInt(&ok);
  args.remove(i, 2);
  return ok && ms >= 0 ? ms : -1;
}

ombrix::host::Placement placementOnPrimaryScreen() {
  // Qt's geometry is already in logical pixels: the DPI scale is applied by Qt.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return ombrix::host::initialPlacement(nullptr, 96.0);
  const QRect a = screen->availableGeometry();
  const ombrix::host::WorkArea area{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  return ombrix::host::initialPlacement(&area, 96.0);
}

}  // namespace

int main(int argc, char** argv) {
  ombrix::host::attachConsole();
  ombrix::host::ComApartment com;
  // The OpenGL driver reads its settings when the application connects to the display.
  ombrix::host::keepShaderCacheOffAFullDisk();

  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Ombrix"));
  QCoreApplication::setApplicationName(QStringLiteral("Ombrix Player"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(ombrix::host::kHostVersionName));

  QStringList args = ombrix::host::commandLineArguments(argc, argv);
  const int quitAfterMs = takeQuitAfter(args);

  // A logout, a shutdown or Ctrl+C closes whatever shows as its window's close would.
  ombrix::host::SessionEnd sessionEnd([] { QCoreApplication::quit(); });

  // One player per data directory: two would overwrite each other's preferences.
  using Outcome = ombrix::host::SingleInstance::Outcome;
  ombrix::host::SingleInstance instance({ombrix::platform::AppDirs::config(), ombrix::platform::AppDirs::noBackup()});
  Outcome outcome = instance.claim();
  if (outcome == Outcome::otherUnreachable) {
    std::fprintf(stderr, "[Host] the data is held by %s\n",
                 instance.refusal().otherProgram ? "another program" : "another player that does not answer");
    std::fflush(stderr);
    // Never a silent end: the person is told why, in their language, at once; the start goes
    // on once the data is free.
    Outcome later = Outcome::otherUnreachable;
    ombrix::host::showRefusal(ombrix::host::refusalText(ombrix::host::refusalLanguageCode(), instance.refusal()),
                              quitAfterMs, [&instance, &later](const std::atomic<bool>& stop) {
                                later = instance.keepTrying([&stop] { return stop.load(); });
                                return later != Outcome::otherUnreachable;
                              });
    if (later == Outcome::otherUnreachable) return 1;
    outcome = later;
  }
  if (outcome == Outcome::raisedOther) {
    std::fprintf(stderr, "[Host] the player is already open on this data; it was asked to bring its window forward\n");
    return 0;
  }

  int rc = 0;
  {
    // The engine, the native channels and (with the engine) the services end here, while the
    // application object still lives.
    ombrix::ui::UiEngine engine(args);
    const ombrix::host::Placement p = placementOnPrimaryScreen();
    if (!engine.createView(QSize(p.width, p.height))) {
      std::fprintf(stderr, "[Host] the window could not be created\n");
      ombrix::platform::Preferences::closeInstance();
      return 1;
    }
    QQuickView* view = engine.view();
    // The same close as the window's own, shown or not yet.
    sessionEnd.setClose([view] {
      if (view->isVisible()) view->close();
      QCoreApplication::quit();
    });
    view->setTitle(QStringLiteral("Ombrix Player"));
    // The placement's minimum: turned round for a portrait screen, never more than the window.
    view->setMinimumSize(QSize(p.minWidth, p.minHeight));
    view->setPosition(p.x, p.y);
    ombrix::host::applyTitleBarTheme(view);
    ombrix::host::applyApplicationIcon(view);
    ombrix::host::followSystemFontChanges(view);
    ombrix::host::followSystemAnimationSetting();

    // The native pieces first, then the channels; the window shows with the first frame.
    ombrix::host::registerPlugins(engine);
    ombrix::host::HostChannels channels(engine.messenger(), view);
    QObject::connect(&instance, &ombrix::host::SingleInstance::raiseRequested, view, [view] {
      std::fprintf(stderr, "[Host] another start on the same data: the window comes forward\n");
      std::fflush(stderr);
      // Before its first frame the window is about to show anyway.
      if (!view->isVisible()) return;
      view->setWindowStates(view->windowStates() & ~Qt::WindowMinimized);
      view->show();
      view->raise();
      view->requestActivate();
    });

    if (quitAfterMs >= 0) {
      engine.frames().whenFirstFrameRendered([quitAfterMs, &engine] {
        // The cold-start benchmark times the start up to this line.
        std::fprintf(stderr, "[Host] first frame\n");
        std::fflush(stderr);
        QTimer::singleShot(quitAfterMs, &engine, [] { QCoreApplication::quit(); });
      });
      QTimer::singleShot(quitAfterMs + 120000, &engine, [&engine] {
        if (!engine.frames().firstFrameRendered()) QCoreApplication::exit(3);
      });
    }

    ombrix::host::revealOnFirstFrame(view, engine.frames());
    auto entry = ombrix::appMain(engine);

    // A session that ended while the program started (before any loop ran) ends it now.
    if (!sessionEnd.ending()) rc = app.exec();
    // Starts deferred until later (the crash reporter's, after the first frame) stay undone.
    ombrix::markExitBegun();
    // The window goes with the engine; a later signal has nothing more to close.
    sessionEnd.setClose({});
    // A start from now on hears that this run is ending and waits for its lock.
    instance.markEnding();
    // What a close must write (favourite identities, queued sync changes) is written while
    // the services still live.
    ombrix::runCloseFlushes();
    // Screens still open (a player) go with the engine; whatever waits on them ends in the
    // drain below.
    ombrix::ui::answerPushesWhenNavigatorsGo();
  }
  // Start-up steps still waiting on the engine get their answers now and stop, so their
  // frames are freed before the application object goes.
  ombrix::finishStartupWork();
  // Its last checkpoint and copy may log, which needs the logger's static parts.
  ombrix::platform::Preferences::closeInstance();
  // The program's own end; what follows is the C runtime's (and a sanitizer's leak check).
  if (ombrix::ui::journeyLogEnabled()) std::fprintf(stderr, "[Journey] main returns %d\n", rc);
  return rc;
}
