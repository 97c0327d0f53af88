/*
 * Folds titles and queries into one comparable key and cuts queries into search tokens.
 * normalizeSearchKey decodes UTF-16 into code points and hands each to foldCodePoint, which drops
 * it, marks a separator or writes a folded character through KeyWriter. normalizeSearchKeyFast
 * repeats the ASCII rules by hand, so a change to the ASCII branch of foldCodePoint has to be made
 * there too, or the two stop giving equal keys. searchTokens and isSearchQueryTooShort work on the
 * folded key, while sqlSearchTokens splits the raw query.
 */
#include "utils/search_keys.h"

#include <QChar>

#include <array>
#include <string>

namespace ombrix {
namespace {

// Folding tables indexed by c - U+00C0 and c - U+0100; 0 stands for "lower-case the code
// point and keep it".
struct FoldRange {
  char16_t first;
  char16_t last;
  char letter;
};

// Runs at compile time. A slot outside the ranges stays 0, such as 0xD8 (Ø), which foldCodePoint
// then lower-cases to ø instead of folding to o.
constexpr std::array<char, 64> buildLatin1Table() {
  std::array<char, 64> t{};
  constexpr FoldRange ranges[] = {
      {0xC0, 0xC5, 'a'}, {0xC7, 0xC7, 'c'}, {0xC8, 0xCB, 'e'}, {0xCC, 0xCF, 'i'},
      {0xD1, 0xD1, 'n'}, {0xD2, 0xD6, 'o'}, {0xD9, 0xDC, 'u'}, {0xDD, 0xDD, 'y'},
      {0xE0, 0xE5, 'a'}, {0xE7, 0xE7, 'c'}, {0xE8, 0xEB, 'e'}, {0xEC, 0xEF, 'i'},
      {0xF1, 0xF1, 'n'}, {0xF2, 0xF6, 'o'}, {0xF9, 0xFC, 'u'}, {0xFD, 0xFD, 'y'},
      {0xFF, 0xFF, 'y'},
  };
  for (const auto& r : ranges)
    for (int c = r.first; c <= r.last; ++c) t[c - 0xC0] = r.letter;
  return t;
}

// The gaps at 0x132-0x133 and 0x152-0x153 stay 0, so Œ becomes œ.
constexpr std::array<char, 128> buildLatinExtATable() {
  std::array<char, 128> t{};
  constexpr FoldRange ranges[] = {
      {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'},
      {0x11C, 0x123, 'g'}, {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x134, 0x135, 'j'},
      {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'}, {0x143, 0x14B, 'n'}, {0x14C, 0x151, 'o'},
      {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'}, {0x168, 0x173, 'u'},
      {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'}, {0x17F, 0x17F, 's'},
  };
  for (const auto& r : ranges)
    for (int c = r.first; c <= r.last; ++c) t[c - 0x100] = r.letter;
  return t;
}

constexpr auto kLatin1 = buildLatin1Table();
constexpr auto kLatinExtA = buildLatinExtATable();

// Holds a separator back until the next character is put, which collapses runs and leaves no space
// at either end: "--a - b--" gives "a b".
class KeyWriter {
 public:
  explicit KeyWriter(qsizetype capacity) { _out.reserve(capacity); }

  void separator() { _pending = true; }

  void put(char32_t c) {
    if (_pending && !_out.isEmpty()) _out.append(QChar(u' '));
    _pending = false;
    if (c < 0x10000) {
      _out.append(QChar(char16_t(c)));
    } else {
      _out.append(QChar(QChar::highSurrogate(c)));
      _out.append(QChar(QChar::lowSurrogate(c)));
    }
  }

  QString take() { return std::move(_out); }

 private:
  QString _out;
  bool _pending = false;
};

void foldCodePoint(char32_t c, KeyWriter& w) {
  for (;;) {
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return w.put(c);
      if (c >= 'A' && c <= 'Z') return w.put(c + 32);
      // Dropped without marking a separator, so "it's" becomes "its", as it does with the curly
      // apostrophes below.
      if (c == '\'') return;
      return w.separator();
    }
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return w.separator();
    if (c <= 0xFF) {
      const char f = kLatin1[c - 0xC0];
      return w.put(f ? char32_t(f) : QChar::toLower(c));
    }
    if (c <= 0x17F) {
      const char f = kLatinExtA[c - 0x100];
      return w.put(f ? char32_t(f) : QChar::toLower(c));
    }
    if (c == 0x02BC) return;
    // A decomposed é (e followed by U+0301) thus gives the same key as the single code point
    // U+00E9.
    if (c >= 0x0300 && c <= 0x036F) return;
    if (c >= 0x0600 && c <= 0x06FF) {
      if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || c == 0x0640) return;
      // Spelling variants share one letter: alef forms become bare alef, teh marbuta becomes heh
      // and alef maksura becomes yeh.
      if (c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0671) return w.put(0x0627);
      if (c == 0x0629) return w.put(0x0647);
      if (c == 0x0649) return w.put(0x064A);
      // U+0663 gives '0' + 3, so a number matches whichever digits it was typed in.
      if (c >= 0x0660 && c <= 0x0669) return w.put('0' + (c - 0x0660));
      if (c >= 0x06F0 && c <= 0x06F9) return w.put('0' + (c - 0x06F0));
      if (c == 0x060C || c == 0x061B || c == 0x061F || (c >= 0x066A && c <= 0x066D) || c == 0x06D4)
        return w.separator();
      return w.put(c);
    }
    if (c >= 0x2000 && c <= 0x206F) {
      if (c == 0x2018 || c == 0x2019 || c == 0x201B) return;
      return w.separator();
    }
    const char32_t lower = QChar::toLower(c);
    // Each branch for values below U+0180 returns, so the loop ends on its second pass at the
    // latest.
    if (lower != c && lower < 0x180) {
      c = lower;  // e.g. the Kelvin sign becomes k, the Angstrom sign a, which fold again
      continue;
    }
    return w.put(lower);
  }
}

bool isAsciiOnly(QStringView text) {
  for (QChar ch : text)
    if (ch.unicode() > 0x7F) return false;
  return true;
}

QStringView clampRunes(QStringView token) {
  // 64 UTF-16 units cannot hold more than 64 code points, so short tokens need no counting.
  if (token.size() <= search_keys::kMaxTokenRunes) return token;
  qsizetype i = 0;
  int runes = 0;
  while (i < token.size() && runes < search_keys::kMaxTokenRunes) {
    if (token[i].isHighSurrogate() && i + 1 < token.size() && token[i + 1].isLowSurrogate())
      i += 2;
    else
      i += 1;
    ++runes;
  }
  return token.first(i);
}

void appendToken(QStringList& out, QStringView token) {
  if (token.isEmpty() || out.size() >= search_keys::kMaxTokens) return;
  // Clamping comes before the comparison, so tokens that differ only after their 64th code point
  // count as one.
  const QStringView clamped = clampRunes(token);
  for (const QString& t : out)
    if (QStringView(t) == clamped) return;
  out.append(clamped.toString());
}

}  // namespace

QString normalizeSearchKey(QStringView text) {
  if (text.isEmpty()) return {};
  KeyWriter w(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = text[i].unicode();
    char32_t c = u;
    if (QChar::isHighSurrogate(u)) {
      if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
        c = QChar::surrogateToUcs4(u, text[i + 1].unicode());
        ++i;
      } else {
        // An unpaired surrogate becomes U+FFFD, which the fold keeps as an ordinary character.
        c = 0xFFFD;
      }
    } else if (QChar::isLowSurrogate(u)) {
      c = 0xFFFD;
    }
    foldCodePoint(c, w);
  }
  return w.take();
}

QString normalizeSearchKeyFast(QStringView text) {
  if (!isAsciiOnly(text)) return normalizeSearchKey(text);
  thread_local std::string scratch(512, '\0');
  // The output cannot outgrow the text, because each space written stands for at least one skipped
  // character. The buffer keeps its size between calls on the same thread.
  if (text.size() > qsizetype(scratch.size())) scratch.assign(size_t(text.size()) * 2, '\0');
  char* out = scratch.data();
  qsizetype len = 0;
  bool pending = false;
  for (QChar ch : text) {
    char c = char(ch.unicode());
    if (c >= 'A' && c <= 'Z') {
      c = char(c + 32);
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      if (c != '\'') pending = true;
      continue;
    }
    if (pending && len > 0) out[len++] = ' ';
    pending = false;
    out[len++] = c;
  }
  return QString::fromLatin1(out, len);
}

bool isSearchQueryTooShort(QStringView query) {
  const QString key = normalizeSearchKey(query);
  int runes = 0;
  char32_t only = 0;
  for (qsizetype i = 0; i < key.size(); ++i) {
    char32_t c = key[i].unicode();
    if (c == u' ') continue;
    if (QChar::isHighSurrogate(c) && i + 1 < key.size()) {
      c = QChar::surrogateToUcs4(char16_t(c), key[i + 1].unicode());
      ++i;
    }
    if (++runes >= 2) return false;
    only = c;
  }
  // One CJK character can be a whole word, so "中" may be searched while a lone "a" is too short.
  return !(runes == 1 && only >= 0x2E80);
}

QStringList searchTokens(QStringView query) {
  QStringList out;
  const QString key = normalizeSearchKey(query);
  if (key.isEmpty()) return out;
  for (QStringView part : QStringView(key).split(u' ', Qt::SkipEmptyParts)) {
    appendToken(out, part);
    if (out.size() >= search_keys::kMaxTokens) break;
  }
  return out;
}

QStringList sqlSearchTokens(QStringView query) {
  QStringList out;
  const QStringView trimmed = query.trimmed();
  qsizetype i = 0;
  const qsizetype n = trimmed.size();
  // A repeated word leaves the list unchanged and uses up none of the six places.
  while (i < n && out.size() < search_keys::kMaxTokens) {
    while (i < n && trimmed[i].isSpace()) ++i;
    const qsizetype start = i;
    while (i < n && !trimmed[i].isSpace()) ++i;
    if (i > start) appendToken(out, trimmed.sliced(start, i - start));
  }
  return out;
}

}  // namespace ombrix
