#pragma once
// JSON: nlohmann ordered_json for the small documents we read and write (member order
// matters for several of them); simdjson for large provider replies lives behind
// platform/large_json.h so its header stays out of most translation units.
#include <QString>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::platform {

using OJson = nlohmann::ordered_json;

// Nesting allowed in a document from outside: objects and arrays inside each other, the
// outermost counting 1. Deeper documents are refused, so nothing recursive (dumping,
// copying, our own walkers) can be driven into a stack overflow.
inline constexpr int kMaxJsonDepth = 64;

struct JsonParseOptions {
  int maxDepth = kMaxJsonDepth;
  // Called with every member name of the root object in document order, repeats included
  // (a repeated name keeps its first place and takes the later value).
  std::function<void(const std::string& key)> onRootKey;
};

// Every JSON document from outside goes through these. Never throws; nullopt on malformed
// input and on nesting deeper than the limit.
std::optional<OJson> parseJson(std::string_view text, const JsonParseOptions& options = {});
std::optional<OJson> parseJson(const QByteArray& text, const JsonParseOptions& options = {});
std::optional<OJson> parseJson(const QString& text, const JsonParseOptions& options = {});
// Compact dump that never throws on invalid UTF-8 (invalid sequences become U+FFFD).
std::string dumpJson(const OJson& value);

// Replaces malformed UTF-8 sequences with U+FFFD; returns the input unchanged when valid.
std::string repairUtf8(std::string_view text);
// True when the bytes are well-formed UTF-8 (fast; for large texts).
bool isValidUtf8(std::string_view text);

// An optional text as a JSON string or null.
inline OJson optTextJson(const std::optional<QString>& v) {
  return v ? OJson(v->toStdString()) : OJson(nullptr);
}

// Conversions between Qt and JSON strings.
inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString toQ(const std::string& s) { return QString::fromStdString(s); }

// Lenient readers used by every provider/backend parser: ids as text or numbers, flags as
// booleans, numbers or the texts "true"/"1". Missing or unusable values give the fallback.
QString jsonText(const OJson& obj, std::string_view key, const QString& fallback = {});
std::optional<qint64> jsonInt(const OJson& obj, std::string_view key);
bool jsonFlag(const OJson& obj, std::string_view key, bool fallback = false);
// Numbers or numeric texts; nullopt when missing, non-numeric or not finite.
std::optional<double> jsonDouble(const OJson& obj, std::string_view key);

}  // namespace ombrix::platform
