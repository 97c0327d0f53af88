#pragma once
// JSON: nlohmann ordered_json for the small documents we read and write (member order
// matters for several of them); simdjson for large provider replies lives behind
// platform/large_json.h so its header stays out of most translation units.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace ombrix::platform {

using OJson = nlohmann::ordered_json;

// Parses without throwing; nullopt on malformed input.
std::optional<OJson> parseJson(std::string_view text);
std::optional<OJson> parseJson(const QByteArray& text);
// Compact dump that never throws on invalid UTF-8 (invalid sequences become U+FFFD).
std::string dumpJson(const OJson& value);

// Replaces malformed UTF-8 sequences with U+FFFD; returns the input unchanged when valid.
std::string repairUtf8(std::string_view text);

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
