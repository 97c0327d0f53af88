#include "services/fav/fav_title_lookup.h"

#include <QRegularExpression>
#include <algorithm>

#include "platform/clock.h"
#include "services/async_event.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/fav/fav_channel_lookup.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_link_store.h"
#include "services/search_keys.h"
#include "services/shared_result.h"

namespace ombrix {

using platform::Task;

// ---- pure tests ------------------------------------------------------------------------------

QString FavTitleLookup::queryWords(const QString& query) {
  QStringList words;
  for (const QString& w : query.split(u' ', Qt::SkipEmptyParts))
    if (w != QLatin1String("plus")) words << w;
  return words.isEmpty() ? query : words.join(u' ');
}

namespace {

QString titleLongestOf(const QStringList& parts) {
  QString best;
  for (const QString& p : parts)
    if (p.toUcs4().size() > best.toUcs4().size()) best = p;
  return best;
}

}  // namespace

QString FavTitleLookup::longestAsciiWord(const QString& name) {
  static const QRegularExpression split(QStringLiteral("[^A-Za-z0-9]+"));
  return titleLongestOf(name.split(split, Qt::SkipEmptyParts));
}

QString FavTitleLookup::longestWord(const QString& name) {
  QStringList parts;
  QString cur;
  for (const uint cp : name.toUcs4()) {
    if (QChar::isLetterOrNumber(cp)) {
      cur += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    } else if (!cur.isEmpty()) {
      parts << cur;
      cur.clear();
    }
  }
  if (!cur.isEmpty()) parts << cur;
  return titleLongestOf(parts);
}

bool FavTitleLookup::hasLookupName(const FavRef& ref) {
  return !FavMatch::titleKey(ref.name).isEmpty() && !FavMatch::isPlaceholderName(ref.name) &&
         !syncNameIsFallback(ref.name, ref.url);
}

bool FavTitleLookup::strongFound(const FavRef& ref, const MatchFound& found) {
  if (found.rung == MatchRung::providerId) return true;
  const QString mine = FavMatch::logoKey(ref.logo).value_or(QString());
  return !mine.isEmpty() && mine == FavMatch::logoKey(found.channel.logoUrl()).value_or(QString());
}

// ---- title search ----------------------------------------------------------------------------

namespace {

Task<std::optional<MasterSearchPage>> titleVodSearchRun(std::shared_ptr<FavCatalogView> view, QString section,
                                                        QString query, QString name, qint64 revision, int offset) {
  if (view->usePreparedFor(section)) {
    auto task = view->searchSection(section, query, true, FavTitleLookup::kPageSize, offset, revision);
    std::optional<MasterSearchPage> page = co_await task;
    co_return page;
  }
  QStringList words;
  for (const QString& w : {FavTitleLookup::longestAsciiWord(name), FavTitleLookup::longestWord(name)})
    if (w.toUcs4().size() >= 3 && !words.contains(w)) words << w;
  if (words.isEmpty()) co_return std::nullopt;
  std::optional<MasterSearchPage> last;
  for (const QString& w : words) {
    auto task = view->searchSection(section, w, false, FavTitleLookup::kPageSize, offset, revision);
    last = co_await task;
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
  if (!page || page->state != MasterSearchState::ok) co_return out;
  for (const MasterSearchRow& r : page->rows) out.rows << r.channel;
  out.complete = !page->hasMore && !page->capped;
  if (page->hasMore && page->offset < page->end) {
    const int nextOffset = page->end;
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
    if (tokens.isEmpty()) continue;
    scans << TitleLiveScan{r, info, tokens, {}, 0, 0, false};
  }
  if (scans.isEmpty()) co_return QSet<QString>();
  int n = 0;
  for (const ChannelList& list : {view->liveChannels(), view->radioChannels()}) {
    for (const Channel& c : list) {
      if (++n % 4096 == 0) {
        auto y = yieldToLoop();
        co_await y;
        if (platform::Clock::monotonicMs() > deadline) co_return QSet<QString>();
      }
      const QString norm = titleNormalName(c.name());
      for (TitleLiveScan& s : scans) {
        if (s.capped) continue;
        if (!std::all_of(s.tokens.cbegin(), s.tokens.cend(), [&](const QString& t) { return norm.contains(t); })) continue;
        const TitleInfo ci = FavMatch::info(c.name());
        if (FavMatch::keysEqual(ci, s.info)) {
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
  return int(std::max<qint64>(FavTitleMatcher::kMinLookupMs, deadline - platform::Clock::monotonicMs()));
}

Task<ChannelList> titleResolveWithin(std::shared_ptr<FavCatalogView> view, QStringList urls, int limit, int ms,
                                     bool* complete) {
  try {
    auto shared = SharedResult<ChannelList>::start(FavChannelLookup::resolveChannelsByUrls(view, urls, limit));
    auto waiting = shared.getWithin(ms);
    const std::optional<ChannelList> found = co_await waiting;
    if (!found) *complete = false;
    co_return found.value_or(ChannelList());
  } catch (...) {
    *complete = false;
    co_return ChannelList();
  }
}

}  // namespace

void FavTitleMatcher::forget(const QString& url) {
  _examinedRev.remove(url);
  _extendedRev.remove(url);
  _kept.remove(url);
}

namespace {

// One movie or series name search: a page, a second page when the first was not the last,
// then the extension queries when nothing usable came back.
struct TitleNameOutcome {
  std::optional<MatchResult> result;
  bool complete = false;
  bool extensionComplete = true;  // every extension page was the last one
  bool extensionInTime = true;    // no extension search was cut short by the budget
  bool open = false;              // no usable page: the reference stays open
};

Task<TitleNameOutcome> titleNameSearch(std::shared_ptr<FavCatalogView> view, FavRef ref, bool extend,
                                       std::optional<QString> remembered, qint64 revision, qint64 deadline) {
  TitleNameOutcome out;
  const QString section = ref.kind == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movies");
  const QString query = FavTitleLookup::queryWords(FavMatch::refInfo(ref).key);
  auto first = FavTitleLookup::vodNameSearch(view, section, query, ref.name, revision, titleLeft(deadline));
  const std::optional<MasterSearchPage> page = co_await first;
  if (!page || page->state != MasterSearchState::ok) {
    out.open = true;
    co_return out;
  }
  ChannelList rows;
  for (const MasterSearchRow& r : page->rows) rows << r.channel;
  out.complete = !page->hasMore && !page->capped;
  if (!out.complete && page->hasMore && page->offset < page->end && platform::Clock::monotonicMs() <= deadline) {
    auto second = FavTitleLookup::vodNameSearch(view, section, query, ref.name, revision, titleLeft(deadline), page->end);
    const std::optional<MasterSearchPage> more = co_await second;
    if (more && more->state == MasterSearchState::ok) {
      for (const MasterSearchRow& r : more->rows) rows << r.channel;
      out.complete = !more->hasMore && !more->capped;
    }
  }
  if (!rows.isEmpty()) out.result = FavMatch::match(ref, rows, extend, remembered);
  const MatchNone* none = out.result ? out.result->none() : nullptr;
  if (extend && (!out.result || (none && none->near.isEmpty()))) {
    ChannelList gathered;
    for (const QString& q : FavMatch::extensionQueries(ref)) {
      if (platform::Clock::monotonicMs() > deadline) {
        out.extensionInTime = false;
        break;
      }
      auto more = FavTitleLookup::vodNameSearch(view, section, q, q, revision, titleLeft(deadline));
      const std::optional<MasterSearchPage> extra = co_await more;
      if (!extra || extra->state != MasterSearchState::ok) {
        out.extensionInTime = false;
        continue;
      }
      if (extra->hasMore || extra->capped) out.extensionComplete = false;
      for (const MasterSearchRow& r : extra->rows) gathered << r.channel;
    }
    if (!gathered.isEmpty()) out.result = FavMatch::match(ref, rows + gathered, true, remembered);
  }
  co_return out;
}

}  // namespace

Task<FavTitleMatcher::Outcome> FavTitleMatcher::match(QList<FavRef> refs, bool extend, int nameBudget) {
  Outcome out;
  if (refs.isEmpty() || !_view) co_return out;
  const std::weak_ptr<int> alive = _alive;
  const qint64 deadline = platform::Clock::monotonicMs() + kBudgetMs;
  const qint64 revision = _view->sectionsRevision();
  const auto [active, lines] = _lines ? _lines() : std::pair<std::optional<SyncLine>, QList<SyncLine>>();
  const auto late = [deadline] { return platform::Clock::monotonicMs() > deadline; };

  // Settled references of this catalogue revision are skipped; a kept ambiguous answer is
  // reused while the reference is unchanged.
  QList<FavRef> candidates;
  for (const FavRef& raw : refs) {
    const FavRef r = FavIdent::withIdentity(raw);
    const auto keptIt = _kept.constFind(r.url);
    const Kept* kept = keptIt != _kept.constEnd() && keptIt->revision == revision ? &*keptIt : nullptr;
    const MatchNone* keptNone = kept ? kept->result.none() : nullptr;
    if (_examinedRev.value(r.url, -1) == revision &&
        (!extend || _extendedRev.value(r.url, -1) == revision || (keptNone && !keptNone->near.isEmpty()))) {
      out.examined.insert(r.url);
      out.results.insert(r.url, keptNone ? MatchResult(*keptNone) : MatchResult(MatchNone{}));
      continue;
    }
    if (kept && kept->result.ambiguous() && kept->signature == FavChannelLookup::favSig(r)) {
      out.results.insert(r.url, kept->result);
      continue;
    }
    if (!FavChannelLookup::kindLoaded(*_view, r.kind)) continue;
    if (!FavChannelLookup::favEligible(r.url, lines, active, _links)) continue;
    if (candidates.size() >= kMaxRefs) break;
    candidates << r;
  }
  if (candidates.isEmpty()) co_return out;

  QHash<QString, MatchResult> outcomes;
  QSet<QString> idDone, byName, keep;

  // Links already made: their local URLs still resolve, or the link goes.
  QHash<QString, QString> linked;
  if (_links)
    for (const FavRef& r : candidates)
      if (const auto l = _links->linkOf(r.url)) linked.insert(r.url, *l);
  if (!linked.isEmpty()) {
    bool complete = !_view->sectionLoading();
    const QStringList locals(QSet<QString>(linked.cbegin(), linked.cend()).values());
    auto lookup = titleResolveWithin(_view, locals, int(locals.size()) + 1, titleLeft(deadline), &complete);
    const ChannelList found = co_await lookup;
    if (alive.expired()) co_return out;
    QHash<QString, Channel> byUrl;
    for (const Channel& c : found) byUrl.insert(c.streamUrl(), c);
    for (auto it = linked.cbegin(); it != linked.cend(); ++it) {
      if (byUrl.contains(*it)) out.matched.insert(it.key(), byUrl.value(*it));
      else if (complete && !found.isEmpty() && _links) _links->unlink(it.key());
    }
  }

  // The same stream on this device's own lines (provider id).
  QHash<QString, QStringList> forms;
  QStringList allForms;
  for (const FavRef& r : candidates) {
    if (out.matched.contains(r.url)) continue;
    const QStringList f = FavMatch::candidateUrls(r.url, lines, active);
    if (f.isEmpty()) {
      idDone.insert(r.url);
      continue;
    }
    forms.insert(r.url, f);
    for (const QString& u : f)
      if (!allForms.contains(u)) allForms << u;
  }
  if (!allForms.isEmpty() && !late()) {
    bool complete = !_view->sectionLoading();
    auto lookup = titleResolveWithin(_view, allForms, int(allForms.size()), titleLeft(deadline), &complete);
    const ChannelList found = co_await lookup;
    if (alive.expired()) co_return out;
    QHash<QString, Channel> byUrl;
    for (const Channel& c : found) byUrl.insert(c.streamUrl(), c);
    for (const FavRef& r : candidates) {
      if (!forms.contains(r.url)) continue;
      if (complete) idDone.insert(r.url);
      ChannelList mine;
      for (const QString& u : forms.value(r.url))
        if (byUrl.contains(u)) mine << byUrl.value(u);
      if (mine.isEmpty()) continue;
      const MatchResult result = FavMatch::match(r, mine, false, linked.contains(r.url) ? std::optional<QString>(linked.value(r.url)) : std::nullopt);
      if (const MatchFound* f = result.found()) {
        out.matched.insert(r.url, f->channel);
        outcomes.insert(r.url, result);
      }
    }
  }

  // Names, spread over calls: the least tried references first.
  QList<FavRef> named;
  for (const FavRef& r : candidates)
    if (!out.matched.contains(r.url) && FavTitleLookup::hasLookupName(r)) named << r;
  std::stable_sort(named.begin(), named.end(),
                   [this](const FavRef& a, const FavRef& b) { return _attempts.value(a.url) < _attempts.value(b.url); });
  if (named.size() > nameBudget) named = named.mid(0, std::max(nameBudget, 0));
  for (const FavRef& r : named) _attempts[r.url] += 1;
  if (_attempts.size() > kMaxMemo) _attempts.clear();
  if (!named.isEmpty() && !late()) {
    QList<FavRef> liveRefs;
    for (const FavRef& r : named)
      if (r.kind != QLatin1String("movie") && r.kind != QLatin1String("series")) liveRefs << r;
    if (!liveRefs.isEmpty()) {
      Outcome liveOut;
      auto scan = titleMatchLive(_view, liveRefs, deadline, _links, &liveOut);
      const QSet<QString> final = co_await scan;
      if (alive.expired()) co_return out;
      for (auto it = liveOut.matched.cbegin(); it != liveOut.matched.cend(); ++it) out.matched.insert(it.key(), *it);
      for (auto it = liveOut.results.cbegin(); it != liveOut.results.cend(); ++it) {
        outcomes.insert(it.key(), *it);
        if (it->ambiguous()) keep.insert(it.key());
      }
      byName.unite(final);
    }
    for (const FavRef& r : named) {
      if (r.kind != QLatin1String("movie") && r.kind != QLatin1String("series")) continue;
      if (late()) break;
      const std::optional<QString> remembered = _links ? _links->linkOf(r.url) : std::nullopt;
      auto search = titleNameSearch(_view, r, extend, remembered, revision, deadline);
      const TitleNameOutcome name = co_await search;
      if (alive.expired()) co_return out;
      if (name.open) continue;
      const bool settledSearch = name.complete && name.extensionInTime;
      if (!name.result) {
        if (settledSearch) byName.insert(r.url);
        continue;
      }
      if (const MatchAmbiguous* a = name.result->ambiguous()) {
        outcomes.insert(r.url, *name.result);
        if (name.complete && (name.extensionComplete || !a->reasons.contains(AmbiguityReason::extension)))
          keep.insert(r.url);
      } else if (name.result->none()) {
        if (settledSearch) {
          outcomes.insert(r.url, *name.result);
          byName.insert(r.url);
        }
      } else if (const MatchFound* f = name.result->found()) {
        // A weak find from a search that did not finish is not trusted: tried again later.
        if (name.complete || FavTitleLookup::strongFound(r, *f)) {
          out.matched.insert(r.url, f->channel);
          outcomes.insert(r.url, *name.result);
        }
      }
    }
  }

  // Settling: what was decided for this revision is not searched again.
  for (const FavRef& r : candidates) {
    if (out.matched.contains(r.url)) continue;
    const bool settled = (!FavTitleLookup::hasLookupName(r) && idDone.contains(r.url)) || byName.contains(r.url);
    const auto it = outcomes.constFind(r.url);
    if (!settled) {
      if (it != outcomes.constEnd() && it->ambiguous()) {
        out.results.insert(r.url, *it);
        if (keep.contains(r.url)) _kept.insert(r.url, Kept{*it, revision, FavChannelLookup::favSig(r)});
      }
      continue;
    }
    _examinedRev.insert(r.url, revision);
    if (extend) _extendedRev.insert(r.url, revision);
    out.examined.insert(r.url);
    const MatchNone none = (it != outcomes.constEnd() && it->none()) ? *it->none() : MatchNone{};
    out.results.insert(r.url, none);
    if (!none.near.isEmpty()) _kept.insert(r.url, Kept{MatchResult(none), revision, FavChannelLookup::favSig(r)});
    else _kept.remove(r.url);
  }
  if (_kept.size() > kMaxMemo || _extendedRev.size() > kMaxMemo) {
    _kept.clear();
    _extendedRev.clear();
  }

  for (auto it = out.matched.cbegin(); it != out.matched.cend(); ++it) {
    if (_links && !it->streamUrl().isEmpty()) _links->link(it.key(), it->streamUrl());
    const auto o = outcomes.constFind(it.key());
    out.results.insert(it.key(), o != outcomes.constEnd() && o->found() ? *o : MatchResult(MatchFound{*it, MatchRung::name}));
    out.examined.insert(it.key());
  }
  co_return out;
}

Task<QSet<QString>> FavTitleMatcher::matchLiveByName(std::shared_ptr<FavCatalogView> view, QList<FavRef> refs,
                                                     qint64 deadlineMs, FavLinkStore* links, Outcome* out) {
  if (!view || !out) co_return QSet<QString>();
  auto scan = titleMatchLive(std::move(view), std::move(refs), deadlineMs, links, out);
  QSet<QString> settled = co_await scan;
  co_return settled;
}

Task<QHash<QString, Channel>> FavTitleMatcher::matchForeignTitles(QList<FavRef> refs) {
  auto task = match(std::move(refs));
  const Outcome out = co_await task;
  co_return out.matched;
}

}  // namespace ombrix
