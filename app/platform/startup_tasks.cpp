/*
 * Building and destroying tokens moves one plain counter, and the destructor that brings it to
 * zero quits the registered drain loop, so tokens and loop must stay on one thread.
 */
#include "platform/startup_tasks.h"

#include <QEventLoop>

namespace ombrix {

namespace {

int g_liveStartupTasks = 0;
QEventLoop* g_drainLoop = nullptr;
bool g_exitBegun = false;

}  // namespace

StartupTaskToken::StartupTaskToken() { ++g_liveStartupTasks; }

StartupTaskToken::~StartupTaskToken() {
  if (--g_liveStartupTasks == 0 && g_drainLoop) g_drainLoop->quit();
}

int liveStartupTasks() { return g_liveStartupTasks; }

void setStartupDrainLoop(QEventLoop* loop) { g_drainLoop = loop; }

void markExitBegun() { g_exitBegun = true; }

bool exitBegun() { return g_exitBegun; }

void resetExitBegunForTests() { g_exitBegun = false; }

}  // namespace ombrix
