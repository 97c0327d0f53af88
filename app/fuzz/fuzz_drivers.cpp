#include "fuzz/fuzz_drivers.h"

#include "platform/json.h"
#include "platform/large_json.h"
#include "platform/log.h"
#include "services/epg/xmltv_scanner.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::fuzz {
namespace {

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
  std::abort();
}

// Nesting of a value, walked without recursion.
int depthOf(const platform::OJson& root) {
  int deepest = 0;
  std::vector<std::pair<const platform::OJson*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

int jsonDepth(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto doc = platform::parseJson(text)) {
    if (depthOf(*doc) > platform::kMaxJsonDepth) violated("parseJson accepted a document past the depth limit");
    const std::string dumped = platform::dumpJson(*doc);
    const auto again = platform::parseJson(dumped);
    if (!again) violated("a dumped document does not parse back");
    // Invalid UTF-8 in strings is replaced on dumping; anything else must survive.
    if (platform::repairUtf8(text) == text && *again != *doc) violated("a dumped document parses back different");
  }
  if (const auto doc = platform::parseLargeJson(text)) {
    if (depthOf(*doc) > platform::kMaxJsonDepth) violated("parseLargeJson accepted a document past the depth limit");
  }
  return 0;
}

int xmltvChunking(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const char* xml = reinterpret_cast<const char*>(data + 4);
  const size_t n = size - 4;

  ScanOptions options;
  options.nowMs = 1'704'110'400'000;  // 2024-01-01 12:00 UTC
  options.filter = ScanFilter({QStringLiteral("a"), QStringLiteral("b.uk"), QStringLiteral("1")},
                              {QStringLiteral("One"), QStringLiteral("News HD")});
  options.maxPerChannel = 3;
  options.titleMaxBytes = int(seed % 3 == 0 ? 65'535 : 400);

  XmltvScanner whole(options);
  whole.add(xml, n);
  const ScanResult one = whole.finish(0);

  XmltvScanner pieces(options);
  size_t chunks = 0;
  for (size_t at = 0; at < n; ++chunks) {
    seed = seed * 1'103'515'245u + 12'345u;
    const size_t len = std::min<size_t>(n - at, 1 + (seed >> 16) % ((seed & 1) ? 7 : 300));
    pieces.add(xml + at, len);
    at += len;
  }
  const ScanResult many = pieces.finish(0);
  if (many.bytes != one.bytes) violated("chunking changed the guide file");
  if (pieces.scanWork() > 3 * whole.scanWork() + 32 * qint64(chunks) + 64) violated("chunked search is not linear");
  return 0;
}

int redactor(const uint8_t* data, size_t size) {
  const QString once = platform::redactUtf8(reinterpret_cast<const char*>(data), size);
  if (platform::redact(once) != once) violated("redact is not idempotent");
  for (const QChar c : once) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029) {
      violated("a control character survived redaction");
    }
  }
  return 0;
}

}  // namespace ombrix::fuzz
