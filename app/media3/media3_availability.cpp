/*
 * Keeps a process-wide flag, true at start, and the first reason given for clearing it; later
 * reasons are ignored, and only resetForTests sets it back.
 */
#include "media3/media3_availability.h"

namespace ombrix {

namespace {
bool gMedia3Available = true;
std::optional<QString> gMedia3MissingReason;
}  // namespace

bool Media3Availability::available() { return gMedia3Available; }

std::optional<QString> Media3Availability::reason() { return gMedia3MissingReason; }

void Media3Availability::markUnavailable(const QString& reason) {
  gMedia3Available = false;
  if (!gMedia3MissingReason) gMedia3MissingReason = reason;
}

void Media3Availability::resetForTests() {
  gMedia3Available = true;
  gMedia3MissingReason.reset();
}

}  // namespace ombrix
