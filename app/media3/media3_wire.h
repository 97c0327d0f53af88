#pragma once
// Value rules for reading the native player's event maps. Every rule is total: a value of the
// wrong kind gives the rule's default, never an error. Numbers are saturated to the target
// range, so a hostile value (1e300, NaN) can never reach an undefined conversion.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace ombrix::media3wire {

inline bool isIntegerVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
  }
}

inline bool isRealVariant(const QVariant& v) {
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// An integer unchanged, any other finite number truncated toward zero; else none.
inline std::optional<qint64> int64OrNull(const QVariant& v) {
  if (isIntegerVariant(v)) {
    if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
      const qulonglong u = v.toULongLong();
      return u > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    return v.toLongLong();
  }
  if (isRealVariant(v)) {
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d)) return std::nullopt;
    if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
    return qint64(d);
  }
  return std::nullopt;
}

inline int saturateInt(qint64 v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(v);
}

inline std::optional<int> intOrNull(const QVariant& v) {
  const auto i = int64OrNull(v);
  if (!i) return std::nullopt;
  return saturateInt(*i);
}
inline int toInt(const QVariant& v, int def = 0) { return intOrNull(v).value_or(def); }
inline qint64 toInt64(const QVariant& v, qint64 def = 0) { return int64OrNull(v).value_or(def); }

inline double toDouble(const QVariant& v, double def) {
  if (!isIntegerVariant(v) && !isRealVariant(v)) return def;
  const double d = v.toDouble();
  return std::isfinite(d) ? d : def;
}

// Only real booleans count.
inline bool toFlag(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

inline QString toText(const QVariant& v) { return v.typeId() == QMetaType::QString ? v.toString() : QString(); }

// The maps of a list value, in order; anything else gives an empty list.
inline QList<QVariantMap> mapsOf(const QVariant& v) {
  QList<QVariantMap> out;
  if (v.typeId() != QMetaType::QVariantList) return out;
  for (const QVariant& e : v.toList())
    if (e.typeId() == QMetaType::QVariantMap) out.append(e.toMap());
  return out;
}

// The event of one raw channel value: a map with a text "type", whose body
// `bodyOf(type, map)` reads (none: not an event of this kind), and the session and open ids
// beside it. None for anything else, and for a body that throws.
template <class Event, class BodyOf>
std::optional<Event> envelopeOf(const QVariant& raw, const BodyOf& bodyOf) {
  try {
    if (raw.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = raw.toMap();
    const QVariant type = m.value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString) return std::nullopt;
    auto body = bodyOf(type.toString(), m);
    if (!body) return std::nullopt;
    Event event;
    event.sessionId = toInt(m.value(QStringLiteral("sessionId")));
    event.openId = toInt(m.value(QStringLiteral("openId")));
    event.body = std::move(*body);
    return event;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ombrix::media3wire
