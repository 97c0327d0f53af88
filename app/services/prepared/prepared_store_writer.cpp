/*
 * Writes a section's records and their side tables to disk as one set of files, and deletes such
 * sets. A write fills ".part" files under the section's write mutex, syncs those it writes itself,
 * then moves them to their final names under the commit mutex, with the meta last. Both mutexes
 * and a generation counter sit in one gate per directory and section, which all callers in the
 * process share. A lease is current while its number equals that counter, so a newer lease or a
 * revocation stops an older write at its next check. Code that needs both mutexes takes the write
 * mutex first.
 */
#include "services/prepared/prepared_store_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/worker.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_store_reader.h"
#include "utils/search_keys.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ombrix {

namespace detail {
struct PreparedSectionGate {
  // Raised only under commitMutex, but isCurrent reads it without a lock, hence the atomic.
  std::atomic<quint64> generation{0};
  std::mutex writeMutex;   // held by a whole write and by an asynchronous deletion
  std::mutex commitMutex;  // held briefly: lease changes, moves, owner-checked deletions
};
}  // namespace detail

namespace {

using detail::PreparedSectionGate;

// Also the distance between lease checks inside the record loop, so a superseded write stops after
// at most this many further records.
constexpr std::uint32_t kProgressEvery = 4096;

// The sweep deletes by these names alone, so a new kind of ".part" file has to be added here or it
// is left behind.
const char* const kPartKinds[] = {"data.part", "index.part", "categories.part", "names.part",
                                  "names.bf.part", "prov.part", "meta.part"};

// Gates are never removed from the map, so every caller for a section locks the same mutexes for
// the life of the process. cleanPath makes "a//b/" and "a/b" one key, but a relative and an
// absolute spelling of a directory give two gates.
std::shared_ptr<PreparedSectionGate> gateOf(const QString& dir, const QString& section) {
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<PreparedSectionGate>> gates;
  const QString key = QDir::cleanPath(dir) + u'/' + section;
  std::lock_guard lock(mutex);
  auto& gate = gates[key];
  if (!gate) gate = std::make_shared<PreparedSectionGate>();
  return gate;
}

// Goes through UTF-16 because on Windows a narrow string would be read in the ANSI code page and
// lose other characters.
std::filesystem::path fsPathOf(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

QString kindPath(const QString& dir, const QString& section, const char* kind) {
  return preparedFilePath(dir, section, QString::fromLatin1(kind));
}

// flush only hands QFile's own buffer to the system; the second call pushes it to the device. In
// the other order the buffered bytes would miss the sync.
bool syncToDisk(QFile& file) {
  if (!file.flush()) return false;
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

// Below this much free room a failed write is put down to the full volume.
constexpr qint64 kFullBelowBytes = 1024 * 1024;

// A failed open or write of the file at `path`; its text says so when the volume is full,
// since the user has to free space rather than wait for the provider.
[[noreturn]] void throwFileFailure(const QString& path, const char* verb, const char* what) {
  std::string text = std::string("cannot ") + verb + " the prepared " + what + " file";
  // Asks about the directory, since the file itself may not exist after a failed open. A negative
  // byte count means unknown and adds nothing to the text.
  const QStorageInfo volume(QFileInfo(path).absolutePath());
  if (volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < kFullBelowBytes)
    text += ": the device's storage is full";
  throw std::runtime_error(text);
}

void writeFileSynced(const QString& path, const QByteArray& bytes, const char* what) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throwFileFailure(path, "open", what);
  const bool ok = file.write(bytes) == bytes.size() && syncToDisk(file);
  file.close();
  // The error is read after close, so a failure that shows only while closing is thrown too.
  if (!ok || file.error() != QFileDevice::NoError) throwFileFailure(path, "write", what);
}

// std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
void moveInto(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(fsPathOf(from), fsPathOf(to), ec);
  if (ec) throw std::runtime_error("cannot move a prepared file into place");
}

}  // namespace

// ---- lease ----

PreparedWriteLease PreparedWriteLease::acquire(const QString& dir, const QString& section) {
  PreparedWriteLease lease;
  lease._gate = gateOf(dir, section);
  std::lock_guard lock(lease._gate->commitMutex);
  // Outdates every earlier lease of the section: if the counter stood at 4, this lease holds 5 and
  // the holder of 4 fails its next check. Taking commitMutex first means this cannot happen in the
  // middle of a commit.
  lease._generation = ++lease._gate->generation;
  return lease;
}

// Raises the counter without giving the number to anyone, so no gated lease is current until the
// next acquire. A commit already running finishes first.
void PreparedWriteLease::revoke(const QString& dir, const QString& section) {
  auto gate = gateOf(dir, section);
  std::lock_guard lock(gate->commitMutex);
  ++gate->generation;
}

// A lease without a gate always counts as current. For the others the answer can be outdated at
// once unless the caller holds commitMutex.
bool PreparedWriteLease::isCurrent() const {
  return !_gate || _gate->generation.load() == _generation;
}

// Check and action share one lock, so no newer lease can slip in between. The mutex is not
// recursive: fn must not acquire, revoke or delete the same section. If fn throws, the lock is
// released and the exception passes on.
bool PreparedWriteLease::runIfCurrent(const std::function<void()>& fn) const {
  if (!_gate) {
    fn();
    return true;
  }
  std::lock_guard lock(_gate->commitMutex);
  if (_gate->generation.load() != _generation) return false;
  fn();
  return true;
}

// Holds off commits and deletions of the section while fn runs, whatever lease they have. fn must
// not take the same lock again, for example through deleteSection.
void withPreparedCommitLock(const QString& dir, const QString& section, const std::function<void()>& fn) {
  auto gate = gateOf(dir, section);
  std::lock_guard lock(gate->commitMutex);
  fn();
}

// ---- encoder ----

PreparedRecordEncoder::PreparedRecordEncoder(Sink sink, std::size_t bufferBytes)
    : _sink(std::move(sink)), _buffer(new std::uint8_t[bufferBytes]), _capacity(bufferBytes) {}

void PreparedRecordEncoder::flush() {
  if (_used > 0) _sink(_buffer.get(), _used);
  _used = 0;
}

// A UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair takes four for two units. The
// 9 is the 4-byte length plus five separators. With 21 units in all fields the bound is 3 * 21 + 9
// = 72.
std::size_t PreparedRecordEncoder::worstCase(const PreparedRecord& r) {
  const std::size_t units = std::size_t(r.id.size()) + std::size_t(r.name.size()) + std::size_t(r.url.size()) +
                            std::size_t(r.logo ? r.logo->size() : 0) +
                            std::size_t(r.category ? r.category->size() : 0) + std::size_t(r.type.size());
  return 3 * units + 9;
}

namespace {

// Writes the text as UTF-8 and returns the position behind it. Nothing checks the room, so the
// caller must have reserved worstCase bytes. A surrogate without its partner, also one at the very
// end, becomes U+FFFD.
std::uint8_t* encodeField(const QString& text, std::uint8_t* out) {
  const char16_t* u = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = u[i];
    // A 0x1F within the text turns into a space, because that byte separates the fields.
    if (c < 0x80) {
      *out++ = c == 0x1F ? 0x20 : std::uint8_t(c);
    } else if (c < 0x800) {
      *out++ = std::uint8_t(0xC0 | (c >> 6));
      *out++ = std::uint8_t(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // For the units D83D DE00: 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00);
      ++i;
      *out++ = std::uint8_t(0xF0 | (cp >> 18));
      *out++ = std::uint8_t(0x80 | ((cp >> 12) & 0x3F));
      *out++ = std::uint8_t(0x80 | ((cp >> 6) & 0x3F));
      *out++ = std::uint8_t(0x80 | (cp & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      *out++ = 0xEF;
      *out++ = 0xBF;
      *out++ = 0xBD;
    } else {
      *out++ = std::uint8_t(0xE0 | (c >> 12));
      *out++ = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
      *out++ = std::uint8_t(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Leaves four bytes free for the length, which is known only once the fields are written. A
// missing logo or category still gets its separator, so there are always six fields, and a missing
// one looks the same as an empty one.
std::size_t PreparedRecordEncoder::encodeRecord(const PreparedRecord& r, std::uint8_t* start) {
  std::uint8_t* out = start + 4;
  out = encodeField(r.id, out);
  *out++ = 0x1F;
  out = encodeField(r.name, out);
  *out++ = 0x1F;
  out = encodeField(r.url, out);
  *out++ = 0x1F;
  if (r.logo) out = encodeField(*r.logo, out);
  *out++ = 0x1F;
  if (r.category) out = encodeField(*r.category, out);
  *out++ = 0x1F;
  out = encodeField(r.type, out);
  // The length leaves out its own four bytes and is stored low byte first. Four one-letter fields
  // and five separators give 9, stored as 09 00 00 00, and the method returns 13.
  const auto payload = std::uint32_t(out - start - 4);
  start[0] = std::uint8_t(payload);
  start[1] = std::uint8_t(payload >> 8);
  start[2] = std::uint8_t(payload >> 16);
  start[3] = std::uint8_t(payload >> 24);
  return 4 + std::size_t(payload);
}

std::size_t PreparedRecordEncoder::encodedSize(const std::uint8_t* record) {
  return 4 + (std::size_t(record[0]) | std::size_t(record[1]) << 8 | std::size_t(record[2]) << 16 |
              std::size_t(record[3]) << 24);
}

// Flushes before replacing the buffer, so no bytes are lost and _used is 0 afterwards. With
// capacity 100 and 80 used, a request for 30 only flushes, while one for 150 also allocates 300.
void PreparedRecordEncoder::ensureRoom(std::size_t bytes) {
  if (_capacity - _used >= bytes) return;
  flush();
  if (bytes > _capacity) {
    _capacity = 2 * bytes;
    _buffer.reset(new std::uint8_t[_capacity]);
  }
}

std::size_t PreparedRecordEncoder::add(const PreparedRecord& r) {
  ensureRoom(worstCase(r));
  // The address is taken after ensureRoom, which may have replaced the buffer.
  const std::size_t n = encodeRecord(r, _buffer.get() + _used);
  _used += n;
  if (_used >= kFlushAtBytes) flush();
  return n;
}

// Copies an already encoded record unchanged, length prefix included; the pointer must lead to a
// whole record as encodeRecord lays it out.
std::size_t PreparedRecordEncoder::addEncoded(const std::uint8_t* record) {
  const std::size_t n = encodedSize(record);
  ensureRoom(n);
  std::memcpy(_buffer.get() + _used, record, n);
  _used += n;
  if (_used >= kFlushAtBytes) flush();
  return n;
}

// ---- writer ----

PreparedMeta PreparedStoreWriter::writeAll(const Input& in) {
  if (!isPreparedStoreLocation(in.dir, in.section))
    throw std::runtime_error("the prepared store lies outside the application's data directory");
  // When encoded records are given, in.records is ignored.
  const bool encoded = !in.encoded.empty();
  const std::size_t recordCount = encoded ? in.encoded.size() : in.records.size();
  // Counts and ordinals are 32 bits wide, so 4294967295 is the largest number accepted.
  if (recordCount > 0xFFFFFFFFull || in.categories.size() > 0xFFFFFFFFull)
    throw std::runtime_error("too many prepared records");
  // order[i] is the input position of the record that gets ordinal i: {2, 0, 1} puts input 2
  // first. Only length and range are checked, so a repeated position writes its record again.
  if (!in.order.empty()) {
    if (in.order.size() != recordCount) throw std::runtime_error("the record order does not fit the records");
    for (std::uint32_t r : in.order)
      if (r >= recordCount) throw std::runtime_error("the record order does not fit the records");
  }
  if (!QDir().mkpath(in.dir)) throw std::runtime_error("cannot create the prepared store directory");

  auto gate = gateOf(in.dir, in.section);
  std::lock_guard writing(gate->writeMutex);
  auto path = [&](const char* kind) { return kindPath(in.dir, in.section, kind); };
  // Sweeps before throwing, so it may be called only while writeMutex is held; otherwise it could
  // remove the files of another write.
  auto checkCurrent = [&] {
    if (in.lease.isCurrent()) return;
    sweepPartFiles(in.dir, in.section);
    throw PreparedWriteSuperseded();
  };
  // The lease may have been replaced while this call waited for the mutex.
  checkCurrent();
  sweepPartFiles(in.dir, in.section);

  const auto count = std::uint32_t(recordCount);
  NamesIndexBuilder names(count);
  std::vector<std::uint64_t> offsets(count);
  std::uint64_t dataLength = 0;
  std::uint32_t dataCrc = 0;
  {
    QFile data(path("data.part"));
    if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate)) throwFileFailure(data.fileName(), "open", "data");
    PreparedRecordEncoder encoder([&data, &dataCrc](const std::uint8_t* bytes, std::size_t length) {
      if (data.write(reinterpret_cast<const char*>(bytes), qint64(length)) != qint64(length))
        throwFileFailure(data.fileName(), "write", "data");
      // The checksum is carried on from chunk to chunk, so where the encoder happens to flush does
      // not affect it.
      dataCrc = preparedCrc(dataCrc, bytes, length);
    });
    // A throw leaves the ".part" files for the next sweep; the QFile closes on the way out.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = in.order.empty() ? i : in.order[i];
      // Taken before the record is added, so it is the record's start. Lengths 13, 20 and 15 give
      // offsets 0, 13, 33 and a dataLength of 48. It counts encoded bytes, including those still
      // in the buffer.
      offsets[i] = dataLength;
      if (encoded) {
        // Names are added in ordinal order, not input order, to stay in step with the offsets.
        names.add(in.encoded[at].namesKey);
        dataLength += encoder.addEncoded(in.encoded[at].record);
      } else {
        const PreparedRecord& r = in.records[at];
        names.add(normalizeSearchKeyFast(r.name));
        dataLength += encoder.add(r);
      }
      // With 10000 records progress reports 0.4096 and 0.8192; 1.0 comes only when the count is a
      // multiple of 4096.
      if ((i + 1) % kProgressEvery == 0) {
        if (in.progress) in.progress(double(i + 1) / double(count));
        checkCurrent();
      }
    }
    // The last records are usually still in the buffer, and they must reach the file before it is
    // synced.
    encoder.flush();
    if (!syncToDisk(data)) throwFileFailure(data.fileName(), "write", "data");
    data.close();
  }

  checkCurrent();
  QByteArray index;
  index.resize(qsizetype(8ull * count));
  // The index holds eight bytes per offset, low byte first. On a little-endian machine that is the
  // memory layout already; elsewhere the loop builds it, 300 becoming 2C 01 and six zeros.
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(index.data(), offsets.data(), 8ull * count);
  } else {
    for (std::uint32_t i = 0; i < count; ++i)
      for (int b = 0; b < 8; ++b) index[qsizetype(8ull * i + b)] = char((offsets[i] >> (8 * b)) & 0xFF);
  }
  writeFileSynced(path("index.part"), index, "index");

  const QByteArray categories = encodeCategoriesBytes(in.categories);
  writeFileSynced(path("categories.part"), categories, "categories");

  checkCurrent();
  bool haveNames = false;
  // The names index is optional: a failure here drops its file and the section is committed
  // without it.
  try {
    const std::vector<std::uint32_t> catOf = catOfFromCategories(in.categories, count);
    haveNames = names.writeToFileSync(path("names.part"), catOf, dataLength);
  } catch (...) {
    haveNames = false;
  }
  if (!haveNames) deleteQuietly(path("names.part"));

  qint64 provBytes = 0;
  std::optional<std::uint32_t> provCrc;
  // The provider order is optional as well. If its size differs, no lists can be built or an
  // exception comes up, provBytes stays or returns to 0 and provCrc is empty, which also keeps the
  // file out of the commit.
  if (in.providerOrder.size() == recordCount) {
    try {
      if (const auto lists = buildCategoryProviderOrder(in.providerOrder, in.categories)) {
        const QByteArray prov = encodeProviderOrder(in.providerOrder, *lists);
        writeFileSynced(path("prov.part"), prov, "provider-order");
        provBytes = prov.size();
        provCrc = preparedCrc(0, prov.constData(), std::size_t(prov.size()));
      }
    } catch (...) {
      deleteQuietly(path("prov.part"));
      provBytes = 0;
      provCrc.reset();
    }
  }

  // Sizes and checksums come from the bytes just produced, so the meta ties this set of files
  // together.
  PreparedMeta meta;
  meta.section = in.section;
  meta.count = count;
  meta.categoryCount = qint64(in.categories.size());
  meta.hash = PreparedMeta::hashOf(count, qint64(dataLength));
  meta.preparedAtMs = platform::Clock::nowMs();
  meta.sourceBytes = in.sourceBytes;
  meta.prepareElapsedMs = in.elapsedMs;
  meta.dataBytes = qint64(dataLength);
  meta.categoriesBytes = categories.size();
  meta.provBytes = provBytes;
  meta.dataCrc = dataCrc;
  meta.categoriesCrc = preparedCrc(0, categories.constData(), std::size_t(categories.size()));
  meta.provCrc = provCrc;
  writeFileSynced(path("meta.part"), QByteArray::fromStdString(platform::dumpJson(meta.toJson())), "meta");

  const bool moved = in.lease.runIfCurrent([&] {
    // The old meta goes first: until the new one is in place no reader accepts the set.
    deleteQuietly(path("meta"));
    // The new set may come without these two, and then no move would replace the old ones.
    deleteQuietly(path("names"));
    deleteQuietly(path("prov"));
    moveInto(path("data.part"), path("data"));
    moveInto(path("index.part"), path("index"));
    moveInto(path("categories.part"), path("categories"));
    if (haveNames) moveInto(path("names.part"), path("names"));
    if (provBytes > 0) moveInto(path("prov.part"), path("prov"));
    // Comes last: if an earlier move throws, the section is left without a meta, and the remaining
    // ".part" files wait for the next sweep.
    moveInto(path("meta.part"), path("meta"));
  });
  // The lease was replaced before the commit, so the files already in place were not touched.
  if (!moved) {
    sweepPartFiles(in.dir, in.section);
    throw PreparedWriteSuperseded();
  }
  return meta;
}

void PreparedStoreWriter::sweepPartFiles(const QString& dir, const QString& section) {
  for (const char* kind : kPartKinds) deleteQuietly(kindPath(dir, section, kind));
}

// Does not wait for a running write and does not change the generation. Such a write can still
// commit its set afterwards, unless the caller has revoked its lease.
void PreparedStoreWriter::deleteSection(const QString& dir, const QString& section) {
  try {
    if (!isPreparedStoreLocation(dir, section)) return;
    auto gate = gateOf(dir, section);
    {
      // If a write holds the mutex, the ".part" files belong to it and stay.
      std::unique_lock writing(gate->writeMutex, std::try_to_lock);
      if (writing.owns_lock()) sweepPartFiles(dir, section);
    }
    std::lock_guard commit(gate->commitMutex);
    for (const char* kind : {"data", "index", "categories", "names", "prov", "meta"})
      deleteQuietly(kindPath(dir, section, kind));
  } catch (...) {
  }
}

// Waits in a worker for a running write to end, then deletes file by file for as long as the lease
// is current. Exceptions are swallowed, so the caller does not learn whether everything went.
platform::Task<void> PreparedStoreWriter::deleteSectionAsync(QString dir, QString section, PreparedWriteLease lease) {
  struct Job {
    QString dir;
    QString section;
    PreparedWriteLease lease;
  };
  try {
    auto deleting = platform::runInWorker(
        [](Job& job) {
          if (!isPreparedStoreLocation(job.dir, job.section)) return;
          auto gate = gateOf(job.dir, job.section);
          std::lock_guard writing(gate->writeMutex);
          // The meta goes first, so a deletion that stops halfway leaves no set that could pass as
          // complete.
          for (const char* kind : {"meta", "meta.part", "data.part", "index.part", "categories.part", "names.part",
                                   "names.bf.part", "prov.part", "index", "categories", "names", "prov", "data"}) {
            // Locked anew for each file, so a new lease waits for one deletion at most; the check
            // under the same lock then ends the loop before the next file.
            std::lock_guard commit(gate->commitMutex);
            if (!job.lease.isCurrent()) return;
            deleteQuietly(kindPath(job.dir, job.section, kind));
          }
        },
        Job{std::move(dir), std::move(section), std::move(lease)});
    co_await deleting;
  } catch (...) {
  }
}

// True only if the meta is readable but the whole set does not load, and the files were then
// deleted. A missing or unreadable meta, a sound set or an exception gives false. It leaves
// ".part" files alone, as it does not hold writeMutex.
platform::Task<bool> PreparedStoreWriter::deleteSectionIfInconsistent(QString dir, QString section) {
  struct Job {
    QString dir;
    QString section;
  };
  try {
    auto checking = platform::runInWorker(
        [](Job& job) {
          if (!isPreparedStoreLocation(job.dir, job.section)) return false;
          auto gate = gateOf(job.dir, job.section);
          // Commits move their files in under this lock, so the set is stable while it is held.
          std::lock_guard commit(gate->commitMutex);
          if (!PreparedStoreReader::readMetaOnly(job.dir, job.section)) return false;
          if (PreparedStoreReader::loadParts(job.dir, job.section)) return false;
          for (const char* kind : {"meta", "data", "index", "categories", "names", "prov"})
            deleteQuietly(kindPath(job.dir, job.section, kind));
          return true;
        },
        Job{std::move(dir), std::move(section)});
    const bool deleted = co_await checking;
    co_return deleted;
  } catch (...) {
  }
  co_return false;
}

}  // namespace ombrix
