#pragma once
// The parental PIN and the categories the user locked. The PIN is kept only as a salted,
// iterated SHA-256 record and tested in constant time; wrong entries lock further tries
// for 30 s, doubling up to 900 s. The lockout's end is stored on the wall clock, so that it
// survives a restart, and is also counted on the monotonic clock within a run, so that
// moving the system time (either way) never shortens it. A PIN record that cannot be read
// (not text, not a record) still counts as a set PIN: every entry is wrong and counted.
// tryPin, setPin and removePin run one at a time in call order. A PIN set or removal the
// store refuses (a full disk) throws ParentalStoreError and changes nothing: the PIN that
// was stored stays and works. Wrong tries the store refuses still count for the run, and a
// right PIN opens also when the store cannot clear the count.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async.h"
#include "platform/preferences.h"
#include "platform/serial_chain.h"

namespace ombrix {

namespace parental_keys {
inline constexpr auto kPinV2 = "parental_pin_v2";
inline constexpr auto kPinLegacy = "parental_pin_hash";
inline constexpr auto kLockedGroups = "parental_locked_groups";
inline constexpr auto kFailCount = "parental_fail_count";
inline constexpr auto kLockUntil = "parental_lock_until_ms";
}  // namespace parental_keys

enum class PinResult { ok, wrong, lockedOut };

// A store failure inside a PIN operation.
class ParentalStoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ParentalService : public QObject {
  Q_OBJECT

public:
  static constexpr int kHashRounds = 1000;
  static constexpr qint64 kFirstLockoutMs = 30'000;
  static constexpr qint64 kMaxLockoutMs = 900'000;
  static constexpr int kFailuresBeforeLockout = 5;

  static ParentalService& instance();
  // prefs null: the process-wide store.
  explicit ParentalService(std::shared_ptr<platform::Preferences> prefs = {}, QObject* parent = nullptr);

  // Reads the PIN presence and the locked categories into the cache; a later call that
  // finds them changed increments the revision.
  void init();
  bool loaded() const { return _loaded; }
  bool pinSetCached() const { return _pinSet; }
  const QSet<QString>& lockedGroupsCached() const { return _lockedCache; }
  int revision() const { return _revision; }

  bool hasPin() const;  // reads the store
  // Throws std::invalid_argument("PIN must be exactly 4 digits") for anything else.
  platform::Task<void> setPin(QString pin);
  platform::Task<void> removePin();
  platform::Task<PinResult> tryPin(QString pin);
  // Time left of a running lockout (1 ms to 900 s), or none.
  std::optional<qint64> lockoutRemaining();
  QStringList lockedGroups() const;
  // False when the store refused the list (it tells the user); the cache keeps the stored one.
  bool setLockedGroups(const QStringList& names);

  // Record helpers (public for tests and benchmarks).
  static QString hashV2(const QByteArray& salt, const QString& pin);  // 64 lower-case hex digits
  static QString legacyHash(const QString& pin);
  static QString newV2Record(const QString& pin);
  static bool verifyV2(const QString& record, const QString& pin);
  static bool constEq(const QString& a, const QString& b);
  static bool isValidPin(const QString& pin);

signals:
  void revisionChanged(int revision);

private:
  platform::Preferences& prefs() const;
  void bumpRevision();
  // After a refused write: the cached state follows what the store holds.
  void followStore();
  void put(const QString& key, const platform::PrefValue& value);
  void removeKey(const QString& key);
  // Best effort: false when the store refused.
  bool tryPut(const QString& key, const platform::PrefValue& value);
  bool tryRemove(const QString& key);
  void clearThrottle();
  void registerFailure();
  void startLockout(qint64 lockoutMs);

  std::shared_ptr<platform::Preferences> _prefs;
  SerialChain _serial;
  bool _loaded = false;
  bool _pinSet = false;
  QSet<QString> _lockedCache;
  int _revision = 0;
  // End of the running lockout on the monotonic clock, known since this run set it or first
  // read the stored end.
  std::optional<qint64> _lockEndMonotonic;
  // The count of wrong tries when the store refused to keep it.
  std::optional<qint64> _unstoredFails;
  bool _lockoutUnstored = false;  // the running lockout's end is known only to this run
};

}  // namespace ombrix
