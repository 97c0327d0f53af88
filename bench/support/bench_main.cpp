// Shared benchmark main: services that use Qt's event loop (timers, workers, the SQLite
// worker's futures) need an application object. A benchmark that renders views defines
// ombrixBenchNeedsGui() returning true and gets a GUI application (offscreen).
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "../../tests/support/sound_server.h"

__attribute__((weak)) bool ombrixBenchNeedsGui() { return false; }
// A benchmark that plays defines ombrixBenchPlaysSound() returning true: its players (and mpv's
// own beside them) play to a sound server's null sink, as people hear them, unless the run
// names a server (PULSE_SERVER).
__attribute__((weak)) bool ombrixBenchPlaysSound() { return false; }
// A benchmark that takes options of its own (e.g. "--display=:5") keeps each one it knows;
// Google Benchmark never sees them.
__attribute__((weak)) bool ombrixBenchTakeArgument(const char*) { return false; }

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (!ombrixBenchTakeArgument(argv[i])) argv[kept++] = argv[i];
  argc = kept;
  argv[argc] = nullptr;
  std::unique_ptr<QCoreApplication> app;
  if (ombrixBenchNeedsGui()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (ombrixBenchPlaysSound() &&
      ombrix::test::SoundServer::ensure(QDir::tempPath() + QStringLiteral("/ombrix-bench-sound-") +
                                        QString::number(QCoreApplication::applicationPid()))
          .isEmpty())
    std::fprintf(stderr, "no sound server: the players play without sound\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ombrix::test::SoundServer::stop();
  return 0;
}
