/*
 * Feeds arbitrary bytes to the parsers, codecs and stores and checks properties that must hold for
 * any input. A driver returns 0 both when the component refuses the input and when all checks
 * pass; a broken property ends the process through violated. Some drivers take their first bytes
 * as settings, so one input fixes the data and the way it is fed. The playlist, merge and store
 * drivers write files with fixed names into one scratch directory per process, so they must not
 * run at the same time in one process.
 */
#include "fuzz/fuzz_drivers.h"

#include "channels/standard_codec.h"
#include "platform/json.h"
#include "platform/large_json.h"
#include "platform/log.h"
#include "services/epg/epg_store.h"
#include "services/epg/xmltv_scanner.h"
#include "platform/app_dirs.h"
#include "services/catalog/catalog_recategorize.h"
#include "services/m3u/m3u_parser.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_decode.h"
#include "services/xtream/xtream_fallback_merge.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <set>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::fuzz {
namespace {

// Aborts instead of throwing, so the catch blocks in the drivers can't swallow a failed check. As
// it doesn't return, code after a check may rely on what was checked.
[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
  std::abort();
}

// Nesting of a value, walked without recursion.
int depthOf(const platform::OJson& root) {
  // A scalar root counts 0, [] counts 1 and [[1]] counts 2; that number is compared with
  // kMaxJsonDepth.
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

// Runs both JSON parsers on the same text. Refusing it is fine; an accepted document must keep to
// the depth limit, and one from parseJson must also survive dumping and parsing again.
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

// Scans the same XML once in a single piece and once in many, and expects identical guide bytes.
// The first four input bytes are the seed, lowest byte first; the rest is the XML.
int xmltvChunking(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const char* xml = reinterpret_cast<const char*>(data + 4);
  const size_t n = size - 4;

  // The clock and the filter are constants and the rest follows from the seed, so a failing input
  // fails again in the same way.
  ScanOptions options;
  options.nowMs = 1'704'110'400'000;  // 2024-01-01 12:00 UTC
  options.filter = ScanFilter({QStringLiteral("a"), QStringLiteral("b.uk"), QStringLiteral("1")},
                              {QStringLiteral("One"), QStringLiteral("News HD")});
  options.maxPerChannel = 3;
  // Read before the loop below changes the seed: a seed of 9 gives the long title limit, 10 the
  // short one.
  options.titleMaxBytes = int(seed % 3 == 0 ? 65'535 : 400);

  XmltvScanner whole(options);
  whole.add(xml, n);
  const ScanResult one = whole.finish(0);

  XmltvScanner pieces(options);
  size_t chunks = 0;
  for (size_t at = 0; at < n; ++chunks) {
    // Multiplier and increment are both odd, so the seed's lowest bit flips at each step and the
    // chunks alternate between at most 7 and at most 300 bytes. A length is at least 1, so the
    // loop ends.
    seed = seed * 1'103'515'245u + 12'345u;
    const size_t len = std::min<size_t>(n - at, 1 + (seed >> 16) % ((seed & 1) ? 7 : 300));
    pieces.add(xml + at, len);
    at += len;
  }
  const ScanResult many = pieces.finish(0);
  if (many.bytes != one.bytes) violated("chunking changed the guide file");
  // Allows three times the work of the single scan plus a fixed amount per chunk: 1000 units and
  // 10 chunks may cost up to 3384. Searching again from the start of the data at each chunk would
  // outgrow this on long inputs.
  if (pieces.scanWork() > 3 * whole.scanWork() + 32 * qint64(chunks) + 64) violated("chunked search is not linear");
  return 0;
}

// Redacting text that is already redacted must change nothing, so text may pass through the
// redactor twice.
int redactor(const uint8_t* data, size_t size) {
  const QString once = platform::redactUtf8(reinterpret_cast<const char*>(data), size);
  if (platform::redact(once) != once) violated("redact is not idempotent");
  for (const QChar c : once) {
    const char16_t u = c.unicode();
    // The C0 and C1 controls, DEL and the Unicode line and paragraph separators. Line feed is
    // among them, so redacted text stays on one line.
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029) {
      violated("a control character survived redaction");
    }
  }
  return 0;
}

// Once a guide decodes, its queries must hold up for each channel. The answers of resolve are not
// checked; the calls are there to run the lookup on whatever tables the input described.
int guideFile(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<EpgStore> store = EpgStore::tryDecode(bytes);
  if (!store) return 0;
  if (store->channels() < 0 || store->programmes() < 0) violated("negative guide counts");
  for (int i = 0; i < store->channels(); ++i) {
    const QList<EpgEntry> schedule = store->scheduleOf(i);
    // Neighbours are compared from the second entry on; equal start times are allowed.
    for (qsizetype k = 1; k < schedule.size(); ++k) {
      if (schedule[k].startSec < schedule[k - 1].startSec) violated("a schedule is not in start order");
    }
    (void)store->resolve(store->channelId(i), QString());
  }
  // One past the last channel and -1 are the nearest indexes outside the range; both must give an
  // empty schedule.
  if (!store->scheduleOf(store->channels()).isEmpty() || !store->scheduleOf(-1).isEmpty()) {
    violated("an index out of range has a schedule");
  }
  (void)store->resolve(QStringLiteral("one"), QStringLiteral("Channel One"));
  return 0;
}

namespace {
// Lowest byte first: 01 02 00 00 reads as 513. Each byte is widened before its shift so that the
// top one stays unsigned.
uint32_t leU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

// Takes the expected count and data size from the input's own bytes 8 to 15, so they agree with
// what the input holds there. An accepted index is then searched, and each hit is checked against
// the index itself.
int namesIndex(const uint8_t* data, size_t size) {
  if (size < names_index::kHeaderBytes) return 0;
  const uint32_t count = leU32(data + 8);
  const uint32_t dataBytes = leU32(data + 12);
  const auto index = NamesIndex::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), count, dataBytes);
  if (!index) return 0;
  if (index->count() != count) violated("a names index of another count was accepted");
  for (uint32_t i = 0; i < index->count(); ++i) {
    // A name must hold at least one byte and end inside the names area.
    if (index->nameStart(i) >= index->nameEnd(i) || index->nameEnd(i) > index->names().size()) {
      violated("a name outside the names area");
    }
  }
  // Only category 1 is excluded. Categories from 3 up lie past the end of the mask and count as
  // allowed in the check below.
  const std::vector<std::uint8_t> mask{0, 1, 0};
  const QStringList queries[] = {{QStringLiteral("a")}, {QStringLiteral("ne"), QStringLiteral("s")},
                                 {QStringLiteral("\u00e9t\u00e9")}, {QStringLiteral("1")}};
  for (const QStringList& tokens : queries) {
    // The flag argument is true only together with a limit of 1. With a limit of 0 no hit may be
    // listed, though the total may still be above 0.
    for (const int maxHits : {0, 1, 5}) {
      const SearchHits hits = searchNamesTokens(*index, tokens, mask, maxHits == 1, maxHits);
      // The total also counts matches beyond the limit, so it may exceed the listed hits but never
      // fall below them.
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

// Decodes the bytes as a value, as a call and as a result. The input itself is not compared with
// its encoding, because one value can have several forms: a size of 5 may also arrive as 254 05
// 00. From the first encoding on, the bytes must stay the same.
int methodCodec(const uint8_t* data, size_t size) {
  using channels::StandardMessageCodec;
  using channels::StandardMethodCodec;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto value = StandardMessageCodec::decode(bytes)) {
    const QByteArray once = StandardMessageCodec::encode(*value);
    const auto again = StandardMessageCodec::decode(once);
    if (!again) violated("an encoded value does not decode");
    // Compares bytes and not QVariants, since a NaN doesn't equal itself.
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
  // The message and the details have no check of their own; the byte comparison below covers them.
  if (again.kind != result.kind || again.errorCode != result.errorCode) violated("a reply changes kind after a round trip");
  if (StandardMethodCodec::encodeResult(again) != once) violated("a reply encodes differently after a round trip");
  return 0;
}

// ---- providers' playlists and the prepared store ----

namespace {

// A private scratch directory for the drivers that read files, removed at exit.
const QString& scratchDir() {
  // Function statics: the directory is made on the first call and then serves every later input.
  // QTemporaryDir replaces the XXXXXX with characters that make the name unique.
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ombrix-fuzz-XXXXXX"));
  static const QString path = dir.path();
  // QTemporaryDir gives an empty path when it could not create the directory.
  if (path.isEmpty()) violated("no scratch directory");
  return path;
}

// Truncates first, because the names are reused and a longer earlier input would otherwise leave
// its tail. A size of 0 leaves an empty file.
void writeFile(const QString& path, const char* data, size_t size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) violated("cannot write a scratch file");
  if (size > 0 && f.write(data, qint64(size)) != qint64(size)) violated("cannot write a scratch file");
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) violated("cannot read a scratch file");
  return f.readAll();
}

// Order counts: the same items in another order are a difference.
bool sameItems(const ChannelList& a, const ChannelList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const ChannelUtf8 x = a[i].utf8();
    const ChannelUtf8 y = b[i].utf8();
    if (x.id != y.id || x.name != y.name || x.streamUrl != y.streamUrl || x.logoUrl != y.logoUrl ||
        x.groupTitle != y.groupTitle || x.tvgId != y.tvgId || x.tvgChno != y.tvgChno ||
        x.tvgProgram != y.tvgProgram || x.type != y.type || x.catchupDays != y.catchupDays) {
      return false;
    }
  }
  return true;
}

// Categories are compared by their keys only; the items are covered by the four lists.
bool samePlaylist(const PlaylistData& a, const PlaylistData& b) {
  return sameItems(a.liveTv, b.liveTv) && sameItems(a.movies, b.movies) && sameItems(a.series, b.series) &&
         sameItems(a.radios, b.radios) && a.categories.keys() == b.categories.keys() && a.metadata == b.metadata;
}

qsizetype itemCount(const PlaylistData& d) { return d.liveCount() + d.movieCount() + d.seriesCount() + d.radioCount(); }

// Fixed arguments with three known categories, whose order differs from their numeric order. Input
// that names another category id still has to end up in some group, which checkDecoded tests.
XtreamBuildArgs xtreamArgs(const char* kind) {
  XtreamBuildArgs args;
  args.kind = QString::fromLatin1(kind);
  args.categoriesById = {{QStringLiteral("1"), QStringLiteral("News")}, {QStringLiteral("2"), QStringLiteral("Sport")},
                         {QStringLiteral("7"), QStringLiteral("Films | FR")}};
  args.orderedCategoryIds = {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("7")};
  args.base = QStringLiteral("http://line.example.tv:8080");
  args.username = QStringLiteral("u");
  args.password = QStringLiteral("p");
  return args;
}

// What must hold for any list the decoder answers.
void checkDecoded(const ChannelList& list, const QString& kind) {
  for (const Channel& c : list) {
    if (c.type() != kind) violated("an xtream item of another kind");
    // A title of only dropped characters keeps its item with an empty name (the provider sent
    // a title); the lists show such an item by its other fields.
    if (!XtreamClient::isValidStreamUrl(c.streamUrl())) violated("an xtream item without a playable link");
    // Only live items may have catch-up days; for the other kinds the value must be exactly 0.
    if (c.catchupDays() < 0 || (kind != QLatin1String("live") && c.catchupDays() != 0)) violated("bad catch-up days");
    if (!c.groupTitle() || c.groupTitle()->isEmpty()) violated("an xtream item without a group");
  }
}

}  // namespace

// Parses one playlist three ways, from the file in one block, from the file in small blocks and
// from memory, and expects equal results. The first byte sets the small block, from 64 to 169
// bytes: 18 gives 64 + 2 * 7 = 78.
int m3uPlaylist(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t block = 64 + size_t(data[0] % 16) * 7;
  const QString path = scratchDir() + QStringLiteral("/playlist.m3u");
  writeFile(path, reinterpret_cast<const char*>(data + 1), size - 1);
  const QString base = QStringLiteral("http://h.example.tv/lists/");
  // One block larger than any input (the default 4 MiB costs more than the parse).
  const PlaylistData whole = M3uParser::parseFile(path, base, size_t(1) << 17);
  const PlaylistData pieces = M3uParser::parseFile(path, base, block);
  if (!samePlaylist(whole, pieces)) violated("reading in small blocks changed the playlist");

  M3uAccumulator text(base);
  // The file reader gets the raw bytes and the text parser the repaired ones, so equal results
  // also mean that both treat invalid UTF-8 alike.
  const std::string repaired = platform::repairUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  text.addText(repaired);
  if (!samePlaylist(whole, text.finish())) violated("the text parser and the file reader differ");

  for (const ChannelList* list : {&whole.liveTv, &whole.movies, &whole.series, &whole.radios}) {
    for (const Channel& c : *list) {
      const std::string_view url = c.streamUrlUtf8();
      const size_t colon = url.find("://");
      // The text before the first "://" must be a scheme the parser itself accepts for streams.
      if (colon == std::string_view::npos || !m3uIsStreamScheme(url.substr(0, colon))) violated("a link without a stream scheme");
    }
  }
  // Recategorising may move an item to another list, so the sum over all four lists is compared
  // and not each list.
  const qsizetype before = itemCount(whole);
  const PlaylistData sorted = recategorizeAndSortPlaylist(whole);
  if (itemCount(sorted) != before) violated("recategorising lost or added items");
  return 0;
}

// The first byte picks the kind by its remainder modulo 3, so 4 means "movie"; the rest is the
// provider's reply.
int xtreamDecode(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kinds[] = {"live", "movie", "series"};
  const char* kind = kinds[data[0] % 3];
  const XtreamBuildArgs args = xtreamArgs(kind);
  std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
  ChannelList list;
  try {
    list = xtream_decode::decodeAndBuildSection(std::move(json), args);
  } catch (const XtreamFormatError&) {
    return 0;
  }
  checkDecoded(list, args.kind);
  return 0;
}

// Splits the input at the byte 1E into at most four category replies, merges them one after
// another into a single JSON array and checks the file against the counts the merges reported.
int xtreamMerge(const uint8_t* data, size_t size) {
  const QString dir = scratchDir();
  const QString rawPath = dir + QStringLiteral("/merged.json");
  // The driver writes both brackets of the array itself; chars starts at 1 for this one and is
  // raised again for the closing one.
  writeFile(rawPath, "[", 1);
  xtream_fallback::MergeArgs args;
  args.rawPath = rawPath;
  // One set for all parts, so an item listed in two categories is merged once.
  args.seen = std::make_shared<xtream_fallback::SeenKeys>();
  qint64 items = 0;
  qint64 chars = 1;
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + size;
  // Using <= lets an empty part run too: "A" followed by a separator gives the part "A" and an
  // empty one, then at passes end and the loop stops. The fourth part takes all that is left,
  // further separators included.
  for (int part = 0; part < 4 && at <= end; ++part) {
    const char* stop = part == 3 ? end : std::find(at, end, '\x1e');
    args.categoryPath = dir + QStringLiteral("/category.json");
    writeFile(args.categoryPath, at, size_t(stop - at));
    const xtream_fallback::MergeResult r = xtream_fallback::mergeCategory(args);
    // Items and characters must be zero together: a merge that adds no item must add no text.
    if (r.items < 0 || (r.items == 0) != (r.chars == 0)) violated("a merge reported an odd result");
    items += r.items;
    chars += r.chars;
    // Stays true once any part has written an item, even if later parts write none.
    args.itemsWritten = args.itemsWritten || r.items > 0;
    at = stop + 1;
  }
  {
    // The inner scope closes the file, so the bracket is on disk before readFile opens it.
    QFile f(rawPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write("]", 1) != 1) violated("cannot close the array");
  }
  ++chars;
  const QByteArray merged = readFile(rawPath);
  // The sizes are UTF-16 units and not bytes, hence the decoding: an é is two bytes in the file
  // but counts as 1.
  if (QString::fromUtf8(merged).size() != chars) violated("the merged size is not what the merges reported");
  platform::LargeJsonOptions strict;
  strict.maxDepth = xtream_decode::kMaxDepth + 1;
  const auto doc = platform::JsonDoc::parse(std::string_view(merged.constData(), size_t(merged.size())), strict);
  if (!doc) violated("the merged file is not JSON");
  const platform::JsonNode root = doc->root();
  if (!root.isArray() || qint64(root.size()) != items) violated("the merged file is not the array of merged items");
  std::set<QString> keys;
  root.forEach([&](const platform::JsonNode& item) {
    if (!item.isObject()) violated("a merged item is not an object");
    // The first of these names with a value that isn't null identifies the item, and the break
    // keeps the others out. An item with none of them is not checked for duplicates.
    for (const char* name : {"stream_id", "series_id", "id"}) {
      const std::optional<platform::JsonNode> v = item.find(name);
      if (!v || v->isNull()) continue;
      // Text that reads as the whole number 7 gives the key n7; other text keeps its characters
      // behind a t, so the two sorts can't collide.
      const QString text = xtream_decode::nodeText(*v);
      qint64 n = 0;
      // QString keys: a std::string built here drew GCC 12's bogus overflow warning at -O2.
      const QString key = xtream_decode::readsAsWholeNumber(text, &n) ? QStringLiteral("n%1").arg(n) : QStringLiteral("t") + text;
      if (!keys.insert(key).second) violated("an item key merged twice");
      break;
    }
    return true;
  });
  XtreamBuildArgs decodeArgs = xtreamArgs("movie");
  decodeArgs.rawPath = rawPath;
  try {
    // Unlike in xtreamDecode, a refusal here is a failure: whatever the merge writes must be
    // readable by the decoder.
    checkDecoded(xtream_decode::decodeAndBuildSectionWorker(decodeArgs), decodeArgs.kind);
  } catch (const XtreamFormatError&) {
    violated("the decoder refuses a merged reply");
  }
  return 0;
}

namespace {

// The prepared driver's input: a flags byte, then u16-length-prefixed categories and
// provider-order files, and (flag 1) an index file; the rest is the data file. Without an
// index of its own the index is derived from the data's record lengths. The meta is written
// to match the files, with the data checksum right (flag 2) or left out.
struct StoreInput {
  uint8_t flags = 0;
  // The views point into the driver's input and must not outlive it.
  std::string_view categories;
  std::string_view prov;
  // Absent means that the index is to be derived; a chunk of length 0 is a supplied index without
  // entries.
  std::optional<std::string_view> index;
  std::string_view data;
};

// Cuts one chunk off the front: 02 00 41 42 43 gives "AB" and leaves "C". On failure rest may
// already have lost its length bytes, so the caller has to stop.
std::optional<std::string_view> takeChunk(std::string_view& rest) {
  if (rest.size() < 2) return std::nullopt;
  const size_t n = size_t(uint8_t(rest[0])) | size_t(uint8_t(rest[1])) << 8;
  rest.remove_prefix(2);
  if (rest.size() < n) return std::nullopt;
  const std::string_view chunk = rest.substr(0, n);
  rest.remove_prefix(n);
  return chunk;
}

std::optional<StoreInput> splitStoreInput(const uint8_t* data, size_t size) {
  if (size < 1) return std::nullopt;
  StoreInput in;
  in.flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto categories = takeChunk(rest);
  // Skipped when the first chunk failed, so testing prov alone covers both.
  const auto prov = categories ? takeChunk(rest) : std::nullopt;
  if (!prov) return std::nullopt;
  in.categories = *categories;
  in.prov = *prov;
  if (in.flags & 1) {
    in.index = takeChunk(rest);
    if (!in.index) return std::nullopt;
  }
  in.data = rest;
  return in;
}

}  // namespace

// Writes the files of a prepared store from the input, opens it and checks that an opened store
// has readable records and consistent views. A store that doesn't open is an accepted outcome.
int preparedStore(const uint8_t* data, size_t size) {
  const auto in = splitStoreInput(data, size);
  if (!in) return 0;
  // The static initialiser redirects the application directories on the first run, before noBackup
  // is asked for a path.
  static const bool rooted = [] {
    platform::AppDirs::setRootForTests(scratchDir() + QStringLiteral("/root"));
    return true;
  }();
  (void)rooted;
  const QString dir = platform::AppDirs::noBackup() + QStringLiteral("/prepared");
  if (!QDir().mkpath(dir)) violated("cannot make the store directory");
  const QString section = QStringLiteral("movies");
  const auto path = [&](const char* kind) { return preparedFilePath(dir, section, QString::fromLatin1(kind)); };

  std::string index;
  if (in->index) {
    index = std::string(*in->index);
  } else {
    // A record is a four-byte length and its body, and its index entry is the record's offset in
    // eight bytes, lowest first. Lengths 3 and 5 give the offsets 0 and 7, and the next record
    // would start at 16.
    for (size_t at = 0; at + 4 <= in->data.size();) {
      const uint32_t len = readLeU32(reinterpret_cast<const uint8_t*>(in->data.data() + at));
      // The loop condition guarantees four bytes at this offset, so the subtraction can't wrap. A
      // zero or overlong length ends the index, while the bytes behind it stay in the data file.
      if (len == 0 || len > in->data.size() - at - 4) break;
      for (int b = 0; b < 8; ++b) index.push_back(char(uint64_t(at) >> (8 * b)));
      at += 4 + size_t(len);
    }
  }
  // Fewer than eight bytes at the end of a supplied index don't count as an entry.
  const auto count = uint32_t(index.size() / 8);
  writeFile(path("index"), index.data(), index.size());
  writeFile(path("data"), in->data.data(), in->data.size());
  writeFile(path("categories"), in->categories.data(), in->categories.size());
  // The directory is reused between inputs, so without this flag a provider-order file from an
  // earlier run has to be deleted.
  const bool withProv = (in->flags & 4) != 0;
  if (withProv) writeFile(path("prov"), in->prov.data(), in->prov.size());
  else deleteQuietly(path("prov"));

  PreparedMeta meta;
  meta.section = section;
  meta.count = count;
  // The count is taken from the first four bytes of the categories file, so the meta agrees with
  // them; a shorter file gives 0.
  meta.categoryCount = in->categories.size() >= 4 ? readLeU32(reinterpret_cast<const uint8_t*>(in->categories.data())) : 0;
  meta.dataBytes = qint64(in->data.size());
  meta.hash = PreparedMeta::hashOf(meta.count, meta.dataBytes);
  meta.categoriesBytes = qint64(in->categories.size());
  meta.provBytes = withProv ? qint64(in->prov.size()) : 0;
  const std::string metaText = platform::dumpJson(meta.toJson());
  writeFile(path("meta"), metaText.data(), metaText.size());

  const std::shared_ptr<PreparedStoreReader> reader = PreparedStoreReader::open(dir, section);
  if (!reader) return 0;
  if (reader->count() != count) violated("a store opened with another count");
  // The records are checked against the input bytes and not through the reader, so a wrong offset
  // shows up here.
  const auto* bytes = reinterpret_cast<const uint8_t*>(in->data.data());
  for (uint32_t i = 0; i < reader->count(); ++i) {
    const uint64_t at = reader->offsets()[i];
    if (at + 4 > in->data.size()) violated("a record outside the data file");
    const uint32_t len = readLeU32(bytes + at);
    if (len == 0 || at + 4 + len > in->data.size()) violated("a record longer than the data file");
    if (!PreparedStoreReader::decodeRecord(bytes + at + 4, len)) violated("an opened store holds a damaged record");
  }
  std::vector<uint8_t> hide(reader->count());
  // Hides every third record, with the flags choosing where to start: flags of 0 hide 0, 3, 6 and
  // flags of 1 hide 2, 5, 8.
  for (size_t i = 0; i < hide.size(); ++i) hide[i] = uint8_t((i * 7 + in->flags) % 3 == 0);
  const auto hideFlags = std::make_shared<const std::vector<uint8_t>>(std::move(hide));
  // The first pass sees all records and the second the hidden ones removed; the same rules must
  // hold for both.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) reader->setHideFlags(hideFlags);
    for (qint64 c = 0; c < qint64(std::min<size_t>(reader->categories().size(), 6)); ++c) {
      const qint64 visible = reader->visibleCount(c);
      if (visible < 0 || visible > qint64(reader->categories()[size_t(c)].count())) violated("a visible count out of range");
      for (const PreparedOrder order : {PreparedOrder::provider, PreparedOrder::az, PreparedOrder::za}) {
        // Six categories and forty positions at most keep the work per input bounded however large
        // the store is.
        for (qint64 position = 0; position < std::min<qint64>(visible, 40); ++position) {
          const qint64 ordinal = reader->categoryOrdinalAt(c, position, order);
          if (ordinal < 0 || ordinal >= qint64(reader->count())) violated("a view answers an ordinal out of range");
          // Position to ordinal and back must return the same position, in each order and with
          // records hidden.
          if (reader->categoryDisplayIndexOf(c, ordinal, order) != position) violated("a view does not invert");
        }
      }
    }
  }
  return 0;
}

}  // namespace ombrix::fuzz
