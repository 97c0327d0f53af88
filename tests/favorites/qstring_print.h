#pragma once
// Readable QString values in test failures.
#include <QString>
#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace std {
inline void PrintTo(const optional<QString>& s, ostream* os) {
  if (s) *os << '"' << s->toStdString() << '"';
  else *os << "none";
}
}  // namespace std
