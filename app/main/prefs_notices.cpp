/*
 * Words the notices about the preferences store and decides when a write problem is worth telling.
 * Store listeners may fire on any thread; they post through a shared relay, which queues the call
 * onto the notifier's own thread. There the key is reduced to its kind, due decides whether to
 * speak, and the text goes to the injected show function. Since the deciding state is touched only
 * on that thread, it needs no lock; the relay's mutex guards the target pointer alone.
 */
#include "main/prefs_notices.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace ombrix {

namespace {

// A kind not listed here is called a setting, so a new kind needs its own line to be named
// properly.
QString kindName(const QString& kind, const AppLocalizations& s) {
  if (kind == QLatin1String("favorites")) return s._s(QStringLiteral("prefsKindFavorites"));
  if (kind == QLatin1String("history")) return s._s(QStringLiteral("prefsKindHistory"));
  if (kind == QLatin1String("positions")) return s._s(QStringLiteral("prefsKindPositions"));
  if (kind == QLatin1String("pin")) return s._s(QStringLiteral("prefsKindPin"));
  if (kind == QLatin1String("playlists")) return s._s(QStringLiteral("prefsKindPlaylists"));
  return s._s(QStringLiteral("prefsKindSettings"));
}

}  // namespace

QString prefsRecoveryNotice(const platform::PrefsRecovery& recovery, const AppLocalizations& s) {
  // The most specific statement wins: named losses first, then an unknown loss, and only then the
  // texts for a store that was recovered or restored.
  if (!recovery.lostKinds.isEmpty()) {
    QStringList names;
    for (const QString& kind : recovery.lostKinds) {
      const QString name = kindName(kind, s);
      // Different kinds can share a name: two unlisted ones both become the settings name, which
      // is then printed once.
      if (!names.contains(name)) names << name;
    }
    return s._s(QStringLiteral("prefsLost")) + QLatin1Char(' ') + names.join(QStringLiteral(", ")) + QLatin1Char('.');
  }
  if (recovery.lossUnknown) return s._s(QStringLiteral("prefsLostUnknown"));
  return s._s(recovery.kind == platform::PrefsRecovery::Kind::recovered ? QStringLiteral("prefsRecovered")
                                                                         : QStringLiteral("prefsRestored"));
}

QString prefsUnwritableNotice(platform::PrefsUnwritable why, const AppLocalizations& s) {
  return s._s(why == platform::PrefsUnwritable::diskFull ? QStringLiteral("prefsUnwritableFull")
                                                         : QStringLiteral("prefsUnwritableReadOnly"));
}

QString prefsWriteFailedNotice(const QString& kind, bool diskFull, const AppLocalizations& s) {
  return s._s(QStringLiteral("prefsNotSaved")) + QLatin1Char(' ') + kindName(kind, s) + QStringLiteral(". ") +
         s._s(diskFull ? QStringLiteral("prefsDiskFull") : QStringLiteral("prefsWriteTryAgain"));
}

QString prefsWriteHeldNotice(const QString& kind, platform::PrefsUnwritable why, const AppLocalizations& s) {
  return s._s(QStringLiteral("prefsNotSaved")) + QLatin1Char(' ') + kindName(kind, s) + QStringLiteral(". ") +
         s._s(why == platform::PrefsUnwritable::diskFull ? QStringLiteral("prefsHeldFull") : QStringLiteral("prefsHeldReadOnly"));
}

// Failures come on any writer's thread; the relay hands them over while the receiver lives.
struct PrefsWriteNotices::Relay {
  std::mutex mutex;
  PrefsWriteNotices* target = nullptr;

  template <typename F>
  void post(F call) {
    // Held until the call is queued, so the destructor cannot clear the target between the check
    // and the post. Qt discards queued calls to a destroyed object, so the raw pointer is not
    // followed later.
    std::lock_guard lock(mutex);
    if (!target) return;
    PrefsWriteNotices* to = target;
    QMetaObject::invokeMethod(to, [to, call = std::move(call)] { call(to); }, Qt::QueuedConnection);
  }
};

PrefsWriteNotices::PrefsWriteNotices(Strings strings, Show show, QObject* parent)
    : QObject(parent), _strings(std::move(strings)), _show(std::move(show)), _relay(std::make_shared<Relay>()) {
  // Set before the listeners go in, because a failure arriving without a target is dropped. The
  // listeners share ownership of the relay and do not capture this.
  _relay->target = this;
  using platform::Preferences;
  Preferences::setWriteFailureListener([relay = _relay](const QString& key, bool diskFull) {
    relay->post([key, diskFull](PrefsWriteNotices* to) { to->failed(key, diskFull); });
  });
  Preferences::setWriteRecoveredListener(
      [relay = _relay](const QString& key) { relay->post([key](PrefsWriteNotices* to) { to->recovered(key); }); });
  Preferences::setWriteHeldListener([relay = _relay](const QString& key, platform::PrefsUnwritable why) {
    relay->post([key, why](PrefsWriteNotices* to) { to->held(key, why); });
  });
  Preferences::setHeldWrittenListener([relay = _relay] { relay->post([](PrefsWriteNotices* to) { to->heldWritten(); }); });
}

// Listeners are removed first, then the target is cleared under the lock. A listener already
// running on another thread either posts before that or finds null.
PrefsWriteNotices::~PrefsWriteNotices() {
  platform::Preferences::setWriteFailureListener({});
  platform::Preferences::setWriteRecoveredListener({});
  platform::Preferences::setWriteHeldListener({});
  platform::Preferences::setHeldWrittenListener({});
  std::lock_guard lock(_relay->mutex);
  _relay->target = nullptr;
}

qint64 PrefsWriteNotices::quietMs(const QString& kind) {
  if (kind == QLatin1String("favorites") || kind == QLatin1String("pin")) return 2000;
  return 10'000;
}

namespace {
bool isWatchingKind(const QString& kind) { return kind == QLatin1String("history") || kind == QLatin1String("positions"); }
}  // namespace

// A true answer also records the notice, so ask once per event. For a setting told at 1000 ms, a
// failure at 9000 is silent (8000 < 10000) and one at 11000 is told. Silent failures do not move
// the recorded time, so a steady stream is still told every so often.
bool PrefsWriteNotices::due(const QString& kind) {
  if (isWatchingKind(kind)) {
    if (_watchingFailing) return false;
    _watchingFailing = true;
    return true;
  }
  const qint64 now = platform::Clock::monotonicMs();
  const auto told = _toldAt.find(kind);
  if (told != _toldAt.end() && now - told->second < quietMs(kind)) return false;
  _toldAt[kind] = now;
  return true;
}

void PrefsWriteNotices::failed(const QString& key, bool diskFull) {
  const QString kind = platform::Preferences::kindOf(key);
  if (!due(kind)) return;
  if (_show && _strings) _show(prefsWriteFailedNotice(kind, diskFull, _strings()));
}

void PrefsWriteNotices::held(const QString& key, platform::PrefsUnwritable why) {
  const QString kind = platform::Preferences::kindOf(key);
  if (!due(kind)) return;
  // Set only when the notice was due. A held change silenced by an earlier notice does not lead to
  // the "saved" message by itself.
  _heldTold = true;
  if (_show && _strings) _show(prefsWriteHeldNotice(kind, why, _strings()));
}

void PrefsWriteNotices::heldWritten() {
  // What was told as not saved is saved now; a new refusal is a new streak.
  _watchingFailing = false;
  _toldAt.clear();
  // Reads and clears the flag in one step, so one streak of held changes gives at most one "saved"
  // notice.
  if (!std::exchange(_heldTold, false)) return;
  if (_show && _strings) _show(_strings()._s(QStringLiteral("prefsHeldSaved")));
}

void PrefsWriteNotices::recovered(const QString& key) {
  // History and positions share one streak, so a stored write of either ends it for both. Other
  // kinds rely on their quiet time.
  if (isWatchingKind(platform::Preferences::kindOf(key))) _watchingFailing = false;
}

}  // namespace ombrix
