/*
 * Drops a closing bracketed year from a title, after folding whitespace runs to single spaces.
 */
#include <QRegularExpression>

#include "widgets/home/home_v2_data.h"

namespace ombrix {

QString stripHomeYear(const QString& text) {
  static const QRegularExpression ws(QStringLiteral("\\s+"));
  static const QRegularExpression year(QStringLiteral(" [\\(\\[](?:19|20)\\d{2}[\\)\\]]$"));
  static const QRegularExpression wordChar(QStringLiteral("[A-Za-z0-9\u00C0-\uD7FF]"));
  QString t = text;
  t.replace(ws, QStringLiteral(" "));
  t = t.trimmed();
  const auto m = year.match(t);
  if (!m.hasMatch()) return t;
  const QString head = t.left(m.capturedStart()).trimmed();
  // The year stays if too little would remain: "X (1999)" is returned whole, as its head has one
  // character.
  if (head.size() >= 2 && head.contains(wordChar)) return head;
  return t;
}

}  // namespace ombrix
