// Text rules shared by the scanner and the guide file reader: normKey, isRealTvgId, the
// title/description cleaner and the XMLTV time parser.
#include "services/epg/xmltv_text.h"

#include "services/epg/xmltv_scanner.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ombrix {

namespace xmltv_detail {

// Decodes shortest-form UTF-8 only: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. Lead bytes C0,
// C1 and F5 upward match no branch and end as malformed. p[0] is read without a check, so the
// caller must make sure p < end.
int utf8At(const uint8_t* p, const uint8_t* end, int* len) {
  const uint8_t c = p[0];
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  // Tests the bound before reading p[k], so a sequence cut off by end counts as malformed instead
  // of being read past the buffer.
  auto cont = [&](int k) { return p + k < end && (p[k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) {
      *len = 2;
      return (c & 0x1F) << 6 | (p[1] & 0x3F);
    }
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (cont(1) && cont(2)) {
      const int v = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      // Refuses overlong forms and surrogates: E0 80 80 decodes to 0 and ED A0 80 to 0xD800, and
      // both fall through to the malformed result.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        *len = 3;
        return v;
      }
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const int v = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        *len = 4;
        return v;
      }
    }
  }
  *len = 1;
  // Consuming a single byte lets the caller resume at the very next one: E2 82 41 gives -1, -1 and
  // then 'A', so a broken sequence never swallows a good character.
  return -1;
}

// Does no range check: dst needs room for the whole sequence, and a negative cp would go out as
// one byte, so callers turn -1 into U+FFFD first.
int utf8Put(char* dst, int cp) {
  if (cp < 0x80) {
    dst[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    dst[0] = char(0xC0 | cp >> 6);
    dst[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    dst[0] = char(0xE0 | cp >> 12);
    dst[1] = char(0x80 | (cp >> 6 & 0x3F));
    dst[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  dst[0] = char(0xF0 | cp >> 18);
  dst[1] = char(0x80 | (cp >> 12 & 0x3F));
  dst[2] = char(0x80 | (cp >> 6 & 0x3F));
  dst[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

bool isBlankCp(int cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      // The range stops at U+200A, so the zero-width space U+200B is not a blank and is kept as
      // text.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string toValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  bool ascii = true;
  for (const uint8_t* q = p; q < end; ++q) {
    if (*q >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII is already valid UTF-8, so the decode loop is skipped for it.
  if (ascii) return std::string(bytes);
  std::string out;
  // Only a starting size: each malformed byte grows to the three bytes of U+FFFD, so badly broken
  // input can outgrow it and append reallocates.
  out.reserve(bytes.size() + 8);
  char tmp[4];
  while (p < end) {
    int len;
    int cp = utf8At(p, end, &len);
    if (cp < 0) cp = 0xFFFD;
    out.append(tmp, size_t(utf8Put(tmp, cp)));
    p += len;
  }
  return out;
}

namespace {

inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Appends src to out with every CDATA section replaced by its content; an unclosed section is
// kept as written from its opening marker on.
void unwrapCdata(const char* src, size_t len, std::vector<char>& out) {
  static constexpr std::string_view kOpen = "<![CDATA[";
  static constexpr std::string_view kClose = "]]>";
  out.clear();
  const std::string_view s(src, len);
  size_t i = 0;
  while (i < len) {
    const size_t open = s.find(kOpen, i);
    if (open == std::string_view::npos) {
      out.insert(out.end(), src + i, src + len);
      break;
    }
    out.insert(out.end(), src + i, src + open);
    const size_t contentAt = open + kOpen.size();
    // The search begins after the opening marker, so a second opening marker inside a section is
    // plain content up to the first "]]>".
    const size_t close = s.find(kClose, contentAt);
    if (close == std::string_view::npos) {
      out.insert(out.end(), src + open, src + len);
      break;
    }
    out.insert(out.end(), src + contentAt, src + close);
    i = close + kClose.size();
  }
}

// Collects the cleaned text in dst. A blank only sets pending, and the space is written together
// with the next visible character, so runs collapse to one space and leading or trailing blanks
// never reach dst.
struct Emitter {
  char* dst;
  int byteLimit;
  // Counts code points, the collapsed space included; a negative value means no limit.
  int charLimit;
  int written = 0;
  int chars = 0;
  bool pending = false;

  // False when the code point does not fit: the text ends there.
  bool put(int cp) {
    if (isBlankCp(cp)) {
      if (written > 0) pending = true;
      return true;
    }
    // U+0085 is dropped only at the start. Later on it is written like a normal character, and
    // cleanText strips it from the end.
    if (cp == 0x85 && written == 0) return true;
    const int extra = pending ? 1 : 0;
    const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // The waiting space and the character must fit together, so a cut never splits a sequence or
    // leaves a space at the end: with byteLimit 5, "abc" plus a blank and a two-byte letter needs
    // 6, and the text stays "abc".
    if (written + extra + bytes > byteLimit) return false;
    if (charLimit >= 0 && chars + extra + 1 > charLimit) return false;
    if (pending) {
      dst[written++] = ' ';
      pending = false;
    }
    written += utf8Put(dst + written, cp);
    chars += extra + 1;
    return true;
  }
};

// Entity at src[i] == '&'. Returns bytes consumed (0: not an entity, '&' is ordinary) and
// the code point in *cp (-1 when the reference is dropped).
size_t entity(const char* src, size_t i, size_t len, int* cp) {
  // The ';' must lie within 11 bytes after the '&', which leaves at most 10 characters for the
  // name. A stray '&' in long text therefore costs a short look ahead, not a scan to the end.
  const size_t limit = std::min(len, i + 12);
  size_t semi = i + 1;
  while (semi < limit && src[semi] != ';') ++semi;
  if (semi >= limit) return 0;
  const std::string_view name(src + i + 1, semi - i - 1);
  if (name == "amp") *cp = '&';
  else if (name == "lt") *cp = '<';
  else if (name == "gt") *cp = '>';
  else if (name == "quot") *cp = '"';
  else if (name == "apos") *cp = '\'';
  else if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    int64_t v = 0;
    for (const char ch : digits) {
      int d;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      else return 0;
      // Clamping at 0x110000 keeps long digit strings from overflowing. A clamped value stays
      // clamped on further digits and is then dropped as out of range.
      v = std::min<int64_t>(v * (hex ? 16 : 10) + d, 0x110000);
    }
    *cp = (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) ? -1 : int(v);
  } else {
    return 0;
  }
  // Counts both the '&' and the ';': for "&amp;" semi is i + 4, so 5 bytes are consumed.
  return semi - i + 1;
}

}  // namespace

// Writes at most byteLimit bytes to dst, adds no terminator and returns the length. CDATA is
// unwrapped first, so tags and entities inside a section are handled like those outside; one pass
// then drops tags, decodes entities and collapses blanks through Emitter.
int cleanText(const char* src, size_t len, char* dst, int byteLimit, int charLimit) {
  // Reused by later calls on the same thread to save allocations; src may point into it until this
  // call returns.
  thread_local std::vector<char> cdata;
  if (std::string_view(src, len).find("<![CDATA[") != std::string_view::npos) {
    unwrapCdata(src, len, cdata);
    src = cdata.data();
    len = cdata.size();
  }
  Emitter out{dst, byteLimit, charLimit};
  const auto* u = reinterpret_cast<const uint8_t*>(src);
  const uint8_t* uend = u + len;
  // Turns false once no '>' is left ahead. Every later '<' is then plain text without another
  // search, which keeps the pass linear on input full of '<'.
  bool markup = true;
  size_t i = 0;
  while (i < len) {
    const uint8_t c = u[i];
    if (c >= 0x80) {
      int n;
      int cp = utf8At(u + i, uend, &n);
      if (!out.put(cp < 0 ? 0xFFFD : cp)) break;
      i += size_t(n);
      continue;
    }
    if (c == '<' && markup) {
      const void* gt = i + 1 < len ? std::memchr(src + i + 1, '>', len - i - 1) : nullptr;
      if (!gt) {
        // A tag needs at least one character between its brackets: "a<b>c" becomes "ac" with no
        // space put in, while "<>" is kept as text.
        markup = false;
      } else if (static_cast<const char*>(gt) > src + i + 1) {
        i = size_t(static_cast<const char*>(gt) - src) + 1;
        continue;
      }
      if (!out.put('<')) break;
      ++i;
      continue;
    }
    if (c == '&') {
      int cp = 0;
      const size_t used = entity(src, i, len, &cp);
      if (used > 0) {
        // The decoded character goes straight to put and is not scanned again, so "&lt;b&gt;"
        // stays as the visible text "<b>" and "&amp;lt;" becomes "&lt;". A dropped reference (-1)
        // is consumed without output.
        if (cp >= 0 && !out.put(cp)) break;
        i += used;
        continue;
      }
    }
    if (!out.put(c)) break;
    ++i;
  }
  // put leaves no trailing space of its own, but removing a final U+0085 (C2 85) can expose the
  // space written before it, hence the loop over both.
  int n = out.written;
  for (;;) {
    if (n > 0 && dst[n - 1] == ' ') --n;
    else if (n > 1 && uint8_t(dst[n - 2]) == 0xC2 && uint8_t(dst[n - 1]) == 0x85) n -= 2;
    else break;
  }
  return n;
}

// Turns a time such as "20240301123000 +0100" into Unix seconds in UTC. At least the eight date
// digits are required; otherwise it returns false and leaves *out alone.
bool parseSeconds(std::string_view v, int64_t* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(v.data());
  const size_t len = v.size();
  size_t n = 0;
  while (n < len && isDigit(s[n])) ++n;
  if (n < 8) return false;
  // Missing time digits read as 0, so a bare date means midnight; digits after the fourteenth are
  // ignored.
  auto dig = [&](size_t k) -> int64_t { return k < n && k < 14 ? s[k] - '0' : 0; };
  int64_t year = dig(0) * 1000 + dig(1) * 100 + dig(2) * 10 + dig(3);
  int64_t month = dig(4) * 10 + dig(5);
  const int64_t day = dig(6) * 10 + dig(7);
  const int64_t hour = dig(8) * 10 + dig(9);
  const int64_t minute = dig(10) * 10 + dig(11);
  const int64_t second = dig(12) * 10 + dig(13);

  // Minutes east of UTC; without a usable zone the time is taken as UTC.
  int64_t offset = 0;
  // Takes the first sign followed by two hour digits, an optional colon and two minute digits:
  // "+0100" and "+01:00" both give 60, "-0530" gives -330. A sign that does not fit is passed
  // over.
  for (size_t i = n; i < len; ++i) {
    if (s[i] != '+' && s[i] != '-') continue;
    if (len - i - 1 < 2) break;
    if (!isDigit(s[i + 1]) || !isDigit(s[i + 2])) continue;
    size_t j = i + 3;
    if (j < len && s[j] == ':') ++j;
    if (j + 1 < len && isDigit(s[j]) && isDigit(s[j + 1])) {
      const int64_t h = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
      const int64_t m = (s[j] - '0') * 10 + (s[j + 1] - '0');
      offset = (s[i] == '-' ? -1 : 1) * (h * 60 + m);
      break;
    }
  }

  // Rounds toward minus infinity, unlike C++ division, so month 00 gives m0 = -1 and addYears =
  // -1, which is December of the year before. Month 13 likewise becomes January of the next year.
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  const int64_t m0 = month - 1;
  const int64_t addYears = floorDiv(m0, 12);
  year += addYears;
  month = m0 - addYears * 12 + 1;
  // Years are counted from March, so the leap day falls at the very end of a year and needs no
  // special case; January and February belong to the year before.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month <= 2 ? month + 9 : month - 3;
  // 146097 is the number of days in 400 years and 719468 moves day 0 to 1970-01-01. For
  // 2024-03-01, era is 5, yoe 24 and mp 0: 730485 + 8760 + 6 - 719468 = 19783 days.
  const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 +
                       day - 1 - 719468;
  *out = days * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  return true;
}

}  // namespace xmltv_detail

// ---- normKey ----------------------------------------------------------------------------

namespace {

using xmltv_detail::isBlankCp;

inline bool isAz(char32_t c) { return c >= 'a' && c <= 'z'; }
// The underscore joins words, so "hd_1" is tested as one word and survives as "hd1".
inline bool isWordCp(char32_t c) {
  return isAz(c) || (c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z');
}

// Expects lower-cased input and compares the whole word; the length check matches the shortest and
// longest token.
bool isQualityWord(const char32_t* w, size_t n) {
  static constexpr std::string_view kTokens[] = {"hd",   "sd",  "lq",  "hq",   "4k",  "fhd",
                                                 "uhd",  "hevc", "x265", "h265", "h264"};
  if (n < 2 || n > 4) return false;
  for (const auto& t : kTokens) {
    if (t.size() != n) continue;
    bool eq = true;
    for (size_t k = 0; k < n; ++k) {
      if (w[k] != char32_t(t[k])) {
        eq = false;
        break;
      }
    }
    if (eq) return true;
  }
  return false;
}

// Lower-cased code points of the text; only the mappings that can produce ASCII matter here.
void lowerCodePoints(std::string_view utf8, std::vector<char32_t>& cps) {
  cps.clear();
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    int len;
    int cp = xmltv_detail::utf8At(p, end, &len);
    p += len;
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 'A' && cp <= 'Z') cp |= 0x20;
    else if (cp == 0x212A) cp = 'k';            // KELVIN SIGN
    else if (cp == 0x0130) {                    // I WITH DOT ABOVE: "i" + combining dot
      // The combining dot is no word character, so it splits the word here, but the pieces are
      // joined again in the key.
      cps.push_back('i');
      cp = 0x0307;
    }
    cps.push_back(char32_t(cp));
  }
}

// Trims the text, drops a country prefix and joins the remaining words without quality words or
// separators: "UK: News One HD" becomes "newsone". Non-ASCII letters are left out like
// punctuation, and the key is empty when nothing remains, as for "HD".
std::string normKeyCps(std::vector<char32_t>& k) {
  size_t b = 0;
  size_t e = k.size();
  while (b < e && (isBlankCp(int(k[b])) || k[b] == 0x85)) ++b;
  while (e > b && (isBlankCp(int(k[e - 1])) || k[e - 1] == 0x85)) --e;
  if (b == e) return {};

  // Country prefix such as "uk:", "de |", "uk hd -".
  size_t i = b;
  while (i < e && isAz(k[i])) ++i;
  const size_t wl = i - b;
  // Two or three letters followed by a digit or underscore are the start of a longer word, and a
  // leading quality word is no country.
  if ((wl == 2 || wl == 3) && !(i < e && ((k[i] >= '0' && k[i] <= '9') || k[i] == '_')) &&
      !isQualityWord(&k[b], wl)) {
    size_t j = i;
    for (;;) {
      while (j < e && isBlankCp(int(k[j]))) ++j;
      size_t w = j;
      while (w < e && isWordCp(k[w])) ++w;
      if (w > j && isQualityWord(&k[j], w - j)) {
        j = w;
        continue;
      }
      break;
    }
    // Only a separator makes the letters a prefix: "uk | news" gives "news", but "uk news" keeps
    // them and gives "uknews".
    if (j < e && (k[j] == '-' || k[j] == ':' || k[j] == '|')) b = j + 1;
  }

  std::string out;
  size_t p = b;
  while (p < e) {
    if (!isWordCp(k[p])) {
      ++p;
      continue;
    }
    size_t w = p;
    while (w < e && isWordCp(k[w])) ++w;
    if (!isQualityWord(&k[p], w - p)) {
      // Word characters are all ASCII, so the narrowing to char loses nothing.
      for (size_t q = p; q < w; ++q)
        if (k[q] != '_') out.push_back(char(k[q]));
    }
    p = w;
  }
  return out;
}

}  // namespace

std::string normKeyUtf8(std::string_view utf8) {
  thread_local std::vector<char32_t> scratch;
  lowerCodePoints(utf8, scratch);
  return normKeyCps(scratch);
}

// Goes through the UTF-8 version so that both forms always give the same key.
QString normKey(QStringView text) {
  return QString::fromStdString(normKeyUtf8(text.toUtf8().toStdString()));
}

bool isRealTvgIdUtf8(std::string_view id) {
  return !id.empty() && !id.starts_with("m3u_") && !id.starts_with("tmp_");
}

// Must follow the same rule as isRealTvgIdUtf8. The prefixes are case-sensitive, and a bare prefix
// is rejected too.
bool isRealTvgId(QStringView id) {
  return !id.isEmpty() && !id.startsWith(u"m3u_") && !id.startsWith(u"tmp_");
}

}  // namespace ombrix
