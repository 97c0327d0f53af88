#pragma once
// One logging call with the component tag ("[CatalogDB] ..."); every line goes through the
// redactor so that provider logins in URLs never reach a log.
#include <QString>

#include <cstddef>

namespace ombrix::platform {

// Removes credentials from a text bound for a log or an error message: Xtream logins in
// queries, forms and stream paths (/live/<user>/<pass>/..., the bare /<user>/<pass>/<id>),
// user:pass@ in URL authorities, tokens and keys (query, JSON members, header lines such as
// "apikey: ..." and "Authorization: ..."), also when percent-encoded inside another URL.
// Control characters come out as visible escapes (\n, \x1b, ...), so a message can never
// forge a log line. Idempotent.
QString redact(const QString& text);
// The same over UTF-8 bytes (malformed sequences replaced); a plain entry for fuzzing.
QString redactUtf8(const char* data, size_t size);

enum class LogLevel { Debug, Info, Warning, Error };

// Writes "[tag] message" (redacted) to the log sink (stderr by default).
void logLine(const char* tag, const QString& message, LogLevel level = LogLevel::Info);
// The same for a trace of the program's own state read back by a test driver (routes, focus ids,
// the titles shown): redacted, but not passed through the filter, whose rules by shape would
// take a long title or id for a token and the driver could no longer read the line.
void traceLine(const char* tag, const QString& message);

// A further filter every line passes after redaction (the crash scrubber installs one at
// start-up); nullptr removes it. May be called from any thread.
using LogFilter = QString (*)(const QString& line);
void setLogFilter(LogFilter filter);

// Test hook: capture lines instead of printing them (nullptr restores stderr).
using LogSink = void (*)(LogLevel, const QString& line);
void setLogSink(LogSink sink);

}  // namespace ombrix::platform
