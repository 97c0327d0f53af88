// CloudSyncService: whether identity tokens may ride in logo URLs (learnt from what the
// backend accepts and echoes back), the push that falls back to sending none, the server
// clock offset and the hold after slow replies.
#include <algorithm>

#include "platform/log.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/fav/identity_codec.h"

namespace ombrix {

using platform::Task;

namespace {
constexpr qint64 kCarrierReprobeMs = 1'209'600'000LL;  // 14 days
// One hour; it replaces the 14 days when the caller asks for a manual probe.
constexpr qint64 kCarrierManualReprobeMs = 3'600'000LL;
constexpr qint64 kCarrierDayMs = 86'400'000LL;
}  // namespace

// More than a getter: it can move an expired off state back to unknown. Unknown counts as on,
// since only sending tokens can show whether the backend takes them.
bool CloudSyncService::carrierOn() {
  reprobeIfDue(false);
  return _carrierState != CarrierState::off;
}

// Counters and tracked tokens are not stored, so they start afresh with the store's record. The
// record must be read before the probe check, which works on its state and off time.
void CloudSyncService::loadCarrier(CloudSyncStore* store) {
  _carrier5xxToday = 0;
  _carrier5xxDayStart.reset();
  _carrier5xxRun = 0;
  _echoMisses = 0;
  _sentTokens.clear();
  const CarrierRecord r = store->carrier();
  _carrierState = r.state;
  _carrierCap = r.cap;
  _carrierOffAt = r.offAtMs;
  _carrierVersion = r.appVersion;
  reprobeIfDue(false);
}

void CloudSyncService::reprobeIfDue(bool manual) {
  if (_carrierState != CarrierState::off) return;
  const qint64 n = now();
  // A missing off time makes a probe due at once and also guards the dereferences after it.
  bool due = !_carrierOffAt || n - *_carrierOffAt >= kCarrierReprobeMs ||
             (manual && n - *_carrierOffAt >= kCarrierManualReprobeMs);
  if (_host && _carrierVersion != std::optional<QString>(_host->appVersion)) due = true;
  if (!due) return;
  _carrier5xxToday = 0;
  _carrier5xxDayStart.reset();
  _carrier5xxRun = 0;
  _echoMisses = 0;
  _sentTokens.clear();
  setCarrier(CarrierState::unknown, 1024);
}

// Without a cap the current one stays. The off time exists only in the off state, and every change
// is written to the store together with the app version it was learnt under.
void CloudSyncService::setCarrier(CarrierState state, std::optional<int> cap) {
  _carrierState = state;
  if (cap) _carrierCap = *cap;
  _carrierOffAt = state == CarrierState::off ? std::optional<qint64>(now()) : std::nullopt;
  _carrierVersion = _host ? std::optional<QString>(_host->appVersion) : std::nullopt;
  if (_carrierVersion && (_carrierVersion->isEmpty() || _carrierVersion->size() > 40)) _carrierVersion.reset();
  if (_store) _store->setCarrier(CarrierRecord{_carrierState, _carrierCap, _carrierOffAt, _carrierVersion});
}

void CloudSyncService::carrierOff() {
  _sentTokens.clear();
  setCarrier(CarrierState::off);
  platform::logLine("CloudSync", QStringLiteral("identity carrier off"));
}

void CloudSyncService::carrierConfirmed() {
  _sentTokens.clear();
  _echoMisses = 0;
  _carrier5xxToday = 0;
  _carrier5xxDayStart.reset();
  _carrier5xxRun = 0;
  setCarrier(CarrierState::ok);
}

// Sends the batch with tokens if allowed. When that fails in a way the tokens may have caused, it
// sends the same batch once more without them, and only a success of that second push puts the
// blame on the tokens.
Task<qint64> CloudSyncService::pushNegotiated(QString mac, QString gid, PushBatch batch) {
  const int cap = _carrierCap;
  const bool carry = carrierOn() && batch.carries(cap);
  const int longest = carry ? batch.longestCarrierWire(cap) : 0;
  std::optional<CloudSyncApiException> failure;
  try {
    auto push = _api->statePush(batch, carry, gid, mac, cap);
    const qint64 serverTime = co_await push;
    if (carry) {
      _carrier5xxRun = 0;
      noteSent(batch, cap);
    }
    co_return serverTime;
  } catch (const CloudSyncApiException& e) {
    // Copied out of the handler because co_await is not allowed inside a catch block, and the
    // retry below needs it.
    failure = e;
  }
  if (!carry) throw *failure;
  bool blamed = false;
  const bool badRequest = failure->dropsOperation();
  // A refused request is blamed at once. A server error is blamed only when an earlier one is
  // still counted: the first raises the run from 0 to 1 and is thrown, the second leads to the
  // retry.
  if (badRequest) {
    blamed = true;
  } else if (failure->kind() == CloudSyncErrorKind::server) {
    // One server error is the server's; a second in a row on carrying pushes may be ours.
    blamed = _carrier5xxRun >= 1;
    ++_carrier5xxRun;
  }
  if (!blamed) throw *failure;
  std::optional<qint64> retried;
  try {
    auto push = _api->statePush(batch, false, gid, mac, cap);
    retried = co_await push;
  } catch (const CloudSyncApiException&) {
    // The batch fails without tokens too, so they are not the cause; the count restarts and the
    // caller gets the retry's error.
    _carrier5xxRun = 0;
    throw;
  }
  carrierBlamed(badRequest, longest);
  co_return *retried;
}

void CloudSyncService::carrierBlamed(bool badRequest, int longest) {
  _sentTokens.clear();
  _carrier5xxRun = 0;
  if (badRequest) {
    std::optional<int> smaller;
    for (int cap : {1024, 480}) {
      if (cap < _carrierCap) {
        smaller = cap;
        break;
      }
    }
    // A smaller cap helps only if something sent was longer than it. From cap 1024 with a longest
    // wire of 900, the cap drops to 480 and the state to unknown; with a longest of 300 nothing
    // would change, so the carrier goes off. At 480 there is no smaller step left.
    if (smaller && longest > *smaller) {
      setCarrier(CarrierState::unknown, *smaller);
    } else {
      carrierOff();
    }
    return;
  }
  const qint64 n = now();
  if (!_carrier5xxDayStart || n - *_carrier5xxDayStart > kCarrierDayMs) {
    _carrier5xxDayStart = n;
    _carrier5xxToday = 0;
  }
  ++_carrier5xxToday;
  // Two blamed server errors within one day switch the carrier off, unless an echo has already
  // confirmed it.
  if (_carrier5xxToday >= 2 && _carrierState != CarrierState::ok) carrierOff();
}

// Tokens are tracked only while the state is unknown. The "f:" and "h:" prefixes keep a favourite
// and a history row with the same URL apart and must match the keys used in noteEcho.
void CloudSyncService::noteSent(const PushBatch& batch, int cap) {
  if (_carrierState != CarrierState::unknown) return;
  for (const SyncFavorite& f : batch.favoritesUpsert)
    if (f.carries(cap)) trackSent(QStringLiteral("f:") + f.streamUrl, f.logoUrl, f.token, cap);
  for (const SyncHistory& h : batch.historyUpsert)
    if (h.carries(cap)) trackSent(QStringLiteral("h:") + h.streamUrl, h.logoUrl, h.token, cap);
}

void CloudSyncService::trackSent(const QString& key, const std::optional<QString>& logo,
                                 const std::optional<QString>& token, int cap) {
  // Attaching and splitting again yields the token as it really travelled, which is what a later
  // pull is compared with; if none made it into the wire, nothing is tracked.
  const auto wire = IdentityCodec::attach(logo, token, cap);
  const auto sent = IdentityCodec::split(wire).second;
  if (!sent) return;
  _sentTokens.putNewest(key, *sent);
  while (_sentTokens.size() > kMaxSentTokens) _sentTokens.removeOldest();
}

// Tries at most eight tokens across both lists; rows without a token do not count towards the
// eight.
bool CloudSyncService::anyTokenDecodes(const PullResult& result) {
  int looked = 0;
  auto decodes = [&](const std::optional<QString>& token) {
    if (!token) return false;
    ++looked;
    return IdentityCodec::decode(token).has_value();
  };
  for (const SyncFavorite& f : result.favorites) {
    if (looked >= 8) return false;
    if (decodes(f.token)) return true;
  }
  for (const SyncHistory& h : result.history) {
    if (looked >= 8) return false;
    if (decodes(h.token)) return true;
  }
  return false;
}

// Compares pulled tokens with those sent, each at most once. One exact match confirms the carrier;
// two misses are tolerated, also across pulls, and the third switches it off.
void CloudSyncService::noteEcho(const PullResult& result) {
  if (_carrierState == CarrierState::ok) return;
  if (_carrierState == CarrierState::unknown && !_sentTokens.isEmpty()) {
    auto check = [&](const QString& key, const std::optional<QString>& pulled) -> int {
      const QString* sent = _sentTokens.find(key);
      if (!sent) return 0;
      // Copied before the entry it points to is removed.
      const QString expected = *sent;
      _sentTokens.remove(key);
      if (pulled == expected) {
        carrierConfirmed();
        return 1;
      }
      if (_echoMisses >= 2) {
        ++_echoMisses;
        carrierOff();
        return 1;
      }
      ++_echoMisses;
      return 0;
    };
    for (const SyncFavorite& f : result.favorites)
      if (check(QStringLiteral("f:") + f.streamUrl, f.token)) return;
    for (const SyncHistory& h : result.history)
      if (check(QStringLiteral("h:") + h.streamUrl, h.token)) return;
  }
  // A readable token on any pulled row also proves that the backend keeps them, even when the
  // state is off.
  if (result.carrierCount > 0 && anyTokenDecodes(result)) carrierConfirmed();
}

void CloudSyncService::noteServerTime(qint64 serverMs) {
  const qint64 offset = std::clamp(serverMs - now(), -kMaxClockOffsetMs, kMaxClockOffsetMs);
  const qint64 previous = _clockOffsetMs;
  _clockOffsetMs = offset;
  // The offset in memory follows every reply, but the store is written only for a jump of more
  // than a second: from 500 to 1400 ms is not saved.
  if (std::abs(offset - previous) > 1000 && _store) _store->setClockOffsetMs(offset);
}

// One fast reply lifts the hold and resets the delay; further slow replies in a row take the next
// delays of the backoff.
void CloudSyncService::noteLatency(qint64 ms) {
  if (ms <= kSlowReplyMs) {
    _slowBackoff.reset();
    _slowUntil.reset();
    return;
  }
  _slowUntil = now() + _slowBackoff.next();
}

}  // namespace ombrix
