#pragma once
// Provider names arrive with control characters, stray symbols, runs of spaces and list
// separators at the ends. Every place that shows, compares or stores a provider name goes
// through TextSanitizer::clean.
#include <QString>
#include <string>
#include <string_view>

namespace ombrix {

class TextSanitizer {
public:
  // Clean single-line text. A clean printable-ASCII name comes back as the same QString
  // (shared data, no allocation). Safe on any thread.
  static QString clean(const QString& text);

  // True when clean(text) would return text unchanged through the fast path.
  static bool isCleanAscii(const QString& text);

  // clean() on valid UTF-8 without converting: false when the text is already clean (out is
  // left alone), else true with the cleaned text in out.
  static bool cleanUtf8(std::string_view text, std::string& out);
};

}  // namespace ombrix
