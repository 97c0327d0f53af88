/*
 * Counts and cuts text at the grapheme boundaries QTextBoundaryFinder reports, so a cut never
 * splits a surrogate pair or combining sequence, and filters pasted text and key events by
 * character code.
 */
#include "ui/kit/text_entry_rules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace ombrix::kit {

namespace {

// Offsets (in UTF-16 units) of the grapheme boundaries after the start.
template <class Fn>
void forEachGraphemeEnd(const QString& text, Fn fn) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toStart();
  // toNextBoundary returns -1 once the end is passed, and at once for empty text, which ends the
  // loop.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
    if (!fn(at)) return;
  }
}

}  // namespace

int graphemeCount(const QString& text) {
  int n = 0;
  forEachGraphemeEnd(text, [&](qsizetype) {
    ++n;
    return true;
  });
  return n;
}

QString graphemeLeft(const QString& text, int n) {
  if (n <= 0) return {};
  // Stays at the full length when there are fewer than n clusters, so short text comes back whole.
  qsizetype end = text.size();
  int seen = 0;
  forEachGraphemeEnd(text, [&](qsizetype at) {
    if (++seen < n) return true;
    end = at;
    return false;
  });
  return text.left(end);
}

QString dropLastGrapheme(const QString& text) {
  if (text.isEmpty()) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  const qsizetype start = finder.toPreviousBoundary();
  return text.left(std::max<qsizetype>(0, start));
}

QString cleanPastedLine(const QString& text) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  QString line = text;
  // Must run before the control-character filter, which would delete the breaks and join the
  // words: "a\r\nb" becomes "a b", not "ab".
  line.replace(lineBreaks, QStringLiteral(" "));
  QString out;
  out.reserve(line.size());
  for (QChar c : line) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) continue;
    out.append(c);
  }
  return out.trimmed();
}

bool tvSearchPrintable(const ui::KeyEvent& event) {
  if (event.isUp() || event.character.isEmpty()) return false;
  if (event.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  for (char32_t cp : event.character.toUcs4()) {
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
  }
  return true;
}

}  // namespace ombrix::kit
