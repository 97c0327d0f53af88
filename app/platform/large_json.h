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

}  // namespace ombrix::platform
