/*
 * Opens a prepared store, reads its records by ordinal and turns display positions into ordinals.
 * Opening has two steps: loadParts checks the files against the meta and against each other, and
 * fromParts then opens the data file for the reader's lifetime. Record reads wait for their turn
 * on one serial chain, because they share that file and its position, and close() waits on the
 * same chain. The category views work on the loaded lists alone; the hide and Arabic flags reshape
 * them through a small cache that is emptied when either set of flags changes.
 */
#include "services/prepared/prepared_store_reader.h"

#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/json.h"
#include "platform/worker.h"
#include "platform/async_event.h"
#include "services/prepared/prepared_scans.h"

namespace ombrix {
namespace {

// Two wanted records at most this far apart are read as one span; the bytes between them are read
// and ignored.
constexpr std::uint64_t kSpanGapBytes = 65536;
// Limits how far a span grows by joining. A single record longer than this still gets a span of
// its own.
constexpr std::uint64_t kSpanMaxBytes = 4 * 1024 * 1024;
// Up to this many spans go to a worker as one job; above it the spans are read in place, with a
// yield after each kSpansPerBatch of them.
constexpr std::size_t kAsyncSpanLimit = 8;
constexpr std::size_t kSpansPerBatch = 12;
constexpr std::size_t kPartitionEntries = 8;
// Limit on the ordinals held by all cached lists together, beside the limit on the number of
// entries.
constexpr std::size_t kPartitionOrdinals = 131072;
constexpr qint64 kMaxMetaBytes = 64 * 1024;
// A record is its 4-byte length and a payload of at least one byte.
constexpr std::uint64_t kMinRecordBytes = 5;

// The size is compared before reading, so that a wrong file is not loaded, and again afterwards,
// so that a file cut in the meantime is refused too.
std::optional<QByteArray> readWhole(const QString& path, qint64 expectedSize) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  if (f.size() != expectedSize) return std::nullopt;
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError || bytes.size() != expectedSize) return std::nullopt;
  return bytes;
}

std::optional<qint64> fileSize(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) return std::nullopt;
  return info.size();
}

// The section named inside the meta must match the one asked for, so a meta file put under another
// section's name is refused.
std::optional<PreparedMeta> parseMetaFile(const QString& dir, const QString& section) {
  const QString path = preparedFilePath(dir, section, QStringLiteral("meta"));
  const auto size = fileSize(path);
  if (!size || *size > kMaxMetaBytes) return std::nullopt;
  const auto bytes = readWhole(path, *size);
  if (!bytes) return std::nullopt;
  const auto json = platform::parseJson(*bytes);
  if (!json) return std::nullopt;
  auto meta = PreparedMeta::fromJson(*json);
  if (!meta || meta->v != PreparedMeta::kVersion || meta->section != section) return std::nullopt;
  return meta;
}

// Reads [start, end) in a loop, because one read may return fewer bytes than asked. The end of the
// file before the span is full counts as a failure, so out is complete whenever the answer is
// true.
bool readSpanBytes(QFile& file, std::uint64_t start, std::uint64_t end, QByteArray& out) {
  out.resize(qsizetype(end - start));
  if (!file.seek(qint64(start))) return false;
  qint64 at = 0;
  while (at < out.size()) {
    const qint64 got = file.read(out.data() + at, out.size() - at);
    if (got <= 0) return false;
    at += got;
  }
  return true;
}

// The file is borrowed from the reader. The run that starts the job holds both the reader and its
// turn until the worker answers, so the file is neither closed nor moved by another run meanwhile.
struct SpanReadJob {
  QFile* file = nullptr;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

}  // namespace

QString toString(PreparedOrder order) {
  switch (order) {
    case PreparedOrder::provider: return QStringLiteral("PreparedOrder.provider");
    case PreparedOrder::az: return QStringLiteral("PreparedOrder.az");
    case PreparedOrder::za: return QStringLiteral("PreparedOrder.za");
  }
  return {};
}

// The member list is sorted by provider position, so the ordinal's own position is what gets
// bisected. With providerPos 2, 0, 1 and the list 2, 0, ordinal 0 has position 2 and is found at
// index 1. Ordinal 1 has position 0, which lands on member 2, and the last comparison turns that
// into -1.
qint64 PreparedProviderOrder::positionInCategory(qint64 category, qint64 ordinal) const {
  if (category < 0 || std::size_t(category) >= categoryOrdinals.size()) return -1;
  if (ordinal < 0 || std::size_t(ordinal) >= providerPos.size()) return -1;
  const auto& list = categoryOrdinals[std::size_t(category)];
  const std::uint32_t wanted = providerPos[std::size_t(ordinal)];
  const auto it = std::lower_bound(list.begin(), list.end(), wanted, [&](std::uint32_t member, std::uint32_t pos) {
    return providerPos[member] < pos;
  });
  if (it == list.end() || *it != std::uint32_t(ordinal)) return -1;
  return qint64(it - list.begin());
}

// ---- opening ----

std::optional<PreparedMeta> PreparedStoreReader::readMetaOnly(const QString& dir, const QString& section) {
  // Only the meta file is read here; whether the other files match it is not checked until
  // loadParts.
  try {
    if (!isPreparedStoreLocation(dir, section)) return std::nullopt;
    return parseMetaFile(dir, section);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<PreparedStoreReader::Parts> PreparedStoreReader::loadParts(const QString& dir, const QString& section) {
  try {
    if (!isPreparedStoreLocation(dir, section)) return std::nullopt;
    auto meta = parseMetaFile(dir, section);
    if (!meta) return std::nullopt;
    // These bounds come first because the counts are narrowed to 32 bits below; a larger value
    // would wrap and could match the wrong files.
    if (meta->count < 0 || meta->count > 0xFFFFFFFFll || meta->categoryCount < 0 ||
        meta->categoryCount > 0xFFFFFFFFll || meta->dataBytes < 0 || meta->categoriesBytes < 0)
      return std::nullopt;
    const auto count = std::uint32_t(meta->count);
    const QString indexPath = preparedFilePath(dir, section, QStringLiteral("index"));
    const QString dataPath = preparedFilePath(dir, section, QStringLiteral("data"));
    const QString categoriesPath = preparedFilePath(dir, section, QStringLiteral("categories"));
    const auto indexSize = fileSize(indexPath);
    const auto dataSize = fileSize(dataPath);
    const auto categoriesSize = fileSize(categoriesPath);
    if (!indexSize || !dataSize || !categoriesSize) return std::nullopt;

    // One 8-byte offset per record, so 3 records need exactly 24 bytes. The 8ull keeps the product
    // from wrapping at 32 bits.
    if (*indexSize != qint64(8ull * count)) return std::nullopt;
    if (*dataSize != meta->dataBytes) return std::nullopt;
    const auto dataLength = std::uint64_t(*dataSize);
    const auto indexBytes = readWhole(indexPath, *indexSize);
    if (!indexBytes) return std::nullopt;
    Parts parts;
    parts.offsets.resize(count);
    const auto* p = reinterpret_cast<const std::uint8_t*>(indexBytes->constData());
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      // Starts at the last byte, the most significant one. The bytes 10 01 followed by six zeros
      // give 0x0110, which is 272.
      for (int b = 7; b >= 0; --b) v = (v << 8) | p[8ull * i + std::size_t(b)];
      parts.offsets[i] = v;
    }
    // Records lie back to back from offset 0; each takes at least 5 bytes and the last one
    // ends inside the data file.
    if (count > 0 && parts.offsets[0] != 0) return std::nullopt;
    // This leaves the offsets strictly rising, which recordEnd and the joining of spans in
    // readEntriesImpl depend on.
    for (std::uint32_t i = 1; i < count; ++i)
      if (parts.offsets[i] < parts.offsets[i - 1] + kMinRecordBytes) return std::nullopt;
    if (count > 0 && parts.offsets[count - 1] + kMinRecordBytes > dataLength) return std::nullopt;
    if (count == 0 && dataLength != 0) return std::nullopt;
    // The records themselves: a damaged data file of the right size would show blank titles.
    if (!verifyPreparedData(dataPath, parts.offsets, dataLength, meta->dataCrc)) return std::nullopt;

    if (*categoriesSize != meta->categoriesBytes) return std::nullopt;
    const auto categoryBytes = readWhole(categoriesPath, *categoriesSize);
    if (!categoryBytes) return std::nullopt;
    if (meta->categoriesCrc &&
        preparedCrc(0, categoryBytes->constData(), std::size_t(categoryBytes->size())) != *meta->categoriesCrc)
      return std::nullopt;
    // Passing count makes the parser refuse ordinals outside the section, so the views can use the
    // members as indexes without testing them again.
    auto categories = parseCategoriesBytes(*categoryBytes, count, std::uint32_t(meta->categoryCount));
    if (!categories) return std::nullopt;
    // Views bisect member lists: a list out of order is a damaged file.
    for (const PreparedCategory& c : *categories)
      for (std::size_t k = 1; k < c.ordinals.size(); ++k)
        if (c.ordinals[k] <= c.ordinals[k - 1]) return std::nullopt;

    if (meta->provBytes >= 1) {
      bool damaged = false;
      try {
        const QString provPath = preparedFilePath(dir, section, QStringLiteral("prov"));
        const auto provSize = fileSize(provPath);
        // A provider order the meta vouches for that is cut, emptied or reads otherwise is a
        // damaged store, not one without an order. A missing file is one without an order.
        if (provSize && *provSize != meta->provBytes) damaged = true;
        if (provSize && *provSize == meta->provBytes) {
          if (const auto bytes = readWhole(provPath, *provSize)) {
            // Without a stored CRC the decoder alone judges the order. One it refuses is left out,
            // the store still opens, and effective() then answers az for provider.
            damaged = meta->provCrc && preparedCrc(0, bytes->constData(), std::size_t(bytes->size())) != *meta->provCrc;
            if (!damaged) parts.providerOrder = decodeProviderOrder(*bytes, *categories, count);
          }
        }
      } catch (...) {
        parts.providerOrder.reset();
      }
      if (damaged) return std::nullopt;
    }
    // The moves come last because the checks above still read the meta and the categories.
    parts.meta = std::move(*meta);
    parts.categories = std::move(*categories);
    parts.dataPath = dataPath;
    return parts;
  } catch (...) {
    return std::nullopt;
  }
}

// Answers null when the data file cannot be opened or its size has changed. The reader has to be
// owned by a shared_ptr from the start, since its reads and close() call shared_from_this().
std::shared_ptr<PreparedStoreReader> PreparedStoreReader::fromParts(Parts parts) {
  std::shared_ptr<PreparedStoreReader> reader(new PreparedStoreReader(std::move(parts)));
  reader->_data = std::make_unique<QFile>(reader->_parts.dataPath);
  if (!reader->_data->open(QIODevice::ReadOnly)) return nullptr;
  // The file may have been replaced since the parts were read.
  if (reader->_data->size() != reader->_parts.meta.dataBytes) return nullptr;
  reader->_dataLength = std::uint64_t(reader->_data->size());
  return reader;
}

std::shared_ptr<PreparedStoreReader> PreparedStoreReader::open(const QString& dir, const QString& section) {
  auto parts = loadParts(dir, section);
  if (!parts) return nullptr;
  return fromParts(std::move(*parts));
}

// The strings are taken by value, as the coroutine outlives the caller's expression. Only
// loadParts runs in the worker; an exception from there becomes a null reader, like a store that
// fails its checks.
platform::Task<std::shared_ptr<PreparedStoreReader>> PreparedStoreReader::openAsync(QString dir, QString section) {
  struct Where {
    QString dir;
    QString section;
  };
  std::optional<Parts> parts;
  try {
    auto loading = platform::runInWorker([](Where& w) { return loadParts(w.dir, w.section); },
                                         Where{std::move(dir), std::move(section)});
    parts = co_await loading;
  } catch (...) {
    parts.reset();
  }
  if (!parts) co_return std::shared_ptr<PreparedStoreReader>();
  co_return fromParts(std::move(*parts));
}

PreparedStoreReader::PreparedStoreReader(Parts parts) : _parts(std::move(parts)) {}

PreparedStoreReader::~PreparedStoreReader() = default;

std::optional<PreparedProviderOrder> PreparedStoreReader::decodeProviderOrder(
    const QByteArray& bytes, const std::vector<PreparedCategory>& categories, std::uint32_t count) {
  try {
    std::uint64_t members = 0;
    for (const PreparedCategory& c : categories) members += c.ordinals.size();
    // The exact size covers every read below. With 3 records and 3 memberships in all it is 4 * (3
    // + 1 + 3) = 28 bytes; even an empty section has the 4 bytes of the count.
    if (std::uint64_t(bytes.size()) != 4ull * (std::uint64_t(count) + 1 + members)) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (readLeU32(p) != count) return std::nullopt;
    PreparedProviderOrder order;
    order.providerPos.resize(count);
    std::vector<bool> seen(count, false);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i, at += 4) {
      const std::uint32_t pos = readLeU32(p + at);
      // Each position must be in range and used once, so the values form a permutation of 0 to
      // count - 1.
      if (pos >= count || seen[pos]) return std::nullopt;
      seen[pos] = true;
      order.providerPos[i] = pos;
    }
    const std::vector<std::uint32_t> catOf = catOfFromCategories(categories, count);
    order.categoryOrdinals.resize(categories.size());
    for (std::size_t c = 0; c < categories.size(); ++c) {
      auto& list = order.categoryOrdinals[c];
      list.resize(categories[c].ordinals.size());
      for (std::size_t k = 0; k < list.size(); ++k, at += 4) {
        const std::uint32_t ordinal = readLeU32(p + at);
        // catOf names a single category per record, so a store that lists a record in two
        // categories gets no provider order. Together with the equal list length and the rising
        // positions below, this makes the list hold exactly the category's members.
        if (ordinal >= count || catOf[ordinal] != c) return std::nullopt;
        // Strictly rising positions rule out repeated members and are what the bisection in
        // positionInCategory needs.
        if (k > 0 && order.providerPos[ordinal] <= order.providerPos[list[k - 1]]) return std::nullopt;
        list[k] = ordinal;
      }
    }
    return order;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- records ----

std::optional<PreparedRecord> PreparedStoreReader::decodeRecord(const std::uint8_t* payload, std::size_t length) {
  try {
    QString fields[6];
    std::size_t from = 0;
    // The first five fields must each end at a separator. The sixth ends at the next separator or
    // at the end of the payload, so anything after a sixth separator is ignored.
    for (int f = 0; f < 6; ++f) {
      const qsizetype sep = indexOfByte(payload, from, length);
      const std::size_t to = sep < 0 ? length : std::size_t(sep);
      if (f < 5 && sep < 0) return std::nullopt;  // fewer than six parts
      fields[f] = QString::fromUtf8(reinterpret_cast<const char*>(payload) + from, qsizetype(to - from));
      from = to + 1;
    }
    PreparedRecord r;
    r.id = std::move(fields[0]);
    r.name = std::move(fields[1]);
    r.url = std::move(fields[2]);
    // The file has no mark for a missing logo or category; an empty field stands for none.
    if (!fields[3].isEmpty()) r.logo = std::move(fields[3]);
    if (!fields[4].isEmpty()) r.category = std::move(fields[4]);
    r.type = std::move(fields[5]);
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

std::uint64_t PreparedStoreReader::recordEnd(std::uint32_t ordinal) const {
  // Records lie back to back, so one ends where the next begins. With offsets 0 and 40 and a data
  // length of 90, record 0 ends at 40 and record 1 at 90.
  return ordinal + 1 < _parts.offsets.size() ? _parts.offsets[ordinal + 1] : _dataLength;
}

// Keeps the order and the repeats of the request but drops ordinals that could not be read, so the
// list may be shorter than the request. A caller that must match records to ordinals needs
// readEntriesRun.
platform::Task<QList<PreparedRecord>> PreparedStoreReader::readOrdinals(std::vector<qint64> ordinals,
                                                                       StaleTest isStale) {
  auto reading = readEntriesImpl(shared_from_this(), std::move(ordinals), std::move(isStale));
  auto entries = co_await reading;
  QList<PreparedRecord> out;
  out.reserve(qsizetype(entries.size()));
  for (auto& e : entries) out.append(std::move(e.second));
  co_return out;
}

platform::Task<std::vector<PreparedStoreReader::Entry>> PreparedStoreReader::readEntriesRun(std::vector<qint64> ordinals,
                                                                                           StaleTest isStale) {
  return readEntriesImpl(shared_from_this(), std::move(ordinals), std::move(isStale));
}

platform::Task<std::vector<PreparedStoreReader::Entry>> PreparedStoreReader::readEntriesImpl(
    std::shared_ptr<PreparedStoreReader> self, std::vector<qint64> ordinals, StaleTest isStale) {
  // The turn is held until the run returns, across every wait below, so seeks and reads of two
  // runs never mix on the shared file. The self parameter keeps the reader alive for as long.
  auto turn = self->_reads.lock();
  SerialChain::Guard guard = co_await turn;
  std::vector<Entry> out;
  // Asked only after the wait, since the reader may have been closed or the request become
  // outdated while it was queued.
  if (self->_closed || (isStale && isStale())) co_return out;

  const auto count = qint64(self->_parts.offsets.size());
  std::vector<std::uint32_t> wanted;
  wanted.reserve(ordinals.size());
  for (qint64 o : ordinals)
    if (o >= 0 && o < count) wanted.push_back(std::uint32_t(o));
  if (wanted.empty()) co_return out;
  // Sorting lets neighbouring records join into spans, and dropping repeats means each record is
  // decoded once. A request for 7, 2, 7 reads 2 and 7 and still answers three entries, in the
  // order asked.
  std::vector<std::uint32_t> distinct = wanted;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  const auto& offsets = self->_parts.offsets;
  std::vector<Span> spans;
  for (std::uint32_t o : distinct) {
    const std::uint64_t start = offsets[o];
    const std::uint64_t end = self->recordEnd(o);
    if (!spans.empty()) {
      Span& s = spans.back();
      // The first test keeps the unsigned subtraction after it from wrapping. If a span ends at
      // 1000 and the next record starts at 60000, the gap of 59000 is within 65536 and the record
      // joins, unless the span would then exceed kSpanMaxBytes.
      if (start >= s.end && start - s.end <= kSpanGapBytes && end - s.start <= kSpanMaxBytes) {
        s.end = end;
        s.ordinals.push_back(o);
        continue;
      }
    }
    spans.push_back(Span{start, end, {o}, {}});
  }
  // readSpanBytes needs a positive length inside the file. Records of a span removed here stay
  // undecoded and are missing from the answer.
  std::erase_if(spans, [&](const Span& s) { return !(s.end > s.start && s.end <= self->_dataLength); });
  self->_lastReadSpans = int(spans.size());

  if (spans.size() > kAsyncSpanLimit) {
    // Many small spans: blocking reads are cheaper than a worker round trip each; yield
    // between batches so frames keep flowing.
    for (std::size_t k = 0; k < spans.size(); ++k) {
      if (k > 0 && k % kSpansPerBatch == 0) {
        co_await yieldToLoop();
        // close() may have been called during the yield. It still waits for this run's turn to
        // end, so the file is open, but the rest of the work is dropped.
        if (self->_closed) co_return std::vector<Entry>{};
      }
      if (!readSpanBytes(*self->_data, spans[k].start, spans[k].end, spans[k].bytes))
        throw std::runtime_error("cannot read the prepared data file");
    }
  } else {
    SpanReadJob job;
    job.file = self->_data.get();
    for (const Span& s : spans) job.ranges.emplace_back(s.start, s.end);
    // The worker gets its own copy of the ranges, and a failed read there throws out of the
    // co_await to the caller, as it does in the branch above.
    auto reading = platform::runInWorker(
        [](SpanReadJob& j) {
          std::vector<QByteArray> out(j.ranges.size());
          for (std::size_t k = 0; k < j.ranges.size(); ++k)
            if (!readSpanBytes(*j.file, j.ranges[k].first, j.ranges[k].second, out[k]))
              throw std::runtime_error("cannot read the prepared data file");
          return out;
        },
        std::move(job));
    std::vector<QByteArray> bytes = co_await reading;
    // The worker answers one buffer per range in the order given, so index k means the same span
    // on both sides.
    for (std::size_t k = 0; k < spans.size(); ++k) spans[k].bytes = std::move(bytes[k]);
  }

  std::vector<std::optional<PreparedRecord>> byOrdinal(distinct.size());
  for (const Span& s : spans) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.bytes.constData());
    const auto size = std::uint64_t(s.bytes.size());
    for (std::uint32_t o : s.ordinals) {
      if (offsets[o] < s.start) continue;
      const std::uint64_t at = offsets[o] - s.start;
      // The length prefix has to fit in the span before it is read, and the payload it announces
      // before it is decoded. A record failing either test is skipped without failing the run.
      if (at + 4 > size) continue;
      const std::uint32_t len = readLeU32(bytes + at);
      if (len == 0 || at + 4 + len > size) continue;
      const auto slot = std::size_t(std::lower_bound(distinct.begin(), distinct.end(), o) - distinct.begin());
      byOrdinal[slot] = decodeRecord(bytes + at + 4, len);
    }
  }
  out.reserve(wanted.size());
  for (std::uint32_t o : wanted) {
    const auto slot = std::size_t(std::lower_bound(distinct.begin(), distinct.end(), o) - distinct.begin());
    // Copied rather than moved, because the same ordinal may occur again later in the request.
    if (byOrdinal[slot]) out.emplace_back(qint64(o), *byOrdinal[slot]);
  }
  co_return out;
}

platform::Task<void> PreparedStoreReader::close() { return closeImpl(shared_from_this()); }

platform::Task<void> PreparedStoreReader::closeImpl(std::shared_ptr<PreparedStoreReader> self) {
  if (self->_closed) co_return;
  // Set before waiting, so runs still in the queue answer empty when their turn comes. The file is
  // closed only after the run in progress has let go of its turn. A second call returns at once
  // without waiting for the first.
  self->_closed = true;
  {
    auto turn = self->_reads.lock();
    SerialChain::Guard guard = co_await turn;
  }
  if (!self->_fileClosed && self->_data) self->_data->close();
  self->_fileClosed = true;
}

// ---- views ----

PreparedOrder PreparedStoreReader::effective(PreparedOrder order) const {
  // Callers pass the order through here before baseList, which reads the provider order without
  // testing that there is one.
  return order == PreparedOrder::provider && !_parts.providerOrder ? PreparedOrder::az : order;
}

// For za this is the same ascending list as for az; the reversing is left to the caller. The span
// points into _parts and copies nothing.
std::span<const std::uint32_t> PreparedStoreReader::baseList(std::size_t category, PreparedOrder order) const {
  if (order == PreparedOrder::provider) return _parts.providerOrder->categoryOrdinals[category];
  return _parts.categories[category].ordinals;
}

// _cachedOrdinals is the sum of the cached list sizes, so the two are reset together. A pointer
// obtained from partitioned() must not be used after this.
void PreparedStoreReader::clearPartitions() {
  _partitions.clear();
  _cachedOrdinals = 0;
}

void PreparedStoreReader::setHideFlags(PreparedFlags flags) {
  // Flags made for a different number of titles are treated as no flags at all.
  if (flags && flags->size() != count()) flags.reset();
  if (flags == _hideFlags) return;
  _hideFlags = std::move(flags);
  _visibleCounts.reset();
  clearPartitions();
}

// The visible counts stay, as moving Arabic titles to the front hides none of them.
void PreparedStoreReader::setArabicFlags(PreparedFlags flags) {
  if (flags && flags->size() != count()) flags.reset();
  if (flags == _arabicFlags) return;
  _arabicFlags = std::move(flags);
  clearPartitions();
}

qint64 PreparedStoreReader::visibleCount(qint64 category) {
  if (category < 0 || std::size_t(category) >= _parts.categories.size()) return 0;
  if (!_hideFlags) return qint64(_parts.categories[std::size_t(category)].ordinals.size());
  // The first question counts all categories at once, and the result lasts until the hide flags
  // change. The test is the one partitioned() hides by, so the count agrees with the positions
  // categoryOrdinalAt answers.
  if (!_visibleCounts) {
    const auto& flags = *_hideFlags;
    std::vector<qint64> counts(_parts.categories.size(), 0);
    for (std::size_t c = 0; c < _parts.categories.size(); ++c)
      for (std::uint32_t o : _parts.categories[c].ordinals)
        if (o >= flags.size() || flags[o] == 0) ++counts[c];
    _visibleCounts = std::move(counts);
  }
  return (*_visibleCounts)[std::size_t(category)];
}

// Answers the category's list in display order, or null when the flags change nothing and the
// plain order applies. The pointer belongs to the cache: a later call may evict the list, so use
// it at once and do not keep it.
const std::vector<std::uint32_t>* PreparedStoreReader::partitioned(std::size_t category, PreparedOrder order) {
  if (!_hideFlags && !_arabicFlags) return nullptr;
  order = effective(order);
  // Each category takes four keys, so category 3 starts at 12. This stays unique while the values
  // of PreparedOrder are below 4. The order is made effective first, so provider without a
  // provider order shares the entry of az.
  const int key = int(category) * 4 + int(order);
  for (auto it = _partitions.begin(); it != _partitions.end(); ++it) {
    if (it->key != key) continue;
    // A hit moves to the back, which leaves the entry unused for longest at the front, where
    // eviction starts. The total of ordinals does not change.
    Partition hit = std::move(*it);
    _partitions.erase(it);
    _partitions.push_back(std::move(hit));
    return _partitions.back().list.get();
  }
  const bool reversed = order == PreparedOrder::za;
  const std::span<const std::uint32_t> base = baseList(category, order);
  std::optional<std::vector<std::uint32_t>> list;
  if (_arabicFlags) list = partitionArabicFirst(base, *_arabicFlags, reversed);
  if (_hideFlags) {
    const auto& flags = *_hideFlags;
    auto hidden = [&](std::uint32_t o) { return o < flags.size() && flags[o] != 0; };
    // Counting first avoids building a filtered copy when the category has no hidden title.
    std::size_t hiddenCount = 0;
    for (std::uint32_t o : base)
      if (hidden(o)) ++hiddenCount;
    if (hiddenCount > 0) {
      std::vector<std::uint32_t> kept;
      kept.reserve(base.size() - hiddenCount);
      // A list from partitionArabicFirst is already in display order, reversed or not, so it is
      // only filtered. Without one, za has to walk the base list backwards here.
      if (list) {
        for (std::uint32_t o : *list)
          if (!hidden(o)) kept.push_back(o);
      } else if (reversed) {
        for (auto it = base.rbegin(); it != base.rend(); ++it)
          if (!hidden(*it)) kept.push_back(*it);
      } else {
        for (std::uint32_t o : base)
          if (!hidden(o)) kept.push_back(o);
      }
      list = std::move(kept);
    }
  }
  Partition entry;
  entry.key = key;
  // An entry without a list is cached too, so the scan that found nothing to change is not
  // repeated on the next lookup.
  if (list) entry.list = std::make_shared<const std::vector<std::uint32_t>>(std::move(*list));
  _cachedOrdinals += entry.list ? entry.list->size() : 0;
  _partitions.push_back(std::move(entry));
  // The entry just added is at the back and is never evicted, since the result points into it. A
  // list of 200000 ordinals exceeds the limit by itself, pushes out all the others and stays.
  while (_partitions.size() > 1 &&
         (_partitions.size() > kPartitionEntries || _cachedOrdinals > kPartitionOrdinals)) {
    _cachedOrdinals -= _partitions.front().list ? _partitions.front().list->size() : 0;
    _partitions.erase(_partitions.begin());
  }
  return _partitions.back().list.get();
}

qint64 PreparedStoreReader::categoryOrdinalAt(qint64 category, qint64 position, PreparedOrder order) {
  if (category < 0 || std::size_t(category) >= _parts.categories.size()) return -1;
  const auto c = std::size_t(category);
  const auto m = qint64(_parts.categories[c].ordinals.size());
  // Tested against the full member count. With hidden titles the partitioned list may be shorter,
  // so the position is tested again against that list.
  if (position < 0 || position >= m) return -1;
  if (_hideFlags || _arabicFlags) {
    if (const auto* list = partitioned(c, order))
      return position < qint64(list->size()) ? qint64((*list)[std::size_t(position)]) : -1;
  }
  const auto& members = _parts.categories[c].ordinals;
  switch (effective(order)) {
    // The ascending list is read from its end: with 5 members, position 0 is members[4].
    case PreparedOrder::za: return members[std::size_t(m - 1 - position)];
    case PreparedOrder::az: return members[std::size_t(position)];
    case PreparedOrder::provider: return _parts.providerOrder->categoryOrdinals[c][std::size_t(position)];
  }
  return -1;
}

// The inverse of categoryOrdinalAt for the same flags and order; -1 for a title that is hidden or
// not in the category.
qint64 PreparedStoreReader::categoryDisplayIndexOf(qint64 category, qint64 ordinal, PreparedOrder order) {
  if (category < 0 || std::size_t(category) >= _parts.categories.size()) return -1;
  const auto c = std::size_t(category);
  const PreparedCategory& cat = _parts.categories[c];
  // Refuses values that would wrap when narrowed; 4294967296 would otherwise be taken for ordinal
  // 0.
  if (ordinal < 0 || ordinal > 0xFFFFFFFFll) return -1;
  const auto r = std::uint32_t(ordinal);
  if (_hideFlags || _arabicFlags) {
    if (const auto* list = partitioned(c, order)) {
      // Bisecting the members rejects a foreign ordinal cheaply. The search after it has to be
      // linear, because the display list is not sorted by ordinal in general.
      if (cat.positionOf(r) < 0) return -1;
      const auto it = std::find(list->begin(), list->end(), r);
      return it == list->end() ? -1 : qint64(it - list->begin());
    }
  }
  switch (effective(order)) {
    case PreparedOrder::az: return cat.positionOf(r);
    case PreparedOrder::za: {
      const qsizetype at = cat.positionOf(r);
      // Mirrors the ascending index: with 5 members, index 1 becomes 5 - 1 - 1 = 3.
      return at < 0 ? -1 : qint64(cat.ordinals.size()) - 1 - at;
    }
    case PreparedOrder::provider: return _parts.providerOrder->positionInCategory(category, ordinal);
  }
  return -1;
}

}  // namespace ombrix
