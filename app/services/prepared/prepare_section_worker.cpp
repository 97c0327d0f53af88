/*
 * Turns a provider's raw listing file into the sorted, grouped input of the prepared store and has
 * it written. run() first tries titlesFromScanner, which reads rows without decoding the whole
 * reply, on several threads when the file is big, and falls back to titlesFromTree if that throws
 * or finds nothing. Both send rows through titleFromRow, whose results land in PreparedTitles as
 * parallel columns over one arena. sortedOrder then gives the A to Z order, categoryOrder the
 * category list, and PreparedStoreWriter saves the result.
 */
#include "services/prepared/prepare_section_worker.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/large_json.h"
#include "platform/log.h"
#include "services/prepared/vod_row_scanner.h"
#include "services/prepared/xtream_item_rules.h"
#include "utils/search_keys.h"
#include "utils/collation_key.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

// Returns space for `bytes` without taking it; commit() does that, so a second room() before a
// commit may return the same address. Sizes are rounded up to 8 (13 becomes 16) to keep pieces at
// multiples of 8 within a block. When the rest of a block is too small it is left unused, and an
// oversized request gets a block of its own size.
std::uint8_t* PreparedTitleArena::room(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t(7);
  if (bytes > _left) {
    const std::size_t size = std::max(kBlockBytes, bytes);
    _blocks.emplace_back(new std::uint8_t[size]);
    _free = _blocks.back().get();
    _left = size;
  }
  return _free;
}

// Only ownership of the blocks moves, not their bytes, so pointers into the other arena stay
// valid. This arena goes on filling the block it was in.
void PreparedTitleArena::adopt(PreparedTitleArena&& other) {
  for (auto& block : other._blocks) _blocks.push_back(std::move(block));
  other._blocks.clear();
  other._free = nullptr;
  other._left = 0;
}

// `used` must not exceed what the last room() call was asked for, or _left would wrap around.
void PreparedTitleArena::commit(std::size_t used) {
  used = (used + 7) & ~std::size_t(7);
  _free += used;
  _left -= used;
}

void PreparedTitles::add(PreparedTitle&& t, const QString& namesKey) {
  PreparedStoreWriter::Input::Encoded e;
  const std::size_t keyBytes = std::size_t(namesKey.size()) * sizeof(char16_t);
  // The key has to be committed before room() is called for the record, or both would be given the
  // same memory.
  auto* key = reinterpret_cast<char16_t*>(arena->room(keyBytes));
  if (keyBytes) std::memcpy(key, namesKey.constData(), keyBytes);
  arena->commit(keyBytes);
  e.namesKey = QStringView(key, namesKey.size());
  // The encoded length is known only afterwards, so the worst case is reserved and just the bytes
  // really used are committed.
  std::uint8_t* record = arena->room(PreparedRecordEncoder::worstCase(t.record));
  arena->commit(PreparedRecordEncoder::encodeRecord(t.record, record));
  e.record = record;
  // The three columns grow together: the same index in encoded, sortKeys and categoryKeys means
  // the same title.
  encoded.push_back(e);
  sortKeys.push_back(std::move(t.sortKey));
  categoryKeys.push_back(std::move(t.categoryKey));
}

}  // namespace ombrix

namespace ombrix::prepare_section {
namespace {

using platform::OJson;

constexpr qint64 kThrottleMs = 200;
constexpr qint64 kRowsPerCheck = 256;
constexpr qsizetype kMaxLogoChars = 2048;

// At most one report per 200 ms; the first question is always answered yes.
class Throttle {
 public:
  Throttle() { _clock.start(); }
  bool ready() {
    const qint64 now = _clock.elapsed();
    if (now - _lastMs < kThrottleMs) return false;
    _lastMs = now;
    return true;
  }

 private:
  QElapsedTimer _clock;
  // Lies far enough below zero that the first difference exceeds 200 ms even when the clock still
  // reads 0.
  qint64 _lastMs = -1073741824;
};

void report(const PrepareSectionArgs& args, const char* stage, double fraction) {
  if (args.progressPort) args.progressPort->send(PrepareProgress{QString::fromLatin1(stage), fraction});
}

// The order of `keys` is the priority. A slot that holds an empty string counts as present and
// ends the search. The result refers into `row`, or to a static empty value, so it must not
// outlive the row.
const std::optional<QString>& firstPresent(const VodRow& row, std::initializer_list<VodSlot> keys) {
  static const std::optional<QString> none;
  for (VodSlot s : keys)
    if (row[s]) return row[s];
  return none;
}

// Refuses inline "data:" images and texts over 2048 code units; the title is then kept without a
// logo.
bool usableLogo(const QString& logo) {
  return !logo.isEmpty() && !logo.startsWith(QLatin1String("data:")) && logo.size() <= kMaxLogoChars;
}

// The text form of a value of the decoded tree; none for null.
std::optional<QString> textOf(const OJson& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  // Numbers, arrays and objects become their JSON text, so an id given as 42 reads like one given
  // as "42".
  return QString::fromStdString(platform::dumpJson(value));
}

VodRow rowFromObject(const OJson& object) {
  // Fills the same slots that titleFromRow reads from scanned rows, so both ways of reading a
  // listing share one set of rules. Keys missing here are ignored, and a null value leaves its
  // slot empty.
  static const std::pair<const char*, VodSlot> kKeys[] = {
      {"name", VodSlot::name},
      {"title", VodSlot::title},
      {"stream_id", VodSlot::streamId},
      {"id", VodSlot::id},
      {"series_id", VodSlot::seriesId},
      {"direct_source", VodSlot::directSource},
      {"stream_url", VodSlot::streamUrl},
      {"url", VodSlot::url},
      {"container_extension", VodSlot::containerExtension},
      {"category_id", VodSlot::categoryId},
      {"stream_icon", VodSlot::streamIcon},
      {"cover", VodSlot::cover},
      {"image", VodSlot::image},
  };
  VodRow row;
  for (const auto& [key, slot] : kKeys) {
    const auto it = object.find(key);
    if (it != object.end()) row.values[std::size_t(slot)] = textOf(*it);
  }
  return row;
}

}  // namespace

QString sortKeyFor(const QString& section, const QString& name) {
  // Series are sorted by a collation key made from the folded name; other sections simply by the
  // lower-case name.
  if (section == QLatin1String("series")) return collationKeyFromNormalized(normalizeSearchKeyFast(name), name);
  return name.toLower();
}

// Cleans each category name once up front, so that titleFromRow does not repeat it for every
// title.
CategoryNames categoryNamesOf(const PrepareSectionArgs& args) {
  CategoryNames names;
  names.reserve(qsizetype(args.categoriesById.size()));
  for (const auto& [id, name] : args.categoriesById) names.insert(id, TextSanitizer::clean(name));
  return names;
}

// Returns nullopt for a row without a title, without both id and URL, or without a valid stream
// URL. `position` is the number of titles kept so far, not the row number. With `names` the
// category is looked up already cleaned; without it the name is cleaned here.
std::optional<PreparedTitle> titleFromRow(const VodRow& row, qint64 position, const PrepareSectionArgs& args,
                                          const CategoryNames* names, QString* namesKey) {
  const QString title = XtreamItemRules::cleanContentTitle(firstPresent(row, {VodSlot::name, VodSlot::title})
                                                               .value_or(QString())
                                                               .trimmed());
  if (title.isEmpty()) return std::nullopt;
  PreparedTitle t;
  t.position = position;
  PreparedRecord& r = t.record;
  r.name = TextSanitizer::clean(title);
  QString id = firstPresent(row, {VodSlot::streamId, VodSlot::id, VodSlot::seriesId}).value_or(QString());
  QString url = firstPresent(row, {VodSlot::directSource, VodSlot::streamUrl, VodSlot::url}).value_or(QString()).trimmed();
  if (id.isEmpty() && url.isEmpty()) return std::nullopt;
  const auto& extension = row[VodSlot::containerExtension];
  // A missing extension becomes mp4, while one that is present but blank is passed to
  // buildStreamUrl below as no extension.
  const QString ext = extension ? extension->trimmed() : QStringLiteral("mp4");

  const auto& categoryId = row[VodSlot::categoryId];
  QString category = kUncategorized;
  if (names) {
    if (categoryId) {
      const auto it = names->constFind(categoryId->trimmed());
      if (it != names->constEnd()) category = *it;
    }
  } else {
    if (categoryId) {
      const auto it = args.categoriesById.find(categoryId->trimmed());
      if (it != args.categoriesById.end()) category = it->second;
    }
    category = TextSanitizer::clean(category);
  }
  // An empty category name is grouped under kUncategorized, while the record's own category field
  // stays unset.
  t.categoryKey = category.isEmpty() ? kUncategorized : category;
  if (!category.isEmpty()) r.category = category;

  // A valid URL from the listing wins. Otherwise one is built from the id, so a row with a bad URL
  // and no id is dropped.
  if (url.isEmpty() || !XtreamItemRules::isValidStreamUrl(url)) {
    if (id.isEmpty()) return std::nullopt;
    url = XtreamItemRules::buildStreamUrl(args.baseUrl, args.username, args.password, id, args.kind,
                                          ext.isEmpty() ? std::nullopt : std::optional<QString>(ext));
    if (!XtreamItemRules::isValidStreamUrl(url)) return std::nullopt;
  }
  // A caller that wants the search key gets it here, and for series the same folded text feeds the
  // sort key, which saves folding the name twice.
  if (namesKey) {
    *namesKey = normalizeSearchKeyFast(r.name);
    t.sortKey = args.section == QLatin1String("series") ? collationKeyFromNormalized(*namesKey, r.name)
                                                         : r.name.toLower();
  } else {
    t.sortKey = sortKeyFor(args.section, r.name);
  }
  // Reached without an id only when the row's own URL was valid, so the made-up id does not end up
  // in a URL. It counts from one: position 4 gives "tmp_5".
  if (id.isEmpty()) id = QStringLiteral("tmp_") + QString::number(position + 1);
  r.id = id;
  r.url = url;
  const QString logo = firstPresent(row, {VodSlot::streamIcon, VodSlot::cover, VodSlot::image}).value_or(QString()).trimmed();
  if (usableLogo(logo)) r.logo = logo;
  r.type = args.kind;
  return t;
}

QStringList categoryOrder(const std::vector<QString>& categoryKeys, const std::vector<std::uint32_t>& order,
                          const PrepareSectionArgs& args) {
  // Only categories that hold a title may appear; the provider's list can name others.
  QSet<QString> used;
  for (const QString& key : categoryKeys) used.insert(key);
  QStringList names;
  QSet<QString> taken;
  // The provider's category order comes first. Two ids whose names are the same after cleaning
  // share one entry, placed where the first of them stands.
  for (const QString& id : args.orderedCategoryIds) {
    const auto it = args.categoriesById.find(id);
    if (it == args.categoriesById.end()) continue;
    const QString name = TextSanitizer::clean(it->second);
    if (name.isEmpty() || name == kUncategorized || !used.contains(name) || taken.contains(name)) continue;
    taken.insert(name);
    names.append(name);
  }
  bool uncategorized = false;
  // Adds the categories the provider's order did not cover, in the sequence in which their first
  // title appears from A to Z. kUncategorized is only noted here so that it can go last.
  for (std::uint32_t i : order) {
    const QString& key = categoryKeys[i];
    if (key == kUncategorized) {
      uncategorized = true;
      continue;
    }
    if (taken.contains(key)) continue;
    taken.insert(key);
    names.append(key);
  }
  if (uncategorized) names.append(kUncategorized);
  return names;
}

namespace {

// One piece of the listing read on its own thread: [start, stop) of the file, stop -1 for the
// end. Titles get their ids as if the piece were the whole listing; `generatedIds` tells that
// one got an id made from its position, which only a whole-listing read can number.
struct ScanPiece {
  qint64 start = 0;
  qint64 stop = -1;
  PreparedTitles titles;
  bool generatedIds = false;
  // Written by the scanning thread and read by the reporter thread while the scan runs.
  std::atomic<qint64> consumed{0};
  // An exception cannot leave its thread without ending the program, so it is kept here and thrown
  // again by titlesFromScanner after the joins.
  std::exception_ptr failure;
};

bool rowHasNoId(const VodRow& row) {
  return firstPresent(row, {VodSlot::streamId, VodSlot::id, VodSlot::seriesId}).value_or(QString()).isEmpty();
}

void scanPiece(const PrepareSectionArgs& args, const CategoryNames& names, ScanPiece& piece) {
  try {
    QFile file(args.rawPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(piece.start))
      throw std::runtime_error("cannot open the raw section file");
    const qint64 length = (piece.stop < 0 ? file.size() : piece.stop) - piece.start;
    VodRowScanner scanner([&file](std::uint8_t* into, qint64 max) { return file.read(reinterpret_cast<char*>(into), max); },
                          length);
    // The scanner is told whether the piece begins in the middle of the listing and, except for
    // the last piece, the length at which it has to end.
    scanner.scanPiece(piece.start > 0, piece.stop < 0 ? -1 : length);
    // Room for a row per 150 bytes of reply: growing the columns by doubling would move them
    // (and fault in fresh pages) again and again. Untouched room costs no memory.
    piece.titles.reserve(std::size_t(std::min<qint64>(length / 150 + 16, 8'000'000)));
    QString namesKey;
    while (scanner.next()) {
      if (auto t = titleFromRow(scanner.row(), qint64(piece.titles.size()), args, &names, &namesKey)) {
        // The first piece counts from the same start as the whole listing, so its generated ids
        // are already right; only later pieces are marked.
        if (piece.start > 0 && !piece.generatedIds && rowHasNoId(scanner.row())) piece.generatedIds = true;
        piece.titles.add(std::move(*t), namesKey);
      }
      // Relaxed order is enough, because the number feeds the progress display and no other data
      // depends on it.
      if (scanner.rows() % kRowsPerCheck == 0) piece.consumed.store(scanner.consumed(), std::memory_order_relaxed);
    }
    piece.consumed.store(length, std::memory_order_relaxed);
  } catch (...) {
    piece.failure = std::current_exception();
  }
}

// Where a later piece may start: just after the "}" of a "}" "," "{" within the window read
// at `from` (white space allowed between them). A match inside a string is caught later: the
// piece before then does not end there.
qint64 pieceStartNear(QFile& file, qint64 from) {
  // The whole pattern must lie within this window, otherwise -1 is returned and the caller makes
  // no cut here.
  constexpr qint64 kWindow = 256 * 1024;
  if (!file.seek(from)) return -1;
  const QByteArray window = file.read(kWindow);
  const char* b = window.constData();
  const qsizetype n = window.size();
  auto skipWs = [&](qsizetype i) {
    while (i < n && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t')) ++i;
    return i;
  };
  for (qsizetype i = 0; i < n; ++i) {
    if (b[i] != '}') continue;
    qsizetype j = skipWs(i + 1);
    if (j >= n || b[j] != ',') continue;
    j = skipWs(j + 1);
    // Returns the offset just behind the brace: with from = 100 and the "}" at i = 5 the piece
    // starts at 106, so the comma belongs to the later piece.
    if (j < n && b[j] == '{') return from + i + 1;
  }
  return -1;
}

constexpr int kMaxPieces = 4;

// Positions run through the entire listing here, so generated ids get their final numbers.
// titlesFromScanner falls back to this when pieces cannot be used.
PreparedTitles titlesInOnePass(const PrepareSectionArgs& args, const CategoryNames& names) {
  QFile file(args.rawPath);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the raw section file");
  const auto scanner = VodRowScanner::fromFile(file);
  PreparedTitles titles;
  titles.reserve(std::size_t(std::min<qint64>(scanner->total() / 150 + 16, 8'000'000)));
  Throttle throttle;
  QString namesKey;
  while (scanner->next()) {
    if (auto t = titleFromRow(scanner->row(), qint64(titles.size()), args, &names, &namesKey))
      titles.add(std::move(*t), namesKey);
    // The row count is tested first, so the clock is read only once every 256 rows.
    if (scanner->rows() % kRowsPerCheck == 0 && throttle.ready()) {
      const qint64 total = scanner->total();
      report(args, "preparing", total > 0 ? double(scanner->consumed()) / double(total) : 0.0);
    }
  }
  return titles;
}

}  // namespace

PreparedTitles titlesFromScanner(const PrepareSectionArgs& args) {
  const CategoryNames names = categoryNamesOf(args);
  // A big listing is read in pieces on threads of their own, cut where rows meet.
  std::vector<qint64> starts{0};
  qint64 size = 0;
  {
    QFile file(args.rawPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the raw section file");
    size = file.size();
    // hardware_concurrency may return 0 when the number is unknown.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const qint64 bySize = size / std::max<qint64>(args.minPieceBytes, 1);
    // A file of 100 MB with a minimum piece of 30 MB on 8 cores gives min(4, 4, 3) = 3 pieces,
    // with cuts sought near one and two thirds. A file below twice the minimum stays whole.
    const int pieces = int(std::min<qint64>({qint64(kMaxPieces), qint64(std::max(2, cores / 2)), bySize}));
    for (int k = 1; k < pieces; ++k) {
      const qint64 at = pieceStartNear(file, size * k / pieces);
      // Drops a failed search (-1) and a cut that does not lie beyond the one before, so the
      // starts rise strictly.
      if (at > starts.back()) starts.push_back(at);
    }
  }
  PreparedTitles titles;
  bool whole = starts.size() == 1;
  if (!whole) {
    std::vector<std::unique_ptr<ScanPiece>> pieces;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // Each piece is allocated on its own because its atomic cannot be moved and the threads hold
      // its address.
      pieces.push_back(std::make_unique<ScanPiece>());
      pieces.back()->start = starts[k];
      pieces.back()->stop = k + 1 < starts.size() ? starts[k + 1] : -1;
    }
    {
      // Without threads to be had the listing is read in one pass.
      std::vector<std::thread> threads;
      // Piece 0 is left for the calling thread, which would otherwise just wait.
      try {
        for (std::size_t k = 1; k < pieces.size(); ++k)
          threads.emplace_back([&args, &names, piece = pieces[k].get()] { scanPiece(args, names, *piece); });
      } catch (const std::system_error&) {
        // Threads that did start still run and are joined below; their titles are then discarded
        // in favour of the single pass.
        whole = true;
      }
      std::mutex mutex;
      std::condition_variable wake;
      bool done = false;
      std::thread reporter;
      if (args.progressPort && !whole) {
        try {
          reporter = std::thread([&] {
            std::unique_lock lock(mutex);
            // wait_for gives false on a timeout, so the body reports about every 200 ms until
            // `done` is set. A reporter that cannot be started costs only the progress reports.
            while (!wake.wait_for(lock, std::chrono::milliseconds(kThrottleMs), [&] { return done; })) {
              qint64 consumed = 0;
              for (const auto& p : pieces) consumed += p->consumed.load(std::memory_order_relaxed);
              report(args, "preparing", size > 0 ? double(consumed) / double(size) : 0.0);
            }
          });
        } catch (const std::system_error&) {
        }
      }
      if (!whole) scanPiece(args, names, *pieces[0]);
      // The pieces may be read without locks only after these joins.
      for (std::thread& t : threads) t.join();
      {
        // Setting `done` under the mutex keeps the reporter from missing the wake-up between its
        // test and its wait.
        std::lock_guard lock(mutex);
        done = true;
      }
      wake.notify_all();
      if (reporter.joinable()) reporter.join();
    }
    // In order: a piece's rows and failure count only when the piece before it ended where it
    // starts; a piece that did not is the sign of a cut inside a string.
    for (const auto& p : pieces) {
      if (whole) break;
      if (!p->failure) continue;
      try {
        // Only the first failure in file order is looked at. A misaligned cut leads to the single
        // pass; any other exception leaves this function and makes run() decode the whole reply.
        std::rethrow_exception(p->failure);
      } catch (const VodScanMisaligned&) {
        whole = true;
      }
      break;
    }
    for (std::size_t k = 1; k < pieces.size() && !whole; ++k)
      if (pieces[k]->generatedIds) whole = true;
    if (!whole) {
      std::size_t total = 0;
      for (const auto& p : pieces) total += p->titles.size();
      titles.reserve(total);
      for (auto& p : pieces) {
        PreparedTitles& t = p->titles;
        titles.encoded.insert(titles.encoded.end(), t.encoded.begin(), t.encoded.end());
        for (QString& key : t.sortKeys) titles.sortKeys.push_back(std::move(key));
        for (QString& key : t.categoryKeys) titles.categoryKeys.push_back(std::move(key));
        // The encoded entries copied above point into this piece's arena, so its blocks have to be
        // taken over before the piece is reset.
        titles.arena->adopt(std::move(*t.arena));
        // Frees the piece's emptied columns now rather than holding them until all pieces are
        // merged.
        t = PreparedTitles();
      }
    }
  }
  if (whole) titles = titlesInOnePass(args, names);
  report(args, "preparing", 1.0);
  return titles;
}

// Decodes the complete reply, which takes more memory than the scanner. The raw bytes are freed at
// the end of the inner block, and the tree once its items are taken out.
PreparedTitles titlesFromTree(const PrepareSectionArgs& args) {
  std::optional<OJson> tree;
  {
    QFile file(args.rawPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the raw section file");
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw std::runtime_error("cannot read the raw section file");
    tree = platform::parseLargeJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  }
  if (!tree) throw std::runtime_error("Provider reply is not valid JSON");
  std::vector<OJson> items = XtreamItemRules::extractChannelsFrom(std::move(*tree));
  tree.reset();
  const CategoryNames names = categoryNamesOf(args);
  PreparedTitles titles;
  titles.reserve(items.size());
  for (OJson& slot : items) {
    // Each element is released as soon as it has been read.
    const OJson item = std::move(slot);
    slot = OJson();
    if (!item.is_object()) continue;
    QString namesKey;
    if (auto t = titleFromRow(rowFromObject(item), qint64(titles.size()), args, &names, &namesKey))
      titles.add(std::move(*t), namesKey);
  }
  // Throwing here keeps run() from reaching the writer with an empty list, which would replace the
  // stored catalog.
  if (titles.empty()) {
    throw std::runtime_error(
        (args.section + QStringLiteral(" endpoint returned 0 usable records \u2014 keeping the previous prepared "
                                       "catalog (rows in response: ") +
         QString::number(items.size()) + u')')
            .toStdString());
  }
  return titles;
}

std::vector<std::uint32_t> sortedOrder(const std::vector<QString>& sortKeys) {
  // The first eight code units packed big-endian decide most comparisons without touching the
  // strings (titles often share their first word); equal prefixes fall back to the whole keys.
  // Ties keep the provider order.
  struct Entry {
    std::uint64_t head;
    std::uint64_t next;
    std::uint32_t index;
  };
  std::vector<Entry> entries(sortKeys.size());
  for (std::size_t i = 0; i < sortKeys.size(); ++i) {
    const QString& key = sortKeys[i];
    const char16_t* u = reinterpret_cast<const char16_t*>(key.constData());
    const qsizetype n = key.size();
    std::uint64_t head = 0;
    std::uint64_t next = 0;
    // Short keys are padded with zeros, so "ab" sorts before "abc". For "abcdefghij", head holds
    // "abcd" and next holds "efgh"; only "ij" is left to the full comparison.
    for (qsizetype k = 0; k < 4; ++k) head = (head << 16) | (k < n ? u[k] : 0u);
    for (qsizetype k = 4; k < 8; ++k) next = (next << 16) | (k < n ? u[k] : 0u);
    entries[i] = Entry{head, next, std::uint32_t(i)};
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return sortKeys[a.index] < sortKeys[b.index];
  });
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) order[k] = entries[k].index;
  return order;
}

PreparedMeta run(const PrepareSectionArgs& args) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  PreparedTitles titles;
  // Any failure of the scanner is logged and answered with the slower tree decoder. Errors of that
  // decoder and of the writer go to the caller.
  try {
    titles = titlesFromScanner(args);
  } catch (const VodScanBailout& e) {
    platform::logLine("SectionPreparer", QStringLiteral("row scanner gave up (%1); decoding the whole reply")
                                             .arg(e.reason()));
    titles = PreparedTitles();
  } catch (...) {
    platform::logLine("SectionPreparer", QStringLiteral("row scanner failed (scanner-error); decoding the whole reply"));
    titles = PreparedTitles();
  }
  // Also reached when the scanner succeeded but kept no title, so the tree decoder has the last
  // word on an empty listing.
  if (titles.empty()) {
    report(args, "preparing", -1);
    titles = titlesFromTree(args);
  }
  const qint64 readMs = stopwatch.elapsed();

  // The records stay in provider order; the writer takes them through the A to Z order.
  PreparedStoreWriter::Input in;
  // Maps ordinal to provider index: an order of 2, 0, 1 means that ordinal 0 is the provider's
  // third title. The sort keys are not needed after this and are freed.
  in.order = sortedOrder(titles.sortKeys);
  titles.sortKeys = {};
  const QStringList categoryNames = categoryOrder(titles.categoryKeys, in.order, args);
  QHash<QString, std::uint32_t> categoryIndex;
  std::vector<PreparedCategory> categories(std::size_t(categoryNames.size()));
  for (qsizetype c = 0; c < categoryNames.size(); ++c) {
    categoryIndex.insert(categoryNames[c], std::uint32_t(c));
    categories[std::size_t(c)].name = categoryNames[c];
  }
  // The provider position of the record at ordinal k is its index in provider order.
  in.providerOrder = in.order;
  // Going through the ordinals in ascending order leaves each category's list sorted.
  // categoryOrder names every key in use, so the lookup does not fall back to its default of 0.
  for (std::size_t k = 0; k < in.order.size(); ++k)
    categories[categoryIndex.value(titles.categoryKeys[in.order[k]])].ordinals.push_back(std::uint32_t(k));
  titles.categoryKeys = {};
  in.encoded = std::move(titles.encoded);
  // The records and search keys in in.encoded point into this arena, so it has to travel with
  // them.
  in.storage = std::move(titles.arena);
  report(args, "saving", 0);
  const qint64 groupedMs = stopwatch.elapsed();

  in.dir = args.preparedDir;
  in.section = args.section;
  in.categories = std::move(categories);
  in.sourceBytes = args.sourceBytes;
  in.elapsedMs = stopwatch.elapsed();
  in.lease = args.lease;
  if (args.progressPort) {
    // Shared, so that copies of the callback keep to one common 200 ms limit.
    auto throttle = std::make_shared<Throttle>();
    in.progress = [&args, throttle](double fraction) {
      if (throttle->ready()) report(args, "saving", fraction);
    };
  }
  PreparedMeta meta = PreparedStoreWriter::writeAll(in);
  platform::logLine("SectionPreparer", QStringLiteral("%1: %2 titles; read %3 ms, sorted and grouped %4 ms, written %5 ms")
                                           .arg(args.section)
                                           .arg(meta.count)
                                           .arg(readMs)
                                           .arg(groupedMs - readMs)
                                           .arg(stopwatch.elapsed() - groupedMs));
  return meta;
}

}  // namespace ombrix::prepare_section
