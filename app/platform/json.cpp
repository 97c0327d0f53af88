#include "platform/json.h"

#include <simdjson.h>

#include <cmath>
#include <limits>

namespace ombrix::platform {

std::optional<OJson> parseJson(std::string_view text) {
  OJson value = OJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<OJson> parseJson(const QByteArray& text) {
  return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

std::string dumpJson(const OJson& value) {
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

namespace {

// Length of the well-formed prefix of the sequence starting at s[i] (Unicode's "maximal
// subpart"); 0 when the lead byte itself is invalid. Sets *complete when the whole
// sequence is well formed.
size_t validPrefix(const unsigned char* s, size_t n, size_t i, bool* complete) {
  const unsigned char b0 = s[i];
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2; lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2; hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3; lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3; hi = 0x8F;
  } else {
    *complete = false;
    return 0;
  }
  size_t len = 1;
  for (size_t k = 0; k < need; ++k) {
    if (i + len >= n) break;
    const unsigned char b = s[i + len];
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++len;
  }
  *complete = len == need + 1;
  return len;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::string(text);
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + 16);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    bool complete = false;
    const size_t len = validPrefix(s, n, i, &complete);
    if (complete) {
      out.append(text.data() + i, len);
      i += len;
    } else {
      out.append(kReplacement, 3);
      i += len == 0 ? 1 : len;
    }
  }
  return out;
}

namespace {

const OJson* member(const OJson& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<qint64> integralDouble(double d) {
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
    return std::nullopt;
  }
  return static_cast<qint64>(d);
}

}  // namespace

QString jsonText(const OJson& obj, std::string_view key, const QString& fallback) {
  const OJson* v = member(obj, key);
  if (!v) return fallback;
  switch (v->type()) {
    case OJson::value_t::string: return toQ(v->get_ref<const std::string&>());
    case OJson::value_t::number_integer: return QString::number(v->get<qint64>());
    case OJson::value_t::number_unsigned: return QString::number(v->get<quint64>());
    case OJson::value_t::number_float: {
      const double d = v->get<double>();
      if (auto i = integralDouble(d)) return QString::number(*i);
      return std::isfinite(d) ? QString::number(d, 'g', 17) : fallback;
    }
    default: return fallback;  // null, false from PHP back ends, objects, arrays
  }
}

std::optional<qint64> jsonInt(const OJson& obj, std::string_view key) {
  const OJson* v = member(obj, key);
  if (!v) return std::nullopt;
  switch (v->type()) {
    case OJson::value_t::number_integer: return v->get<qint64>();
    case OJson::value_t::number_unsigned: {
      const auto u = v->get<quint64>();
      if (u > static_cast<quint64>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(u);
    }
    case OJson::value_t::number_float: return integralDouble(v->get<double>());
    case OJson::value_t::string: {
      const QString s = toQ(v->get_ref<const std::string&>()).trimmed();
      bool ok = false;
      const qint64 i = s.toLongLong(&ok);
      if (ok) return i;
      const double d = s.toDouble(&ok);
      if (ok) return integralDouble(d);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<double> jsonDouble(const OJson& obj, std::string_view key) {
  const OJson* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v->is_string()) {
    bool ok = false;
    const double d = toQ(v->get_ref<const std::string&>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

bool jsonFlag(const OJson& obj, std::string_view key, bool fallback) {
  const OJson* v = member(obj, key);
  if (!v) return fallback;
  switch (v->type()) {
    case OJson::value_t::boolean: return v->get<bool>();
    case OJson::value_t::number_integer:
    case OJson::value_t::number_unsigned:
    case OJson::value_t::number_float: return v->get<double>() != 0.0;
    case OJson::value_t::string: {
      const QString s = toQ(v->get_ref<const std::string&>()).trimmed().toLower();
      if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
      if (s == QLatin1String("false") || s == QLatin1String("0") || s.isEmpty()) return false;
      return fallback;
    }
    default: return fallback;
  }
}

}  // namespace ombrix::platform
