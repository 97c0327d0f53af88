/*
 * Reads an XMLTV guide that arrives in pieces and writes the channels and programmes a playlist
 * wants into one guide file. add() appends to a buffer and process() walks it from '<' to '<',
 * handing channels to declare() and programmes to keepProgramme(); an element cut off by the end
 * of the input so far stays at the buffer's start, with its progress in Pending. Texts go to two
 * Sink stores and numbers to parallel columns. Limits on repeated work and memory can stop the
 * scan early, and finish() encodes whatever was kept by then.
 */
#include "services/epg/xmltv_scanner.h"

#include "services/epg/kez_layout.h"
#include "services/epg/xmltv_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ombrix {

using xmltv_detail::toValidUtf8;

// ---- ScanFilter ---------------------------------------------------------------------------

struct ScanFilter::State {
  QStringList tvgIds;
  QStringList names;
  std::once_flag once;
  Sets sets;
};

ScanFilter::ScanFilter() : _state(std::make_shared<State>()) {}

ScanFilter::ScanFilter(QStringList tvgIds, QStringList names) : _state(std::make_shared<State>()) {
  _state->tvgIds = std::move(tvgIds);
  _state->names = std::move(names);
}

const QStringList& ScanFilter::tvgIds() const { return _state->tvgIds; }
const QStringList& ScanFilter::names() const { return _state->names; }

bool ScanFilter::isEmpty() const {
  for (const QString& id : _state->tvgIds)
    if (isRealTvgId(id)) return false;
  for (const QString& name : _state->names)
    if (!name.isEmpty()) return false;
  return true;
}

const ScanFilter::Sets& ScanFilter::prepared() const {
  State& st = *_state;
  // call_once makes threads that share this state wait until the sets are complete; after that
  // they are only read. An id can go into three sets: News.UK is stored as it is, as news.uk and
  // as its normalised key.
  std::call_once(st.once, [&st] {
    for (const QString& id : st.tvgIds) {
      if (!isRealTvgId(id)) continue;
      std::string u = id.toStdString();
      std::string k = normKeyUtf8(u);
      if (!k.empty()) st.sets.normIds.insert(std::move(k));
      st.sets.lowerIds.insert(id.toLower().toStdString());
      st.sets.exactIds.insert(std::move(u));
    }
    for (const QString& name : st.names) {
      if (name.isEmpty()) continue;
      std::string k = normKeyUtf8(name.toStdString());
      if (!k.empty()) st.sets.normNames.insert(std::move(k));
    }
  });
  return st.sets;
}

// ---- scanner state ------------------------------------------------------------------------

namespace {

constexpr size_t kInitialBuffer = 262'144;
// Longest start tag, counted from its '<'. A tag with no end in this window is given up and the
// scan goes on one byte after that '<'.
constexpr size_t kTagWindow = 65'536;
// Longest element body, counted from the end of the start tag; past it the scan goes on right
// behind the start tag.
constexpr size_t kBodyWindow = 524'288;
constexpr size_t kMaxIdBytes = 512;
constexpr int kNameScratch = 1024;
constexpr int kDisplayNameMaxBytes = 256;
constexpr int64_t kWasteSlack = 67'108'864;
constexpr uint32_t kSinkChunk = 1'048'576;
// A small first chunk means that a scan that keeps little uses little. The largest title limit,
// 65535, asks for 65537 bytes, and reserve() then makes the chunk that large.
constexpr uint32_t kFirstSinkChunk = 65'536;
// Neither this value nor the next can be a buffer position, so one size_t can carry a position or
// the outcome.
constexpr size_t kNotFound = size_t(-1);
constexpr size_t kNeedMore = size_t(-2);
// Stands in colChan for a programme that was pushed out, and in compact() for a column without a
// new number.
constexpr uint32_t kDead = 0xFFFFFFFFu;
// Programmes pushed out of a full channel leave their texts behind; once that garbage is
// this large and outweighs what is kept, the stores are rebuilt.
constexpr int64_t kCompactAfterBytes = 4 * 1024 * 1024;
// The scan's memory budget grows with the playlist: this much, plus this much for each id
// and name it wants (room for about four full guide channels each, with garbage).
constexpr int64_t kBaseKeptBytes = 16 * 1024 * 1024;
constexpr int64_t kKeptBytesPerEntry = 512 * 1024;
// Rough cost of one remembered channel or matched id beyond its text (map node, record).
constexpr int64_t kRecordOverhead = 96;

inline bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline uint8_t lowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c | 0x20) : c; }

// Chunked text store; an entry is a 2-byte length and the UTF-8 bytes, addressed by a handle
// of chunk number * 1 MiB + offset.
class Sink {
public:
  // Makes room for n bytes, the 2-byte length included, and returns the handle the entry will
  // have. Nothing is taken until commit(), so an entry that is reserved and then given up costs no
  // space: the next reserve() starts from the same position.
  uint32_t reserve(uint32_t n) {
    if (_chunks.empty() || _cap - _pos < n) {
      // A chunk always holds the entry asked for (n stays far below 1 MiB).
      _cap = std::max(_chunks.empty() ? kFirstSinkChunk : kSinkChunk, n);
      _chunks.emplace_back(new uint8_t[_cap]);
      _allocated += _cap;
      _pos = 0;
    }
    // Offset 100 in the second chunk gives 1048676, and entry() splits that back into chunk 1 and
    // offset 100.
    return uint32_t(_chunks.size() - 1) * kSinkChunk + _pos;
  }
  char* text() { return reinterpret_cast<char*>(_chunks.back().get() + _pos + 2); }
  void commit(uint32_t len) {
    kez::wr16(_chunks.back().get() + _pos, uint16_t(len));
    _pos += len + 2;
  }
  const uint8_t* entry(uint32_t handle) const {
    return _chunks[handle / kSinkChunk].get() + handle % kSinkChunk;
  }
  uint32_t entryBytes(uint32_t handle) const { return kez::rd16(entry(handle)) + 2u; }
  // Copies an entry of another store; returns its handle here.
  uint32_t copyFrom(const Sink& other, uint32_t handle) {
    const uint8_t* e = other.entry(handle);
    const uint32_t len = kez::rd16(e);
    const uint32_t h = reserve(len + 2);
    std::memcpy(text(), e + 2, len);
    commit(len);
    return h;
  }
  int64_t allocated() const { return _allocated; }

private:
  std::vector<std::unique_ptr<uint8_t[]>> _chunks;
  uint32_t _cap = 0;
  uint32_t _pos = 0;
  int64_t _allocated = 0;
};

// One channel id of the guide. These records are owned by chans through unique_ptr and are not
// erased during the scan, so the raw pointers in indexed, lastChan and Pending stay valid when the
// map grows.
struct Chan {
  std::string id;
  bool wanted = false;
  // Place in indexed and so in the file; -1 until the first programme with a usable title.
  int index = -1;
  // Column numbers of the programmes kept for the file: at most maxPerChannel, the earliest
  // by (start, input order), as a max-heap.
  std::vector<uint32_t> kept;
};

// Map that remembers the order in which keys were first inserted.
class IdOrderedMap {
public:
  // The last value wins, yet the key keeps the place of its first insertion.
  void setReplace(const std::string& key, const std::string& value) {
    auto [it, inserted] = _pos.try_emplace(key, _items.size());
    if (inserted) _items.emplace_back(key, value);
    else _items[it->second].second = value;
  }
  void setIfAbsent(const std::string& key, const std::string& value) {
    auto [it, inserted] = _pos.try_emplace(key, _items.size());
    if (inserted) _items.emplace_back(key, value);
  }
  const std::vector<std::pair<std::string, std::string>>& items() const { return _items; }

private:
  std::unordered_map<std::string, size_t> _pos;
  std::vector<std::pair<std::string, std::string>> _items;
};

// The values are undecoded views into the scan buffer and must not be used after the next
// append(). The flags tell a missing attribute from an empty one.
struct Attrs {
  std::string_view start, stop, channel, id;
  bool hasStart = false, hasStop = false, hasChannel = false, hasId = false;
};

// Where the search for a start tag's '>' stands (positions relative to the element's '<'
// while it waits for more bytes).
struct TagScan {
  size_t pos = 0;              // next byte to look at
  size_t firstGt = kNotFound;  // first '>' seen inside quoted values
  uint8_t quote = 0;           // quote of the open attribute value, 0 when none
  bool gtOnly = false;         // a '<' inside a quoted value: the tag ends at its first '>'
};

// Where the search for a close tag stands.
struct CloseScan {
  size_t pos = 0;               // next byte to look at
  size_t cand = kNotFound;      // a close tag whose trailing blanks reached the window end
  size_t candBlanks = 0;        // where its blanks continue
};

// An element that waits for more bytes: what was already learnt about it.
struct Pending {
  bool active = false;
  bool programme = false;  // else a channel
  bool inBody = false;     // start tag done, looking for the close tag
  TagScan tag;
  CloseScan close;
  // Offset from the element's '<', like idFrom and the positions in tag and close: append() may
  // move the bytes between two calls.
  size_t gt = 0;
  int64_t startSec = 0, stopSec = 0;
  Chan* chan = nullptr;
  size_t idFrom = 0, idLen = 0;
  bool hasId = false;
};

// Turns offsets from the element's '<' into buffer positions or back. With '<' at 5000, position
// 5300 is kept as 300; if append() then moves the element to 0, the search resumes at 300. The
// kNotFound mark must not be shifted.
TagScan shifted(TagScan t, ptrdiff_t by) {
  t.pos = size_t(ptrdiff_t(t.pos) + by);
  if (t.firstGt != kNotFound) t.firstGt = size_t(ptrdiff_t(t.firstGt) + by);
  return t;
}

CloseScan shifted(CloseScan c, ptrdiff_t by) {
  c.pos = size_t(ptrdiff_t(c.pos) + by);
  if (c.cand != kNotFound) {
    c.cand = size_t(ptrdiff_t(c.cand) + by);
    c.candBlanks = size_t(ptrdiff_t(c.candBlanks) + by);
  }
  return c;
}

}  // namespace

struct XmltvScanner::Impl {
  ScanOptions opt;
  const ScanFilter::Sets* sets = nullptr;
  int64_t lowMs = 0;
  int64_t highMs = 0;

  std::unique_ptr<uint8_t[]> buf;
  size_t cap = kInitialBuffer;
  // The unread bytes are [start, end); a waiting element begins exactly at start.
  size_t start = 0;
  size_t end = 0;

  int64_t fed = 0;
  int64_t waste = 0;
  int64_t work = 0;  // bytes examined by the element search
  bool finished = false;
  bool stopped = false;
  bool overflowed = false;

  std::unordered_map<std::string, std::unique_ptr<Chan>> chans;
  int64_t unwantedRemembered = 0;
  Chan unremembered;  // stands for unwanted ids met after the remembered set was full
  std::vector<Chan*> indexed;
  std::unordered_set<std::string> nameMatched;
  IdOrderedMap alias;
  IdOrderedMap names;
  int64_t recordBytes = 0;

  // Parallel columns: entry k of each belongs to programme k. colTitle and colDesc hold Sink
  // handles, with kNoDesc for a missing description, and colChan holds the channel's index or
  // kDead.
  std::vector<uint32_t> colStart, colStop, colTitle, colDesc, colChan;
  Sink titles, descs;
  // Bytes of the kept and of the pushed-out programmes, columns and texts together; comparing the
  // two decides when compact() runs.
  int64_t liveBytes = 0;
  int64_t deadBytes = 0;

  Pending pending;

  char nameScratch[kNameScratch];
  // The raw id of the previous programme and the channel found for it, so that a run of equal ids
  // needs one string comparison each and no hashing.
  std::string lastIdRaw;
  Chan* lastChan = nullptr;

  // ---- byte helpers ----
  bool nameAt(size_t p, std::string_view name, size_t limit) const {
    // The byte after the name has to be there too, as it decides: without it "programmes" would
    // pass for "programme". The name must be given in lower case.
    if (p + name.size() >= limit) return false;
    const uint8_t* b = buf.get() + p;
    for (size_t k = 0; k < name.size(); ++k)
      if (lowerAscii(b[k]) != uint8_t(name[k])) return false;
    const uint8_t d = b[name.size()];
    return isBlank(d) || d == '/' || d == '>';
  }

  // Position of the '>' ending a start tag, searching on from where `s` stands up to winEnd,
  // or kNotFound (then `s` holds the state to resume from once more bytes arrived). Quoted
  // values may hold '>'; a '<' inside one ends the tag at its first '>' after all. With
  // `fallback`, a value still open at winEnd also ends the tag at its first '>'.
  size_t tagEnd(TagScan& s, size_t winEnd, bool fallback) {
    const uint8_t* b = buf.get();
    size_t i = s.pos;
    if (!s.gtOnly) {
      for (; i < winEnd; ++i) {
        const uint8_t c = b[i];
        if (s.quote) {
          if (c == s.quote) {
            s.quote = 0;
          } else if (c == '>') {
            // Remembered in case the quote turns out not to be closed: the tag then ended here,
            // not at some '>' far behind.
            if (s.firstGt == kNotFound) s.firstGt = i;
          } else if (c == '<') {
            s.gtOnly = true;
            work += int64_t(i + 1 - s.pos);
            s.pos = i + 1;
            if (s.firstGt != kNotFound) return s.firstGt;
            return tagEnd(s, winEnd, fallback);
          }
        } else if (c == '>') {
          work += int64_t(i + 1 - s.pos);
          return i;
        } else if (c == '"' || c == '\'') {
          s.quote = c;
        }
      }
      work += int64_t(i - s.pos);
      s.pos = i;
      if (s.quote && fallback) return s.firstGt;
      return kNotFound;
    }
    if (i >= winEnd) return kNotFound;
    const void* g = std::memchr(b + i, '>', winEnd - i);
    const size_t at = g ? size_t(static_cast<const uint8_t*>(g) - b) : winEnd;
    work += int64_t(at - i);
    s.pos = at;
    return g ? at : kNotFound;
  }

  // The "</name>" (blanks allowed before '>') in [from, winEnd), searching on from where `s`
  // stands: sets *lt and *after. False when not (yet) found; `s` then holds the state to
  // resume from once more bytes arrived.
  bool findClose(CloseScan& s, size_t winEnd, std::string_view name, size_t* lt, size_t* after) {
    const uint8_t* b = buf.get();
    if (s.cand != kNotFound) {
      size_t q = s.candBlanks;
      while (q < winEnd && isBlank(b[q])) ++q;
      work += int64_t(q - s.candBlanks);
      if (q >= winEnd) {
        s.candBlanks = q;
        return false;
      }
      if (b[q] == '>') {
        *lt = s.cand;
        *after = q + 1;
        return true;
      }
      // Only the name and blanks lay between: go on from the byte that ended them.
      s.cand = kNotFound;
      s.pos = q;
    }
    size_t p = s.pos;
    while (p < winEnd) {
      const void* f = std::memchr(b + p, '<', winEnd - p);
      if (!f) {
        work += int64_t(winEnd - p);
        s.pos = winEnd;
        return false;
      }
      const size_t at = size_t(static_cast<const uint8_t*>(f) - b);
      work += int64_t(at + 1 - p);
      // A close tag takes at least name.size() + 3 bytes, 10 for channel. With fewer left the
      // search stops at this '<' and looks at it again once more bytes are there.
      if (at + name.size() + 3 > winEnd) {
        s.pos = at;
        return false;
      }
      if (b[at + 1] == '/') {
        bool eq = true;
        for (size_t k = 0; k < name.size(); ++k) {
          if (lowerAscii(b[at + 2 + k]) != uint8_t(name[k])) {
            eq = false;
            break;
          }
        }
        if (eq) {
          size_t q = at + 2 + name.size();
          while (q < winEnd && isBlank(b[q])) ++q;
          work += int64_t(q - at);
          if (q < winEnd && b[q] == '>') {
            *lt = at;
            *after = q + 1;
            return true;
          }
          if (q >= winEnd) {
            // The name matched and only blanks followed up to the window end. Remembering where
            // they stop keeps a long run of blanks from being read again with every piece of
            // input.
            s.cand = at;
            s.candBlanks = q;
            s.pos = q;
            return false;
          }
        }
      }
      p = at + 1;
    }
    s.pos = winEnd;
    return false;
  }

  // For a range that is already complete: the state is thrown away, so false means that the close
  // tag is not there at all.
  bool findCloseOnce(size_t from, size_t winEnd, std::string_view name, size_t* lt, size_t* after) {
    CloseScan s;
    s.pos = from;
    return findClose(s, winEnd, name, lt, after);
  }

  size_t tagEndOnce(size_t from, size_t winEnd) {
    TagScan s;
    s.pos = from;
    return tagEnd(s, winEnd, true);
  }

  // Reads the name and value pairs between from and gt. Of a repeated attribute the last value
  // counts; an unquoted value is skipped, and a value whose quote is not closed before gt ends the
  // reading with what was found so far.
  Attrs parseAttrs(size_t from, size_t gt) const {
    const uint8_t* b = buf.get();
    Attrs a;
    size_t i = from;
    for (;;) {
      while (i < gt && (isBlank(b[i]) || b[i] == '/')) ++i;
      if (i >= gt) break;
      const size_t ns = i;
      while (i < gt && !isBlank(b[i]) && b[i] != '/' && b[i] != '=') ++i;
      const size_t ne = i;
      while (i < gt && isBlank(b[i])) ++i;
      if (i >= gt || b[i] != '=') continue;  // a name without a value
      ++i;
      while (i < gt && isBlank(b[i])) ++i;
      if (i >= gt) break;
      const uint8_t q = b[i];
      if (q != '"' && q != '\'') {
        while (i < gt && !isBlank(b[i])) ++i;
        continue;
      }
      const size_t vs = i + 1;
      const void* qe = vs < gt ? std::memchr(b + vs, q, gt - vs) : nullptr;
      if (!qe) break;
      const size_t ve = size_t(static_cast<const uint8_t*>(qe) - b);
      i = ve + 1;
      const std::string_view value(reinterpret_cast<const char*>(b + vs), ve - vs);
      auto is = [&](std::string_view n) {
        if (ne - ns != n.size()) return false;
        for (size_t k = 0; k < n.size(); ++k)
          if (lowerAscii(b[ns + k]) != uint8_t(n[k])) return false;
        return true;
      };
      switch (ne - ns) {
        case 5:
          if (is("start")) a.start = value, a.hasStart = true;
          break;
        case 4:
          if (is("stop")) a.stop = value, a.hasStop = true;
          break;
        case 7:
          if (is("channel")) a.channel = value, a.hasChannel = true;
          break;
        case 2:
          if (is("id")) a.id = value, a.hasId = true;
          break;
        default:
          break;
      }
    }
    return a;
  }

  // Counts the bytes of windows searched in vain, since the scan goes back and reads them again.
  // The allowance is eight times the input plus 64 MiB: 10 MiB of input may waste 144 MiB. Without
  // this limit, a file full of unclosed elements could cost a whole window for each element start.
  void addWaste(int64_t n) {
    waste += n;
    if (waste > 8 * fed + kWasteSlack) stopped = true;
  }

  // ---- memory ----
  int64_t keptBytes() const {
    const int64_t columns = int64_t(colStart.capacity()) * 5 * int64_t(sizeof(uint32_t));
    return columns + titles.allocated() + descs.allocated() + recordBytes;
  }

  // A limit of 0 or less switches the check off. Going over it ends the scan without an exception;
  // overflowed tells this stop from the one in addWaste().
  void checkBudget() {
    if (opt.maxKeptBytes > 0 && keptBytes() > opt.maxKeptBytes) {
      overflowed = true;
      stopped = true;
    }
  }

  bool wantCid(const std::string& id) const {
    if (sets->exactIds.count(id) || sets->lowerIds.count(id) || nameMatched.count(id)) return true;
    const std::string k = normKeyUtf8(id);
    return !k.empty() && sets->normIds.count(k);
  }

  // ---- elements ----
  void declare(std::string_view idRaw, size_t bodyFrom, size_t bodyEnd) {
    if (idRaw.size() > kMaxIdBytes) return;
    const std::string id = toValidUtf8(idRaw);
    const std::string idKey = normKeyUtf8(id);
    // Of two guide ids with the same normalised key, the one declared last becomes the target.
    if (!idKey.empty() && sets->normIds.count(idKey)) alias.setReplace(idKey, id);

    bool matched = false;
    const uint8_t* b = buf.get();
    size_t p = bodyFrom;
    while (p < bodyEnd) {
      const void* f = std::memchr(b + p, '<', bodyEnd - p);
      if (!f) break;
      const size_t lt = size_t(static_cast<const uint8_t*>(f) - b);
      if (!nameAt(lt + 1, "display-name", bodyEnd)) {
        p = lt + 1;
        continue;
      }
      // 13 is the '<' plus the 12 characters of display-name.
      const size_t g = tagEndOnce(lt + 13, bodyEnd);
      if (g == kNotFound) break;
      if (b[g - 1] == '/') {
        p = g + 1;
        continue;
      }
      size_t cl, after;
      if (!findCloseOnce(g + 1, bodyEnd, "display-name", &cl, &after)) break;
      const int n = xmltv_detail::cleanText(reinterpret_cast<const char*>(b + g + 1), cl - g - 1,
                                            nameScratch, kDisplayNameMaxBytes, -1);
      const std::string key = normKeyUtf8(std::string_view(nameScratch, size_t(n)));
      if (!key.empty() && sets->normNames.count(key)) {
        // Of several channels with the same name the first declared gets it, unlike the ids above.
        names.setIfAbsent(key, id);
        matched = true;
      }
      p = after;
    }
    if (matched) {
      if (nameMatched.insert(id).second) recordBytes += kRecordOverhead + int64_t(id.size());
      auto it = chans.find(id);
      // Takes effect from the next programme on; programmes of this id that were already passed
      // over are not recovered.
      if (it != chans.end()) it->second->wanted = true;
      // An unremembered id is tested again at its next programme.
      if (lastChan == &unremembered) lastChan = nullptr;
      checkBudget();
    }
  }

  // The channel element at L; resumes a pending one.
  size_t channelEl(size_t L, bool final) {
    const size_t E = end;
    Pending& pd = pending;
    if (!pd.active) {
      pd = Pending{};
      pd.active = true;
      pd.tag.pos = 8;
    }
    const ptrdiff_t at = ptrdiff_t(L);
    if (!pd.inBody) {
      // Once the whole window is there, more input cannot change the answer, so the tag is decided
      // now, just as at the end of the input.
      const bool cut = E >= L + kTagWindow;
      const size_t win = cut ? L + kTagWindow : E;
      TagScan ts = shifted(pd.tag, at);
      const size_t gt = tagEnd(ts, win, final || cut);
      if (gt == kNotFound) {
        if (cut) {
          addWaste(int64_t(kTagWindow));
          pd.active = false;
          // One byte on and not behind the window, so that elements swallowed by a broken tag are
          // still found.
          return L + 1;
        }
        if (final) {
          pd.active = false;
          return E;
        }
        pd.tag = shifted(ts, -at);
        return kNeedMore;
      }
      const Attrs a = parseAttrs(L + 8, gt);
      if (buf[gt - 1] == '/') {
        pd.active = false;
        // An element without a body has no names, but its id still counts: the empty range gives
        // declare() the id alone.
        if (!a.id.empty()) declare(a.id, gt + 1, gt + 1);
        return gt + 1;
      }
      pd.inBody = true;
      pd.gt = gt - L;
      pd.close.pos = gt + 1 - L;
      pd.hasId = !a.id.empty();
      if (pd.hasId) {
        // The id view would dangle after append() moves the buffer, so it is kept as offset and
        // length.
        pd.idFrom = size_t(reinterpret_cast<const uint8_t*>(a.id.data()) - buf.get()) - L;
        pd.idLen = a.id.size();
      }
    }
    const size_t gt = L + pd.gt;
    const bool bodyCut = E >= gt + 1 + kBodyWindow;
    const size_t bwin = bodyCut ? gt + 1 + kBodyWindow : E;
    CloseScan cs = shifted(pd.close, at);
    size_t cl, after;
    if (findClose(cs, bwin, "channel", &cl, &after)) {
      pd.active = false;
      if (pd.hasId) {
        declare(std::string_view(reinterpret_cast<const char*>(buf.get() + L + pd.idFrom), pd.idLen), gt + 1, cl);
      }
      return after;
    }
    if (bodyCut) {
      addWaste(int64_t(kBodyWindow + 1));
      pd.active = false;
      return gt + 1;
    }
    if (final) {
      pd.active = false;
      return E;
    }
    pd.close = shifted(cs, -at);
    return kNeedMore;
  }

  // Finds or creates the record for a raw id. Wanted ids are always recorded, unwanted ones up to
  // maxRememberedIds; beyond that they share unremembered, which costs no memory but means testing
  // the id again whenever it follows a different one.
  Chan* chanFor(std::string_view raw) {
    if (lastChan && raw == lastIdRaw) return lastChan;
    std::string id = toValidUtf8(raw);
    auto it = chans.find(id);
    Chan* c;
    if (it != chans.end()) {
      c = it->second.get();
    } else {
      const bool wanted = wantCid(id);
      if (!wanted && unwantedRemembered >= int64_t(std::max(0, opt.maxRememberedIds))) {
        c = &unremembered;
      } else {
        auto fresh = std::make_unique<Chan>();
        fresh->wanted = wanted;
        fresh->id = id;
        c = fresh.get();
        recordBytes += kRecordOverhead + 2 * int64_t(id.size());
        if (!wanted) ++unwantedRemembered;
        chans.emplace(std::move(id), std::move(fresh));
        checkBudget();
      }
    }
    lastIdRaw.assign(raw);
    lastChan = c;
    return c;
  }

  // The programme element at L; resumes a pending one.
  size_t programme(size_t L, bool final) {
    const size_t E = end;
    Pending& pd = pending;
    if (!pd.active) {
      pd = Pending{};
      pd.active = true;
      pd.programme = true;
      pd.tag.pos = 10;
    }
    const ptrdiff_t at = ptrdiff_t(L);
    const uint8_t* b = buf.get();
    if (!pd.inBody) {
      const bool cut = E >= L + kTagWindow;
      const size_t win = cut ? L + kTagWindow : E;
      TagScan ts = shifted(pd.tag, at);
      const size_t gt = tagEnd(ts, win, final || cut);
      if (gt == kNotFound) {
        if (cut) {
          addWaste(int64_t(kTagWindow));
          pd.active = false;
          return L + 1;
        }
        if (final) {
          pd.active = false;
          return E;
        }
        pd.tag = shifted(ts, -at);
        return kNeedMore;
      }
      // From here every early return passes the programme over.
      pd.active = false;
      if (b[gt - 1] == '/') return gt + 1;
      const Attrs a = parseAttrs(L + 10, gt);
      if (!a.hasStart || !a.hasStop || a.channel.empty()) return gt + 1;
      int64_t startSec, stopSec;
      if (!xmltv_detail::parseSeconds(a.start, &startSec) ||
          !xmltv_detail::parseSeconds(a.stop, &stopSec))
        return gt + 1;
      // Keeps what overlaps the window from lowMs to highMs, both ends included: with now at 12:00
      // and one hour kept before it, a programme that stopped at 10:59 goes and one that stopped
      // at 11:00 stays.
      if (stopSec * 1000 < lowMs || startSec * 1000 > highMs) return gt + 1;
      if (a.channel.size() > kMaxIdBytes) return gt + 1;
      Chan* ch = chanFor(a.channel);
      if (!ch->wanted || stopped) return gt + 1;
      pd.active = true;
      pd.inBody = true;
      pd.gt = gt - L;
      pd.close.pos = gt + 1 - L;
      pd.startSec = startSec;
      pd.stopSec = stopSec;
      pd.chan = ch;
    }
    const size_t gt = L + pd.gt;
    const bool bodyCut = E >= gt + 1 + kBodyWindow;
    const size_t bwin = bodyCut ? gt + 1 + kBodyWindow : E;
    CloseScan cs = shifted(pd.close, at);
    size_t bodyEnd, after;
    if (!findClose(cs, bwin, "programme", &bodyEnd, &after)) {
      if (bodyCut) {
        addWaste(int64_t(kBodyWindow + 1));
        pd.active = false;
        return gt + 1;
      }
      if (final) {
        pd.active = false;
        return E;
      }
      pd.close = shifted(cs, -at);
      return kNeedMore;
    }
    pd.active = false;
    keepProgramme(pd.chan, pd.startSec, pd.stopSec, gt + 1, bodyEnd);
    return after;
  }

  // Orders kept programmes by start, then input order (the column number).
  bool keptBefore(uint32_t x, uint32_t y) const {
    // The front of a kept heap is thus the programme that goes out first: the latest start and,
    // among equal starts, the one read last.
    return colStart[x] < colStart[y] || (colStart[x] == colStart[y] && x < y);
  }

  int64_t entryBytes(uint32_t k) const {
    int64_t n = 5 * int64_t(sizeof(uint32_t)) + titles.entryBytes(colTitle[k]);
    if (colDesc[k] != KezLayout::kNoDesc) n += descs.entryBytes(colDesc[k]);
    return n;
  }

  // Takes the first title and the first description, in either order, and stores them if the
  // programme has a place among the channel's earliest. Everything that can reject it comes before
  // the title is committed, so a rejected programme leaves nothing in the stores or columns.
  void keepProgramme(Chan* ch, int64_t startSec, int64_t stopSec, size_t bodyFrom, size_t bodyEnd) {
    const uint8_t* b = buf.get();
    size_t tFrom = 0, tEnd = 0, dFrom = 0, dEnd = 0;
    bool hasTitle = false, hasDesc = false;
    size_t p = bodyFrom;
    while (!(hasTitle && hasDesc) && p < bodyEnd) {
      const void* f = std::memchr(b + p, '<', bodyEnd - p);
      if (!f) break;
      const size_t lt = size_t(static_cast<const uint8_t*>(f) - b);
      std::string_view child;
      if (!hasTitle && nameAt(lt + 1, "title", bodyEnd)) child = "title";
      else if (!hasDesc && nameAt(lt + 1, "desc", bodyEnd)) child = "desc";
      else {
        p = lt + 1;
        continue;
      }
      const size_t g = tagEndOnce(lt + 1 + child.size(), bodyEnd);
      if (g == kNotFound) break;
      if (b[g - 1] == '/') {
        p = g + 1;
        continue;
      }
      size_t cl, ca;
      if (!findCloseOnce(g + 1, bodyEnd, child, &cl, &ca)) break;
      if (child.size() == 5) {
        hasTitle = true;
        tFrom = g + 1;
        tEnd = cl;
      } else {
        hasDesc = true;
        dFrom = g + 1;
        dEnd = cl;
      }
      p = ca;
    }
    if (!hasTitle) return;

    // The text is cleaned straight into the store, so room for the limit and the 2-byte length is
    // reserved before its size is known.
    const uint32_t tHandle = titles.reserve(uint32_t(opt.titleMaxBytes) + 2);
    const int tLen = xmltv_detail::cleanText(reinterpret_cast<const char*>(b + tFrom),
                                             tEnd - tFrom, titles.text(), opt.titleMaxBytes, -1);
    if (tLen <= 0) return;
    if (ch->index < 0) {
      ch->index = int(indexed.size());
      indexed.push_back(ch);
    }
    // The columns are unsigned 32-bit seconds: a time before 1970 becomes 0, one beyond the range
    // 4294967295.
    auto clamp = [](int64_t s) { return uint32_t(std::clamp<int64_t>(s, 0, 0xFFFFFFFFll)); };
    const uint32_t start32 = clamp(startSec);
    // The file keeps each channel's first maxPerChannel programmes by start: a later one
    // that cannot be among them is not stored at all.
    const size_t perChannel = size_t(std::max(0, opt.maxPerChannel));
    // With a limit of 3 and the starts 100, 200 and 300 kept, a new 300 is turned away because it
    // came later, while 150 goes in and pushes 300 out. The test for 0 must come before front(),
    // since kept is empty then.
    if (ch->kept.size() >= perChannel &&
        (perChannel == 0 || start32 >= colStart[ch->kept.front()]))
      return;
    titles.commit(uint32_t(tLen));

    uint32_t dHandle = KezLayout::kNoDesc;
    if (hasDesc) {
      // A character takes up to four bytes in UTF-8, so descMaxChars characters fit in four times
      // as many bytes. A description that is empty after cleaning is not committed and counts as
      // none.
      const uint32_t h = descs.reserve(uint32_t(4 * opt.descMaxChars) + 2);
      const int dLen = xmltv_detail::cleanText(reinterpret_cast<const char*>(b + dFrom),
                                               dEnd - dFrom, descs.text(), 4 * opt.descMaxChars,
                                               opt.descMaxChars);
      if (dLen > 0) {
        descs.commit(uint32_t(dLen));
        dHandle = h;
      }
    }
    const auto k = uint32_t(colStart.size());
    colStart.push_back(start32);
    colStop.push_back(clamp(stopSec));
    colTitle.push_back(tHandle);
    colDesc.push_back(dHandle);
    colChan.push_back(uint32_t(ch->index));
    liveBytes += entryBytes(k);
    const auto before = [this](uint32_t x, uint32_t y) { return keptBefore(x, y); };
    ch->kept.push_back(k);
    std::push_heap(ch->kept.begin(), ch->kept.end(), before);
    if (ch->kept.size() > perChannel) {
      // pop_heap moves the latest programme to the back, where it can be removed; its texts stay
      // in the stores as garbage.
      std::pop_heap(ch->kept.begin(), ch->kept.end(), before);
      const uint32_t out = ch->kept.back();
      ch->kept.pop_back();
      const int64_t n = entryBytes(out);
      liveBytes -= n;
      deadBytes += n;
      colChan[out] = kDead;
      // Waiting until the garbage is at least as large as what is kept means that a rebuild copies
      // no more than it drops. It has to run before checkBudget(), so that this garbage is no
      // longer charged.
      if (deadBytes >= kCompactAfterBytes && deadBytes >= liveBytes) compact();
    }
    checkBudget();
  }

  // Drops the programmes pushed out of full channels: columns and text stores are rebuilt
  // from the kept ones, in input order.
  void compact() {
    std::vector<uint32_t> remap(colStart.size(), kDead);
    std::vector<uint32_t> nStart, nStop, nTitle, nDesc, nChan;
    Sink nTitles, nDescs;
    for (size_t k = 0; k < colStart.size(); ++k) {
      if (colChan[k] == kDead) continue;
      remap[k] = uint32_t(nStart.size());
      nStart.push_back(colStart[k]);
      nStop.push_back(colStop[k]);
      nTitle.push_back(nTitles.copyFrom(titles, colTitle[k]));
      nDesc.push_back(colDesc[k] == KezLayout::kNoDesc ? KezLayout::kNoDesc : nDescs.copyFrom(descs, colDesc[k]));
      nChan.push_back(colChan[k]);
    }
    // Renumbering keeps the order, so every heap stays a heap.
    for (Chan* c : indexed)
      for (uint32_t& k : c->kept) k = remap[k];
    colStart = std::move(nStart);
    colStop = std::move(nStop);
    colTitle = std::move(nTitle);
    colDesc = std::move(nDesc);
    colChan = std::move(nChan);
    titles = std::move(nTitles);
    descs = std::move(nDescs);
    deadBytes = 0;
  }

  // Walks the unread bytes from one '<' to the next. It returns from inside the loop with start at
  // an element that needs more bytes; leaving the loop means that everything was used or the scan
  // stopped, and the buffer is emptied. The buffer is not reallocated here, so b stays valid.
  void process(bool final) {
    const uint8_t* b = buf.get();
    size_t pos = start;
    while (!stopped) {
      const size_t E = end;
      const void* f = pos < E ? std::memchr(b + pos, '<', E - pos) : nullptr;
      if (!f) {
        work += int64_t(E > pos ? E - pos : 0);
        break;
      }
      const size_t L = size_t(static_cast<const uint8_t*>(f) - b);
      work += int64_t(L + 1 - pos);
      if (pending.active && L != start) pending.active = false;  // never: it waits at start
      // The longest name plus the '<' and the byte after it take 11 bytes. Without this wait, a
      // name cut in two by the end of the input would be taken for another element and passed
      // over.
      if (!final && E - L < 12) {
        start = L;
        return;
      }
      const uint8_t c = L + 1 < E ? lowerAscii(b[L + 1]) : 0;
      size_t next;
      if (pending.active) next = pending.programme ? programme(L, final) : channelEl(L, final);
      else if (c == 'p' && nameAt(L + 1, "programme", E)) next = programme(L, final);
      else if (c == 'c' && nameAt(L + 1, "channel", E)) next = channelEl(L, final);
      else next = L + 1;
      if (next == kNeedMore) {
        start = L;
        return;
      }
      pos = next;
    }
    pending.active = false;
    start = end;
  }

  // Adds bytes behind the unread ones. If the room at the end is too small, the unread part moves
  // to the front when that is enough, else into a larger buffer: a capacity of 262144 with 200000
  // unread bytes and 100000 new ones leads to 524288. Either way positions change, which is why
  // Pending holds offsets.
  void append(const char* data, size_t size) {
    if (start == end) start = end = 0;
    if (size > cap - end) {
      const size_t unconsumed = end - start;
      if (start > 0 && unconsumed + size <= cap) {
        std::memmove(buf.get(), buf.get() + start, unconsumed);
      } else {
        const size_t ncap = std::max(2 * cap, unconsumed + size);
        std::unique_ptr<uint8_t[]> nb(new uint8_t[ncap]);
        std::memcpy(nb.get(), buf.get() + start, unconsumed);
        buf = std::move(nb);
        cap = ncap;
      }
      start = 0;
      end = unconsumed;
    }
    std::memcpy(buf.get() + end, data, size);
    end += size;
  }

  ScanResult encode(int64_t wireBytes);
};

// ---- writer -------------------------------------------------------------------------------

ScanResult XmltvScanner::Impl::encode(int64_t wireBytes) {
  const size_t nChan = indexed.size();

  // Each channel's kept programmes by start, ties in input order.
  std::vector<uint32_t> firstProg(nChan + 1, 0);
  std::vector<uint32_t> written;
  for (size_t c = 0; c < nChan; ++c) {
    std::vector<uint32_t> kept = indexed[c]->kept;
    std::sort(kept.begin(), kept.end(), [this](uint32_t x, uint32_t y) { return keptBefore(x, y); });
    // Channel c owns the programmes from firstProg[c] up to, but not including, firstProg[c + 1]:
    // channels with 3 and 2 programmes give 0, 3, 5.
    firstProg[c] = uint32_t(written.size());
    written.insert(written.end(), kept.begin(), kept.end());
  }
  firstProg[nChan] = uint32_t(written.size());

  auto tableOf = [this](const IdOrderedMap& m, std::vector<std::pair<const std::string*, uint32_t>>& out) {
    for (const auto& [key, id] : m.items()) {
      // A target has to be a channel index, so keys whose channel never got one are left out.
      auto it = chans.find(id);
      if (it != chans.end() && it->second->index >= 0)
        out.emplace_back(&key, uint32_t(it->second->index));
    }
  };
  std::vector<std::pair<const std::string*, uint32_t>> aliasTab, nameTab;
  tableOf(alias, aliasTab);
  tableOf(names, nameTab);

  std::string source = opt.source.toStdString();
  if (source.size() > 1024) source.resize(1024);
  // The views point into source, the Chan records and the map keys, none of which change until
  // they are copied below. The order is source, channel ids, id keys, name keys, and the two
  // target tables follow the order of their keys.
  std::vector<std::string_view> strings;
  strings.reserve(1 + nChan + aliasTab.size() + nameTab.size());
  strings.emplace_back(source);
  for (const Chan* c : indexed) strings.emplace_back(c->id);
  for (const auto& e : aliasTab) strings.emplace_back(*e.first);
  for (const auto& e : nameTab) strings.emplace_back(*e.first);
  uint64_t stringsLen = 0;
  for (const auto& s : strings) stringsLen += s.size() + 2;
  // Rounding up to a multiple of 4, for example 13 to 16, keeps the 32-bit tables behind the
  // strings aligned within the file, since the header is 96 bytes long.
  stringsLen = (stringsLen + 3) & ~uint64_t(3);

  uint64_t titlesLen = 0, descsLen = 0;
  int64_t minStartMs = 0, maxStopMs = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    const uint32_t k = written[i];
    titlesLen += kez::rd16(titles.entry(colTitle[k])) + 2u;
    if (colDesc[k] != KezLayout::kNoDesc) descsLen += kez::rd16(descs.entry(colDesc[k])) + 2u;
    const int64_t s = int64_t(colStart[k]) * 1000;
    const int64_t e = int64_t(colStop[k]) * 1000;
    if (i == 0 || s < minStartMs) minStartMs = s;
    if (i == 0 || e > maxStopMs) maxStopMs = e;
  }

  const KezLayout l = KezLayout::compute(uint32_t(nChan), uint32_t(written.size()),
                                         uint32_t(aliasTab.size()), uint32_t(nameTab.size()),
                                         uint32_t(stringsLen), uint32_t(titlesLen),
                                         uint32_t(descsLen));
  QByteArray out(qsizetype(l.totalLen), '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  l.writeHeader(o, opt.nowMs, maxStopMs, minStartMs, wireBytes, fed);

  size_t at = KezLayout::kHeaderLen;
  for (const auto& s : strings) {
    kez::wr16(o + at, uint16_t(s.size()));
    std::memcpy(o + at + 2, s.data(), s.size());
    at += s.size() + 2;
  }
  for (size_t i = 0; i < aliasTab.size(); ++i) kez::wr32(o + l.aliasToOff + 4 * i, aliasTab[i].second);
  for (size_t i = 0; i < nameTab.size(); ++i) kez::wr32(o + l.nameToOff + 4 * i, nameTab[i].second);
  for (size_t c = 0; c <= nChan; ++c) kez::wr32(o + l.firstProgOff + 4 * c, firstProg[c]);

  uint32_t tOff = 0, dOff = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    const uint32_t k = written[i];
    kez::wr32(o + l.startOff + 4 * i, colStart[k]);
    kez::wr32(o + l.stopOff + 4 * i, colStop[k]);
    const uint8_t* te = titles.entry(colTitle[k]);
    const uint32_t tn = kez::rd16(te) + 2u;
    kez::wr32(o + l.titleOffOff + 4 * i, tOff);
    std::memcpy(o + l.titlesOff + tOff, te, tn);
    tOff += tn;
    if (colDesc[k] != KezLayout::kNoDesc) {
      const uint8_t* de = descs.entry(colDesc[k]);
      const uint32_t dn = kez::rd16(de) + 2u;
      kez::wr32(o + l.descOffOff + 4 * i, dOff);
      std::memcpy(o + l.descsOff + dOff, de, dn);
      dOff += dn;
    } else {
      kez::wr32(o + l.descOffOff + 4 * i, KezLayout::kNoDesc);
    }
  }
  // Has to come after the last write: any later change would break the checksums.
  l.seal(o);

  ScanResult r;
  r.bytes = std::move(out);
  r.channels = int(nChan);
  r.programmes = int(written.size());
  r.xmlBytes = fed;
  return r;
}

// ---- XmltvScanner -------------------------------------------------------------------------

XmltvScanner::XmltvScanner(ScanOptions options) : _d(std::make_unique<Impl>()) {
  _d->opt = std::move(options);
  // Entry lengths are 2-byte fields in the file.
  _d->opt.titleMaxBytes = std::clamp(_d->opt.titleMaxBytes, 0, 65'535);
  // 16383 characters of four bytes are 65532 bytes and fit a 2-byte length; one more would give
  // 65536 and not fit.
  _d->opt.descMaxChars = std::clamp(_d->opt.descMaxChars, 0, 16'383);
  _d->sets = &_d->opt.filter.prepared();
  // A guide holds a few channels for each playlist channel at most: a small playlist never
  // lets a guide make the scan keep much (hundreds of ids matching one channel would).
  const int64_t entries = int64_t(_d->sets->exactIds.size() + _d->sets->normNames.size());
  // 10 ids and 10 names allow 16 MiB plus 20 times 512 KiB, which is 26 MiB, unless the caller's
  // own limit is lower.
  if (_d->opt.maxKeptBytes > 0)
    _d->opt.maxKeptBytes = std::min<int64_t>(_d->opt.maxKeptBytes, kBaseKeptBytes + entries * kKeptBytesPerEntry);
  _d->lowMs = _d->opt.nowMs - _d->opt.keepBeforeMs;
  _d->highMs = _d->opt.nowMs + _d->opt.keepAfterMs;
  _d->buf.reset(new uint8_t[kInitialBuffer]);
}

XmltvScanner::~XmltvScanner() = default;

void XmltvScanner::add(const char* data, size_t size) {
  if (_d->finished) throw XmltvStateError("XmltvScanner.add after finish()");
  _d->fed += int64_t(size);
  if (size == 0 || _d->stopped) return;
  _d->append(data, size);
  _d->process(false);
}

ScanResult XmltvScanner::finish(qint64 wireBytes) {
  if (_d->finished) throw XmltvStateError("XmltvScanner.finish called twice");
  _d->finished = true;
  // The final pass decides a waiting element with the bytes that are there. A stopped scan skips
  // this and still writes what it kept, so callers learn of the stop only through stopped() and
  // overflowed().
  if (!_d->stopped) _d->process(true);
  _d->start = _d->end = 0;
  return _d->encode(wireBytes);
}

qint64 XmltvScanner::bytesFed() const { return _d->fed; }
bool XmltvScanner::stopped() const { return _d->stopped; }
bool XmltvScanner::overflowed() const { return _d->overflowed; }
qint64 XmltvScanner::keptBytes() const { return _d->keptBytes(); }
qint64 XmltvScanner::scanWork() const { return _d->work; }

}  // namespace ombrix
