/*
 * Serves the prepared stores: opens their readers, searches their names indexes page by page, and
 * computes the flags that hide Arabic titles or put them first. The public methods are thin; each
 * hands the shared Core to a coroutine or helper, and per-section state lives in a SectionSlot. A
 * search goes from searchImpl through hitsFor, which looks in the cache, to a worker that scans
 * the names index, and then back to the reader for the records of one page. Reader opens, index
 * builds and flag builds are shared, so callers that ask while one is pending can wait for the
 * same result. Since any co_await may let another call replace the reader, results are stored in
 * the slot only after checking that it still holds the same reader or generation.
 */
#include "services/prepared/prepared_catalog_service.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "platform/latest_wins_runner.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_scans.h"
#include "utils/search_keys.h"
#include "platform/shared_result.h"
#include "utils/arabic_content.h"

namespace ombrix {
namespace {

using ReaderPtr = PreparedCatalogService::ReaderPtr;
using StaleTest = PreparedCatalogService::StaleTest;

// What one search run yields inside the service.
struct HitsResult {
  // hits is filled only together with ok. A search that matches nothing still has hits, with no
  // ordinals in it, so an empty optional never means "no match".
  MasterSearchState state = MasterSearchState::ok;
  std::optional<SearchHits> hits;
};

// What the service remembers about one section. Coroutines hold it by shared pointer across their
// awaits, so every field may have changed when one resumes.
struct SectionSlot {
  ReaderPtr reader;
  // The caller's generation the open reader belongs to, -1 when none is open. openGen is the one
  // last asked for, and the two differ while an open is running.
  qint64 readerGen = -1;
  SharedResult<ReaderPtr> openFuture;
  qint64 openGen = -1;
  std::vector<std::pair<QString, SearchHits>> searchCache;  // most recently used last
  // One runner per search lane, created on the lane's first search that misses the cache, so that
  // searches in different lanes do not replace each other.
  std::map<QString, std::shared_ptr<LatestWinsRunner<HitsResult>>> runners;
  // The names index build in progress, null when there is none. Searches and flag builds both wait
  // on it instead of starting a second build.
  SharedResult<bool> namesFuture;
  // The store generation whose last index build failed and when that was, on the monotonic clock;
  // together they hold back another try for kBackfillRetryMs.
  std::optional<QString> failKey;
  std::optional<qint64> failAt;
  PreparedFlags arabicFlags;
  // The store generation (see storeGeneration) the flags were computed for. Flags are reused only
  // while it equals that of the reader they are to be set on.
  QString arabicFlagsGen;
  SharedResult<PreparedFlags> arabicFuture;
  QString arabicFutureGen;
  PreparedFlags hideFlags;
  QString hideFlagsGen;
  SharedResult<PreparedFlags> hideFuture;
  QString hideFutureGen;
};
using SlotPtr = std::shared_ptr<SectionSlot>;

// Everything a search worker needs, held by value so that the worker touches neither the slot nor
// the reader. count and dataBytes come from the store's meta and must match the names file for it
// to be used.
struct SearchJob {
  QString namesPath;
  QStringList tokens;
  int maxHits = 0;
  // One byte per category index, 1 for a category to leave out; empty when nothing is left out.
  std::vector<std::uint8_t> mask;
  std::uint32_t count = 0;
  std::uint64_t dataBytes = 0;
  bool hideArabic = false;
};

// Input of flagsWorker: hide selects between the hide flags, which also take the category mask,
// and the Arabic flags, which come from the names alone.
struct FlagsJob {
  QString namesPath;
  std::uint32_t count = 0;
  std::uint64_t dataBytes = 0;
  std::optional<std::vector<std::uint8_t>> mask;  // hide flags only
  bool hide = false;
};

// The names file of the section, or none. A file whose header matches but whose body does not
// read is damaged: it is built again from the data file at once.
std::optional<NamesIndex> readNamesOrRebuild(const QString& namesPath, std::uint32_t count, std::uint64_t dataBytes) {
  // The usual way out. The steps below run only when the index is missing, belongs to another
  // store or cannot be read.
  auto index = NamesIndex::readFileCached(namesPath, count, dataBytes);
  if (index) return index;
  const QFileInfo info(namesPath);
  bool damaged = false;
  // Looks again under the commit lock, so that a names file being replaced by a commit is not
  // mistaken for a damaged one and deleted. The base name of the path serves as the section name
  // here and in the rebuild below.
  withPreparedCommitLock(info.path(), info.completeBaseName(), [&] {
    damaged = namesIndexIsCurrentSync(namesPath, count, dataBytes) && !NamesIndex::readFile(namesPath, count, dataBytes);
    if (damaged) deleteQuietly(namesPath);
  });
  // Missing or out of date rather than damaged: building it is left to the caller, which can first
  // check whether the section is busy.
  if (!damaged) return std::nullopt;
  platform::logLine("PreparedCatalog", QStringLiteral("the %1 names index was damaged; building it again").arg(info.completeBaseName()),
                    platform::LogLevel::Warning);
  // Runs after the lock is released, in the worker that wanted the index, so this one query takes
  // as long as the build.
  if (!buildNamesIndexFromPrepared(info.path(), info.completeBaseName(), count, dataBytes)) return std::nullopt;
  return NamesIndex::readFileCached(namesPath, count, dataBytes);
}

std::optional<SearchHits> searchWorker(SearchJob& job) {
  // Kept parsed between queries: reading the file is most of a short query's cost.
  const auto index = readNamesOrRebuild(job.namesPath, job.count, job.dataBytes);
  // No result here means that there is no usable index, which searchJobBody takes as the sign to
  // build one.
  if (!index) return std::nullopt;
  return searchNamesTokens(*index, job.tokens, job.mask, job.hideArabic, job.maxHits);
}

// Computes one set of flags from the names index. A null answer means the index was not usable; it
// differs from flags that are all zero.
PreparedFlags flagsWorker(FlagsJob& job) {
  const auto index = readNamesOrRebuild(job.namesPath, job.count, job.dataBytes);
  if (!index) return nullptr;
  if (job.hide) {
    // Without Arabic categories there is no mask, and an empty span is passed in its place.
    const std::span<const std::uint8_t> mask =
        job.mask ? std::span<const std::uint8_t>(*job.mask) : std::span<const std::uint8_t>();
    return std::make_shared<const std::vector<std::uint8_t>>(hideArabicFlagsFromNames(*index, mask));
  }
  return std::make_shared<const std::vector<std::uint8_t>>(arabicFlagsFromNames(*index));
}

QString namesPathOf(const QString& dir, const QString& section) {
  return preparedFilePath(dir, section, QStringLiteral("names"));
}

MasterSearchPage emptyPage(MasterSearchState state, int offset) { return MasterSearchPage::empty(state, offset); }

}  // namespace

// The state behind the service, shared with every running coroutine, so that work already started
// can finish after the service object is gone.
struct PreparedCatalogService::Core {
  QString dir;
  std::map<QString, SlotPtr> sections;
  std::function<bool(const QString&)> isSectionBusy = [](const QString&) { return false; };
  std::function<void(const QString&)> onDamaged;
  int workerSearches = 0;
  int backfillRuns = 0;

  // The section's slot, made on first use. Slots are never removed from the map; invalidating a
  // section clears fields of its slot instead.
  SlotPtr slot(const QString& section) {
    auto& s = sections[section];
    if (!s) s = std::make_shared<SectionSlot>();
    return s;
  }
  bool busy(const QString& section) const {
    try {
      // A test that throws counts as not busy, so a failing callback cannot keep the index from
      // being built.
      return isSectionBusy && isSectionBusy(section);
    } catch (...) {
      return false;
    }
  }
};

namespace {

using Core = PreparedCatalogService::Core;
using CorePtr = std::shared_ptr<Core>;

// Forgets what was derived from the section's open store and closes its reader. openFuture and
// openGen stay as they are: openImpl calls this in the middle of an open and afterwards compares
// its generation with openGen, so resetting it here would make every open look outdated.
platform::Task<void> invalidateImpl(CorePtr core, QString section) {
  const SlotPtr slot = core->slot(section);
  NamesIndex::dropCached(namesPathOf(core->dir, section));
  // Taken out of the slot before the wait below, so that a caller arriving while the old reader
  // closes cannot be given it.
  ReaderPtr old = std::move(slot->reader);
  slot->reader.reset();
  slot->readerGen = -1;
  slot->searchCache.clear();
  // Forgetting the failure lets the next index build start without waiting out the retry time.
  slot->failKey.reset();
  slot->failAt.reset();
  slot->arabicFlags.reset();
  slot->arabicFlagsGen.clear();
  slot->hideFlags.reset();
  slot->hideFlagsGen.clear();
  if (old) {
    auto closing = old->close();
    co_await closing;
  }
}

// Opens the store for one generation, after closing the previous reader. The result goes into the
// slot only if no other generation was asked for in the meantime.
platform::Task<ReaderPtr> openImpl(CorePtr core, QString section, qint64 gen) {
  const SlotPtr slot = core->slot(section);
  auto invalidating = invalidateImpl(core, section);
  co_await invalidating;
  auto opening = PreparedStoreReader::openAsync(core->dir, section);
  ReaderPtr reader = co_await opening;
  if (!reader && PreparedStoreReader::readMetaOnly(core->dir, section)) {
    // A meta that reads over files that do not open: the set is inconsistent, unless a commit
    // was moving its files in while the reader looked (checked again under the commit lock).
    auto deleting = PreparedStoreWriter::deleteSectionIfInconsistent(core->dir, section);
    const bool deleted = co_await deleting;
    if (deleted) {
      platform::logLine("PreparedCatalog", QStringLiteral("deleted the inconsistent %1 store").arg(section),
                        platform::LogLevel::Warning);
      // A copy: the listener may replace itself.
      const std::function<void(const QString&)> told = core->onDamaged;
      // A listener that throws must not fail the open; the caller still gets its answer, a null
      // reader.
      try {
        if (told) told(section);
      } catch (...) {
      }
    }
  }
  // Example: generation 6 is asked for while 5 is still opening. openGen is then 6, so the open
  // for 5 skips this, closes its own reader and answers with what the open for 6 yields.
  if (gen == slot->openGen) {
    slot->reader = reader;
    slot->readerGen = gen;
    co_return reader;
  }
  // A newer open was asked for meanwhile: its result is the answer.
  if (reader) {
    auto closing = reader->close();
    co_await closing;
  }
  if (!slot->openFuture.isNull() && !slot->openFuture.isDone()) {
    const SharedResult<ReaderPtr> newer = slot->openFuture;
    auto waiting = newer.get();
    ReaderPtr answer = co_await waiting;
    co_return answer;
  }
  // The newer open has already finished, so its reader, or null if it failed, is in the slot.
  ReaderPtr current = slot->reader;
  co_return current;
}

// Answers the reader for a generation in one of three ways: the one already open, the open in
// progress for the same generation, or a new open. Null means that the store could not be opened.
platform::Task<ReaderPtr> readerImpl(CorePtr core, QString section, qint64 gen) {
  const SlotPtr slot = core->slot(section);
  // A copy: QCoro's co_return of a non-const lvalue moves from it.
  if (slot->reader && slot->readerGen == gen) {
    ReaderPtr open = slot->reader;
    co_return open;
  }
  if (!slot->openFuture.isNull() && slot->openGen == gen) {
    const SharedResult<ReaderPtr> pending = slot->openFuture;
    auto waiting = pending.get();
    ReaderPtr shared = co_await waiting;
    co_return shared;
  }
  // Set before the open starts, because openImpl compares its own generation with this one to
  // learn whether it is still wanted.
  slot->openGen = gen;
  const SharedResult<ReaderPtr> pending = SharedResult<ReaderPtr>::start(openImpl(core, section, gen));
  slot->openFuture = pending;
  auto waiting = pending.get();
  ReaderPtr reader = co_await waiting;
  // Cleared only if it is still this open; a request for a newer generation may have put its own
  // here during the wait.
  if (slot->openFuture == pending) slot->openFuture = {};
  co_return reader;
}

// ---- names index ----

platform::Task<bool> backfillNames(CorePtr core, SlotPtr slot, QString section, ReaderPtr reader) {
  // Makes sure the names file fits the reader's store, building it in a worker if needed. Answers
  // true when the index is current or was built, and false when it failed, failed too recently or
  // the section is busy.
  try {
    const auto count = std::uint32_t(reader->meta().count);
    const auto dataBytes = std::uint64_t(reader->meta().dataBytes);
    auto checking = namesIndexIsCurrent(namesPathOf(core->dir, section), count, dataBytes);
    if (co_await checking) co_return true;
    const QString gen = PreparedCatalogService::storeGeneration(*reader);
    const qint64 now = platform::Clock::monotonicMs();
    // After a failure the same store is not tried again until kBackfillRetryMs has passed; a store
    // with another count or size is tried at once.
    if (slot->failKey == gen && slot->failAt && now - *slot->failAt < PreparedCatalogService::kBackfillRetryMs)
      co_return false;
    // Being busy is not recorded as a failure, so the next call may try again straight away.
    if (core->busy(section)) co_return false;
    ++core->backfillRuns;
    struct Job {
      QString dir;
      QString section;
      std::uint32_t count;
      std::uint64_t dataBytes;
    };
    auto building = platform::runInWorker(
        [](Job& j) { return buildNamesIndexFromPrepared(j.dir, j.section, j.count, j.dataBytes); },
        Job{core->dir, section, count, dataBytes});
    const bool ok = co_await building;
    if (ok) {
      slot->failKey.reset();
      slot->failAt.reset();
    } else {
      slot->failKey = gen;
      // Read again rather than reusing now, so that the retry time counts from the end of a long
      // build and not from its start.
      slot->failAt = platform::Clock::monotonicMs();
    }
    co_return ok;
  } catch (...) {
    co_return false;
  }
}

// Lets one build run per section at a time: a caller arriving during a build waits for it and
// shares its answer.
platform::Task<bool> ensureNames(CorePtr core, QString section, ReaderPtr reader) {
  const SlotPtr slot = core->slot(section);
  if (!slot->namesFuture.isNull()) {
    const SharedResult<bool> pending = slot->namesFuture;
    auto waiting = pending.get();
    const bool shared = co_await waiting;
    co_return shared;
  }
  const SharedResult<bool> pending = SharedResult<bool>::start(backfillNames(core, slot, section, reader));
  slot->namesFuture = pending;
  auto waiting = pending.get();
  const bool ok = co_await waiting;
  if (slot->namesFuture == pending) slot->namesFuture = {};
  co_return ok;
}

// Opens the reader first, since the index is checked against the count and size in that store's
// meta.
platform::Task<bool> ensureNamesIndexImpl(CorePtr core, QString section, qint64 gen) {
  auto opening = readerImpl(core, section, gen);
  const ReaderPtr reader = co_await opening;
  if (!reader) co_return false;
  auto ensuring = ensureNames(core, section, reader);
  const bool ok = co_await ensuring;
  co_return ok;
}

// ---- search ----

platform::Task<std::optional<HitsResult>> searchJobBody(CorePtr core, SlotPtr slot, QString section, ReaderPtr reader,
                                                        SearchJob job, bool waitForBackfill,
                                                        std::optional<std::vector<std::uint32_t>> providerPos,
                                                        QString cacheKey, StaleTest superseded) {
  // Counts worker runs, so a search that has to build the index and then look again counts twice,
  // while one answered from the cache does not count.
  ++core->workerSearches;
  auto first = platform::runInWorker(searchWorker, job);
  std::optional<SearchHits> hits = co_await first;
  if (!hits) {
    // With no index the search either waits for the build or answers "preparing" at once. A busy
    // section always gets the second answer, since backfillNames would refuse to build anyway.
    if (!waitForBackfill || core->busy(section)) {
      if (!waitForBackfill) ensureNames(core, section, reader);  // goes on without us
      co_return HitsResult{MasterSearchState::preparing, std::nullopt};
    }
    auto building = ensureNames(core, section, reader);
    const bool built = co_await building;
    // The build may have taken long; if a newer search has taken the lane by now, the second scan
    // is not worth running.
    if (!built || superseded()) co_return HitsResult{MasterSearchState::error, std::nullopt};
    ++core->workerSearches;
    auto second = platform::runInWorker(searchWorker, job);
    hits = co_await second;
    if (!hits) co_return HitsResult{MasterSearchState::error, std::nullopt};
  }
  // Reordered before caching, so the cached hits already have the order that the "|p" in their key
  // stands for.
  if (providerPos) hits = reorderHitsByProvider(*hits, *providerPos);
  // Hits of a reader that has been replaced are still answered but not cached, because
  // invalidateImpl has emptied the cache for the new store.
  if (slot->reader == reader) {
    // The key does not contain the lane, so another lane may have cached the same query while this
    // one ran. Removing that entry keeps keys distinct and moves this one to the most recent end.
    std::erase_if(slot->searchCache, [&](const auto& e) { return e.first == cacheKey; });
    slot->searchCache.emplace_back(cacheKey, *hits);
    while (int(slot->searchCache.size()) > PreparedCatalogService::kSearchCacheEntries)
      slot->searchCache.erase(slot->searchCache.begin());
  }
  co_return HitsResult{MasterSearchState::ok, std::move(hits)};
}

// A search after categories have been turned into a mask. limit and offset are left out on
// purpose: all pages of a query share one list of hits.
struct HitsQuery {
  QStringList tokens;
  bool hideArabic = false;
  QString lane;
  std::vector<std::uint8_t> mask;
  QString maskKey;
  int maxHits = 0;
  bool providerOrder = false;
  qint64 gen = 0;
  bool waitForBackfill = true;
};

// Answers the full list of hits, from the cache or by running a job in the query's lane. An empty
// optional comes from the runner and is passed on as "no answer".
platform::Task<std::optional<HitsResult>> hitsFor(CorePtr core, QString section, ReaderPtr reader, HitsQuery q) {
  const SlotPtr slot = core->slot(section);
  std::optional<std::vector<std::uint32_t>> providerPos;
  // A store without a provider order leaves providerPos empty; the hits then stay as the search
  // returned them and share the cache entry of a search that did not ask for provider order.
  if (q.providerOrder && reader->providerOrder()) providerPos = reader->providerOrder()->providerPos;
  // Everything that changes the hits must be in the key. Example: generation 3, tokens "spider"
  // and "man", 200 hits at most, categories 0 and 4 left out, provider order and hidden Arabic
  // titles give "3|spider man|200|0,4|p|h".
  QString key = QString::number(q.gen) + u'|' + q.tokens.join(u' ') + u'|' + QString::number(q.maxHits) + u'|' +
                q.maskKey;
  if (providerPos) key += QStringLiteral("|p");
  if (q.hideArabic) key += QStringLiteral("|h");
  for (auto it = slot->searchCache.begin(); it != slot->searchCache.end(); ++it) {
    if (it->first != key) continue;
    // Moved out before the erase, which invalidates the iterator, then put at the end as the most
    // recently used entry.
    auto entry = std::move(*it);
    slot->searchCache.erase(it);
    slot->searchCache.push_back(std::move(entry));
    co_return HitsResult{MasterSearchState::ok, slot->searchCache.back().second};
  }
  SearchJob job;
  job.namesPath = namesPathOf(core->dir, section);
  job.tokens = q.tokens;
  job.maxHits = q.maxHits;
  job.mask = q.mask;
  job.count = std::uint32_t(reader->meta().count);
  job.dataBytes = std::uint64_t(reader->meta().dataBytes);
  job.hideArabic = q.hideArabic;
  auto& runner = slot->runners[q.lane];
  if (!runner) runner = std::make_shared<LatestWinsRunner<HitsResult>>();
  // Keeps the runner alive across the wait, independently of the map entry that runner refers to.
  const std::shared_ptr<LatestWinsRunner<HitsResult>> lane = runner;
  // The job owns copies of everything it uses, since it may still be running after this coroutine
  // has moved on.
  LatestWinsRunner<HitsResult>::Job body = [core, slot, section, reader, job, wait = q.waitForBackfill, providerPos,
                                            key](StaleTest superseded) {
    return searchJobBody(core, slot, section, reader, job, wait, providerPos, key, std::move(superseded));
  };
  auto running = lane->run(std::move(body));
  std::optional<HitsResult> result = co_await running;
  co_return result;
}

// Answers one page of a search. An empty optional means that the caller's request is outdated and
// should be ignored; real outcomes, including errors and a store that is not ready, come as a page
// with a state.
platform::Task<std::optional<MasterSearchPage>> searchImpl(CorePtr core, QString section, QString query, int limit,
                                                           int offset, qint64 gen,
                                                           PreparedSearchOptions o) {
  if (offset < 0) offset = 0;
  const QStringList tokens = searchTokens(query);
  if (tokens.isEmpty() || isSearchQueryTooShort(query)) co_return emptyPage(MasterSearchState::tooShort, offset);
  // Asked again after each wait, so that an outdated search stops before the next costly step.
  auto stale = [&o] { return o.isStale && o.isStale(); };
  auto opening = readerImpl(core, section, gen);
  const ReaderPtr reader = co_await opening;
  if (stale()) co_return std::nullopt;
  if (!reader) co_return emptyPage(MasterSearchState::notReady, offset);

  // The caller's excluded categories, joined by the Arabic ones among the store's categories when
  // Arabic content is hidden.
  QSet<QString> excluded = o.excludeCategories;
  if (o.hideArabic) {
    QStringList names;
    for (const PreparedCategory& c : reader->categories()) names.append(c.name);
    excluded.unite(ArabicContent::arabicCategorySet(names));
  }
  HitsQuery q;
  q.tokens = tokens;
  q.hideArabic = o.hideArabic;
  q.lane = o.lane;
  q.maxHits = std::max(0, o.maxHits);
  q.providerOrder = o.order == PreparedOrder::provider;
  q.gen = gen;
  q.waitForBackfill = o.waitForBackfill;
  if (!excluded.isEmpty()) {
    QStringList indexes;
    const auto& categories = reader->categories();
    std::vector<std::uint8_t> mask(categories.size(), 0);
    // Turns names into category indexes, which is how the hits refer to categories. The same
    // indexes, joined by commas, become the mask's part of the cache key.
    for (std::size_t c = 0; c < categories.size(); ++c) {
      if (!excluded.contains(categories[c].name)) continue;
      mask[c] = 1;
      indexes.append(QString::number(c));
    }
    // Excluded names that the store does not have leave the mask and its key empty, so the search
    // shares its cache entry with an unfiltered one.
    if (!indexes.isEmpty()) {
      q.mask = std::move(mask);
      q.maskKey = indexes.join(u',');
    }
  }

  std::optional<HitsResult> result;
  try {
    auto searching = hitsFor(core, section, reader, q);
    result = co_await searching;
  } catch (...) {
    // Checked before reporting the failure: an outdated search gives no answer rather than an
    // error page.
    if (stale()) co_return std::nullopt;
    co_return emptyPage(MasterSearchState::error, offset);
  }
  if (stale() || !result) co_return std::nullopt;
  if (result->state != MasterSearchState::ok || !result->hits) co_return emptyPage(result->state, offset);

  const SearchHits& hits = *result->hits;
  const auto n = qint64(hits.ordinals.size());
  // Example with 50 hits: offset 40 and limit 20 give 40 to 50 and no more pages; offset 60 gives
  // start and end 50, so an empty page that still reports offset 60. A limit of 0 or less reads no
  // rows but still fills in the totals.
  const qint64 start = std::min<qint64>(offset, n);
  const qint64 end = limit > 0 ? std::min<qint64>(start + limit, n) : start;
  MasterSearchPage page;
  page.offset = offset;
  page.end = int(end);
  page.total = int(std::min<std::int64_t>(hits.total, std::numeric_limits<int>::max()));
  page.hasMore = end < n;
  // True when the search matched more titles than it kept, for example 200 ordinals out of a total
  // of 950. hasMore speaks only of the kept ones.
  page.capped = n < hits.total;
  page.state = MasterSearchState::ok;
  if (start < end) {
    std::vector<qint64> wanted(hits.ordinals.begin() + start, hits.ordinals.begin() + end);
    auto reading = reader->readEntriesRun(wanted, o.isStale);
    const std::vector<PreparedStoreReader::Entry> entries = co_await reading;
    if (stale()) co_return std::nullopt;
    // The reader was closed during the read, so the rows are missing because the store went away;
    // an empty page marked ok would be misleading.
    if (entries.empty() && reader->isClosed()) co_return std::nullopt;
    const auto& categories = reader->categories();
    // Walks the hits alongside the entries, because an entry carries no category index and some
    // wanted ordinals may yield none. With hits 7, 9 and 12 and entries for 7 and 12, the loop
    // steps over 9, so 12 still gets its own category.
    std::size_t hit = std::size_t(start);
    for (const auto& [ordinal, record] : entries) {
      // Entries come in hit order; find this one's category index among the hits.
      while (hit < std::size_t(end) && qint64(hits.ordinals[hit]) != ordinal) ++hit;
      const std::uint32_t cat = hit < hits.cats.size() ? hits.cats[hit] : kNoCategory;
      ChannelFields f;
      f.id = record.id;
      f.name = record.name;
      f.streamUrl = record.url;
      f.logoUrl = record.logo;
      f.groupTitle = record.category;
      f.type = record.type;
      f.catchupDays = 0;
      MasterSearchRow row;
      row.channel = Channel(std::move(f));
      if (cat != kNoCategory && cat < categories.size())
        row.category = categories[cat].name;
      else
        row.category = record.category.value_or(QStringLiteral("Uncategorized"));
      row.ordinal = ordinal;
      page.rows.append(std::move(row));
      // Steps past the hit just used, so that the search for the next entry begins after it.
      if (hit < std::size_t(end)) ++hit;
    }
  }
  co_return page;
}

// ---- flags ----

PreparedFlags categoryOnlyFlags(const PreparedStoreReader& reader, const std::vector<std::uint8_t>& mask) {
  // Flags every title of the masked categories without the names index, from the ordinals the
  // reader already holds. Ordinals beyond the record count are ignored instead of written past the
  // end.
  auto flags = std::make_shared<std::vector<std::uint8_t>>(reader.count(), 0);
  const auto& categories = reader.categories();
  for (std::size_t c = 0; c < categories.size() && c < mask.size(); ++c) {
    if (mask[c] == 0) continue;
    for (std::uint32_t o : categories[c].ordinals)
      if (o < flags->size()) (*flags)[o] = 1;
  }
  return flags;
}

// Builds the hide or Arabic flags in a worker, first making sure of the names index. Every
// failure, exceptions included, comes back as null flags.
platform::Task<PreparedFlags> buildFlags(CorePtr core, SlotPtr slot, QString section, ReaderPtr reader, QString gen,
                                         bool hide, std::optional<std::vector<std::uint8_t>> mask) {
  try {
    const auto count = std::uint32_t(reader->meta().count);
    const auto dataBytes = std::uint64_t(reader->meta().dataBytes);
    const QString namesPath = namesPathOf(core->dir, section);
    auto checking = namesIndexIsCurrent(namesPath, count, dataBytes);
    if (!(co_await checking)) {
      auto building = ensureNames(core, section, reader);
      if (!(co_await building)) co_return PreparedFlags();
    }
    FlagsJob job{namesPath, count, dataBytes, std::move(mask), hide};
    auto computing = platform::runInWorker(flagsWorker, std::move(job));
    PreparedFlags flags = co_await computing;
    // Kept for later calls only while this reader is still the section's; invalidateImpl may have
    // cleared the slot for another store during the wait.
    if (flags && slot->reader == reader) {
      if (hide) {
        slot->hideFlags = flags;
        slot->hideFlagsGen = gen;
      } else {
        slot->arabicFlags = flags;
        slot->arabicFlagsGen = gen;
      }
    }
    co_return flags;
  } catch (...) {
    co_return PreparedFlags();
  }
}

// Runs the build and forgets the pending result once it is done (if still remembered).
platform::Task<PreparedFlags> buildAndForget(CorePtr core, SlotPtr slot, QString section, ReaderPtr reader,
                                             QString gen, bool hide, std::optional<std::vector<std::uint8_t>> mask,
                                             std::shared_ptr<SharedResult<PreparedFlags>> self) {
  auto building = buildFlags(core, slot, section, reader, gen, hide, std::move(mask));
  PreparedFlags flags = co_await building;
  SharedResult<PreparedFlags>& pending = hide ? slot->hideFuture : slot->arabicFuture;
  // self lets the task recognize its own entry: if a build for another store generation has taken
  // the place, that entry stays.
  if (pending == *self) pending = {};
  co_return flags;
}

// Joins the pending build for the same store generation or starts a new one. Hide and Arabic flags
// have separate pending results, so one never waits for the other's flags.
SharedResult<PreparedFlags> flagsFor(CorePtr core, const QString& section, const ReaderPtr& reader, const QString& gen,
                                     bool hide, std::optional<std::vector<std::uint8_t>> mask) {
  const SlotPtr slot = core->slot(section);
  SharedResult<PreparedFlags>& pending = hide ? slot->hideFuture : slot->arabicFuture;
  QString& pendingGen = hide ? slot->hideFutureGen : slot->arabicFutureGen;
  if (!pending.isNull() && pendingGen == gen) return pending;
  auto self = std::make_shared<SharedResult<PreparedFlags>>();
  *self = SharedResult<PreparedFlags>::start(buildAndForget(core, slot, section, reader, gen, hide, std::move(mask), self));
  // A build that finished during start has already passed the clean-up in buildAndForget.
  // Remembering it now would leave a finished result in the slot as if it were pending.
  if (!self->isDone()) {
    pending = *self;
    pendingGen = gen;
  }
  return *self;
}

// Sets or removes the hide flags on a reader. Null flags mean that nothing is hidden.
platform::Task<void> applyHideImpl(CorePtr core, QString section, ReaderPtr reader, bool enabled) {
  if (!reader) co_return;
  if (!enabled) {
    reader->setHideFlags(nullptr);
    co_return;
  }
  const SlotPtr slot = core->slot(section);
  const QString gen = PreparedCatalogService::storeGeneration(*reader);
  if (slot->hideFlags && slot->hideFlagsGen == gen) {
    reader->setHideFlags(slot->hideFlags);
    co_return;
  }
  const auto mask = PreparedCatalogService::arabicCategoryMask(*reader);
  // A quick first answer from the categories alone takes effect while the names are examined. It
  // stays in place if the full flags fail or take longer than kHideWaitMs.
  reader->setHideFlags(mask ? categoryOnlyFlags(*reader, *mask) : nullptr);
  try {
    const SharedResult<PreparedFlags> pending = flagsFor(core, section, reader, gen, true, mask);
    auto waiting = pending.getWithin(PreparedCatalogService::kHideWaitMs);
    const std::optional<PreparedFlags> flags = co_await waiting;
    if (flags && *flags) reader->setHideFlags(*flags);
  } catch (...) {
  }
}

// Sets or removes the Arabic-first flags and tells the caller how it went. Unlike hiding, it has
// no partial answer from the categories: until the full flags are there the reader has none.
platform::Task<ArabicFirstStatus> applyArabicFirstImpl(CorePtr core, QString section, ReaderPtr reader,
                                                       bool enabled) {
  if (!reader) co_return ArabicFirstStatus::unavailable;
  if (!enabled) {
    reader->setArabicFlags(nullptr);
    co_return ArabicFirstStatus::off;
  }
  const SlotPtr slot = core->slot(section);
  const QString gen = PreparedCatalogService::storeGeneration(*reader);
  auto applied = [&](const PreparedFlags& flags) {
    reader->setArabicFlags(flags);
    // Asks the reader what it holds instead of assuming that the flags were accepted, so that
    // "active" is reported only when they are in place.
    return reader->arabicFlags() ? ArabicFirstStatus::active : ArabicFirstStatus::unavailable;
  };
  if (slot->arabicFlags && slot->arabicFlagsGen == gen) co_return applied(slot->arabicFlags);
  reader->setArabicFlags(nullptr);
  try {
    const SharedResult<PreparedFlags> pending = flagsFor(core, section, reader, gen, false, std::nullopt);
    auto waiting = pending.getWithin(PreparedCatalogService::kArabicFirstWaitMs);
    const std::optional<PreparedFlags> flags = co_await waiting;
    // An empty optional means that the wait ran out while the build was still going, so asking
    // again later can succeed; null flags inside it mean that the build failed.
    if (!flags) co_return ArabicFirstStatus::building;
    if (!*flags) co_return ArabicFirstStatus::unavailable;
    co_return applied(*flags);
  } catch (...) {
    co_return ArabicFirstStatus::unavailable;
  }
}

platform::Task<QList<PreparedRecord>> recordsByUrlsImpl(CorePtr core, QString section, QStringList urls) {
  if (urls.isEmpty()) co_return QList<PreparedRecord>{};
  const SlotPtr slot = core->slot(section);
  // Asks for the generation that is already open, so that a lookup by URL does not close and
  // reopen the store; 0 stands in when no reader is open.
  auto opening = readerImpl(core, section, slot->readerGen >= 0 ? slot->readerGen : 0);
  const ReaderPtr reader = co_await opening;
  if (!reader) co_return QList<PreparedRecord>{};
  struct Job {
    QString dataPath;
    // A set drops repeated URLs and their order, so the records answered cannot be paired with the
    // requested URLs by position.
    QSet<QString> urls;
  };
  std::vector<std::uint32_t> ordinals;
  try {
    auto finding = platform::runInWorker(
        [](Job& j) { return findPreparedOrdinalsByStreamUrls(j.dataPath, j.urls); },
        Job{reader->dataPath(), QSet<QString>(urls.begin(), urls.end())});
    ordinals = co_await finding;
  } catch (...) {
    co_return QList<PreparedRecord>{};
  }
  auto reading = reader->readOrdinals(std::vector<qint64>(ordinals.begin(), ordinals.end()));
  QList<PreparedRecord> records = co_await reading;
  co_return records;
}

// Deletes the store on behalf of one preparation, and only while its lease is current. False means
// that the lease was lost and the files were left alone.
platform::Task<bool> discardImpl(CorePtr core, QString section, PreparedWriteLease lease) {
  if (!lease.isCurrent()) co_return false;
  auto invalidating = invalidateImpl(core, section);
  co_await invalidating;
  // Checked again because closing the reader takes time, in which a newer preparation may have
  // taken over the section.
  if (!lease.isCurrent()) co_return false;
  auto deleting = PreparedStoreWriter::deleteSectionAsync(core->dir, section, lease);
  co_await deleting;
  co_return true;
}

platform::Task<void> deleteImpl(CorePtr core, QString section) {
  // Revoked before anything else, so that a preparation still running loses its lease before the
  // files are removed.
  PreparedWriteLease::revoke(core->dir, section);
  auto invalidating = invalidateImpl(core, section);
  co_await invalidating;
  auto deleting = PreparedStoreWriter::deleteSectionAsync(core->dir, section);
  co_await deleting;
}

// Reads only the meta, in a worker. It uses neither the slot nor the reader, so it does not open
// the store or disturb one that is open; a failed read gives none.
platform::Task<std::optional<PreparedMeta>> metaOfImpl(QString dir, QString section) {
  struct Where {
    QString dir;
    QString section;
  };
  try {
    auto reading = platform::runInWorker([](Where& w) { return PreparedStoreReader::readMetaOnly(w.dir, w.section); },
                                         Where{std::move(dir), std::move(section)});
    std::optional<PreparedMeta> meta = co_await reading;
    co_return meta;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// ---- the service ----

PreparedCatalogService& PreparedCatalogService::instance() {
  // Created on first use and never destroyed, so coroutines and callers still active at exit do
  // not meet a destroyed service.
  static PreparedCatalogService* service =
      new PreparedCatalogService(platform::AppDirs::noBackup() + QStringLiteral("/prepared"));
  return *service;
}

PreparedCatalogService::PreparedCatalogService(QString dir) : _core(std::make_shared<Core>()) {
  _core->dir = std::move(dir);
}

PreparedCatalogService::~PreparedCatalogService() = default;

QString PreparedCatalogService::dirPath() const { return _core->dir; }

void PreparedCatalogService::setSectionBusyTest(std::function<bool(const QString&)> test) {
  // An empty function restores the default, under which no section is ever busy.
  _core->isSectionBusy = test ? std::move(test) : [](const QString&) { return false; };
}

void PreparedCatalogService::setDamagedListener(std::function<void(const QString&)> listener) {
  _core->onDamaged = std::move(listener);
}

platform::Task<PreparedCatalogService::ReaderPtr> PreparedCatalogService::reader(QString section, qint64 generation) {
  return readerImpl(_core, std::move(section), generation);
}

platform::Task<std::optional<PreparedMeta>> PreparedCatalogService::metaOf(QString section) {
  return metaOfImpl(_core->dir, std::move(section));
}

platform::Task<void> PreparedCatalogService::invalidate(QString section) {
  return invalidateImpl(_core, std::move(section));
}

platform::Task<void> PreparedCatalogService::deleteSection(QString section) {
  return deleteImpl(_core, std::move(section));
}

PreparedWriteLease PreparedCatalogService::beginPreparation(const QString& section) const {
  return PreparedWriteLease::acquire(_core->dir, section);
}

void PreparedCatalogService::revokeWrites(const QString& section) const {
  PreparedWriteLease::revoke(_core->dir, section);
}

platform::Task<bool> PreparedCatalogService::discard(QString section, PreparedWriteLease lease) {
  return discardImpl(_core, std::move(section), std::move(lease));
}

platform::Task<std::optional<MasterSearchPage>> PreparedCatalogService::searchSection(QString section, QString query,
                                                                                     int limit, int offset,
                                                                                     qint64 generation,
                                                                                     SearchOptions options) {
  return searchImpl(_core, std::move(section), std::move(query), limit, offset, generation, std::move(options));
}

platform::Task<bool> PreparedCatalogService::ensureNamesIndex(QString section, qint64 generation) {
  return ensureNamesIndexImpl(_core, std::move(section), generation);
}

platform::Task<QList<PreparedRecord>> PreparedCatalogService::recordsByStreamUrls(QString section, QStringList urls) {
  return recordsByUrlsImpl(_core, std::move(section), std::move(urls));
}

platform::Task<void> PreparedCatalogService::applyHideArabic(QString section, ReaderPtr reader, bool enabled) {
  return applyHideImpl(_core, std::move(section), std::move(reader), enabled);
}

platform::Task<ArabicFirstStatus> PreparedCatalogService::applyArabicFirst(QString section, ReaderPtr reader,
                                                                           bool enabled) {
  return applyArabicFirstImpl(_core, std::move(section), std::move(reader), enabled);
}

// Marks the Arabic categories with 1, by index. Answers none instead of an all-zero mask when
// there are none, which lets applyHideImpl clear the flags right away.
std::optional<std::vector<std::uint8_t>> PreparedCatalogService::arabicCategoryMask(const PreparedStoreReader& reader) {
  const auto& categories = reader.categories();
  std::vector<std::uint8_t> mask(categories.size(), 0);
  bool any = false;
  for (std::size_t c = 0; c < categories.size(); ++c) {
    if (!ArabicContent::isArabicCategory(categories[c].name)) continue;
    mask[c] = 1;
    any = true;
  }
  if (!any) return std::nullopt;
  return mask;
}

QString PreparedCatalogService::storeGeneration(const PreparedStoreReader& reader) {
  // Identifies a store by its content, for example "1200|345678" for 1200 records in 345678 bytes.
  // It is separate from the generation number that callers pass to reader().
  return QString::number(reader.meta().count) + u'|' + QString::number(reader.meta().dataBytes);
}

void PreparedCatalogService::logCatalogOrder(const QString&) {}
void PreparedCatalogService::logCatalogOrderM3u() {}

int PreparedCatalogService::searchCacheSize(const QString& section) const {
  // Looks the section up without slot(), so that asking for the size does not create a slot.
  const auto it = _core->sections.find(section);
  return it == _core->sections.end() ? 0 : int(it->second->searchCache.size());
}

int PreparedCatalogService::workerSearchesForTests() const { return _core->workerSearches; }
int PreparedCatalogService::backfillRunsForTests() const { return _core->backfillRuns; }

}  // namespace ombrix
