/*
 * Builds sort keys from search keys and tells Arabic category names from others. The key builder
 * asks about the title as shown before it drops a leading article, then widens digit runs so that
 * plain string comparison orders numbers by value. Both the block test and the hamza test walk the
 * text by code point through one shared helper. No state is kept between calls.
 */
#include "utils/collation_key.h"

#include <QChar>

#include "utils/search_keys.h"
#include "utils/arabic_content.h"

namespace ombrix {
namespace {

constexpr int kNumberWidth = 10;

bool isArabicBlock(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}


// The length bounds follow from the word list, "arab" with four letters and "arabic" with six;
// widen them when adding a shorter or longer word.
bool isArabicCategoryWord(QStringView word) {
  static const char16_t* const kWords[] = {u"arabic", u"arab", u"arabe", u"arabes",
                                           u"arabia", u"arabi", u"araby"};
  if (word.size() < 4 || word.size() > 6) return false;
  for (const char16_t* w : kWords)
    if (word.compare(QStringView(w), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Calls f(codePoint) for each code point (lone surrogates as themselves) until f answers true.
template <typename F>
bool anyCodePoint(QStringView text, F f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
      ++i;
    }
    if (f(c)) return true;
  }
  return false;
}

// Asks the normaliser itself what it drops, so this walk agrees with the keys it produces.
bool searchKeyIsEmpty(char32_t c) {
  const char32_t buf[1] = {c};
  return normalizeSearchKey(QString::fromUcs4(buf, 1)).trimmed().isEmpty();
}

}  // namespace

namespace collation_detail {

// Walks in two stages: up to the first letter that survives normalisation, then, after a plain
// alef, through the dropped marks behind it. A combining madda or hamza there counts like the
// precomposed letter. Alef, U+0654, lam gives true; alef, lam gives false.
bool hasHamzatedLeadAlef(QStringView title) {
  bool seenPlainAlef = false;
  bool answer = false;
  anyCodePoint(title, [&](char32_t c) {
    const bool hamzated = c == 0x0622 || c == 0x0623 || c == 0x0625;
    if (!seenPlainAlef) {
      // Tested before the normaliser is asked, so these letters count whatever it makes of them.
      if (hamzated) {
        answer = true;
        return true;
      }
      if (searchKeyIsEmpty(c)) return false;
      seenPlainAlef = c == 0x0627;
      return !seenPlainAlef;  // any other first letter ends the walk with false
    }
    if (searchKeyIsEmpty(c)) {
      if (c == 0x0653 || c == 0x0654 || c == 0x0655) {
        answer = true;
        return true;
      }
      return false;
    }
    return true;  // the next letter after a plain alef: no hamza on it
  });
  return answer;
}

}  // namespace collation_detail

bool isArabicCategoryName(QStringView name) {
  if (name.isEmpty() || name == u"Uncategorized") return false;
  if (anyCodePoint(name, isArabicBlock)) return true;
  const qsizetype n = name.size();
  qsizetype i = 0;
  // Compares whole runs of letters, so "VIP-Arabic" matches by its second run while "Arabica" does
  // not.
  while (i < n) {
    if (!isAsciiLetter(name[i].unicode())) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < n && isAsciiLetter(name[i].unicode())) ++i;
    if (isArabicCategoryWord(name.sliced(start, i - start))) return true;
  }
  return false;
}

QString collationKeyFromNormalized(const QString& key, QStringView title) {
  if (key.isEmpty()) return key;
  QStringView rest(key);
  bool changed = false;
  // Needs two non-space characters after the article, so a very short word is not cut down to a
  // single letter.
  if (key.size() >= 4 && key[0].unicode() == 0x0627 && key[1].unicode() == 0x0644 &&
      key[2] != u' ' && key[3] != u' ' && !collation_detail::hasHamzatedLeadAlef(title)) {
    rest = rest.sliced(2);
    changed = true;
  }

  QString out;
  out.reserve(rest.size() + 16);
  const qsizetype n = rest.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar ch = rest[i];
    if (ch < u'0' || ch > u'9') {
      out.append(ch);
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (i < n && rest[i] >= u'0' && rest[i] <= u'9') ++i;
    QStringView run = rest.sliced(start, i - start);
    // Stops before the last digit, so "000" keeps one zero as its value.
    qsizetype zeros = 0;
    while (zeros < run.size() - 1 && run[zeros] == u'0') ++zeros;
    const QStringView digits = run.sliced(zeros);
    // Too long to pad: the run is copied as it stands, leading zeros included.
    if (digits.size() > kNumberWidth) {
      out.append(run);
      continue;
    }
    if (digits.size() != kNumberWidth || zeros > 0) changed = true;
    // "9" becomes "0000000009" and "12" becomes "0000000012", so 9 sorts before 12; "007" and "7"
    // give the same digits.
    out.append(QString(kNumberWidth - digits.size(), u'0'));
    out.append(digits);
  }
  return changed ? out : key;
}

}  // namespace ombrix
