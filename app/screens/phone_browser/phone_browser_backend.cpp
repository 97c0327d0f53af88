/*
 * Answers a phone browser's questions about a section: its load state, category names and counts,
 * pages of items, watch progress and search. Movies and series come from the prepared store when
 * the loader says to use it and otherwise from the catalogue database, while live and radio lists
 * come from the playlist data in memory. requestLoad starts a load, and changed, raised by the
 * loader, the provider, the parental guard and the end of a load, is the signal to read the state
 * again. A coroutine that touches the backend's members after a wait holds a QPointer to it and
 * tests that first. categoryNames also records the names that a later search checks against the
 * lock.
 */
#include "screens/phone_browser/phone_browser_backend.h"

#include <QSet>

#include <algorithm>

#include "platform/async_event.h"
#include "providers/app_provider.h"
#include "screens/browser/browser_index_cache.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/fav/favorites_state.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/search/master_search_fetch.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "utils/arabic_content.h"
#include "utils/channel_sort.h"
#include "utils/user_error_map.h"

namespace ombrix {

namespace {

// Used for the loader's running section, where none means that no load is running; stateOf tests
// the result as a plain yes or no before it reports busy.
std::optional<ContentSection> phoneContentOf(std::optional<CatalogSection> s) {
  if (!s) return std::nullopt;
  switch (*s) {
    case CatalogSection::live: return ContentSection::live;
    case CatalogSection::movies: return ContentSection::movies;
    case CatalogSection::series: return ContentSection::series;
  }
  return std::nullopt;
}

LoadingPanelData phonePanelOf(const SectionStatus& status) {
  return LoadingPanelData{status.stage, status.received, status.total, status.fraction};
}

Channel phoneChannelOf(const PreparedRecord& r) {
  ChannelFields f;
  f.id = r.id;
  f.name = r.name;
  f.streamUrl = r.url;
  f.logoUrl = r.logo;
  f.groupTitle = r.category;
  f.type = r.type;
  f.catchupDays = 0;
  return Channel(f);
}

// A category of a movie or series section in catalog.db, read page by page.
class PhoneSqliteListing final : public PhoneListing {
public:
  // The database is held by plain pointer, so it must outlive the listing. The total is counted
  // beforehand by vodCategory with the same section, category and hide flag, because read takes
  // its bounds from it.
  PhoneSqliteListing(CatalogDatabase& db, QString section, QString category, bool descending, bool hideArabic, int total)
      : _db(&db), _section(std::move(section)), _category(std::move(category)), _descending(descending),
        _hideArabic(hideArabic), _total(total) {}
  int total() const override { return _total; }
  platform::Task<ChannelList> read(int offset, int count) override {
    // A request outside the counted rows ends here without a query.
    if (offset >= _total || count <= 0 || offset < 0) co_return ChannelList();
    // sectionPage takes the count before the offset, the reverse of read's own order; both are
    // plain numbers, so a swap would compile unnoticed.
    auto reading = _db->sectionPage(_section, _category, _descending, _hideArabic, count, offset);
    ChannelList rows = co_await reading;
    co_return rows;
  }

private:
  CatalogDatabase* _db;
  QString _section;
  QString _category;
  bool _descending;
  bool _hideArabic;
  int _total;
};

// A category of a prepared movie or series section.
class PhonePreparedListing final : public PhoneListing {
public:
  // Members initialise in declaration order, so _total has to stay declared after _reader: it
  // reads the member because the parameter has been moved from by then. An index of -1 (category
  // not found) or a null reader gives a total of 0. The visible count is taken once, so the hide
  // setting must be applied to the reader before the listing is built.
  PhonePreparedListing(std::shared_ptr<PreparedStoreReader> reader, int categoryIndex, PreparedOrder order)
      : _reader(std::move(reader)), _categoryIndex(categoryIndex), _order(order),
        _total(categoryIndex < 0 || !_reader ? 0 : int(_reader->visibleCount(categoryIndex))) {}
  int total() const override { return _total; }
  platform::Task<ChannelList> read(int offset, int count) override {
    if (_categoryIndex < 0 || offset >= _total || offset < 0) co_return ChannelList();
    // The last page is cut to what is left: with a total of 45, offset 40 and count 20 give an end
    // of 45 and five positions.
    const int end = std::clamp(offset + count, 0, _total);
    std::vector<qint64> ordinals;
    // A negative count puts the end below the offset; the reserve is then 0 and the loop doesn't
    // run.
    ordinals.reserve(std::max(0, end - offset));
    for (int pos = offset; pos < end; ++pos) {
      const qint64 ordinal = _reader->categoryOrdinalAt(_categoryIndex, pos, _order);
      // A position without an ordinal (negative) is skipped, so a page can hold fewer rows than
      // the range asked for.
      if (ordinal >= 0) ordinals.push_back(ordinal);
    }
    // The local copy keeps the reader alive across the wait, even when the listing itself is
    // released before the records arrive.
    std::shared_ptr<PreparedStoreReader> reader = _reader;
    auto reading = reader->readOrdinals(std::move(ordinals));
    const QList<PreparedRecord> records = co_await reading;
    ChannelList out;
    out.reserve(records.size());
    for (const PreparedRecord& r : records) out.append(phoneChannelOf(r));
    co_return out;
  }

private:
  std::shared_ptr<PreparedStoreReader> _reader;
  int _categoryIndex;
  PreparedOrder _order;
  int _total;
};

}  // namespace

QString phoneCatKindName(PhoneCatKind kind) {
  switch (kind) {
    case PhoneCatKind::all: return QStringLiteral("all");
    case PhoneCatKind::favourites: return QStringLiteral("favourites");
    case PhoneCatKind::recent: return QStringLiteral("recent");
    case PhoneCatKind::category: return QStringLiteral("category");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind is left out.
  return QStringLiteral("all");
}

QString phoneLoadKindName(PhoneLoadKind kind) {
  switch (kind) {
    case PhoneLoadKind::idle: return QStringLiteral("idle");
    case PhoneLoadKind::ready: return QStringLiteral("ready");
    case PhoneLoadKind::preparing: return QStringLiteral("preparing");
    case PhoneLoadKind::checking: return QStringLiteral("checking");
    case PhoneLoadKind::busy: return QStringLiteral("busy");
    case PhoneLoadKind::failed: return QStringLiteral("failed");
    case PhoneLoadKind::empty: return QStringLiteral("empty");
  }
  return QStringLiteral("idle");
}

platform::Task<ChannelList> PhoneListListing::read(int offset, int count) {
  if (offset < 0 || offset >= _items.size() || count <= 0) co_return ChannelList();
  // The offset is widened before the sum so that a very large count can't overflow int. With 25
  // items, offset 20 and count 10 give min(30, 25) = 25, hence the last five.
  const qsizetype end = std::min<qsizetype>(qsizetype(offset) + count, _items.size());
  ChannelList out = _items.mid(offset, end - offset);
  co_return out;
}

// ---- construction ----------------------------------------------------------------------------

ServicesPhoneBrowserBackend::ServicesPhoneBrowserBackend(AppProvider* provider, QObject* parent)
    : ServicesPhoneBrowserBackend(
          [provider] {
            PhoneBackendServices s;
            // The closures hold a QPointer rather than the bare provider, so one that runs after
            // the provider is gone answers with null, false or an empty list instead of reaching a
            // dead object.
            QPointer<AppProvider> p(provider);
            s.provider = provider;
            s.playlistData = [p]() -> PlaylistDataPtr { return p ? p->playlistData() : nullptr; };
            s.isFavourite = [p](const Channel& c) { return p && p->isFavorite(c.streamUrl()); };
            s.toggleFavourite = [p](Channel c) -> platform::Task<void> {
              if (p) p->toggleFavorite(c);
              co_return;
            };
            s.resolveFavourites = [p](int limit) -> platform::Task<ChannelList> {
              // Tested when the call is made, not when the closure is built, since the provider
              // can go away or have no favourites in between.
              if (!p || !p->favorites()) co_return ChannelList();
              auto resolving = p->favorites()->resolveFavoriteChannels(limit);
              ChannelList out = co_await resolving;
              co_return out;
            };
            s.resolveByUrls = [p](QStringList urls, int limit) -> platform::Task<ChannelList> {
              if (!p || !p->favorites()) co_return ChannelList();
              auto resolving = p->favorites()->resolveChannelsByUrls(std::move(urls), limit);
              ChannelList out = co_await resolving;
              co_return out;
            };
            return s;
          }(),
          parent) {}

ServicesPhoneBrowserBackend::ServicesPhoneBrowserBackend(PhoneBackendServices services, QObject* parent)
    : PhoneBrowserBackend(parent), _s(std::move(services)) {
  // recent, progress and isFavourite call these five without testing them, so each must be filled
  // here. The other services may stay empty: data, favourites, recent and toggleFavourite test
  // theirs before the call.
  if (!_s.continueWatching) _s.continueWatching = [] { return StorageService::instance().getContinueWatching(); };
  if (!_s.recentLive) _s.recentLive = [] { return StorageService::instance().getRecentlyWatchedLive(); };
  if (!_s.vodPosition) _s.vodPosition = [](const QString& id) { return StorageService::instance().getVodPosition(id); };
  if (!_s.vodDuration) _s.vodDuration = [](const QString& id) { return StorageService::instance().getVodDuration(id); };
  if (!_s.isFavourite) _s.isFavourite = [](const Channel&) { return false; };
  // Sort order and hide setting are copied into members here, and the names, counts and listings
  // below read the copies rather than the preference.
  _sortMode = ContentOrderPref::current();
  _hideArabic = ContentOrderPref::hideArabic();
  // Signals are forwarded as they come, without saying what changed; dataToken gives a caller
  // something to compare before it reloads.
  connect(&loader(), &CatalogSectionLoader::changed, this, &PhoneBrowserBackend::changed);
  if (_s.provider) connect(_s.provider, &AppProvider::changed, this, &PhoneBrowserBackend::changed);
  connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, &PhoneBrowserBackend::changed);
}

ServicesPhoneBrowserBackend::~ServicesPhoneBrowserBackend() = default;

// A service passed in at construction wins and the process-wide instance is the fallback; database
// and prepared follow the same rule.
CatalogSectionLoader& ServicesPhoneBrowserBackend::loader() const {
  return _s.loader ? *_s.loader : CatalogSectionLoader::instance();
}
CatalogDatabase& ServicesPhoneBrowserBackend::database() const {
  return _s.database ? *_s.database : CatalogDatabase::instance();
}
PreparedCatalogService& ServicesPhoneBrowserBackend::prepared() const {
  return _s.prepared ? *_s.prepared : PreparedCatalogService::instance();
}
PlaylistDataPtr ServicesPhoneBrowserBackend::data() const { return _s.playlistData ? _s.playlistData() : nullptr; }

ChannelListPtr ServicesPhoneBrowserBackend::liveSource(ContentSection section) {
  // Callers dereference the result without a null test, so missing playlist data gives a shared
  // empty list rather than a null pointer.
  static const ChannelListPtr kEmpty = std::make_shared<const ChannelList>();
  const PlaylistDataPtr d = data();
  if (!d) return kEmpty;
  // An aliasing pointer: it points at one list inside the playlist data but shares ownership of
  // the whole. A coroutine that holds it across a wait keeps that data alive even if the provider
  // moves on to another playlist, and no channels are copied.
  const ChannelListPtr raw(d, section == ContentSection::radios ? &d->radios : &d->liveTv);
  return _hideArabic ? ArabicContent::filterChannels(raw) : raw;
}

bool ServicesPhoneBrowserBackend::isSectionType(ContentSection section, const Channel& item) {
  // The type is compared in lower case. Live and radios accept the same two types, so an item of
  // either type matches both sections.
  const QString t = item.type().toLower();
  switch (section) {
    case ContentSection::live:
    case ContentSection::radios: return t == u"live" || t == u"radio";
    case ContentSection::movies: return t == u"movie";
    case ContentSection::series: return t == u"series";
  }
  return false;
}

PreparedOrder ServicesPhoneBrowserBackend::preparedOrder() const {
  switch (_sortMode) {
    case ChannelSortMode::az: return PreparedOrder::az;
    case ChannelSortMode::za: return PreparedOrder::za;
    // Every sort mode other than the two alphabetical ones keeps the provider's order.
    default: return PreparedOrder::provider;
  }
}

// ---- state -------------------------------------------------------------------------------

PhoneSectionState ServicesPhoneBrowserBackend::stateOf(ContentSection section, bool requested) {
  // The tests below run in order of precedence and the first match wins. Data already there comes
  // before everything else, so a refresh that is running or has failed doesn't take the list off
  // the screen.
  const CatalogSectionLoader& l = loader();
  const CatalogSection mapped = loaderSectionOf(section);
  const SectionStatus status = l.statusOf(mapped);
  const std::optional<ContentSection> running = phoneContentOf(l.runningSection());
  if (isVodSection(section)) {
    if (status.hasData) return PhoneSectionState::ready();
    if (!status.loading) {
      // This section isn't loading here, so busy carries the section that is; requestLoad would
      // refuse a new load in the same situation.
      if (running) return {PhoneLoadKind::busy, std::nullopt, running};
      if (status.stage == u"error")
        return PhoneSectionState::failed(user_error_map::sectionFailureKey(status.failure, /*live=*/false));
      // Without a request there is nothing to wait for, so the section is idle, not checking or
      // empty.
      if (!requested) return PhoneSectionState::idle();
      // Empty only once a load has really ended: between the request and the loader's first
      // status the section still reads as idle.
      if (_loadEnded.contains(int(section)) || status.lastSyncMs) return PhoneSectionState::empty();
      return PhoneSectionState::checking();
    }
    return {PhoneLoadKind::preparing, phonePanelOf(status), std::nullopt};
  }
  // The test uses the list after the hide setting. A playlist whose live channels are all hidden
  // isn't ready and goes on to the tests below.
  if (!liveSource(section)->isEmpty()) return PhoneSectionState::ready();
  if (status.loading) return {PhoneLoadKind::preparing, phonePanelOf(status), std::nullopt};
  if (running) return {PhoneLoadKind::busy, std::nullopt, running};
  if (status.stage == u"error")
    return PhoneSectionState::failed(user_error_map::sectionFailureKey(status.failure, /*live=*/true));
  // An empty live list needs proof before it reads as empty: a sync time or the loader's own
  // report of an empty result. With neither, a section nobody asked for is idle, and one that was
  // asked for and has no data flag falls through to checking.
  if (!requested || status.hasData || status.lastSyncMs || l.liveReportedEmpty()) {
    return !status.lastSyncMs && !l.liveReportedEmpty() ? PhoneSectionState::idle() : PhoneSectionState::empty();
  }
  return PhoneSectionState::checking();
}

namespace {
platform::Task<void> phoneRunLoad(QPointer<ServicesPhoneBrowserBackend> self, CatalogSectionLoader* loader,
                                  CatalogSection section, bool force, int key) {
  // A free coroutine with its own copies of everything it needs, so it can outlast the backend.
  // The loader is a plain pointer and must still exist when the wait ends.
  auto asking = loader->askSection(section, force);
  const bool answered = co_await asking;
  if (self) self->noteLoadEnded(key, answered);
}
}  // namespace

void ServicesPhoneBrowserBackend::noteLoadEnded(int sectionKey, bool answered) {
  // A load that was answered lets stateOf report empty instead of checking. One that wasn't is
  // kept apart, so the section isn't called empty on the strength of a load that gave no answer.
  // Both cases emit changed, because either can alter what the view should show.
  if (answered) _loadEnded.insert(sectionKey);
  else _unanswered.insert(sectionKey);
  emit changed();
}

// Reading the mark also clears it, so one unanswered load is reported once; a second call returns
// false until another load goes unanswered.
bool ServicesPhoneBrowserBackend::takeUnansweredLoad(ContentSection section) { return _unanswered.remove(int(section)); }

// Returns whether a load was started. One load runs at a time across the sections, so a running
// load of any section refuses this one, even when forced.
bool ServicesPhoneBrowserBackend::requestLoad(ContentSection section, bool force) {
  CatalogSectionLoader& l = loader();
  const CatalogSection mapped = loaderSectionOf(section);
  if (l.statusOf(mapped).loading || l.runningSection()) return false;
  // Both marks of the previous load go before the new one starts. Cleared afterwards, they could
  // wipe out the result of a load that ends at once.
  _loadEnded.remove(int(section));
  _unanswered.remove(int(section));
  auto started = phoneRunLoad(QPointer<ServicesPhoneBrowserBackend>(this), &l, mapped, force, int(section));
  Q_UNUSED(started)
  return true;
}

// A small value to compare with an earlier one. Movies and series use the loader's revision, data
// flag and count; live and radios use the identity of the playlist data and the size of the list
// after hiding, and leave the other fields at their defaults.
PhoneDataToken ServicesPhoneBrowserBackend::dataToken(ContentSection section) {
  PhoneDataToken t;
  if (isVodSection(section)) {
    const SectionStatus status = loader().statusOf(loaderSectionOf(section));
    t.a = loader().revision();
    t.hasData = status.hasData;
    t.count = status.count;
    return t;
  }
  const PlaylistDataPtr d = data();
  t.data = d.get();
  t.a = liveSource(section)->size();
  return t;
}

// ---- names and counts ------------------------------------------------------------------------

platform::Task<std::shared_ptr<PreparedStoreReader>> ServicesPhoneBrowserBackend::readerFor(QString section) {
  // The reader is asked for at the loader's current revision. The result can be null, and each
  // caller tests it before use.
  auto opening = prepared().reader(section, loader().revision());
  std::shared_ptr<PreparedStoreReader> reader = co_await opening;
  co_return reader;
}

// Must be awaited before visibleCount is read, since names, counts and listings rely on the counts
// it leaves. The last reader handled is remembered, which makes repeated calls for it free; there
// is one memory for the whole backend, so switching between movies and series applies the setting
// again.
platform::Task<void> ServicesPhoneBrowserBackend::applyHide(QString section, std::shared_ptr<PreparedStoreReader> reader) {
  if (!reader || reader == _hideReader) co_return;
  QPointer<ServicesPhoneBrowserBackend> self(this);
  auto applying = prepared().applyHideArabic(section, reader, _hideArabic);
  co_await applying;
  // Noted only after the wait, so a reader whose setting is still being applied isn't taken for
  // finished.
  if (self) self->_hideReader = reader;
}

platform::Task<QStringList> ServicesPhoneBrowserBackend::liveCategories(ContentSection section) {
  const ChannelListPtr src = liveSource(section);
  if (src->isEmpty()) co_return QStringList();
  QPointer<ServicesPhoneBrowserBackend> self(this);
  // A large list gives the event loop a turn before the index work. The backend may be destroyed
  // in that turn, hence the test before its members are used again.
  if (src->size() >= kBigLive) {
    auto yielding = yieldToLoop();
    co_await yielding;
    if (!self) co_return QStringList();
  }
  BrowserSectionIndex& index = BrowserIndexCache::acquire(data())->section(contentSectionName(section));
  QStringList out = index.orderFor(_sortMode, *src);
  co_return out;
}

platform::Task<QStringList> ServicesPhoneBrowserBackend::vodNames(ContentSection section) {
  const QString name = sectionName(loaderSectionOf(section));
  // Putting Arabic categories first is a setting for series alone; movies pass false whatever the
  // preference says.
  const bool arabicFirst = section == ContentSection::series && ContentOrderPref::seriesArabicFirst();
  const bool useCollation = section == ContentSection::series;
  QPointer<ServicesPhoneBrowserBackend> self(this);
  QStringList names;
  if (loader().usePreparedFor(loaderSectionOf(section))) {
    auto opening = readerFor(name);
    std::shared_ptr<PreparedStoreReader> reader = co_await opening;
    if (!self || !reader) co_return QStringList();
    // Applied again only when the reader or the setting differs from the last time, as both are
    // remembered after the wait.
    if (reader != _arabicFirstReader || arabicFirst != _arabicFirstOn) {
      auto applying = prepared().applyArabicFirst(name, reader, arabicFirst);
      co_await applying;
      if (!self) co_return QStringList();
      _arabicFirstReader = reader;
      _arabicFirstOn = arabicFirst;
    }
    auto hiding = applyHide(name, reader);
    co_await hiding;
    if (!self) co_return QStringList();
    const auto& cats = reader->categories();
    for (std::size_t i = 0; i < cats.size(); ++i) {
      // With hiding on, a category left with no visible item is dropped from the names;
      // categoryCounts skips it by the same test, so the two stay in step. With hiding off, empty
      // categories remain.
      if (_hideArabic && reader->visibleCount(qint64(i)) <= 0) continue;
      names.append(cats[i].name);
    }
    // With the prepared store no list of hidden names is kept, so the search's excluded categories
    // hold only what the lock blocks.
    _hiddenArabic.remove(int(section));
  } else {
    auto reading = database().sectionCategories(name, _hideArabic);
    const QList<CatalogCategoryEntry> entries = co_await reading;
    if (!self) co_return QStringList();
    for (const CatalogCategoryEntry& e : entries) names.append(e.name);
    if (_hideArabic) {
      names = ArabicContent::filterCategoryNames(names);
      // A second read without the filter, because the first may already lack the hidden
      // categories. Their names are worked out from the full list and stored for masterFetch,
      // which excludes them from the search.
      auto readingAll = database().sectionCategories(name, false);
      const QList<CatalogCategoryEntry> all = co_await readingAll;
      if (!self) co_return QStringList();
      QStringList allNames;
      for (const CatalogCategoryEntry& e : all) allNames.append(e.name);
      const QSet<QString> arabic = ArabicContent::arabicCategorySet(allNames);
      _hiddenArabic.insert(int(section), QStringList(arabic.begin(), arabic.end()));
    }
  }
  QStringList ordered = orderCategoryNames(names, _sortMode, arabicFirst, useCollation);
  co_return ordered;
}

platform::Task<QStringList> ServicesPhoneBrowserBackend::categoryNames(ContentSection section) {
  QPointer<ServicesPhoneBrowserBackend> self(this);
  QStringList names;
  if (isVodSection(section)) {
    auto reading = vodNames(section);
    names = co_await reading;
  } else {
    auto reading = liveCategories(section);
    names = co_await reading;
  }
  // masterFetch checks these names against the lock to build its excluded categories. Until this
  // has run for a section, that list has no locked names, and phoneMasterPage alone drops the
  // blocked hits.
  if (self) self->_lastNames.insert(int(section), names);
  co_return names;
}

// Movies and series take their counts from the store, while live and radios are tallied here and
// cached. Categories have no entry when they are hidden, and an empty result can also mean that
// the reader was missing.
platform::Task<QHash<PhoneCat, int>> ServicesPhoneBrowserBackend::categoryCounts(ContentSection section) {
  QHash<PhoneCat, int> out;
  QPointer<ServicesPhoneBrowserBackend> self(this);
  if (isVodSection(section)) {
    const QString name = sectionName(loaderSectionOf(section));
    if (loader().usePreparedFor(loaderSectionOf(section))) {
      auto opening = readerFor(name);
      std::shared_ptr<PreparedStoreReader> reader = co_await opening;
      if (!self || !reader) co_return out;
      auto hiding = applyHide(name, reader);
      co_await hiding;
      if (!self) co_return out;
      const auto& cats = reader->categories();
      for (std::size_t i = 0; i < cats.size(); ++i) {
        const qint64 n = reader->visibleCount(qint64(i));
        if (_hideArabic && n <= 0) continue;
        out.insert(PhoneCat::category(cats[i].name), int(n));
      }
    } else {
      auto reading = database().sectionCategories(name, _hideArabic);
      const QList<CatalogCategoryEntry> entries = co_await reading;
      if (!self) co_return out;
      for (const CatalogCategoryEntry& e : entries) {
        if (_hideArabic && ArabicContent::isArabicCategory(e.name)) continue;
        out.insert(PhoneCat::category(e.name), int(e.count));
      }
    }
    co_return out;
  }
  const ChannelListPtr src = liveSource(section);
  if (src->isEmpty()) co_return out;
  const PlaylistDataPtr d = data();
  // The cached tally is used only for the same data object and the same length. Comparing
  // addresses isn't enough, since a new playlist can be allocated where a freed one was; the weak
  // pointer no longer locks in that case. The length catches a list of another size taken from the
  // same data.
  const bool stale = !_liveCounts || _liveCountsDataId != d.get() || _liveCountsData.lock() != d ||
                     _liveCountsLength != src->size();
  if (stale) {
    // The hash holds each category's position in the list, not its count. For channels in A, B, A
    // it becomes A to 0 and B to 1, and the list becomes (A, 2), (B, 1), in order of first
    // appearance.
    QHash<QString, int> tally;
    QList<std::pair<QString, int>> order;
    for (qsizetype i = 0; i < src->size(); ++i) {
      const QString cat = browserCategoryOf(src->at(i));
      auto it = tally.find(cat);
      if (it == tally.end()) {
        tally.insert(cat, int(order.size()));
        order.append({cat, 1});
      } else {
        ++order[*it].second;
      }
      // A long tally gives the event loop a turn at every kYieldEvery channels. It is built in
      // locals and moved into the members at the end, so a call that comes in during such a turn
      // doesn't see a half-finished cache.
      if ((i + 1) % kYieldEvery == 0) {
        auto yielding = yieldToLoop();
        co_await yielding;
        if (!self) co_return out;
      }
    }
    ++_liveCountBuilds;
    _liveCounts = std::move(order);
    _liveCountsData = d;
    _liveCountsDataId = d.get();
    _liveCountsLength = src->size();
  }
  // The full size would include channels the lock hides, so while the lock restricts there is no
  // entry for "all" rather than a wrong number.
  if (!ParentalGuard::instance().restricting()) out.insert(PhoneCat::all(), int(src->size()));
  for (const auto& [name, n] : *_liveCounts) out.insert(PhoneCat::category(name), n);
  co_return out;
}

// ---- listings --------------------------------------------------------------------------------

platform::Task<ChannelListPtr> ServicesPhoneBrowserBackend::filterVisibleChunked(ChannelListPtr list) {
  ParentalGuard& guard = ParentalGuard::instance();
  // Without a restriction the same pointer goes back uncopied. A null list is passed through as
  // well, which is why listing tests the result before it dereferences it.
  if (!list || list->isEmpty() || !guard.restricting()) co_return list;
  if (list->size() <= kFilterSlice) {
    ChannelListPtr out = guard.filterVisible(list);
    co_return out;
  }
  QPointer<ServicesPhoneBrowserBackend> self(this);
  ChannelList out;
  // Each slice is copied, filtered and appended in turn, which keeps the order, and the loop gets
  // a turn after each one. mid shortens the last slice by itself. If the backend goes away in
  // between, the answer is an empty list, not a partial one.
  for (qsizetype start = 0; start < list->size(); start += kFilterSlice) {
    const auto slice = std::make_shared<const ChannelList>(list->mid(start, kFilterSlice));
    const ChannelListPtr kept = guard.filterVisible(slice);
    if (kept) out.append(*kept);
    auto yielding = yieldToLoop();
    co_await yielding;
    if (!self) co_return std::make_shared<const ChannelList>();
  }
  co_return std::make_shared<const ChannelList>(std::move(out));
}

platform::Task<ChannelList> ServicesPhoneBrowserBackend::favourites(ContentSection section) {
  if (!_s.resolveFavourites) co_return ChannelList();
  // The resolver is asked with a limit of 200, whatever the section.
  auto resolving = _s.resolveFavourites(200);
  const ChannelList all = co_await resolving;
  ChannelList out;
  ParentalGuard& guard = ParentalGuard::instance();
  // Resolved per section: live favourites never crowd movies or series out of their list.
  for (qsizetype i = all.size() - 1; i >= 0; --i) {
    const Channel& c = all.at(i);
    if (!isSectionType(section, c)) continue;
    // The lock is tested on the group and the name of the resolved channel. The loop runs from the
    // last entry to the first, so the list comes out in the reverse of the resolver's order.
    if (guard.isBlocked(c.groupTitle(), c.name())) continue;
    out.append(c);
  }
  co_return out;
}

platform::Task<ChannelList> ServicesPhoneBrowserBackend::recent(ContentSection section) {
  // Live has its own history; the other sections take theirs from the continue-watching list and
  // keep only the entries of their type.
  const QList<Channel> source = section == ContentSection::live ? _s.recentLive() : _s.continueWatching();
  QList<Channel> kept;
  QStringList urls;
  for (const Channel& c : source) {
    if (c.streamUrl().isEmpty() || !isSectionType(section, c)) continue;
    kept.append(c);
    urls.append(c.streamUrl());
  }
  if (kept.isEmpty() || !_s.resolveByUrls) co_return ChannelList();
  // Taken before the call because the list is moved into it; arguments have no fixed order of
  // evaluation, so size() inside the call could see a list already emptied.
  const int limit = int(urls.size());
  auto resolving = _s.resolveByUrls(std::move(urls), limit);
  const ChannelList resolved = co_await resolving;
  // The stored entries give the order and the catalogue gives the items: the loop looks up each
  // kept URL and returns the resolved channel. An entry whose URL no longer resolves drops out,
  // and the lock is tested on the current group and name, not the stored ones.
  QHash<QString, Channel> byUrl;
  for (const Channel& c : resolved) byUrl.insert(c.streamUrl(), c);
  ChannelList out;
  ParentalGuard& guard = ParentalGuard::instance();
  for (const Channel& entry : kept) {
    const auto it = byUrl.constFind(entry.streamUrl());
    if (it == byUrl.cend()) continue;
    if (guard.isBlocked(it->groupTitle(), it->name())) continue;
    out.append(*it);
  }
  co_return out;
}

platform::Task<PhoneListingPtr> ServicesPhoneBrowserBackend::vodCategory(ContentSection section, QString name) {
  const QString sname = sectionName(loaderSectionOf(section));
  QPointer<ServicesPhoneBrowserBackend> self(this);
  if (loader().usePreparedFor(loaderSectionOf(section))) {
    auto opening = readerFor(sname);
    std::shared_ptr<PreparedStoreReader> reader = co_await opening;
    if (!self || !reader) co_return std::make_shared<PhoneListListing>();
    auto hiding = applyHide(sname, reader);
    co_await hiding;
    if (!self) co_return std::make_shared<PhoneListListing>();
    // A name that isn't found leaves -1, which PhonePreparedListing turns into an empty listing.
    // That happens, for instance, when the category was in an earlier revision only.
    int index = -1;
    const auto& cats = reader->categories();
    for (std::size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].name == name) {
        index = int(i);
        break;
      }
    }
    co_return std::make_shared<PhonePreparedListing>(reader, index, preparedOrder());
  }
  const bool descending = _sortMode == ChannelSortMode::za;
  // Everything needed after the count is copied into locals first, so the listing can be built
  // without touching the backend once the wait is over.
  CatalogDatabase* db = &database();
  const bool hide = _hideArabic;
  auto counting = db->sectionViewCount(sname, name, hide);
  const qint64 total = co_await counting;
  co_return std::make_shared<PhoneSqliteListing>(*db, sname, name, descending, hide, int(total));
}

platform::Task<PhoneListingPtr> ServicesPhoneBrowserBackend::listing(ContentSection section, PhoneCat cat) {
  QPointer<ServicesPhoneBrowserBackend> self(this);
  switch (cat.kind) {
    case PhoneCatKind::all: {
      // Movies and series have no combined list, so "all" is empty for them.
      if (isVodSection(section)) co_return std::make_shared<PhoneListListing>();
      const ChannelListPtr src = liveSource(section);
      ChannelListPtr list = src;
      // Only a list of up to kSortLimit channels is sorted here; a longer one keeps its own order
      // even in an alphabetical mode. The sort works on a copy because the source is shared and
      // const, and the descending order is the ascending one reversed.
      if (!src->isEmpty() && src->size() <= kSortLimit &&
          (_sortMode == ChannelSortMode::az || _sortMode == ChannelSortMode::za)) {
        ChannelList sorted = *src;
        sortChannelsDisplayNameAz(sorted);
        if (_sortMode == ChannelSortMode::za) std::reverse(sorted.begin(), sorted.end());
        list = std::make_shared<const ChannelList>(std::move(sorted));
      }
      auto filtering = filterVisibleChunked(list);
      const ChannelListPtr visible = co_await filtering;
      co_return std::make_shared<PhoneListListing>(visible ? *visible : ChannelList());
    }
    case PhoneCatKind::favourites: {
      auto resolving = favourites(section);
      ChannelList items = co_await resolving;
      co_return std::make_shared<PhoneListListing>(std::move(items));
    }
    case PhoneCatKind::recent: {
      auto resolving = recent(section);
      ChannelList items = co_await resolving;
      co_return std::make_shared<PhoneListListing>(std::move(items));
    }
    case PhoneCatKind::category: {
      if (isVodSection(section)) {
        auto opening = vodCategory(section, cat.name);
        PhoneListingPtr made = co_await opening;
        co_return made;
      }
      const ChannelListPtr src = liveSource(section);
      if (src->isEmpty()) co_return std::make_shared<PhoneListListing>();
      // The index already sorts the category for the current mode, so what remains is to take out
      // the channels the lock hides.
      BrowserSectionIndex& index = BrowserIndexCache::acquire(data())->section(contentSectionName(section));
      const ChannelListPtr items = index.itemsOf(cat.name, _sortMode, *src);
      const ChannelListPtr visible = ParentalGuard::instance().filterVisible(items);
      co_return std::make_shared<PhoneListListing>(visible ? *visible : ChannelList());
    }
  }
  co_return std::make_shared<PhoneListListing>();
}

// ---- progress, favourites, search ------------------------------------------------------------

platform::Task<PhoneProgress> ServicesPhoneBrowserBackend::progress(ContentSection section) {
  PhoneProgress out;
  if (section != ContentSection::movies) co_return out;
  try {
    for (const Channel& c : _s.continueWatching()) {
      if (c.type().toLower() != u"movie" || c.id().isEmpty()) continue;
      const std::optional<qint64> pos = _s.vodPosition(c.id());
      const std::optional<qint64> dur = _s.vodDuration(c.id());
      // Both values must be known, and a duration under 1000 counts as unusable; this also rules
      // out a division by zero.
      if (!pos || !dur || *dur < 1000) continue;
      const double fraction = double(*pos) / double(*dur);
      // Both bounds are exclusive, so a film barely begun or nearly finished shows no progress. A
      // position of 30000 in 120000 gives 0.25 and is kept, while 114000 in 120000 gives 0.95 and
      // is left out.
      if (fraction > 0.01 && fraction < 0.95) out.insert(c.id(), fraction);
    }
  } catch (...) {
    // What was gathered so far is the answer.
  }
  co_return out;
}

bool ServicesPhoneBrowserBackend::isFavourite(const Channel& item) { return _s.isFavourite(item); }

platform::Task<void> ServicesPhoneBrowserBackend::toggleFavourite(Channel item) {
  if (!_s.toggleFavourite) co_return;
  auto toggling = _s.toggleFavourite(std::move(item));
  co_await toggling;
}

namespace {
// Hits the lock hides are dropped; while the lock restricts the count leaves them out too (the
// drops of the pages read so far for the query are subtracted from the store's total).
struct PhoneMasterDrops {
  QString query;
  QHash<int, int> byOffset;
};

platform::Task<std::optional<MasterPageResult>> phoneMasterPage(MasterSearchController::PageFetch inner,
                                                                std::shared_ptr<PhoneMasterDrops> drops, QString query,
                                                                int offset, int limit,
                                                                MasterSearchController::StaleTest stale) {
  auto fetching = inner(query, offset, limit, std::move(stale));
  std::optional<MasterPageResult> page = co_await fetching;
  // None from the inner fetch is passed on as it is and leaves the recorded drops untouched.
  if (!page) co_return page;
  ParentalGuard& guard = ParentalGuard::instance();
  // The size before the removal is needed to know how many hits this page lost.
  const qsizetype before = page->hits.size();
  page->hits.removeIf([&](const MasterHit& hit) { return guard.isBlocked(hit.channel.groupTitle(), hit.channel.name()); });
  const int dropped = int(before - page->hits.size());
  // A new query, or the first page read again, starts the record afresh, so drops of an earlier
  // search don't lower the new total.
  if (drops->query != query || offset == 0) {
    drops->query = query;
    drops->byOffset.clear();
  }
  // Keyed by offset so that a page read twice replaces its number instead of adding to it. With a
  // store total of 100, three drops at offset 0 give 97, and two more at offset 50 give 95.
  drops->byOffset.insert(offset, dropped);
  // A negative total is left as it is, and the subtraction stops at 0.
  if (page->total >= 0 && guard.restricting()) {
    int sum = 0;
    for (int n : std::as_const(drops->byOffset)) sum += n;
    page->total = std::max(0, page->total - sum);
  }
  co_return page;
}
}  // namespace

std::optional<PhoneBrowserBackend::PageFetch> ServicesPhoneBrowserBackend::masterFetch(ContentSection section) {
  if (!isVodSection(section)) return std::nullopt;
  const QString name = sectionName(loaderSectionOf(section));
  // The search object is reused while the section stays the same and replaced when it changes.
  if (!_sqliteSearch || _sqliteSearch->section() != name)
    _sqliteSearch = std::make_shared<SqliteMasterSearchBackend>(name, database());
  MasterSearchFetchOptions o;
  o.section = name;
  o.prepared = loader().usePreparedFor(loaderSectionOf(section)) ? &prepared() : nullptr;
  o.sqlite = _sqliteSearch.get();
  QPointer<ServicesPhoneBrowserBackend> self(this);
  CatalogSectionLoader* l = &loader();
  // Read from the loader at each call, unlike the hide setting and the order below, which are
  // fixed when the page function is made. The loader must outlive that function.
  o.generation = [l] { return qint64(l->revision()); };
  const int key = int(section);
  // Also evaluated at call time, so a change of the lock or of the recorded names takes effect
  // without a new page function. Once the backend is gone, nothing is excluded here.
  o.excludedCategories = [self, key] {
    QStringList out;
    if (!self) return out;
    ParentalGuard& guard = ParentalGuard::instance();
    for (const QString& n : self->_lastNames.value(key))
      if (guard.isCategoryBlocked(n)) out.append(n);
    out.append(self->_hiddenArabic.value(key));
    return out;
  };
  const bool hide = _hideArabic;
  o.hideArabic = [hide] { return hide; };
  const PreparedOrder order = preparedOrder();
  o.order = [order] { return order; };
  // The lock's own test runs in the wrapper, which counts what it drops.
  o.isBlocked = [](const MasterHit&) { return false; };
  // The search object lives with the page function.
  auto keepAlive = _sqliteSearch;
  MasterSearchController::PageFetch inner = makeMasterSearchFetch(std::move(o));
  // One record per page function, shared by its pages, because the corrected total depends on the
  // drops of the pages read before.
  auto drops = std::make_shared<PhoneMasterDrops>();
  return PageFetch([inner, drops, keepAlive](QString query, int offset, int limit, MasterSearchController::StaleTest stale) {
    return phoneMasterPage(inner, drops, std::move(query), offset, limit, std::move(stale));
  });
}

platform::Task<void> ServicesPhoneBrowserBackend::prepareSearch(ContentSection section) {
  // Only the prepared store has a names index to build ahead of the search; for every other source
  // this returns at once.
  if (!isVodSection(section) || !loader().usePreparedFor(loaderSectionOf(section))) co_return;
  auto building = prepared().ensureNamesIndex(sectionName(loaderSectionOf(section)), loader().revision());
  co_await building;
}

}  // namespace ombrix
