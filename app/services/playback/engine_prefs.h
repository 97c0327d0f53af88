#pragma once
// What decides the engine of live items apart from the device: the user's live engine
// preference, the lists that force single channels to one engine, and the auto pins that keep
// a stream on the standard engine for some days after the native engine failed on it.
// Process-wide, UI thread; loaded once at start-up, every change written through at once
// (a failing write is ignored, the in-memory value stays).
//
// Pins are stored as a hash of the device-scoped pin key and the last day they hold, never
// the key itself.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace ombrix {

class LiveEnginePrefs {
public:
  static constexpr int kMaxKeys = 100;
  static constexpr int kMaxPins = 100;
  static constexpr int kMaxPinDays = 90;

  using Pins = QList<std::pair<QString, int>>;  // pin hash → last day it holds (epoch day)

  static void load();
  static void set(const QString& pref);
  static void clearForceLists();
  static void clearAutoPins();
  static void addSessionMpv(const QString& key);

  static QString current();
  static const QStringList& forceMpvIds();
  static const QStringList& forceMedia3Ids();
  static QSet<QString> forceMedia3IdSet();
  static const QStringList& sessionMpvIds();
  // The stored force list and the one kept until restart, stored keys first.
  static const QSet<QString>& effectiveForceMpvIds();
  static const Pins& autoMpv();
  static QString pinScope();

  static bool isAutoMpv(const QString& kind, const QString& id, const QString& url);
  static void addAutoMpv(const QString& kind, const QString& id, const QString& url, int days);
  static std::optional<QString> autoPinKey(const QString& kind, const QString& id, const QString& url);

  // Rules on their own, for the loader and tests.
  static QStringList capped(const QStringList& list);
  static Pins parseAuto(const QStringList& stored, int today);
  static Pins capAuto(Pins pins);
  static QString hashOf(const QString& pinKey);
  static QString urlDigest(const QString& url);

  static void resetForTests();
};

class VodEnginePrefs {
public:
  static constexpr int kMaxKeys = 100;

  static void load();
  static void set(const QString& pref);
  static void clearForceList();
  static void addForceMpv(const QString& kind, const QString& id);

  static QString current();
  static const QStringList& forceMpvKeys();
  static bool isForcedMpv(const QString& kind, const QString& id);
  static QString titleKey(const QString& kind, const QString& id);
  static std::optional<QString> seedFromLive(const std::optional<QString>& livePref, bool hasVodPref);

  static void resetForTests();
};

}  // namespace ombrix
