#include "platform/json.h"

#include <simdjson.h>

#include <cmath>
#include <limits>

namespace ombrix::platform {

namespace {

// nlohmann's own DOM builder with a nesting limit: opening a container past the limit ends
// the parse at once (the parser itself is iterative, so the limit only protects what comes
// after it).
class BoundedDomBuilder {
public:
  using Dom = nlohmann::detail::json_sax_dom_parser<OJson>;
  using number_integer_t = OJson::number_integer_t;
  using number_unsigned_t = OJson::number_unsigned_t;
  using number_float_t = OJson::number_float_t;
  using string_t = OJson::string_t;
  using binary_t = OJson::binary_t;

  BoundedDomBuilder(OJson& root, const JsonParseOptions& options) : _dom(root, false), _options(options) {}

  bool null() { return _dom.null(); }
  bool boolean(bool v) { return _dom.boolean(v); }
  bool number_integer(number_integer_t v) { return _dom.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return _dom.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return _dom.number_float(v, s); }
  bool string(string_t& v) { return _dom.string(v); }
  bool binary(binary_t& v) { return _dom.binary(v); }
  bool start_object(std::size_t n) { return open() && _dom.start_object(n); }
  bool key(string_t& k) {
    if (_depth == 1 && _options.onRootKey) _options.onRootKey(k);
    return _dom.key(k);
  }
  bool end_object() {
    --_depth;
    return _dom.end_object();
  }
  bool start_array(std::size_t n) { return open() && _dom.start_array(n); }
  bool end_array() {
    --_depth;
    return _dom.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return _dom.parse_error(position, token, ex);
  }

  bool failed() const { return _tooDeep || _dom.is_errored(); }

private:
  bool open() {
    if (++_depth > _options.maxDepth) {
      _tooDeep = true;
      return false;
    }
    return true;
  }

  Dom _dom;
  const JsonParseOptions& _options;
  int _depth = 0;
  bool _tooDeep = false;
};

}  // namespace

std::optional<OJson> parseJson(std::string_view text, const JsonParseOptions& options) {
  try {
    OJson value;
    BoundedDomBuilder builder(value, options);
    const bool ok = OJson::sax_parse(text.begin(), text.end(), &builder);
    if (!ok || builder.failed()) return std::nullopt;
    return value;
  } catch (...) {
    // Allocation failure, or a callback that threw.
    return std::nullopt;
  }
}

std::optional<OJson> parseJson(const QByteArray& text, const JsonParseOptions& options) {
  return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())), options);
}

std::optional<OJson> parseJson(const QString& text, const JsonParseOptions& options) {
  return parseJson(text.toUtf8(), options);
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

bool isValidUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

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
