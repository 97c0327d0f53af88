/*
 * Parses large JSON texts with simdjson and hands the values out in two forms. The list functions
 * and parseLargeJson go through load and convert elements into OJson trees that own their data;
 * JsonDoc goes through parseDoc and keeps the parsed document, which JsonNode views walk in place.
 * Both ways apply the depth limit and, if options.repairUtf8 is set, parse again after a UTF-8
 * error. An element only points into its document, so the parser or JsonDoc must outlive it.
 */
#include "platform/large_json.h"

#include <simdjson.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace ombrix::platform {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The recursion goes as deep as the document nests, which the parser's depth limit has already
// bounded. Starting from object() and array() keeps an empty {} or [] from becoming null.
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

// The element at a JSON pointer ("/episodes/1", "~1" for "/" and "~0" for "~" in a name).
// Our own walk: GCC 12 reports a bogus overflow inside simdjson's at_pointer at -O2.
simdjson::simdjson_result<element> walkPointer(element at, std::string_view pointer) {
  // Each turn of the loop below unescapes one token and steps into it: "/a~1b/2" looks up the
  // member "a/b", then index 2 of its array. A lone "/" asks for the member with the empty name.
  if (pointer.empty()) return at;
  if (pointer.front() != '/') return simdjson::INVALID_JSON_POINTER;
  std::string token;
  size_t i = 1;
  for (;;) {
    token.clear();
    while (i < pointer.size() && pointer[i] != '/') {
      const char c = pointer[i++];
      if (c != '~') {
        token.push_back(c);
        continue;
      }
      // Decoding each pair in a single pass turns "~01" into "~1" and not into "/".
      if (i >= pointer.size() || (pointer[i] != '0' && pointer[i] != '1')) return simdjson::INVALID_JSON_POINTER;
      token.push_back(pointer[i++] == '0' ? '~' : '/');
    }
    simdjson::simdjson_result<element> next = simdjson::NO_SUCH_FIELD;
    if (at.type() == simdjson::dom::element_type::OBJECT) {
      next = simdjson::dom::object(at).at_key(token);
    } else if (at.type() == simdjson::dom::element_type::ARRAY) {
      // At most nine digits keep index below 1000000000, so the arithmetic cannot overflow. A
      // leading zero is refused: "0" is an index, "01" is not.
      if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return simdjson::INDEX_OUT_OF_BOUNDS;
      size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return simdjson::INCORRECT_TYPE;
        index = index * 10 + size_t(c - '0');
      }
      next = simdjson::dom::array(at).at(index);
    } else {
      return simdjson::INCORRECT_TYPE;
    }
    if (next.error()) return next;
    at = next.value_unsafe();
    if (i >= pointer.size()) return at;
    ++i;  // past the '/'
  }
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
  // The returned element refers to the document inside parser, so it is valid only until the
  // parser is destroyed or parses again.
  if (doc.error() || options.pointer.empty()) return doc;
  return walkPointer(doc.value_unsafe(), options.pointer);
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
  // A skipped element answers true so that the walk goes on. The count rises before the callback
  // runs, so an object at which it stops or throws is included. [{"a":1},2,{"b":3}] gives
  // delivered 2 and skipped 1 if the callback accepts everything.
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
  // Also reached after an early stop by the callback, which counts as success.
  result.ok = true;
  return result;
}

std::optional<std::vector<OJson>> parseJsonObjects(std::string_view json, const LargeJsonOptions& options,
                                                   QString* error) {
  std::vector<OJson> items;
  // An allocation failure in push_back is caught inside forEachJsonObject and comes back as its
  // error; the objects collected so far are then dropped.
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

// ---- JsonDoc / JsonNode ----

struct JsonNodeAccess {
  // JsonNode stores an element as plain bytes, which keeps simdjson out of the header. These
  // checks stop the build if the element no longer fits _raw or can no longer be copied with
  // memcpy.
  static_assert(sizeof(element) <= sizeof(JsonNode::_raw) && alignof(element) <= 8);
  static_assert(std::is_trivially_copyable_v<element>);
  // A default node yields an element of zero bytes that refers to no document, so callers check
  // type() or _valid before reading through it.
  static element get(const JsonNode& n) {
    element e;
    std::memcpy(static_cast<void*>(&e), n._raw, sizeof(element));
    return e;
  }
  static JsonNode make(const element& e) {
    JsonNode n;
    std::memcpy(n._raw, static_cast<const void*>(&e), sizeof(element));
    n._valid = true;
    return n;
  }
};

// root holds the address of doc. With both on the heap, moving a JsonDoc leaves that address
// unchanged, and nodes already handed out stay valid.
struct JsonDoc::Impl {
  simdjson::dom::document doc;
  element root;
};

JsonDoc::JsonDoc() = default;
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;

namespace {

// parseFile and the repair in parseDoc pad by kPadding and tell simdjson not to copy, so it must
// cover what the parser may read past the end.
static_assert(JsonDoc::kPadding >= simdjson::SIMDJSON_PADDING);

// A parse's buffers for a reply of many MB are fresh memory, each page faulted in and zeroed
// by the kernel on first touch: that was half of decoding a big reply. Large pages cut the
// faults 512-fold (the kernel gives them only to ranges asked for them).
constexpr size_t kLargeBuffer = size_t(4) << 20;
void adviseLargePages(const void* p, size_t bytes) {
#ifdef __linux__
  if (!p || bytes < kLargeBuffer) return;
  constexpr uintptr_t kPage = 4096;
  // madvise needs a page-aligned start, and rounding inward keeps the advice off neighbouring
  // memory: p = 4100 with 4194304 bytes gives 8192 to 4198400. A refusal by the kernel costs only
  // speed, so the result is ignored.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Parses into a document of its own, so the parser's working buffers (several times the
// input) are gone when this returns.
simdjson::error_code parseInto(simdjson::dom::document& doc, element& root, std::string_view json, bool padded,
                               size_t maxDepth) {
  simdjson::dom::parser parser;
  // simdjson counts the document itself as one level more than its outermost container.
  const size_t depth = maxDepth > 0 ? maxDepth + 1 : simdjson::DEFAULT_MAX_DEPTH;
  const size_t capacity = std::max<size_t>(json.size(), 64);
  if (auto err = parser.allocate(capacity, depth)) return err;
  if (capacity >= kLargeBuffer) {
    // Sized here once, before anything touches them (the parse would size the document itself).
    if (auto err = doc.allocate(capacity)) return err;
    // These sizes repeat simdjson's own formulas for the two buffers and must follow them if the
    // library changes. A capacity of 4194304 gives 4194368 tape words, or 33554944 bytes.
    adviseLargePages(doc.tape.get(), SIMDJSON_ROUNDUP_N(capacity + 3, 64) * sizeof(uint64_t));
    adviseLargePages(doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64));
    if (parser.implementation)
      adviseLargePages(parser.implementation->structural_indexes.get(), capacity * sizeof(uint32_t));
  }
  // With padded true, simdjson reads json in place and may touch SIMDJSON_PADDING bytes after its
  // end, so these must belong to the caller's buffer. Otherwise it makes a padded copy first.
  auto result = parser.parse_into_document(doc, json.data(), json.size(), !padded);
  if (result.error()) return result.error();
  root = result.value_unsafe();
  return simdjson::SUCCESS;
}

void parseDoc(std::string_view json, bool padded, const LargeJsonOptions& options, QString* error, bool* repaired,
              std::unique_ptr<JsonDoc::Impl>& impl) {
  if (repaired) *repaired = false;
  // Dropping bytes from the front leaves the end where it was, so the caller's promise in padded
  // still holds.
  if (json.size() >= 3 && json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
  impl = std::make_unique<JsonDoc::Impl>();
  auto err = parseInto(impl->doc, impl->root, json, padded, size_t(std::max(1, options.maxDepth)));
  if (err == simdjson::UTF8_ERROR && options.repairUtf8) {
    std::string fixed = repairUtf8(json);
    // The spare capacity is what allows padded to be true in the second parse. The document keeps
    // its own copies of strings, so fixed may be freed afterwards.
    fixed.reserve(fixed.size() + JsonDoc::kPadding);
    if (repaired) *repaired = true;
    err = parseInto(impl->doc, impl->root, fixed, true, size_t(std::max(1, options.maxDepth)));
  }
  if (err) {
    if (error) *error = errorText(err);
    impl.reset();
  }
}

}  // namespace

std::optional<JsonDoc> JsonDoc::parse(std::string_view json, const LargeJsonOptions& options, QString* error,
                                      bool* repaired) {
  std::unique_ptr<Impl> impl;
  parseDoc(json, false, options, error, repaired, impl);
  if (!impl) return std::nullopt;
  JsonDoc doc;
  doc._impl = std::move(impl);
  return doc;
}

std::optional<JsonDoc> JsonDoc::parseOwned(std::string&& json, const LargeJsonOptions& options, QString* error,
                                           bool* repaired) {
  std::string text = std::move(json);
  // The text is read in place only if its spare capacity covers the padding: 1000 bytes in a
  // capacity of 1064 qualify, while 1000 in 1010 are copied.
  const bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
  std::unique_ptr<Impl> impl;
  parseDoc(text, padded, options, error, repaired, impl);
  if (!impl) return std::nullopt;
  JsonDoc doc;
  doc._impl = std::move(impl);
  return doc;
}

std::optional<JsonDoc> JsonDoc::parseFile(const QString& path, const LargeJsonOptions& options, QString* error,
                                         bool* repaired, bool* readFailed) {
  if (readFailed) *readFailed = false;
  // Open, size, memory and read errors all set readFailed, so a caller can tell them from
  // malformed JSON, which leaves it false.
  auto fail = [&]() -> std::optional<JsonDoc> {
    if (readFailed) *readFailed = true;
    if (error) *error = QStringLiteral("cannot read %1").arg(path);
    return std::nullopt;
  };
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return fail();
  const qint64 size = file.size();
  if (size < 0 || quint64(size) > quint64(SIZE_MAX / 2)) return fail();
  // Left uninitialised: the read fills it, only the padding is cleared.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(size) + kPadding]);
  if (!buffer) return fail();
  adviseLargePages(buffer.get(), size_t(size) + kPadding);
  qint64 got = 0;
  while (got < size) {
    const qint64 n = file.read(buffer.get() + got, size - got);
    if (n < 0) return fail();
    // The file can turn out shorter than size() reported; the bytes read so far are then parsed,
    // with the padding placed right after them.
    if (n == 0) break;
    got += n;
  }
  std::memset(buffer.get() + got, 0, kPadding);
  std::unique_ptr<Impl> impl;
  parseDoc(std::string_view(buffer.get(), size_t(got)), true, options, error, repaired, impl);
  buffer.reset();
  if (!impl) return std::nullopt;
  JsonDoc doc;
  doc._impl = std::move(impl);
  return doc;
}

JsonNode JsonDoc::root() const { return _impl ? JsonNodeAccess::make(_impl->root) : JsonNode(); }

JsonNode::Type JsonNode::type() const {
  // A default node and a JSON null look the same here, so the accessors below need to test only
  // type() before they read the element.
  if (!_valid) return Type::Null;
  switch (JsonNodeAccess::get(*this).type()) {
    case element_type::OBJECT: return Type::Object;
    case element_type::ARRAY: return Type::Array;
    case element_type::STRING: return Type::String;
    case element_type::INT64: return Type::Int;
    case element_type::UINT64: return Type::UInt;
    case element_type::DOUBLE: return Type::Double;
    case element_type::BOOL: return Type::Bool;
    case element_type::NULL_VALUE: return Type::Null;
  }
  return Type::Null;
}

bool JsonNode::isNumber() const {
  const Type t = type();
  return t == Type::Int || t == Type::UInt || t == Type::Double;
}

// The view points into the document's string buffer and is valid only as long as the JsonDoc; copy
// the text to keep it longer.
std::string_view JsonNode::string() const {
  if (!isString()) return {};
  return std::string_view(JsonNodeAccess::get(*this));
}

bool JsonNode::boolean() const { return type() == Type::Bool && bool(JsonNodeAccess::get(*this)); }

// simdjson uses the unsigned kind only for integers above the signed range, so 9223372036854775807
// is returned but 9223372036854775808 gives 0, as does 5.0. number() accepts all three.
qint64 JsonNode::int64() const {
  if (type() != Type::Int) return 0;
  return int64_t(JsonNodeAccess::get(*this));
}

double JsonNode::number() const {
  const element e = JsonNodeAccess::get(*this);
  switch (type()) {
    case Type::Int: return double(int64_t(e));
    case Type::UInt: return double(uint64_t(e));
    case Type::Double: return double(e);
    default: return 0;
  }
}

void JsonNode::forEach(const std::function<bool(const JsonNode&)>& fn) const {
  const element e = JsonNodeAccess::get(*this);
  const Type t = type();
  if (t == Type::Array) {
    for (element child : simdjson::dom::array(e)) {
      if (!fn(JsonNodeAccess::make(child))) return;
    }
  } else if (t == Type::Object) {
    for (auto field : simdjson::dom::object(e)) {
      if (!fn(JsonNodeAccess::make(field.value))) return;
    }
  }
}

void JsonNode::forEachMember(const std::function<bool(std::string_view, const JsonNode&)>& fn) const {
  if (type() != Type::Object) return;
  for (auto field : simdjson::dom::object(JsonNodeAccess::get(*this))) {
    if (!fn(field.key, JsonNodeAccess::make(field.value))) return;
  }
}

// Each call scans from the front, so forEachMember is cheaper for reading many members. With
// {"a":1,"a":2} this finds 1, while toOJson keeps 2.
std::optional<JsonNode> JsonNode::find(std::string_view key) const {
  if (type() != Type::Object) return std::nullopt;
  for (auto field : simdjson::dom::object(JsonNodeAccess::get(*this))) {
    if (field.key == key) return JsonNodeAccess::make(field.value);
  }
  return std::nullopt;
}

// Counts by walking the direct children, so the cost grows with their number. Repeated names count
// separately: {"a":1,"a":2} has size 2, though toOJson yields one member.
size_t JsonNode::size() const {
  const Type t = type();
  const element e = JsonNodeAccess::get(*this);
  size_t n = 0;
  if (t == Type::Array) {
    for ([[maybe_unused]] element child : simdjson::dom::array(e)) ++n;
  } else if (t == Type::Object) {
    for ([[maybe_unused]] auto field : simdjson::dom::object(e)) ++n;
  }
  return n;
}

OJson JsonNode::toOJson() const {
  if (!_valid) return OJson();
  return platform::toOJson(JsonNodeAccess::get(*this));
}

std::string JsonNode::minified() const {
  if (!_valid) return "null";
  return simdjson::minify(JsonNodeAccess::get(*this));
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
    // The tree owns copies of everything, so it may outlive parser and buffer. Unlike
    // forEachJsonObject, this accepts a scalar too.
    return toOJson(root.value_unsafe());
  } catch (const std::exception& e) {
    if (error) *error = QStringLiteral("JSON conversion failed: %1").arg(QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

}  // namespace ombrix::platform
