// The My Library lists: favourites found in the catalogue loaded now, and those that are
// not, each marked absent, present in another version, or replaceable by a similar title.
// Sure matches of favourites from other provider lines are adopted: the favourite moves
// onto the local URL with its link, reference and identity.
#include <QPointer>

#include "platform/async_event.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "platform/shared_result.h"

namespace ombrix {

using platform::Task;

namespace {

// Live and radio count as one kind when titles are compared. Both the tile index and the lookup
// into it must go through this, or a radio favourite would miss its live tile.
QString libTileKind(const QString& kind) {
  return kind == QLatin1String("live") || kind == QLatin1String("radio") ? QStringLiteral("live") : kind;
}

Channel libUnavailable(const FavRef& ref, const QString& prefix) {
  ChannelFields f;
  // The hash uses the fixed seed 0 and is cut to 32 bits, so the same URL gives the same id on
  // every call; only the prefix changes with the favourite's status.
  f.id = prefix + QString::number(quint32(qHash(ref.url, 0) & 0xffffffffu), 36);
  f.name = ref.name;
  f.streamUrl = ref.url;
  f.logoUrl = ref.logo;
  if (!ref.category.isEmpty()) f.groupTitle = ref.category;
  const bool known = ref.kind == QLatin1String("live") || ref.kind == QLatin1String("movie") ||
                     ref.kind == QLatin1String("series") || ref.kind == QLatin1String("radio");
  // A kind outside the four known ones is shown as live, so the channel always carries a type the
  // lists know.
  f.type = known ? ref.kind : QStringLiteral("live");
  f.catchupDays = 0;
  return Channel(std::move(f));
}

// Adopts what a matching that outlived the library's wait found, once it ends.
Task<void> libAdoptLate(QPointer<FavoritesState> self, SharedResult<ForeignMatch> pending) {
  // Nobody waits for this task's outcome, so a failed matching simply ends it.
  try {
    auto waiting = pending.get();
    const ForeignMatch out = co_await waiting;
    // The matching may end after the state is gone, so the guarded pointer is tested before
    // anything is adopted.
    if (!self || out.matched.isEmpty()) co_return;
    QList<std::pair<QString, Channel>> pairs;
    for (auto it = out.matched.cbegin(); it != out.matched.cend(); ++it) pairs.append({it.key(), *it});
    auto adopt = self->adoptFavoriteLinks(pairs);
    co_await adopt;
  } catch (...) {
  }
}

}  // namespace

// Tells whether a local row already belongs to a different favourite: either a sure match took it,
// or the link store ties another foreign URL to it. With links {A, B} on the row, asking for A
// gives true because of B; with {A} alone it gives false. A failure counts as not claimed.
bool FavoritesState::rowClaimedByOther(const QString& localUrl, const QString& favoriteUrl,
                                       const QSet<QString>& matchedTargets,
                                       const std::optional<QHash<QString, QSet<QString>>>& foreigns) {
  try {
    if (matchedTargets.contains(localUrl)) return true;
    QStringList others;
    // A caller that checks many rows passes the links fetched in one go; without them the store is
    // asked for this row alone.
    if (foreigns) {
      const QSet<QString> set = foreigns->value(localUrl);
      others = QStringList(set.cbegin(), set.cend());
    } else if (_links) {
      others = _links->foreignsOf(localUrl);
    }
    for (const QString& f : others)
      if (f != favoriteUrl) return true;
    return false;
  } catch (...) {
    return false;
  }
}

void FavoritesState::rememberOffer(const QString& favoriteUrl, const Channel& channel) {
  // Room is made only for a new key at the limit, since replacing an offer does not make the map
  // grow.
  if (!_offers.contains(favoriteUrl) && _offers.size() >= kMaxOffers) _offers.removeOldest();
  // The catalogue revision is kept with the offer, because the channel is only known to exist in
  // that catalogue.
  _offers.putNewest(favoriteUrl, {channel, _catalog->sectionsRevision()});
}

std::optional<Channel> FavoritesState::similarOfferFor(const QString& favoriteUrl) const {
  const auto* offer = _offers.find(favoriteUrl);
  // An offer made under an earlier revision is treated as no offer, even while it is still in the
  // map.
  if (!offer || offer->second != _catalog->sectionsRevision()) return std::nullopt;
  return offer->first;
}

// Works in stages: favourites found in the catalogue, references for the missing ones, a matching
// with limited waiting, adoption of sure matches, then a status for the rest. The state can be
// destroyed or changed during any wait, so self is tested after each one and the list so far is
// returned.
Task<LibraryFavorites> FavoritesState::resolveFavoritesForLibrary(int limit, bool matchNames) {
  const QPointer<FavoritesState> self(this);
  LibraryFavorites out;
  auto resolving = resolveFavoriteChannels(limit);
  out.found = co_await resolving;
  if (!self) co_return out;
  _duplicates = 0;
  // Skipped while there are no favourites, so the identities are not pruned against an empty set
  // here.
  if (!_favorites.isEmpty() && _links) {
    try {
      _links->noteIdentFrom(out.found, _set);
      _links->pruneIdent(_set);
    } catch (...) {
    }
  }
  if (_favorites.isEmpty() || out.found.size() >= limit) co_return out;

  QSet<QString> foundUrls;
  for (const Channel& c : out.found) foundUrls.insert(c.streamUrl());
  const auto [active, lines] = syncLines();
  QList<FavRef> refs;
  // Favourites are stored in insertion order, so walking backwards takes the newest first when
  // there are more missing ones than kMaxLibraryRefs.
  for (auto it = _favorites.crbegin(); it != _favorites.crend() && refs.size() < kMaxLibraryRefs; ++it) {
    if (foundUrls.contains(*it) || !_links) continue;
    // Without a stored reference or identity there is nothing to match by or to show, so such a
    // favourite appears in neither list.
    if (!_links->metaOf(*it) && !_links->identOf(*it)) continue;
    if (!FavChannelLookup::favEligible(*it, lines, active, _links)) continue;
    if (auto ref = _links->refOf(*it)) refs << *ref;
  }
  if (refs.isEmpty()) co_return out;

  // The matching is shared so that it can go on after this call stops waiting. A name budget of 0
  // is passed when the caller does not want names matched.
  auto pending = SharedResult<ForeignMatch>::start(
      _foreign->match(refs, true, {}, matchNames ? FavForeignMatcher::kDefaultNameBudget : 0));
  auto waiting = pending.getWithin(kLibraryWaitMs);
  const std::optional<ForeignMatch> done = co_await waiting;
  if (!self) co_return out;
  // When the wait runs out, match stays empty. No reference then counts as examined, so the loop
  // below marks none as unavailable, and the late task adopts what is found afterwards.
  ForeignMatch match;
  if (done) match = *done;
  else libAdoptLate(self, pending);

  if (!match.matched.isEmpty()) {
    QList<std::pair<QString, Channel>> pairs;
    // The pairs follow the order of refs, newest first, rather than the arbitrary order of the
    // hash.
    for (const FavRef& r : refs)
      if (match.matched.contains(r.url)) pairs.append({r.url, match.matched.value(r.url)});
    auto adopt = adoptFavoriteLinks(pairs);
    co_await adopt;
    if (!self) co_return out;
    for (const auto& [foreign, channel] : pairs) {
      // Two favourites can match the same channel, and it must appear only once in the list.
      if (foundUrls.contains(channel.streamUrl())) continue;
      foundUrls.insert(channel.streamUrl());
      out.found << channel;
    }
  }

  const qint64 revision = _catalog->sectionsRevision();
  // Offers from earlier revisions would be refused by similarOfferFor anyway; dropping them frees
  // room under the limit.
  _offers.removeIf([revision](const auto& entry) { return entry.second.second != revision; }, [] { return true; });
  // Rows taken by sure matches must not also be offered to another favourite as a similar title.
  QSet<QString> targets;
  for (const Channel& c : match.matched) targets.insert(c.streamUrl());
  const bool pin = _pinSet ? _pinSet() : false;
  std::optional<QHash<QString, QList<Channel>>> tiles;
  std::optional<QHash<QString, QSet<QString>>> offerForeigns;
  for (const FavRef& r : refs) {
    if (match.matched.contains(r.url)) continue;
    // The set is asked again because the favourite may have been removed, or moved by another
    // adoption, during the waits above.
    if (r.name.trimmed().isEmpty() || !_set.contains(r.url)) continue;
    const auto resultIt = match.results.constFind(r.url);
    const MatchAmbiguous* ambiguous = resultIt != match.results.constEnd() ? resultIt->ambiguous() : nullptr;
    bool otherVersion = false;
    if (!ambiguous) {
      // Only a reference the matching really examined may be called absent; one it did not get to
      // is left out instead of being reported as missing.
      if (!match.examined.contains(r.url)) continue;
      const MatchNone* none = resultIt != match.results.constEnd() ? resultIt->none() : nullptr;
      otherVersion = none && !none->near.isEmpty();
    }
    // With a PIN set, a reference that does not say which category it came from is not listed.
    if (pin && r.category.isEmpty()) continue;
    // A missing favourite whose title is already among the found channels would look like a second
    // copy, so it is counted as a duplicate and not listed.
    if (!ambiguous && FavTitleLookup::hasLookupName(r)) {
      const QString key = FavMatch::refInfo(r).key;
      if (!key.isEmpty()) {
        // The index of found titles is built once, for the first reference that needs it, and
        // reused for the others.
        if (!tiles) {
          tiles.emplace();
          int n = 0;
          for (const Channel& c : out.found) {
            // Hands control back to the event loop after every 256 channels, since this runs on
            // the UI thread and the list can be long.
            if (++n % 256 == 0) {
              auto y = yieldToLoop();
              co_await y;
              if (!self) co_return out;
            }
            const QString k = FavMatch::titleKey(c.name());
            // Kind and title key form one lookup key, so a film and a series of the same name stay
            // apart.
            if (!k.isEmpty()) (*tiles)[libTileKind(c.type()) + QLatin1Char('|') + k] << c;
          }
        }
        const QList<Channel> same = tiles->value(libTileKind(r.kind) + QLatin1Char('|') + key);
        if (!same.isEmpty()) {
          // The probe is a copy without the URL, so the match rests on the other fields of the
          // reference.
          FavRef probe = r;
          probe.url.clear();
          if (FavMatch::match(probe, same).found()) {
            ++_duplicates;
            continue;
          }
        }
      }
    }
    std::optional<Channel> offer;
    if (ambiguous && ambiguous->isExtensionOffer()) {
      // The links of all rows that could be offered are fetched together on the first need. Only
      // the first candidate of an extension offer is ever offered, so only those are collected.
      if (!offerForeigns) {
        QSet<QString> firsts;
        for (auto it = match.results.cbegin(); it != match.results.cend(); ++it)
          if (const MatchAmbiguous* a = it->ambiguous(); a && a->isExtensionOffer())
            firsts.insert(a->candidates.first().streamUrl());
        offerForeigns = _links ? _links->foreignsOfAll(firsts) : QHash<QString, QSet<QString>>();
      }
      const Channel first = ambiguous->candidates.first();
      // If the row belongs to another favourite the offer is withheld. The result is still
      // ambiguous, so the entry gets the prefix for another version instead.
      if (!rowClaimedByOther(first.streamUrl(), r.url, targets, offerForeigns)) offer = first;
    }
    const QString prefix = offer ? QStringLiteral("unavail:s:")
                                 : (ambiguous || otherVersion ? QStringLiteral("unavail:v:") : QStringLiteral("unavail:"));
    // Remembered so that similarOfferFor can return the channel when the user later acts on this
    // entry.
    if (offer) rememberOffer(r.url, *offer);
    out.unavailable << libUnavailable(r, prefix);
  }
  co_return out;
}

// Runs in two phases. The list, the set and the links are changed and saved without a wait in
// between, so no other code sees them half moved; the references and identities follow in slices.
Task<void> FavoritesState::adoptFavoriteLinks(QList<std::pair<QString, Channel>> matches) {
  if (matches.isEmpty()) co_return;
  const QPointer<FavoritesState> self(this);
  QHash<QString, Channel> byForeign;
  for (const auto& [foreign, channel] : matches) byForeign.insert(foreign, channel);
  QStringList next;
  QList<std::pair<QString, QString>> relinks;
  for (const QString& url : _favorites) {
    const auto it = byForeign.constFind(url);
    // A match without a URL, or one that points to the favourite's own URL, changes nothing and
    // keeps its place.
    if (it != byForeign.constEnd() && !it->streamUrl().isEmpty() && it->streamUrl() != url) {
      next << it->streamUrl();
      relinks.append({url, it->streamUrl()});
    } else {
      next << url;
    }
  }
  if (relinks.isEmpty()) co_return;
  QStringList unique;
  QSet<QString> seen;
  // Moving a favourite can produce a URL that is already in the list. With [A, B, C] and A matched
  // to C, next is [C, B, C] and the result is [C, B]: the earlier place wins.
  for (const QString& u : next)
    if (!seen.contains(u)) {
      seen.insert(u);
      unique << u;
    }
  _favorites = unique;
  _set = seen;
  for (const auto& [foreign, local] : relinks) {
    if (_links) {
      _links->link(foreign, local);
      // The mark for a favourite added on this device moves with it to the new URL.
      if (_links->isLocal(foreign)) {
        _links->unmarkLocal(foreign);
        _links->markLocal(local);
      }
    }
    if (_noteForeign) {
      try {
        _noteForeign(local, foreign);
      } catch (...) {
      }
    }
  }
  // If the store refuses the list, save() puts the stored one back into _favorites and _set; the
  // membership tests below then skip the pairs that did not take effect.
  save();
  emit changed(QStringLiteral("favorites"));

  struct Kept {
    Channel channel;
    QString foreign;
    QString local;
  };
  QList<Kept> kept;
  for (int i = 0; i < relinks.size(); ++i) {
    // Yields after every 25 relinks so that a large adoption does not hold up the UI thread.
    if (i > 0 && i % 25 == 0) {
      auto y = yieldToLoop();
      co_await y;
      if (!self) co_return;
    }
    const auto& [foreign, local] = relinks[i];
    // The favourite may have been removed during a yield, or its move refused by the store.
    if (!_set.contains(local)) continue;
    if (_links) _links->repoint(foreign, local);
    kept.append({byForeign.value(foreign), foreign, local});
  }
  if (!_links || kept.isEmpty()) co_return;
  QSet<QString> locals;
  for (const Kept& k : kept) locals.insert(k.local);
  const QHash<QString, QSet<QString>> foreigns = _links->foreignsOfAll(locals);
  const auto [active, lines] = syncLines();
  QList<FavRef> refs;
  for (const Kept& k : kept) {
    if (!_set.contains(k.local)) continue;
    for (const QString& f : foreigns.value(k.local)) {
      // Skips a linked URL that is a favourite itself or belongs to another of this device's
      // lines, since that is not merely a foreign spelling of this favourite.
      if (_set.contains(f) || isOwnOtherLine(f, lines, active)) continue;
      if (_noteForeign) {
        try {
          _noteForeign(k.local, f);
        } catch (...) {
        }
      }
    }
    // Both are read before moveIdent below, because the reference can be rebuilt from the identity
    // that is about to leave the foreign URL.
    const std::optional<FavRef> meta = _links->metaOf(k.foreign);
    const std::optional<FavRef> full = _links->refOf(k.foreign);
    FavRef r;
    r.url = k.local;
    const QString type = k.channel.type();
    const bool knownType = type == QLatin1String("live") || type == QLatin1String("movie") ||
                           type == QLatin1String("series") || type == QLatin1String("radio");
    // What was stored for the favourite wins over the matched channel, so a name or logo it
    // already had is kept; the channel only fills gaps.
    r.kind = meta && !meta->kind.isEmpty() ? meta->kind : (knownType ? type : QStringLiteral("live"));
    r.name = meta && !meta->name.isEmpty() ? meta->name : k.channel.name();
    r.logo = meta && meta->logo ? meta->logo : k.channel.logoUrl();
    if (full) {
      r.category = full->category;
      r.tvg = full->tvg;
      r.tmdb = full->tmdb;
      r.year = full->year;
    }
    if (meta) r.token = meta->token;
    _links->moveIdent(k.foreign, k.local, k.channel, full);
    refs << r;
  }
  _links->noteAll(refs);
}

// Accepts an offer the user chose. The channel is looked up again first, as the catalogue may have
// changed since the offer was made. An empty result means that nothing was adopted.
Task<std::optional<Channel>> FavoritesState::adoptSimilarFavorite(QString favoriteUrl, Channel channel) {
  const QPointer<FavoritesState> self(this);
  try {
    if (!_set.contains(favoriteUrl)) co_return std::nullopt;
    auto lookup = resolveChannelsByUrls({channel.streamUrl()}, 2);
    const ChannelList found = co_await lookup;
    if (!self) co_return std::nullopt;
    std::optional<Channel> hit;
    for (const Channel& c : found)
      if (c.streamUrl() == channel.streamUrl()) hit = c;
    // Removes the offer only if it still names this channel, so a newer offer stored during the
    // lookup survives.
    auto dropOffer = [&] {
      if (const auto* o = _offers.find(favoriteUrl); o && o->first.streamUrl() == channel.streamUrl())
        _offers.remove(favoriteUrl);
    };
    if (!hit) {
      dropOffer();
      co_return std::nullopt;
    }
    if (!_set.contains(favoriteUrl)) co_return std::nullopt;
    if (rowClaimedByOther(hit->streamUrl(), favoriteUrl, {}, std::nullopt)) {
      _offers.remove(favoriteUrl);
      co_return std::nullopt;
    }
    auto adopt = adoptFavoriteLinks({{favoriteUrl, *hit}});
    co_await adopt;
    // The set decides whether the adoption held: if the store refused the list, the local URL is
    // not in it and the offer stays.
    if (!self || !_set.contains(hit->streamUrl())) co_return std::nullopt;
    _offers.remove(favoriteUrl);
    // The foreign URL is no longer a favourite, so the matcher need not remember its result.
    _foreign->forget(favoriteUrl);
    co_return hit;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Repeats the matching for a single favourite and reports one status. A default state means that
// it is absent here or no longer a favourite; undecided means that no verdict was reached, because
// the reference has no name, it was not examined, or something failed.
Task<SimilarOfferState> FavoritesState::rederiveSimilarOffer(QString favoriteUrl) {
  const QPointer<FavoritesState> self(this);
  SimilarOfferState undecided;
  undecided.undecided = true;
  try {
    if (!_set.contains(favoriteUrl)) co_return SimilarOfferState{};
    const std::optional<FavRef> ref = _links ? _links->refOf(favoriteUrl) : std::nullopt;
    if (!ref || ref->name.trimmed().isEmpty()) co_return undecided;
    auto matching = _foreign->match({*ref}, true);
    const ForeignMatch out = co_await matching;
    if (!self || !_set.contains(favoriteUrl)) co_return SimilarOfferState{};
    if (out.matched.contains(favoriteUrl)) {
      const Channel c = out.matched.value(favoriteUrl);
      auto adopt = adoptFavoriteLinks({{favoriteUrl, c}});
      co_await adopt;
      if (!self) co_return SimilarOfferState{};
      SimilarOfferState s;
      // Reported as adopted only if the local URL is really in the set after the save.
      if (_set.contains(c.streamUrl())) s.adopted = c;
      co_return s;
    }
    const auto it = out.results.constFind(favoriteUrl);
    if (it != out.results.constEnd()) {
      if (const MatchAmbiguous* a = it->ambiguous(); a && a->isExtensionOffer()) {
        SimilarOfferState s;
        const Channel first = a->candidates.first();
        if (rowClaimedByOther(first.streamUrl(), favoriteUrl, {}, std::nullopt)) {
          s.otherVersion = true;
        } else {
          rememberOffer(favoriteUrl, first);
          s.offer = first;
        }
        co_return s;
      }
      const MatchNone* none = it->none();
      // An ambiguity that is not an extension offer, or near titles without a match, both mean
      // that only another version is here.
      if (it->ambiguous() || (none && !none->near.isEmpty())) {
        SimilarOfferState s;
        s.otherVersion = true;
        co_return s;
      }
    }
    // No result and not examined means that the matching did not get to it, which must not be read
    // as absent.
    if (it == out.results.constEnd() && !out.examined.contains(favoriteUrl)) co_return undecided;
    co_return SimilarOfferState{};
  } catch (...) {
    co_return undecided;
  }
}

void FavoritesState::enrichFavoriteIdentity(const QString& favoriteUrl, const FavExtras& extras,
                                            const Channel& channel) {
  if (!_links || !_set.contains(favoriteUrl)) return;
  try {
    // A favourite without an identity gets one built from the channel and flagged as coming from
    // the catalogue; an existing identity is only enriched with the extras.
    if (!_links->identOf(favoriteUrl)) {
      if (const auto id = FavIdent::fromChannel(channel, extras, fav_flags::kFromCatalog)) _links->noteIdent(favoriteUrl, *id);
    } else {
      _links->enrichIdent(favoriteUrl, extras);
    }
  } catch (...) {
  }
}

}  // namespace ombrix
