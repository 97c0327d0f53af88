/*
 * Scans the bytes of playlist lines in place for white space, attributes, the title and stream
 * links. The results are views into the caller's text, so that text must outlive them. The
 * attribute scan fills one array in three passes, and the order of the passes decides which
 * spelling of a value wins. The title and the inline link both start from the same comma search,
 * which counts double quotes. Nothing is kept between calls; the tables are compile-time
 * constants.
 */
#include "services/m3u/m3u_text.h"

#include <array>
#include <cstring>

namespace ombrix::m3u {

namespace {

inline unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Two- and three-byte white space: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF.
bool isWideSpace2(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

bool isWideSpace3(unsigned char a, unsigned char b, unsigned char c) {
  switch (a) {
    case 0xE1:
      return b == 0x9A && c == 0x80;
    case 0xE2:
      // With 80 as the middle byte, the last bytes 80 to 8A spell U+2000 to U+200A, and A8, A9 and
      // AF spell U+2028, U+2029 and U+202F.
      if (b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
      return b == 0x81 && c == 0x9F;
    case 0xE3:
      return b == 0x80 && c == 0x80;
    case 0xEF:
      return b == 0xBB && c == 0xBF;
    default:
      return false;
  }
}

inline bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Bytes from 0x80 up stay false, so a key holds ASCII only.
constexpr auto kKeyChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  return t;
}();

// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index.
inline bool isKeyChar(char c) { return kKeyChars[static_cast<unsigned char>(c)]; }

std::optional<Attr> attrOf(std::string_view key) {
  static constexpr std::pair<std::string_view, Attr> kKeys[] = {
      {"tvg-id", Attr::tvgId},           {"tvgId", Attr::tvgIdAlias},
      {"tvg-name", Attr::tvgName},       {"tvgName", Attr::tvgNameAlias},
      {"tvg-logo", Attr::tvgLogo},       {"tvgLogo", Attr::tvgLogoAlias},
      {"group-title", Attr::groupTitle}, {"groupTitle", Attr::groupTitleAlias},
      {"tvg-chno", Attr::tvgChno},       {"tvgChno", Attr::tvgChnoAlias},
      {"tvg-program", Attr::tvgProgram}, {"tvgProgram", Attr::tvgProgramAlias},
      {"tvgprogram", Attr::tvgProgramLower},
  };
  // Rejects by length before comparing: the shortest key, "tvgId", has 5 bytes and the longest,
  // "group-title" and "tvg-program", have 11. A new key outside this range needs new bounds. The
  // comparison is case-sensitive.
  if (key.size() < 5 || key.size() > 11) return std::nullopt;
  for (const auto& [name, attr] : kKeys)
    if (name == key) return attr;
  return std::nullopt;
}

// The key that ends (after optional white space) just before s[eq], within [from, eq).
std::string_view keyBefore(std::string_view s, size_t from, size_t eq) {
  // Walks left from the "=" over white space, then over key characters. In "-1 tvg-id =" k stops
  // after the "d" and b before the "t". If another character, such as a quote, stands before the
  // "=", the result is empty. The limit at from keeps the walk out of a value that was already
  // consumed.
  size_t k = eq;
  // Usually the key ends right at the "=".
  while (k > from && !(isKeyChar(s[k - 1]))) {
    const size_t w = spaceBefore(s, k);
    if (w == 0) break;
    k -= w;
  }
  size_t b = k;
  while (b > from && isKeyChar(s[b - 1])) --b;
  return s.substr(b, k - b);
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size()) {
    // Printable ASCII is never white space.
    if (const unsigned char c = byteAt(s, i); c > 0x20 && c < 0x80) break;
    // Reached only for control bytes, the space and non-ASCII bytes.
    const size_t w = spaceAt(s, i);
    if (w == 0) break;
    i += w;
  }
  return i;
}

// One scan of key<ws>=<ws>'quote'value'quote'; later matches overwrite.
void scanQuoted(std::string_view line, char quote, ExtInfAttributes& out) {
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos) return;
    // The value is looked at before the key: most "=" of the other pass's kind end here.
    const size_t v = skipSpace(line, eq + 1);
    if (v < line.size() && line[v] == quote) {
      // A value without its closing quote is no match; the scan then goes on behind this "=".
      const size_t close = line.find(quote, v + 1);
      if (close != std::string_view::npos) {
        const std::string_view key = keyBefore(line, pos, eq);
        if (!key.empty()) {
          if (const auto a = attrOf(key)) out.values[size_t(*a)] = trim(line.substr(v + 1, close - v - 1));
          pos = close + 1;
          continue;
        }
      }
    }
    pos = eq + 1;
  }
}

// key<ws>=<ws>value with a value of characters other than white space, "," and '"'; only
// keys still absent are added.
void scanUnquoted(std::string_view line, ExtInfAttributes& out) {
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos) return;
    // The value first: a quoted one (the usual case) has none, and its key need not be found.
    const size_t v = skipSpace(line, eq + 1);
    // The value ends at a comma, a double quote or white space: tvg-chno=12,News gives "12". A
    // double-quoted value gives e == v and is passed over.
    size_t e = v;
    while (e < line.size() && line[e] != ',' && line[e] != '"' && spaceAt(line, e) == 0) ++e;
    if (e > v) {
      const std::string_view key = keyBefore(line, pos, eq);
      if (!key.empty()) {
        // A key found with an empty quoted value counts as present, so it is not filled in here.
        if (const auto a = attrOf(key); a && !out.values[size_t(*a)]) out.values[size_t(*a)] = trim(line.substr(v, e - v));
        pos = e;
        continue;
      }
    }
    pos = eq + 1;
  }
}

// The network schemes the player's engine opens.
constexpr std::string_view kStreamSchemes[] = {"https", "http", "rtmps", "rtmp", "rtsps", "rtsp",
                                               "udp",   "rtp",  "srt",   "mmsh", "mms"};

}  // namespace

// A multi-byte character cut off by the end of the text yields 0, so no byte past the view is
// read.
size_t spaceAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char c = byteAt(s, i);
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  if (c == 0xC2) return i + 1 < s.size() && isWideSpace2(c, byteAt(s, i + 1)) ? 2 : 0;
  if (c >= 0xE1 && c <= 0xEF && i + 2 < s.size() && isWideSpace3(c, byteAt(s, i + 1), byteAt(s, i + 2))) return 3;
  return 0;
}

// Mirror of spaceAt: the last byte alone does not identify a wide space, so the whole two-byte and
// then three-byte sequence before i is tested.
size_t spaceBefore(std::string_view s, size_t i) {
  if (i == 0 || i > s.size()) return 0;
  const unsigned char c = byteAt(s, i - 1);
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  if (i >= 2 && isWideSpace2(byteAt(s, i - 2), c)) return 2;
  if (i >= 3 && isWideSpace3(byteAt(s, i - 3), byteAt(s, i - 2), c)) return 3;
  return 0;
}

std::string_view trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  // Fast path: printable ASCII at both ends.
  if (e > 0 && byteAt(s, 0) > 0x20 && byteAt(s, 0) < 0x80 && byteAt(s, e - 1) > 0x20 && byteAt(s, e - 1) < 0x80) return s;
  // On text of white space only, b reaches e here, the second loop does not run and the result is
  // empty.
  while (b < e) {
    const size_t w = spaceAt(s, b);
    if (w == 0) break;
    b += w;
  }
  while (e > b) {
    const size_t w = spaceBefore(s, e);
    if (w == 0) break;
    e -= w;
  }
  return s.substr(b, e - b);
}

// Only s is folded to lower case; a prefix with capitals in it would never match. Non-ASCII
// letters are compared byte by byte.
bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (asciiLower(s[i]) != lowerPrefix[i]) return false;
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view lowerSuffix) {
  if (s.size() < lowerSuffix.size()) return false;
  return startsWithNoCase(s.substr(s.size() - lowerSuffix.size()), lowerSuffix);
}

bool containsNoCase(std::string_view s, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (s.size() < lowerNeedle.size()) return false;
  const char first = lowerNeedle[0];
  // Both cases of the first byte are prepared once, so most positions are dismissed without a
  // prefix comparison.
  const char firstUpper = (first >= 'a' && first <= 'z') ? char(first - 32) : first;
  for (size_t i = 0; i + lowerNeedle.size() <= s.size(); ++i) {
    if (s[i] != first && s[i] != firstUpper) continue;
    if (startsWithNoCase(s.substr(i), lowerNeedle)) return true;
  }
  return false;
}

ExtInfAttributes parseExtInfAttributes(std::string_view line) {
  ExtInfAttributes out;
  scanQuoted(line, '"', out);
  // The single-quote pass overrides what the first pass found; it is skipped when the line has no
  // such quote.
  if (line.find('\'') != std::string_view::npos) scanQuoted(line, '\'', out);
  // Must run last, because it fills only gaps. For tvg-name='A B' it would read just "'A", but the
  // pass before has already stored "A B".
  scanUnquoted(line, out);
  return out;
}

// A comma counts as outside quotes when an even number of double quotes precedes it. In
// tvg-name="Doe, John",News the first comma has one quote before it and is skipped; the second has
// two and is returned.
size_t titleComma(std::string_view line) {
  const size_t first = line.find(',');
  size_t quotes = 0;  // double quotes before `from`
  size_t from = 0;
  for (size_t comma = first; comma != std::string_view::npos; comma = line.find(',', comma + 1)) {
    for (size_t q = line.find('"', from); q < comma; q = line.find('"', q + 1)) ++quotes;
    // The next round counts quotes from here on, so each quote is counted once and the search
    // stays linear.
    from = comma;
    if (quotes % 2 == 0) return comma;
  }
  return first;  // unbalanced quotes: the first comma
}

std::optional<std::string_view> titleOfExtInf(std::string_view line) {
  const size_t comma = titleComma(line);
  // A comma at the very end gives no title, while a comma followed by white space alone gives an
  // empty one.
  if (comma == std::string_view::npos || comma + 1 >= line.size()) return std::nullopt;
  return trim(line.substr(comma + 1));
}

std::optional<std::string_view> streamUrlInExtInf(std::string_view line) {
  const size_t comma = titleComma(line);
  const std::string_view text = comma == std::string_view::npos ? line : line.substr(comma + 1);
  size_t from = 0;
  while (true) {
    const size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) return std::nullopt;
    // Moves past this "://" before it is judged, so each round makes progress when the scheme is
    // unknown or nothing follows it.
    from = sep + 1;
    size_t start = std::string_view::npos;
    for (std::string_view scheme : kStreamSchemes) {
      if (sep >= scheme.size() && startsWithNoCase(text.substr(sep - scheme.size()), scheme)) {
        start = sep - scheme.size();
        break;
      }
    }
    if (start == std::string_view::npos) continue;
    size_t end = sep + 3;
    while (end < text.size() && spaceAt(text, end) == 0) ++end;
    if (end > sep + 3) return text.substr(start, end - start);
  }
}

bool isPlayableUrl(std::string_view text) {
  const std::string_view t = trim(text);
  for (std::string_view scheme : kStreamSchemes) {
    if (startsWithNoCase(t, scheme) && t.substr(scheme.size()).substr(0, 3) == "://") return true;
  }
  return false;
}

std::string_view schemeOf(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return {};
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
  }
  return {};
}

}  // namespace ombrix::m3u
