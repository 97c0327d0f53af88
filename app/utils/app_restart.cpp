#include "utils/app_restart.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ombrix {
namespace {

struct Flushes {
  int nextId = 1;
  std::vector<std::pair<int, std::function<void()>>> list;
};

Flushes& flushes() {
  static Flushes f;
  return f;
}

void sigkill(pid_t pid) { ::kill(pid, SIGKILL); }

}  // namespace

int addCloseFlush(std::function<void()> flush) {
  Flushes& f = flushes();
  const int id = f.nextId++;
  f.list.emplace_back(id, std::move(flush));
  return id;
}

void removeCloseFlush(int id) {
  auto& list = flushes().list;
  std::erase_if(list, [id](const auto& e) { return e.first == id; });
}

void runCloseFlushes() {
  // A copy: a flush may unregister itself.
  const auto list = flushes().list;
  for (const auto& [id, fn] : list) {
    try {
      if (fn) fn();
    } catch (...) {
      // One failing store must not keep the others from writing.
    }
  }
}

void requestAppClose() {
  runCloseFlushes();
  // On a later loop turn: the dialog that asked closes first.
  if (QCoreApplication* app = QCoreApplication::instance())
    QTimer::singleShot(0, app, [] { QCoreApplication::quit(); });
}

void closeAppNow(std::function<void(pid_t)> kill, std::function<void(int)> exitFn) {
  runCloseFlushes();
  try {
    if (kill) kill(::getpid());
    else sigkill(::getpid());
  } catch (...) {
  }
  if (exitFn) exitFn(0);
  else std::_Exit(0);
}

}  // namespace ombrix
