#pragma once
// Provider names arrive with control characters, stray symbols, runs of spaces and list
// separators at the ends. Every place that shows, compares or stores a provider name goes
// through TextSanitizer::clean.
#include <QString>

namespace ombrix {

class TextSanitizer {
public:
  // Clean single-line text. A clean printable-ASCII name comes back as the same QString
  // (shared data, no allocation). Safe on any thread.
  static QString clean(const QString& text);

  // True when clean(text) would return text unchanged through the fast path.
  static bool isCleanAscii(const QString& text);
};

}  // namespace ombrix
