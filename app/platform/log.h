#pragma once
// One logging call with the component tag ("[CatalogDB] ..."); every line goes through the
// redactor so that provider logins in URLs never reach a log.
#include <QString>

namespace ombrix::platform {

// Removes Xtream user names and passwords from queries ("username=", "password=", "user=",
// "pass=") and from "/live|movie|series|timeshift/<user>/<pass>/" paths, and user:pass@
// in URL authorities. Idempotent.
QString redact(const QString& text);

enum class LogLevel { Debug, Info, Warning, Error };

// Writes "[tag] message" (redacted) to the log sink (stderr by default).
void logLine(const char* tag, const QString& message, LogLevel level = LogLevel::Info);

// Test hook: capture lines instead of printing them (nullptr restores stderr).
using LogSink = void (*)(LogLevel, const QString& line);
void setLogSink(LogSink sink);

}  // namespace ombrix::platform
