// Shared benchmark main: services that use Qt's event loop (timers, workers, the SQLite
// worker's futures) need an application object. A benchmark that renders views defines
// ombrixBenchNeedsGui() returning true and gets a GUI application (offscreen).
#include <QCoreApplication>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <memory>

__attribute__((weak)) bool ombrixBenchNeedsGui() { return false; }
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
