/*
 * Finds a channel that can play a continue-watching entry on the present lines, or a reason why
 * there is none. resolve takes the stored link if its login still fits; otherwise it starts or
 * joins one lookup per identity key, which run hands to movie or episode. Those try the provider
 * id first and then a catalogue search judged by FavMatch. _inFlight holds the running lookups and
 * _memo the proven misses with their catalogue revision. Code that resumes after a wait checks the
 * _alive token before it touches members, since the resolver may be gone by then.
 */
#include "services/cw/cw_resolver.h"

#include <QRegularExpression>
#include <QUrl>

#include "services/fav/fav_match_result.h"

namespace ombrix {

using platform::OJson;
using platform::Task;

namespace {

// Compares as written and then percent-decoded, so "a%40b" equals "a@b".
bool cwSameSecret(const QString& a, const QString& b) {
  if (a == b) return true;
  const QString da = QUrl::fromPercentEncoding(a.toUtf8());
  const QString db = QUrl::fromPercentEncoding(b.toUtf8());
  return !da.isEmpty() && da == db;
}

// "host:8080" gives "host". Text with a closing bracket is returned whole, as its colons can
// belong to an IPv6 address.
QString cwHostNoPort(const QString& authority) {
  const int colon = authority.lastIndexOf(u':');
  if (colon > 0 && !authority.contains(u']')) return authority.left(colon);
  return authority;
}

std::optional<int> cwIntOf(const OJson& v) {
  if (v.is_number_integer()) return int(v.get<qint64>());
  if (!v.is_string()) return std::nullopt;
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  const QString t = QString::fromStdString(v.get<std::string>()).trimmed();
  // Nine digits at most, so toInt cannot overflow; "05" gives 5.
  if (!digits.match(t).hasMatch() || t.size() > 9) return std::nullopt;
  return t.toInt();
}

QString cwTextOf(const OJson& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  return {};
}

// True for names like "Show S1 E4" when the series name is "Show": exactly one space before the S
// and one before the E.
bool cwLegacyEpisodeShape(const QString& name, const QString& seriesName) {
  static const QRegularExpression shape(QStringLiteral("^ S\\d+ E"));
  return !seriesName.isEmpty() && name.startsWith(seriesName) && shape.match(name.mid(seriesName.size())).hasMatch();
}

FavRef cwRefOf(const CwIdentity& id, const std::optional<QString>& logo, const QString& url) {
  FavRef r;
  r.url = url;
  r.kind = id.kind == CwKind::movie ? QStringLiteral("movie") : QStringLiteral("series");
  r.name = id.name;
  r.logo = logo;
  r.category = id.category.value_or(QString());
  r.year = id.year;
  return r;
}

// Tells whether a match holds even if the search saw just part of the catalogue: the provider id
// matched, or both posters have the same non-empty key. A match by name alone could be beaten by a
// row not yet seen.
bool cwStrong(const CwIdentity& id, const MatchFound& found) {
  if (found.rung == MatchRung::providerId) return true;
  const QString mine = id.posterKey.value_or(QString());
  return !mine.isEmpty() && mine == FavMatch::logoKey(found.channel.logoUrl()).value_or(QString());
}

// Each caller waits through its own cwLimited, so one that joins a lookup late still gets the full
// limit. run is taken by value so the coroutine keeps it during the wait.
Task<CwResolution> cwLimited(SharedResult<CwResolution> run) {
  auto waiting = run.getWithin(CwResolver::kResolveLimitMs);
  const std::optional<CwResolution> r = co_await waiting;
  if (!r) co_return CwUndecided{CwWhy::timeout};
  co_return *r;
}

}  // namespace

CwResolver::Entry CwResolver::Entry::of(const Channel& channel, const std::optional<OJson>& extras) {
  Entry e;
  e.channel = channel;
  std::optional<CwExtras> x;
  if (extras) x = CwExtras::fromJson(*extras);
  e.identity = CwIdentity::fromChannel(channel, x);
  const QString url = channel.streamUrl().trimmed();
  // An entry with a "cwx_" id and no URL carries an identity and nothing to play. An empty URL
  // under another id sets neither this flag nor hasStoredLink.
  e.identityOnly = channel.id().startsWith(QLatin1String("cwx_")) && url.isEmpty();
  e.hasStoredLink = !e.identityOnly && !url.isEmpty();
  return e;
}

std::optional<std::pair<QString, QString>> CwResolver::loginOf(const QString& url) {
  static const QRegularExpression kinded(
      QStringLiteral("^https?://[^/]+/(?:live|movie|series)/([^/]+)/([^/]+)/[^/]+$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression bare(QStringLiteral("^https?://[^/]+/([^/]+)/([^/]+)/\\d+(?:\\.[A-Za-z0-9]+)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QString t = url.trimmed();
  if (const auto m = kinded.match(t); m.hasMatch()) return std::pair{m.captured(1), m.captured(2)};
  if (const auto m = bare.match(t); m.hasMatch()) {
    const QString first = m.captured(1).toLower();
    // With the password missing, "/movie/u/12.mkv" also fits the bare pattern and would give user
    // "movie" with password "u", so these first segments are refused.
    if (first == QLatin1String("live") || first == QLatin1String("movie") || first == QLatin1String("series"))
      return std::nullopt;
    return std::pair{m.captured(1), m.captured(2)};
  }
  return std::nullopt;
}

// Sorts a URL into own, other or unknown. Without lines, or with a URL that does not parse, there
// is nothing to compare and the answer is own.
CwResolver::Login CwResolver::loginState(const QString& url, const QList<SyncLine>& lines) {
  if (lines.isEmpty()) return Login::own;
  const auto parts = FavMatch::parse(url);
  if (!parts) return Login::own;
  const auto login = loginOf(url);
  for (const SyncLine& l : lines) {
    if (!login) {
      // A URL that shows no login is left to isOwnLine; otherwise user name and password decide
      // and the host plays no part.
      if (FavMatch::isOwnLine(url, {l})) return Login::own;
    } else if (l.username() == login->first && cwSameSecret(login->second, l.password())) {
      return Login::own;
    }
  }
  // No line has this login. If a line has the same host or host family, the URL belongs to another
  // account there; if not, nothing is known about it.
  for (const SyncLine& l : lines) {
    const QString host = cwHostNoPort(l.authority());
    if (host == parts->host || FavMatch::family(host) == FavMatch::family(parts->host)) return Login::other;
  }
  return Login::unknown;
}

bool CwResolver::ownLogin(const QString& url, const QList<SyncLine>& lines) {
  // Unknown counts as own, so a link to a host that none of the lines covers is kept and not
  // rebuilt.
  return loginState(url, lines) != Login::other;
}

QString CwResolver::episodeUrl(const QString& server, const QString& user, const QString& password, const QString& id,
                               const QString& extension) {
  QString base = server;
  // Drops one trailing slash so that the path does not start with two.
  if (base.endsWith(u'/')) base.chop(1);
  return base + QStringLiteral("/series/") + user + QLatin1Char('/') + password + QLatin1Char('/') + id + QLatin1Char('.') +
         (extension.isEmpty() ? QStringLiteral("mp4") : extension);
}

bool CwResolver::validUrl(const QString& url) {
  const QString t = url.trimmed().toLower();
  return (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"))) && !t.contains(u' ') &&
         t.size() >= 12;
}

// Moves a URL onto one of the user's lines. SyncLocalize goes first; the fallback needs a line
// with the same host and prefers the active line over the first one found.
std::optional<QString> CwResolver::rebuildOnLine(const QString& url, const QList<SyncLine>& lines,
                                                 const std::optional<SyncLine>& active) {
  if (const auto loc = SyncLocalize::localize(url, lines, active)) return loc;
  const auto parts = FavMatch::parse(url);
  if (!parts) return std::nullopt;
  QList<SyncLine> same;
  for (const SyncLine& l : lines)
    if (cwHostNoPort(l.authority()) == parts->host) same << l;
  if (same.isEmpty()) return std::nullopt;
  const SyncLine& l =
      active && SyncLocalize::hostPart(active->authority()) == parts->host ? *active : same.first();
  // Kind, stream id and extension stay and the login is replaced: "/movie/a/b/42.mkv" becomes
  // "/movie/u/p/42.mkv" on a line with login u and p. ext already has its dot.
  return l.baseUrl() + QLatin1Char('/') + (parts->kind ? *parts->kind + QLatin1Char('/') : QString()) + l.username() +
         QLatin1Char('/') + l.password() + QLatin1Char('/') + parts->streamId + parts->ext;
}

// Gathers the usable episodes of the wanted season, then picks one. The season must be known, and
// "episodes" must be an object that maps season keys to arrays.
std::optional<CwResolver::PickedEpisode> CwResolver::pickEpisode(const OJson& reply, const CwIdentity& identity) {
  if (!reply.is_object() || !identity.season) return std::nullopt;
  const auto eps = reply.find("episodes");
  if (eps == reply.end() || !eps->is_object()) return std::nullopt;
  QList<PickedEpisode> all;
  for (const auto& [key, value] : eps->items()) {
    // Keys are compared as numbers, so "02" fits season 2; seasonKey below keeps the spelling of
    // the reply for the name.
    if (cwIntOf(OJson(key)) != identity.season || !value.is_array()) continue;
    for (const OJson& el : value) {
      if (!el.is_object()) continue;
      const auto idIt = el.find("id");
      if (idIt == el.end()) continue;
      PickedEpisode p;
      p.id = cwTextOf(*idIt);
      if (p.id.isEmpty()) continue;
      p.seasonKey = QString::fromStdString(key);
      const auto num = el.find("episode_num");
      p.numberText = num != el.end() ? cwTextOf(*num) : QString();
      // parseEpisode reads this mark back as an episode without a number.
      if (p.numberText.isEmpty()) p.numberText = QStringLiteral("?");
      if (num != el.end()) p.number = cwIntOf(*num);
      if (const auto t = el.find("title"); t != el.end()) p.title = cwTextOf(*t);
      const auto ext = el.find("container_extension");
      p.extension = ext != el.end() ? cwTextOf(*ext) : QString();
      if (p.extension.isEmpty()) p.extension = QStringLiteral("mp4");
      if (const auto info = el.find("info"); info != el.end() && info->is_object()) {
        if (const auto img = info->find("movie_image"); img != info->end()) p.image = cwTextOf(*img);
      }
      all << p;
    }
  }
  const QString titleKey = FavMatch::titleKey(identity.episodeTitle);
  // With a known number, the title helps just for rows that have no number, so a row numbered 6 is
  // not taken for episode 5 because the titles agree.
  if (identity.episode) {
    for (const PickedEpisode& p : all)
      if (p.number == identity.episode) return p;
    if (!titleKey.isEmpty())
      for (const PickedEpisode& p : all)
        if (!p.number && FavMatch::titleKey(p.title) == titleKey) return p;
    return std::nullopt;
  }
  // Without a number the stream id is the surest hint, and the title comes after it.
  if (identity.streamId)
    for (const PickedEpisode& p : all)
      if (p.id == *identity.streamId) return p;
  if (!titleKey.isEmpty())
    for (const PickedEpisode& p : all)
      if (FavMatch::titleKey(p.title) == titleKey) return p;
  return std::nullopt;
}

// The revision is stored with the key so that resolve can ignore the miss once the catalogue has
// changed. The oldest entries go when the memo is over its limit.
void CwResolver::rememberNoMatch(const QString& key, qint64 revision) {
  _memo.putNewest(key, revision);
  while (_memo.size() > kMaxMemo) _memo.removeOldest();
}

// Last step for channels found by lookup or search. A link with another account's login is rebuilt
// on an own line and checked again; if that fails, the answer is unsafeLink and the channel is not
// returned.
CwResolution CwResolver::safe(const Channel& channel, CwVia via, bool categoryVerified) {
  const auto [active, lines] = _host->lines();
  if (ownLogin(channel.streamUrl(), lines)) return CwPlayable{channel, via, categoryVerified};
  const auto rebuilt = rebuildOnLine(channel.streamUrl(), lines, active);
  if (!rebuilt || !validUrl(*rebuilt) || !ownLogin(*rebuilt, lines)) return CwUndecided{CwWhy::unsafeLink};
  ChannelFields f = channel.fields();
  f.streamUrl = *rebuilt;
  return CwPlayable{Channel(std::move(f)), via, categoryVerified};
}

Task<CwResolution> CwResolver::resolve(Entry entry, bool pinSet) {
  try {
    const auto [active, lines] = _host->lines();
    if (entry.hasStoredLink && ownLogin(entry.channel.streamUrl(), lines)) {
      bool retired = false;
      try {
        retired = _host->isRetiredLogin(entry.channel.streamUrl());
      } catch (...) {
        // If the check itself fails, the stored link is still played.
        retired = false;
      }
      if (!retired) co_return CwPlayable{entry.channel, CwVia::own, true};
    }
    // Without a usable name there is no key to search or remember, so this comes before the memo
    // and the running lookups.
    if (!entry.identity || entry.identity->info.key.isEmpty() || entry.identity->kind == CwKind::opaque)
      co_return CwUndecided{CwWhy::noName};
    const QString key = entry.identity->ik();
    // A miss noted at revision 7 answers at once while the revision is 7; at 8 the search runs
    // again.
    if (const qint64* at = _memo.find(key); at && *at == _host->sectionsRevision()) co_return CwNotHere{true};
    // Joins the lookup already running for this title; that one uses the entry and pinSet of the
    // call that started it.
    if (const auto it = _inFlight.constFind(key); it != _inFlight.constEnd()) {
      auto shared = cwLimited(*it);
      const CwResolution r = co_await shared;
      co_return r;
    }
    SharedResult<CwResolution> running = SharedResult<CwResolution>::start(run(entry, pinSet));
    // Insert before forgetWhenDone: a run that is already finished may be removed at once, and in
    // the reverse order it would stay in the map.
    _inFlight.insert(key, running);
    forgetWhenDone(key, running);
    auto limited = cwLimited(running);
    const CwResolution r = co_await limited;
    co_return r;
  } catch (...) {
    co_return CwUndecided{CwWhy::network};
  }
}

Task<void> CwResolver::forgetWhenDone(QString key, SharedResult<CwResolution> running) {
  const std::weak_ptr<int> alive = _alive;
  try {
    auto waiting = running.get();
    co_await waiting;
  } catch (...) {
  }
  if (alive.expired()) co_return;
  // Compares the run as well as the key, so a newer lookup under the same key is not removed.
  if (const auto it = _inFlight.constFind(key); it != _inFlight.constEnd() && *it == running) _inFlight.remove(key);
}

Task<CwResolution> CwResolver::run(Entry entry, bool pinSet) {
  const std::weak_ptr<int> alive = _alive;
  const QString key = entry.identity->ik();
  try {
    CwResolution r;
    if (entry.identity->kind == CwKind::movie) {
      auto task = movie(entry);
      r = co_await task;
    } else {
      auto task = episode(entry, pinSet);
      r = co_await task;
    }
    if (alive.expired()) co_return r;
    // Remembers conclusive misses alone. Timeouts, network trouble, an unloaded catalogue and an
    // episode absent from its series are tried again on the next open.
    if (const CwNotHere* n = std::get_if<CwNotHere>(&r); n && n->conclusive)
      rememberNoMatch(key, _host->sectionsRevision());
    co_return r;
  } catch (...) {
    co_return CwUndecided{CwWhy::network};
  }
}

// Reads at most two pages and reports whether they covered all results. If the second page fails,
// the first page's rows are returned as incomplete.
Task<std::pair<bool, ChannelList>> CwResolver::search(QString kind, CwIdentity identity) {
  auto first = _host->searchTitles(kind, identity.info.key, identity.name, kPageLimitMs);
  CwSearch page = co_await first;
  ChannelList rows = page.rows;
  bool complete = page.complete;
  if (!complete && page.next) {
    try {
      auto more = page.next(kPageLimitMs);
      const CwSearch next = co_await more;
      rows << next.rows;
      complete = next.complete;
    } catch (...) {
    }
  }
  co_return std::pair{complete, rows};
}

Task<CwResolution> CwResolver::movie(Entry entry) {
  const std::weak_ptr<int> alive = _alive;
  const CwIdentity id = *entry.identity;
  const auto [active, lines] = _host->lines();
  QString formed;
  if (id.host && id.streamId) {
    // The underscores stand in for user and password; candidateUrls takes this form together with
    // the user's lines to give the URLs to look up.
    formed = QStringLiteral("http://") + *id.host + QStringLiteral("/movie/_/_/") + *id.streamId;
    if (id.ext && !id.ext->isEmpty()) formed += QLatin1Char('.') + *id.ext;
    const QStringList forms = FavMatch::candidateUrls(formed, lines, active);
    if (!forms.isEmpty()) {
      auto lookup = _host->resolveChannelsByUrls(forms);
      const ChannelList found = co_await lookup;
      if (alive.expired()) co_return CwUndecided{CwWhy::network};
      if (!found.isEmpty()) {
        const MatchResult m = FavMatch::match(cwRefOf(id, entry.channel.logoUrl(), formed), found);
        if (const MatchFound* f = m.found()) co_return safe(f->channel, CwVia::sameId, true);
      }
    }
  }
  // An unloaded catalogue would give no rows, which must not be taken for a proven miss and
  // remembered.
  if (!_host->kindLoaded(QStringLiteral("movie"))) co_return CwUndecided{CwWhy::needsCatalog};
  auto searching = search(QStringLiteral("movie"), id);
  const auto [complete, rows] = co_await searching;
  if (alive.expired()) co_return CwUndecided{CwWhy::network};
  const MatchResult m = FavMatch::match(cwRefOf(id, entry.channel.logoUrl(), formed), rows);
  if (const MatchFound* f = m.found()) {
    if (!complete && !cwStrong(id, *f)) co_return CwUndecided{CwWhy::network};
    co_return safe(f->channel, CwVia::identity, true);
  }
  if (const MatchAmbiguous* a = m.ambiguous()) co_return CwAmbiguous{int(a->candidates.size())};
  // Only a complete search proves that the title is not here.
  if (complete) co_return CwNotHere{true};
  co_return CwUndecided{CwWhy::network};
}

Task<CwResolution> CwResolver::episode(Entry entry, bool pinSet) {
  const std::weak_ptr<int> alive = _alive;
  const CwIdentity id = *entry.identity;
  const auto [active, lines] = _host->lines();
  // If the id comes from the active line's host, the episode URL can be formed without a search.
  // With a PIN set, an entry that is identity only does not take this way and goes through the
  // catalogue.
  if (id.host && id.streamId && active &&
      SyncLocalize::hostPart(SyncLocalize::authorityOf(active->baseUrl())) == id.host->trimmed().toLower() &&
      (!pinSet || !entry.identityOnly)) {
    const QString formed = QStringLiteral("http://") + *id.host + QStringLiteral("/series/_/_/") + *id.streamId +
                           QLatin1Char('.') + (id.ext && !id.ext->isEmpty() ? *id.ext : QStringLiteral("mp4"));
    const auto url = SyncLocalize::localize(formed, {*active}, active);
    // A group is taken from a row with a stored link only. It alone makes the category count as
    // verified; the series name used as fallback below does not.
    const std::optional<QString> stored = entry.hasStoredLink ? entry.channel.groupTitle() : std::nullopt;
    const bool storedPresent = stored && !stored->trimmed().isEmpty();
    std::optional<QString> fallback;
    if (!storedPresent && entry.identityOnly && cwLegacyEpisodeShape(entry.channel.name(), id.name)) fallback = id.name;
    // An identity-only entry gets through here just with the fallback group; otherwise the
    // catalogue search has to supply one.
    if (url && validUrl(*url) && ownLogin(*url, lines) && (storedPresent || !entry.identityOnly || fallback)) {
      ChannelFields f;
      f.id = QStringLiteral("ep_") + *id.streamId;
      f.name = entry.channel.name();
      f.logoUrl = entry.channel.logoUrl();
      f.streamUrl = *url;
      f.groupTitle = storedPresent ? stored : fallback;
      f.type = QStringLiteral("series");
      f.catchupDays = 0;
      co_return CwPlayable{Channel(std::move(f)), CwVia::sameId, storedPresent};
    }
  }
  if (!_host->kindLoaded(QStringLiteral("series"))) co_return CwUndecided{CwWhy::needsCatalog};
  auto searching = search(QStringLiteral("series"), id);
  const auto [complete, rows] = co_await searching;
  if (alive.expired()) co_return CwUndecided{CwWhy::network};
  // The URL is left empty because the stream id belongs to the episode and not to the series row
  // sought here.
  const MatchResult m = FavMatch::match(cwRefOf(id, entry.channel.logoUrl(), QString()), rows);
  if (const MatchAmbiguous* a = m.ambiguous()) co_return CwAmbiguous{int(a->candidates.size())};
  const MatchFound* f = m.found();
  if (!f) co_return complete ? CwResolution(CwNotHere{true}) : CwResolution(CwUndecided{CwWhy::network});
  if (!complete && !cwStrong(id, *f)) co_return CwUndecided{CwWhy::network};
  const Channel series = f->channel;
  auto info = _host->seriesInfo(series.id());
  const std::optional<OJson> reply = co_await info;
  if (alive.expired() || !reply) co_return CwUndecided{CwWhy::network};
  const auto ep = pickEpisode(*reply, id);
  // The series is here but the episode was not found. False marks the miss as not conclusive, so
  // run does not remember it.
  if (!ep) co_return CwNotHere{false};
  // Read after the waits, so the URL gets the login in force now.
  const auto creds = _host->creds();
  if (!creds) co_return CwUndecided{CwWhy::network};
  const QString url = episodeUrl(creds->server, creds->user, creds->password, ep->id, ep->extension);
  if (!validUrl(url)) co_return CwUndecided{CwWhy::network};
  ChannelFields c;
  c.id = QStringLiteral("ep_") + ep->id;
  // Gives "Show S2 E5 · Pilot", the shape that cwLegacyEpisodeShape looks for.
  c.name = id.name + QStringLiteral(" S") + ep->seasonKey + QStringLiteral(" E") + ep->numberText +
           QStringLiteral(" \u00b7 ") + ep->title;
  c.streamUrl = url;
  c.logoUrl = !ep->image.isEmpty() ? std::optional<QString>(ep->image) : series.logoUrl();
  c.groupTitle = series.groupTitle().value_or(QString());
  c.type = QStringLiteral("series");
  c.catchupDays = 0;
  // A blank or missing group on the series leaves the category unverified, though the episode can
  // still play.
  const bool verified = series.groupTitle() && !series.groupTitle()->trimmed().isEmpty();
  co_return safe(Channel(std::move(c)), CwVia::identity, verified);
}

}  // namespace ombrix
