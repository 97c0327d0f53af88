/*
 * Turns a stored guide file into a read-only store that answers which channel an id or name means
 * and what its schedule is. Decoding checks the whole file once, header, checksum and each offset,
 * and then keeps raw pointers into its bytes instead of copying the programmes. Lookups go through
 * hash maps to a channel index, and that index selects a range of programmes. Entries are built
 * the first time a channel is asked for and then cached. The later reads do no bounds checks of
 * their own, so they depend on decoding having finished without an error.
 */
#include "services/epg/epg_store.h"

#include "services/epg/kez_layout.h"
#include "services/epg/xmltv_scanner.h"

#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ombrix {

// Takes no length, so the caller must have checked the size before asking.
bool kezHasMagic(const uint8_t* bytes);

struct EpgStore::Data {
  QByteArray bytes;  // the file; every view below points into it
  std::shared_ptr<const void> mapping;  // keeps a mapped file alive when bytes are raw data over it
  KezLayout layout;
  QStringList ids;
  QHash<QString, int> idMap;
  QHash<QString, int> aliasMap;
  QHash<QString, int> nameMap;
  const uint8_t* firstProg = nullptr;
  const uint8_t* starts = nullptr;
  const uint8_t* stops = nullptr;
  const uint8_t* titleOffs = nullptr;
  const uint8_t* descOffs = nullptr;
  const uint8_t* titles = nullptr;
  const uint8_t* descs = nullptr;
  // An empty slot means not built yet; a slot holding an empty list is a channel known to have no
  // programmes.
  std::vector<std::optional<QList<EpgEntry>>> cache;  // one slot per channel
};

namespace {

// 2^28, so an array of four-byte entries stays within 2^30 bytes and each count fits an int.
constexpr uint32_t kMaxCount = 268'435'456;
constexpr int64_t kMinFileLen = 112;

[[noreturn]] void fail(const char* message) { throw EpgFormatError(message); }

// Reads a 16-bit byte length and then that much UTF-8. It checks no bounds: the offset must be one
// that decodeImpl has already accepted.
QString textAt(const uint8_t* entry) {
  return QString::fromUtf8(reinterpret_cast<const char*>(entry + 2), kez::rd16(entry));
}

}  // namespace

EpgStore EpgStore::decodeImpl(QByteArray bytes, std::shared_ptr<const void> mapping) {
  const int64_t n = bytes.size();
  if (n < kMinFileLen) fail("EPG store truncated");
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (!kezHasMagic(b)) fail("not an EPG store (bad magic)");
  const uint32_t version = kez::rd32(b + KezLayout::kOffVersion);
  if (version != KezLayout::kVersion)
    throw EpgFormatError("unsupported EPG store version " + std::to_string(version));
  // The header records the full length, so a file of 5000 bytes cut to 4000 fails here, before any
  // count in it is used.
  if (int64_t(kez::rd64(b + KezLayout::kOffTotalLen)) != n) fail("EPG store truncated");

  const uint32_t channelCount = kez::rd32(b + KezLayout::kOffChannelCount);
  const uint32_t programmeCount = kez::rd32(b + KezLayout::kOffProgrammeCount);
  const uint32_t aliasCount = kez::rd32(b + KezLayout::kOffAliasCount);
  const uint32_t nameCount = kez::rd32(b + KezLayout::kOffNameCount);
  const uint32_t stringsLen = kez::rd32(b + KezLayout::kOffStringsLen);
  const uint32_t titlesLen = kez::rd32(b + KezLayout::kOffTitlesLen);
  const uint32_t descsLen = kez::rd32(b + KezLayout::kOffDescsLen);
  // The counts are still unverified input. They are limited before the layout arithmetic and the
  // reserve() calls below use them.
  if (channelCount > kMaxCount || programmeCount > kMaxCount || aliasCount > kMaxCount ||
      nameCount > kMaxCount || stringsLen > n || titlesLen > n || descsLen > n)
    fail("EPG store header out of range");
  // Section offsets are not read from the file but computed from the counts. The computed total
  // must equal the real size to the byte, which ties the counts to the data actually present.
  const KezLayout l = KezLayout::compute(channelCount, programmeCount, aliasCount, nameCount,
                                         stringsLen, titlesLen, descsLen);
  if (l.totalLen != n || stringsLen % 4 != 0) fail("EPG store size mismatch");
  // Has to follow the size match, because the length to verify comes from the computed layout.
  if (!KezLayout::verify(b, l.bodyLen)) fail("EPG store checksum mismatch");

  auto d = std::make_shared<Data>();
  d->layout = l;

  const int64_t stringsEnd = KezLayout::kHeaderLen + int64_t(stringsLen);
  int64_t at = KezLayout::kHeaderLen;
  // Reads the next length-prefixed string and moves the cursor: a string of 5 bytes advances it by
  // 7. Both the prefix and the text must end inside the strings section.
  auto nextString = [&]() {
    if (at + 2 > stringsEnd) fail("EPG strings overrun");
    const int64_t len = kez::rd16(b + at);
    if (at + 2 + len > stringsEnd) fail("EPG strings overrun");
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(b + at + 2), qsizetype(len));
    at += 2 + len;
    return s;
  };
  // The strings have no index, so they must be read in exactly this order: source, channel ids,
  // alias keys, name keys.
  const QString source = nextString();
  d->ids.reserve(qsizetype(channelCount));
  for (uint32_t i = 0; i < channelCount; ++i) d->ids.push_back(nextString());
  QStringList aliasKeys, nameKeys;
  aliasKeys.reserve(qsizetype(aliasCount));
  nameKeys.reserve(qsizetype(nameCount));
  for (uint32_t i = 0; i < aliasCount; ++i) aliasKeys.push_back(nextString());
  for (uint32_t i = 0; i < nameCount; ++i) nameKeys.push_back(nextString());

  // The index has one entry more than there are channels; channel c owns programmes from entry c
  // up to, not including, entry c + 1. With 0, 3, 3, 5 channel 0 has three programmes, channel 1
  // none and channel 2 the last two. Starting at 0, ending at the programme count and never
  // falling keeps each range valid.
  const uint8_t* firstProg = b + l.firstProgOff;
  if (kez::rd32(firstProg) != 0 || kez::rd32(firstProg + 4 * int64_t(channelCount)) != programmeCount)
    fail("EPG channel index corrupt");
  for (uint32_t c = 0; c < channelCount; ++c)
    if (kez::rd32(firstProg + 4 * int64_t(c) + 4) < kez::rd32(firstProg + 4 * int64_t(c)))
      fail("EPG channel index corrupt");

  // resolve() returns these targets as channel indexes without checking them again.
  for (uint32_t i = 0; i < aliasCount; ++i)
    if (kez::rd32(b + l.aliasToOff + 4 * int64_t(i)) >= channelCount) fail("EPG alias corrupt");
  for (uint32_t i = 0; i < nameCount; ++i)
    if (kez::rd32(b + l.nameToOff + 4 * int64_t(i)) >= channelCount) fail("EPG name corrupt");

  const uint8_t* titles = b + l.titlesOff;
  const uint8_t* descs = b + l.descsOff;
  // Checks each text now because scheduleOf() reads it much later without checks. With a titles
  // section of 100 bytes, an offset of 90 allows a length of 8 but not 9. The 64-bit sums cannot
  // wrap for offsets near the 32-bit limit.
  for (uint32_t k = 0; k < programmeCount; ++k) {
    const int64_t t = kez::rd32(b + l.titleOffOff + 4 * int64_t(k));
    if (t + 2 > titlesLen || t + 2 + kez::rd16(titles + t) > titlesLen)
      fail("EPG title offset corrupt");
    const uint32_t dRaw = kez::rd32(b + l.descOffOff + 4 * int64_t(k));
    if (dRaw != KezLayout::kNoDesc) {
      const int64_t dOff = dRaw;
      if (dOff + 2 > descsLen || dOff + 2 + kez::rd16(descs + dOff) > descsLen)
        fail("EPG description offset corrupt");
    }
  }

  d->idMap.reserve(qsizetype(channelCount));
  // insert() replaces an equal key, so of two channels with the same id the later one is found.
  for (uint32_t c = 0; c < channelCount; ++c) d->idMap.insert(d->ids[qsizetype(c)], int(c));
  for (uint32_t i = 0; i < aliasCount; ++i)
    d->aliasMap.insert(aliasKeys[qsizetype(i)], int(kez::rd32(b + l.aliasToOff + 4 * int64_t(i))));
  for (uint32_t i = 0; i < nameCount; ++i)
    d->nameMap.insert(nameKeys[qsizetype(i)], int(kez::rd32(b + l.nameToOff + 4 * int64_t(i))));
  d->firstProg = firstProg;
  d->starts = b + l.startOff;
  d->stops = b + l.stopOff;
  d->titleOffs = b + l.titleOffOff;
  d->descOffs = b + l.descOffOff;
  d->titles = titles;
  d->descs = descs;
  d->cache.resize(channelCount);
  d->bytes = std::move(bytes);  // moving keeps the same buffer, so the views stay valid
  d->mapping = std::move(mapping);

  EpgStore s;
  s._fetchedAtMs = int64_t(kez::rd64(b + KezLayout::kOffFetchedAt));
  s._minStartMs = int64_t(kez::rd64(b + KezLayout::kOffMinStart));
  s._maxStopMs = int64_t(kez::rd64(b + KezLayout::kOffMaxStop));
  s._wireBytes = int64_t(kez::rd64(b + KezLayout::kOffWireBytes));
  s._xmlBytes = int64_t(kez::rd64(b + KezLayout::kOffXmlBytes));
  s._source = source;
  s._channels = int(channelCount);
  s._programmes = int(programmeCount);
  s._data = std::move(d);
  return s;
}

EpgStore EpgStore::decode(QByteArray bytes) { return decodeGuarded(std::move(bytes), nullptr); }

// Turns other exceptions, such as a failed allocation, into EpgFormatError, the one type the
// mapped path of tryDecodeFile() catches. Format errors pass through with their own message.
EpgStore EpgStore::decodeGuarded(QByteArray bytes, std::shared_ptr<const void> mapping) {
  try {
    return decodeImpl(std::move(bytes), std::move(mapping));
  } catch (const EpgFormatError&) {
    throw;
  } catch (const std::exception& e) {
    throw EpgFormatError(std::string("corrupt EPG store (") + e.what() + ")");
  } catch (...) {
    throw EpgFormatError("corrupt EPG store (unknown error)");
  }
}

// Writes to error only on failure, and accepts null for it.
std::optional<EpgStore> EpgStore::tryDecode(QByteArray bytes, QString* error) {
  try {
    return decode(std::move(bytes));
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

// A file that cannot be opened, or mapped bytes that fail to decode, end the attempt. Only a
// failed mapping falls through to the plain read below.
std::optional<EpgStore> EpgStore::tryDecodeFile(const QString& path, QString* error) {
#ifndef Q_OS_WIN
  // A mapping spares the copy. Guide files are only ever replaced by rename or deleted, both
  // of which leave a mapped inode intact here; Windows would refuse to replace a mapped file,
  // so it reads instead.
  {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = QStringLiteral("io: ") + QString::fromLocal8Bit(std::strerror(errno));
      return std::nullopt;
    }
    struct stat info {};
    void* p = MAP_FAILED;
    size_t size = 0;
    // A zero length cannot be mapped, so an empty file takes the read path and is reported there
    // as truncated.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      size = size_t(info.st_size);
      p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (p != MAP_FAILED) {
      // The mapping outlives the closed descriptor. This owner unmaps it when its last copy goes,
      // also when decoding throws.
      std::shared_ptr<const void> keep(p, [size](const void* q) { ::munmap(const_cast<void*>(q), size); });
      try {
        // fromRawData() neither copies nor owns the memory, so the owner has to travel with the
        // bytes into the store.
        return decodeGuarded(QByteArray::fromRawData(static_cast<const char*>(p), qsizetype(size)),
                             std::move(keep));
      } catch (const EpgFormatError& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
      }
    }
  }
#endif
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    if (error) *error = QStringLiteral("io: ") + f.errorString();
    return std::nullopt;
  }
  QByteArray bytes;
  try {
    const qint64 size = f.size();
    bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    // A read may return less than asked for, so it repeats until the size is reached. On an early
    // end or error the bytes are cut to what arrived, and decoding rejects them by length.
    while (got < size) {
      const qint64 n = f.read(bytes.data() + got, size - got);
      if (n <= 0) break;
      got += n;
    }
    bytes.truncate(qsizetype(got));
  } catch (const std::exception& e) {
    if (error) *error = QStringLiteral("io: ") + QString::fromUtf8(e.what());
    return std::nullopt;
  }
  return tryDecode(std::move(bytes), error);
}

// Tries the most exact match first: the id as given, its lower-case form, the normalised alias,
// then the normalised name. The name also serves when a real id matched nothing. Returns -1 when
// nothing fits.
int EpgStore::resolve(const QString& tvgId, const QString& name) const {
  if (!_data) return -1;
  const Data& d = *_data;
  if (isRealTvgId(tvgId)) {
    auto it = d.idMap.constFind(tvgId);
    if (it != d.idMap.cend()) return *it;
    it = d.idMap.constFind(tvgId.toLower());
    if (it != d.idMap.cend()) return *it;
    it = d.aliasMap.constFind(normKey(tvgId));
    if (it != d.aliasMap.cend()) return *it;
  }
  if (name.isEmpty()) return -1;
  auto it = d.nameMap.constFind(normKey(name));
  return it != d.nameMap.cend() ? *it : -1;
}

// Builds the list on the first call and answers later ones from the slot. Although const, it
// writes to the cache, so simultaneous calls on the same data need outside locking.
QList<EpgEntry> EpgStore::scheduleOf(int index) const {
  if (!_data || index < 0 || index >= _channels) return {};
  Data& d = *_data;
  auto& slot = d.cache[size_t(index)];
  if (slot) return *slot;
  const uint32_t from = kez::rd32(d.firstProg + 4 * int64_t(index));
  const uint32_t to = kez::rd32(d.firstProg + 4 * int64_t(index) + 4);
  QList<EpgEntry> list;
  list.reserve(qsizetype(to - from));
  for (uint32_t k = from; k < to; ++k) {
    EpgEntry e;
    e.title = textAt(d.titles + kez::rd32(d.titleOffs + 4 * int64_t(k)));
    // A programme without a description carries a marker instead of an offset; following it would
    // read outside the section.
    const uint32_t dOff = kez::rd32(d.descOffs + 4 * int64_t(k));
    if (dOff != KezLayout::kNoDesc) e.description = textAt(d.descs + dOff);
    e.startSec = kez::rd32(d.starts + 4 * int64_t(k));
    e.stopSec = kez::rd32(d.stops + 4 * int64_t(k));
    list.push_back(std::move(e));
  }
  // QList shares its contents implicitly, so keeping one and returning one does not duplicate the
  // entries.
  slot = list;
  return list;
}

// Gives a null string for an index out of range, including the -1 from resolve().
QString EpgStore::channelId(int index) const {
  if (!_data || index < 0 || index >= _channels) return {};
  return _data->ids[index];
}

}  // namespace ombrix
