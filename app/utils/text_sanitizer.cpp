/*
 * Strips names down to a fixed set of scripts, collapses runs of spaces and trims spaces, "|" and
 * ":" from both ends. clean works on UTF-16 and cleanUtf8 on UTF-8 bytes; both first look for text
 * that needs no change, then filter through keepCodePoint and trim last. A change to the rules has
 * to reach both paths and their quick checks, or the two forms of a name would differ.
 */
#include "utils/text_sanitizer.h"

namespace ombrix {

namespace {

inline bool isEdgeChar(char16_t c) { return c == u' ' || c == u'|' || c == u':'; }

// Works as a list of what to keep, so a code point outside these ranges is dropped, including
// tabs, line breaks and curly quotes. Nothing is put in its place: "A", tab, "B" becomes "AB".
inline bool keepCodePoint(char32_t cp) {
  if (cp < 0x20) return false;
  if (cp <= 0x7E) return true;
  if (cp < 0xB0) return false;
  if (cp <= 0x024F) return true;  // degree sign .. Latin Extended-B
  if (cp < 0x0370) return false;
  if (cp <= 0x04FF) return true;  // Greek, Cyrillic
  if (cp < 0x0590) return false;
  if (cp <= 0x06FF) return true;  // Hebrew, Arabic
  // Thai, CJK ideographs, flag letters and pictographs. The last two lie above U+FFFF, so clean()
  // meets them as surrogate pairs.
  if (cp >= 0x0E00 && cp <= 0x0E7F) return true;
  if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  if (cp >= 0x1F1E0 && cp <= 0x1F1FF) return true;
  if (cp >= 0x1F300 && cp <= 0x1F9FF) return true;
  return false;
}

}  // namespace

bool TextSanitizer::isCleanAscii(const QString& text) {
  const qsizetype n = text.size();
  if (n == 0) return true;
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  if (isEdgeChar(p[0]) || isEdgeChar(p[n - 1])) return false;
  char16_t prev = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x20 || c > 0x7E) return false;
    if (c == u' ' && prev == u' ') return false;
    prev = c;
  }
  return true;
}

// Returns true when out holds a changed text. On false the caller keeps using text, since out may
// be untouched or hold an equal copy.
bool TextSanitizer::cleanUtf8(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n == 0) return false;
  // Fast check: printable ASCII, no double space, no edge character at either end.
  bool clean = !isEdgeChar(p[0]) && !isEdgeChar(p[n - 1]);
  for (size_t i = 0; clean && i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c > 0x7E || (c == ' ' && i > 0 && p[i - 1] == ' ')) clean = false;
  }
  if (clean) return false;

  // text must not be a view into out, which is emptied here while text is still to be read.
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 1;
    char32_t cp = c;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    if (i + len > n) break;  // cut sequence (not valid input)
    // Each following byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, é.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (keepCodePoint(cp) && !(cp == ' ' && !out.empty() && out.back() == ' ')) out.append(text.data() + i, len);
    i += len;
  }
  // Trimming follows the filter because a dropped character can expose an edge one. Going byte by
  // byte works since the bytes of multi-byte UTF-8 sequences are all 0x80 or above.
  size_t start = 0;
  while (start < out.size() && isEdgeChar(char16_t(static_cast<unsigned char>(out[start])))) ++start;
  size_t end = out.size();
  while (end > start && isEdgeChar(char16_t(static_cast<unsigned char>(out[end - 1])))) --end;
  // The tail goes first; erasing the front would shift the position that end refers to.
  out.erase(end);
  out.erase(0, start);
  return out != text;
}

QString TextSanitizer::clean(const QString& text) {
  if (text.isEmpty()) return text;
  if (isCleanAscii(text)) return text;

  const qsizetype n = text.size();
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  QString out;
  // Filtering only removes units, so n is enough for the raw writes below.
  out.resize(n);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  qsizetype len = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Only a high surrogate followed by a low one forms a code point; lone halves go.
      if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
        if (keepCodePoint(cp)) {
          o[len++] = c;
          o[len++] = p[i + 1];
        }
        // Skips the low half whether or not the pair was kept.
        ++i;
      }
      continue;
    }
    if (!keepCodePoint(c)) continue;
    if (c == u' ' && len > 0 && o[len - 1] == u' ') continue;  // collapse space runs
    o[len++] = c;
  }
  qsizetype start = 0;
  while (start < len && isEdgeChar(o[start])) ++start;
  qsizetype end = len;
  while (end > start && isEdgeChar(o[end - 1])) --end;
  if (start == 0) {
    out.truncate(end);
    return out;
  }
  return out.mid(start, end - start);
}

}  // namespace ombrix
