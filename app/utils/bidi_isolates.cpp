#include "utils/bidi_isolates.h"

#include <QChar>
#include <QList>

namespace ombrix::bidi {

namespace {

bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }
bool isIsolateStart(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

enum class BidiClass { Boundary, Space, Ltr, Other };

BidiClass bidiClassOf(char32_t c) {
  // Line ends and existing direction marks end a run like right-to-left letters do.
  if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || isDirectionControl(c)) return BidiClass::Boundary;
  switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL: return BidiClass::Boundary;
    case QChar::DirL: return BidiClass::Ltr;
    default: break;
  }
  return QChar::isSpace(c) ? BidiClass::Space : BidiClass::Other;
}

bool isOpeningMark(char32_t c) {
  const QChar::Category cat = QChar::category(c);
  return cat == QChar::Punctuation_Open || cat == QChar::Punctuation_InitialQuote || c == u'"' || c == u'\'';
}

bool isClosingMark(char32_t c) {
  const QChar::Category cat = QChar::category(c);
  if (cat == QChar::Punctuation_Close || cat == QChar::Punctuation_FinalQuote) return true;
  switch (c) {
    case u'"': case u'\'': case u'.': case u',': case u';': case u':': case u'!': case u'?':
    case 0x2026:  // …
    case 0x060C:  // Arabic comma
    case 0x061B:  // Arabic semicolon
    case 0x061F:  // Arabic question mark
    case 0x06D4:  // Arabic full stop
      return true;
    default: return false;
  }
}

// One code point of the text, its position and length in UTF-16 units.
struct CodePoint {
  char32_t value;
  qsizetype at;
  qsizetype size;
};

QList<CodePoint> codePoints(const QString& text) {
  QList<CodePoint> out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out.append({QChar::surrogateToUcs4(c, text.at(i + 1)), i, 2});
      i += 2;
    } else {
      out.append({c.unicode(), i, 1});
      ++i;
    }
  }
  return out;
}

// Length in code points of a placeholder ("{name}") starting at cp[i], or 0.
qsizetype placeholderAt(const QList<CodePoint>& cp, qsizetype i) {
  if (cp[i].value != u'{') return 0;
  qsizetype j = i + 1;
  while (j < cp.size() && (cp[j].value == u'_' || (cp[j].value < 128 && QChar::isLetterOrNumber(cp[j].value)))) ++j;
  return (j > i + 1 && j < cp.size() && cp[j].value == u'}') ? j - i + 1 : 0;
}

}  // namespace

QString isolate(const QString& value) {
  if (value.isEmpty()) return value;
  if (isIsolateStart(value.front().unicode()) && value.back() == QChar(kPopDirectionalIsolate)) {
    // Already one isolate when the first mark is closed by the last one.
    int depth = 0;
    qsizetype closedAt = -1;
    for (qsizetype i = 0; i < value.size() && closedAt < 0; ++i) {
      const char16_t c = value.at(i).unicode();
      if (isIsolateStart(c)) ++depth;
      if (c == kPopDirectionalIsolate && --depth == 0) closedAt = i;
    }
    if (closedAt == value.size() - 1) return value;
  }
  return kFirstStrongIsolate + value + kPopDirectionalIsolate;
}

QString isolateLatinRuns(const QString& text) {
  const QList<CodePoint> cp = codePoints(text);
  const qsizetype n = cp.size();
  // Per code point: its class, with placeholders counted as boundaries.
  QList<BidiClass> cls(n);
  for (qsizetype i = 0; i < n;) {
    if (isIsolateStart(cp[i].value)) {
      // An isolate already in the text is left as it is, up to its closing mark.
      int depth = 0;
      do {
        if (isIsolateStart(cp[i].value)) ++depth;
        if (cp[i].value == kPopDirectionalIsolate) --depth;
        cls[i++] = BidiClass::Boundary;
      } while (i < n && depth > 0);
      continue;
    }
    if (const qsizetype len = placeholderAt(cp, i)) {
      for (qsizetype k = 0; k < len; ++k) cls[i + k] = BidiClass::Boundary;
      i += len;
    } else {
      cls[i] = bidiClassOf(cp[i].value);
      ++i;
    }
  }
  // A word: a maximal stretch of Ltr/Other code points; it can start a run when it holds a
  // left-to-right letter.
  const auto wordEnd = [&](qsizetype i) {
    while (i < n && (cls[i] == BidiClass::Ltr || cls[i] == BidiClass::Other)) ++i;
    return i;
  };
  const auto hasLtr = [&](qsizetype from, qsizetype to) {
    for (qsizetype k = from; k < to; ++k)
      if (cls[k] == BidiClass::Ltr) return true;
    return false;
  };

  QString out;
  qsizetype copied = 0;  // code points already copied to out
  const auto copyUpTo = [&](qsizetype end) {
    if (end <= copied) return;
    const qsizetype from = cp[copied].at;
    const qsizetype to = end < n ? cp[end].at : text.size();
    out.append(QStringView(text).mid(from, to - from));
    copied = end;
  };

  qsizetype i = 0;
  while (i < n) {
    if (cls[i] != BidiClass::Ltr && cls[i] != BidiClass::Other) {
      ++i;
      continue;
    }
    const qsizetype firstEnd = wordEnd(i);
    if (!hasLtr(i, firstEnd)) {
      i = firstEnd;
      continue;
    }
    // Extend over blanks and further words up to the last word holding a Latin letter before
    // a boundary.
    qsizetype runEnd = firstEnd;
    for (qsizetype j = firstEnd; j < n;) {
      if (cls[j] == BidiClass::Space) {
        ++j;
        continue;
      }
      if (cls[j] == BidiClass::Boundary) break;
      const qsizetype e = wordEnd(j);
      if (hasLtr(j, e)) runEnd = e;
      j = e;
    }
    qsizetype start = i;
    qsizetype end = runEnd;
    while (start < end && cls[start] != BidiClass::Ltr && isOpeningMark(cp[start].value)) ++start;
    while (end > start && cls[end - 1] != BidiClass::Ltr && isClosingMark(cp[end - 1].value)) --end;
    copyUpTo(start);
    out.append(kFirstStrongIsolate);
    copyUpTo(end);
    out.append(kPopDirectionalIsolate);
    i = runEnd;
  }
  copyUpTo(n);
  return out;
}

QString withoutIsolates(const QString& text) {
  QString out = text;
  out.removeIf([](QChar c) { return isDirectionControl(c.unicode()); });
  return out;
}

}  // namespace ombrix::bidi
