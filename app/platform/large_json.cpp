#include "platform/large_json.h"

#include <simdjson.h>

#include <algorithm>

namespace ombrix::platform {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

OJson toOJson(const element& e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      OJson obj = OJson::object();
      for (auto field : simdjson::dom::object(e)) {
        // Later duplicates win, as with nlohmann's own parser.
        obj[std::string(field.key)] = toOJson(field.value);
      }
      return obj;
    }
    case element_type::ARRAY: {
      OJson arr = OJson::array();
      for (element child : simdjson::dom::array(e)) arr.push_back(toOJson(child));
      return arr;
    }
    case element_type::STRING: return OJson(std::string(std::string_view(e)));
    case element_type::INT64: return OJson(int64_t(e));
    case element_type::UINT64: return OJson(uint64_t(e));
    case element_type::DOUBLE: return OJson(double(e));
    case element_type::BOOL: return OJson(bool(e));
    case element_type::NULL_VALUE: return OJson(nullptr);
  }
  return OJson();
}

QString errorText(simdjson::error_code code) {
  return QStringLiteral("bad JSON: %1").arg(QString::fromLatin1(simdjson::error_message(code)));
}

// Parses json into parser and returns the element at options.pointer.
simdjson::simdjson_result<element> load(simdjson::dom::parser& parser, std::string_view json,
                                        const LargeJsonOptions& options, std::string& repairedBuffer,
                                        bool* repaired) {
  if (json.size() >= 3 && json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
  // The depth limit travels with the parser's buffers (later growth keeps it); simdjson
  // counts the document itself as one level more.
  const size_t depth = size_t(std::max(1, options.maxDepth)) + 1;
  if (const auto err = parser.allocate(std::max<size_t>(json.size(), 64), depth)) return err;
  auto doc = parser.parse(json.data(), json.size(), true);
  if (doc.error() == simdjson::UTF8_ERROR && options.repairUtf8) {
    repairedBuffer = repairUtf8(json);
    *repaired = true;
    doc = parser.parse(repairedBuffer.data(), repairedBuffer.size(), true);
  }
  if (doc.error() || options.pointer.empty()) return doc;
  return doc.value_unsafe().at_pointer(options.pointer);
}

}  // namespace

LargeJsonResult forEachJsonObject(std::string_view json, const std::function<bool(OJson&&)>& onObject,
                                  const LargeJsonOptions& options) {
  LargeJsonResult result;
  simdjson::dom::parser parser;
  std::string buffer;
  auto root = load(parser, json, options, buffer, &result.repaired);
  if (root.error()) {
    result.error = errorText(root.error());
    return result;
  }
  const element list = root.value_unsafe();
  auto deliver = [&](const element& item) {
    if (item.type() != element_type::OBJECT) {
      ++result.skipped;
      return true;
    }
    ++result.delivered;
    return onObject(toOJson(item));
  };
  try {
    if (list.type() == element_type::ARRAY) {
      for (element item : simdjson::dom::array(list)) {
        if (!deliver(item)) break;
      }
    } else if (list.type() == element_type::OBJECT) {
      for (auto field : simdjson::dom::object(list)) {
        if (!deliver(field.value)) break;
      }
    } else {
      result.error = QStringLiteral("bad JSON: not a list");
      return result;
    }
  } catch (const std::exception& e) {
    // A throwing callback (or allocation failure) must not escape to the caller.
    result.error = QStringLiteral("JSON element handling failed: %1").arg(QString::fromUtf8(e.what()));
    return result;
  }
  result.ok = true;
  return result;
}

std::optional<std::vector<OJson>> parseJsonObjects(std::string_view json, const LargeJsonOptions& options,
                                                   QString* error) {
  std::vector<OJson> items;
  auto result = forEachJsonObject(
      json,
      [&](OJson&& item) {
        items.push_back(std::move(item));
        return true;
      },
      options);
  if (!result.ok) {
    if (error) *error = result.error;
    return std::nullopt;
  }
  return items;
}

std::optional<OJson> parseLargeJson(std::string_view json, const LargeJsonOptions& options, QString* error) {
  simdjson::dom::parser parser;
  std::string buffer;
  bool repaired = false;
  auto root = load(parser, json, options, buffer, &repaired);
  if (root.error()) {
    if (error) *error = errorText(root.error());
    return std::nullopt;
  }
  try {
    return toOJson(root.value_unsafe());
  } catch (const std::exception& e) {
    if (error) *error = QStringLiteral("JSON conversion failed: %1").arg(QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

}  // namespace ombrix::platform
