#pragma once
// Large provider replies (catalog lists of many MB) parsed with simdjson, handed out as
// small OJson values one element at a time. Never throws; unusable input gives ok=false
// and a short error.
#include "platform/json.h"

#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrix::platform {

struct LargeJsonOptions {
  // Replace malformed UTF-8 sequences with U+FFFD instead of rejecting the document.
  bool repairUtf8 = false;
  // JSON pointer ("/episodes/1") to the list inside the document; empty = the root.
  std::string pointer;
  // Nesting limit of the whole document (see kMaxJsonDepth); deeper documents are refused.
  int maxDepth = kMaxJsonDepth;
};

struct LargeJsonResult {
  bool ok = false;
  QString error;         // set when !ok
  size_t delivered = 0;  // objects handed to the callback
  size_t skipped = 0;    // elements that were not objects
  bool repaired = false; // malformed UTF-8 was replaced
};

// Calls onObject for every object in the list at options.pointer. The list may be an array
// or an object whose member values are the items (some panels send {"1": {...}, ...}).
// Elements that are not objects are skipped. onObject returns false to stop early.
LargeJsonResult forEachJsonObject(std::string_view json, const std::function<bool(OJson&&)>& onObject,
                                  const LargeJsonOptions& options = {});

// The same, collected; nullopt (with *error) when the input is unusable as a whole.
std::optional<std::vector<OJson>> parseJsonObjects(std::string_view json, const LargeJsonOptions& options = {},
                                                   QString* error = nullptr);

// Whole document (or the value at options.pointer) as one OJson.
std::optional<OJson> parseLargeJson(std::string_view json, const LargeJsonOptions& options = {},
                                    QString* error = nullptr);

class JsonNode;

// A parsed document kept in simdjson's compact form: JsonNode views walk it without building
// a tree, so a reply of many MB costs about twice its size once, and only the values a caller
// reads are copied out. The input may be released after parse(); the document must outlive
// its nodes. Move-only; use from one thread at a time.
class JsonDoc {
public:
  JsonDoc();
  ~JsonDoc();
  JsonDoc(JsonDoc&&) noexcept;
  JsonDoc& operator=(JsonDoc&&) noexcept;

  // nullopt (with *error) on malformed input or nesting deeper than options.maxDepth;
  // options.pointer is ignored. *repaired tells whether malformed UTF-8 was replaced.
  static std::optional<JsonDoc> parse(std::string_view json, const LargeJsonOptions& options = {},
                                      QString* error = nullptr, bool* repaired = nullptr);
  // The same without copying the input when its buffer has kPadding bytes of spare capacity
  // (reserve size + kPadding before filling it). The text is consumed.
  static std::optional<JsonDoc> parseOwned(std::string&& json, const LargeJsonOptions& options = {},
                                           QString* error = nullptr, bool* repaired = nullptr);
  static constexpr size_t kPadding = 64;
  // The same from a file, read straight into the parse's padded input (nothing zeroed first).
  // nullopt with *readFailed set (and *error) when the file cannot be read.
  static std::optional<JsonDoc> parseFile(const QString& path, const LargeJsonOptions& options = {},
                                          QString* error = nullptr, bool* repaired = nullptr,
                                          bool* readFailed = nullptr);
  JsonNode root() const;

  struct Impl;  // opaque

private:
  std::unique_ptr<Impl> _impl;
};

// A view of one value of a JsonDoc (cheap to copy).
class JsonNode {
public:
  enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object };

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isObject() const { return type() == Type::Object; }
  bool isArray() const { return type() == Type::Array; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const;

  std::string_view string() const;  // empty unless a string
  bool boolean() const;             // false unless a boolean
  qint64 int64() const;             // 0 unless an integer that fits
  double number() const;            // any number as a double; 0 otherwise

  // Elements of an array, or member values of an object, in order; fn returns false to stop.
  void forEach(const std::function<bool(const JsonNode&)>& fn) const;
  // Members of an object in order; fn returns false to stop.
  void forEachMember(const std::function<bool(std::string_view key, const JsonNode& value)>& fn) const;
  // The first member of that key (objects only).
  std::optional<JsonNode> find(std::string_view key) const;
  // Elements or members; 0 for scalars.
  size_t size() const;

  OJson toOJson() const;
  // Compact JSON text of the value.
  std::string minified() const;

private:
  friend class JsonDoc;
  friend struct JsonNodeAccess;
  alignas(8) unsigned char _raw[16] = {};
  bool _valid = false;  // a default node is null
};

}  // namespace ombrix::platform
