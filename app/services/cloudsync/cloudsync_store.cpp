/*
 * Keeps the sync state between runs in the preferences store, with typed getters and setters over
 * text, numbers, flags and small JSON documents. Reads and writes of single keys go through str,
 * flag and set, or a local try block, so a preferences exception never reaches the caller: a
 * failed read looks like a missing key and a failed write is dropped. Getters check what they load
 * and fall back to none, an empty container or a default, so damaged data costs only the stored
 * value. Setters mostly express "nothing to keep" by removing the key.
 */
#include "services/cloudsync/cloudsync_store.h"

#include <algorithm>
#include <cmath>

#include "services/cloudsync/cloudsync_models.h"

namespace ombrix {

using platform::OJson;
namespace k = cloudsync_keys;

// The one-letter keys are the stored format that fromJson reads back, so both must change
// together. Unset optionals are left out instead of being written as null.
OJson CarrierRecord::toJson() const {
  OJson o = OJson::object();
  o["s"] = int(state);
  o["c"] = cap;
  if (offAtMs) o["t"] = *offAtMs;
  if (appVersion) o["v"] = appVersion->toStdString();
  return o;
}

// Each field is checked by itself, and a bad one keeps its default while the others still load:
// {"s":7,"c":480} gives the default state with cap 480. An exception discards the partly filled
// record as well.
CarrierRecord CarrierRecord::fromJson(const OJson& value) {
  CarrierRecord r;
  try {
    if (!value.is_object()) return r;
    if (const auto s = value.find("s"); s != value.end() && s->is_number_integer()) {
      const auto n = s->get<qint64>();
      if (n >= 0 && n <= 2) r.state = CarrierState(n);
    }
    if (const auto c = value.find("c"); c != value.end() && c->is_number_integer()) {
      const auto n = c->get<qint64>();
      if (n == 1024 || n == 480) r.cap = int(n);
    }
    if (const auto t = value.find("t"); t != value.end() && t->is_number_integer()) {
      const auto n = t->get<qint64>();
      if (n >= 0) r.offAtMs = n;
    }
    if (const auto v = value.find("v"); v != value.end() && v->is_string()) {
      const QString s = QString::fromStdString(v->get<std::string>());
      // A longer text is ignored, not cut, so the version then reads as unset.
      if (!s.isEmpty() && s.size() <= 40) r.appVersion = s;
    }
    return r;
  } catch (...) {
    return CarrierRecord{};
  }
}

std::optional<QString> CloudSyncStore::str(const char* key) const {
  try {
    return prefs().getString(QString::fromLatin1(key));
  } catch (...) {
    return std::nullopt;
  }
}

bool CloudSyncStore::flag(const char* key) const {
  try {
    return prefs().getBool(QString::fromLatin1(key)).value_or(false);
  } catch (...) {
    return false;
  }
}

// No value means remove the key, which is how the setters clear an entry.
void CloudSyncStore::set(const char* key, const std::optional<platform::PrefValue>& value) {
  try {
    const QString name = QString::fromLatin1(key);
    if (!value) {
      prefs().remove(name);
    } else {
      prefs().setValue(name, *value);
    }
  } catch (...) {
    // a failed write is not the caller's problem; the next write tries again
  }
}

std::optional<QString> CloudSyncStore::groupId() const {
  auto g = str(k::kGroupId);
  return g && !g->isEmpty() ? g : std::nullopt;
}

void CloudSyncStore::setGroupId(const std::optional<QString>& gid) {
  set(k::kGroupId, gid && !gid->isEmpty() ? std::optional<platform::PrefValue>(*gid) : std::nullopt);
}

// The time is stored as text written by syncIso; text that parseSyncTime cannot read counts as no
// time.
std::optional<qint64> CloudSyncStore::since() const {
  const auto t = str(k::kSince);
  return t ? parseSyncTime(*t) : std::nullopt;
}

void CloudSyncStore::setSince(std::optional<qint64> utcMs) {
  set(k::kSince, utcMs ? std::optional<platform::PrefValue>(syncIso(*utcMs)) : std::nullopt);
}

// Unlike groupId or cwWireJson, an empty stored text is returned as it is, not as none.
std::optional<QString> CloudSyncStore::queueJson() const { return str(k::kQueue); }

void CloudSyncStore::setQueueJson(const std::optional<QString>& json) {
  set(k::kQueue, json ? std::optional<platform::PrefValue>(*json) : std::nullopt);
}

QMap<QString, qint64> CloudSyncStore::histTs() const {
  QMap<QString, qint64> out;
  const auto text = str(k::kHistTs);
  if (!text) return out;
  const auto doc = platform::parseJson(*text);
  if (!doc || !doc->is_object()) return out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it.value().is_number()) continue;
    const double d = it.value().get<double>();
    // The bound lies just under 2^53 (about 9.007e15), so whole milliseconds are exact in a double
    // and the cast to qint64 cannot overflow. A fraction is dropped: 1700000000000.9 becomes
    // 1700000000000.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) continue;
    out.insert(QString::fromStdString(it.key()), qint64(std::trunc(d)));
  }
  return out;
}

void CloudSyncStore::setHistTs(const QMap<QString, qint64>& times) {
  if (times.isEmpty()) {
    set(k::kHistTs, std::nullopt);
    return;
  }
  HistTimes list;
  list.reserve(times.size());
  for (auto it = times.cbegin(); it != times.cend(); ++it) list.emplace_back(it.key(), it.value());
  // Newest first, so that the resize below drops the oldest times once there are more than
  // kMaxHistTs. The sort is stable over the map's key order, so which of several equal times
  // survives the cut does not vary between saves.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (list.size() > size_t(k::kMaxHistTs)) list.resize(k::kMaxHistTs);
  OJson o = OJson::object();
  for (const auto& [url, ms] : list) o[url.toStdString()] = ms;
  set(k::kHistTs, QString::fromStdString(platform::dumpJson(o)));
}

// Off is stored as a missing key, which flag reads as false.
bool CloudSyncStore::seedPending() const { return flag(k::kSeedPending); }
void CloudSyncStore::setSeedPending(bool on) {
  set(k::kSeedPending, on ? std::optional<platform::PrefValue>(true) : std::nullopt);
}
bool CloudSyncStore::adoptedPending() const { return flag(k::kAdoptedPending); }
void CloudSyncStore::setAdoptedPending(bool on) {
  set(k::kAdoptedPending, on ? std::optional<platform::PrefValue>(true) : std::nullopt);
}

QList<qint64> CloudSyncStore::pairStarts() const {
  QList<qint64> out;
  std::optional<QStringList> list;
  try {
    list = prefs().getStringList(QString::fromLatin1(k::kPairStarts));
  } catch (...) {
  }
  // A failed read ends here too, since the catch leaves the list unset.
  if (!list) return out;
  for (const QString& s : *list) {
    bool ok = false;
    const qint64 n = s.toLongLong(&ok);
    // An entry that is not a whole number is skipped and the rest are kept: "12x" is dropped, "12"
    // stays.
    if (ok) out << n;
  }
  return out;
}

void CloudSyncStore::setPairStarts(const QList<qint64>& starts) {
  if (starts.isEmpty()) {
    set(k::kPairStarts, std::nullopt);
    return;
  }
  QStringList texts;
  for (qint64 n : starts) texts << QString::number(n);
  set(k::kPairStarts, texts);
}

std::optional<QString> CloudSyncStore::rejectedGid() const {
  auto g = str(k::kRejectedGid);
  return g && !g->isEmpty() ? g : std::nullopt;
}

void CloudSyncStore::setRejectedGid(const std::optional<QString>& gid) {
  set(k::kRejectedGid, gid && !gid->isEmpty() ? std::optional<platform::PrefValue>(*gid) : std::nullopt);
}

std::optional<qint64> CloudSyncStore::histCutoffMs() const {
  std::optional<qint64> v;
  try {
    v = prefs().getInt(QString::fromLatin1(k::kHistCutoff));
  } catch (...) {
  }
  // Zero and negative values read as no cutoff, matching the setter, which removes the key for
  // anything below 1.
  return v && *v > 0 ? v : std::nullopt;
}

void CloudSyncStore::setHistCutoffMs(std::optional<qint64> ms) {
  set(k::kHistCutoff, ms && *ms >= 1 ? std::optional<platform::PrefValue>(*ms) : std::nullopt);
}

CarrierRecord CloudSyncStore::carrier() const {
  const auto text = str(k::kCarrier);
  if (!text || text->isEmpty()) return {};
  const auto doc = platform::parseJson(*text);
  return doc ? CarrierRecord::fromJson(*doc) : CarrierRecord{};
}

void CloudSyncStore::setCarrier(const CarrierRecord& record) {
  // A default record is stored as no key at all, because carrier() returns the default for a
  // missing key.
  if (record.isDefault()) {
    set(k::kCarrier, std::nullopt);
    return;
  }
  set(k::kCarrier, QString::fromStdString(platform::dumpJson(record.toJson())));
}

qint64 CloudSyncStore::clockOffsetMs() const {
  try {
    return prefs().getInt(QString::fromLatin1(k::kClockOffset)).value_or(0);
  } catch (...) {
    return 0;
  }
}

// Zero is written like any other offset; it reads back the same as a missing key.
void CloudSyncStore::setClockOffsetMs(qint64 ms) { set(k::kClockOffset, ms); }

bool CloudSyncStore::privacyAck() const { return flag(k::kPrivacyAck); }
void CloudSyncStore::setPrivacyAck() { set(k::kPrivacyAck, true); }

std::optional<QString> CloudSyncStore::cwWireJson() const {
  auto t = str(k::kCwWire);
  return t && !t->isEmpty() ? t : std::nullopt;
}

void CloudSyncStore::setCwWireJson(const std::optional<QString>& json) {
  set(k::kCwWire, json && !json->isEmpty() ? std::optional<platform::PrefValue>(*json) : std::nullopt);
}

// Static and handed its preferences, so it needs no store object. The group id, carrier record,
// clock offset and privacy flag are not in the list and stay as they are.
void CloudSyncStore::resetAfterFreshInstall(platform::Preferences& prefs) {
  for (const char* key : {k::kSince, k::kQueue, k::kHistTs, k::kSeedPending, k::kAdoptedPending, k::kPairStarts,
                          k::kRejectedGid, k::kHistCutoff, k::kCwWire}) {
    try {
      prefs.remove(QString::fromLatin1(key));
    } catch (...) {
      // the next key is still tried
    }
  }
}

}  // namespace ombrix
