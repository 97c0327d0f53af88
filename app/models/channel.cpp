/*
 * Keeps each catalogue item in one reference-counted block of UTF-8 text and hands out views or
 * QString copies of it. Both builders collect one text per slot, and buildRep lays header, slot
 * ends and texts into a block from an arena slab or the heap. Copies of a Channel share the block
 * through its count; the last release frees a heap block or lowers the count of its slab, which is
 * unmapped at zero. After buildRep only the count changes, so threads can read an item without a
 * lock. The rest converts items to and from history-row JSON.
 */
#include "models/channel.h"

#include <atomic>
#include <cstring>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <string>

#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::OJson;

namespace detail {

// Header of an item's block; the slot ends (uint16, or uint32 for texts over 64 KiB) and the
// UTF-8 texts follow it in the same allocation.
struct ChannelRep {
  // Number of handles sharing the block; buildRep starts it at one for the handle that takes it
  // over.
  std::atomic<uint32_t> ref;
  int32_t catchupDays;
  // Index into kKnownTypes, or kCustomType when the type text sits in its own slot.
  uint8_t typeCode;
  uint8_t present;    // bit per optional slot
  uint8_t wide;       // slot ends are uint32
  uint8_t flags;      // kSameTvgId, kInSlab
};

// Start of a ChannelArena slab: the number of items still alive in it, plus one while the
// arena still carves from it.
struct ChannelSlab {
  std::atomic<uint32_t> live;
};

}  // namespace detail

namespace {

using detail::ChannelRep;

// The order is the storage layout. bitOf counts from kLogo, so the optional slots must stay
// together from there: kLogo is bit 1 and kProgram, four further on, is 16.
enum Slot { kId, kName, kUrl, kLogo, kGroup, kTvgId, kChno, kProgram, kType, kSlots };
// Presence bits of the optional slots.
constexpr uint8_t bitOf(Slot s) { return uint8_t(1u << (s - kLogo)); }

// Must keep the order of the texts in knownTypeText, because typeCode indexes both. Entry 0 is
// also the type a null item reports.
constexpr std::string_view kKnownTypes[] = {"live", "movie", "series", "radio", "episode", "catchup"};
constexpr uint8_t kCustomType = 0xFF;
constexpr uint8_t kSameTvgId = 1;  // the EPG id equals the id and is stored once
constexpr uint8_t kInSlab = 2;     // carved from a ChannelArena slab

constexpr size_t kSlabBytes = ChannelArena::kSlabBytes;
// Room for ChannelSlab at the slab's start; a multiple of four, so the first item is aligned too.
constexpr size_t kSlabHeader = 8;
// Larger items get an allocation of their own.
constexpr size_t kMaxSlabItem = 16 * 1024;

using detail::ChannelSlab;

// Slabs are mapped on their own rather than taken from the heap: the allocator keeps freed
// heap memory for later, so a catalogue's slabs would stay resident after it is gone and a
// refresh would parse the new catalogue beside them.
void* mapSlab() {
#ifdef __linux__
  // Twice the size, then the ends are given back so the slab is aligned to its size.
  void* raw = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up to the next multiple of the slab size. With a start at 3 MiB the mapping runs to 7
  // MiB and the slab is 4 to 6 MiB, so 1 MiB is given back at each end.
  const uintptr_t aligned = (start + kSlabBytes - 1) & ~uintptr_t(kSlabBytes - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const uintptr_t tail = start + 2 * kSlabBytes - (aligned + kSlabBytes))
    ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), tail);
  void* mem = reinterpret_cast<void*>(aligned);
  // A few large pages instead of hundreds of small ones: far fewer page faults.
  ::madvise(mem, kSlabBytes, MADV_HUGEPAGE);
  return mem;
#else
  return ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
#endif
}

void unmapSlab(void* mem) noexcept {
#ifdef __linux__
  ::munmap(mem, kSlabBytes);
#else
  ::operator delete(mem, std::align_val_t(kSlabBytes));
#endif
}

// Gives up one count, an item's or the arena's own. The caller that takes it from one to zero
// unmaps the slab, and acquire-release order puts other threads' use of the slab before that.
void dropSlab(ChannelSlab* slab) noexcept {
  if (slab->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    slab->~ChannelSlab();
    unmapSlab(slab);
  }
}

// The code must be a valid index, so callers rule out kCustomType first.
const QString& knownTypeText(uint8_t code) {
  static const QString texts[] = {QStringLiteral("live"),  QStringLiteral("movie"),   QStringLiteral("series"),
                                  QStringLiteral("radio"), QStringLiteral("episode"), QStringLiteral("catchup")};
  return texts[code];
}

uint8_t typeCodeOf(std::string_view type) {
  for (uint8_t i = 0; i < std::size(kKnownTypes); ++i)
    if (kKnownTypes[i] == type) return i;
  return kCustomType;
}

// The nine slot ends take 18 bytes, or 36 in the wide form.
size_t headerSize(bool wide) { return sizeof(ChannelRep) + kSlots * (wide ? 4 : 2); }

const char* textBase(const ChannelRep* d) { return reinterpret_cast<const char*>(d) + headerSize(d->wide); }

// An end is an offset from textBase, one past the slot's last byte.
uint32_t slotEnd(const ChannelRep* d, int i) {
  const char* ends = reinterpret_cast<const char*>(d) + sizeof(ChannelRep);
  if (d->wide) {
    uint32_t v;
    std::memcpy(&v, ends + 4 * i, 4);
    return v;
  }
  uint16_t v;
  std::memcpy(&v, ends + 2 * i, 2);
  return v;
}

// A slot begins where the one before it ends: with id "ab" and name "xyz" the ends are 2 and 5, so
// the name is bytes 2 to 4. An absent slot repeats the previous end and reads as empty; only
// hasSlot tells absent from empty.
std::string_view slotView(const ChannelRep* d, int i) {
  if (!d) return {};
  const uint32_t begin = i == 0 ? 0 : slotEnd(d, i - 1);
  return {textBase(d) + begin, size_t(slotEnd(d, i) - begin)};
}

bool hasSlot(const ChannelRep* d, Slot s) { return d && (d->present & bitOf(s)); }

// The returned block already carries a count of one, which the caller must hand to a Channel or it
// is never freed.
ChannelRep* buildRep(const std::string_view (&text)[kSlots], uint8_t present, uint8_t typeCode, int catchupDays,
                     bool sameTvgId, ChannelArena* arena) {
  size_t total = 0;
  for (const auto& t : text) total += t.size();
  // The largest end equals total, so 65535 bytes still fit 16-bit ends and 65536 need the wide
  // form.
  const bool wide = total > 0xFFFF;
  if (total > 0xFFFFFFFFu) throw std::length_error("catalogue item too large");
  const size_t header = headerSize(wide);
  char* mem = arena ? static_cast<char*>(arena->allocate(header + total)) : nullptr;
  // mem is still null here if there is no arena or it turned the item down. The flag must be set
  // before the heap fallback fills mem, since release relies on it to choose how to free the
  // block.
  const uint8_t flags = uint8_t((sameTvgId ? kSameTvgId : 0) | (mem ? kInSlab : 0));
  if (!mem) mem = static_cast<char*>(::operator new(header + total));
  auto* d = new (mem) ChannelRep{{1}, catchupDays, typeCode, present, uint8_t(wide), flags};
  char* ends = mem + sizeof(ChannelRep);
  char* out = mem + header;
  uint32_t end = 0;
  for (int i = 0; i < kSlots; ++i) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text[i].empty()) std::memcpy(out + end, text[i].data(), text[i].size());
    end += uint32_t(text[i].size());
    if (wide) {
      std::memcpy(ends + 4 * i, &end, 4);
    } else {
      const uint16_t e16 = uint16_t(end);
      std::memcpy(ends + 2 * i, &e16, 2);
    }
  }
  return d;
}

void release(ChannelRep* d) noexcept {
  // Only the last handle goes on to free. Acquire-release order makes the other threads' use of
  // the block finish before that.
  if (!d || d->ref.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Read now, because the header must not be touched once it is destroyed.
  const bool inSlab = d->flags & kInSlab;
  d->~ChannelRep();
  if (inSlab) {
    // Slabs are aligned to their size: the slab starts at the item's address rounded down.
    dropSlab(reinterpret_cast<ChannelSlab*>(reinterpret_cast<uintptr_t>(d) & ~uintptr_t(kSlabBytes - 1)));
  } else {
    ::operator delete(static_cast<void*>(d));
  }
}

// An empty text comes back as a null QString; whether the original was null or merely empty is not
// kept.
QString toQ(std::string_view s) { return s.empty() ? QString() : QString::fromUtf8(s.data(), qsizetype(s.size())); }

// UTF-16 to UTF-8 into a reused buffer; lone surrogates become U+FFFD.
void appendUtf8(std::string& out, const QString& s) {
  const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      out.push_back(char(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
        // Joins the pair: D83D DE00 gives 0x3D << 10 = 0xF400, plus 0x200, plus 0x10000, which is
        // U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    // The branches write all bytes but the last, which has the same form for every length and
    // follows below. U+00E9 takes the first branch: C3 here, then A9.
    if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Reads a key that must be text when present; null counts as absent.
bool readText(const OJson& row, const char* key, std::optional<QString>& out) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

std::optional<QString> optSlot(const ChannelRep* d, Slot s) {
  if (!hasSlot(d, s)) return std::nullopt;
  return toQ(slotView(d, s));
}

}  // namespace

Channel::Channel(const ChannelFields& f) {
  // One buffer per thread, so its capacity is reused from item to item and building needs no lock.
  thread_local std::string buffer;
  buffer.clear();
  // Only lengths are noted while the buffer grows, since growth may move it and leave earlier
  // views dangling. The views are cut once it is complete.
  size_t lengths[kSlots] = {};
  uint8_t present = 0;
  uint8_t typeCode = kCustomType;
  for (uint8_t i = 0; i < std::size(kKnownTypes); ++i)
    if (f.type == QLatin1StringView(kKnownTypes[i].data(), qsizetype(kKnownTypes[i].size()))) typeCode = i;
  const bool sameTvgId = f.tvgId && *f.tvgId == f.id;
  auto put = [&](Slot s, const QString& text) {
    const size_t before = buffer.size();
    appendUtf8(buffer, text);
    lengths[s] = buffer.size() - before;
  };
  auto putOpt = [&](Slot s, const std::optional<QString>& text) {
    if (!text) return;
    present |= bitOf(s);
    put(s, *text);
  };
  // These calls must follow Slot order, because the loop below cuts the buffer by running lengths.
  // A slot that is skipped keeps length zero.
  put(kId, f.id);
  put(kName, f.name);
  put(kUrl, f.streamUrl);
  putOpt(kLogo, f.logoUrl);
  putOpt(kGroup, f.groupTitle);
  if (sameTvgId) {
    // Marked present but left empty; the flag makes tvgId() and utf8() answer with the id instead.
    present |= bitOf(kTvgId);
  } else {
    putOpt(kTvgId, f.tvgId);
  }
  putOpt(kChno, f.tvgChno);
  putOpt(kProgram, f.tvgProgram);
  if (typeCode == kCustomType) put(kType, f.type);
  std::string_view text[kSlots];
  size_t at = 0;
  for (int i = 0; i < kSlots; ++i) {
    text[i] = std::string_view(buffer).substr(at, lengths[i]);
    at += lengths[i];
  }
  _d = buildRep(text, present, typeCode, f.catchupDays, sameTvgId, nullptr);
}

// buildRep copies the views, so the borrowed texts need to last only for this call. Each slot
// holds its own view, so the order of filling does not matter here.
Channel Channel::fromUtf8(const ChannelUtf8& f, ChannelArena* arena) {
  uint8_t present = 0;
  std::string_view text[kSlots];
  text[kId] = f.id;
  text[kName] = f.name;
  text[kUrl] = f.streamUrl;
  auto putOpt = [&](Slot s, const std::optional<std::string_view>& v) {
    if (!v) return;
    present |= bitOf(s);
    text[s] = *v;
  };
  putOpt(kLogo, f.logoUrl);
  putOpt(kGroup, f.groupTitle);
  const bool sameTvgId = f.tvgId && *f.tvgId == f.id;
  if (sameTvgId) {
    present |= bitOf(kTvgId);
  } else {
    putOpt(kTvgId, f.tvgId);
  }
  putOpt(kChno, f.tvgChno);
  putOpt(kProgram, f.tvgProgram);
  const uint8_t typeCode = typeCodeOf(f.type);
  if (typeCode == kCustomType) text[kType] = f.type;
  return Channel(buildRep(text, present, typeCode, f.catchupDays, sameTvgId, arena));
}

Channel::Channel(const Channel& other) noexcept : _d(other._d) {
  // Relaxed order is enough to add a handle: the one being copied already keeps the block alive.
  if (_d) _d->ref.fetch_add(1, std::memory_order_relaxed);
}

Channel& Channel::operator=(const Channel& other) noexcept {
  // Retain before release: when both handles share one block, as in self-assignment, releasing
  // first could free it.
  if (other._d) other._d->ref.fetch_add(1, std::memory_order_relaxed);
  release(_d);
  _d = other._d;
  return *this;
}

Channel& Channel::operator=(Channel&& other) noexcept {
  // Without this check a self-move would release the block and end with a null handle.
  if (this != &other) {
    release(_d);
    _d = other._d;
    other._d = nullptr;
  }
  return *this;
}

Channel::~Channel() { release(_d); }

std::string_view Channel::idUtf8() const { return slotView(_d, kId); }
std::string_view Channel::nameUtf8() const { return slotView(_d, kName); }
std::string_view Channel::streamUrlUtf8() const { return slotView(_d, kUrl); }

std::optional<std::string_view> Channel::logoUrlUtf8() const {
  if (!hasSlot(_d, kLogo)) return std::nullopt;
  return slotView(_d, kLogo);
}

std::optional<std::string_view> Channel::groupTitleUtf8() const {
  if (!hasSlot(_d, kGroup)) return std::nullopt;
  return slotView(_d, kGroup);
}

std::string_view Channel::typeUtf8() const {
  // A null item reports "live", the same default as ChannelFields.
  if (!_d) return kKnownTypes[0];
  return _d->typeCode == kCustomType ? slotView(_d, kType) : kKnownTypes[_d->typeCode];
}

// Passing the result to fromUtf8 builds a new block, so that item compares unequal to this one.
ChannelUtf8 Channel::utf8() const {
  ChannelUtf8 u;
  u.id = idUtf8();
  u.name = nameUtf8();
  u.streamUrl = streamUrlUtf8();
  u.logoUrl = logoUrlUtf8();
  u.groupTitle = groupTitleUtf8();
  if (hasSlot(_d, kTvgId)) u.tvgId = (_d->flags & kSameTvgId) ? u.id : slotView(_d, kTvgId);
  if (hasSlot(_d, kChno)) u.tvgChno = slotView(_d, kChno);
  if (hasSlot(_d, kProgram)) u.tvgProgram = slotView(_d, kProgram);
  u.type = typeUtf8();
  u.catchupDays = catchupDays();
  return u;
}

QString Channel::id() const { return toQ(idUtf8()); }
QString Channel::name() const { return toQ(nameUtf8()); }
QString Channel::streamUrl() const { return toQ(streamUrlUtf8()); }
std::optional<QString> Channel::logoUrl() const { return optSlot(_d, kLogo); }
std::optional<QString> Channel::groupTitle() const { return optSlot(_d, kGroup); }
std::optional<QString> Channel::tvgId() const {
  if (hasSlot(_d, kTvgId) && (_d->flags & kSameTvgId)) return id();
  return optSlot(_d, kTvgId);
}
std::optional<QString> Channel::tvgChno() const { return optSlot(_d, kChno); }
std::optional<QString> Channel::tvgProgram() const { return optSlot(_d, kProgram); }

QString Channel::type() const {
  if (!_d) return knownTypeText(0);
  return _d->typeCode == kCustomType ? toQ(slotView(_d, kType)) : knownTypeText(_d->typeCode);
}

int Channel::catchupDays() const { return _d ? _d->catchupDays : 0; }

// Blocks are never edited; to change an item, alter this copy and build a new Channel from it.
ChannelFields Channel::fields() const {
  ChannelFields f;
  f.id = id();
  f.name = name();
  f.streamUrl = streamUrl();
  f.logoUrl = logoUrl();
  f.groupTitle = groupTitle();
  f.tvgId = tvgId();
  f.tvgChno = tvgChno();
  f.tvgProgram = tvgProgram();
  f.type = type();
  f.catchupDays = catchupDays();
  return f;
}

QString Channel::displayName() const { return TextSanitizer::clean(name()); }

// EPG id, channel number, programme and catch-up days are not written, so a row read back has them
// at their defaults.
OJson Channel::toHistoryRow(const std::optional<OJson>& idn) const {
  auto optJson = [](const std::optional<std::string_view>& v) { return v ? OJson(std::string(*v)) : OJson(nullptr); };
  OJson row = OJson::object();
  row["id"] = std::string(idUtf8());
  row["name"] = std::string(nameUtf8());
  row["streamUrl"] = std::string(streamUrlUtf8());
  row["logoUrl"] = optJson(logoUrlUtf8());
  row["groupTitle"] = optJson(groupTitleUtf8());
  row["type"] = std::string(typeUtf8());
  if (idn) row["idn"] = *idn;
  return row;
}

std::optional<HistoryRow> Channel::fromHistoryRow(const OJson& row) {
  if (!row.is_object()) return std::nullopt;
  std::optional<QString> id, name, url, logo, group, type;
  if (!readText(row, "id", id) || !readText(row, "name", name) || !readText(row, "streamUrl", url) ||
      !readText(row, "logoUrl", logo) || !readText(row, "groupTitle", group) || !readText(row, "type", type))
    return std::nullopt;
  // Missing keys become empty texts and the type "live", so even an empty object is a valid row.
  ChannelFields fields;
  fields.id = id.value_or(QString());
  fields.name = name.value_or(QString());
  fields.streamUrl = url.value_or(QString());
  fields.logoUrl = logo;
  fields.groupTitle = group;
  fields.type = type.value_or(QStringLiteral("live"));
  HistoryRow out;
  out.channel = Channel(fields);
  // The extras are kept as they stand, whatever their JSON kind; null counts as absent.
  if (const auto it = row.find("idn"); it != row.end() && !it->is_null()) out.idn = *it;
  return out;
}

QList<HistoryRow> Channel::readHistoryRows(const OJson& rows) {
  QList<HistoryRow> out;
  if (!rows.is_array()) return out;
  out.reserve(qsizetype(rows.size()));
  for (const OJson& row : rows)
    if (auto r = fromHistoryRow(row)) out.append(std::move(*r));
  return out;
}

ChannelArena::~ChannelArena() { closeSlab(); }

// Drops just the arena's own count, so a slab with living items stays mapped until the last one is
// released.
void ChannelArena::closeSlab() noexcept {
  if (_slab) dropSlab(static_cast<ChannelSlab*>(_slab));
  _slab = nullptr;
}

void* ChannelArena::allocate(size_t bytes) {
  if (bytes > kMaxSlabItem) return nullptr;
  // Rounds up to four bytes for the 32-bit members of ChannelRep: 61 becomes 64.
  _used = (_used + 3) & ~size_t(3);
  // An item never crosses a slab's end. The rest left unused is under 16 KiB, as larger items were
  // turned away above.
  if (!_slab || _used + bytes > kSlabBytes) {
    // Clears _slab first, so if mapSlab throws, the next call simply starts a new slab.
    closeSlab();
    void* mem = mapSlab();
    // The arena's own count keeps the slab mapped even if its items are all released while carving
    // goes on.
    _slab = new (mem) ChannelSlab{{1}};
    _used = kSlabHeader;
  }
  // One count per block handed out, given back by release.
  static_cast<ChannelSlab*>(_slab)->live.fetch_add(1, std::memory_order_relaxed);
  void* out = static_cast<char*>(_slab) + _used;
  _used += bytes;
  return out;
}

}  // namespace ombrix
