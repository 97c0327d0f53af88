/*
 * Finds channels in the loaded catalogue for references whose URLs belong to another line. The
 * matcher goes from the most exact evidence to the loosest: remembered links, then URL forms on
 * the local lines, then names, and a reference matched by one step is skipped by the next. Movies
 * and series go through paged title searches, while other kinds share one pass over the live and
 * radio lists. All steps draw on one deadline and write to one Outcome, whose matches are finally
 * stored as links for the next call's first step.
 */
#include "services/fav/fav_title_lookup.h"

#include <QRegularExpression>
#include <algorithm>

#include "platform/clock.h"
#include "platform/async_event.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/fav/fav_channel_lookup.h"
#include "services/fav/fav_link_store.h"
#include "utils/search_keys.h"
#include "platform/shared_result.h"

namespace ombrix {

using platform::Task;

// ---- pure tests ------------------------------------------------------------------------------

QString FavTitleLookup::queryWords(const QString& query) {
  QStringList words;
  // The test is exact and case-sensitive: "canal plus sport" becomes "canal sport", while "plus"
  // alone leaves no words and comes back unchanged.
  for (const QString& w : query.split(u' ', Qt::SkipEmptyParts))
    if (w != QLatin1String("plus")) words << w;
  return words.isEmpty() ? query : words.join(u' ');
}

namespace {

QString titleLongestOf(const QStringList& parts) {
  QString best;
  // Lengths are counted in code points, so a surrogate pair counts once. The strict comparison
  // keeps the earliest of equally long words.
  for (const QString& p : parts)
    if (p.toUcs4().size() > best.toUcs4().size()) best = p;
  return best;
}

}  // namespace

// Accented letters act as separators here: "Amélie" splits into "Am" and "lie" and yields "lie".
QString FavTitleLookup::longestAsciiWord(const QString& name) {
  static const QRegularExpression split(QStringLiteral("[^A-Za-z0-9]+"));
  return titleLongestOf(name.split(split, Qt::SkipEmptyParts));
}

QString FavTitleLookup::longestWord(const QString& name) {
  QStringList parts;
  QString cur;
  // Walking code points rather than QChars keeps letters outside the basic plane whole. "Amélie 2"
  // yields "Amélie".
  for (const uint cp : name.toUcs4()) {
    if (QChar::isLetterOrNumber(cp)) {
      cur += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    } else if (!cur.isEmpty()) {
      parts << cur;
      cur.clear();
    }
  }
  // A word that runs to the end of the name has no separator after it to flush it.
  if (!cur.isEmpty()) parts << cur;
  return titleLongestOf(parts);
}

// A reference that fails this gate is left out of name lookups only; the matcher can still find it
// by link or by URL form.
bool FavTitleLookup::hasLookupName(const FavRef& ref) {
  return !FavMatch::titleKey(ref.name).isEmpty() && !FavMatch::isPlaceholderName(ref.name) &&
         !syncNameIsFallback(ref.name, ref.url);
}

bool FavTitleLookup::strongFound(const FavRef& ref, const MatchFound& found) {
  if (found.rung == MatchRung::providerId) return true;
  // A missing logo becomes an empty key on both sides, so the emptiness test stops two absent
  // posters from counting as agreement.
  const QString mine = FavMatch::logoKey(ref.logo).value_or(QString());
  return !mine.isEmpty() && mine == FavMatch::logoKey(found.channel.logoUrl()).value_or(QString());
}

// ---- title search ----------------------------------------------------------------------------

namespace {

Task<std::optional<MasterSearchPage>> titleVodSearchRun(std::shared_ptr<FavCatalogView> view, QString section,
                                                        QString query, QString name, qint64 revision, int offset) {
  // When the prepared search serves the section, its answer stands even if empty; the word search
  // below is not a fallback for it.
  if (view->usePreparedFor(section)) {
    auto task = view->searchSection(section, query, true, FavTitleLookup::kPageSize, offset, revision);
    std::optional<MasterSearchPage> page = co_await task;
    co_return page;
  }
  QStringList words;
  // For "Amélie" this tries "lie" and then "Amélie". A plain ASCII name usually gives the same
  // word twice, and the duplicate is dropped to save a search.
  for (const QString& w : {FavTitleLookup::longestAsciiWord(name), FavTitleLookup::longestWord(name)})
    if (w.toUcs4().size() >= 3 && !words.contains(w)) words << w;
  if (words.isEmpty()) co_return std::nullopt;
  std::optional<MasterSearchPage> last;
  for (const QString& w : words) {
    auto task = view->searchSection(section, w, false, FavTitleLookup::kPageSize, offset, revision);
    last = co_await task;
    // The first word that brings rows decides. If none does, the caller gets whatever the last
    // search answered, which may be nothing.
    if (last && !last->rows.isEmpty()) co_return last;
  }
  co_return last;
}

}  // namespace

Task<std::optional<MasterSearchPage>> FavTitleLookup::vodNameSearch(std::shared_ptr<FavCatalogView> view,
                                                                    QString section, QString query, QString name,
                                                                    qint64 revision, int limitMs, int offset) {
  if (!view) co_return std::nullopt;
  try {
    auto shared = SharedResult<std::optional<MasterSearchPage>>::start(
        titleVodSearchRun(view, section, query, name, revision, offset));
    auto waiting = shared.getWithin(std::max(limitMs, 1));
    // The outer optional is empty when time ran out, the inner one when the search itself had no
    // answer; both reach the caller as no page.
    std::optional<std::optional<MasterSearchPage>> page = co_await waiting;
    co_return page ? *page : std::nullopt;
  } catch (...) {
    co_return std::nullopt;
  }
}

Task<CwSearch> FavTitleLookup::searchTitles(std::shared_ptr<FavCatalogView> view, QString kind, QString query,
                                            QString name, int limitMs, int offset) {
  const QString words = queryWords(query);
  const QString section = kind == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movies");
  const qint64 revision = view ? view->sectionsRevision() : 0;
  auto task = vodNameSearch(view, section, words, name, revision, limitMs, offset);
  const std::optional<MasterSearchPage> page = co_await task;
  CwSearch out;
  // A timeout, an error or a state other than ok gives an empty result with complete still false,
  // so it can be told apart from a finished search without hits.
  if (!page || page->state != MasterSearchState::ok) co_return out;
  for (const MasterSearchRow& r : page->rows) out.rows << r.channel;
  out.complete = !page->hasMore && !page->capped;
  // The end must lie beyond the offset, otherwise next would request the same page again without
  // ever advancing. A page from 0 to 40 continues at 40.
  if (page->hasMore && page->offset < page->end) {
    const int nextOffset = page->end;
    // Everything is captured by value because next may be called after this coroutine has
    // finished; the shared pointer keeps the view alive until then.
    out.next = [view, kind, query, name, nextOffset](int ms) {
      return FavTitleLookup::searchTitles(view, kind, query, name, ms, nextOffset);
    };
  }
  co_return out;
}

// ---- matching --------------------------------------------------------------------------------

FavTitleMatcher::FavTitleMatcher(std::shared_ptr<FavCatalogView> view, FavLinkStore* links, LinesFn lines)
    : _view(std::move(view)), _links(links), _lines(std::move(lines)) {}

namespace {

QString titleNormalName(const QString& raw) {
  QString name = raw;
  // "Canal+" becomes "canal plus ", so a "plus" token can be found in it. Extra blanks do no harm,
  // since tokens are looked up one by one as substrings.
  name.replace(u'+', QStringLiteral(" plus "));
  bool ascii = true;
  for (const QChar c : name)
    if (c.unicode() > 0x7f) {
      ascii = false;
      break;
    }
  if (ascii) {
    name = name.toLower();
    name.remove(u'\'');
    return name;
  }
  return normalizeSearchKey(name);
}

// Progress of one reference through the shared pass. The counters limit how many candidates are
// kept, and capped takes the reference out of the pass and out of the outcome.
struct TitleLiveScan {
  FavRef ref;
  TitleInfo info;
  QStringList tokens;
  ChannelList candidates;
  int equal = 0;
  int compatible = 0;
  bool capped = false;
};

// Live and radio references by name: the URLs whose outcome is final.
Task<QSet<QString>> titleMatchLive(std::shared_ptr<FavCatalogView> view, QList<FavRef> refs, qint64 deadline,
                                   FavLinkStore* links, FavTitleMatcher::Outcome* out) {
  QList<TitleLiveScan> scans;
  for (const FavRef& r : refs) {
    if (!FavTitleLookup::hasLookupName(r)) continue;
    const TitleInfo info = FavMatch::refInfo(r);
    const QStringList tokens = FavMatch::toks(info.key);
    // Without tokens the all_of test below would accept every channel.
    if (tokens.isEmpty()) continue;
    scans << TitleLiveScan{r, info, tokens, {}, 0, 0, false};
  }
  if (scans.isEmpty()) co_return QSet<QString>();
  int n = 0;
  for (const ChannelList& list : {view->liveChannels(), view->radioChannels()}) {
    for (const Channel& c : list) {
      // The count runs across both lists, and the deadline is looked at only on every 4096th
      // channel. Running out returns before any scoring, so out never receives results from a
      // partial scan.
      if (++n % 4096 == 0) {
        auto y = yieldToLoop();
        co_await y;
        if (platform::Clock::monotonicMs() > deadline) co_return QSet<QString>();
      }
      const QString norm = titleNormalName(c.name());
      for (TitleLiveScan& s : scans) {
        if (s.capped) continue;
        // A cheap substring filter that spares most names the full parse. It may let too much
        // through, as "one" is found in "stone"; the key comparisons below decide.
        if (!std::all_of(s.tokens.cbegin(), s.tokens.cend(), [&](const QString& t) { return norm.contains(t); })) continue;
        const TitleInfo ci = FavMatch::info(c.name());
        if (FavMatch::keysEqual(ci, s.info)) {
          // A thousand equal names are kept; one more marks the reference as too ambiguous to
          // settle by name.
          if (s.equal >= 1000) {
            s.capped = true;
            continue;
          }
          ++s.equal;
          s.candidates << c;
        } else if (FavMatch::titlesCompatible(ci.key, s.info.key)) {
          ++s.compatible;
          if (s.compatible <= 200) {
            s.candidates << c;
          } else {
            // From the 201st compatible name on, only a channel with the same stream id and host
            // family is still added, so a late but exact stream is not lost to the limit.
            const auto a = FavMatch::parse(c.streamUrl());
            const auto b = FavMatch::parse(s.ref.url);
            if (a && b && a->streamId == b->streamId && FavMatch::family(a->host) == FavMatch::family(b->host))
              s.candidates << c;
          }
        }
      }
    }
  }
  QSet<QString> final;
  for (const TitleLiveScan& s : scans) {
    if (s.capped) continue;
    const std::optional<QString> remembered = links ? links->linkOf(s.ref.url) : std::nullopt;
    const MatchResult result = FavMatch::match(s.ref, s.candidates, false, remembered);
    out->results.insert(s.ref.url, result);
    out->examined.insert(s.ref.url);
    if (const MatchFound* f = result.found()) {
      out->matched.insert(s.ref.url, f->channel);
      // Found and none are both final. Any other result is recorded in out but left off the
      // returned set, so the caller can see it is unsettled.
      final.insert(s.ref.url);
    } else if (result.none()) {
      final.insert(s.ref.url);
    }
    auto y = yieldToLoop();
    co_await y;
  }
  co_return final;
}

int titleLeft(qint64 deadline) {
  // With 3000 ms left a lookup gets 3000, with 50 left it gets 200. A step begun just before the
  // deadline may therefore run past it.
  return int(std::max<qint64>(FavTitleMatcher::kMinLookupMs, deadline - platform::Clock::monotonicMs()));
}

Task<ChannelList> titleResolveWithin(std::shared_ptr<FavCatalogView> view, QStringList urls, int limit, int ms,
                                     bool* complete) {
  try {
    auto shared = SharedResult<ChannelList>::start(FavChannelLookup::resolveChannelsByUrls(view, urls, limit));
    auto waiting = shared.getWithin(ms);
    const std::optional<ChannelList> found = co_await waiting;
    // The flag is only ever cleared, so callers must set it to true first. It separates URLs that
    // did not resolve from a lookup that did not finish.
    if (!found) *complete = false;
    co_return found.value_or(ChannelList());
  } catch (...) {
    *complete = false;
    co_return ChannelList();
  }
}

}  // namespace

Task<FavTitleMatcher::Outcome> FavTitleMatcher::match(QList<FavRef> refs, bool extend, int nameBudget) {
  Outcome out;
  if (refs.isEmpty() || !_view) co_return out;
  // The matcher may be destroyed while this coroutine is suspended. After each await the token is
  // checked before any member is touched again.
  const std::weak_ptr<int> alive = _alive;
  const qint64 deadline = platform::Clock::monotonicMs() + kBudgetMs;
  const bool loadingAtStart = _view->sectionLoading();
  const auto [active, lines] = _lines ? _lines() : std::pair<std::optional<SyncLine>, QList<SyncLine>>();

  // Links already made: their local URLs still resolve, or the link goes.
  QHash<QString, QString> linked;
  if (_links)
    for (const FavRef& r : refs)
      if (const auto l = _links->linkOf(r.url)) linked.insert(r.url, *l);
  if (!linked.isEmpty()) {
    bool complete = true;
    auto lookup = titleResolveWithin(_view, linked.values(), int(linked.size()) + 1, titleLeft(deadline), &complete);
    const ChannelList found = co_await lookup;
    if (alive.expired()) co_return out;
    QHash<QString, Channel> byUrl;
    for (const Channel& c : found) byUrl.insert(c.streamUrl(), c);
    for (auto it = linked.cbegin(); it != linked.cend(); ++it) {
      if (byUrl.contains(*it)) {
        // A link that still resolves is accepted without scoring, so it has no entry in results.
        out.matched.insert(it.key(), byUrl.value(*it));
        out.examined.insert(it.key());
      } else if (complete && !loadingAtStart && !found.isEmpty() && _links) {
        // Removal needs a finished lookup, no section loading at the start and at least one link
        // resolved. If two of three links resolve, the third goes; if none does, all stay, since
        // the catalogue may simply not be ready.
        _links->unlink(it.key());
      }
    }
  }

  // The same stream on this device's own lines (provider id).
  for (const FavRef& r : refs) {
    if (out.matched.contains(r.url) || platform::Clock::monotonicMs() > deadline) continue;
    const QStringList forms = FavMatch::candidateUrls(r.url, lines, active);
    if (forms.isEmpty()) continue;
    bool complete = true;
    auto lookup = titleResolveWithin(_view, forms, int(forms.size()), titleLeft(deadline), &complete);
    const ChannelList found = co_await lookup;
    if (alive.expired()) co_return out;
    // No channel at these URLs says nothing about the title, so the reference stays unexamined and
    // moves on to the name step.
    if (found.isEmpty()) continue;
    const MatchResult result = FavMatch::match(r, found, extend, linked.contains(r.url) ? std::optional<QString>(linked.value(r.url)) : std::nullopt);
    out.results.insert(r.url, result);
    out.examined.insert(r.url);
    if (const MatchFound* f = result.found()) out.matched.insert(r.url, f->channel);
  }

  // Names, spread over calls: the least tried references first.
  QList<FavRef> byName;
  for (const FavRef& r : refs)
    if (!out.matched.contains(r.url) && FavTitleLookup::hasLookupName(r)) byName << r;
  // With 25 unmatched references and a budget of 10, the first call takes ten, the second the next
  // ten, and the third the last five plus five tried once. The stable sort keeps the given order
  // among equals.
  std::stable_sort(byName.begin(), byName.end(),
                   [this](const FavRef& a, const FavRef& b) { return _attempts.value(a.url) < _attempts.value(b.url); });
  // A negative budget is raised to zero because mid() would read -1 as the whole list.
  if (byName.size() > nameBudget) byName = byName.mid(0, std::max(nameBudget, 0));
  // Clearing bounds the memory and merely restarts the rotation; this call's order is already
  // fixed.
  if (_attempts.size() > kMaxAttemptUrls) _attempts.clear();
  // Attempts count before the searches run, so references cut off by the deadline also move back
  // in the queue.
  for (const FavRef& r : byName) _attempts[r.url] += 1;
  QList<FavRef> liveRefs;
  for (const FavRef& r : byName) {
    if (r.kind != QLatin1String("movie") && r.kind != QLatin1String("series")) {
      liveRefs << r;
      continue;
    }
    // Leaving early may miss live references further on, but the live scan is skipped past the
    // deadline as well.
    if (platform::Clock::monotonicMs() > deadline) break;
    QString key = FavMatch::refInfo(r).key;
    auto search = FavTitleLookup::searchTitles(_view, r.kind, key, r.name, titleLeft(deadline));
    CwSearch page = co_await search;
    if (alive.expired()) co_return out;
    ChannelList rows = page.rows;
    if (extend) {
      // Rows from the extra queries join the first page, so one match call weighs all candidates
      // together.
      for (const QString& q : FavMatch::extensionQueries(r)) {
        if (platform::Clock::monotonicMs() > deadline) break;
        auto more = FavTitleLookup::searchTitles(_view, r.kind, q, q, titleLeft(deadline));
        const CwSearch extra = co_await more;
        if (alive.expired()) co_return out;
        rows << extra.rows;
      }
    }
    // Read again rather than taken from linked, as the first step may have removed the link.
    const std::optional<QString> remembered = _links ? _links->linkOf(r.url) : std::nullopt;
    const MatchResult result = FavMatch::match(r, rows, extend, remembered);
    out.results.insert(r.url, result);
    out.examined.insert(r.url);
    if (const MatchFound* f = result.found()) out.matched.insert(r.url, f->channel);
  }
  if (!liveRefs.isEmpty() && platform::Clock::monotonicMs() <= deadline) {
    auto scan = titleMatchLive(_view, liveRefs, deadline, _links, &out);
    co_await scan;
    if (alive.expired()) co_return out;
  }

  if (_links)
    for (auto it = out.matched.cbegin(); it != out.matched.cend(); ++it)
      if (!it->streamUrl().isEmpty()) _links->link(it.key(), it->streamUrl());
  co_return out;
}

Task<QSet<QString>> FavTitleMatcher::matchLiveByName(std::shared_ptr<FavCatalogView> view, QList<FavRef> refs,
                                                     qint64 deadlineMs, FavLinkStore* links, Outcome* out) {
  // The deadline is an absolute monotonic time, not a duration. An empty answer can mean a null
  // argument, no usable name, a passed deadline or nothing settled.
  if (!view || !out) co_return QSet<QString>();
  auto scan = titleMatchLive(std::move(view), std::move(refs), deadlineMs, links, out);
  QSet<QString> settled = co_await scan;
  co_return settled;
}

Task<QHash<QString, Channel>> FavTitleMatcher::matchForeignTitles(QList<FavRef> refs) {
  // Uses the default name budget without extension, so a long list may need several calls on the
  // same matcher before each name has been tried.
  auto task = match(std::move(refs));
  const Outcome out = co_await task;
  co_return out.matched;
}

}  // namespace ombrix
