/*
 * Supplies a channel's past programmes and the panel's clock offset, and stores what playback
 * learns per account. A listing comes from a short-lived cache, from a fetch already running for
 * the same key, or from a new panel fetch that falls back to the guide. Concurrent callers share
 * one result, and a tracker coroutine unregisters it when it ends. Offsets are measured in the
 * same shared way, unless a recent stored one can be reused. Settings live under keys ending in
 * the account fingerprint, and a failing store leaves defaults instead of raising errors.
 */
#include "services/catchup/catchup_repository.h"

#include <QRegularExpression>

#include <algorithm>

#include "platform/clock.h"
#include "platform/preferences.h"
#include "services/catchup/catchup_url.h"
#include "services/catchup/panel_zone.h"
#include "services/epg/epg_service.h"
#include "services/xtream/xtream_client.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::CancelToken;
using platform::Task;

namespace {

// The fingerprint is the suffix of each key, so accounts keep separate settings: "catchup_shift_"
// and "ab12" give "catchup_shift_ab12".
QString prefKey(const char* prefix, const QString& fingerprint) { return QLatin1String(prefix) + fingerprint; }

// The Xtream client encodes logins itself, so it gets them plain.
XtreamClient clientFor(const CatchupCreds& creds) {
  return XtreamClient(creds.server, catchup_url::plainUsername(creds), catchup_url::plainPassword(creds));
}

// Arguments are taken by value and the client is a local, so both live in the coroutine frame
// until the request has finished.
Task<QList<CatchupProgramme>> panelListing(CatchupCreds creds, CancelToken token, int archiveDays, qint64 nowSec) {
  XtreamClient client = clientFor(creds);
  QList<CatchupProgramme> items = co_await client.fetchChannelListings(creds.streamId, token, archiveDays, nowSec);
  co_return items;
}

Task<std::optional<ServerClock>> panelClock(CatchupCreds creds) {
  XtreamClient client = clientFor(creds);
  std::optional<ServerClock> clock = co_await client.fetchServerClock();
  co_return clock;
}

}  // namespace

CatchupRepository& CatchupRepository::instance() {
  static CatchupRepository repository;
  return repository;
}

CatchupRepository::CatchupRepository()
    : _listingFetch(&panelListing), _clockFetch(&panelClock), _guideFallback(&CatchupRepository::guideProgrammes) {}

// An empty function restores the built-in source, so the fetch members are always callable. The
// same holds for the two setters below.
void CatchupRepository::setListingFetch(ListingFetch fetch) { _listingFetch = fetch ? std::move(fetch) : &panelListing; }
void CatchupRepository::setClockFetch(ClockFetch fetch) { _clockFetch = fetch ? std::move(fetch) : &panelClock; }
void CatchupRepository::setGuideFallback(GuideFallback fallback) {
  _guideFallback = fallback ? std::move(fallback) : &CatchupRepository::guideProgrammes;
}

// A store set on this object takes precedence over the application-wide one.
platform::Preferences& CatchupRepository::prefs() const {
  return _prefs ? *_prefs : platform::Preferences::instance();
}

qint64 CatchupRepository::wallSec() const { return platform::Clock::nowMs() / 1000; }

QList<CatchupProgramme> CatchupRepository::guideProgrammes(const Channel& channel, qint64 nowSec) {
  QList<CatchupProgramme> out;
  const EpgService& epg = EpgService::instance();
  if (!epg.hasData()) return out;
  const QList<EpgEntry> schedule =
      epg.resolveSchedule(channel.tvgId().value_or(QString()), TextSanitizer::clean(channel.name()));
  for (const EpgEntry& e : schedule) {
    // Keeps programmes that have started, including the one on air now, and drops entries whose
    // stop is not after their start.
    if (e.startSec > nowSec || e.stopSec <= e.startSec) continue;
    CatchupProgramme p;
    p.startSec = e.startSec;
    p.stopSec = e.stopSec;
    p.title = e.title;
    p.description = e.description;
    out.append(p);
  }
  return out;
}

// ---- listings -----------------------------------------------------------------------------

Task<CatchupListing> CatchupRepository::load(Channel channel, CatchupCreds creds, std::function<bool()> isCancelled,
                                             int archiveDays, QString fingerprint) {
  // Account and stream together identify a listing, so equal stream ids on two accounts do not
  // collide.
  const QString key = fingerprint + QLatin1Char(':') + creds.streamId;
  const qint64 now = wallSec();
  SharedResult<CatchupListing> pending;
  for (qsizetype i = 0; i < _cache.size(); ++i) {
    if (_cache[i].key != key) continue;
    const qint64 age = now - _cache[i].atSec;
    CacheEntry entry = _cache.takeAt(i);
    // A negative age means the wall clock was set back. Such an entry is treated as expired,
    // otherwise it could stay valid far longer than the limit.
    if (age >= 0 && age < kListingTtlSec) {
      CatchupListing listing = entry.listing;
      // Re-appending moves the entry to the recently used end, which remember() evicts last. It
      // happens before the cancel check, so a caller that gave up does not cost the cache its
      // entry.
      _cache.append(std::move(entry));
      if (isCancelled && isCancelled()) throw CatchupException(CatchupErrorKind::network);
      co_return listing;
    }
    // The expired entry has already been taken out. remember() keeps keys unique, so there is no
    // second one to look for.
    break;
  }
  pending = _running.value(key);
  if (pending.isNull()) {
    // Only one listing fetch is kept going: asking for another channel cancels the previous one,
    // while asking for the same one joins it below.
    if (_inFlightToken && _inFlightKey != key) cancelInFlight();
    const CancelToken token;
    _inFlightToken = token;
    _inFlightKey = key;
    pending = SharedResult<CatchupListing>::start(fetch(key, channel, creds, archiveDays, token, now));
    // Registered before tracking starts, so that the tracker finds the entry it has to remove even
    // when the fetch ends at once.
    _running.insert(key, pending);
    trackFetch(key, pending, token);
  }
  // A caller that gave up leaves with a network error, but the shared fetch is not cancelled:
  // others may be waiting on it, and its result can still fill the cache. The check is repeated
  // after the wait, when the caller may have moved on.
  if (isCancelled && isCancelled()) throw CatchupException(CatchupErrorKind::network);
  CatchupListing listing = co_await pending.get();
  if (isCancelled && isCancelled()) throw CatchupException(CatchupErrorKind::network);
  co_return listing;
}

// Waits for the fetch only to clean up after it; the outcome, including an exception, is for the
// callers in load().
Task<void> CatchupRepository::trackFetch(QString key, SharedResult<CatchupListing> pending, CancelToken token) {
  try {
    co_await pending.get();
  } catch (...) {
  }
  // The same key may have been cancelled and started again meanwhile. Comparing result and token
  // keeps an old tracker from unregistering the newer fetch.
  if (_running.value(key) == pending) _running.remove(key);
  if (_inFlightToken && *_inFlightToken == token) {
    _inFlightToken.reset();
    _inFlightKey.clear();
  }
}

// Panel first, guide second. A rejected login is passed on, since guide entries would hide it, and
// a cancelled fetch ends as a network error without trying the guide. Other failures and an empty
// answer both go on to the guide.
Task<CatchupListing> CatchupRepository::fetch(QString key, Channel channel, CatchupCreds creds, int archiveDays,
                                              CancelToken token, qint64 now) {
  bool failed = false;
  QList<CatchupProgramme> items;
  try {
    items = co_await _listingFetch(creds, token, archiveDays, now);
  } catch (const CatchupException& e) {
    if (e.kind() == CatchupErrorKind::auth) throw;
    if (token.isCancelled()) throw CatchupException(CatchupErrorKind::network);
    failed = true;
  } catch (...) {
    if (token.isCancelled()) throw CatchupException(CatchupErrorKind::network);
    failed = true;
  }
  if (!items.isEmpty()) {
    CatchupListing listing;
    listing.items = items;
    listing.serverOffsetSec = offsetFromListing(items);
    // Only panel listings are cached; guide results and failures are not, so the next load asks
    // the panel again. The age counts from the start of the request, as now was read before it.
    remember(key, listing, now);
    co_return listing;
  }
  QList<CatchupProgramme> guide;
  try {
    guide = _guideFallback(channel, now);
  } catch (...) {
  }
  CatchupListing listing;
  // Guide entries are marked limited and carry no panel offset. The failed flag is set only when
  // neither source gave anything and the panel raised an error, so an empty but valid answer is
  // not shown as a failure.
  if (!guide.isEmpty()) {
    listing.items = guide;
    listing.limited = true;
  } else {
    listing.failed = failed;
  }
  co_return listing;
}

void CatchupRepository::remember(const QString& key, const CatchupListing& listing, qint64 atSec) {
  // Removing the old entry first keeps one entry per key and puts the new one at the recent end,
  // so trimming from the front drops the least recently used.
  _cache.removeIf([&key](const CacheEntry& e) { return e.key == key; });
  _cache.append(CacheEntry{key, listing, atSec});
  while (_cache.size() > kListingEntries) _cache.removeFirst();
}

void CatchupRepository::cancelInFlight() {
  if (!_inFlightToken) return;
  if (!_inFlightToken->isCancelled()) _inFlightToken->cancel();
  // Unregistered at once, not when the cancelled fetch ends, so a new load of that key starts
  // afresh instead of joining it. Callers already waiting hold their own handle to the result.
  _running.remove(_inFlightKey);
  _inFlightToken.reset();
  _inFlightKey.clear();
}

void CatchupRepository::clearCache() {
  cancelInFlight();
  _cache.clear();
  _running.clear();
  // A running measurement is only forgotten, not stopped: it can still store its offset when it
  // ends.
  _measuring.clear();
}

// ---- panel offset ---------------------------------------------------------------------------

Task<std::optional<qint64>> CatchupRepository::panelOffset(CatchupCreds creds, CatchupPrefs prefs, QString fingerprint) {
  // A stored offset is reused only if its zone was recorded too and its age is from 0 up to, but
  // not including, kOffsetReuseSec. Otherwise the panel is asked, and callers for the same account
  // share that one measurement.
  if (prefs.storedOffsetSec && prefs.storedOffsetAtSec && prefs.zoneKnown) {
    const qint64 age = wallSec() - *prefs.storedOffsetAtSec;
    if (age >= 0 && age < kOffsetReuseSec) co_return prefs.storedOffsetSec;
  }
  SharedResult<std::optional<qint64>> pending = _measuring.value(fingerprint);
  if (pending.isNull()) {
    pending = SharedResult<std::optional<qint64>>::start(measureOffset(creds, fingerprint));
    _measuring.insert(fingerprint, pending);
    trackMeasurement(fingerprint, pending);
  }
  std::optional<qint64> offset = co_await pending.get();
  co_return offset;
}

Task<void> CatchupRepository::trackMeasurement(QString fingerprint, SharedResult<std::optional<qint64>> pending) {
  try {
    co_await pending.get();
  } catch (...) {
  }
  if (_measuring.value(fingerprint) == pending) _measuring.remove(fingerprint);
}

// Turns each failure into "no offset", so waiting callers need no error handling. Nothing is
// stored in that case, and a later call measures again.
Task<std::optional<qint64>> CatchupRepository::measureOffset(CatchupCreds creds, QString fingerprint) {
  try {
    const std::optional<ServerClock> clock = co_await _clockFetch(creds);
    const std::optional<qint64> offset = offsetFromServerClock(clock);
    std::optional<QString> zone = clock ? clock->timezone : std::nullopt;
    // The zone is kept in memory even when the clock gave no usable offset; the stored pair is
    // written only with an offset.
    if (zone) _zones.insert(fingerprint, *zone);
    if (offset) saveOffset(fingerprint, *offset, zone);
    co_return offset;
  } catch (...) {
    co_return std::nullopt;
  }
}

std::optional<QString> CatchupRepository::measuredZone(const QString& fingerprint) const {
  const auto it = _zones.constFind(fingerprint);
  if (it == _zones.constEnd()) return std::nullopt;
  return *it;
}

void CatchupRepository::saveOffset(const QString& fingerprint, qint64 offsetSec, const std::optional<QString>& zone) {
  try {
    // Written as offset, "@" and time of measurement, both in seconds. loadPrefs() splits it
    // again, so both must change together.
    prefs().setString(prefKey("catchup_off_", fingerprint),
                      QString::number(offsetSec) + QLatin1Char('@') + QString::number(wallSec()));
    // Written even when the panel named no zone, because loadPrefs() takes the key's presence as
    // zoneKnown. Without it panelOffset() would measure again on every call.
    prefs().setString(prefKey("catchup_zone_", fingerprint), zone.value_or(QString()));
  } catch (...) {
  }
}

// ---- settings -------------------------------------------------------------------------------

CatchupPrefs CatchupRepository::loadPrefs(const QString& fingerprint) const {
  CatchupPrefs out;
  platform::Preferences* store = nullptr;
  try {
    store = &prefs();
  } catch (...) {
    return out;
  }
  auto guarded = [](auto fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  guarded([&] {
    // Clamped on reading as well as on saving, so a stored value from outside the range cannot
    // reach playback.
    if (const auto v = store->getInt(prefKey("catchup_shift_", fingerprint)))
      out.shiftHours = int(std::clamp<qint64>(*v, kCatchupMinShift, kCatchupMaxShift));
  });
  guarded([&] {
    const auto v = store->getString(prefKey("catchup_form_", fingerprint));
    // Any text other than "query", or none at all, means the path form.
    out.form = v == QStringLiteral("query") ? CatchupForm::query : CatchupForm::path;
  });
  guarded([&] { out.hadSuccess = store->getBool(prefKey("catchup_ok_", fingerprint)) == true; });
  guarded([&] {
    const auto v = store->getString(prefKey("catchup_off_", fingerprint));
    if (!v) return;
    const qsizetype at = v->indexOf(QLatin1Char('@'));
    // Rejects a missing "@" (-1) and an empty offset (0). For "3600@1000" the index is 4, giving
    // offset 3600 and time 1000. Unless both parts parse and lie in range, neither field is set.
    if (at < 1) return;
    bool okOffset = false, okTime = false;
    const qint64 offset = v->left(at).toLongLong(&okOffset);
    const qint64 time = v->mid(at + 1).toLongLong(&okTime);
    if (!okOffset || !okTime || time < 1 || offset < -kCatchupMaxOffsetSec || offset > kCatchupMaxOffsetSec) return;
    out.storedOffsetSec = offset;
    out.storedOffsetAtSec = time;
  });
  guarded([&] { out.exactDuration = store->getBool(prefKey("catchup_exact_", fingerprint)) == true; });
  out.zoneKnown = false;
  guarded([&] {
    const auto v = store->getString(prefKey("catchup_zone_", fingerprint));
    if (!v) return;
    // Set before the name is cleaned, so the zone counts as known even if no usable name comes
    // out.
    out.zoneKnown = true;
    out.storedZone = PanelZone::cleanName(platform::OJson(v->toStdString()));
  });
  return out;
}

std::optional<QString> CatchupRepository::loadNegative(const QString& fingerprint) const {
  try {
    return prefs().getString(prefKey("catchup_neg_", fingerprint));
  } catch (...) {
    return std::nullopt;
  }
}

// As in the other save methods, a store error is swallowed: the setting is then lost on restart,
// but playback goes on.
void CatchupRepository::saveShift(const QString& fingerprint, int hours) {
  try {
    prefs().setInt(prefKey("catchup_shift_", fingerprint), qBound(kCatchupMinShift, hours, kCatchupMaxShift));
  } catch (...) {
  }
}

void CatchupRepository::saveExactDuration(const QString& fingerprint) {
  try {
    prefs().setBool(prefKey("catchup_exact_", fingerprint), true);
  } catch (...) {
  }
}

void CatchupRepository::saveNegative(const QString& fingerprint, const QString& text) {
  try {
    prefs().setString(prefKey("catchup_neg_", fingerprint), text);
  } catch (...) {
  }
}

// Stores the form that worked along with the success mark. The name written must stay "query" for
// the query form, as loadPrefs() compares with that text.
void CatchupRepository::markSuccess(const QString& fingerprint, CatchupForm form) {
  try {
    prefs().setBool(prefKey("catchup_ok_", fingerprint), true);
    prefs().setString(prefKey("catchup_form_", fingerprint), catchupFormName(form));
  } catch (...) {
  }
}

}  // namespace ombrix
