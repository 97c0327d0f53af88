/*
 * Counts dated trouble events per key and turns them into yes-or-no advice on engine choice.
 * load() must run first: it sets the scope, without which record() refuses everything, and reads
 * back the stored events if they belong to that scope. record() appends an event, drops expired
 * ones and writes the whole ledger at once. The queries go through a list of active keys that is
 * computed once a day and discarded on each record.
 */
#include "services/playback/engine_ledger.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "utils/media3_fallback.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/log.h"
#include "services/playback/engine_device_key.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {

// An unset scope means that the ledger is off. active is valid only while activeDay equals today.
struct LedgerState {
  std::optional<QString> scope;
  EngineLedger::EventMap events;
  std::optional<int> activeDay;
  QStringList active;
};

LedgerState& ledgerState() {
  static LedgerState s;
  return s;
}

struct LedgerEvent {
  int day = 0;
  QString hash;
};

// Reads "day:hash", such as "19800:3fa2". Seven digits at most keep the day within an int.
std::optional<LedgerEvent> parseLedgerEvent(const QString& text) {
  static const QRegularExpression kEvent(
      QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,7}):([0-9a-f]{4})")));
  const auto m = kEvent.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return LedgerEvent{m.captured(1).toInt(), m.captured(2)};
}

// The event's day, capped at today (a clock set back never dates events in the future).
int ledgerDayOf(const QString& event, int today) {
  const auto e = parseLedgerEvent(event);
  // An unreadable event counts as day 0, so old that retained() drops it under a present-day
  // clock.
  return e ? std::min(e->day, today) : 0;
}

QString ledgerEventText(int day, const QString& hash) { return QString::number(day) + u':' + hash; }

// The pointer leads into the state's event map, so it must not be used after that map has changed.
const EngineLedger::Events* ledgerEventsOf(const QString& key) {
  for (const auto& [k, events] : ledgerState().events)
    if (k == key) return &events;
  return nullptr;
}

const QStringList& activeLedgerKeys() {
  LedgerState& s = ledgerState();
  if (s.events.isEmpty()) {
    static const QStringList kNone;
    return kNone;
  }
  const int today = EngineLedger::today();
  // An unset activeDay equals no day, which forces a new computation. The list also expires at a
  // change of day, since keys can lapse without any new event.
  if (s.activeDay == today) return s.active;
  QStringList keys;
  for (const auto& [key, events] : s.events) {
    const auto rule = EngineLedger::ruleOf(key);
    if (rule && EngineLedger::isActive(events, *rule, today)) keys << key;
  }
  s.active = keys;
  s.activeDay = today;
  return s.active;
}

void persistLedger() {
  const LedgerState& s = ledgerState();
  if (!s.scope) return;
  try {
    StorageService::instance().setEngineLedger(EngineLedger::encode(*s.scope, s.events));
  } catch (const std::exception& e) {
    platform::logLine("EngineLedger", QStringLiteral("write failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
  }
}

}  // namespace

// These names are also the stored keys: renaming one makes decode() skip the events saved under
// the old name.
const QStringList& EngineLedger::validKeys() {
  static const QStringList kKeys = {
      QStringLiteral("swBig:video/hevc"), QStringLiteral("swBig:video/avc"), QStringLiteral("swBig:other"),
      QStringLiteral("drops:live-uhd"),   QStringLiteral("drops:live-hd"),   QStringLiteral("drops:vod-uhd"),
      QStringLiteral("drops:vod-hd"),     QStringLiteral("bridge"),          QStringLiteral("mpvWedge")};
  return kKeys;
}

// Prefixes match whole families, so a key can have a rule without being in validKeys(). That is
// why record() and decode() check both.
std::optional<Media3LedgerRule> EngineLedger::ruleOf(const QString& key) {
  if (key.startsWith(u"swBig:")) return Media3LedgerRule{60, 1, false, 0};
  if (key.startsWith(u"drops:")) return Media3LedgerRule{30, 3, true, 14};
  if (key == u"bridge") return Media3LedgerRule{7, 3, false, 0};
  if (key == u"mpvWedge") return Media3LedgerRule{14, 2, false, 14};
  return std::nullopt;
}

// Whole days since the epoch, rounded down: 172,799,999 ms is day 1 and 172,800,000 ms is day 2.
// Days therefore change at midnight UTC, not local midnight.
int EngineLedger::epochDay(qint64 epochMs) { return int(epochMs / 86'400'000); }

int EngineLedger::today() { return epochDay(platform::Clock::nowMs()); }

// Four hex digits tell subjects apart without storing them. Two subjects may share a value and
// then count as one under a distinct rule, as do all empty subjects through "0000".
QString EngineLedger::hex4(const QString& subject) {
  if (subject.isEmpty()) return QStringLiteral("0000");
  return platform::sha1Hex(subject.toUtf8()).left(4);
}

// Changing the suffix makes decode() refuse ledgers saved under the old one, so load() starts them
// afresh.
std::optional<QString> EngineLedger::scopeOf(const std::optional<QString>& deviceKey) {
  if (!deviceKey || deviceKey->isEmpty()) return std::nullopt;
  return *deviceKey + QStringLiteral("|1.0.0|e13");
}

EngineLedger::Events EngineLedger::retained(const Events& events, const Media3LedgerRule& rule, int today) {
  Events out;
  // Both spans are needed, because an anchor up to stickyDays old still looks back a full window.
  // On day 200, with a window of 30 and 14 sticky days, the oldest anchor is 186 and its window
  // reaches back to 156.
  const int oldest = today - rule.windowDays - rule.stickyDays;
  for (const QString& e : events)
    if (ledgerDayOf(e, today) >= oldest) out << e;
  return out;
}

// Without sticky days the window ends today; with them it ends at the last event, and the verdict
// holds for that many days more. Take a window of 30, 14 sticky days and a minimum of 3 distinct
// subjects: events of three subjects on days 100, 110 and 120 keep the key active through day 134,
// and on day 135 it lapses.
bool EngineLedger::isActive(const Events& events, const Media3LedgerRule& rule, int today) {
  const Events r = retained(events, rule, today);
  if (r.isEmpty()) return false;
  int anchor = today;
  if (rule.stickyDays >= 1) {
    anchor = ledgerDayOf(r.last(), today);
    if (anchor + rule.stickyDays < today) return false;
  }
  int count = 0;
  QSet<QString> subjects;
  for (const QString& e : r) {
    const int day = ledgerDayOf(e, today);
    // Both ends are inclusive, so a window of 7 spans 8 calendar days.
    if (day < anchor - rule.windowDays || day > anchor) continue;
    ++count;
    if (const auto parsed = parseLedgerEvent(e)) subjects.insert(parsed->hash);
  }
  return (rule.distinct ? int(subjects.size()) : count) >= rule.minCount;
}

// Returns none when the text as a whole is unusable: too long, not JSON, another version or
// another scope. Unknown keys and unreadable events are merely skipped, so an empty map is a valid
// result and does not make load() clear the store.
std::optional<EngineLedger::EventMap> EngineLedger::decode(const QString& text, const QString& scope, int today) {
  if (text.size() > kMaxStoredChars) return std::nullopt;
  const auto doc = platform::parseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto v = doc->find("v");
  const auto s = doc->find("s");
  const auto k = doc->find("k");
  if (v == doc->end() || !v->is_number() || *v != 1) return std::nullopt;
  if (s == doc->end() || !s->is_string() || platform::toQ(s->get<std::string>()) != scope) return std::nullopt;
  if (k == doc->end() || !k->is_object()) return std::nullopt;
  EventMap out;
  for (const auto& [rawKey, value] : k->items()) {
    const QString key = platform::toQ(rawKey);
    const auto rule = ruleOf(key);
    if (!value.is_array() || !validKeys().contains(key) || !rule) continue;
    QList<LedgerEvent> parsed;
    for (const auto& item : value) {
      if (!item.is_string()) continue;
      if (auto e = parseLedgerEvent(platform::toQ(item.get<std::string>()))) {
        // Capped before sorting, so an event dated 205 on day 200 becomes 200 and cannot outlive
        // its rule. The stable sort then keeps the stored order within a day.
        e->day = std::min(e->day, today);
        parsed << *e;
      }
    }
    std::stable_sort(parsed.begin(), parsed.end(), [](const LedgerEvent& a, const LedgerEvent& b) {
      return a.day < b.day;
    });
    Events events;
    for (const LedgerEvent& e : parsed) events << ledgerEventText(e.day, e.hash);
    events = retained(events, *rule, today);
    if (events.isEmpty()) continue;
    // The list is oldest first, so this keeps the newest events.
    if (events.size() > kMaxEventsPerKey) events = events.mid(events.size() - kMaxEventsPerKey);
    // A key that appears twice in the text keeps its later value.
    out.removeIf([&](const auto& entry) { return entry.first == key; });
    out.append({key, events});
  }
  return out;
}

QString EngineLedger::encode(const QString& scope, const EventMap& events) {
  platform::OJson keys = platform::OJson::object();
  for (const auto& [key, list] : events) {
    platform::OJson arr = platform::OJson::array();
    for (const QString& e : list) arr.push_back(platform::toStd(e));
    keys[platform::toStd(key)] = std::move(arr);
  }
  platform::OJson doc = platform::OJson::object();
  doc["v"] = 1;
  doc["s"] = platform::toStd(scope);
  doc["k"] = std::move(keys);
  return QString::fromStdString(platform::dumpJson(doc));
}

// Replaces the state in memory, including the cached active keys. The scope is set before the
// read, so recording works even when the read fails.
void EngineLedger::load() {
  LedgerState& s = ledgerState();
  s = LedgerState();
  s.scope = scopeOf(EngineDeviceKey::current());
  if (!s.scope) return;
  std::optional<QString> text;
  try {
    text = StorageService::instance().getEngineLedger();
  } catch (const std::exception& e) {
    platform::logLine("EngineLedger", QStringLiteral("read failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
    return;
  }
  if (!text) return;
  auto decoded = decode(*text, *s.scope, today());
  if (!decoded) {
    // Another device's, another version's or a damaged ledger: start afresh.
    try {
      // If clearing fails, the old text stays until the next record overwrites it or the next load
      // refuses it again.
      StorageService::instance().clearEngineLedger();
    } catch (const std::exception&) {
    }
    return;
  }
  s.events = std::move(*decoded);
}

// Returns false when the ledger is off or the key is unknown. True means that the event counts in
// memory; a failed write is only logged.
bool EngineLedger::record(const QString& key, const QString& subject) {
  LedgerState& s = ledgerState();
  if (!s.scope || !validKeys().contains(key)) return false;
  const auto rule = ruleOf(key);
  if (!rule) return false;
  const int day = today();
  const Events* current = ledgerEventsOf(key);
  // Expired events go first, so they do not take up places under the cap. This is a copy, so the
  // state stays unchanged until the loop below.
  Events list = current ? retained(*current, *rule, day) : Events();
  list << ledgerEventText(day, hex4(subject));
  if (list.size() > kMaxEventsPerKey) list = list.mid(list.size() - kMaxEventsPerKey);
  bool replaced = false;
  for (auto& entry : s.events) {
    if (entry.first == key) {
      entry.second = list;
      replaced = true;
    }
  }
  if (!replaced) s.events.append({key, list});
  // Without this, the queries would go on using today's earlier list and miss the new event until
  // tomorrow.
  s.activeDay.reset();
  s.active.clear();
  persistLedger();
  return true;
}

// The policy chooses the key; a fallback for which it gives none is not recorded and returns
// false.
bool EngineLedger::recordFallback(const QString& reason, const std::optional<QString>& mime,
                                  const QString& streamClass, const QString& subject) {
  const auto key = Media3FallbackPolicy::ledgerKey(reason, mime, streamClass);
  return key && record(*key, subject);
}

// An active HEVC software key rules out UHD only. Otherwise the one drops key matching the stream
// decides: live UHD looks up "drops:live-uhd", so trouble with live streams does not affect films.
bool EngineLedger::avoidMedia3(bool isLive, bool isUhd) {
  const QStringList& active = activeLedgerKeys();
  if (active.isEmpty()) return false;
  if (isUhd && active.contains(QStringLiteral("swBig:video/hevc"))) return true;
  const QString key = QStringLiteral("drops:") + (isLive ? QStringLiteral("live") : QStringLiteral("vod")) + u'-' +
                      (isUhd ? QStringLiteral("uhd") : QStringLiteral("hd"));
  return active.contains(key);
}

bool EngineLedger::preferMedia3() { return activeLedgerKeys().contains(QStringLiteral("mpvWedge")); }

bool EngineLedger::bridgeFlaky() { return activeLedgerKeys().contains(QStringLiteral("bridge")); }

// Tells whether events are held, not whether a key is active: a single event below its rule's
// minimum already makes this false.
bool EngineLedger::isEmpty() {
  for (const auto& entry : ledgerState().events)
    if (!entry.second.isEmpty()) return false;
  return true;
}

std::optional<QString> EngineLedger::scope() { return ledgerState().scope; }

EngineLedger::EventMap EngineLedger::events() { return ledgerState().events; }

void EngineLedger::resetForTests() {
  // Field by field: GCC 12 takes the moved-from optional of a whole-state assignment for unset.
  LedgerState& s = ledgerState();
  s.scope.reset();
  s.events.clear();
  s.activeDay.reset();
  s.active.clear();
}

}  // namespace ombrix
