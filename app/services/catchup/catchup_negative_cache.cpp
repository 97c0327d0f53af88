/*
 * Remembers failed attempts under expiry times and blocks a whole channel once enough of its
 * programmes failed with empty answers. Lookups ignore expired entries but do not remove them;
 * they disappear when the cache passes through encode and decode. Callers supply the current time.
 */
#include "services/catchup/catchup_negative_cache.h"

#include <string>

#include "platform/json.h"

namespace ombrix {

using platform::OJson;

bool CatchupNegativeCache::add(const QString& channelId, qint64 startSec, qint64 nowSec, bool firstWasEmpty) {
  const QString key = keyOf(channelId, startSec);
  // A repeated failure starts the programme's period again. An empty mark set earlier stays, even
  // if this failure was of another kind.
  _programmes.insert(key, nowSec + kProgrammeSec);
  if (firstWasEmpty) _empty.insert(key);
  // An existing block is not extended, and the caller gets true only for the failure that starts
  // one.
  if (channelMissing(channelId, nowSec)) return false;
  // The separator keeps channel 12 from matching the keys of channel 123.
  const QString prefix = channelId + QLatin1Char('_');
  int count = 0;
  for (const QString& k : std::as_const(_empty)) {
    if (!k.startsWith(prefix)) continue;
    const auto it = _programmes.constFind(k);
    // The marks carry no time of their own, so the programme entry decides whether one still
    // counts. The entry inserted above is included.
    if (it != _programmes.constEnd() && nowSec < *it) ++count;
  }
  if (count < kEmptyToBlock) return false;
  _channels.insert(channelId, nowSec + kChannelSec);
  return true;
}

bool CatchupNegativeCache::blocked(const QString& channelId, qint64 startSec, qint64 nowSec) const {
  const auto it = _programmes.constFind(keyOf(channelId, startSec));
  return it != _programmes.constEnd() && nowSec < *it;
}

bool CatchupNegativeCache::channelMissing(const QString& channelId, qint64 nowSec) const {
  const auto it = _channels.constFind(channelId);
  return it != _channels.constEnd() && nowSec < *it;
}

QString CatchupNegativeCache::encode(qint64 nowSec) const {
  OJson p = OJson::object();
  OJson e = OJson::array();
  OJson c = OJson::object();
  // Sorted keys keep the stored text stable between writes.
  QStringList keys = _programmes.keys();
  keys.sort();
  for (const QString& k : keys) {
    const qint64 expiry = _programmes.value(k);
    // An expiry equal to nowSec counts as over, in line with the lookups.
    if (expiry <= nowSec) continue;
    p[k.toStdString()] = expiry;
    // Marks are written only beside a live programme entry, so "e" never names a key missing from
    // "p".
    if (_empty.contains(k)) e.push_back(k.toStdString());
  }
  QStringList channels = _channels.keys();
  channels.sort();
  for (const QString& k : channels) {
    const qint64 end = _channels.value(k);
    if (end > nowSec) c[k.toStdString()] = end;
  }
  OJson root = OJson::object();
  root["p"] = std::move(p);
  root["e"] = std::move(e);
  root["c"] = std::move(c);
  return QString::fromStdString(root.dump());
}

CatchupNegativeCache CatchupNegativeCache::decode(const std::optional<QString>& text, qint64 nowSec) {
  CatchupNegativeCache out;
  if (!text || text->isEmpty()) return out;
  try {
    const std::optional<OJson> parsed = platform::parseJson(*text);
    if (!parsed || !parsed->is_object()) return out;
    const OJson& root = *parsed;
    // Must be read before "e", which keeps only marks whose programme was accepted here. An entry
    // of the wrong type is skipped without losing the others.
    if (const auto p = root.find("p"); p != root.end() && p->is_object()) {
      for (const auto& [k, v] : p->items()) {
        if (!v.is_number_integer()) continue;
        const qint64 expiry = v.get<qint64>();
        if (expiry > nowSec) out._programmes.insert(QString::fromStdString(k), expiry);
      }
    }
    if (const auto e = root.find("e"); e != root.end() && e->is_array()) {
      for (const auto& v : *e) {
        if (!v.is_string()) continue;
        const QString k = QString::fromStdString(v.get<std::string>());
        if (out._programmes.contains(k)) out._empty.insert(k);
      }
    }
    if (const auto c = root.find("c"); c != root.end() && c->is_object()) {
      for (const auto& [k, v] : c->items()) {
        if (!v.is_number_integer()) continue;
        const qint64 end = v.get<qint64>();
        if (end > nowSec) out._channels.insert(QString::fromStdString(k), end);
      }
    }
  } catch (...) {
    // What was read before the failure stays.
  }
  return out;
}

}  // namespace ombrix
