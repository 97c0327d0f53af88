#include "services/storage/parental_service.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/digest.h"

namespace ombrix {

using platform::Clock;
using platform::Preferences;
using platform::Task;
namespace pk = parental_keys;

namespace {
const QString kPinV2 = QString::fromLatin1(pk::kPinV2);
const QString kPinLegacy = QString::fromLatin1(pk::kPinLegacy);
const QString kLockedGroups = QString::fromLatin1(pk::kLockedGroups);
const QString kFailCount = QString::fromLatin1(pk::kFailCount);
const QString kLockUntil = QString::fromLatin1(pk::kLockUntil);
// Salt of the hash format of old installations; kept only to recognise their PIN once.
constexpr char kLegacySalt[] = "zorbqadx2";
}  // namespace

ParentalService& ParentalService::instance() {
  static ParentalService* service = new ParentalService();  // lives until exit
  return *service;
}

ParentalService::ParentalService(std::shared_ptr<Preferences> prefs, QObject* parent)
    : QObject(parent), _prefs(std::move(prefs)) {}

Preferences& ParentalService::prefs() const { return _prefs ? *_prefs : Preferences::instance(); }

void ParentalService::bumpRevision() {
  ++_revision;
  emit revisionChanged(_revision);
}

void ParentalService::put(const QString& key, const platform::PrefValue& value) {
  if (!prefs().setValue(key, value)) throw ParentalStoreError("preferences write failed");
}

void ParentalService::removeKey(const QString& key) {
  if (prefs().contains(key) && !prefs().remove(key)) throw ParentalStoreError("preferences remove failed");
}

bool ParentalService::tryPut(const QString& key, const platform::PrefValue& value) {
  return prefs().setValue(key, value);
}

bool ParentalService::tryRemove(const QString& key) { return !prefs().contains(key) || prefs().remove(key); }

// ---- records ----------------------------------------------------------------------------

bool ParentalService::isValidPin(const QString& pin) {
  return pin.size() == 4 && std::all_of(pin.cbegin(), pin.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString ParentalService::hashV2(const QByteArray& salt, const QString& pin) {
  const QByteArray message = salt + pin.toUtf8();
  QByteArray digest = platform::sha256(message);
  QByteArray buffer;
  buffer.reserve(32 + message.size());
  for (int round = 1; round < kHashRounds; ++round) {
    buffer.clear();
    buffer.append(digest).append(message);
    digest = platform::sha256(buffer);
  }
  return QString::fromLatin1(digest.toHex());
}

QString ParentalService::legacyHash(const QString& pin) {
  return platform::sha256Hex(QByteArray(kLegacySalt) + pin.toUtf8());
}

QString ParentalService::newV2Record(const QString& pin) {
  const QByteArray salt = platform::randomBytes(16);
  if (salt.size() != 16) throw ParentalStoreError("no random bytes for the PIN salt");
  return QString::fromLatin1(platform::base64Encode(salt)) + u':' + hashV2(salt, pin);
}

bool ParentalService::verifyV2(const QString& record, const QString& pin) {
  const qsizetype colon = record.indexOf(u':');
  if (colon < 1) return false;
  bool ok = false;
  const QByteArray salt = platform::base64Decode(record.left(colon).toLatin1(), &ok);
  if (!ok) return false;
  return constEq(hashV2(salt, pin), record.mid(colon + 1));
}

bool ParentalService::constEq(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  char16_t diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= char16_t(a[i].unicode() ^ b[i].unicode());
  return diff == 0;
}

// ---- state ------------------------------------------------------------------------------

void ParentalService::init() {
  const bool pin = hasPin();
  const QStringList groups = lockedGroups();
  const QSet<QString> set(groups.cbegin(), groups.cend());
  if (!_loaded) {
    _loaded = true;
  } else if (pin != _pinSet || set != _lockedCache) {
    _pinSet = pin;
    _lockedCache = set;
    bumpRevision();
    return;
  }
  _pinSet = pin;
  _lockedCache = set;
}

bool ParentalService::hasPin() const { return prefs().contains(kPinV2) || prefs().contains(kPinLegacy); }

QStringList ParentalService::lockedGroups() const { return prefs().getStringList(kLockedGroups).value_or(QStringList()); }

bool ParentalService::setLockedGroups(const QStringList& names) {
  QStringList unique;
  for (const QString& n : names)
    if (!unique.contains(n)) unique << n;
  if (!tryPut(kLockedGroups, unique)) return false;
  _lockedCache = QSet<QString>(unique.cbegin(), unique.cend());
  bumpRevision();
  return true;
}

void ParentalService::clearThrottle() {
  _unstoredFails.reset();
  _lockEndMonotonic.reset();
  _lockoutUnstored = false;
  // A count the store cannot clear (a full disk) stays and only makes a later lockout come sooner.
  tryRemove(kFailCount);
  tryRemove(kLockUntil);
}

// ---- queued operations ------------------------------------------------------------------

void ParentalService::followStore() {
  try {
    init();
  } catch (...) {
  }
}

Task<void> ParentalService::setPin(QString pin) {
  if (!isValidPin(pin)) throw std::invalid_argument("PIN must be exactly 4 digits");
  auto guard = co_await _serial.lock();
  try {
    // The new record is the one write that decides: refused, nothing changed; stored, the new
    // PIN holds (an old-format record or a wrong-try count left behind only err on the safe side).
    put(kPinV2, newV2Record(pin));
  } catch (...) {
    followStore();
    throw;
  }
  tryRemove(kPinLegacy);
  clearThrottle();
  _pinSet = true;
  bumpRevision();
}

Task<void> ParentalService::removePin() {
  auto guard = co_await _serial.lock();
  try {
    // Removing the new record decides, so a refused removal leaves a PIN that still works.
    removeKey(kPinLegacy);
    removeKey(kPinV2);
  } catch (...) {
    followStore();
    throw;
  }
  _pinSet = false;
  _lockedCache.clear();
  bumpRevision();
  // Without a PIN nothing is locked; categories the store keeps count again only under a new PIN.
  tryRemove(kLockedGroups);
  clearThrottle();
}

Task<PinResult> ParentalService::tryPin(QString pin) {
  auto guard = co_await _serial.lock();
  if (lockoutRemaining()) co_return PinResult::lockedOut;
  // A record stored with another type is present but unreadable: like a malformed record it
  // fails every test (and counts), as hasPin() still reports a PIN.
  const bool hasV2 = prefs().contains(kPinV2);
  const bool hasLegacy = prefs().contains(kPinLegacy);
  if (!hasV2 && !hasLegacy) co_return PinResult::wrong;
  const auto v2 = prefs().getString(kPinV2);
  const auto legacy = prefs().getString(kPinLegacy);
  bool ok = false;
  if (hasV2) {
    ok = v2 && verifyV2(*v2, pin);
    if (ok && hasLegacy) tryRemove(kPinLegacy);
  } else if (legacy) {
    ok = constEq(legacyHash(pin), *legacy);
    if (ok) {
      // Move an old installation to the salted record; failing that, try again next time.
      try {
        if (prefs().setValue(kPinV2, newV2Record(pin))) prefs().remove(kPinLegacy);
      } catch (...) {
      }
    }
  }
  if (ok) {
    clearThrottle();
    co_return PinResult::ok;
  }
  registerFailure();
  co_return PinResult::wrong;
}

void ParentalService::registerFailure() {
  // A count the store refuses (a full disk) is kept for this run, so a full disk never
  // opens the way to endless guessing.
  qint64 count = prefs().getInt(kFailCount).value_or(0);
  if (_unstoredFails) count = std::max(count, *_unstoredFails);
  ++count;
  if (tryPut(kFailCount, count)) _unstoredFails.reset();
  else _unstoredFails = count;
  if (count < kFailuresBeforeLockout) return;
  const qint64 steps = std::min<qint64>(count - kFailuresBeforeLockout, 16);
  startLockout(std::min(kFirstLockoutMs << steps, kMaxLockoutMs));
}

void ParentalService::startLockout(qint64 lockoutMs) {
  _lockEndMonotonic = Clock::monotonicMs() + lockoutMs;
  _lockoutUnstored = !tryPut(kLockUntil, Clock::nowMs() + lockoutMs);
}

std::optional<qint64> ParentalService::lockoutRemaining() {
  const auto until = prefs().getInt(kLockUntil);
  if (!until) {
    // A lockout the store refused holds for the rest of its time in this run.
    if (_lockoutUnstored && _lockEndMonotonic) {
      const qint64 left = std::min(*_lockEndMonotonic - Clock::monotonicMs(), kMaxLockoutMs);
      if (left > 0) return left;
    }
    _lockEndMonotonic.reset();
    _lockoutUnstored = false;
    return std::nullopt;
  }
  const qint64 now = Clock::nowMs();
  const qint64 mono = Clock::monotonicMs();
  qint64 left = *until - now;
  if (left > kMaxLockoutMs) {
    // The clock was set back: never lock for longer than the longest step.
    startLockout(kMaxLockoutMs);
    return kMaxLockoutMs;
  }
  // First sight of a stored lockout in this run (a restart): count the rest from here on.
  if (!_lockEndMonotonic && left > 0) _lockEndMonotonic = mono + left;
  const qint64 monoLeft = _lockEndMonotonic ? std::min(*_lockEndMonotonic - mono, kMaxLockoutMs) : 0;
  if (monoLeft > left) {
    // The wall clock was moved forward: the monotonic count holds, and the stored end is
    // moved along so that a restart keeps the rest of the lockout too.
    if (monoLeft - left > 1000) tryPut(kLockUntil, now + monoLeft);
    left = monoLeft;
  }
  if (left > 0) return left;
  _lockEndMonotonic.reset();
  return std::nullopt;
}

}  // namespace ombrix
