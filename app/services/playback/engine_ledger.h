#pragma once
// The device's memory of how the native engine failed: dated events per ledger key, each key
// with a rule for how far back events count and how many are needed; route decisions ask
// whether to avoid the native engine, whether its bridge is flaky and whether it is preferred.
// Stored as one JSON text ("engine_ledger_v1") bound to the device key; without a device key
// (every PC) the ledger is not used at all. Process-wide, UI thread.
//
// Items are identified by a 4-hex-digit hash of their auto-pin key, never by the key itself.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace ombrix {

struct Media3LedgerRule {
  int windowDays = 0;
  int minCount = 0;
  bool distinct = false;
  int stickyDays = 0;
};

class EngineLedger {
public:
  static constexpr int kMaxStoredChars = 16384;
  static constexpr int kMaxEventsPerKey = 8;

  using Events = QStringList;                       // "day:hash", oldest first
  using EventMap = QList<std::pair<QString, Events>>;  // in the order keys were first recorded

  static void load();
  static std::optional<QString> scopeOf(const std::optional<QString>& deviceKey);
  static bool record(const QString& key, const QString& subject);
  static bool recordFallback(const QString& reason, const std::optional<QString>& mime, const QString& streamClass,
                             const QString& subject);
  static bool avoidMedia3(bool isLive, bool isUhd);
  static bool preferMedia3();  // "mpvWedge" is active
  static bool bridgeFlaky();   // "bridge" is active
  static bool isEmpty();

  static const QStringList& validKeys();
  static std::optional<Media3LedgerRule> ruleOf(const QString& key);
  static std::optional<EventMap> decode(const QString& text, const QString& scope, int today);
  static QString encode(const QString& scope, const EventMap& events);
  static Events retained(const Events& events, const Media3LedgerRule& rule, int today);
  static bool isActive(const Events& events, const Media3LedgerRule& rule, int today);
  static int epochDay(qint64 epochMs);
  static int today();
  // The first 4 hex digits of the SHA-1 of the subject's UTF-8 bytes; "0000" for none.
  static QString hex4(const QString& subject);

  static std::optional<QString> scope();
  static EventMap events();
  static void resetForTests();
};

}  // namespace ombrix
