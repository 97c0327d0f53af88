/*
 * Keeps the engine preferences for live and VOD items in two function-local state objects and
 * answers route questions from memory. The load functions fill the state from StorageService, and
 * an unreadable value falls back to its default without stopping the rest. Changes alter the state
 * first and then write it through writeEnginePref, except for the session list, which is never
 * stored. Pins travel from item to autoPinKey to hashOf, and the hash depends on the scope that
 * load sets, so load must run before pins are asked for or added.
 */
#include "services/playback/engine_prefs.h"

#include <QRegularExpression>

#include <algorithm>

#include "platform/digest.h"
#include "platform/log.h"
#include "services/playback/engine_device_key.h"
#include "services/playback/engine_ledger.h"
#include "services/storage/storage_service.h"
#include "utils/live_engine_policy.h"

namespace ombrix {

namespace {

// Anything that changes forceMpv or sessionMpv must raise forceRevision, because effective is a
// cached union of the two. effectiveRevision starts at -1, below forceRevision, so the first
// request always builds the set.
struct LivePrefsState {
  QString current = QStringLiteral("auto");
  QStringList forceMpv;
  QStringList forceMedia3;
  QStringList sessionMpv;
  LiveEnginePrefs::Pins pins;
  QString pinScope = QStringLiteral("|e13");
  int forceRevision = 0;
  int effectiveRevision = -1;
  QSet<QString> effective;
  // One-entry memos: a route decision asks for the same item again and again.
  std::optional<std::pair<QString, QString>> lastHash;
  // Each memo holds an input and its result. lastHash also depends on pinScope, so it must be
  // dropped when the scope changes; lastDigest depends on the URL alone.
  std::optional<std::pair<QString, QString>> lastDigest;
};

LivePrefsState& liveState() {
  static LivePrefsState s;
  return s;
}

struct VodPrefsState {
  QString current = QStringLiteral("auto");
  QStringList forceMpv;
};

VodPrefsState& vodState() {
  static VodPrefsState s;
  return s;
}

// Runs one storage write and turns a std::exception into a debug log line, so callers carry on
// with the value already in memory. Callers therefore get no sign of whether the write succeeded.
template <class F>
void writeEnginePref(const char* what, F write) {
  try {
    write(StorageService::instance());
  } catch (const std::exception& e) {
    platform::logLine("EnginePrefs", QStringLiteral("%1 not stored: %2").arg(QLatin1String(what),
                                                                             QString::fromUtf8(e.what())),
                      platform::LogLevel::Debug);
  }
}

// Moves the key to the end (adding it when new) and keeps the newest max keys.
void appendNewest(QStringList& list, const QString& key, int max) {
  // Removing first keeps the list free of duplicates and makes a repeated key the newest: adding a
  // to [a, b] gives [b, a]. With max 100, the 101st key pushes out the one at the front.
  list.removeAll(key);
  list.append(key);
  if (list.size() > max) list = list.mid(list.size() - max);
}

// Writes the whole pin list as "hash|day" texts, the form parseAuto reads back; change both
// together.
void persistPins() {
  QStringList entries;
  for (const auto& [hash, day] : liveState().pins) entries << hash + u'|' + QString::number(day);
  writeEnginePref("pins", [&](StorageService& st) { st.setLiveEngineAutoMpv(entries); });
}

// The last day the hash is pinned, or -1 when it has no pin, which compares as expired against
// today's day number. The first match is enough because parseAuto and addAutoMpv merge equal
// hashes.
int pinDayOf(const LiveEnginePrefs::Pins& pins, const QString& hash) {
  for (const auto& [h, day] : pins)
    if (h == hash) return day;
  return -1;
}

}  // namespace

// ---- LiveEnginePrefs ---------------------------------------------------------------------

void LiveEnginePrefs::load() {
  LivePrefsState& s = liveState();
  StorageService& store = StorageService::instance();
  try {
    s.current = store.getLiveEnginePref();
  } catch (const std::exception&) {
    s.current = QStringLiteral("auto");
  }
  try {
    s.forceMpv = capped(store.getLiveEngineForceMpv());
  } catch (const std::exception&) {
    s.forceMpv.clear();
  }
  try {
    s.forceMedia3 = capped(store.getLiveEngineForceMedia3());
  } catch (const std::exception&) {
    s.forceMedia3.clear();
  }
  // Makes effectiveForceMpvIds rebuild its set from the lists just read. The session list is not
  // touched by loading.
  ++s.forceRevision;
  // The device key, or an empty text without one, goes into the scope, so pins made under another
  // device key no longer match. The memos are cleared right after, since a remembered hash may
  // belong to the former scope.
  s.pinScope = EngineDeviceKey::current().value_or(QString()) + QStringLiteral("|e13");
  s.lastHash.reset();
  s.lastDigest.reset();
  try {
    const QStringList stored = store.getLiveEngineAutoMpv();
    s.pins = parseAuto(stored, EngineLedger::today());
    // Fewer pins than stored entries means some were malformed, expired, duplicate or over the
    // limit, so the cleaned list is written back. A day that was merely shortened does not cause a
    // write.
    if (s.pins.size() < stored.size()) persistPins();
  } catch (const std::exception&) {
    s.pins.clear();
  }
}

void LiveEnginePrefs::set(const QString& pref) {
  LivePrefsState& s = liveState();
  s.current = LiveEnginePolicy::normalizePrefOr(pref);
  // Choosing a preference also ends the session's forced keys, while the stored force lists and
  // the pins stay. The revision rises because the session keys are part of the effective set.
  s.sessionMpv.clear();
  ++s.forceRevision;
  writeEnginePref("live preference", [&](StorageService& st) { st.setLiveEnginePref(s.current); });
}

void LiveEnginePrefs::clearForceLists() {
  LivePrefsState& s = liveState();
  s.forceMpv.clear();
  s.forceMedia3.clear();
  s.sessionMpv.clear();
  s.pins.clear();
  ++s.forceRevision;
  // Each list on its own, so one failing write does not keep the other stored.
  writeEnginePref("mpv force list", [](StorageService& st) { st.setLiveEngineForceMpv({}); });
  writeEnginePref("media3 force list", [](StorageService& st) { st.setLiveEngineForceMedia3({}); });
  persistPins();
}

void LiveEnginePrefs::clearAutoPins() {
  // No revision change is needed: pins are looked up directly by isAutoMpv and are not in the
  // effective force set.
  liveState().pins.clear();
  persistPins();
}

// Forces a key to mpv in memory only, so nothing is written here. An empty key is ignored, and
// beyond kMaxKeys the oldest key goes.
void LiveEnginePrefs::addSessionMpv(const QString& key) {
  if (key.isEmpty()) return;
  LivePrefsState& s = liveState();
  appendNewest(s.sessionMpv, key, kMaxKeys);
  ++s.forceRevision;
}

QString LiveEnginePrefs::current() { return liveState().current; }
const QStringList& LiveEnginePrefs::forceMpvIds() { return liveState().forceMpv; }
const QStringList& LiveEnginePrefs::forceMedia3Ids() { return liveState().forceMedia3; }
QSet<QString> LiveEnginePrefs::forceMedia3IdSet() {
  const QStringList& l = liveState().forceMedia3;
  return QSet<QString>(l.begin(), l.end());
}
const QStringList& LiveEnginePrefs::sessionMpvIds() { return liveState().sessionMpv; }
const LiveEnginePrefs::Pins& LiveEnginePrefs::autoMpv() { return liveState().pins; }
QString LiveEnginePrefs::pinScope() { return liveState().pinScope; }

// Rebuilds the union only when forceRevision has moved since the last build. The returned
// reference points into the shared state, so a later call can change its contents; copy it to keep
// a snapshot.
const QSet<QString>& LiveEnginePrefs::effectiveForceMpvIds() {
  LivePrefsState& s = liveState();
  if (s.effectiveRevision != s.forceRevision) {
    s.effective = QSet<QString>(s.forceMpv.begin(), s.forceMpv.end());
    for (const QString& k : s.sessionMpv) s.effective.insert(k);
    s.effectiveRevision = s.forceRevision;
  }
  return s.effective;
}

// Prefers the id and falls back to the URL when the id is empty or is itself a URL. Kind "Live"
// with id " 42 " gives "live:42"; without a usable id the result is "live:h:" plus a digest of the
// URL with its raw TS marker stripped. An empty kind, or neither id nor URL, gives nullopt.
std::optional<QString> LiveEnginePrefs::autoPinKey(const QString& kind, const QString& id, const QString& url) {
  const QString k = kind.trimmed().toLower();
  if (k.isEmpty()) return std::nullopt;
  const QString i = id.trimmed();
  if (!i.isEmpty() && !i.contains(u"://")) return k + u':' + i;
  const QString u = LiveEnginePolicy::stripRawTsMarker(url.trimmed());
  if (u.isEmpty()) return std::nullopt;
  return k + QStringLiteral(":h:") + urlDigest(u);
}

bool LiveEnginePrefs::isAutoMpv(const QString& kind, const QString& id, const QString& url) {
  const LivePrefsState& s = liveState();
  if (s.pins.isEmpty()) return false;
  const auto key = autoPinKey(kind, id, url);
  if (!key) return false;
  // The stored day still counts: a pin for day 20005 holds through 20005 and has ended on 20006.
  return pinDayOf(s.pins, hashOf(*key)) >= EngineLedger::today();
}

void LiveEnginePrefs::addAutoMpv(const QString& kind, const QString& id, const QString& url, int days) {
  const auto key = autoPinKey(kind, id, url);
  if (!key || days <= 0) return;
  const int today = EngineLedger::today();
  const QString h = hashOf(*key);
  LivePrefsState& s = liveState();
  // Copying only the pins that still hold drops expired ones before the limit is applied, so they
  // take no places.
  Pins pins;
  for (const auto& pin : s.pins)
    if (pin.second >= today) pins << pin;
  // The stay is capped at kMaxPinDays: on day 20000, 5 days gives 20005 and 200 days gives 20090.
  int day = today + std::min(days, kMaxPinDays);
  bool found = false;
  for (auto& pin : pins) {
    if (pin.first != h) continue;
    // Pinning again can lengthen a pin but never shorten it.
    pin.second = std::max(pin.second, day);
    found = true;
  }
  if (!found) pins.append({h, day});
  s.pins = capAuto(std::move(pins));
  persistPins();
}

// Drops empty keys and keeps the last place of a repeated one, so [a, b, a] becomes [b, a]. If
// more than kMaxKeys remain, those at the front go.
QStringList LiveEnginePrefs::capped(const QStringList& list) {
  QStringList out;
  for (const QString& t : list) {
    if (t.isEmpty()) continue;
    out.removeAll(t);
    out.append(t);
  }
  if (out.size() > kMaxKeys) out = out.mid(out.size() - kMaxKeys);
  return out;
}

// Turns stored "hash|day" texts into pins. An entry must match as a whole, and at most seven
// digits for the day keep toInt within range. Expired days are skipped, and a day too far ahead is
// cut: with today 20000, 20500 becomes 20090. Equal hashes merge into one pin with the later day.
LiveEnginePrefs::Pins LiveEnginePrefs::parseAuto(const QStringList& stored, int today) {
  static const QRegularExpression kPin(
      QRegularExpression::anchoredPattern(QStringLiteral("([0-9a-f]{12})\\|([0-9]{1,7})")));
  Pins pins;
  for (const QString& entry : stored) {
    const auto m = kPin.match(entry);
    if (!m.hasMatch()) continue;
    int day = m.captured(2).toInt();
    if (day < today) continue;
    day = std::min(day, today + kMaxPinDays);
    const QString hash = m.captured(1);
    bool found = false;
    for (auto& pin : pins) {
      if (pin.first != hash) continue;
      pin.second = std::max(pin.second, day);
      found = true;
    }
    if (!found) pins.append({hash, day});
  }
  return capAuto(std::move(pins));
}

LiveEnginePrefs::Pins LiveEnginePrefs::capAuto(Pins pins) {
  if (pins.size() <= kMaxPins) return pins;
  // Over the limit, the pins ending soonest go first. The stable sort keeps list order among pins
  // ending on the same day, so the earlier-listed one is dropped. Lists within the limit keep
  // their order.
  std::stable_sort(pins.begin(), pins.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return pins.mid(pins.size() - kMaxPins);
}

QString LiveEnginePrefs::hashOf(const QString& pinKey) {
  LivePrefsState& s = liveState();
  if (s.lastHash && s.lastHash->first == pinKey) return s.lastHash->second;
  // Twelve digits is the exact length parseAuto accepts, so another length here would make stored
  // pins unreadable on the next load.
  const QString h = platform::sha1Hex((s.pinScope + u'|' + pinKey).toUtf8()).left(12);
  s.lastHash = std::make_pair(pinKey, h);
  return h;
}

QString LiveEnginePrefs::urlDigest(const QString& url) {
  LivePrefsState& s = liveState();
  if (s.lastDigest && s.lastDigest->first == url) return s.lastDigest->second;
  const QString d = platform::sha1Hex(url.toUtf8()).left(16);
  s.lastDigest = std::make_pair(url, d);
  return d;
}

void LiveEnginePrefs::resetForTests() { liveState() = LivePrefsState(); }

// ---- VodEnginePrefs ----------------------------------------------------------------------

void VodEnginePrefs::load() {
  VodPrefsState& v = vodState();
  StorageService& store = StorageService::instance();
  std::optional<QString> stored;
  try {
    stored = store.getVodEnginePref();
  } catch (const std::exception&) {
    stored.reset();
  }
  // The VOD preference starts from the live one once per installation.
  bool seedingReadable = true;
  bool seeded = false;
  std::optional<QString> live;
  try {
    seeded = store.getVodEngineSeeded();
    if (!seeded) live = store.getLiveEnginePrefRaw();
  } catch (const std::exception&) {
    // If the flag or the live preference cannot be read, seeding is skipped altogether and the
    // flag stays unset, leaving the next load to try again.
    seedingReadable = false;
  }
  if (seedingReadable && !seeded) {
    const std::optional<QString> seed = seedFromLive(live, stored.has_value());
    bool seedStored = true;
    if (seed) {
      stored = seed;
      try {
        store.setVodEnginePref(*seed);
      } catch (const std::exception&) {
        seedStored = false;
      }
    }
    // The flag is written after the seed, and not at all if storing the seed failed, so a later
    // load can repeat it. It is also set when there was nothing to seed, which stops later live
    // changes from reaching the VOD preference.
    if (seedStored) writeEnginePref("seeded flag", [](StorageService& st) { st.setVodEngineSeeded(); });
  }
  v.current = LiveEnginePolicy::normalizePrefOr(stored);
  v.forceMpv.clear();
  try {
    for (const QString& key : store.getVodEngineForceMpv()) {
      // Keys holding a URL are dropped because titleKey refuses URL ids, so a lookup by such an id
      // cannot match.
      if (key.isEmpty() || key.contains(u"://")) continue;
      v.forceMpv.removeAll(key);
      v.forceMpv.append(key);
    }
    if (v.forceMpv.size() > kMaxKeys) v.forceMpv = v.forceMpv.mid(v.forceMpv.size() - kMaxKeys);
  } catch (const std::exception&) {
    v.forceMpv.clear();
  }
}

void VodEnginePrefs::set(const QString& pref) {
  VodPrefsState& v = vodState();
  v.current = LiveEnginePolicy::normalizePrefOr(pref);
  writeEnginePref("VOD preference", [&](StorageService& st) { st.setVodEnginePref(v.current); });
}

void VodEnginePrefs::clearForceList() {
  vodState().forceMpv.clear();
  writeEnginePref("VOD force list", [](StorageService& st) { st.setVodEngineForceMpv({}); });
  // The auto pins live in the live state but are cleared here too, so clearing the VOD list also
  // ends the pins of live items.
  LiveEnginePrefs::clearAutoPins();
}

void VodEnginePrefs::addForceMpv(const QString& kind, const QString& id) {
  const QString key = titleKey(kind, id);
  if (key.isEmpty()) return;
  VodPrefsState& v = vodState();
  appendNewest(v.forceMpv, key, kMaxKeys);
  writeEnginePref("VOD force list", [&](StorageService& st) { st.setVodEngineForceMpv(v.forceMpv); });
}

QString VodEnginePrefs::current() { return vodState().current; }

const QStringList& VodEnginePrefs::forceMpvKeys() { return vodState().forceMpv; }

// Lookup and addForceMpv both build the key through titleKey, so differences in spacing or in the
// case of the kind do not matter. The case of the id does.
bool VodEnginePrefs::isForcedMpv(const QString& kind, const QString& id) {
  const QStringList& keys = vodState().forceMpv;
  if (keys.isEmpty()) return false;
  const QString key = titleKey(kind, id);
  return !key.isEmpty() && keys.contains(key);
}

// Builds "movie:7" from " Movie " and " 7 ". An empty result means the item cannot be keyed, and
// callers must check for it.
QString VodEnginePrefs::titleKey(const QString& kind, const QString& id) {
  const QString k = kind.trimmed().toLower();
  const QString i = id.trimmed();
  if (k.isEmpty() || i.isEmpty() || i.contains(u"://")) return {};
  return k + u':' + i;
}

// Only a live preference of "mpv" carries over, and only when no VOD preference exists; other
// values leave VOD at its own default.
std::optional<QString> VodEnginePrefs::seedFromLive(const std::optional<QString>& livePref, bool hasVodPref) {
  if (hasVodPref || !livePref) return std::nullopt;
  if (livePref->trimmed().toLower() == u"mpv") return QStringLiteral("mpv");
  return std::nullopt;
}

void VodEnginePrefs::resetForTests() { vodState() = VodPrefsState(); }

}  // namespace ombrix
