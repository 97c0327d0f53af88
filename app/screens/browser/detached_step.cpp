/*
 * Awaits one task while holding a StartupTaskToken until the coroutine ends, and turns a
 * std::exception from it into a warning in the log.
 */
#include "screens/browser/detached_step.h"

#include "platform/log.h"
#include "platform/startup_tasks.h"

namespace ombrix {

platform::Task<void> detachedScreenStep(platform::Task<void> work, const char* tag, QString what) {
  const StartupTaskToken token;
  try {
    co_await work;
  } catch (const std::exception& e) {
    platform::logLine(tag, QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

}  // namespace ombrix
