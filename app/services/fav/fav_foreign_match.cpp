/*
 * Finds a channel in the loaded catalogue for favourites that came from elsewhere, going from
 * cheap exact evidence to costly title searches within one time budget. match completes the
 * references, skips what Memo already answers, then tries stored links, stream id forms and names
 * in that order; a reference matched in one step is left out of the next. The steps fill shared
 * working sets, which the settling step turns into results and Memo entries. An unfinished lookup
 * must not count as proof of absence, so completeness is tracked beside the rows found.
 */
#include "services/fav/fav_foreign_match.h"

#include <algorithm>

#include "platform/clock.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_channel_lookup.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/fav_title_lookup.h"
#include "platform/shared_result.h"
#include "utils/fav_match.h"

namespace ombrix {

using platform::Task;

// State kept between calls, keyed by favourite URL. The matcher holds the lasting strong reference
// and a running match holds a weak one, so the matcher's destruction shows there as an expired
// pointer.
struct FavForeignMatcher::Memo {
  struct Kept {
    std::optional<MatchResult> result;
    qint64 revision = 0;
    // favSig of the reference when the result was kept; an ambiguity is reused while it still
    // agrees.
    size_t signature = 0;
  };
  QHash<QString, qint64> examinedRevision;
  // Settled by a call with extend. Kept apart from examinedRevision because a plain call has not
  // tried the extension queries.
  QHash<QString, qint64> extendedRevision;
  // Orders the title searches. forget leaves it alone, so a forgotten URL keeps its place in the
  // queue.
  QHash<QString, int> nameAttempts;
  QHash<QString, Kept> kept;
};

FavForeignMatcher::FavForeignMatcher(std::shared_ptr<FavCatalogView> view, LinksFn links, LinesFn lines)
    : _view(std::move(view)), _links(std::move(links)), _lines(std::move(lines)), _memo(std::make_shared<Memo>()) {}

FavForeignMatcher::~FavForeignMatcher() = default;

int FavForeignMatcher::nameAttempts(const QString& url) const { return _memo->nameAttempts.value(url); }

void FavForeignMatcher::forget(const QString& url) {
  _memo->examinedRevision.remove(url);
  _memo->extendedRevision.remove(url);
  _memo->kept.remove(url);
}

bool FavForeignMatcher::settledAt(const QString& url, qint64 revision) const {
  return _memo->examinedRevision.value(url, -1) == revision;
}

namespace {

// The call's stopwatch on the monotonic clock (a FakeClock in tests).
struct ForeignBudget {
  qint64 start = platform::Clock::monotonicMs();
  qint64 elapsed() const { return platform::Clock::monotonicMs() - start; }
  bool late() const { return elapsed() > FavForeignMatcher::kBudgetMs; }
  // Not less than kMinWaitMs: with 3,900 ms gone, 100 ms would remain and 200 is returned, so a
  // lookup started near the end may run a little past the budget. With 1,000 ms gone it is 3,000.
  int left() const {
    return int(std::max<qint64>(FavForeignMatcher::kMinWaitMs, FavForeignMatcher::kBudgetMs - elapsed()));
  }
};

// Channels by URL within ms; a lookup that does not finish in time found nothing and is
// not complete.
Task<ChannelList> foreignResolveWithin(std::shared_ptr<FavCatalogView> view, QStringList urls, int limit, int ms,
                                       bool* complete) {
  try {
    auto shared = SharedResult<ChannelList>::start(FavChannelLookup::resolveChannelsByUrls(view, urls, limit));
    auto waiting = shared.getWithin(ms);
    const std::optional<ChannelList> found = co_await waiting;
    // complete is lowered here and not raised, so a false set by the caller, as when a section is
    // loading, stays false.
    if (!found) *complete = false;
    co_return found.value_or(ChannelList());
  } catch (...) {
    *complete = false;
    co_return ChannelList();
  }
}

// The word plus is dropped from the search text unless nothing else is left: the key "news plus"
// gives "news", the key "plus" stays.
QString foreignQueryOf(const FavRef& ref) {
  const QString key = FavMatch::titleKey(ref.name);
  QStringList words;
  for (const QString& w : key.split(u' ', Qt::SkipEmptyParts))
    if (w != QLatin1String("plus")) words << w;
  return words.isEmpty() ? key : words.join(u' ');
}

bool foreignIsVod(const FavRef& ref) {
  return ref.kind == QLatin1String("movie") || ref.kind == QLatin1String("series");
}

}  // namespace

// The arguments are taken by value because the coroutine goes on after the caller's own may be
// gone. A reference that ends up in none of the three result sets is still open and can be passed
// again.
Task<ForeignMatch> FavForeignMatcher::match(QList<FavRef> refs, bool extend, QHash<QString, Channel> into,
                                            int nameBudget) {
  ForeignMatch out;
  out.matched = std::move(into);
  if (refs.isEmpty()) co_return out;
  // To be tested after a co_await before this or _memo is used: the matcher may have been
  // destroyed during the wait. view is copied for the same reason.
  const std::weak_ptr<Memo> alive = _memo;
  const std::shared_ptr<FavCatalogView> view = _view;
  if (!view) co_return out;
  const ForeignBudget budget;
  try {
    // Read once, before the first wait. If a section reloads during the call, the results are
    // filed under the old revision and the next call searches again.
    const qint64 revision = view->sectionsRevision();
    FavLinkStore* store = _links ? _links() : nullptr;
    const auto [active, lines] = _lines ? _lines() : std::pair<std::optional<SyncLine>, QList<SyncLine>>();
    for (FavRef& r : refs) r = FavIdent::withIdentity(r);

    // Settled at this revision, or a kept ambiguity of an unchanged reference: skipped.
    QList<FavRef> open;
    {
      Memo& memo = *_memo;
      for (const FavRef& r : refs) {
        const auto kept = memo.kept.constFind(r.url);
        const bool keptNow = kept != memo.kept.constEnd() && kept->revision == revision && kept->result;
        const MatchNone* keptNone = keptNow ? kept->result->none() : nullptr;
        // An extended call is not satisfied by a plain settling: settled at revision 7 without
        // extend, a reference is opened again by a call with extend at 7, unless near misses were
        // kept for it.
        if (memo.examinedRevision.value(r.url, -1) == revision &&
            (!extend || memo.extendedRevision.value(r.url, -1) == revision || (keptNone && !keptNone->near.isEmpty()))) {
          out.examined.insert(r.url);
          out.results.insert(r.url, keptNone ? MatchResult(*keptNone) : MatchResult(MatchNone{}));
          continue;
        }
        if (keptNow && kept->result->ambiguous() && kept->signature == FavChannelLookup::favSig(r)) {
          out.results.insert(r.url, *kept->result);
          continue;
        }
        open << r;
      }
    }

    QList<FavRef> candidates;
    for (const FavRef& r : open) {
      // References past the cap get no result and stay open; a later call reaches them once
      // earlier ones are settled.
      if (candidates.size() >= kMaxRefs) break;
      // A kind that is not loaded is passed over, or its titles would be settled as absent.
      if (FavChannelLookup::kindLoaded(*view, r.kind) && FavChannelLookup::favEligible(r.url, lines, active, store))
        candidates << r;
    }
    if (candidates.isEmpty()) co_return out;

    QHash<QString, MatchResult> outcome;
    // idDone: the stream id step is finished. settledByName: the title search is finished. keep:
    // an ambiguity that may be remembered for later calls.
    QSet<QString> idDone, settledByName, keep;

    // Links: a link whose local URL is gone goes, but only on a lookup that finished in
    // time, with no section loading, and that found something else.
    QHash<QString, QString> linked;
    if (store)
      for (const FavRef& r : candidates)
        if (const auto l = store->linkOf(r.url)) linked.insert(r.url, *l);
    if (!linked.isEmpty()) {
      bool complete = !view->sectionLoading();
      QStringList locals;
      for (const QString& l : linked)
        if (!locals.contains(l)) locals << l;
      auto lookup = foreignResolveWithin(view, locals, int(linked.size()) + 1, budget.left(), &complete);
      const ChannelList found = co_await lookup;
      if (alive.expired()) co_return out;
      QHash<QString, Channel> byUrl;
      for (const Channel& c : found) byUrl.insert(c.streamUrl(), c);
      for (auto it = linked.cbegin(); it != linked.cend(); ++it) {
        if (byUrl.contains(*it)) {
          out.matched.insert(it.key(), byUrl.value(*it));
        } else if (complete && !found.isEmpty()) {
          store->unlink(it.key());
        }
      }
    }

    // The same stream id on this device's lines.
    QHash<QString, QStringList> forms;
    QStringList allForms;
    for (const FavRef& r : candidates) {
      if (out.matched.contains(r.url)) continue;
      const QStringList f = FavMatch::candidateUrls(r.url, lines, active);
      if (f.isEmpty()) {
        idDone.insert(r.url);
      } else {
        forms.insert(r.url, f);
        allForms << f;
      }
    }
    if (!allForms.isEmpty() && !budget.late()) {
      bool complete = !view->sectionLoading();
      auto lookup = foreignResolveWithin(view, allForms, int(allForms.size()), budget.left(), &complete);
      const ChannelList found = co_await lookup;
      if (alive.expired()) co_return out;
      QHash<QString, Channel> byUrl;
      for (const Channel& c : found) byUrl.insert(c.streamUrl(), c);
      for (const FavRef& r : candidates) {
        const auto f = forms.constFind(r.url);
        if (f == forms.constEnd()) continue;
        if (complete) idDone.insert(r.url);
        ChannelList chans;
        for (const QString& u : *f)
          if (byUrl.contains(u)) chans << byUrl.value(u);
        if (chans.isEmpty()) continue;
        const std::optional<QString> remembered = store ? store->linkOf(r.url) : std::nullopt;
        // An equal id on another line can be a different title, so the channel must also pass the
        // matching. A refusal leaves no outcome and the reference goes on to the title search.
        const MatchResult result = FavMatch::match(r, chans, false, remembered);
        if (const MatchFound* hit = result.found()) {
          out.matched.insert(r.url, hit->channel);
          outcome.insert(r.url, result);
        }
      }
    }

    // Title searches for the least tried references with a usable name.
    QList<FavRef> named;
    for (const FavRef& r : candidates)
      if (!out.matched.contains(r.url) && FavTitleLookup::hasLookupName(r)) named << r;
    {
      Memo& memo = *_memo;
      // Stable, so equal counts keep the caller's order: counts 2, 0, 1, 0 for A, B, C, D give B,
      // D, C, A, and a budget of 2 searches B and D.
      std::stable_sort(named.begin(), named.end(), [&memo](const FavRef& a, const FavRef& b) {
        return memo.nameAttempts.value(a.url) < memo.nameAttempts.value(b.url);
      });
      named = named.mid(0, std::max(nameBudget, 0));
      // Counted before the search runs, so a reference whose search times out also moves back and
      // the others get their turn.
      for (const FavRef& r : named) memo.nameAttempts[r.url] += 1;
      if (memo.nameAttempts.size() > kMaxMemo) memo.nameAttempts.clear();
    }
    if (!named.isEmpty() && !budget.late()) {
      QList<FavRef> liveRefs;
      for (const FavRef& r : named)
        if (!foreignIsVod(r)) liveRefs << r;
      if (!liveRefs.isEmpty()) {
        FavTitleMatcher::Outcome byName;
        auto scan = FavTitleMatcher::matchLiveByName(view, liveRefs, budget.start + kBudgetMs, store, &byName);
        const QSet<QString> settled = co_await scan;
        if (alive.expired()) co_return out;
        for (auto it = byName.matched.cbegin(); it != byName.matched.cend(); ++it) out.matched.insert(it.key(), *it);
        settledByName.unite(settled);
        for (auto it = byName.results.cbegin(); it != byName.results.cend(); ++it) {
          outcome.insert(it.key(), *it);
          if (it->ambiguous()) keep.insert(it.key());
        }
      }
      for (const FavRef& r : named) {
        if (!foreignIsVod(r)) continue;
        if (budget.late()) break;
        const QString section = r.kind == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movies");
        auto search = FavTitleLookup::vodNameSearch(view, section, foreignQueryOf(r), r.name, revision, budget.left());
        const std::optional<MasterSearchPage> page = co_await search;
        if (alive.expired()) co_return out;
        if (!page || page->state != MasterSearchState::ok) continue;
        // Complete means that no hits were held back; a none drawn from part of the hits is not
        // settled.
        bool complete = !page->hasMore && !page->capped;
        ChannelList found;
        for (const MasterSearchRow& row : page->rows) found << row.channel;
        // One more page at most. The test of offset against end makes sure that the first page
        // moved forward; a first page from 0 to 50 is followed by one from 50.
        if (!complete && page->hasMore && page->offset < page->end && !budget.late()) {
          auto more = FavTitleLookup::vodNameSearch(view, section, foreignQueryOf(r), r.name, revision, budget.left(),
                                                    page->end);
          const std::optional<MasterSearchPage> next = co_await more;
          if (alive.expired()) co_return out;
          if (next && next->state == MasterSearchState::ok) {
            for (const MasterSearchRow& row : next->rows) found << row.channel;
            complete = !next->hasMore && !next->capped;
          }
        }
        const std::optional<QString> remembered = store ? store->linkOf(r.url) : std::nullopt;
        // Unset means that no rows came back; a none means that rows were compared and refused.
        std::optional<MatchResult> result;
        if (!found.isEmpty()) result = FavMatch::match(r, found, extend, remembered);
        // extInTime false: an extension query went unanswered, which keeps a none open.
        // extComplete false: an answer was cut short, which matters for an ambiguity that rests on
        // an extension.
        bool extComplete = true;
        bool extInTime = true;
        if (extend && (!result || (result->none() && result->none()->near.isEmpty()))) {
          ChannelList gathered;
          for (const QString& q : FavMatch::extensionQueries(r)) {
            if (budget.late()) {
              extInTime = false;
              break;
            }
            auto ext = FavTitleLookup::vodNameSearch(view, section, q, q, revision, budget.left());
            const std::optional<MasterSearchPage> extPage = co_await ext;
            if (alive.expired()) co_return out;
            if (!extPage || extPage->state != MasterSearchState::ok) {
              extInTime = false;
              break;
            }
            if (extPage->hasMore || extPage->capped) extComplete = false;
            for (const MasterSearchRow& row : extPage->rows) gathered << row.channel;
          }
          if (!gathered.isEmpty()) result = FavMatch::match(r, found + gathered, true, remembered);
        }
        if (!result) {
          if (complete && extInTime) {
            settledByName.insert(r.url);
            outcome.insert(r.url, MatchNone{});
          }
        } else if (const MatchAmbiguous* amb = result->ambiguous()) {
          outcome.insert(r.url, *result);
          // An ambiguity from partial rows is reported but not remembered, since the missing rows
          // could decide it.
          if (complete && (extComplete || !amb->reasons.contains(AmbiguityReason::extension))) keep.insert(r.url);
        } else if (result->none()) {
          if (complete && extInTime) {
            outcome.insert(r.url, *result);
            settledByName.insert(r.url);
          }
        } else if (const MatchFound* hit = result->found()) {
          // A weak find on a partial search may be the wrong title: it waits for a full one.
          if (complete || FavTitleLookup::strongFound(r, *hit)) {
            out.matched.insert(r.url, hit->channel);
            outcome.insert(r.url, *result);
          }
        }
      }
    }

    // Settling: what is settled is skipped until the catalogue changes.
    {
      Memo& memo = *_memo;
      for (const FavRef& r : candidates) {
        if (out.matched.contains(r.url)) continue;
        // A reference with a usable name is settled by the title search alone; after the id step
        // it stays open until its turn in nameBudget comes.
        const bool settled =
            (!FavTitleLookup::hasLookupName(r) && idDone.contains(r.url)) || settledByName.contains(r.url);
        const auto oc = outcome.constFind(r.url);
        if (!settled) {
          if (oc != outcome.constEnd() && oc->ambiguous()) {
            out.results.insert(r.url, *oc);
            if (keep.contains(r.url))
              memo.kept.insert(r.url, Memo::Kept{*oc, revision, FavChannelLookup::favSig(r)});
          }
          continue;
        }
        memo.examinedRevision.insert(r.url, revision);
        if (extend) memo.extendedRevision.insert(r.url, revision);
        out.examined.insert(r.url);
        const MatchNone none = oc != outcome.constEnd() && oc->none() ? *oc->none() : MatchNone{};
        out.results.insert(r.url, none);
        // Near misses are kept so that a skipped call at this revision can return them again.
        if (!none.near.isEmpty()) {
          memo.kept.insert(r.url, Memo::Kept{MatchResult(none), revision, FavChannelLookup::favSig(r)});
        } else {
          memo.kept.remove(r.url);
        }
      }
      // Both are emptied together. Plain calls still skip settled URLs through examinedRevision,
      // while extended ones search again.
      if (memo.kept.size() > kMaxMemo || memo.extendedRevision.size() > kMaxMemo) {
        memo.kept.clear();
        memo.extendedRevision.clear();
      }
    }

    for (auto it = outcome.cbegin(); it != outcome.cend(); ++it)
      if (it->found()) out.results.insert(it.key(), *it);
  } catch (...) {
    // What was found so far stands.
  }
  // Every match, also one passed in, becomes a link.
  if (!alive.expired()) {
    FavLinkStore* store = nullptr;
    try {
      store = _links ? _links() : nullptr;
      if (store)
        for (auto it = out.matched.cbegin(); it != out.matched.cend(); ++it)
          if (!it->streamUrl().isEmpty()) store->link(it.key(), it->streamUrl());
    } catch (...) {
    }
  }
  for (auto it = out.matched.cbegin(); it != out.matched.cend(); ++it) out.examined.insert(it.key());
  co_return out;
}

// Runs without extension queries and with the default of 10 title searches, so a longer list of
// unmatched names takes several calls.
Task<QHash<QString, Channel>> FavForeignMatcher::matchForeignTitles(QList<FavRef> refs) {
  auto task = match(std::move(refs));
  const ForeignMatch out = co_await task;
  co_return out.matched;
}

}  // namespace ombrix
