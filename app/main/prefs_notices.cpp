#include "main/prefs_notices.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace ombrix {

namespace {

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
  if (!recovery.lostKinds.isEmpty()) {
    QStringList names;
    for (const QString& kind : recovery.lostKinds) {
      const QString name = kindName(kind, s);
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

// Failures come on any writer's thread; the relay hands them over while the receiver lives.
struct PrefsWriteNotices::Relay {
  std::mutex mutex;
  PrefsWriteNotices* target = nullptr;

  void post(const QString& key, std::optional<bool> diskFull) {
    std::lock_guard lock(mutex);
    if (!target) return;
    PrefsWriteNotices* to = target;
    QMetaObject::invokeMethod(
        to,
        [to, key, diskFull] {
          if (diskFull) to->failed(key, *diskFull);
          else to->recovered(key);
        },
        Qt::QueuedConnection);
  }
};

PrefsWriteNotices::PrefsWriteNotices(Strings strings, Show show, QObject* parent)
    : QObject(parent), _strings(std::move(strings)), _show(std::move(show)), _relay(std::make_shared<Relay>()) {
  _relay->target = this;
  platform::Preferences::setWriteFailureListener(
      [relay = _relay](const QString& key, bool diskFull) { relay->post(key, diskFull); });
  platform::Preferences::setWriteRecoveredListener([relay = _relay](const QString& key) { relay->post(key, std::nullopt); });
}

PrefsWriteNotices::~PrefsWriteNotices() {
  platform::Preferences::setWriteFailureListener({});
  platform::Preferences::setWriteRecoveredListener({});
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

void PrefsWriteNotices::failed(const QString& key, bool diskFull) {
  const QString kind = platform::Preferences::kindOf(key);
  if (isWatchingKind(kind)) {
    if (_watchingFailing) return;
    _watchingFailing = true;
  } else {
    const qint64 now = platform::Clock::monotonicMs();
    const auto told = _toldAt.find(kind);
    if (told != _toldAt.end() && now - told->second < quietMs(kind)) return;
    _toldAt[kind] = now;
  }
  if (_show && _strings) _show(prefsWriteFailedNotice(kind, diskFull, _strings()));
}

void PrefsWriteNotices::recovered(const QString& key) {
  if (isWatchingKind(platform::Preferences::kindOf(key))) _watchingFailing = false;
}

}  // namespace ombrix
