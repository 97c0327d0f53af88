/*
 * Turns a provider's section reply into an ordered ChannelList. The reply is parsed into a
 * JsonDoc, from text in memory or from the downloaded file, and the item list is searched for at
 * whatever depth the reply holds it. Each item is then reduced to known fields, filtered, given a
 * stream URL and a group title, and sorted by category rank and, outside live, by time added. The
 * parsed document has to stay alive until the channels are built, because the items are handled as
 * nodes of it. The archive-days and item-list rules also serve replies held as OJson, so both
 * forms of a reply are read alike.
 */
#include "services/xtream/xtream_decode.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/large_json.h"
#include "services/xtream/xtream_client.h"
#include "utils/channel_sort.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::JsonDoc;
using platform::JsonNode;

// Helpers shared with the per-category merge (xtream_decode.h exposes a few); a named
// namespace keeps them apart from other files of the unity batch.
namespace xtream_decode_detail {

// ---- reading provider values ----

bool asciiContainsNoCase(std::string_view haystack, std::string_view needle) {
  // Only the haystack is folded to lower case, so the needle must already be lower-case ASCII; a
  // needle with a capital would not match a letter at that place.
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < needle.size()) {
      char c = haystack[i + k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != needle[k]) break;
      ++k;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

QString numberText(double d) {
  // Whole values print as plain integers, so an id sent as 1234.0 becomes "1234" and still passes
  // the digits check of the URL builder. The 9.0e18 bound stays under the qint64 maximum (about
  // 9.22e18), which keeps the cast defined. Fractions, infinities and NaN take the general form
  // below.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) return QString::number(qint64(d));
  return QString::number(d, 'g', 17);
}

// The text form of a provider value: numbers and booleans as text, containers as JSON.
QString nodeText(const JsonNode& n) {
  switch (n.type()) {
    case JsonNode::Type::String: {
      const std::string_view s = n.string();
      return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case JsonNode::Type::Int: return QString::number(n.int64());
    case JsonNode::Type::UInt:
    case JsonNode::Type::Double: return numberText(n.number());
    case JsonNode::Type::Bool: return n.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonNode::Type::Null: return {};
    case JsonNode::Type::Array:
    case JsonNode::Type::Object: return QString::fromStdString(n.minified());
  }
  return {};
}

// The fields of one provider item, each the first occurrence of its key.
enum Slot {
  // The values index the arrays of ItemFields, so kSlotCount must stay last: it sizes them.
  sName, sTitle, sStreamId, sId, sEpisodeId, sSeriesId, sDirectSource, sStreamUrl, sUrl, sExtension, sCategoryId,
  sStreamIcon, sCover, sImage, sEpgChannelId, sChannelId, sTvgId, sNum, sChannelNumber, sTvArchive,
  sTvArchiveDuration, sAdded, sLastModified, kSlotCount
};

int slotOf(std::string_view k) {
  // Switching on the length first rejects an unknown key with few or no text compares. A new key
  // has to go under its exact length: "tv_archive" has 10 characters, so under another case it
  // would not be found. The match is case-sensitive.
  switch (k.size()) {
    case 2: return k == "id" ? sId : -1;
    case 3: return k == "url" ? sUrl : k == "num" ? sNum : -1;
    case 4: return k == "name" ? sName : -1;
    case 5: return k == "title" ? sTitle : k == "cover" ? sCover : k == "image" ? sImage : k == "added" ? sAdded : -1;
    case 6: return k == "tvg_id" ? sTvgId : -1;
    case 9: return k == "stream_id" ? sStreamId : k == "series_id" ? sSeriesId : -1;
    case 10:
      return k == "episode_id" ? sEpisodeId : k == "stream_url" ? sStreamUrl : k == "channel_id" ? sChannelId
             : k == "tv_archive" ? sTvArchive : -1;
    case 11: return k == "category_id" ? sCategoryId : k == "stream_icon" ? sStreamIcon : -1;
    case 13: return k == "direct_source" ? sDirectSource : k == "last_modified" ? sLastModified : -1;
    case 14: return k == "epg_channel_id" ? sEpgChannelId : k == "channel_number" ? sChannelNumber : -1;
    case 19: return k == "container_extension" ? sExtension : k == "tv_archive_duration" ? sTvArchiveDuration : -1;
    default: return -1;
  }
}

struct ItemFields {
  JsonNode values[kSlotCount];
  bool present[kSlotCount] = {};

  explicit ItemFields(const JsonNode& item) {
    item.forEachMember([this](std::string_view key, const JsonNode& value) {
      const int s = slotOf(key);
      // A repeated key keeps its first value even when that value is null: {"id":null,"id":5}
      // leaves sId present but null, and has(sId) is false.
      if (s >= 0 && !present[s]) {
        present[s] = true;
        values[s] = value;
      }
      return true;
    });
  }
  // Present and not null.
  bool has(int s) const { return present[s] && !values[s].isNull(); }
  // The first slot that is present and not null; -1 when none.
  int firstOf(std::initializer_list<int> order) const {
    // The list is an order of preference. An absent or null field falls through to the next slot,
    // but an empty string counts as a value and ends the search.
    for (int s : order) {
      if (has(s)) return s;
    }
    return -1;
  }
  QString textOf(std::initializer_list<int> order) const {
    const int s = firstOf(order);
    return s < 0 ? QString() : nodeText(values[s]);
  }
  std::optional<QString> optTextOf(std::initializer_list<int> order) const {
    // Keeps "no such field" (nullopt) apart from a field holding "", which textOf returns alike as
    // empty text.
    const int s = firstOf(order);
    if (s < 0) return std::nullopt;
    return nodeText(values[s]);
  }
};

// One provider value reduced to what the archive rule reads.
struct ArchiveValue {
  // kind tells which one of the members below holds the value; the others keep their defaults.
  // None covers an absent field, null, arrays and objects alike.
  enum class Kind { None, Bool, Int, Double, Text } kind = Kind::None;
  bool b = false;
  qint64 i = 0;
  double d = 0;
  QString text;
};

// Unsigned numbers are read as doubles here, and the OJson overload below does the same, so
// archiveDaysFrom gives one answer for both parsers.
ArchiveValue archiveValue(const JsonNode& n) {
  ArchiveValue v;
  switch (n.type()) {
    case JsonNode::Type::Bool: v.kind = ArchiveValue::Kind::Bool; v.b = n.boolean(); break;
    case JsonNode::Type::Int: v.kind = ArchiveValue::Kind::Int; v.i = n.int64(); break;
    case JsonNode::Type::UInt:
    case JsonNode::Type::Double: v.kind = ArchiveValue::Kind::Double; v.d = n.number(); break;
    case JsonNode::Type::String: v.kind = ArchiveValue::Kind::Text; v.text = nodeText(n); break;
    default: break;
  }
  return v;
}

ArchiveValue archiveValue(const platform::OJson& j) {
  ArchiveValue v;
  // is_number_integer is also true for unsigned numbers, hence the explicit exclusion in the
  // integer branch. An unsigned 1 goes on to the double branch as 1.0, which archiveDaysFrom still
  // takes as "on".
  if (j.is_boolean()) {
    v.kind = ArchiveValue::Kind::Bool;
    v.b = j.get<bool>();
  } else if (j.is_number_integer() && !j.is_number_unsigned()) {
    v.kind = ArchiveValue::Kind::Int;
    v.i = j.get<qint64>();
  } else if (j.is_number()) {
    v.kind = ArchiveValue::Kind::Double;
    v.d = j.get<double>();
  } else if (j.is_string()) {
    v.kind = ArchiveValue::Kind::Text;
    v.text = QString::fromStdString(j.get<std::string>());
  }
  return v;
}

qint64 truncatedOrZero(double d) {
  // Casting a double outside the qint64 range is undefined, so the value is clamped first: 7.9
  // gives 7, 1e300 gives 1e15, NaN and infinity give 0.
  if (!std::isfinite(d)) return 0;
  const double t = std::trunc(d);
  if (t > 1e15) return qint64(1e15);
  if (t < -1e15) return qint64(-1e15);
  return qint64(t);
}

int archiveDaysFrom(const ArchiveValue& flag, const ArchiveValue& duration) {
  bool on = false;
  // The flag must be exactly true, 1, 1.0, "1" or "true" (text is trimmed, any case). A flag of 2
  // or "yes" means no archive, whatever the duration says.
  switch (flag.kind) {
    case ArchiveValue::Kind::Bool: on = flag.b; break;
    case ArchiveValue::Kind::Int: on = flag.i == 1; break;
    case ArchiveValue::Kind::Double: on = flag.d == 1.0; break;
    case ArchiveValue::Kind::Text: {
      const QString t = flag.text.trimmed().toLower();
      on = t == QLatin1String("1") || t == QLatin1String("true");
      break;
    }
    case ArchiveValue::Kind::None: break;
  }
  if (!on) return 0;
  qint64 days = 0;
  switch (duration.kind) {
    case ArchiveValue::Kind::Int: days = duration.i; break;
    case ArchiveValue::Kind::Double: days = truncatedOrZero(duration.d); break;
    case ArchiveValue::Kind::Text: {
      const QString t = duration.text.trimmed();
      // A text duration is tried as a whole number and then as a decimal: "7" gives 7, "3.5" gives
      // 3, "abc" gives 0. A digit string too long for qint64 fails the first reading, is clamped
      // by the second to 1e15 and ends as 365.
      if (!xtream_decode::readsAsWholeNumber(t, &days)) {
        bool ok = false;
        const double d = t.toDouble(&ok);
        days = ok ? truncatedOrZero(d) : 0;
      }
      break;
    }
    default: break;
  }
  // The cap is applied in 64 bits before narrowing to int, so a huge duration cannot wrap: 400
  // gives 365. Zero, a negative or a missing duration gives 0 even with the flag on.
  return days > 0 ? int(std::min<qint64>(days, 365)) : 0;
}

// ---- the item-list finder over a parsed document ----

bool looksLikeChannelNode(const JsonNode& map) {
  // Only the key names count, as substrings and in any case, so an item with "category_name" and
  // "category_id" passes too. The exact names matter for "url" and "direct_source", which contain
  // neither "id" nor "stream". looksLikeChannel applies the same rule to OJson; change both
  // together.
  bool hasName = false, hasIdOrStream = false, hasUrlKey = false;
  map.forEachMember([&](std::string_view key, const JsonNode&) {
    if (asciiContainsNoCase(key, "name")) hasName = true;
    if (asciiContainsNoCase(key, "id") || asciiContainsNoCase(key, "stream")) hasIdOrStream = true;
    if (key == "stream_id" || key == "stream_url" || key == "url" || key == "direct_source") hasUrlKey = true;
    return true;
  });
  if (!hasName) return false;
  return hasIdOrStream || hasUrlKey;
}

void findItems(const JsonNode& value, std::vector<JsonNode>& out) {
  if (value.isArray()) {
    // The first element decides for the whole array. When it looks like a channel, every element
    // is taken, even one that is not an object; buildChannels skips those.
    std::optional<JsonNode> first;
    value.forEach([&first](const JsonNode& e) {
      first = e;
      return false;
    });
    if (first && first->isObject() && looksLikeChannelNode(*first)) {
      value.forEach([&out](const JsonNode& e) {
        out.push_back(e);
        return true;
      });
      return;
    }
    // An array that is not itself an item list gathers the items of all its elements, while an
    // object below stops at its first member that yields some.
    value.forEach([&out](const JsonNode& e) {
      findItems(e, out);
      return true;
    });
  } else if (value.isObject()) {
    value.forEach([&out](const JsonNode& v) {
      // Each member is searched into its own list because out may already hold items from an
      // enclosing array, so its size could not tell whether this member yielded any.
      std::vector<JsonNode> found;
      findItems(v, found);
      if (found.empty()) return true;
      out.insert(out.end(), found.begin(), found.end());
      return false;
    });
  }
}

bool isGenuineEmptyNode(const JsonNode& value) {
  // Tells a section with no items from a reply of the wrong shape. [] and {"data":[]} count as
  // empty, while {} and {"data":{"x":[]}} do not, as only direct members are looked at.
  if (value.isArray()) return value.size() == 0;
  if (!value.isObject()) return false;
  bool found = false;
  value.forEach([&found](const JsonNode& v) {
    if (v.isArray() && v.size() == 0) found = true;
    return !found;
  });
  return found;
}

// ---- building ----

struct Kept {
  // A built channel with its sort keys. The rank is filled in after the item loop, because the
  // derived category order depends on the categories of all kept items.
  Channel channel;
  QString categoryId;
  qint64 added = 0;
  int rank = 0;
};

// The stream-URL prefixes of an account, encoded once per section.
struct UrlPrefixes {
  QString live, movie, series;
  UrlPrefixes(const QString& base, const QString& user, const QString& pass) {
    const QString b = xtream_url::serverBase(base);
    // User "u" and password "p" give the tail "/u/p/", so live id 42 becomes
    // <base>/live/u/p/42.ts. Only the id and the extension change from item to item.
    const QString tail = QLatin1Char('/') + xtream_url::encodeComponent(user) + QLatin1Char('/') +
                         xtream_url::encodeComponent(pass) + QLatin1Char('/');
    live = b + QStringLiteral("/live") + tail;
    movie = b + QStringLiteral("/movie") + tail;
    series = b + QStringLiteral("/series") + tail;
  }
  QString build(const QString& id, const QString& kind, const std::optional<QString>& ext) const {
    // An id with anything but digits gives an empty URL, which then fails isValidStreamUrl in
    // buildChannels, and the item is dropped.
    if (!xtream_url::isDigits(id)) return {};
    if (kind == QLatin1String("movie") || kind == QLatin1String("episode") || kind == QLatin1String("series")) {
      const QString e = ext && xtream_url::isSafeExtension(*ext) ? *ext : QStringLiteral("mp4");
      return (kind == QLatin1String("movie") ? movie : series) + id + QLatin1Char('.') + e;
    }
    return live + id + QStringLiteral(".ts");
  }
};

std::vector<int> rankCategories(const std::vector<Kept>& kept, const QStringList& orderedIds,
                                std::vector<QString>* rankedIds) {
  // With a category order from the provider, a rank is the position in that list. Without one, the
  // order is derived from the items' own categories, and only then is rankedIds filled.
  QHash<QString, int> ranks;
  if (!orderedIds.isEmpty()) {
    for (qsizetype i = 0; i < orderedIds.size(); ++i) {
      // A repeated id keeps its first place: 5, 9, 5 ranks 5 as 0 and 9 as 1.
      if (!ranks.contains(orderedIds[i])) ranks.insert(orderedIds[i], int(i));
    }
  } else {
    // Numbers by value first, then the other ids in text order: one comparator mixing number
    // and text order would not be a strict weak order.
    std::vector<QString> ids;
    QSet<QString> seen;
    for (const Kept& k : kept) {
      if (!seen.contains(k.categoryId)) {
        seen.insert(k.categoryId);
        ids.push_back(k.categoryId);
      }
    }
    // The ids "10", "abc", "2" sort as "2", "10", "abc". Ids of equal value but different text,
    // such as "07" and "7", fall back to text order, so they never compare as equal.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
      qint64 na = 0, nb = 0;
      const bool ia = xtream_decode::readsAsWholeNumber(a, &na), ib = xtream_decode::readsAsWholeNumber(b, &nb);
      if (ia != ib) return ia;
      if (ia && na != nb) return na < nb;
      return a < b;
    });
    for (size_t i = 0; i < ids.size(); ++i) ranks.insert(ids[i], int(i));
    if (rankedIds) *rankedIds = ids;
  }
  std::vector<int> out;
  out.reserve(kept.size());
  // The fallback rank is for a category missing from the provider's list; in the derived order
  // every kept item's category has a rank.
  for (const Kept& k : kept) out.push_back(ranks.value(k.categoryId, xtream_decode::kUnrankedCategory));
  return out;
}

// The item's block carved from the section's arena (a section's items share slabs).
Channel channelInArena(const ChannelFields& c, ChannelArena& arena, std::string& buffer) {
  // All nine texts are written end to end into the buffer and the views are cut afterwards, since
  // an append may move the storage and leave earlier views dangling. With id "12" and name "News"
  // the ends are 2 and 6, so view(1) is the 4 bytes from offset 2. The views hold until the next
  // call clears the buffer; the caller passes the same one for every item to reuse its memory.
  buffer.clear();
  size_t ends[9] = {};
  int at = 0;
  auto put = [&](const QString& text) {
    const QByteArray bytes = text.toUtf8();
    buffer.append(bytes.constData(), size_t(bytes.size()));
    ends[at++] = buffer.size();
  };
  const std::optional<QString>* optional[] = {&c.logoUrl, &c.groupTitle, &c.tvgId, &c.tvgChno,
                                              &c.tvgProgram};
  put(c.id);
  put(c.name);
  put(c.streamUrl);
  // An absent optional still takes a slot, with empty text, so the positions stay fixed: 0 to 2
  // for id, name and URL, 3 to 7 for the optionals, 8 for the type. optView turns it back into
  // nullopt.
  for (const auto* o : optional) put(o->value_or(QString()));
  put(c.type);
  auto view = [&](int i) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(buffer).substr(begin, ends[i] - begin);
  };
  auto optView = [&](int i) -> std::optional<std::string_view> {
    if (!*optional[i - 3]) return std::nullopt;
    return view(i);
  };
  ChannelUtf8 f;
  f.id = view(0);
  f.name = view(1);
  f.streamUrl = view(2);
  f.logoUrl = optView(3);
  f.groupTitle = optView(4);
  f.tvgId = optView(5);
  f.tvgChno = optView(6);
  f.tvgProgram = optView(7);
  f.type = view(8);
  f.catchupDays = c.catchupDays;
  return Channel::fromUtf8(f, &arena);
}

ChannelList buildChannels(const std::vector<JsonNode>& items, const XtreamBuildArgs& args) {
  const bool live = args.kind == QLatin1String("live");
  const bool series = args.kind == QLatin1String("series");
  const UrlPrefixes prefixes(args.base, args.username, args.password);
  const QString uncategorizedTitle = TextSanitizer::clean(QStringLiteral("Uncategorized"));
  QHash<QString, QString> groupTitles;  // category id -> cleaned title

  ChannelArena arena;
  std::string utf8Buffer;
  std::vector<Kept> kept;
  kept.reserve(items.size());
  for (const JsonNode& item : items) {
    // findItems judges an array by its first element, so other kinds of values can reach this
    // loop.
    if (!item.isObject()) continue;
    const ItemFields f(item);

    // "title" is read only when "name" is absent or null. A title that is nothing but a tag, such
    // as "4K -", cleans to empty and the item is dropped.
    const QString title = XtreamClient::cleanContentTitle(f.textOf({sName, sTitle}).trimmed());
    if (title.isEmpty()) continue;
    if (live && xtream_decode::isSeparatorName(title)) continue;

    // The more specific stream_id wins over id; a series item that carries just series_id is
    // reached last.
    const QString itemId = f.textOf({sStreamId, sId, sEpisodeId, sSeriesId});
    QString url = f.textOf({sDirectSource, sStreamUrl, sUrl}).trimmed();
    if (itemId.isEmpty() && url.isEmpty()) continue;

    std::optional<QString> extension = QStringLiteral("mp4");
    if (f.has(sExtension)) {
      const QString e = nodeText(f.values[sExtension]).trimmed();
      extension = e.isEmpty() ? std::nullopt : std::optional<QString>(e);
    }
    const QString categoryId = f.textOf({sCategoryId}).trimmed();

    // A valid URL from the provider is used as it is. Otherwise one is built from the id, so an
    // item with a bad URL and no id is dropped.
    if (url.isEmpty() || !XtreamClient::isValidStreamUrl(url)) {
      if (itemId.isEmpty()) continue;
      url = prefixes.build(itemId, args.kind, extension);
    }
    // Catches what build could not make valid: the empty result for an id that is not digits, or a
    // base without an accepted scheme.
    if (!XtreamClient::isValidStreamUrl(url)) continue;

    // A category's title is cleaned once, at its first item, and reused for the rest. An id that
    // categoriesById does not know, the empty one included, gets the "Uncategorized" title unless
    // it is listed there.
    auto group = groupTitles.constFind(categoryId);
    if (group == groupTitles.constEnd()) {
      const auto name = args.categoriesById.constFind(categoryId);
      group = groupTitles.insert(categoryId, name != args.categoriesById.constEnd() ? TextSanitizer::clean(*name)
                                                                                   : uncategorizedTitle);
    }

    ChannelFields c;
    // The number is the item's place among the kept ones before sorting: after 4 kept items it is
    // tmp_5. It is unique within one build but may change when the provider's reply does.
    c.id = itemId.isEmpty() ? QStringLiteral("tmp_") + QString::number(kept.size() + 1) : itemId;
    c.name = TextSanitizer::clean(title);
    c.streamUrl = url;
    c.logoUrl = f.optTextOf({sStreamIcon, sCover, sImage});
    c.groupTitle = *group;
    c.tvgId = f.optTextOf({sEpgChannelId, sChannelId, sTvgId});
    c.tvgChno = f.optTextOf({sNum, sChannelNumber});
    c.type = args.kind;
    // Catch-up listings are asked for by stream id, so a channel under a made-up tmp_ id gets no
    // archive days.
    if (live && !itemId.isEmpty()) {
      // A failure while reading the archive fields costs this channel its catch-up days, not the
      // whole section its load.
      try {
        c.catchupDays = archiveDaysFrom(f.present[sTvArchive] ? archiveValue(f.values[sTvArchive]) : ArchiveValue(),
                                        f.present[sTvArchiveDuration] ? archiveValue(f.values[sTvArchiveDuration])
                                                                      : ArchiveValue());
      } catch (...) {
        c.catchupDays = 0;
      }
    }

    Kept k;
    k.categoryId = categoryId.isEmpty() ? QStringLiteral("uncategorized") : categoryId;
    if (!live) {
      // Movies sort by "added" alone; series fall back to "last_modified" when "added" is absent
      // or null. With neither, the time stays 0.
      int addedSlot = f.has(sAdded) ? int(sAdded) : -1;
      if (addedSlot < 0 && series && f.has(sLastModified)) addedSlot = sLastModified;
      if (addedSlot >= 0) k.added = xtream_decode::parseAddedSort(nodeText(f.values[addedSlot]));
    }
    k.channel = channelInArena(c, arena, utf8Buffer);
    kept.push_back(std::move(k));
  }

  const std::vector<int> ranks = rankCategories(kept, args.orderedCategoryIds, nullptr);
  for (size_t i = 0; i < kept.size(); ++i) kept[i].rank = ranks[i];
  // Stable: equal keys keep reply order (the position rule).
  std::stable_sort(kept.begin(), kept.end(), [live](const Kept& a, const Kept& b) {
    // Category rank comes first. Within a category, movies and series put the newest first, so
    // added 200 comes before added 100; live channels have no time key.
    if (a.rank != b.rank) return a.rank < b.rank;
    if (!live && a.added != b.added) return a.added > b.added;
    return false;
  });
  ChannelList out;
  out.reserve(qsizetype(kept.size()));
  for (Kept& k : kept) out.append(std::move(k.channel));
  // Only movies and series get this second ordering by name; live channels leave in category rank
  // and then reply order.
  if (!live && out.size() >= 2) sortChannelsDisplayNameAz(out);
  return out;
}

}  // namespace xtream_decode_detail

namespace xdd = xtream_decode_detail;

// ---- public pieces of XtreamClient that belong to the reply reading ----

QString XtreamClient::cleanContentTitle(const QString& input) {
  // At most one quality tag and then one "top -" are removed: "4K - Top - Dune" gives "Dune",
  // while "4K - HD - Dune" gives "HD - Dune". "HD Movies" stays whole because no "-" or ":"
  // follows the tag.
  QString t = input.trimmed();
  if (t.isEmpty()) return t;
  // Both helpers hold t by reference, so the second step works on the title as the first step left
  // it.
  auto skipSpaces = [&t](qsizetype i) {
    while (i < t.size() && t[i].isSpace()) ++i;
    return i;
  };
  auto startsAtNoCase = [&t](qsizetype i, QLatin1String word) {
    // This check also keeps t[i] in range for the quick compare below.
    if (t.size() - i < word.size()) return false;
    // Most titles differ in the first (ASCII) character: no full case-folding compare for them.
    if (const char16_t c = t[i].unicode(); c < 0x80) {
      const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
      if (lower != char16_t(word.front().unicode())) return false;
    }
    return QStringView(t).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
  };
  // A leading quality tag followed by "-" or ":".
  {
    const qsizetype start = skipSpaces(0);
    for (QLatin1String tag : {QLatin1String("4k"), QLatin1String("8k"), QLatin1String("uhd"), QLatin1String("fhd"),
                              QLatin1String("hd")}) {
      if (!startsAtNoCase(start, tag)) continue;
      qsizetype i = skipSpaces(start + tag.size());
      if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char(':'))) {
        // Removes the tag, the separator and the spaces after it in one cut: in "HD: Film" the
        // colon is at 2, the text resumes at 4, and 4 characters go.
        t.remove(0, skipSpaces(i + 1));
        break;
      }
    }
  }
  // Then a leading "top -".
  {
    const qsizetype start = skipSpaces(0);
    if (startsAtNoCase(start, QLatin1String("top"))) {
      const qsizetype i = skipSpaces(start + 3);
      // Only a dash counts here, so "Top Gun" and "Top: Gun" keep their first word.
      if (i < t.size() && t[i] == QLatin1Char('-')) t.remove(0, skipSpaces(i + 1));
    }
  }
  return t.trimmed();
}

int XtreamClient::archiveDaysOf(const platform::OJson& item) {
  // Goes through the same archiveDaysFrom as the section build, so an item gives the same days by
  // either route; anything but an object gives 0.
  if (!item.is_object()) return 0;
  const auto flag = item.find("tv_archive");
  const auto duration = item.find("tv_archive_duration");
  return xdd::archiveDaysFrom(flag != item.end() ? xdd::archiveValue(*flag) : xdd::ArchiveValue(),
                         duration != item.end() ? xdd::archiveValue(*duration) : xdd::ArchiveValue());
}

bool XtreamClient::looksLikeChannel(const platform::OJson& map) {
  if (!map.is_object()) return false;
  bool hasName = false, hasIdOrStream = false;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (xdd::asciiContainsNoCase(it.key(), "name")) hasName = true;
    if (xdd::asciiContainsNoCase(it.key(), "id") || xdd::asciiContainsNoCase(it.key(), "stream")) hasIdOrStream = true;
  }
  if (!hasName) return false;
  if (hasIdOrStream) return true;
  return map.contains("stream_id") || map.contains("stream_url") || map.contains("url") || map.contains("direct_source");
}

std::vector<const platform::OJson*> XtreamClient::extractChannelsFrom(const platform::OJson& value) {
  // The OJson counterpart of findItems, with the same search order. The pointers lead into value
  // itself, so the caller must keep it alive and unchanged while using them.
  std::vector<const platform::OJson*> out;
  if (value.is_array()) {
    if (!value.empty() && value.front().is_object() && looksLikeChannel(value.front())) {
      for (const auto& e : value) out.push_back(&e);
      return out;
    }
    for (const auto& e : value) {
      auto inner = extractChannelsFrom(e);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  } else if (value.is_object()) {
    for (const auto& v : value) {
      auto inner = extractChannelsFrom(v);
      if (!inner.empty()) return inner;
    }
  }
  return out;
}

namespace xtream_decode {

bool isSeparatorName(const QString& title) {
  // "#", "##### SPORT" and "# News" are separators, while "#1 Hits" is a real name. Only ASCII
  // letters and digits count after the "#", so a name going on with an accented letter is taken as
  // a separator. The title should come trimmed, as a leading space hides the "#".
  if (title.isEmpty() || title[0] != QLatin1Char('#')) return false;
  if (title.size() == 1) return true;
  const char16_t c = title[1].unicode();
  const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  return !alnum;
}

bool readsAsWholeNumber(const QString& text, qint64* value) {
  if (text.isEmpty()) return false;
  qsizetype i = 0;
  if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) i = 1;
  if (i >= text.size()) return false;
  // The digits are checked by hand because toLongLong would also accept spaces around the number.
  // "+5" gives 5, while "-", " 5" and a number past the qint64 range are refused, and *value is
  // then left as it was.
  for (qsizetype k = i; k < text.size(); ++k) {
    if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9')) return false;
  }
  bool ok = false;
  const qint64 v = text.toLongLong(&ok, 10);
  if (!ok) return false;
  if (value) *value = v;
  return true;
}

qint64 parseAddedSort(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return 0;
  qint64 n = 0;
  // A whole number is taken as it stands, without any scaling; dates become seconds since the
  // epoch so that the two compare. Text that is neither gives 0, which sorts after every later
  // time.
  if (readsAsWholeNumber(text, &n)) return n;
  QString iso = text;
  // Position 10 is just after "YYYY-MM-DD", where the ISO reading expects a "T": "2024-03-05
  // 10:00:00" becomes "2024-03-05T10:00:00". A text without an offset is read as local time.
  if (iso.size() > 10 && iso[10] == QLatin1Char(' ')) iso[10] = QLatin1Char('T');
  const QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
  return t.isValid() ? t.toSecsSinceEpoch() : 0;
}

void findItemNodes(const JsonNode& value, std::vector<JsonNode>& out) { xdd::findItems(value, out); }
bool isGenuineEmptyReply(const JsonNode& value) { return xdd::isGenuineEmptyNode(value); }
QString nodeText(const JsonNode& value) { return xdd::nodeText(value); }

namespace {

ChannelList buildFromReplyDoc(const std::optional<JsonDoc>& doc, const XtreamBuildArgs& args) {
  // Three outcomes are kept apart: text that did not parse, a parsed reply that is truly empty (an
  // empty list, no error), and one with content but no item list. The emptiness test runs only
  // after the search found nothing, since {"a":[],"b":[...]} would pass it despite the items in b.
  if (!doc) throw XtreamFormatError(QStringLiteral("Provider reply is not valid JSON"));
  const JsonNode root = doc->root();
  std::vector<JsonNode> items;
  xdd::findItems(root, items);
  if (items.empty()) {
    if (xdd::isGenuineEmptyNode(root)) return {};
    throw XtreamFormatError(QStringLiteral("Provider reply holds no channel list"));
  }
  return xdd::buildChannels(items, args);
}

platform::LargeJsonOptions replyJsonOptions() {
  platform::LargeJsonOptions options;
  options.repairUtf8 = true;
  // findItems recurses one level per nested container, so this limit also bounds how deep its
  // stack can go.
  options.maxDepth = kMaxDepth;
  return options;
}

}  // namespace

ChannelList decodeAndBuildSection(std::string json, const XtreamBuildArgs& args) {
  const std::optional<JsonDoc> doc = JsonDoc::parseOwned(std::move(json), replyJsonOptions());
  return buildFromReplyDoc(doc, args);
}

ChannelList decodeAndBuildSectionWorker(const XtreamBuildArgs& args) {
  // Read straight into the parse's own input: no copy, nothing zeroed before the read.
  bool readFailed = false;
  const std::optional<JsonDoc> doc = JsonDoc::parseFile(args.rawPath, replyJsonOptions(), nullptr, nullptr, &readFailed);
  // Removed before any of the throws below, so the raw file does not stay behind when the read or
  // the parse failed.
  if (args.unlinkAfterRead) QFile::remove(args.rawPath);
  // Tested before the document is looked at, because an unreadable file would otherwise be
  // reported as invalid JSON. It throws the plain XtreamError, so a handler for XtreamFormatError
  // does not take a disk failure for a bad reply.
  if (readFailed) throw XtreamError(QStringLiteral("Cannot read the downloaded provider reply"));
  return buildFromReplyDoc(doc, args);
}

}  // namespace xtream_decode

}  // namespace ombrix
