#include "fuzz/fuzz_drivers.h"

#include "channels/standard_codec.h"
#include "platform/json.h"
#include "platform/large_json.h"
#include "platform/log.h"
#include "services/epg/epg_store.h"
#include "services/epg/xmltv_scanner.h"
#include "services/prepared/names_index.h"

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <optional>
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

int guideFile(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<EpgStore> store = EpgStore::tryDecode(bytes);
  if (!store) return 0;
  if (store->channels() < 0 || store->programmes() < 0) violated("negative guide counts");
  for (int i = 0; i < store->channels(); ++i) {
    const QList<EpgEntry> schedule = store->scheduleOf(i);
    for (qsizetype k = 1; k < schedule.size(); ++k) {
      if (schedule[k].startSec < schedule[k - 1].startSec) violated("a schedule is not in start order");
    }
    (void)store->resolve(store->channelId(i), QString());
  }
  if (!store->scheduleOf(store->channels()).isEmpty() || !store->scheduleOf(-1).isEmpty()) {
    violated("an index out of range has a schedule");
  }
  (void)store->resolve(QStringLiteral("one"), QStringLiteral("Channel One"));
  return 0;
}

namespace {
uint32_t leU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

int namesIndex(const uint8_t* data, size_t size) {
  if (size < names_index::kHeaderBytes) return 0;
  const uint32_t count = leU32(data + 8);
  const uint32_t dataBytes = leU32(data + 12);
  const auto index = NamesIndex::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), count, dataBytes);
  if (!index) return 0;
  if (index->count() != count) violated("a names index of another count was accepted");
  for (uint32_t i = 0; i < index->count(); ++i) {
    if (index->nameStart(i) >= index->nameEnd(i) || index->nameEnd(i) > index->names().size()) {
      violated("a name outside the names area");
    }
  }
  const std::vector<std::uint8_t> mask{0, 1, 0};
  const QStringList queries[] = {{QStringLiteral("a")}, {QStringLiteral("ne"), QStringLiteral("s")},
                                 {QStringLiteral("\u00e9t\u00e9")}, {QStringLiteral("1")}};
  for (const QStringList& tokens : queries) {
    for (const int maxHits : {0, 1, 5}) {
      const SearchHits hits = searchNamesTokens(*index, tokens, mask, maxHits == 1, maxHits);
      if (hits.ordinals.size() != hits.cats.size() || hits.ordinals.size() > size_t(maxHits) ||
          hits.total < qint64(hits.ordinals.size()) || hits.t0 + hits.t1 > int(hits.total)) {
        violated("search hits do not add up");
      }
      for (size_t k = 0; k < hits.ordinals.size(); ++k) {
        const uint32_t ordinal = hits.ordinals[k];
        if (ordinal >= index->count()) violated("a search hit outside the index");
        if (hits.cats[k] != index->catOf()[ordinal]) violated("a search hit with another category");
        if (hits.cats[k] < mask.size() && mask[hits.cats[k]] != 0) violated("a hit of an excluded category");
      }
    }
  }
  return 0;
}

int methodCodec(const uint8_t* data, size_t size) {
  using channels::StandardMessageCodec;
  using channels::StandardMethodCodec;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto value = StandardMessageCodec::decode(bytes)) {
    const QByteArray once = StandardMessageCodec::encode(*value);
    const auto again = StandardMessageCodec::decode(once);
    if (!again) violated("an encoded value does not decode");
    if (StandardMessageCodec::encode(*again) != once) violated("a value encodes differently after a round trip");
  }
  if (const auto call = StandardMethodCodec::decodeMethodCall(bytes)) {
    const QByteArray once = StandardMethodCodec::encodeMethodCall(*call);
    const auto again = StandardMethodCodec::decodeMethodCall(once);
    if (!again || again->method != call->method) violated("an encoded call does not decode to its method");
    if (StandardMethodCodec::encodeMethodCall(*again) != once) violated("a call encodes differently after a round trip");
  }
  // Every envelope decodes to something (a malformed one to an error), and that re-encodes stably.
  const channels::MethodResult result = StandardMethodCodec::decodeResult(bytes);
  const QByteArray once = StandardMethodCodec::encodeResult(result);
  const channels::MethodResult again = StandardMethodCodec::decodeResult(once);
  if (again.kind != result.kind || again.errorCode != result.errorCode) violated("a reply changes kind after a round trip");
  if (StandardMethodCodec::encodeResult(again) != once) violated("a reply encodes differently after a round trip");
  return 0;
}

}  // namespace ombrix::fuzz
