/*
 * Turns playlist text into channel lists by kind and by group. Lines go through M3uAccumulator,
 * which holds an "#EXTINF" description until its link arrives, then builds one channel and files
 * it both in a kind list and in its group. A large file is cut at descriptions, each piece is read
 * on its own thread into its own accumulator, and the first one absorbs the others in file order
 * before finish() moves the result out. parseFromUrl wraps this with a download to a temporary
 * file and its removal.
 */
#include "services/m3u/m3u_parser.h"

#include "platform/json.h"
#include "platform/worker.h"
#include "services/catalog/catalog_recategorize.h"
#include "services/m3u/m3u_text.h"
#include "services/m3u/network_service.h"

#include <QFile>
#include <QUrl>

#include <array>
#include <charconv>
#include <system_error>
#include <thread>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace ombrix {

using m3u::Attr;

bool m3uIsStreamScheme(std::string_view scheme) {
  // Every network scheme the player's engine opens.
  for (std::string_view s : {"http", "https", "rtmp", "rtmps", "rtsp", "rtsps", "udp", "rtp", "srt", "mms", "mmsh"}) {
    // Equal sizes turn the prefix test into a whole match, so "httpx" does not pass as "http".
    if (scheme.size() == s.size() && m3u::startsWithNoCase(scheme, s)) return true;
  }
  return false;
}

namespace {

constexpr std::string_view kUncategorizedGroup = "Uncategorized";

// The transparent hash lets groupIndex be searched with a string_view, without building a string
// for each entry.
struct M3uStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

struct M3uGroup {
  std::string name;
  ChannelList items;
};

// "<prefix><n>" in a small buffer.
std::string_view m3uNumbered(char (&buf)[32], std::string_view prefix, qint64 n) {
  std::memcpy(buf, prefix.data(), prefix.size());
  const auto r = std::to_chars(buf + prefix.size(), buf + sizeof buf, n);
  return {buf, size_t(r.ptr - buf)};
}

// Recognises divider rows: "#" alone, or "#" followed by anything but an ASCII letter or digit.
// "#### UK ####" is a divider, "#1 Hits" is a channel. A non-ASCII letter after the "#" also
// counts as a divider.
bool m3uIsSeparatorName(std::string_view name) {
  if (name.empty() || name[0] != '#') return false;
  if (name.size() == 1) return true;
  const char c = name[1];
  return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
}

// A group title, when there is one, decides alone; name and file extension count only without it.
// The tests run in order, so a group "Movies and Series" is a movie. The views returned point at
// literals and can be kept.
std::string_view m3uKindOf(std::string_view group, std::string_view name, std::string_view url) {
  using m3u::containsNoCase;
  if (!group.empty()) {
    if (containsNoCase(group, "movie") || containsNoCase(group, "film") || containsNoCase(group, "vod")) return "movie";
    if (containsNoCase(group, "series") || containsNoCase(group, "episode") || containsNoCase(group, "s01") ||
        containsNoCase(group, "e01"))
      return "series";
    if (containsNoCase(group, "radio")) return "radio";
    return "live";
  }
  if (containsNoCase(name, "movie") || containsNoCase(name, "film") || containsNoCase(name, "vod") ||
      m3u::endsWithNoCase(url, ".mp4") || m3u::endsWithNoCase(url, ".mkv") || m3u::endsWithNoCase(url, ".avi"))
    return "movie";
  if (containsNoCase(name, "series") || containsNoCase(name, "episode") || containsNoCase(name, "s01") ||
      containsNoCase(name, "e01"))
    return "series";
  return "live";
}

// "(?:url-tvg|x-tvg-url)\s*=\s*"([^"]+)"" anywhere in the header line, any case.
std::optional<std::string_view> m3uGuideUrlOfHeader(std::string_view line) {
  // Tries each position in turn; a key without "=", without an opening quote or with an empty
  // value does not end the search, so a later well-formed key is still found.
  for (size_t i = 0; i < line.size(); ++i) {
    size_t after = 0;
    if (m3u::startsWithNoCase(line.substr(i), "url-tvg")) {
      after = i + 7;
    } else if (m3u::startsWithNoCase(line.substr(i), "x-tvg-url")) {
      after = i + 9;
    } else {
      continue;
    }
    size_t p = after;
    while (const size_t w = m3u::spaceAt(line, p)) p += w;
    if (p >= line.size() || line[p] != '=') continue;
    ++p;
    while (const size_t w = m3u::spaceAt(line, p)) p += w;
    if (p >= line.size() || line[p] != '"') continue;
    const size_t close = line.find('"', p + 1);
    if (close == std::string_view::npos || close == p + 1) continue;
    return m3u::trim(line.substr(p + 1, close - p - 1));
  }
  return std::nullopt;
}

// The UTF-8 bytes of text, with malformed sequences replaced.
std::string_view m3uValidUtf8(std::string_view text, std::string& scratch) {
  if (platform::isValidUtf8(text)) return text;
  // The view returned may point into scratch, so it lasts until scratch is changed or reused.
  scratch = platform::repairUtf8(text);
  return scratch;
}

}  // namespace

struct M3uAccumulator::State {
  std::string base;    // "http://host/p/"
  std::string origin;  // "http://host"
  std::string scheme;  // "http"
  ChannelList live, movies, series, radios;
  std::vector<M3uGroup> groups;
  std::unordered_map<std::string, size_t, M3uStringHash, std::equal_to<>> groupIndex;
  // Index of the group last filed into, or size_t(-1) for none. It is an index because groups may
  // reallocate as it grows.
  size_t lastGroup = size_t(-1);
  std::optional<std::string> guideUrl;
  bool headerSeen = false;
  bool pending = false;
  std::string pendingLine;
  // Number of entries filed so far. The next entry takes built + 1, and absorb() uses it as the
  // offset for the following piece.
  qint64 built = 0;
  qint64 droppedEntries = 0;
  qint64 droppedLogos = 0;
  // Two buffers, since the resolved link and the resolved logo are both still viewed when the
  // channel is built.
  std::string urlScratch, logoScratch;
  ChannelArena arena;  // the items of one parse share slabs
  // Items whose id or name was made from their number: a piece of a file read beside others
  // numbers from one, and they are made again once the pieces before it are counted.
  struct Numbered {
    int list = 0;  // 0 live, 1 movies, 2 series, 3 radios
    qsizetype index = 0;
    size_t group = 0;
    qsizetype groupIndex = 0;
    qint64 n = 0;
    bool id = false;
    bool name = false;
  };
  std::vector<Numbered> numbered;
  // The kind of the last group title seen: entries come in runs of one group, and the kind of
  // a titled entry depends on its group alone.
  std::string kindGroup;
  std::string_view kindOfGroup;

  std::string_view kindOf(std::string_view group, std::string_view name, std::string_view url) {
    if (group.empty()) return m3uKindOf(group, name, url);
    if (kindOfGroup.empty() || group != kindGroup) {
      kindGroup.assign(group);
      kindOfGroup = m3uKindOf(group, name, url);
    }
    return kindOfGroup;
  }

  // Resolves a link against the playlist's directory into out; references with a scheme
  // and links of uploaded text stay as written.
  std::string_view resolve(std::string_view link, std::string& out) const {
    const std::string_view u = m3u::trim(link);
    if (base.empty() || !m3u::schemeOf(u).empty()) return u;
    if (u.starts_with("//")) {
      out.assign(scheme).append(":").append(u);
    } else if (u.starts_with('/')) {
      out.assign(origin).append(u);
    } else {
      out.assign(base).append(u);
    }
    return out;
  }

  static bool allowed(std::string_view link) {
    const std::string_view s = m3u::schemeOf(link);
    return !s.empty() && m3uIsStreamScheme(s) && link.substr(s.size()).starts_with("://") && link.size() > s.size() + 3;
  }

  ChannelList& listOf(int list) {
    // The order must match the numbers given out in push() and kept in Numbered::list.
    ChannelList* const lists[] = {&live, &movies, &series, &radios};
    return *lists[list];
  }

  // numberedId / numberedName: the item's id / name was made from n.
  void push(Channel item, std::string_view type, std::string_view group, qint64 n = 0, bool numberedId = false,
            bool numberedName = false) {
    const int list = type == "movie" ? 1 : type == "series" ? 2 : type == "radio" ? 3 : 0;
    ChannelList& into = listOf(list);
    into.append(item);
    // Runs of entries from one group skip the hash lookup; the map is asked when the group
    // changes.
    if (lastGroup == size_t(-1) || groups[lastGroup].name != group) {
      const auto it = groupIndex.find(group);
      if (it != groupIndex.end()) {
        lastGroup = it->second;
      } else {
        lastGroup = groups.size();
        groups.push_back(M3uGroup{std::string(group), {}});
        groupIndex.emplace(std::string(group), lastGroup);
      }
    }
    groups[lastGroup].items.append(std::move(item));
    // Both positions are remembered because the item sits in a kind list and in a group, and
    // renumber() has to replace it in each.
    if (numberedId || numberedName)
      numbered.push_back({list, into.size() - 1, lastGroup, groups[lastGroup].items.size() - 1, n, numberedId, numberedName});
  }

  // Takes in the states of the pieces of the text that follow this one, in order: each
  // list and group grows once.
  void absorb(const std::vector<State*>& rest) {
    std::array<qsizetype, 4> sizes{};
    for (int l = 0; l < 4; ++l) sizes[size_t(l)] = listOf(l).size();
    for (State* next : rest) {
      // Here built is the count of all earlier pieces. With pieces of 100, 40 and more entries,
      // the third gets offset 140, so its "m3u_5" becomes "m3u_145". It must run before the lists
      // are moved, since the recorded indexes refer to the piece's own lists.
      renumber(*next, built);
      built += next->built;
      for (int l = 0; l < 4; ++l) sizes[size_t(l)] += next->listOf(l).size();
      for (M3uGroup& g : next->groups) {
        // New groups are added in order of first appearance in the file, as a reading in one go
        // would do.
        if (groupIndex.find(g.name) == groupIndex.end()) {
          groupIndex.emplace(g.name, groups.size());
          groups.push_back(M3uGroup{g.name, {}});
        }
      }
    }
    for (int l = 0; l < 4; ++l) listOf(l).reserve(sizes[size_t(l)]);
    std::vector<qsizetype> groupSizes(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) groupSizes[g] = groups[g].items.size();
    for (State* next : rest)
      for (const M3uGroup& g : next->groups) groupSizes[groupIndex.find(g.name)->second] += g.items.size();
    for (size_t g = 0; g < groups.size(); ++g) groups[g].items.reserve(groupSizes[g]);
    for (State* next : rest) {
      for (int l = 0; l < 4; ++l) listOf(l).append(std::move(next->listOf(l)));
      for (M3uGroup& g : next->groups) groups[groupIndex.find(g.name)->second].items.append(std::move(g.items));
      // The first header in file order wins, along with its guide link, even when it has none.
      if (!headerSeen && next->headerSeen) {
        headerSeen = true;
        guideUrl = std::move(next->guideUrl);
      }
      // Each piece overwrites this in turn, so what stays is the open description of the last
      // piece.
      pending = next->pending;
      pendingLine = std::move(next->pendingLine);
      droppedEntries += next->droppedEntries;
      droppedLogos += next->droppedLogos;
    }
    lastGroup = size_t(-1);
  }

  // Makes again the items of next whose id or name came from their number, numbered on from
  // offset.
  static void renumber(State& next, qint64 offset) {
    for (const Numbered& k : next.numbered) {
      ChannelList& list = next.listOf(k.list);
      ChannelUtf8 f = list[k.index].utf8();
      char idBuf[32], nameBuf[32];
      if (k.id) f.id = m3uNumbered(idBuf, "m3u_", k.n + offset);
      if (k.name) f.name = m3uNumbered(nameBuf, "Channel ", k.n + offset);
      // The new item is complete before either slot is overwritten, because f was read from the
      // old item.
      Channel again = Channel::fromUtf8(f);
      next.groups[k.group].items[k.groupIndex] = again;
      list[k.index] = std::move(again);
    }
    next.numbered.clear();
  }

  void addBare(std::string_view url) {
    ++built;
    char idBuf[32], nameBuf[32];
    ChannelUtf8 f;
    f.id = m3uNumbered(idBuf, "m3u_", built);
    f.name = m3uNumbered(nameBuf, "Channel ", built);
    f.streamUrl = url;
    f.groupTitle = kUncategorizedGroup;
    push(Channel::fromUtf8(f, &arena), "live", kUncategorizedGroup, built, true, true);
  }

  // Builds and files the entry of a description and its link; nothing for a blank link, a
  // separator row or a link with a scheme the player does not stream from.
  void build(std::string_view description, std::string_view link) {
    const std::string_view rawUrl = m3u::trim(link);
    if (rawUrl.empty()) return;
    // The number is a proposal until built = n near the end: rows that are skipped or refused use
    // up no number and leave no gap.
    const qint64 n = built + 1;
    const m3u::ExtInfAttributes attrs = m3u::parseExtInfAttributes(description);

    char idBuf[32], nameBuf[32];
    std::string_view name;
    bool numberedName = false;
    // The name comes from the name attribute, else from the title of the description, else from
    // the number. An empty value counts as missing.
    if (const auto v = attrs.either(Attr::tvgName, Attr::tvgNameAlias); v && !v->empty()) {
      name = *v;
    } else if (const auto title = m3u::titleOfExtInf(description); title && !title->empty()) {
      name = *title;
    } else {
      name = m3uNumbered(nameBuf, "Channel ", n);
      numberedName = true;
    }
    const std::string_view group = attrs.either(Attr::groupTitle, Attr::groupTitleAlias).value_or(std::string_view());
    const std::string_view type = kindOf(group, name, rawUrl);
    // Dividers are skipped for live entries alone, so a "#### Action ####" row in a movie group
    // stays. The return comes before the link check, so dividers do not add to droppedEntries.
    if (type == "live" && m3uIsSeparatorName(name)) return;

    const std::string_view url = resolve(rawUrl, urlScratch);
    if (!allowed(url)) {
      ++droppedEntries;
      return;
    }
    std::optional<std::string_view> logo;
    if (const auto v = attrs.either(Attr::tvgLogo, Attr::tvgLogoAlias); v && !v->empty()) {
      const std::string_view resolved = resolve(*v, logoScratch);
      if (allowed(resolved)) {
        logo = resolved;
      } else {
        // A refused logo costs the entry its picture, not its place.
        ++droppedLogos;
      }
    }
    std::optional<std::string_view> program;
    for (Attr a : {Attr::tvgProgram, Attr::tvgProgramAlias, Attr::tvgProgramLower}) {
      if (const auto& v = attrs[a]; v && !v->empty()) {
        program = v;
        break;
      }
    }

    const auto tvgId = attrs.either(Attr::tvgId, Attr::tvgIdAlias);
    ChannelUtf8 f;
    f.id = tvgId ? *tvgId : m3uNumbered(idBuf, "m3u_", n);
    f.name = name;
    f.streamUrl = url;
    f.logoUrl = logo;
    // The kind was chosen above from the empty group, hence by name and extension; the substitute
    // title serves for filing.
    f.groupTitle = group.empty() ? kUncategorizedGroup : group;
    f.tvgId = tvgId;
    f.tvgChno = attrs.either(Attr::tvgChno, Attr::tvgChnoAlias);
    f.tvgProgram = program;
    f.type = type;
    built = n;
    push(Channel::fromUtf8(f, &arena), type, *f.groupTitle, n, !tvgId, numberedName);
  }
};

M3uAccumulator::M3uAccumulator(const QString& baseUrl) : _s(std::make_unique<State>()) {
  _s->base = baseUrl.toStdString();
  const size_t sep = _s->base.find("://");
  if (sep != std::string::npos) {
    _s->scheme = _s->base.substr(0, sep);
    const size_t slash = _s->base.find('/', sep + 3);
    _s->origin = _s->base.substr(0, slash);
  }
}

M3uAccumulator::~M3uAccumulator() = default;

// Takes one line, trimmed, and either remembers it as a description or completes an entry. State
// carries over from call to call, so lines must arrive in file order.
void M3uAccumulator::addLine(std::string_view raw) {
  State& s = *_s;
  const std::string_view line = m3u::trim(raw);
  if (line.empty()) return;
  if (line[0] == '#') {
    if (!s.headerSeen && line.starts_with("#EXTM3U")) {
      s.headerSeen = true;
      if (const auto guide = m3uGuideUrlOfHeader(line);
          guide && (guide->starts_with("http://") || guide->starts_with("https://")))
        s.guideUrl = std::string(*guide);
      return;
    }
    if (line.starts_with("#EXTINF")) {
      // A link on the description's own line completes the entry at once, and a description still
      // waiting from before is discarded.
      if (const auto url = m3u::streamUrlInExtInf(line)) {
        s.pending = false;
        s.build(line, *url);
      } else {
        s.pending = true;
        // Copied, because line points into the caller's buffer, which may be gone or refilled when
        // the link arrives.
        s.pendingLine.assign(line);
      }
    }
    return;  // "##" comments and other directives; a pending description stays
  }
  if (!s.pending) {
    if (m3u::isPlayableUrl(line)) s.addBare(line);
    return;
  }
  // Cleared before building, so a description serves one link even if build() refuses it; a second
  // link line after it is treated as a bare one.
  s.pending = false;
  s.build(s.pendingLine, line);
}

// Splits at "\n", "\r" and "\r\n"; the empty line the last form yields is ignored by addLine. The
// end of the text counts as the end of a line, so callers must not pass a text cut in the middle
// of one.
void M3uAccumulator::addText(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!nl) nl = end;
    const char* q = p;
    while (true) {
      const char* cr = static_cast<const char*>(std::memchr(q, '\r', size_t(nl - q)));
      if (!cr) {
        addLine(std::string_view(q, size_t(nl - q)));
        break;
      }
      addLine(std::string_view(q, size_t(cr - q)));
      q = cr + 1;
    }
    p = nl + 1;
  }
}

// The accumulators must be in file order and follow this one. Their lists are moved out, so they
// are of no use for a later finish().
void M3uAccumulator::absorb(const std::vector<M3uAccumulator*>& next) {
  std::vector<State*> states;
  for (M3uAccumulator* a : next) states.push_back(a->_s.get());
  _s->absorb(states);
}

// Moves the lists and groups out of the state, so it is meant to be called once, after the last
// line or absorb(). The drop counters appear in the metadata when they are above zero.
PlaylistData M3uAccumulator::finish() {
  State& s = *_s;
  PlaylistData d;
  d.name = QStringLiteral("M3U");
  d.liveTv = std::move(s.live);
  d.movies = std::move(s.movies);
  d.series = std::move(s.series);
  d.radios = std::move(s.radios);
  for (M3uGroup& g : s.groups) d.categories.insert(QString::fromStdString(g.name), std::move(g.items));
  s.groups.clear();
  s.groupIndex.clear();
  s.lastGroup = size_t(-1);
  d.metadata = platform::OJson::object();
  d.metadata["source"] = "m3u";
  if (s.guideUrl) d.metadata["epgUrl"] = *s.guideUrl;
  if (s.droppedEntries > 0) d.metadata["droppedEntries"] = s.droppedEntries;
  if (s.droppedLogos > 0) d.metadata["droppedLogos"] = s.droppedLogos;
  return d;
}

PlaylistData M3uParser::parse(const QString& text) {
  M3uAccumulator acc;
  std::string scratch;
  const QByteArray bytes = text.toUtf8();
  acc.addText(m3uValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size())), scratch));
  return acc.finish();
}

namespace {

// Feeds the lines of [begin, end) of an open file to acc, in blocks of blockBytes; a line longer
// than maxLineBytes is dropped up to its end. begin is the start of a line.
void m3uReadRange(QFile& file, qint64 begin, qint64 end, M3uAccumulator& acc, size_t blockBytes, size_t maxLineBytes) {
  if (!file.seek(begin)) throw std::runtime_error("Playlist file read failed");
  qint64 left = end - begin;
  std::vector<char> buf(std::max<size_t>(blockBytes, 64));
  size_t have = 0;
  bool skipping = false;  // inside an overlong line, dropped up to its end
  std::string scratch;
  auto isEol = [](char c) { return c == '\n' || c == '\r'; };
  while (true) {
    // There is room in the buffer at this point on every turn, so a read of 0 means the end of the
    // range or file, not a full buffer. The cap by left keeps a piece from running into the next
    // one.
    const qint64 n = left > 0 ? file.read(buf.data() + have, std::min(qint64(buf.size() - have), left)) : 0;
    if (n < 0) throw std::runtime_error("Playlist file read failed");
    left -= n;
    const bool eof = n == 0;
    have += size_t(n);
    // Whole lines end here and the rest waits for more bytes. At the end there is nothing more to
    // come, so an unfinished last line is taken as it is.
    size_t complete = have;
    if (!eof) {
      while (complete > 0 && !isEol(buf[complete - 1])) --complete;
      if (complete == 0) {
        if (have < buf.size()) continue;
        // The limit is tested against the buffer size, which doubles. With blocks of 64 and a
        // limit of 100, the buffer grows to 128, and a line that fills it without an end is
        // dropped; a shorter one is kept.
        if (skipping || buf.size() >= maxLineBytes) {
          skipping = true;
          have = 0;
        } else {
          buf.resize(buf.size() * 2);
        }
        continue;
      }
    }
    size_t start = 0;
    if (skipping) {
      while (start < complete && !isEol(buf[start])) ++start;
      // Still skipping if this block held no line end; otherwise the text from that line end on is
      // parsed as usual.
      skipping = start == complete && !eof;
    }
    // Cutting at a line end never splits a UTF-8 character, whose further bytes are all 0x80 or
    // above, so the repair sees whole sequences.
    if (start < complete) acc.addText(m3uValidUtf8(std::string_view(buf.data() + start, complete - start), scratch));
    std::memmove(buf.data(), buf.data() + complete, have - complete);
    have -= complete;
    if (eof) break;
  }
}

// Where a piece may begin at or after from: the start of an "#EXTINF" line, so no entry
// straddles two pieces and nothing is pending when a piece begins. -1 when there is none.
qint64 m3uPieceStart(QFile& file, qint64 from, qint64 size) {
  constexpr std::string_view kMark = "#EXTINF";
  constexpr qint64 kWindow = 256 * 1024;
  // Windows overlap by the 7 bytes of the mark. A mark at the very start of the next window has no
  // byte before it there to check, but is found whole at the end of this one.
  std::vector<char> buf(size_t(kWindow) + kMark.size());
  // Starts one byte early so that the line break before a mark at from itself can be seen.
  for (qint64 at = from - 1; at < size - qint64(kMark.size()); at += kWindow) {
    if (!file.seek(at)) return -1;
    const qint64 n = file.read(buf.data(), qint64(buf.size()));
    if (n <= 0) return -1;
    const std::string_view window(buf.data(), size_t(n));
    for (size_t p = window.find(kMark); p != std::string_view::npos; p = window.find(kMark, p + 1)) {
      if (p > 0 && (window[p - 1] == '\n' || window[p - 1] == '\r')) return at + qint64(p);
    }
  }
  return -1;
}

}  // namespace

PlaylistData M3uParser::parseFile(const QString& path, const QString& baseUrl, size_t blockBytes, size_t maxLineBytes,
                                  size_t pieceBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw std::runtime_error("Cannot open the playlist file");
  const qint64 size = file.size();
  // A large file is read in pieces side by side: lines are independent once cut at an entry's
  // description, and the pieces' entries are numbered and joined in file order afterwards.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A 20 MiB file with pieces of 8 MiB gives 20 / 8 = 2, if there are cores for it. A file smaller
  // than one piece gives 0, which skips the cutting loop and leaves a single piece.
  const qint64 wanted = pieceBytes > 0 ? std::min<qint64>(std::min<qint64>(kMaxPieces, cores), size / qint64(pieceBytes)) : 1;
  std::vector<qint64> cuts{0};
  for (qint64 k = 1; k < wanted; ++k) {
    // The lower bound keeps the cuts strictly rising. With size 100 and 4 pieces the aims are 25,
    // 50 and 75; if the first mark after 25 is at 60, the next search starts at 61 instead of 50.
    const qint64 at = m3uPieceStart(file, std::max(cuts.back() + 1, size * k / wanted), size);
    if (at < 0) break;
    cuts.push_back(at);
  }
  cuts.push_back(size);
  const size_t pieces = cuts.size() - 1;
  std::vector<std::unique_ptr<M3uAccumulator>> parts;
  for (size_t k = 0; k < pieces; ++k) parts.push_back(std::make_unique<M3uAccumulator>(baseUrl));
  if (pieces == 1) {
    m3uReadRange(file, 0, size, *parts[0], blockBytes, maxLineBytes);
    return parts[0]->finish();
  }
  // One slot per piece, so threads store their failure without a lock. It is read after the joins.
  std::vector<std::exception_ptr> failures(pieces);
  // Declared after cuts, parts and failures, so on an early exit the threads are joined before the
  // data they use is destroyed.
  std::vector<std::jthread> threads;  // joined however this returns
  const auto readPiece = [&](size_t k) {
    try {
      // Each piece opens the file for itself, because the read position belongs to the QFile
      // object.
      QFile own(path);
      if (!own.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw std::runtime_error("Cannot open the playlist file");
      m3uReadRange(own, cuts[k], cuts[k + 1], *parts[k], blockBytes, maxLineBytes);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  for (size_t k = 1; k < pieces; ++k) {
    try {
      threads.emplace_back(readPiece, k);
    } catch (const std::system_error&) {
      readPiece(k);  // no thread to be had: read it here
    }
  }
  readPiece(0);
  for (std::jthread& t : threads) t.join();
  // The failure of the earliest piece in the file is the one reported, whichever thread failed
  // first.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::vector<M3uAccumulator*> rest;
  for (size_t k = 1; k < pieces; ++k) rest.push_back(parts[k].get());
  parts[0]->absorb(rest);
  return parts[0]->finish();
}

PlaylistData M3uParser::parseFileWorker(const QString& path, const QString& baseUrl) {
  return recategorizeAndSortPlaylist(parseFile(path, baseUrl));
}

QString M3uParser::baseUrl(const QString& playlistUrl) {
  const QUrl url(playlistUrl.trimmed());
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl::host() returns an IPv6 address without its brackets, and the link would be ambiguous
  // with a port if they were not put back.
  if (host.contains(u':')) host = u'[' + host + u']';
  QString out = scheme + QStringLiteral("://") + host;
  // For other schemes -1 stands for no known default, so an explicit port is kept.
  const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
  if (url.port() != -1 && url.port() != defaultPort) out += u':' + QString::number(url.port());
  const QString path = url.path(QUrl::FullyEncoded);
  const qsizetype slash = path.lastIndexOf(u'/');
  out += slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
  return out;
}

namespace {

struct M3uFileArgs {
  QString path;
  QString baseUrl;
};

PlaylistData parseM3uFileArgs(M3uFileArgs& args) { return M3uParser::parseFileWorker(args.path, args.baseUrl); }

}  // namespace

platform::Task<PlaylistData> M3uParser::parseFromUrl(QString url, platform::CancelToken cancel) {
  // Arguments and tasks live in named locals across the suspensions (GCC 12 mishandles
  // temporaries in awaited expressions).
  QString urlArg = url;
  auto download = NetworkService::instance().downloadM3uToFile(std::move(urlArg), std::move(cancel));
  const QString path = co_await download;
  // The failure is kept rather than thrown on, because a catch block cannot contain co_await and
  // the downloaded file has to be removed on success and failure alike.
  std::exception_ptr failure;
  std::optional<PlaylistData> result;
  try {
    const QString base = baseUrl(url);
    // Thrown inside the try, so that an unusable base also reaches the removal below.
    if (base.isEmpty()) throw std::runtime_error("Invalid URL format");
    M3uFileArgs args{path, base};
    auto parse = platform::runInWorker(&parseM3uFileArgs, std::move(args));
    PlaylistData data = co_await parse;
    result = std::move(data);
  } catch (...) {
    failure = std::current_exception();
  }
  // Unlinking a playlist of a few hundred MB takes tens of ms: not on the caller's thread.
  auto removing = platform::runInWorker([](QString& p) { QFile::remove(p); }, path);
  co_await removing;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace ombrix
