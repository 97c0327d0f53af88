#pragma once
// Strips personal and account data (provider links and logins, tokens, e-mail addresses,
// device identifiers, IP addresses, pairing codes, host names, file paths) from every text
// that leaves the device in a crash report, a diagnostics line or a log line. Ordered
// regular-expression rules with ASCII word semantics; pure and safe on any thread. The
// program's own resource names ("qrc:/screens/x/qml/View.qml") stay as they are, so a warning
// still says which of its files it comes from.
#include <QString>
#include <exception>

namespace ombrix {

// Messages: cut to 3000, the full rule set, white space folded, capped at max ("…" marks a
// cut). "<unprintable>" when anything fails.
QString scrubText(const QString& value, int max = 300);
// The text form of an exception (what()), scrubbed.
QString scrubText(const std::exception& error, int max = 300);
// scrubText with max 120.
QString scrubBreadcrumb(const QString& text);
// Stack traces: cut to 20000, the reduced rule set (MAC forms, pairing codes, host names
// and long tokens stay), no folding, no cap. Empty when anything fails.
QString scrubStackText(const QString& stackTrace);
// A safe type name: only ASCII letters, digits and "_<>?, " kept, capped at 60; "Error"
// when nothing is left.
QString scrubTypeName(const QString& typeName);
QString scrubTypeName(const std::exception& error);
// A log line: the full rule set with control characters folded, so no line can forge
// another; long lines capped at 2000.
QString scrubLogLine(const QString& line);

namespace crash_scrubber_detail {
// The rule table on its own (full: rules 1–18; reduced: 1–10, 13, 14).
QString apply(const QString& text, bool full);
QString cap(const QString& text, int max);
bool isUpperOrDigit(const QString& text);
}  // namespace crash_scrubber_detail

// The unqualified, demangled runtime type name of an exception ("HttpRequestError").
QString runtimeTypeName(const std::exception& error);

}  // namespace ombrix
