/*
 * Keeps one optional text for the whole process.
 */
#include "widgets/home/home_startup.h"

namespace ombrix {

namespace {
std::optional<QString>& initErrorSlot() {
  // Created on first use, so callers need not mind initialisation order; no value means no
  // failure.
  static std::optional<QString> text;
  return text;
}
}  // namespace

void HomeStartup::setInitError(const QString& text) { initErrorSlot() = text; }
void HomeStartup::clearInitError() { initErrorSlot().reset(); }
std::optional<QString> HomeStartup::initError() { return initErrorSlot(); }

}  // namespace ombrix
